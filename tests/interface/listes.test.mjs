// The engine and model lists against the stand-in host: the first start, the
// engine choice with its installation progress and warm-up, and the model
// download, stop, resume, check, deletion and choice, with their labels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { MOTEURS_PUBLIES, appels, attendre, calmer, capture, navigateur_partage, texte } from './outils.mjs';

const navigateur = navigateur_partage();

const PETIT = 487601967;
const MOYEN = 1533763059;

const page_prete = navigateur.prete;

// What the model entries show: [label, data-etat, buttons, radio disabled, bar shown].
const modeles = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#modeles .modele')].map((m) => [
      m.querySelector('.modele-etat').textContent,
      m.querySelector('.modele-etat').dataset.etat,
      [...m.querySelectorAll('.modele-actions button')]
        .map((b) => b.textContent + (b.classList.contains('action-principale') ? '*' : ''))
        .join(' '),
      m.querySelector('input[type=radio]').disabled,
      !m.querySelector('.progression').hidden,
    ]),
  );
const bouton = (page, id, libelle) => page.locator(`#modele-${id} .modele-actions button`, { hasText: libelle });
const message = (page) => texte(page, '#message-modeles');
const erreur = (page) => page.locator('#message-modeles.message-erreur').count();

test('first start with the default settings', async () => {
  const { page } = await page_prete({ definitions: { moteurs: MOTEURS_PUBLIES } });
  assert.deepEqual(await modeles(page), [
    ['Utilisé', 'absent', 'Télécharger*', false, false],
    ['Absent', 'absent', 'Télécharger*', false, false],
    ['Absent', 'absent', 'Télécharger*', false, false],
  ]);
  assert.equal(await page.locator('#modele-choix-small').isChecked(), true);
  const descriptions = await page.locator('.modele-description').allTextContents();
  assert.match(descriptions[0], / 488 Mo\.$/);
  assert.match(descriptions[1], / 1\.53 Go\.$/);
  const moteurs = await page.evaluate(() =>
    [...document.querySelectorAll('#moteurs .choix-option')].map((m) => [
      m.id,
      m.querySelector('.modele-etat').textContent,
      m.querySelector('.modele-etat').dataset.etat,
      m.querySelector('input').checked,
      m.querySelectorAll('.reglage-aide').length,
    ]),
  );
  assert.deepEqual(moteurs, [
    ['moteur-windows-x64-cpu', 'Utilisé', 'verifie', true, 2],
    ['moteur-windows-x64-amd-intel', 'À télécharger, 21 Mo', 'present', false, 1],
  ]);
  await page.context().close();
});

