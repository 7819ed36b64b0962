// The page's pure functions, as tables: sizes, engine and model labels, the
// partial-download share, the vocabulary terms and budget line, the
// advanced-settings note, and how a number field reads, refuses, steps and
// writes its text.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { afficher_budget, lire_termes } from '../../src/interface/src/editeurs.js';
import { instant_entree } from '../../src/interface/src/historique.js';
import { formater_taille } from '../../src/interface/src/hote.js';
import {
  boutons_modele,
  etat_donnee_modele,
  libelle_etat_moteur,
  libelle_modele,
  ligne_mesure,
  pourcentage_partiel,
} from '../../src/interface/src/listes.js';
import {
  CHAMPS_REGLAGES,
  avances_modifies,
  ecrire_decimal,
  lire_decimal,
  message_nombre_refuse,
  texte_note_avances,
  valeur_nombre,
  valeur_pas,
} from '../../src/interface/src/reglages.js';

const champ = (cle) => CHAMPS_REGLAGES.find((c) => c.cle === cle);

test('formater_taille', () => {
  const cas = [
    [0, '0 Mo'],
    [487601967, '488 Mo'],
    [499999, '0 Mo'],
    [500000, '1 Mo'],
    [999500000, '1000 Mo'],
    [999999999, '1000 Mo'],
    [1000000000, '1.00 Go'],
    [1533763059, '1.53 Go'],
    [3095033483, '3.10 Go'],
    [20955915, '21 Mo'],
  ];
  for (const [octets, attendu] of cas) assert.equal(formater_taille(octets), attendu, String(octets));
});

describe('moteurs', () => {
  const base = {
    identifiant: 'windows-x64-amd-intel',
    taille_attendue: 20955915,
    installe: false,
    embarque: false,
    actif: false,
    acceleration_chargee: [],
    acceleration_confirmee: null,
    disponible: true,
  };
  test('libelle_etat_moteur: the first matching row wins', () => {
    const cas = [
      [{}, 'windows-x64-amd-intel', 'Installation…'],
      [{ disponible: false }, 'windows-x64-amd-intel', 'Installation…'],
      [{ disponible: false, actif: true }, null, 'Indisponible'],
      [{ installe: true, acceleration_confirmee: false, actif: true }, null, 'Ne démarre pas'],
      [{ installe: true, actif: true, acceleration_confirmee: true }, null, 'Utilisé'],
      [{ actif: true }, null, 'Utilisé'],
      [{ installe: true, embarque: true }, null, 'Fourni'],
      [{ installe: true }, null, 'Installé'],
      [{ embarque: true, taille_attendue: 0 }, null, 'Fourni'],
      [{}, 'autre', 'À télécharger, 21 Mo'],
      [{ taille_attendue: 674539285 }, null, 'À télécharger, 675 Mo'],
    ];
    for (const [champs, en_installation, attendu] of cas)
      assert.equal(libelle_etat_moteur({ ...base, ...champs }, en_installation), attendu, JSON.stringify(champs));
  });
  test('ligne_mesure', () => {
    const ne_demarre_pas = 'Le programme de transcription ne démarre pas sur cette machine.';
    const windows = `${ne_demarre_pas} Il manque sans doute le composant « Visual C++ Redistributable » de Microsoft.`;
    const linux = `${ne_demarre_pas} Il manque sans doute ses bibliothèques partagées, qui doivent se trouver à côté de lui, dans son dossier.`;
    const cas = [
      [{ acceleration_chargee: ['CPU'] }, 'Windows', ''],
      [{ installe: true }, 'Windows', windows],
      [{ installe: true, acceleration_confirmee: false }, 'Windows', windows],
      // Said for the platform the program runs on; nothing guessed while it
      // is not known.
      [{ installe: true }, 'Linux', linux],
      [{ installe: true, acceleration_confirmee: false }, 'Linux', linux],
      [{ installe: true }, null, ne_demarre_pas],
      [
        { installe: true, acceleration_chargee: ['CPU'], acceleration_confirmee: false },
        'Linux',
        'L’accélération ne se charge pas sur cette machine : le calcul retombe sur le processeur. Mesuré, chargé : CPU.',
      ],
      [{ installe: true, acceleration_chargee: ['CPU'] }, 'Windows', 'Mesuré à l’instant, chargé : CPU.'],
      [
        { installe: true, acceleration_chargee: ['Vulkan', 'CPU'], acceleration_confirmee: true },
        'Windows',
        'Mesuré à l’instant, chargé : Vulkan, CPU.',
      ],
      [{ installe: true, acceleration_chargee: [''] }, 'Windows', 'Mesuré à l’instant, chargé : aucun.'],
    ];
    for (const [champs, plateforme, attendu] of cas)
      assert.equal(ligne_mesure({ ...base, ...champs }, plateforme), attendu, `${JSON.stringify(champs)} ${plateforme}`);
  });
});

