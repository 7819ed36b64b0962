// What the page's browser tests share: Debian's Chromium driven by
// playwright-core, the built page served from its folder under the real
// content security policy, the stand-in host injected before the page's
// script, and a few waiting and reading helpers.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { CATALOGUE_MOTEURS } from '../../src/interface/src/genere/definitions.js';
import { configuration_hote, hote_factice } from './hote_factice.js';

const ici = dirname(fileURLToPath(import.meta.url));
const racine = resolve(ici, '../..');
const exiger = createRequire(join(racine, 'src/interface/package.json'));
const { chromium } = exiger('playwright-core');

export const DIST = process.env.IVOREL_DIST ?? join(racine, 'build/interface/dist');
export const ARTEFACTS = process.env.IVOREL_ARTEFACTS ?? join(racine, 'build/artefacts');
export const ORIGINE = 'https://ivorel.localhost';
// How long a wait for the page gives it before calling the event lost: far
// beyond what it takes even on a machine whose every core is busy, as the
// program's own test helpers (ATTENTE_ESSAI in tests/doubles/attente_essais.hpp).
export const ATTENTE_ESSAI = 120000;
// The program's version, which the page's package holds too.
export const VERSION = JSON.parse(readFileSync(join(racine, 'src/interface/package.json'), 'utf8')).version;

// The engine catalog with every variant's archive published: the host's
// definitions for the tests that install a variant the program cannot
// install yet (the Vulkan one).
export const MOTEURS_PUBLIES = CATALOGUE_MOTEURS.map((v) => ({ ...v, disponible: true, indisponible_parce_que: '' }));

// The page's policy as the program completes it: its script admitted by
// origin and by digest.
const POLITIQUE = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";
function politique_servie() {
  const script = readdirSync(join(DIST, 'assets')).find((f) => f.endsWith('.js'));
  const empreinte = createHash('sha256').update(readFileSync(join(DIST, 'assets', script))).digest('base64');
  return `${POLITIQUE}; script-src 'self' 'sha256-${empreinte}'`;
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'application/font-woff',
};

export async function lancer_navigateur() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Opens the page with the stand-in host configured by `config` (see
// hote_factice.js). Options: `horloge` installs the page clock, paused at
// the start, so that the page's timers run only through `page.clock`;
// `largeur`, `hauteur` the viewport (1280 × 800); `mouvement_reduit`.
// Returns the page and the console's error lines.
export async function ouvrir(navigateur, config = {}, options = {}) {
  const contexte = await navigateur.newContext({
    viewport: { width: options.largeur ?? 1280, height: options.hauteur ?? 800 },
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
    reducedMotion: options.mouvement_reduit ? 'reduce' : 'no-preference',
  });
  await contexte.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGINE });
  const politique = politique_servie();
  await contexte.route(`${ORIGINE}/**`, (route) => {
    const chemin = new URL(route.request().url()).pathname;
    const fichier = chemin === '/' ? 'index.html' : chemin.slice(1);
    let corps;
    try {
      corps = readFileSync(join(DIST, fichier));
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
    const entetes = { 'Content-Type': TYPES[extname(fichier)] ?? 'application/octet-stream' };
    if (fichier.endsWith('.html')) entetes['Content-Security-Policy'] = politique;
    return route.fulfill({ status: 200, headers: entetes, body: corps });
  });
  const page = await contexte.newPage();
  const console_erreurs = [];
  page.on('console', (m) => {
    if (m.type() === 'error') console_erreurs.push(m.text());
  });
  page.on('pageerror', (e) => console_erreurs.push(`exception : ${e.message}`));
  await page.addInitScript(hote_factice, configuration_hote({ version: VERSION, ...config }));
  if (options.horloge) {
    // Installed flowing, then paused a second later (pausing at the install
    // time itself could already be in the past); on a busy machine that
    // second may have passed too, and the pause goes twice as far each time,
    // up to 32 s.
    const heure = options.heure ?? new Date('2026-03-14T10:00:00Z');
    await page.clock.install({ time: heure });
    for (let avance = 1000; ; avance *= 2) {
      try {
        await page.clock.pauseAt(new Date(heure.getTime() + avance));
        break;
      } catch (e) {
        if (avance >= 32000 || !/past/.test(e.message)) throw e;
      }
    }
  }
  await page.goto(`${ORIGINE}/`);
  return { page, console_erreurs };
}