describe('choosing an engine to install: progress, warm-up, the list read again', () => {
  for (const pret of [false, true]) {
    test(pret ? 'with a model on disk' : 'without any model', async () => {
      const { page } = await page_prete({
        definitions: { moteurs: MOTEURS_PUBLIES },
        ...(pret ? { etat: { modeles: { medium: { octets: MOYEN, verifie: true } } } } : {}),
      });
      await page.evaluate(() => {
        window.__essai.retenir('choisir_moteur');
        window.__essai.retenir('prechauffer');
      });
      await page.locator('#calcul-windows-x64-amd-intel').click();
      await attendre(page, () => window.__essai.en_attente('choisir_moteur') === 1);
      assert.equal(await message(page), 'Téléchargement de 21 Mo en cours…');
      assert.equal(await texte(page, '#moteur-windows-x64-amd-intel .modele-etat'), 'Installation…');
      assert.equal(await page.locator('#progression-moteur-windows-x64-amd-intel').isVisible(), true);
      assert.deepEqual(await page.locator('input[name=calcul]').evaluateAll((r) => r.map((x) => x.disabled)), [true, true]);
      await page.evaluate(() =>
        window.__essai.emettre('moteur-progression', { identifiant: 'windows-x64-amd-intel', recus: 12000000, total: 20955915 }),
      );
      assert.equal(await texte(page, '#moteur-windows-x64-amd-intel .modele-etat'), '12 Mo sur 21 Mo');
      assert.deepEqual(
        await page.locator('#progression-moteur-windows-x64-amd-intel').evaluate((b) => [b.value, b.max]),
        [12000000, 20955915],
      );
      // Only that engine's bar and label change.
      assert.equal(await texte(page, '#moteur-windows-x64-cpu .modele-etat'), 'Utilisé');
      await capture(page, pret ? 'installation-moteur' : 'installation-moteur-sans-modele');
      await page.evaluate(() => window.__essai.liberer('choisir_moteur'));
      await attendre(page, () => window.__essai.en_attente('prechauffer') === 1);
      assert.equal(await message(page), 'Préparation de la carte graphique, une seule fois…');
      await page.evaluate(() => window.__essai.liberer('prechauffer'));
      await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_moteurs').length === 2);
      await calmer(page);
      assert.equal(
        await message(page),
        pret
          ? "Ivorel calcule maintenant sur : n'importe quelle carte graphique. La carte est prête."
          : "Ivorel calcule maintenant sur : n'importe quelle carte graphique.",
      );
      assert.equal(await erreur(page), 0);
      assert.deepEqual(await page.locator('input[name=calcul]').evaluateAll((r) => r.map((x) => x.disabled)), [false, false]);
      assert.equal(await page.locator('#calcul-windows-x64-amd-intel').isChecked(), true);
      assert.equal(await texte(page, '#moteur-windows-x64-amd-intel .modele-etat'), 'Utilisé');
      assert.equal(
        await texte(page, '#moteur-windows-x64-amd-intel .reglage-aide:not([id$="-aide"])'),
        'Mesuré à l’instant, chargé : Vulkan, CPU.',
      );
      assert.equal(await page.locator('#progression-moteur-windows-x64-amd-intel').isVisible(), false);
      const noms = (await appels(page)).filter(([c]) => c.includes('moteur') || c === 'prechauffer');
      assert.deepEqual(noms, [
        ['etat_moteurs', {}],
        ['choisir_moteur', { identifiant: 'windows-x64-amd-intel' }],
        ['prechauffer', { identifiant: 'windows-x64-amd-intel' }],
        ['etat_moteurs', {}],
      ]);
      await page.context().close();
    });
  }
});

test('a variant that this build cannot use: its reason in place of its description, and it cannot be chosen', async () => {
  const raison =
    "Pas encore disponible dans cette version d'Ivorel : le programme de transcription pour ces cartes n'a pas encore été publié.";
  const moteurs = [
    {
      identifiant: 'windows-x64-cpu',
      nom: 'Le processeur',
      description: 'Fourni avec Ivorel.',
      taille_attendue: 0,
      installe: true,
      embarque: true,
      acceleration_chargee: ['CPU'],
      acceleration_confirmee: null,
      disponible: true,
      indisponible_parce_que: '',
      chemin: '',
    },
    {
      identifiant: 'windows-x64-amd-intel',
      nom: "N'importe quelle carte graphique",
      description: 'Presque aussi rapide que l’option NVIDIA.',
      taille_attendue: 20955915,
      installe: false,
      embarque: false,
      acceleration_chargee: [],
      acceleration_confirmee: null,
      disponible: false,
      indisponible_parce_que: raison,
      chemin: '',
    },
  ];
  const { page } = await page_prete({ etat: { moteurs } });
  const ligne = '#moteur-windows-x64-amd-intel';
  assert.equal(await texte(page, `${ligne} .modele-etat`), 'Indisponible');
  assert.equal(await page.locator(`${ligne} .modele-etat`).getAttribute('data-etat'), 'absent');
  assert.deepEqual(await page.locator(`${ligne} .reglage-aide`).allTextContents(), [raison]);
  const radio = page.locator('#calcul-windows-x64-amd-intel');
  assert.equal(await radio.isDisabled(), true);
  assert.equal(await radio.getAttribute('aria-describedby'), 'calcul-windows-x64-amd-intel-etat calcul-windows-x64-amd-intel-aide');
  // A click on its label or on the radio itself chooses nothing.
  await page.evaluate(() => {
    document.querySelector('#moteur-windows-x64-amd-intel label').click();
    document.getElementById('calcul-windows-x64-amd-intel').click();
  });
  await calmer(page);
  assert.equal(await radio.isChecked(), false);
  assert.equal(await page.locator('#calcul-windows-x64-cpu').isChecked(), true);
  assert.deepEqual(
    (await appels(page)).filter(([c]) => c === 'choisir_moteur' || c === 'prechauffer'),
    [],
  );
  assert.equal(await message(page), '');
  await page.context().close();
});