describe('modèles', () => {
  const base = {
    identifiant: 'small',
    taille_attendue: 487601967,
    octets_locaux: 0,
    complet: false,
    verifie: false,
    reprise_possible: false,
    actif: false,
  };
  const partiel = (octets) => ({ octets_locaux: octets, reprise_possible: true });
  test('state label, data-etat and buttons', () => {
    const en_cours = new Set(['small']);
    const cas = [
      // champs, downloads, label, data-etat, buttons
      [{}, undefined, 'Absent', 'absent', 'Télécharger*'],
      [{ actif: true }, undefined, 'Utilisé', 'absent', 'Télécharger*'],
      [{ actif: true }, en_cours, 'Utilisé', 'absent', 'Arrêter'],
      [{}, en_cours, 'Téléchargement…', 'absent', 'Arrêter'],
      [{ ...partiel(1) }, en_cours, 'Téléchargement…', 'partiel', 'Arrêter'],
      [{ complet: true, verifie: true, octets_locaux: 487601967 }, undefined, 'Vérifié', 'verifie', 'Vérifier Supprimer'],
      [{ complet: true, octets_locaux: 487601967 }, undefined, 'Téléchargé, non vérifié', 'present', 'Vérifier Supprimer'],
      [partiel(243800983), undefined, 'Interrompu à 49 %', 'partiel', 'Reprendre* Supprimer'],
      [partiel(1), undefined, 'Interrompu à 0 %', 'partiel', 'Reprendre* Supprimer'],
      [partiel(487601966), undefined, 'Interrompu à 99 %', 'partiel', 'Reprendre* Supprimer'],
      [{ ...partiel(100), actif: true }, undefined, 'Utilisé', 'partiel', 'Reprendre* Supprimer'],
    ];
    for (const [champs, telechargements, libelle, donnee, boutons] of cas) {
      const m = { ...base, ...champs };
      const nom = JSON.stringify(champs);
      assert.equal(libelle_modele(m, telechargements), libelle, nom);
      assert.equal(etat_donnee_modele(m), donnee, nom);
      const b = boutons_modele(m, telechargements)
        .map(([l, principal]) => l + (principal ? '*' : ''))
        .join(' ');
      assert.equal(b, boutons, nom);
    }
  });
  test('the partial share is rounded down, never to the nearest', () => {
    const cas = [
      [243800983, 487601967, 49],
      [3095033482, 3095033483, 99],
      [0, 3095033483, 0],
      [5, 0, 0],
    ];
    for (const [octets, total, attendu] of cas) assert.equal(pourcentage_partiel(octets, total), attendu);
  });
});

test('lire_termes and afficher_budget', () => {
  const terme = (n) => 'x'.repeat(n);
  const cas = [
    ['  \nabc\n\nde   ', ['abc', 'de'], '2 termes saisis, 7 caractères sur les 600 du budget.'],
    ['abc', ['abc'], '1 terme saisi, 3 caractères sur les 600 du budget.'],
    ['a\r\n b \r\na', ['a', 'b', 'a'], '3 termes saisis, 7 caractères sur les 600 du budget.'],
    ['', [], 'Aucun terme saisi. Vos substitutions peuvent quand même en fournir.'],
    [' \n\t\n', [], 'Aucun terme saisi. Vos substitutions peuvent quand même en fournir.'],
    ['😀é', ['😀é'], '1 terme saisi, 3 caractères sur les 600 du budget.'],
    [`${terme(298)}\n${terme(300)}`, [terme(298), terme(300)], '2 termes saisis, 600 caractères sur les 600 du budget.'],
    [
      `${terme(299)}\n${terme(300)}`,
      [terme(299), terme(300)],
      '2 termes saisis, 601 caractères sur les 600 du budget. Les termes au-delà seront ignorés.',
    ],
  ];
  for (const [texte, termes, budget] of cas) {
    assert.deepEqual(lire_termes(texte), termes, JSON.stringify(texte));
    assert.equal(afficher_budget(termes), budget, JSON.stringify(texte));
  }
});

test('the advanced note: none, one, several', () => {
  const defaut = Object.fromEntries(CHAMPS_REGLAGES.map((c) => [c.cle, c.type === 'bool' ? false : 1]));
  const cas = [
    [{}, 0, ''],
    [{ hotkey: 'autre', max_duration_s: 9 }, 0, ''],
    [{ threads: 8 }, 1, '1 réglage avancé n’est plus à sa valeur par défaut.'],
    [{ threads: 8, leading_space: true }, 2, '2 réglages avancés ne sont plus à leur valeur par défaut.'],
    [{ threads: '1' }, 1, '1 réglage avancé n’est plus à sa valeur par défaut.'],
  ];
  for (const [changes, n, note] of cas) {
    assert.equal(avances_modifies({ ...defaut, ...changes }, defaut), n, JSON.stringify(changes));
    assert.equal(texte_note_avances(n), note);
  }
  assert.equal(texte_note_avances(8), '8 réglages avancés ne sont plus à leur valeur par défaut.');
});

