// The page against the stand-in host: the start sequence and what each
// failed start command leaves on screen, the header's window buttons, the
// dictation-problem listener, the footer, and host texts shown as text.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  appels,
  attendre,
  attendre_demarrage,
  attendre_repos,
  bords_reglages,
  calmer,
  capture,
  controles_tabulation,
  foyer_clavier,
  meme_bord,
  navigateur_partage,
  texte,
  VERSION,
} from './outils.mjs';

const navigateur = navigateur_partage();

const COMMANDES_DEPART = ['etat_plateforme', 'demarrage_automatique', 'microphones', 'etat_moteurs', 'etat_modeles'];

test('the start sequence: eight independent steps, then a filled page', async () => {
  const { page, console_erreurs } = await navigateur.ouvrir({ retenus: COMMANDES_DEPART }, { horloge: true });
  // Every step has sent its first request before any answer came.
  await attendre(page, () => window.__essai.attente.length === 5);
  await calmer(page);
  assert.deepEqual(await page.evaluate(() => window.__essai.noms()), [
    'etat_plateforme',
    'demarrage_automatique',
    'evenements.ecouter',
    'microphones',
    'etat_moteurs',
    'etat_modeles',
  ]);
  assert.deepEqual((await appels(page))[2][1], { evenement: 'dictee-probleme' });
  assert.equal(await texte(page, '#copyright'), '© 2026 FALMOREX');
  assert.equal(await texte(page, '#version'), '...');
  assert.equal(await page.locator('#demarrage').isDisabled(), true);

  await page.evaluate((noms) => {
    for (const n of noms) window.__essai.lacher(n);
    for (const n of noms.reverse()) window.__essai.liberer(n);
  }, COMMANDES_DEPART);
  await attendre_demarrage(page);
  await attendre(page, () => document.querySelector('#historique li') === null && window.__essai.noms().includes('etat_historique'));

  const pied = await page.evaluate(() =>
    ['version', 'plateforme', 'injection', 'chemin-reglages'].map((id) => document.getElementById(id).textContent),
  );
  assert.deepEqual(pied, [VERSION, 'Linux', 'X11', '/root/.config/org.falmorex.ivorel.desktop/reglages.json']);
  assert.equal(await texte(page, '#etat'), 'Prêt');
  assert.equal(await page.locator('.temoin').getAttribute('data-etat'), 'repos');
  assert.equal(await page.locator('#demarrage').isDisabled(), false);
  const abonnements = (await appels(page)).filter(([c]) => c === 'evenements.ecouter').map(([, a]) => a.evenement);
  assert.deepEqual(abonnements.sort(), ['dictee-probleme', 'modele-progression', 'moteur-progression']);
  // After the settings: the path, then the history; the page holds no inline
  // script or style that the policy refuses.
  const noms = await page.evaluate(() => window.__essai.noms());
  assert.ok(noms.indexOf('reglages_par_defaut') > noms.indexOf('lire_reglages'));
  assert.ok(noms.indexOf('chemin_reglages') > noms.indexOf('reglages_par_defaut'));
  assert.ok(noms.indexOf('etat_historique') > noms.indexOf('chemin_reglages'));
  assert.deepEqual(console_erreurs, []);
  // The fonts of the table are the ones drawn.
  const polices = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
  });
  for (const p of ['Fraunces', 'IBM Plex Sans', 'IBM Plex Mono 400', 'IBM Plex Mono 500'])
    assert.ok(polices.some((f) => f.startsWith(p)), `${p} : ${polices}`);
  await capture(page, 'demarrage');
  await page.context().close();
});