test('choosing the shipped engine whose program is missing: the list read again, then the failure', async () => {
  const moteurs = [
    {
      identifiant: 'windows-x64-cpu',
      nom: 'Le processeur',
      description: 'Fourni avec Ivorel.',
      taille_attendue: 0,
      installe: false,
      embarque: true,
      acceleration_chargee: [],
      acceleration_confirmee: null,
      disponible: true,
      indisponible_parce_que: '',
      chemin: '',
    },
    {
      identifiant: 'windows-x64-amd-intel',
      nom: "N'importe quelle carte graphique",
      description: 'Vulkan.',
      taille_attendue: 20955915,
      installe: true,
      embarque: false,
      acceleration_chargee: [],
      acceleration_confirmee: false,
      disponible: true,
      indisponible_parce_que: '',
      chemin: '',
    },
  ];
  const { page, console_erreurs } = await page_prete({
    reglages: { compute: 'windows-x64-amd-intel' },
    etat: { moteurs },
  });
  // Active but not starting: "Ne démarre pas", still ticked, with the alert line.
  assert.equal(await texte(page, '#moteur-windows-x64-amd-intel .modele-etat'), 'Ne démarre pas');
  assert.equal(await page.locator('#calcul-windows-x64-amd-intel').isChecked(), true);
  assert.equal(await page.locator('#moteur-windows-x64-amd-intel .mesure-alerte').count(), 1);
  assert.equal(await texte(page, '#moteur-windows-x64-cpu .modele-etat'), 'Fourni');
  assert.equal(await page.locator('#moteur-windows-x64-cpu .reglage-aide').count(), 1);
  await page.evaluate(() => window.__essai.retenir('choisir_moteur'));
  await page.locator('#calcul-windows-x64-cpu').click();
  await attendre(page, () => window.__essai.en_attente('choisir_moteur') === 1);
  assert.equal(await message(page), 'Téléchargement de 0 Mo en cours…');
  await page.evaluate(() => window.__essai.liberer('choisir_moteur'));
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_moteurs').length === 2);
  await calmer(page);
  assert.equal(await message(page), "Choix du calcul : Ce moteur est fourni avec Ivorel, il n'y a rien à installer.");
  assert.equal(await erreur(page), 1);
  assert.ok(console_erreurs.includes("Choix du calcul Ce moteur est fourni avec Ivorel, il n'y a rien à installer."));
  assert.ok(!(await page.evaluate(() => window.__essai.noms())).includes('prechauffer'));
  // The variant in use is the one ticked again.
  const coche = () => page.evaluate(() => document.querySelector('#moteurs input:checked')?.id);
  assert.equal(await coche(), 'calcul-windows-x64-amd-intel');
  // When the list cannot be read again, that failure is the one shown; the
  // radios come back all the same, the variant in use ticked.
  await page.evaluate(() => {
    window.__essai.lacher('choisir_moteur');
    window.__essai.echecs.etat_moteurs = 'sonde bloquée';
  });
  await page.locator('#calcul-windows-x64-cpu').click();
  await attendre(page, () => document.getElementById('message-modeles').textContent.includes('sonde'));
  assert.equal(await message(page), 'Choix du calcul : sonde bloquée');
  assert.equal(await page.locator('#calcul-windows-x64-cpu').isDisabled(), false);
  assert.equal(await coche(), 'calcul-windows-x64-amd-intel');
  await page.context().close();
});

