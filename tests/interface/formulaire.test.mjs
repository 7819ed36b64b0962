// The settings form against the stand-in host: built from the definition and
// filled from the settings, the advanced mode and its note, the autosave 400
// ms after the last change with its message, what a save keeps from the file,
// numbers a key cannot hold, failures, and saves that run one after another.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { REGLAGES_PAR_DEFAUT } from '../../src/interface/src/genere/definitions.js';
import { MOTEURS_PUBLIES, appels, attendre, attendre_repos, calmer, capture, navigateur_partage, texte } from './outils.mjs';

const navigateur = navigateur_partage();

const page_prete = navigateur.prete;

const ecritures = async (page) => (await appels(page)).filter(([c]) => c === 'ecrire_reglages').map(([, a]) => a.reglages);

// Runs the 400 ms timer and waits for the save's confirmation (or `fin`,
// given `argument`).
async function sauvegarder(page, fin = () => document.getElementById('message-reglages').textContent !== '', argument) {
  await page.clock.runFor(400);
  await attendre(page, fin, argument);
}

test('the form: four groups and twenty rows built from the definition, filled from the settings', async () => {
  const { page } = await page_prete({
    reglages: { threads: 6, silence_threshold: 0.01, language: 'de', start_beep: false, microphone: 'MicroTube' },
  });
  const forme = await page.evaluate(() => {
    const groupes = [...document.querySelectorAll('#reglages > fieldset.groupe')];
    return {
      groupes: groupes.map((g) => [g.id, g.querySelector(':scope > legend.section').textContent, g.querySelectorAll('.reglage').length]),
      lignes: [...document.querySelectorAll('#reglages .reglage')].map((l) => {
        const cle = l.id.slice('ligne-'.length);
        const controle = document.getElementById(`r-${cle}`);
        const libelle = l.querySelector('label');
        return {
          cle,
          classes: l.className,
          ordre: [...l.children].map((e) => e.tagName.toLowerCase() + (e.className ? `.${e.className}` : '')).join(' '),
          lie: libelle.htmlFor === controle.id,
          decrit: controle.getAttribute('aria-describedby') === `r-${cle}-aide` && !!document.getElementById(`r-${cle}-aide`),
          unite: l.querySelector('.reglage-unite')?.textContent ?? null,
        };
      }),
      threads: ['role', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow', 'inputmode'].map((a) =>
        document.getElementById('r-threads').getAttribute(a),
      ),
      seuil: ['aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) =>
        document.getElementById('r-silence_threshold').getAttribute(a),
      ),
      micros: [...document.querySelectorAll('#r-microphone option')].map((o) => [o.value, o.textContent]),
      langues: [...document.querySelectorAll('#r-language option')].map((o) => o.value).join(' '),
      valeurs: ['hotkey', 'threads', 'silence_threshold', 'language', 'microphone'].map(
        (c) => document.getElementById(`r-${c}`).value,
      ),
      bips: [document.getElementById('r-start_beep').checked, document.getElementById('r-end_beep').checked],
      orthographe: document.getElementById('r-hotkey').spellcheck,
      nombres: [...document.querySelectorAll('#reglages input[role="spinbutton"]')].map((e) => e.id.slice(2)),
    };
  });
  assert.deepEqual(forme.groupes, [
    ['groupe-Capture', 'Capture', 9],
    ['groupe-Transcription', 'Transcription', 3],
    ['groupe-Sortie', 'Sortie', 6],
    ['groupe-Interface', 'Interface', 2],
  ]);
  assert.equal(forme.lignes.length, 20);
  for (const l of forme.lignes) {
    assert.ok(l.lie && l.decrit, l.cle);
    if (l.classes === 'reglage') assert.equal(l.ordre, 'input.interrupteur label', l.cle);
    else {
      assert.equal(l.classes, 'reglage reglage-valeur', l.cle);
      // A number's row ends with the place of its refusal.
      const refus = forme.nombres.includes(l.cle) ? ' p.message message-erreur reglage-refus' : '';
      assert.equal(l.ordre, `label div.reglage-controle${refus}`, l.cle);
    }
  }
  const unites = Object.fromEntries(forme.lignes.filter((l) => l.unite).map((l) => [l.cle, l.unite]));
  assert.deepEqual(unites, {
    min_duration_ms: 'ms',
    max_duration_s: 's',
    beep_frequency_hz: 'Hz',
    beep_duration_ms: 'ms',
    injection_delay_ms: 'ms',
  });
  assert.deepEqual(forme.threads, ['spinbutton', '1', '64', '6', 'decimal']);
  assert.deepEqual(forme.seuil, ['0', '1', '0.01']);
  assert.deepEqual(forme.micros, [
    ['', 'Celui du système'],
    ['Micro stéréo 48k', 'Micro stéréo 48k'],
    ['MicroTube', 'MicroTube'],
  ]);
  assert.equal(forme.langues, 'auto fr en ko pt es de');
  assert.deepEqual(forme.valeurs, ['Ctrl+Alt+Space', '6', '0,01', 'de', 'MicroTube']);
  assert.deepEqual(forme.bips, [false, true]);
  assert.equal(forme.orthographe, false);
  await page.context().close();
});

