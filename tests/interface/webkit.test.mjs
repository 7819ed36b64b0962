// The built page in WebKitGTK, the program's webview, against the same
// stand-in host: served from the embedded table under the page's policy, it
// starts without a refusal or an error, draws its fonts, and lays out as in
// Chromium where the two engines could differ, at the window's sizes with
// every control within the content column and the settings' controls, units
// included, ending at one right edge. Keeps a screenshot of each.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { configuration_hote, hote_factice } from './hote_factice.js';
import { ARTEFACTS, ATTENTE_ESSAI, VERSION, bords_reglages, meme_bord } from './outils.mjs';

// The view the build makes (tests/outils/page_webkit.cpp), in the build folder
// unless the environment names another.
const OUTIL = process.env.IVOREL_PAGE_WEBKIT ?? fileURLToPath(new URL('../../build/tests/page_webkit', import.meta.url));

// What the page does in the view, reported to the tool.
function scenario() {
  const rapport = (cle, valeur) => window.webkit.messageHandlers.rapport.postMessage({ cle, valeur });
  const refus = [];
  document.addEventListener('securitypolicyviolation', (e) => refus.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => refus.push(`erreur ${e.message}`));
  const pret = () =>
    document.querySelector('#modeles .modele') &&
    document.querySelector('#moteurs .choix-option') &&
    document.querySelector('#historique li') &&
    document.getElementById('version').textContent !== '...';
  const attendre = async () => {
    while (!pret()) await new Promise((r) => setTimeout(r, 20));
    await document.fonts.ready;
    // Two frames: the fonts' layout drawn once before it is measured.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  };
  attendre().then(() => {
    const boite = (el) => el.getBoundingClientRect();
    const groupe = document.getElementById('groupe-Capture');
    const legende = boite(groupe.querySelector('legend'));
    const premiere = boite(groupe.querySelector('.reglage'));
    const carte = (id) => [boite(document.getElementById(id)).width, boite(document.getElementById(id)).height];
    // The content column: the panel's box inside its padding and scroll bar.
    const panneau = document.querySelector('.panneau');
    const cadre = boite(panneau);
    const style = getComputedStyle(panneau);
    const gauche = cadre.left + panneau.clientLeft + parseFloat(style.paddingLeft);
    const droite = cadre.left + panneau.clientLeft + panneau.clientWidth - parseFloat(style.paddingRight);
    const hors = [];
    for (const el of panneau.querySelectorAll(
      'input, select, textarea, button, progress, .reglage-unite, .modele-etat, .reglage-titre',
    )) {
      const b = boite(el);
      if (b.width === 0 && b.height === 0) continue;
      if (b.left < gauche - 0.5 || b.right > droite + 0.5)
        hors.push(`${el.id || el.className || el.tagName} ${el.textContent.slice(0, 20)} ${Math.round(b.left)}–${Math.round(b.right)}`);
    }
    document.getElementById('ligne-max_duration_s').scrollIntoView({ block: 'center' });
    rapport('mesures', {
      colonne: [Math.round(gauche), Math.round(droite)],
      hors,
      defilement_horizontal: panneau.scrollWidth > panneau.clientWidth,
      polices: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`),
      bords: bords_reglages(),
      ecart_legende: Math.round(premiere.top - legende.bottom),
      // The chosen engine card, then the same card not chosen.
      cartes: (() => {
        const radio = document.getElementById('calcul-windows-x64-cpu');
        const choisie = carte('moteur-windows-x64-cpu');
        radio.checked = false;
        const libre = carte('moteur-windows-x64-cpu');
        radio.checked = true;
        return [choisie, libre];
      })(),
      bandeau: boite(document.querySelector('.bandeau')).height,
      version: document.getElementById('version').textContent,
      refus,
    });
    rapport('capture');
  });
}

function executer(script, image, [largeur, hauteur]) {
  return new Promise((resolve, reject) => {
    const enfant = spawn(OUTIL, [script, image, String(largeur), String(hauteur)], { stdio: ['ignore', 'pipe', 'inherit'] });
    const rapports = {};
    let tampon = '';
    const delai = setTimeout(() => {
      enfant.kill('SIGKILL');
      reject(new Error(`pas de capture : ${JSON.stringify(rapports)}`));
    }, ATTENTE_ESSAI);
    enfant.stdout.on('data', (d) => {
      tampon += d;
      let i;
      while ((i = tampon.indexOf('\n')) >= 0) {
        const ligne = tampon.slice(0, i);
        tampon = tampon.slice(i + 1);
        const m = /^RAPPORT (\S+) (.*)$/.exec(ligne);
        if (!m) continue;
        rapports[m[1]] = JSON.parse(m[2]);
        if (m[1] === 'capture-faite' || m[1] === 'capture-echec') {
          clearTimeout(delai);
          enfant.kill('SIGKILL');
          resolve(rapports);
        }
      }
    });
    enfant.on('error', reject);
  });
}

// Without a display the test is skipped, unless the test environment said
// that it started one.
const sans_ecran = !process.env.DISPLAY && process.env.IVOREL_ENV_TEST !== '1';

// The window's size at start, its minimum, and a large one.
const TAILLES = [
  [1280, 800],
  [560, 640],
  [460, 420],
];

for (const taille of TAILLES) test(`the page in WebKitGTK against the stand-in host, ${taille.join('×')}`, { skip: sans_ecran }, async () => {
  assert.ok(OUTIL, 'IVOREL_PAGE_WEBKIT');
  assert.ok(process.env.DISPLAY, 'DISPLAY');
  const config = configuration_hote({
    version: VERSION,
    reglages: {
      substitutions: [{ from: 'stp', to: "s'il te plaît", case_sensitive: false }],
      vocabulary: ['Lefebvre'],
      show_advanced: true,
    },
    etat: {
      historique: [{ at: 1797249249, text: 'Bonjour, je vous appelle au sujet du rendez-vous de jeudi.' }],
      modeles: { small: { octets: 487601967, verifie: true }, medium: { octets: 400000000 } },
    },
  });
  const dossier = join(tmpdir(), `ivorel-webkit-${process.pid}`);
  mkdirSync(dossier, { recursive: true });
  const script = join(dossier, 'scenario.js');
  writeFileSync(
    script,
    `${hote_factice}\nhote_factice(${JSON.stringify(config)});\nconst bords_reglages = ${bords_reglages};\n(${scenario})();\n`,
  );
  mkdirSync(ARTEFACTS, { recursive: true });
  const nom = taille[0] === 1280 ? 'page-webkit.png' : `page-webkit-${taille.join('x')}.png`;
  const rapports = await executer(script, join(ARTEFACTS, nom), taille);
  assert.ok(rapports['capture-faite'] !== undefined, JSON.stringify(rapports));
  const m = rapports.mesures;
  assert.deepEqual(m.refus, []);
  assert.equal(m.version, VERSION);
  for (const p of ['Fraunces', 'IBM Plex Sans', 'IBM Plex Mono 400', 'IBM Plex Mono 500'])
    assert.ok(m.polices.some((f) => f.replaceAll('"', '').startsWith(p)), `${p} : ${m.polices}`);
  // A group's legend is its first row: 4 px below it, then the 16 px gap.
  assert.equal(m.ecart_legende, 20);
  assert.deepEqual(m.cartes[0], m.cartes[1]);
  assert.equal(m.bandeau, 44);
  // Every control, unit and title within the content column, nothing to
  // scroll sideways.
  assert.deepEqual(m.hors, [], `colonne ${m.colonne}`);
  assert.equal(m.defilement_horizontal, false);
  // A number field with its unit column ends where the text fields and
  // choice lists end, and the number fields line up.
  assert.deepEqual(m.bords.depassent, []);
  assert.ok(meme_bord([...m.bords.champs, ...m.bords.unites]), JSON.stringify(m.bords));
  assert.ok(meme_bord(m.bords.nombres), JSON.stringify(m.bords.nombres));
});