describe('an installed engine that does not start: what is missing, for the platform', () => {
  const moteurs = [
    {
      identifiant: 'windows-x64-cpu',
      nom: 'Le processeur',
      description: 'Fourni avec Ivorel.',
      taille_attendue: 0,
      installe: true,
      embarque: true,
      acceleration_chargee: [],
      acceleration_confirmee: null,
      disponible: true,
      indisponible_parce_que: '',
      chemin: '',
    },
  ];
  const debut = 'Le programme de transcription ne démarre pas sur cette machine.';
  const cas = [
    ['Linux', `${debut} Il manque sans doute ses bibliothèques partagées, qui doivent se trouver à côté de lui, dans son dossier.`],
    ['Windows', `${debut} Il manque sans doute le composant « Visual C++ Redistributable » de Microsoft.`],
  ];
  for (const [plateforme, ligne] of cas) {
    test(plateforme, async () => {
      // The platform answers after the list is drawn.
      const { page } = await navigateur.ouvrir(
        { etat: { moteurs, plateforme: { version: '0.2.0', plateforme, injection: plateforme } }, retenus: ['etat_plateforme'] },
        { horloge: true },
      );
      const mesure = '#moteur-windows-x64-cpu .reglage-aide:not([id$="-aide"])';
      await attendre(page, () => document.querySelector('#moteurs .choix-option') !== null);
      assert.equal(await texte(page, mesure), debut);
      await page.evaluate(() => window.__essai.liberer('etat_plateforme'));
      await attendre(page, (p) => document.getElementById('plateforme').textContent === p, plateforme);
      assert.equal(await texte(page, mesure), ligne);
      assert.equal(await page.locator('#moteur-windows-x64-cpu .mesure-alerte').count(), 0);
      await page.context().close();
    });
  }
});

test('an empty engine list says so and nothing else', async () => {
  const { page } = await navigateur.ouvrir({ etat: { moteurs: [] } });
  await attendre(page, () => document.querySelector('#moteurs > p') !== null);
  assert.deepEqual(await page.locator('#moteurs > *').evaluateAll((e) => e.map((x) => [x.tagName, x.className, x.textContent])), [
    ['P', 'modele-description', 'Aucun programme de transcription n’est encore disponible pour cette plateforme.'],
  ]);
  await page.context().close();
});

test('downloads from the buttons: progress, two at once, stop, resume', async () => {
  const { page, console_erreurs } = await page_prete({ etat: { modeles: { 'large-v3': { octets: 1547516741 } } } });
  assert.deepEqual((await modeles(page))[2], ['Interrompu à 49 %', 'partiel', 'Reprendre* Supprimer', false, false]);
  await page.evaluate(() => window.__essai.retenir('telecharger_modele'));
  await bouton(page, 'medium', 'Télécharger').click();
  await attendre(page, () => window.__essai.en_attente('telecharger_modele') === 1);
  assert.deepEqual(await modeles(page), [
    ['Utilisé', 'absent', 'Télécharger*', true, false],
    ['Téléchargement…', 'absent', 'Arrêter', true, true],
    ['Interrompu à 49 %', 'partiel', 'Reprendre* Supprimer', true, false],
  ]);
  // A resumed download starts its bar where the partial file ends.
  await bouton(page, 'large-v3', 'Reprendre').click();
  await attendre(page, () => window.__essai.en_attente('telecharger_modele') === 2);
  assert.equal(await page.locator('#progression-large-v3').evaluate((b) => b.value), 1547516741);
  await page.evaluate((n) => window.__essai.progression('medium', n), 12000000);
  assert.equal(await texte(page, '#modele-medium .modele-etat'), '12 Mo sur 1.53 Go');
  assert.equal(await page.locator('#progression-medium').evaluate((b) => [b.value, b.max].join()), `12000000,${MOYEN}`);
  // An event for a model the list does not have changes nothing.
  const avant = await page.locator('#modeles').innerHTML();
  await page.evaluate(() => window.__essai.emettre('modele-progression', { identifiant: 'tiny', recus: 1, total: 2 }));
  assert.equal(await page.locator('#modeles').innerHTML(), avant);
  await capture(page, 'telechargements', '#modele-medium');

  // The first one ends: the radios stay disabled while the other runs.
  await page.evaluate(() => window.__essai.liberer('telecharger_modele'));
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 2);
  await calmer(page);
  assert.deepEqual(await modeles(page), [
    ['Utilisé', 'absent', 'Télécharger*', true, false],
    ['Vérifié', 'verifie', 'Vérifier Supprimer', true, false],
    ['Téléchargement…', 'partiel', 'Arrêter', true, true],
  ]);
  // "Arrêter": the download ends with its failure, shown after the reload.
  await page.evaluate((n) => window.__essai.progression('large-v3', n), 1600000000);
  await bouton(page, 'large-v3', 'Arrêter').click();
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 3);
  await calmer(page);
  assert.equal(await message(page), 'Téléchargement : Téléchargement interrompu.');
  assert.equal(await erreur(page), 1);
  assert.ok(console_erreurs.includes('Téléchargement Téléchargement interrompu.'));
  assert.deepEqual(await modeles(page), [
    ['Utilisé', 'absent', 'Télécharger*', false, false],
    ['Vérifié', 'verifie', 'Vérifier Supprimer', false, false],
    ['Interrompu à 51 %', 'partiel', 'Reprendre* Supprimer', false, false],
  ]);
  const interruptions = (await appels(page)).filter(([c]) => c === 'interrompre_modele');
  assert.deepEqual(interruptions, [['interrompre_modele', { identifiant: 'large-v3' }]]);
  await page.context().close();
});