describe('what a failed start command leaves on screen', () => {
  const cas = [
    {
      commande: 'etat_plateforme',
      console: 'Etat de la plateforme illisible',
      verifier: async (page) => {
        for (const id of ['#version', '#plateforme', '#injection']) assert.equal(await texte(page, id), 'indisponible');
      },
    },
    {
      commande: 'demarrage_automatique',
      console: 'demarrage_automatique',
      verifier: async (page) => {
        assert.equal(await texte(page, '#message-reglages'), "L'état du démarrage automatique n'a pas pu être lu.");
        assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
        assert.equal(await page.locator('#demarrage').isDisabled(), true);
      },
    },
    {
      commande: 'microphones',
      console: 'microphones illisibles',
      verifier: async (page) => {
        assert.equal(await page.locator('#r-microphone option').count(), 0);
        assert.equal(await page.locator('#r-hotkey').inputValue(), 'Ctrl+Alt+Space');
      },
    },
    ...['lire_reglages', 'reglages_par_defaut'].map((commande) => ({
      commande,
      console: 'lire_reglages',
      verifier: async (page) => {
        assert.equal(await texte(page, '#message-reglages.message-erreur'), 'Les réglages n’ont pas pu être lus.');
        assert.equal(await page.locator('#r-hotkey').inputValue(), '');
        assert.equal(await texte(page, '#chemin-reglages'), '...');
        for (const id of ['vocabulaire', 'substitutions', 'historique'])
          assert.equal(await page.locator(`#${id} > *`).count(), 0, id);
        assert.ok(!(await page.evaluate(() => window.__essai.noms())).includes('chemin_reglages'));
        // The start-at-login switch does not depend on the settings.
        await page.locator('#demarrage').check();
        await attendre(page, () => window.__essai.etat.demarrage === true);
      },
    })),
    {
      commande: 'chemin_reglages',
      console: 'chemin_reglages',
      verifier: async (page) => {
        assert.equal(await texte(page, '#chemin-reglages'), '...');
        await attendre(page, () => document.getElementById('vocabulaire-liste') !== null);
      },
    },
    {
      commande: 'etat_moteurs',
      console: 'etat_moteurs',
      abonnement_absent: 'moteur-progression',
      verifier: async (page) => {
        assert.equal(
          await texte(page, '#message-modeles.message-erreur'),
          'L’état du programme de transcription n’a pas pu être lu.',
        );
        assert.equal(await page.locator('#moteurs > *').count(), 0);
        assert.equal(await page.locator('#modeles .modele').count(), 3);
      },
    },
    {
      commande: 'etat_modeles',
      console: 'etat_modeles',
      abonnement_absent: 'modele-progression',
      verifier: async (page) => {
        assert.equal(await texte(page, '#message-modeles.message-erreur'), 'La liste des modèles n’a pas pu être lue.');
        assert.equal(await page.locator('#modeles > *').count(), 0);
        assert.equal(await page.locator('#moteurs .choix-option').count(), 2);
      },
    },
  ];
  for (const c of cas) {
    test(c.commande, async () => {
      const { page, console_erreurs } = await navigateur.ouvrir({ echecs: { [c.commande]: 'panne simulée' } });
      await attendre(page, (nom) => window.__essai.noms().includes(nom), c.commande);
      await attendre_repos(page);
      await c.verifier(page);
      assert.ok(
        console_erreurs.some((l) => l === `${c.console} panne simulée`),
        `${c.console} : ${JSON.stringify(console_erreurs)}`,
      );
      const abonnements = (await appels(page)).filter(([n]) => n === 'evenements.ecouter').map(([, a]) => a.evenement);
      if (c.abonnement_absent) assert.ok(!abonnements.includes(c.abonnement_absent));
      // The other steps went on: the footer is filled unless it was the one.
      if (c.commande !== 'etat_plateforme') assert.equal(await texte(page, '#version'), VERSION);
      await page.context().close();
    });
  }
});