test('advanced mode: hidden rows, the note about changed ones, and the switch', async () => {
  const { page } = await page_prete({ reglages: { threads: 8, leading_space: true, show_advanced: false } });
  const visibles = () =>
    page.evaluate(() => [...document.querySelectorAll('#reglages .reglage')].filter((l) => !l.hidden).length);
  assert.equal(await visibles(), 12);
  assert.equal(await page.locator('#groupe-Transcription').isVisible(), true);
  assert.equal(await texte(page, '#note-avances'), '2 réglages avancés ne sont plus à leur valeur par défaut.');
  assert.equal(await page.locator('#note-avances').isVisible(), true);
  await capture(page, 'reglages-note', '#groupe-Capture');

  await page.locator('#avances').check();
  // Shown at once, saved 400 ms later.
  assert.equal(await visibles(), 20);
  assert.equal(await page.locator('#note-avances').isVisible(), false);
  assert.deepEqual(await ecritures(page), []);
  await sauvegarder(page);
  assert.equal((await ecritures(page))[0].show_advanced, true);

  // Folded away again with one setting back at its default: the note counts
  // the page's values.
  await page.locator('#r-threads').fill('4');
  await page.locator('#avances').uncheck();
  assert.equal(await texte(page, '#note-avances'), '1 réglage avancé n’est plus à sa valeur par défaut.');
  assert.equal(await visibles(), 12);
  await sauvegarder(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
  assert.deepEqual(
    await page.evaluate(() => [window.__essai.etat.reglages.threads, window.__essai.etat.reglages.show_advanced]),
    [4, false],
  );
  await page.context().close();
});

test('one notch of the note: a single changed advanced setting', async () => {
  const { page } = await page_prete({ reglages: { temperature: 0.2 } });
  assert.equal(await texte(page, '#note-avances'), '1 réglage avancé n’est plus à sa valeur par défaut.');
  await page.context().close();
});

test('autosave: 400 ms after the last change, then the message for 1600 ms', async () => {
  const { page } = await page_prete();
  const avant = (await appels(page)).length;
  await page.locator('#r-hotkey').fill('Ctrl+Alt+K');
  await page.clock.runFor(300);
  await page.locator('#r-max_duration_s').fill('60');
  await page.locator('#r-auto_enter').check();
  await page.locator('#r-language').selectOption('fr');
  await page.clock.runFor(399);
  await calmer(page);
  assert.equal((await appels(page)).length, avant);
  await page.clock.runFor(1);
  await attendre(page, () => document.getElementById('message-reglages').textContent === 'Réglages enregistrés.');
  const nouveaux = (await appels(page)).slice(avant).map(([c, a]) => (c === 'appliquer_raccourci' ? `${c} ${a.libelle}` : c));
  assert.deepEqual(nouveaux, ['lire_reglages', 'ecrire_reglages', 'appliquer_raccourci Ctrl+Alt+K', 'etat_historique']);
  const [ecrit] = await ecritures(page);
  // The whole record, every key in file order.
  assert.deepEqual(Object.keys(ecrit), Object.keys(REGLAGES_PAR_DEFAUT));
  assert.deepEqual([ecrit.hotkey, ecrit.max_duration_s, ecrit.auto_enter, ecrit.language], ['Ctrl+Alt+K', 60, true, 'fr']);
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);

  // A second save 1000 ms later: the first one's timer empties the area 600
  // ms after the second message appeared; it is never cancelled.
  await page.clock.runFor(600);
  await page.locator('#r-hotkey').fill('Ctrl+Alt+L');
  await page.clock.runFor(400);
  await attendre(page, () => window.__essai.etat.raccourcis.includes('Ctrl+Alt+L'));
  await calmer(page);
  assert.equal(await texte(page, '#message-reglages'), 'Réglages enregistrés.');
  await page.clock.runFor(599);
  assert.equal(await texte(page, '#message-reglages'), 'Réglages enregistrés.');
  await page.clock.runFor(1);
  assert.equal(await texte(page, '#message-reglages'), '');
  await page.context().close();
});