test('stopping a download before any byte arrived leaves the model absent', async () => {
  const { page } = await page_prete();
  await page.evaluate(() => window.__essai.retenir('telecharger_modele'));
  await bouton(page, 'medium', 'Télécharger').click();
  await attendre(page, () => window.__essai.en_attente('telecharger_modele') === 1);
  await bouton(page, 'medium', 'Arrêter').click();
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 2);
  await calmer(page);
  assert.deepEqual((await modeles(page))[1], ['Absent', 'absent', 'Télécharger*', false, false]);
  assert.equal(await message(page), 'Téléchargement : Téléchargement interrompu.');
  await page.context().close();
});

describe('checking a model', () => {
  const cas = [
    { corrompu: false, fin: 'Medium : empreinte conforme.', libelle: 'Vérifié', erreur: 0 },
    {
      corrompu: true,
      fin: 'Vérification : Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu 1be3a9b20638…, obtenu 0f3c5d9e21aa….',
      libelle: 'Téléchargé, non vérifié',
      erreur: 1,
    },
  ];
  for (const c of cas) {
    test(c.corrompu ? 'a digest that does not match' : 'a digest that matches', async () => {
      const { page } = await page_prete({
        etat: { modeles: { medium: { octets: MOYEN, verifie: false } }, corrompus: c.corrompu ? ['medium'] : [] },
      });
      assert.deepEqual((await modeles(page))[1], ['Téléchargé, non vérifié', 'present', 'Vérifier Supprimer', false, false]);
      await page.evaluate(() => window.__essai.retenir('verifier_modele'));
      await bouton(page, 'medium', 'Vérifier').click();
      await attendre(page, () => window.__essai.en_attente('verifier_modele') === 1);
      assert.equal(await message(page), 'Vérification de Medium en cours…');
      await page.evaluate(() => window.__essai.liberer('verifier_modele'));
      await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 2);
      await calmer(page);
      assert.equal(await message(page), c.fin);
      assert.equal(await erreur(page), c.erreur);
      assert.equal((await modeles(page))[1][0], c.libelle);
      await page.context().close();
    });
  }
});