test('the window buttons minimise and hide; a refusal only writes a console line', async () => {
  const { page, console_erreurs } = await navigateur.ouvrir({
    echecs: { 'fenetre.cacher': 'Command fenetre.cacher not allowed by ACL' },
  });
  await attendre_demarrage(page);
  await page.locator('#reduire').click();
  await page.locator('#fermer').click();
  await attendre(page, () => window.__essai.noms().includes('fenetre.cacher'));
  await calmer(page);
  const noms = await page.evaluate(() => window.__essai.noms());
  assert.ok(noms.includes('fenetre.reduire'));
  assert.deepEqual(console_erreurs, ['Action « fermer » refusee ou en echec : Command fenetre.cacher not allowed by ACL']);
  assert.equal(await texte(page, '#message-reglages'), '');
  await page.context().close();
});

test('a window button that hid or minimised the window drops its hover look until the pointer moves on it', async () => {
  const { page } = await navigateur.ouvrir({}, { mouvement_reduit: true });
  await attendre_demarrage(page);
  const fond = (id) => page.locator(`#${id}`).evaluate((e) => getComputedStyle(e).backgroundColor);
  for (const [id, survol] of [
    ['fermer', 'rgb(192, 80, 63)'],
    ['reduire', 'rgb(34, 34, 47)'],
  ]) {
    const b = await page.locator(`#${id}`).boundingBox();
    await page.mouse.move(b.x + 10, b.y + 10);
    await attendre(page, ([i, c]) => getComputedStyle(document.getElementById(i)).backgroundColor === c, [id, survol]);
    // The window goes and comes back with the pointer still on the button,
    // as the engine sees it.
    await page.mouse.down();
    await page.mouse.up();
    await attendre(page, (i) => getComputedStyle(document.getElementById(i)).backgroundColor === 'rgba(0, 0, 0, 0)', id);
    await page.mouse.move(b.x + 14, b.y + 14);
    await attendre(page, ([i, c]) => getComputedStyle(document.getElementById(i)).backgroundColor === c, [id, survol]);
    assert.equal(await fond(id), survol);
  }
  await page.context().close();
});

test('a dictation problem replaces the settings message and keeps its error marking', async () => {
  // Reading the settings failed: the area holds an error, which the problem
  // replaces while keeping the marking.
  const echec = await navigateur.ouvrir({ echecs: { lire_reglages: 'illisible' } });
  const probleme = 'Le microphone n\'a capté aucun son. <b>Vérifiez</b> qu\'il est branché et autorisé.';
  await attendre(echec.page, () => document.querySelector('#message-reglages').textContent !== '');
  await echec.page.evaluate((p) => window.__essai.emettre('dictee-probleme', p), probleme);
  assert.equal(await texte(echec.page, '#message-reglages.message-erreur'), probleme);
  assert.ok(echec.console_erreurs.includes(`dictée ${probleme}`));
  await echec.page.context().close();

  const { page } = await navigateur.ouvrir({}, { horloge: true });
  await attendre_demarrage(page);
  await page.evaluate((p) => window.__essai.emettre('dictee-probleme', p), probleme);
  assert.equal(await texte(page, '#message-reglages'), probleme);
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
  // A save's confirmation empties the area 1600 ms later, also when a problem
  // arrived in between.
  await page.locator('#r-hotkey').fill('Ctrl+Alt+K');
  await page.clock.runFor(400);
  await attendre(page, () => document.querySelector('#message-reglages').textContent === 'Réglages enregistrés.');
  await page.clock.runFor(800);
  await page.evaluate((p) => window.__essai.emettre('dictee-probleme', p), probleme);
  await page.clock.runFor(799);
  assert.equal(await texte(page, '#message-reglages'), probleme);
  await page.clock.runFor(1);
  assert.equal(await texte(page, '#message-reglages'), '');
  await page.context().close();
});

test('the copyright year is the year the page started in', async () => {
  // 23:59:00 in the page's time zone, Europe/Paris: the page starts before
  // midnight however late the clock is paused.
  const { page } = await navigateur.ouvrir({}, { horloge: true, heure: new Date('2031-12-31T22:59:00Z') });
  await attendre_demarrage(page);
  await page.clock.runFor(90000);
  assert.equal(await texte(page, '#copyright'), '© 2031 FALMOREX');
  await page.context().close();
});