test('a save keeps the keys the page does not edit as the file holds them', async () => {
  const { page } = await page_prete({ reglages: { pause_media: true, log_level: 'debug' } });
  // Stored meanwhile by a model choice and an engine choice.
  await page.evaluate(() => {
    Object.assign(window.__essai.etat.reglages, { model: 'medium', compute: 'windows-x64-amd-intel', auto_update: false });
  });
  await page.locator('#r-history_size').fill('20');
  await sauvegarder(page);
  const [ecrit] = await ecritures(page);
  assert.deepEqual(
    [ecrit.model, ecrit.compute, ecrit.pause_media, ecrit.auto_update, ecrit.log_level, ecrit.history_size],
    ['medium', 'windows-x64-amd-intel', true, false, 'debug', 20],
  );
  await page.context().close();
});

describe('what the host gives back after a write', () => {
  const cas = [
    // An incomplete shortcut is saved as typed; its registration fails.
    {
      nom: 'an invalid shortcut',
      champ: 'r-hotkey',
      saisie: 'Ctrl+Alt+',
      message: "Réglages enregistrés, mais le raccourci n'a pas pu être posé : Le raccourci « Ctrl+Alt+ » n'est pas valide.",
      erreur: true,
      envoye: ['hotkey', 'Ctrl+Alt+'],
      affiche_focus: 'Ctrl+Alt+',
      ecrit: ['hotkey', 'Ctrl+Alt+'],
    },
    // A blank shortcut comes back as the default, which is registered.
    {
      nom: 'an emptied shortcut',
      champ: 'r-hotkey',
      saisie: '',
      message: 'Réglages enregistrés.',
      envoye: ['hotkey', ''],
      affiche_focus: '',
      ecrit: ['hotkey', 'Ctrl+Alt+Space'],
      raccourci: 'Ctrl+Alt+Space',
      affiche_apres: 'Ctrl+Alt+Space',
    },
  ];
  for (const c of cas) {
    test(c.nom, async () => {
      const { page } = await page_prete({ reglages: { show_advanced: true } });
      await page.locator(`#${c.champ}`).fill(c.saisie);
      await sauvegarder(page);
      assert.equal(await texte(page, '#message-reglages'), c.message);
      assert.equal(await page.locator('#message-reglages.message-erreur').count(), c.erreur ? 1 : 0);
      const [envoye] = await ecritures(page);
      assert.equal(envoye[c.envoye[0]], c.envoye[1]);
      assert.equal(await page.evaluate((k) => window.__essai.etat.reglages[k], c.ecrit[0]), c.ecrit[1]);
      assert.equal(await page.locator(`#${c.champ}`).inputValue(), c.affiche_focus);
      const noms = await page.evaluate(() => window.__essai.noms());
      // The history is refreshed only after a registered shortcut.
      assert.equal(noms.filter((n) => n === 'etat_historique').length, c.erreur ? 1 : 2);
      if (c.raccourci) assert.deepEqual(await page.evaluate(() => window.__essai.etat.raccourcis), [c.raccourci]);
      if (c.affiche_apres) {
        // Refilled once it no longer has the focus and another save answers.
        await page.locator('#r-auto_enter').check();
        await sauvegarder(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
        await calmer(page);
        assert.equal(await page.locator(`#${c.champ}`).inputValue(), c.affiche_apres);
      }
      await page.context().close();
    });
  }
});

const refus_coeurs = (saisie) => `Cœurs utilisés : un nombre entier de 1 à 64 est attendu, ${saisie} n’est pas enregistré.`;
const refus_duree = (saisie) => `Durée minimale : un nombre entier de 0 à 5000 est attendu, ${saisie} n’est pas enregistré.`;
// For `sauvegarder`: the page has made `n` writes.
const ECRITES = (n) => window.__essai.noms().filter((x) => x === 'ecrire_reglages').length === n;

describe('a number typed into its field: what it shows, what it says, what is stored', () => {
  const refus_seuil = (saisie) => `Seuil de silence : un nombre de 0 à 1 est attendu, ${saisie} n’est pas enregistré.`;
  const VIDE = 'un champ vide n’est pas enregistré';
  const ENREGISTRE = 'Réglages enregistrés.';
  // Typed one key at a time into a field emptied first, so that each part
  // typed on the way ("2" and "2." of "2.5") is seen; `stocke` is what the
  // host holds once the save delay has passed, from 4 cores and a threshold
  // of 0.01, and `ecrit` whether a write went out at all.
  const cas = [
    ['threads', '0,5', refus_coeurs('0,5'), 4],
    ['threads', '0.5', refus_coeurs('0.5'), 4],
    ['threads', '2.5', refus_coeurs('2.5'), 4],
    ['threads', '-1', refus_coeurs('-1'), 4],
    ['threads', '1e10', refus_coeurs('1e10'), 4],
    ['threads', '', `Cœurs utilisés : un nombre entier de 1 à 64 est attendu, ${VIDE}.`, 4],
    ['threads', ' 3 ', ENREGISTRE, 3],
    ['threads', '٣', refus_coeurs('٣'), 4],
    ['threads', '500', refus_coeurs('500'), 4],
    ['silence_threshold', '0,5', ENREGISTRE, 0.5],
    ['silence_threshold', '0.5', ENREGISTRE, 0.5],
    ['silence_threshold', '2.5', refus_seuil('2.5'), 0.01],
    ['silence_threshold', '-1', refus_seuil('-1'), 0.01],
    ['silence_threshold', '1e10', refus_seuil('1e10'), 0.01],
    ['silence_threshold', '', `Seuil de silence : un nombre de 0 à 1 est attendu, ${VIDE}.`, 0.01],
    ['silence_threshold', ' 3 ', refus_seuil('3'), 0.01],
    ['silence_threshold', '٣', refus_seuil('٣'), 0.01],
  ];
  for (const [cle, saisie, message, stocke] of cas) {
    test(`${cle} ${JSON.stringify(saisie)}`, async () => {
      const { page } = await page_prete({ reglages: { show_advanced: true, threads: 4, silence_threshold: 0.01 } });
      const champ = page.locator(`#r-${cle}`);
      await champ.fill('');
      await champ.pressSequentially(saisie);
      const ecrit = message === ENREGISTRE;
      await page.clock.runFor(400);
      if (ecrit) await attendre(page, (m) => document.getElementById('message-reglages').textContent === m, message);
      await attendre_repos(page);
      assert.equal(await champ.inputValue(), saisie);
      assert.equal(await texte(page, '#message-reglages'), message);
      assert.equal(await page.locator('#message-reglages.message-erreur').count(), ecrit ? 0 : 1);
      assert.equal(await page.evaluate((k) => window.__essai.etat.reglages[k], cle), stocke);
      assert.equal((await ecritures(page)).length, ecrit ? 1 : 0);
      // Another field's save, once this one is left: the field still shows
      // what was typed, which the file holds or which the message refuses.
      await page.locator('#r-auto_enter').check();
      await sauvegarder(page, ECRITES, ecrit ? 2 : 1);
      await attendre_repos(page);
      assert.equal(await champ.inputValue(), saisie);
      assert.equal(await page.evaluate((k) => window.__essai.etat.reglages[k], cle), stocke);
      assert.equal(await texte(page, '#message-reglages'), message);
      await page.context().close();
    });
  }
});

test('the arrow keys step a number field, and the step is saved', async () => {
  const { page } = await page_prete({ reglages: { show_advanced: true, max_duration_s: 120, silence_threshold: 0.01 } });
  await page.locator('#r-max_duration_s').focus();
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.locator('#r-silence_threshold').focus();
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(
    await page.evaluate(() =>
      ['max_duration_s', 'silence_threshold'].map((c) => {
        const el = document.getElementById(`r-${c}`);
        return [el.value, el.getAttribute('aria-valuenow')];
      }),
    ),
    [
      ['130', '130'],
      ['0,005', '0.005'],
    ],
  );
  await sauvegarder(page);
  const [ecrit] = await ecritures(page);
  assert.deepEqual([ecrit.max_duration_s, ecrit.silence_threshold], [130, 0.005]);
  await page.context().close();
});

test('a number its key cannot hold is left out of the save and said, and later saves still succeed', async () => {
  const { page } = await page_prete({ reglages: { show_advanced: true, threads: 4 } });
  for (const saisie of ['2.5', '-1', '4294967296', '1e21']) {
    await page.locator('#r-threads').fill(saisie);
    await page.clock.runFor(400);
    await calmer(page);
    assert.deepEqual(await ecritures(page), [], saisie);
    assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs(saisie));
  }
  // Back to a value it holds: the message goes, and the value is saved.
  await page.locator('#r-threads').fill('5');
  assert.equal(await texte(page, '#message-reglages'), '');
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
  await sauvegarder(page);
  assert.equal((await ecritures(page))[0].threads, 5);
  await page.clock.runFor(1600);
  // Refused again, then another field changed: its save leaves the number
  // out and works, and neither its confirmation nor the area's emptying
  // 1600 ms later takes the message away while the field holds the number.
  await page.locator('#r-threads').fill('1.5');
  await page.locator('#r-history_size').fill('7');
  await sauvegarder(page, ECRITES, 2);
  await attendre_repos(page);
  const ecrit = (await ecritures(page))[1];
  assert.deepEqual([ecrit.threads, ecrit.history_size], [5, 7]);
  assert.equal(await page.locator('#r-threads').inputValue(), '1.5');
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs('1.5'));
  await page.clock.runFor(1600);
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs('1.5'));
  // Corrected: the message goes at once, and the value is saved.
  await page.locator('#r-threads').fill('6');
  assert.equal(await texte(page, '#message-reglages'), '');
  await sauvegarder(page, ECRITES, 3);
  assert.equal((await ecritures(page))[2].threads, 6);
  // A fraction in a real-valued field is sent as typed.
  await page.locator('#r-temperature').fill('0.35');
  await sauvegarder(page, ECRITES, 4);
  assert.equal((await ecritures(page))[3].temperature, 0.35);
  await page.context().close();
});