test('deleting a model, and a refused deletion that reloads nothing', async () => {
  const { page } = await page_prete({ etat: { modeles: { small: { octets: PETIT, verifie: true }, medium: { octets: 5 } } } });
  await bouton(page, 'medium', 'Supprimer').click();
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 2);
  await calmer(page);
  assert.deepEqual((await modeles(page))[1], ['Absent', 'absent', 'Télécharger*', false, false]);
  assert.equal(await message(page), '');
  await page.evaluate(() => {
    window.__essai.echecs.supprimer_modele = 'Suppression refusée : Permission denied (os error 13)';
  });
  await bouton(page, 'small', 'Supprimer').click();
  await attendre(page, () => document.getElementById('message-modeles').textContent !== '');
  await calmer(page);
  assert.equal(await message(page), 'Suppression : Suppression refusée : Permission denied (os error 13)');
  assert.equal(await page.evaluate(() => window.__essai.noms().filter((n) => n === 'etat_modeles').length), 2);
  // The active model, deleted, stays chosen and reads "Utilisé".
  await page.evaluate(() => delete window.__essai.echecs.supprimer_modele);
  await bouton(page, 'small', 'Supprimer').click();
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'etat_modeles').length === 3);
  await calmer(page);
  assert.deepEqual((await modeles(page))[0], ['Utilisé', 'absent', 'Télécharger*', false, false]);
  await page.context().close();
});

test('ticking an absent model downloads it through the choice', async () => {
  const { page } = await page_prete();
  await page.evaluate(() => window.__essai.retenir('choisir_modele'));
  await page.locator('#modele-choix-large-v3').check();
  await attendre(page, () => window.__essai.en_attente('choisir_modele') === 1);
  assert.equal(await message(page), 'Large v3 : préparation…');
  await page.evaluate((n) => window.__essai.progression('large-v3', n), 300000000);
  assert.equal(await texte(page, '#modele-large-v3 .modele-etat'), '300 Mo sur 3.10 Go');
  assert.equal(await page.locator('#progression-large-v3').isVisible(), true);
  // No stop button, and the radios stay enabled.
  assert.deepEqual((await modeles(page)).map((m) => m[3]), [false, false, false]);
  assert.equal(await bouton(page, 'large-v3', 'Arrêter').count(), 0);
  await page.evaluate(() => window.__essai.liberer('choisir_modele'));
  await attendre(page, () => document.getElementById('message-modeles').textContent.endsWith('utilisé.'));
  assert.equal(await message(page), 'Large v3 est maintenant utilisé.');
  assert.deepEqual(await modeles(page), [
    ['Absent', 'absent', 'Télécharger*', false, false],
    ['Absent', 'absent', 'Télécharger*', false, false],
    ['Utilisé', 'verifie', 'Vérifier Supprimer', false, false],
  ]);
  // The list came from the choice's reply, not from a new read.
  assert.equal(await page.evaluate(() => window.__essai.noms().filter((n) => n === 'etat_modeles').length), 1);

  // Ticking the radio already ticked invokes nothing.
  const n = (await appels(page)).length;
  await page.locator('#modele-choix-large-v3').click();
  await calmer(page);
  assert.equal((await appels(page)).length, n);
  await page.context().close();
});