test('every host text is shown as text, never as markup', async () => {
  const piege = (n) => `<img src=x onerror="window.__pirate=${n}"><b>gras</b>${n}`;
  const { page } = await navigateur.ouvrir({
    reglages: { substitutions: [{ from: piege(1), to: piege(2), case_sensitive: false }], vocabulary: [piege(3)] },
    etat: {
      plateforme: { version: piege(4), plateforme: piege(5), injection: piege(6) },
      chemin: piege(7),
      microphones: [piege(8)],
      historique: [{ at: 1, text: piege(9) }],
      moteurs: [
        {
          identifiant: 'windows-x64-cpu',
          nom: piege(10),
          description: piege(11),
          taille_attendue: 0,
          installe: true,
          embarque: true,
          acceleration_chargee: [piege(12)],
          acceleration_confirmee: null,
          disponible: true,
          indisponible_parce_que: '',
          chemin: '',
        },
        {
          identifiant: 'windows-x64-nvidia',
          nom: 'Une carte graphique NVIDIA',
          description: '',
          taille_attendue: 1,
          installe: false,
          embarque: false,
          acceleration_chargee: [],
          acceleration_confirmee: null,
          disponible: false,
          indisponible_parce_que: piege(13),
          chemin: '',
        },
      ],
    },
  });
  await attendre_demarrage(page);
  await attendre(page, () => document.querySelector('#historique li') !== null);
  // The problem's message is read before the microphone is chosen: the save
  // that choice makes replaces it with its own once its delay has run.
  await page.evaluate((p) => window.__essai.emettre('dictee-probleme', p), piege(14));
  await calmer(page);
  const message = await texte(page, '#message-reglages');
  await page.locator('#r-microphone').selectOption(piege(8));
  await calmer(page);
  const vu = await page.evaluate(() => ({
    balises: document.querySelectorAll('main img, main b').length,
    pirate: window.__pirate,
    textes: [
      ...['version', 'plateforme', 'injection', 'chemin-reglages'].map(
        (id) => document.getElementById(id).textContent,
      ),
      document.querySelector('.historique-texte').textContent,
      document.querySelector('#moteur-windows-x64-cpu .reglage-titre').textContent,
      document.getElementById('calcul-windows-x64-cpu-aide').textContent,
      document.getElementById('calcul-windows-x64-nvidia-aide').textContent,
      document.querySelector('#r-microphone option:nth-child(2)').textContent,
      document.querySelector('.substitution input').value,
      document.getElementById('vocabulaire-liste').value,
    ],
  }));
  assert.equal(vu.balises, 0);
  assert.equal(vu.pirate, undefined);
  assert.equal(message, piege(14));
  assert.deepEqual(vu.textes, [4, 5, 6, 7, 9, 10, 11, 13, 8, 1, 3].map(piege));
  assert.match(await texte(page, '#moteur-windows-x64-cpu .reglage-aide:not([id$="-aide"])'), /chargé : <img/);
  await page.context().close();
});

// The accessibility tree as Chromium gives it to assistive technology: role,
// name and description of every node that has a role.
async function arbre_accessible(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  return nodes
    .filter((n) => !n.ignored && n.role?.value)
    .map((n) => ({ role: n.role.value, nom: n.name?.value ?? '', description: n.description?.value ?? '' }));
}

// A page that shows every kind of control: the advanced settings, two
// substitutions, two dictations of the same text in the history, and models
// verified, partial and absent.
const PAGE_COMPLETE = {
  reglages: {
    show_advanced: true,
    substitutions: [
      { from: 'stp', to: "s'il te plaît", case_sensitive: false },
      { from: 'ivo', to: 'Ivorel', case_sensitive: true },
    ],
  },
  etat: {
    historique: [
      { at: 1797249249, text: 'Bonjour' },
      { at: 0, text: 'Bonjour' },
    ],
    modeles: { medium: { octets: 1533763059, verifie: true }, 'large-v3': { octets: 1000 } },
  },
};