test('a refused number typed while a confirmation shows outlasts its timer', async () => {
  const { page } = await page_prete({ reglages: { show_advanced: true } });
  await page.locator('#r-history_size').fill('7');
  await sauvegarder(page);
  assert.equal(await texte(page, '#message-reglages'), 'Réglages enregistrés.');
  await page.clock.runFor(1000);
  await page.locator('#r-threads').fill('2.5');
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs('2.5'));
  await page.clock.runFor(600);
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs('2.5'));
  await page.context().close();
});

// Numbers typed into three fields at once, at the window's size: a whole
// number field, a real-valued one and another whole one, each given a whole
// number, a fraction, or a number out of its bounds. Each refused field is
// marked as invalid and says why under itself, which a screen reader hears
// as the start of its description and whose text it hears as its value;
// the settings area names the first of them; the others are saved. Valid
// numbers then clear every marking.
describe('numbers typed into three fields at once: each refused one marked, its own text under it', () => {
  const CHAMPS = ['max_duration_s', 'temperature', 'history_size'];
  const refus = {
    max_duration_s: (t) => `Durée maximale : un nombre entier de 5 à 3600 est attendu, ${t} n’est pas enregistré.`,
    temperature: (t) => `Marge d’interprétation : un nombre de 0 à 1 est attendu, ${t} n’est pas enregistré.`,
    history_size: (t) => `Dictées conservées : un nombre entier de 0 à 100 est attendu, ${t} n’est pas enregistré.`,
  };
  const DEPART = { max_duration_s: 120, temperature: 0, history_size: 10 };
  // What is typed into each field, and the value it gives (null: refused).
  const cas = [
    { saisies: ['2.5', '1,5', '2,5'], valeurs: [null, null, null] },
    { saisies: ['4000', '0,35', '12'], valeurs: [null, 0.35, 12] },
    { saisies: ['60', '-1', '100'], valeurs: [60, null, 100] },
    { saisies: ['abc', '1', '101'], valeurs: [null, 1, null] },
  ];
  // What the page shows and tells a screen reader of a number field.
  const lire_champ = async (page, cdp, cle) => {
    const vu = await page.evaluate((c) => {
      const champ = document.getElementById(`r-${c}`);
      const refus = document.getElementById(`r-${c}-refus`);
      const ligne = document.getElementById(`ligne-${c}`);
      // The lower of the field and its title with its help.
      const bas = Math.max(champ.getBoundingClientRect().bottom, ligne.querySelector('label').getBoundingClientRect().bottom);
      const r = refus.getBoundingClientRect();
      return {
        texte: champ.value,
        invalide: champ.getAttribute('aria-invalid'),
        bordure: getComputedStyle(champ).borderTopColor,
        decrit: champ.getAttribute('aria-describedby'),
        valeur: [champ.getAttribute('aria-valuenow'), champ.getAttribute('aria-valuetext')],
        refus: refus.textContent,
        refus_vu: r.height > 0,
        // In the field's own row, right under the field and its title.
        sous_le_champ: ligne.contains(refus) && r.top >= bas && r.top - bas < 16,
      };
    }, cle);
    const { result } = await cdp.send('Runtime.evaluate', { expression: `document.getElementById('r-${cle}')` });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
    return { ...vu, description: nodes[0]?.description?.value ?? '' };
  };
  const ROUGE = 'rgb(192, 80, 63)';

  for (const [n, c] of cas.entries()) {
    test(c.saisies.join(' | '), async () => {
      const { page } = await page_prete({ reglages: { show_advanced: true, ...DEPART } }, { largeur: 560, hauteur: 640 });
      const cdp = await page.context().newCDPSession(page);
      for (const [i, cle] of CHAMPS.entries()) await page.locator(`#r-${cle}`).fill(c.saisies[i]);
      await page.clock.runFor(400);
      await attendre_repos(page);
      const premier = CHAMPS.findIndex((_, i) => c.valeurs[i] === null);
      for (const [i, cle] of CHAMPS.entries()) {
        const vu = await lire_champ(page, cdp, cle);
        const saisie = c.saisies[i];
        const aide = await texte(page, `#r-${cle}-aide`);
        if (c.valeurs[i] === null) {
          const message = refus[cle](saisie);
          assert.deepEqual(
            [vu.texte, vu.invalide, vu.bordure, vu.decrit, vu.valeur, vu.refus, vu.refus_vu, vu.sous_le_champ],
            [saisie, 'true', ROUGE, `r-${cle}-refus r-${cle}-aide`, [null, saisie], message, true, true],
            cle,
          );
          assert.equal(vu.description, `${message} ${aide}`, cle);
        } else {
          assert.deepEqual(
            [vu.texte, vu.invalide, vu.decrit, vu.valeur, vu.refus, vu.refus_vu],
            [saisie, null, `r-${cle}-aide`, [String(c.valeurs[i]), saisie], '', false],
            cle,
          );
          assert.notEqual(vu.bordure, ROUGE, cle);
          assert.equal(vu.description, aide, cle);
        }
      }
      // The settings area names the first refused field in form order; the
      // values given are saved, the refused ones left as they were.
      assert.equal(
        await texte(page, '#message-reglages'),
        premier < 0 ? 'Réglages enregistrés.' : refus[CHAMPS[premier]](c.saisies[premier]),
      );
      const stocke = await page.evaluate(() => window.__essai.etat.reglages);
      assert.deepEqual(
        CHAMPS.map((cle) => stocke[cle]),
        CHAMPS.map((cle, i) => c.valeurs[i] ?? DEPART[cle]),
      );
      if (premier >= 0) await capture(page, `refus-${n + 1}`, `#r-${CHAMPS[premier]}-refus`);

      // Values each field takes: every marking and text goes at once.
      const valides = ['90', '0,5', '7'];
      for (const [i, cle] of CHAMPS.entries()) await page.locator(`#r-${cle}`).fill(valides[i]);
      for (const cle of CHAMPS) {
        const vu = await lire_champ(page, cdp, cle);
        assert.deepEqual([vu.invalide, vu.decrit, vu.refus, vu.refus_vu], [null, `r-${cle}-aide`, '', false], cle);
        assert.notEqual(vu.bordure, ROUGE, cle);
      }
      assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
      await sauvegarder(page, (v) => window.__essai.etat.reglages.temperature === v, 0.5);
      assert.deepEqual(
        await page.evaluate((cles) => cles.map((cle) => window.__essai.etat.reglages[cle]), CHAMPS),
        [90, 0.5, 7],
      );
      await page.context().close();
    });
  }
});