describe('number fields', () => {
  test('the value a text gives, or its refusal', () => {
    const cas = [
      // A French decimal comma, or a full stop, where fractions are taken.
      ['silence_threshold', '0,5', 0.5],
      ['silence_threshold', '0.5', 0.5],
      ['silence_threshold', ',5', 0.5],
      ['temperature', '1', 1],
      ['temperature', '1,05', undefined],
      ['silence_threshold', '2.5', undefined],
      // Whole numbers: blanks around are ignored, a fraction is refused.
      ['threads', ' 3 ', 3],
      ['threads', '3,0', 3],
      ['threads', '2.5', undefined],
      ['threads', '0,5', undefined],
      // Bounds, both ends.
      ['threads', '64', 64],
      ['threads', '65', undefined],
      ['threads', '0', undefined],
      ['history_size', '0', 0],
      ['threads', `1${'0'.repeat(400)}`, undefined],
      // Not a number as a user writes one.
      ['threads', '', undefined],
      ['threads', '  ', undefined],
      ['threads', '-1', undefined],
      ['threads', '+3', undefined],
      ['temperature', '-0', undefined],
      ['threads', '1e1', undefined],
      ['threads', '0x10', undefined],
      ['threads', '٣', undefined],
      ['threads', '3 4', undefined],
      ['silence_threshold', '0,0,1', undefined],
    ];
    for (const [cle, texte, attendu] of cas) assert.equal(valeur_nombre(champ(cle), texte), attendu, `${cle} ${texte}`);
  });

  test('the arrow keys step as a number input does', () => {
    const cas = [
      ['threads', '4', 1, 5],
      ['threads', '4', -1, 3],
      ['threads', '64', 1, 64],
      ['threads', '1', -1, 1],
      ['threads', '500', -1, 64],
      ['threads', '2.5', 1, 3],
      ['threads', '2.5', -1, 2],
      // From a text that is not a number: as from 0, within the bounds.
      ['threads', '', 1, 1],
      ['max_duration_s', 'abc', 1, 5],
      // On the multiples of the step counted from the minimum, decimals
      // exact.
      ['max_duration_s', '120', 1, 125],
      ['max_duration_s', '7', 1, 10],
      ['max_duration_s', '7', -1, 5],
      ['silence_threshold', '0.01', 1, 0.015],
      ['silence_threshold', '0,015', 1, 0.02],
      ['silence_threshold', '0.012', -1, 0.01],
      ['temperature', '0.3', -1, 0.25],
      ['temperature', '0.95', 1, 1],
    ];
    for (const [cle, texte, sens, attendu] of cas)
      assert.equal(valeur_pas(champ(cle), texte, sens), attendu, `${cle} ${texte} ${sens}`);
  });

  test('a value is written with a decimal comma, as it is read back', () => {
    const cas = [
      [0.5, '0,5'],
      [0.01, '0,01'],
      [0.005, '0,005'],
      [120, '120'],
      [0, '0'],
      [4294967295, '4294967295'],
      // Written out where the shortest form has an exponent.
      [1e-7, '0,0000001'],
      [1.5e-7, '0,00000015'],
      [undefined, ''],
      [Number.NaN, ''],
    ];
    for (const [v, attendu] of cas) {
      assert.equal(ecrire_decimal(v), attendu, String(v));
      if (attendu !== '') assert.equal(lire_decimal(attendu), v, attendu);
    }
  });

  test('the refusal names the field, what it takes and what is not saved', () => {
    assert.equal(
      message_nombre_refuse(champ('threads'), ' 2.5 '),
      'Cœurs utilisés : un nombre entier de 1 à 64 est attendu, 2.5 n’est pas enregistré.',
    );
    assert.equal(
      message_nombre_refuse(champ('silence_threshold'), ''),
      'Seuil de silence : un nombre de 0 à 1 est attendu, un champ vide n’est pas enregistré.',
    );
  });
});

test('instant_entree: the instant in UTC with milliseconds', () => {
  assert.equal(instant_entree(0).iso, '1970-01-01T00:00:00.000Z');
  assert.equal(instant_entree(1797249249).iso, '2026-12-14T11:54:09.000Z');
  // Beyond the dates a script can hold: no instant.
  assert.equal(instant_entree(18446744073709551615), null);
  assert.equal(instant_entree(8.64e12 + 1), null);
});