test('names a screen reader can use: every control named, uniquely, by what it is about', async () => {
  const { page } = await navigateur.prete(PAGE_COMPLETE);
  const noeuds = await arbre_accessible(page);
  const controles = noeuds.filter((n) =>
    ['button', 'checkbox', 'switch', 'radio', 'textbox', 'spinbutton', 'combobox'].includes(n.role),
  );
  assert.ok(controles.length > 40, String(controles.length));
  for (const c of controles) assert.notEqual(c.nom.trim(), '', JSON.stringify(c));
  const noms = controles.map((c) => `${c.role} ${c.nom}`);
  assert.deepEqual(
    noms.filter((n, i) => noms.indexOf(n) !== i),
    [],
  );
  const trouver = (role, nom) => noeuds.find((n) => n.role === role && n.nom === nom);
  // Buttons that repeat in every entry say which one they act on.
  for (const nom of ['Télécharger Small', 'Vérifier Medium', 'Supprimer Medium', 'Reprendre Large v3', 'Supprimer Large v3'])
    assert.ok(trouver('button', nom), nom);
  assert.ok(trouver('button', 'Copier la dictée 1') && trouver('button', 'Copier la dictée 2'));
  assert.ok(trouver('checkbox', 'La casse compte, règle 2'));
  // Radios: named by their title, described by their state and text.
  const small = trouver('radio', 'Small');
  assert.ok(small, JSON.stringify(noeuds.filter((n) => n.role === 'radio')));
  // (Chromium gives the state label as the style sheet draws it, in capitals.)
  assert.equal(
    small.description.toLowerCase(),
    'utilisé le plus rapide, et le plus léger à télécharger. suffisant pour dicter des phrases courtes. 488 mo.',
  );
  const cpu = trouver('radio', 'Le processeur');
  assert.ok(cpu);
  assert.match(cpu.description, /^UTILISÉ Fourni avec Ivorel, rien à télécharger\..* Mesuré à l’instant, chargé : CPU\.$/);
  // Fields: their title, a number with its unit; the help as description.
  const duree = trouver('spinbutton', 'Durée maximale, en secondes');
  assert.ok(duree, JSON.stringify(noeuds.filter((n) => n.role === 'spinbutton')));
  assert.equal(duree.description, 'Au-delà, l’enregistrement s’arrête tout seul.');
  for (const nom of ['Durée minimale, en millisecondes', 'Hauteur du bip, en hertz', 'Cœurs utilisés'])
    assert.ok(trouver('spinbutton', nom), nom);
  assert.ok(trouver('textbox', 'Raccourci global'));
  // The two lists are radio groups named by their headings (in the capitals
  // that the style sheet draws them in); the vocabulary box is described by
  // its budget.
  assert.deepEqual(
    noeuds.filter((n) => n.role === 'radiogroup').map((n) => n.nom.toLowerCase()),
    ['sur quoi l’ordinateur calcule', 'modèles de langue'],
  );
  const vocabulaire = trouver('textbox', 'Vocabulaire, un terme par ligne');
  assert.equal(vocabulaire?.description, 'Aucun terme saisi. Vos substitutions peuvent quand même en fournir.');
  assert.ok(trouver('checkbox', 'Bip au début') || trouver('switch', 'Bip au début'));
  assert.ok(trouver('checkbox', 'Démarrer avec le système') || trouver('switch', 'Démarrer avec le système'));
  // What is seen stays as it was.
  assert.deepEqual(
    await page.locator('#modele-small .modele-actions button').allTextContents(),
    ['Télécharger'],
  );
  assert.equal(await texte(page, '#ligne-max_duration_s .reglage-unite'), 's');
  await page.context().close();
});