// A fraction is shown with a decimal comma wherever the page writes one into
// a field: at start (the stored 0.01), after a step of the arrow keys, and
// after the page starts again on what it saved; what is typed with a full
// stop is read too.
test('"0,5" typed, saved, then the page started again: the field shows "0,5"', async () => {
  const { page } = await page_prete({ reglages: { show_advanced: true, silence_threshold: 0.01, temperature: 0 } });
  assert.equal(await page.locator('#r-silence_threshold').inputValue(), '0,01');
  await page.locator('#r-silence_threshold').fill('0,5');
  await page.locator('#r-temperature').fill('0.35');
  await page.locator('#r-beep_duration_ms').focus();
  await sauvegarder(page);
  const stocke = await page.evaluate(() => window.__essai.etat.reglages);
  assert.deepEqual([stocke.silence_threshold, stocke.temperature], [0.5, 0.35]);
  await page.context().close();

  const { page: suivante } = await page_prete({ reglages: stocke });
  const champs = ['silence_threshold', 'temperature'];
  const vus = () =>
    suivante.evaluate((cles) => cles.map((c) => {
      const el = document.getElementById(`r-${c}`);
      return [el.value, el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext')];
    }), champs);
  assert.deepEqual(await vus(), [
    ['0,5', '0.5', '0,5'],
    ['0,35', '0.35', '0,35'],
  ]);
  // A step from there, and the save it makes, keep the comma.
  await suivante.locator('#r-temperature').focus();
  await suivante.keyboard.press('ArrowUp');
  await suivante.locator('#r-threads').focus();
  await sauvegarder(suivante);
  assert.equal(await suivante.evaluate(() => window.__essai.etat.reglages.temperature), 0.4);
  assert.deepEqual((await vus())[1], ['0,4', '0.4', '0,4']);
  await suivante.context().close();
});

test('two refused numbers: the first in the form is named, then the other, until both hold a value', async () => {
  const { page } = await page_prete({ reglages: { show_advanced: true } });
  // "Cœurs utilisés" is refused first, but "Durée minimale" comes before it.
  await page.locator('#r-threads').fill('2.5');
  await page.locator('#r-min_duration_ms').fill('12.5');
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_duree('12.5'));
  // Another field's save: still the first of the two.
  await page.locator('#r-hotkey').fill('Ctrl+Alt+J');
  await sauvegarder(page, ECRITES, 1);
  await attendre_repos(page);
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_duree('12.5'));
  await page.locator('#r-min_duration_ms').fill('250');
  assert.equal(await texte(page, '#message-reglages.message-erreur'), refus_coeurs('2.5'));
  await page.locator('#r-threads').fill('3');
  assert.equal(await texte(page, '#message-reglages'), '');
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
  await page.context().close();
});