// Polls `fonction` in the page until it gives a truthy value; fails after
// `delai` ms with the last value.
export async function attendre(page, fonction, argument, delai = ATTENTE_ESSAI) {
  const fin = Date.now() + delai;
  let valeur;
  for (;;) {
    valeur = await page.evaluate(fonction, argument);
    if (valeur) return valeur;
    if (Date.now() > fin) throw new Error(`attente dépassée : ${fonction} → ${JSON.stringify(valeur)}`);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// Lets the page's pending promises and the stand-in host's answers settle.
export async function calmer(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

// Waits until the page has made no new call across one task of its event
// loop. The stand-in host answers on microtasks, never through a timer, so
// that a chain of calls (the start sequence, a save) runs to its end before
// the page's next task: a task that starts and ends with the same calls
// made, and the same ones held, finds the page at rest. The task is a
// message to the page itself, which the page clock does not hold back.
export async function attendre_repos(page) {
  const fin = Date.now() + ATTENTE_ESSAI;
  for (;;) {
    const [avant, apres] = await page.evaluate(async () => {
      const n = () => window.__essai.appels.length + window.__essai.attente.length * 1000;
      const avant = n();
      await new Promise((r) => {
        const canal = new MessageChannel();
        canal.port1.onmessage = () => r();
        canal.port2.postMessage(null);
      });
      return [avant, n()];
    });
    if (avant === apres) return;
    if (Date.now() > fin) throw new Error('la page ne se calme pas');
  }
}

// Waits until the start sequence has drawn both lists and the settings.
export async function attendre_demarrage(page) {
  await attendre(
    page,
    () =>
      document.querySelector('#modeles .modele') !== null &&
      document.querySelector('#moteurs .choix-option') !== null &&
      document.getElementById('r-hotkey') !== null &&
      document.getElementById('vocabulaire-liste') !== null,
  );
}

// Runs in the page (Chromium's, or WebKitGTK's, where it is written into the
// scenario as text): the right edges of the settings form's shown controls,
// by kind (text fields and choice lists, number fields, the unit column of a
// number's row), and each shown unit whose right edge passes the right edge
// of a text field or choice list.
export function bords_reglages() {
  const droite = (el) => el.getBoundingClientRect().right;
  const vus = (selecteur) =>
    [...document.querySelectorAll(`#reglages .reglage-controle > ${selecteur}`)].filter((el) => {
      const b = el.getBoundingClientRect();
      return b.width > 0 || b.height > 0;
    });
  const champs = vus(':is(input[type="text"]:not([role="spinbutton"]), select)').map(droite);
  const nombres = vus('input[role="spinbutton"]');
  const unites = nombres.map((n) => n.parentElement.querySelector('.reglage-unite'));
  const bord = Math.min(...champs);
  return {
    champs,
    nombres: nombres.map(droite),
    unites: unites.map(droite),
    depassent: unites
      .filter((u) => u.textContent !== '' && droite(u) > bord + 0.5)
      .map((u) => `${u.parentElement.firstElementChild.id} « ${u.textContent} » ${droite(u).toFixed(1)} > ${bord.toFixed(1)}`),
  };
}

// A walk with Tab through the page (tests/fixtures/page/foyer_clavier.js,
// which the program's own window runs too): `foyer_clavier` gives the
// control that has the keyboard focus and whether the window shows it and
// its ring whole, `controles_tabulation` the controls that Tab must reach.
const TABULATION = readFileSync(join(racine, 'tests/fixtures/page/foyer_clavier.js'), 'utf8');
const dans_la_page = (page, appel) => page.evaluate(`(() => { ${TABULATION}\n return ${appel}; })()`);
export const foyer_clavier = (page) => dans_la_page(page, 'foyer_clavier()');
export const controles_tabulation = (page) => dans_la_page(page, 'controles_tabulation()');

// Whether all the `bords` are one edge, to half a pixel.
export const meme_bord = (bords) => bords.length > 0 && Math.max(...bords) - Math.min(...bords) < 0.5;

export const texte = (page, selecteur) => page.locator(selecteur).first().evaluate((e) => e.textContent);

export const appels = (page) => page.evaluate(() => window.__essai.appels);

// A screenshot of the viewport kept in the artefacts, with the element
// `selecteur` (when given) scrolled to the middle of the panel.
export async function capture(page, nom, selecteur) {
  mkdirSync(ARTEFACTS, { recursive: true });
  if (selecteur) await page.locator(selecteur).first().evaluate((e) => e.scrollIntoView({ block: 'center' }));
  const chemin = join(ARTEFACTS, `page-${nom}.png`);
  await page.screenshot({ path: chemin });
  return chemin;
}

// One browser for the tests of a file, launched before them and closed
// after: `ouvrir` opens a page as `ouvrir` above; `prete` opens one with the
// page clock and waits until its start sequence has ended.
export function navigateur_partage() {
  let instance;
  before(async () => {
    instance = await lancer_navigateur();
  });
  after(() => instance?.close());
  return {
    ouvrir: (config, options) => ouvrir(instance, config, options),
    prete: async (config = {}, options = {}) => {
      const r = await ouvrir(instance, config, { horloge: true, ...options });
      await attendre_demarrage(r.page);
      await attendre(r.page, () => window.__essai.noms().includes('etat_historique'));
      await calmer(r.page);
      return r;
    },
  };
}