// Tab through the whole page at the window's start size and at its minimum:
// every stop in the page is a control that is drawn and named, whose focus
// ring the window shows whole (the panel scrolls it in with room for it),
// and every control is one of them. The one stop outside the page is the
// window itself, between the page's last control and its first.
describe('Tab through the whole page', () => {
  for (const [largeur, hauteur] of [
    [560, 640],
    [460, 420],
  ]) {
    test(`${largeur}×${hauteur}`, async () => {
      const { page } = await navigateur.prete(PAGE_COMPLETE, { largeur, hauteur });
      // Once the fonts are drawn and the entrance has played (the header
      // comes from 4 px higher).
      await page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished)]));
      const cdp = await page.context().newCDPSession(page);
      // The name that Chromium gives assistive technology for the focused
      // control.
      const nom_foyer = async () => {
        const { result } = await cdp.send('Runtime.evaluate', { expression: 'document.activeElement' });
        const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
        return nodes[0]?.name?.value ?? '';
      };
      const attendus = await controles_tabulation(page);
      const arrets = [];
      let hors_page = 0;
      let montre = false;
      for (let i = 0; i < 2 * attendus.length + 4; i++) {
        await page.keyboard.press('Tab');
        const foyer = await foyer_clavier(page);
        if (foyer === null) {
          hors_page += 1;
          if (arrets.length > 0) break;
          continue;
        }
        if (arrets.length > 0 && foyer.id === arrets[0].id) break;
        const { marge_bas, ...arret } = foyer;
        arrets.push({ ...arret, nom: await nom_foyer() });
        // Kept: the first control that Tab brought in at the bottom edge.
        if (marge_bas < 2 * 8 && !montre) {
          montre = true;
          await capture(page, `foyer-bas-${largeur}x${hauteur}`);
        }
      }
      const fautes = arrets.filter((a) => !a.visible || !a.anneau || a.nom.trim() === '' || a.hors.length > 0);
      assert.deepEqual(fautes, []);
      assert.deepEqual(
        arrets.map((a) => a.id),
        attendus,
      );
      assert.ok(arrets.length > 40, String(arrets.length));
      assert.ok(hors_page <= 2, String(hors_page));
      await page.context().close();
    });
  }
});