test('a failed save keeps the edits, which the next save writes', async () => {
  const { page, console_erreurs } = await page_prete();
  await page.evaluate(() => {
    window.__essai.echecs.ecrire_reglages = 'Écriture impossible : Permission denied (os error 13)';
  });
  await page.locator('#r-hotkey').fill('Ctrl+Alt+J');
  await sauvegarder(page);
  assert.equal(
    await texte(page, '#message-reglages.message-erreur'),
    'Enregistrement impossible : Écriture impossible : Permission denied (os error 13)',
  );
  assert.ok(console_erreurs.includes('ecrire_reglages Écriture impossible : Permission denied (os error 13)'));
  assert.ok(!(await page.evaluate(() => window.__essai.noms())).includes('appliquer_raccourci'));
  await page.evaluate(() => delete window.__essai.echecs.ecrire_reglages);
  await page.locator('#r-auto_enter').check();
  await sauvegarder(page, () => window.__essai.etat.raccourcis.length === 1);
  assert.deepEqual(
    await page.evaluate(() => [window.__essai.etat.reglages.hotkey, window.__essai.etat.reglages.auto_enter]),
    ['Ctrl+Alt+J', true],
  );
  await page.context().close();
});

test('saves run one after another; an edit made during a write is kept', async () => {
  const { page } = await page_prete();
  await page.evaluate(() => window.__essai.retenir('ecrire_reglages'));
  await page.locator('#r-hotkey').fill('Ctrl+Alt+M');
  await page.clock.runFor(400);
  await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
  // Edited while the write is under way; its own save waits for the first.
  await page.locator('#r-max_duration_s').fill('90');
  await page.locator('#r-max_duration_s').blur();
  await page.clock.runFor(400);
  await calmer(page);
  const compter = (nom) => page.evaluate((n) => window.__essai.noms().filter((x) => x === n).length, nom);
  assert.equal(await compter('lire_reglages'), 2);
  await page.evaluate(() => window.__essai.lacher('ecrire_reglages'));
  await page.evaluate(() => window.__essai.liberer('ecrire_reglages'));
  await attendre(page, () => window.__essai.noms().filter((x) => x === 'ecrire_reglages').length === 2);
  await calmer(page);
  // The first write did not hold 90; the field was not put back, and the
  // second write holds both edits.
  const [premier, second] = await ecritures(page);
  assert.equal(premier.max_duration_s, 120);
  assert.equal(await page.locator('#r-max_duration_s').inputValue(), '90');
  assert.deepEqual([second.hotkey, second.max_duration_s], ['Ctrl+Alt+M', 90]);
  assert.equal(await compter('lire_reglages'), 3);
  await page.context().close();
});