// A model choice whose download fails (or is stopped, which fails it the
// same way) did not happen: the list is read again and ticks the model in use, which keeps "Utilisé", and
// shows what the download left; then the failure is shown. When that read
// fails too, the list is drawn as it was, the model in use ticked, and the
// read's failure is the one shown.
describe('a model choice whose download fails: the model in use is the one ticked', () => {
  const cas = [
    {
      nom: 'the download fails',
      echec: 'Téléchargement impossible : connexion refusée',
      message: 'Choix du modèle : Téléchargement impossible : connexion refusée',
      medium: ['Interrompu à 19 %', 'partiel', 'Reprendre* Supprimer', false, false],
    },
    {
      nom: 'the list cannot be read afterwards',
      echec: 'Téléchargement impossible : connexion refusée',
      relecture: 'liste illisible',
      message: 'Choix du modèle : liste illisible',
      medium: ['Absent', 'absent', 'Télécharger*', false, false],
    },
  ];
  for (const c of cas) {
    test(c.nom, async () => {
      const { page } = await page_prete();
      await page.evaluate(() => window.__essai.retenir('choisir_modele'));
      // Space on "Medium", as a keyboard user chooses.
      await page.locator('#modele-choix-medium').focus();
      await page.keyboard.press('Space');
      await attendre(page, () => window.__essai.en_attente('choisir_modele') === 1);
      assert.equal(await page.locator('#modele-choix-medium').isChecked(), true);
      await page.evaluate((n) => window.__essai.progression('medium', n), 300000000);
      await page.evaluate((c) => {
        window.__essai.echecs.choisir_modele = c.echec;
        if (c.relecture) window.__essai.echecs.etat_modeles = c.relecture;
        window.__essai.liberer('choisir_modele');
      }, c);
      await attendre(page, () => document.getElementById('message-modeles').textContent.startsWith('Choix'));
      assert.equal(await message(page), c.message);
      assert.equal(await erreur(page), 1);
      assert.equal(await page.evaluate(() => document.querySelector('#modeles input:checked').id), 'modele-choix-small');
      assert.deepEqual(await modeles(page), [
        ['Utilisé', 'absent', 'Télécharger*', false, false],
        c.medium,
        ['Absent', 'absent', 'Télécharger*', false, false],
      ]);
      assert.equal(await page.evaluate(() => window.__essai.etat.reglages.model), 'small');
      // The keyboard stays on the option the user was on.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'modele-choix-medium');
      await page.context().close();
    });
  }
});

describe('the keyboard moves through a list without choosing; Space or Enter chooses', () => {
  const cas = [
    {
      liste: 'modeles',
      depart: 'modele-choix-small',
      fleches: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'],
      foyers: ['modele-choix-medium', 'modele-choix-large-v3', 'modele-choix-small', 'modele-choix-medium'],
      touche: 'Space',
      choix: ['choisir_modele', 'medium'],
    },
    {
      liste: 'moteurs',
      depart: 'calcul-windows-x64-cpu',
      fleches: ['ArrowDown', 'ArrowDown', 'ArrowDown'],
      foyers: ['calcul-windows-x64-amd-intel', 'calcul-windows-x64-cpu', 'calcul-windows-x64-amd-intel'],
      touche: 'Space',
      choix: ['choisir_moteur', 'windows-x64-amd-intel'],
    },
    {
      liste: 'modeles',
      depart: 'modele-choix-small',
      fleches: ['ArrowUp', 'ArrowLeft', 'ArrowRight'],
      foyers: ['modele-choix-large-v3', 'modele-choix-medium', 'modele-choix-large-v3'],
      touche: 'Enter',
      choix: ['choisir_modele', 'large-v3'],
    },
  ];
  for (const c of cas) {
    test(`${c.liste}: ${c.fleches.join(' ')}, then ${c.touche}`, async () => {
      const { page } = await page_prete({ definitions: { moteurs: MOTEURS_PUBLIES } });
      const coche = () => page.evaluate((l) => document.querySelector(`#${l} input:checked`).id, c.liste);
      await page.locator(`#${c.depart}`).focus();
      const avant = (await appels(page)).length;
      const vus = [];
      for (const fleche of c.fleches) {
        await page.keyboard.press(fleche);
        vus.push(await page.evaluate(() => document.activeElement.id));
      }
      await calmer(page);
      // Only looked at: nothing invoked, the option in use still ticked.
      assert.deepEqual(vus, c.foyers);
      assert.equal((await appels(page)).length, avant);
      assert.equal(await coche(), c.depart);
      assert.equal(await message(page), '');
      await page.keyboard.press(c.touche);
      await attendre(page, (n) => window.__essai.noms().includes(n), c.choix[0]);
      const [, args] = (await appels(page)).find(([n]) => n === c.choix[0]);
      assert.deepEqual(args, { identifiant: c.choix[1] });
      // The list redrawn by the choice keeps the keyboard in the list.
      await calmer(page);
      assert.ok(await page.evaluate((l) => document.getElementById(l).contains(document.activeElement), c.liste));
      await page.context().close();
    });
  }
});