test('the style sheet: hidden stays hidden, empty messages take no room, cards keep their size', async () => {
  const { page } = await navigateur.ouvrir({ reglages: { threads: 9 } });
  await attendre_demarrage(page);
  const vu = await page.evaluate(() => {
    const style = (el) => getComputedStyle(el);
    const carte = (id) => document.getElementById(id).getBoundingClientRect();
    const fermer = document.getElementById('fermer');
    return {
      barre: style(document.getElementById('progression-small')).display,
      note: style(document.getElementById('note-avances')).display,
      message_vide: style(document.getElementById('message-modeles')).display,
      // One card chosen, then not chosen: the same outer size, the border's
      // extra pixel taken from its padding.
      carte_choisie: (() => {
        const el = document.getElementById('modele-small');
        const radio = document.getElementById('modele-choix-small');
        const mesurer = () => {
          const r = el.getBoundingClientRect();
          return [r.width, r.height, style(el).paddingTop, style(el).borderTopWidth];
        };
        const choisie = mesurer();
        radio.checked = false;
        const libre = mesurer();
        radio.checked = true;
        return [choisie, libre];
      })(),
      moteurs: [carte('moteur-windows-x64-cpu').width, carte('moteur-windows-x64-amd-intel').width],
      bordure_choisie: style(document.getElementById('modele-small')).borderTopWidth,
      bascule_active: style(document.getElementById('r-start_beep')).backgroundColor,
      bandeau: [style(document.querySelector('.bandeau')).height, style(fermer).width, style(fermer).cursor],
      temoin: style(document.querySelector('.temoin')).borderTopColor,
      chemin: style(document.getElementById('chemin-reglages')).wordBreak,
      ecart_legende: Math.round(
        document.querySelector('#groupe-Capture .reglage').getBoundingClientRect().top -
          document.querySelector('#groupe-Capture > legend').getBoundingClientRect().bottom,
      ),
      sans_id: [...document.styleSheets].every((f) => [...f.cssRules].every((r) => !/#[a-z]/i.test(r.selectorText ?? ''))),
    };
  });
  assert.equal(vu.barre, 'none');
  assert.equal(vu.note, 'block');
  assert.equal(vu.message_vide, 'none');
  const [choisie, libre] = vu.carte_choisie;
  assert.deepEqual(choisie.slice(0, 2), libre.slice(0, 2));
  assert.deepEqual([choisie.slice(2), libre.slice(2)], [['11px', '2px'], ['12px', '1px']]);
  assert.equal(vu.moteurs[0], vu.moteurs[1]);
  assert.equal(vu.bordure_choisie, '2px');
  assert.equal(vu.bascule_active, 'rgb(58, 106, 147)');
  assert.deepEqual(vu.bandeau, ['44px', '32px', 'default']);
  assert.equal(vu.temoin, 'rgb(45, 45, 61)');
  assert.equal(vu.chemin, 'break-all');
  assert.equal(vu.ecart_legende, 20);
  assert.equal(vu.sans_id, true);
  // A message with text is shown, red-ruled while marked as an error.
  await page.evaluate(() => window.__essai.emettre('dictee-probleme', 'Problème'));
  assert.equal(await page.locator('#message-reglages').evaluate((e) => getComputedStyle(e).borderLeftColor), 'rgb(70, 130, 180)');
  await page.evaluate(() => document.getElementById('message-reglages').classList.add('message-erreur'));
  assert.equal(await page.locator('#message-reglages').evaluate((e) => getComputedStyle(e).borderLeftColor), 'rgb(192, 80, 63)');
  // A disabled switch is dimmed.
  await page.evaluate(() => {
    document.getElementById('demarrage').disabled = true;
  });
  assert.equal(await page.locator('#demarrage').evaluate((e) => getComputedStyle(e).opacity), '0.45');
  await page.context().close();
});

// The settings' right edge at the window's start size, its minimum and a
// large one: a number field with its unit column ends where the text fields
// and choice lists end, so no unit stands out past them, and the number
// fields line up whether or not they show a unit.
describe('the settings controls share one right edge', () => {
  for (const [largeur, hauteur] of [
    [1280, 800],
    [560, 640],
    [460, 420],
  ]) {
    test(`${largeur}×${hauteur}`, async () => {
      const { page } = await navigateur.ouvrir({ reglages: { show_advanced: true } }, { largeur, hauteur });
      await attendre_demarrage(page);
      await page.evaluate(() => document.fonts.ready);
      const b = await page.evaluate(bords_reglages);
      assert.deepEqual(b.depassent, []);
      assert.ok(meme_bord([...b.champs, ...b.unites]), JSON.stringify(b));
      assert.ok(meme_bord(b.nombres), JSON.stringify(b.nombres));
      await page.context().close();
    });
  }
});

test('with reduced motion asked, nothing plays on load and switches do not slide', async () => {
  for (const reduit of [false, true]) {
    const { page } = await navigateur.ouvrir({}, { mouvement_reduit: reduit });
    await attendre_demarrage(page);
    const vu = await page.evaluate(() => [
      getComputedStyle(document.querySelector('.module')).animationName,
      getComputedStyle(document.getElementById('r-start_beep')).transitionDuration,
      getComputedStyle(document.getElementById('fermer')).transitionDuration,
    ]);
    assert.deepEqual(vu, reduit ? ['none', '0s', '0.12s, 0.12s'] : ['eveil', '0.14s, 0.14s', '0.12s, 0.12s']);
    await page.context().close();
  }
});