describe('a choice made during a save is not overwritten by it', () => {
  const cas = [
    { cle: 'model', commande: 'choisir_modele', radio: '#modele-choix-medium', valeur: 'medium' },
    { cle: 'compute', commande: 'choisir_moteur', radio: '#calcul-windows-x64-amd-intel', valeur: 'windows-x64-amd-intel' },
  ];
  for (const c of cas) {
    test(c.commande, async () => {
      const { page } = await page_prete({ definitions: { moteurs: MOTEURS_PUBLIES } });
      await page.evaluate((commande) => {
        window.__essai.retenir('ecrire_reglages');
        window.__essai.retenir(commande);
      }, c.commande);
      // The save reads the settings, then waits on its write.
      await page.locator('#r-hotkey').fill('Ctrl+Alt+N');
      await page.clock.runFor(400);
      await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
      // The choice is stored meanwhile; then the save writes what it read.
      await page.locator(c.radio).click();
      await attendre(page, (n) => window.__essai.en_attente(n) === 1, c.commande);
      await page.evaluate((n) => window.__essai.liberer(n), c.commande);
      await page.evaluate(() => window.__essai.lacher('ecrire_reglages'));
      await page.evaluate(() => window.__essai.liberer('ecrire_reglages'));
      await attendre(page, () => window.__essai.noms().filter((x) => x === 'ecrire_reglages').length === 2);
      await calmer(page);
      assert.equal(await page.evaluate((k) => window.__essai.etat.reglages[k], c.cle), c.valeur);
      assert.equal(await page.evaluate(() => window.__essai.etat.reglages.hotkey), 'Ctrl+Alt+N');
      // Once restored, a later save takes the value from the file again.
      await page.evaluate((k) => {
        window.__essai.etat.reglages[k] = k === 'model' ? 'large-v3' : 'windows-x64-cpu';
      }, c.cle);
      await page.locator('#r-auto_enter').check();
      await sauvegarder(page, () => window.__essai.noms().filter((x) => x === 'ecrire_reglages').length === 3);
      const ecrits = await ecritures(page);
      assert.equal(ecrits[2][c.cle], c.cle === 'model' ? 'large-v3' : 'windows-x64-cpu');
      await page.context().close();
    });
  }
});

test('a stored microphone that is no longer offered shows no selection and stays stored', async () => {
  const { page } = await page_prete({ reglages: { microphone: 'Casque débranché' } });
  assert.equal(await page.locator('#r-microphone').evaluate((s) => s.selectedIndex), -1);
  await page.locator('#r-auto_enter').check();
  await sauvegarder(page);
  assert.equal((await ecritures(page))[0].microphone, 'Casque débranché');
  await page.context().close();
});

describe('the form takes no edit before it is filled', () => {
  // What the form lets a user do: [text field editable, switch enabled,
  // "Avancés" enabled, the loading line shown].
  const formulaire = (page) =>
    page.evaluate(() => [
      !document.getElementById('r-hotkey').matches(':disabled'),
      !document.getElementById('r-auto_enter').matches(':disabled'),
      !document.getElementById('avances').disabled,
      document.getElementById('chargement-reglages')?.textContent ?? null,
      document.getElementById('reglages').getAttribute('aria-busy'),
    ]);
  const FERME = [false, false, false, 'Chargement…', 'true'];
  const OUVERT = [true, true, true, null, null];

  for (const retenu of ['lire_reglages', 'reglages_par_defaut']) {
    test(`while ${retenu} is slow: "Chargement…", then filled and open`, async () => {
      const { page } = await navigateur.ouvrir({ retenus: [retenu] }, { horloge: true });
      await attendre(page, (n) => document.getElementById('r-hotkey') !== null && window.__essai.en_attente(n) === 1, retenu);
      assert.deepEqual(await formulaire(page), FERME);
      assert.equal(await page.locator('#chargement-reglages').isVisible(), true);
      await capture(page, `chargement-${retenu}`, '#chargement-reglages');
      await page.evaluate((n) => {
        window.__essai.lacher(n);
        window.__essai.liberer(n);
      }, retenu);
      await attendre(page, () => document.getElementById('r-hotkey').value === 'Ctrl+Alt+Space');
      assert.deepEqual(await formulaire(page), OUVERT);
      await page.locator('#r-hotkey').fill('Ctrl+Alt+K');
      await sauvegarder(page);
      assert.equal(await page.evaluate(() => window.__essai.etat.reglages.hotkey), 'Ctrl+Alt+K');
      await page.context().close();
    });
  }

  // Unread settings: nothing could be saved, so the form stays closed. Unread
  // defaults only: the record read is the page's copy, and an edit of the
  // unfilled form saves it with the file's other values.
  const echecs = [
    { commande: 'lire_reglages', etat: [false, false, false, null, null] },
    { commande: 'reglages_par_defaut', etat: OUVERT },
  ];
  for (const c of echecs) {
    test(`when ${c.commande} fails`, async () => {
      const { page } = await navigateur.ouvrir(
        { echecs: { [c.commande]: 'illisible' }, reglages: { hotkey: 'Ctrl+Alt+J' } },
        { horloge: true },
      );
      await attendre(page, () => document.getElementById('message-reglages').textContent !== '');
      await attendre_repos(page);
      assert.deepEqual(await formulaire(page), c.etat);
      assert.equal(await page.locator('#r-hotkey').inputValue(), '');
      if (c.commande === 'lire_reglages') {
        await page.clock.runFor(1000);
        await calmer(page);
        assert.deepEqual(await ecritures(page), []);
        assert.equal(await page.locator('#ligne-threads').isHidden(), false);
      } else {
        await page.locator('#r-auto_enter').check();
        await sauvegarder(page, ECRITES, 1);
        const [ecrit] = await ecritures(page);
        assert.deepEqual([ecrit.auto_enter, ecrit.hotkey], [true, 'Ctrl+Alt+J']);
      }
      await page.context().close();
    });
  }
});
