// The settings form's definition: its groups and fields, in display order.
// The form (formulaire.js) is generated from it.

export const GROUPES_REGLAGES = [
  {
    titre: 'Capture',
    champs: [
      {
        cle: 'hotkey',
        type: 'texte',
        titre: 'Raccourci global',
        aide: 'Les touches à maintenir enfoncées pour dicter. Ivorel écoute tant que vous les gardez appuyées.',
      },
      {
        cle: 'microphone',
        type: 'choix',
        titre: 'Microphone',
        aide: 'Celui qu’Ivorel écoute. « Celui du système » suit automatiquement votre casque quand vous le branchez.',
        options: [],
      },
      {
        cle: 'min_duration_ms',
        type: 'nombre',
        titre: 'Durée minimale',
        aide: 'Un appui plus court que cette durée est ignoré, pour ne pas déclencher la dictée par erreur.',
        unite: 'ms',
        min: 0,
        max: 5000,
        pas: 50,
        avance: true,
      },
      {
        cle: 'max_duration_s',
        type: 'nombre',
        titre: 'Durée maximale',
        aide: 'Au-delà, l’enregistrement s’arrête tout seul.',
        unite: 's',
        min: 5,
        max: 3600,
        pas: 5,
      },
      {
        cle: 'silence_threshold',
        type: 'nombre',
        titre: 'Seuil de silence',
        aide:
          'À partir de quel niveau sonore Ivorel considère que vous ne parlez plus. Plus la valeur est basse, plus il est sensible.',
        min: 0,
        max: 1,
        pas: 0.005,
        avance: true,
      },
      {
        cle: 'start_beep',
        type: 'bool',
        titre: 'Bip au début',
        aide: 'Un son court confirme qu’Ivorel s’est mis à écouter.',
      },
      {
        cle: 'end_beep',
        type: 'bool',
        titre: 'Bip à la fin',
        aide: 'Un son court confirme que l’écoute est terminée.',
      },
      {
        cle: 'beep_frequency_hz',
        type: 'nombre',
        titre: 'Hauteur du bip',
        aide: 'Plus le nombre est grand, plus le bip est aigu.',
        unite: 'Hz',
        min: 100,
        max: 8000,
        pas: 10,
        avance: true,
      },
      {
        cle: 'beep_duration_ms',
        type: 'nombre',
        titre: 'Durée du bip',
        aide: 'Combien de temps le bip dure.',
        unite: 'ms',
        min: 10,
        max: 1000,
        pas: 10,
        avance: true,
      },
    ],
  },
  {
    titre: 'Transcription',
    champs: [
      {
        cle: 'language',
        type: 'choix',
        titre: 'Langue',
        aide:
          'La langue que vous allez parler. En détection automatique, Ivorel la devine au début de chaque dictée.',
        options: [
          ['auto', 'Détection automatique'],
          ['fr', 'Français'],
          ['en', 'Anglais'],
          ['ko', 'Coréen'],
          ['pt', 'Portugais'],
          ['es', 'Espagnol'],
          ['de', 'Allemand'],
        ],
      },
      {
        cle: 'threads',
        type: 'nombre',
        titre: 'Cœurs utilisés',
        aide:
          'Combien de cœurs du processeur travaillent à la transcription. Plus il y en a, plus c’est rapide, mais l’ordinateur est plus chargé.',
        min: 1,
        max: 64,
        pas: 1,
        avance: true,
      },
      {
        cle: 'temperature',
        type: 'nombre',
        titre: 'Marge d’interprétation',
        aide:
          'À 0, Ivorel reste au plus près de ce qu’il a entendu. Plus haut, il s’autorise à deviner quand il hésite.',
        min: 0,
        max: 1,
        pas: 0.05,
        avance: true,
      },
    ],
  },
  {
    titre: 'Sortie',
    champs: [
      {
        cle: 'injection_delay_ms',
        type: 'nombre',
        titre: 'Pause entre les touches',
        aide:
          'Le temps qu’Ivorel attend entre chaque touche. Laissez 0 sauf si une application perd des caractères quand le texte arrive trop vite, comme certains terminaux ou machines virtuelles. Attention : 50 ms sur une phrase de cent caractères, c’est cinq secondes.',
        unite: 'ms',
        min: 0,
        max: 2000,
        pas: 10,
        avance: true,
      },
      {
        cle: 'auto_enter',
        type: 'bool',
        titre: 'Valider par Entrée',
        aide: 'Appuie sur Entrée après le texte, comme pour envoyer un message.',
      },
      {
        cle: 'leading_space',
        type: 'bool',
        titre: 'Espace avant le texte',
        aide: 'Ajoute une espace devant, utile quand le curseur est collé au mot précédent.',
        avance: true,
      },
      {
        cle: 'auto_capitalize',
        type: 'bool',
        titre: 'Majuscule en début de phrase',
        aide: 'Met une majuscule au premier mot de chaque phrase.',
      },
      {
        cle: 'french_typography',
        type: 'bool',
        titre: 'Typographie française',
        aide: 'Ajoute les espaces insécables que le français demande avant ? ! : et ;',
      },
      {
        cle: 'copy_to_clipboard',
        type: 'bool',
        titre: 'Copier dans le presse-papiers',
        aide: 'Place aussi le texte dans le presse-papiers, pour pouvoir le recoller ailleurs.',
      },
    ],
  },
  {
    titre: 'Interface',
    champs: [
      {
        cle: 'notifications',
        type: 'bool',
        titre: 'Notifications',
        aide:
          'Prévient par une notification du système quand une dictée échoue. C’est le seul moyen d’être averti quand cette fenêtre est fermée.',
      },
      {
        cle: 'history_size',
        type: 'nombre',
        titre: 'Dictées conservées',
        aide:
          'Combien de dictées récentes Ivorel garde pour que vous puissiez les relire. 0 pour ne rien garder, ce qui efface aussi l’historique existant.',
        min: 0,
        max: 100,
        pas: 1,
      },
    ],
  },
];

// Every field, in definition order.
export const CHAMPS_REGLAGES = GROUPES_REGLAGES.flatMap((g) => g.champs);

// The keys whose value the page's copy holds for a save; every other key of
// the record is taken from the stored settings at each save.
export const CLES_PAGE = new Set([
  ...CHAMPS_REGLAGES.map((c) => c.cle),
  'show_advanced',
  'vocabulary',
  'substitutions',
]);

// The record's real-valued keys (32-bit floats); every other number of the
// record is an unsigned 32-bit whole number.
const CLES_REELLES = new Set(['silence_threshold', 'temperature']);
const U32_MAX = 4294967295;

// Whether the settings record can hold `valeur` for the number key `cle`:
// a finite number for a real key, a whole number from 0 to 4294967295 for the
// others. A value it cannot hold would make the whole write fail.
export function nombre_admis(cle, valeur) {
  if (!Number.isFinite(valeur)) return false;
  if (CLES_REELLES.has(cle)) return true;
  return Number.isInteger(valeur) && valeur >= 0 && valeur <= U32_MAX;
}

// The value that a number field's text gives its key, or undefined when the
// change is to be ignored: text that is not a number, or a number that the
// key's type cannot hold. An empty text gives 0.
export function valeur_nombre(cle, texte) {
  const v = Number(texte);
  if (Number.isNaN(v) || !nombre_admis(cle, v)) return undefined;
  return Object.is(v, -0) ? 0 : v;
}

// What the settings message area says when a number field holds `texte`,
// which its key cannot hold: the field, what it takes, and that the text is
// not saved.
export function message_nombre_refuse(champ, texte) {
  const attendu = CLES_REELLES.has(champ.cle) ? 'un nombre' : 'un nombre entier';
  return `${champ.titre} : ${attendu} de ${champ.min} à ${champ.max} est attendu, ${texte} n’est pas enregistré.`;
}

// The number of advanced settings whose value differs from its default.
export function avances_modifies(page, defaut) {
  let n = 0;
  for (const champ of CHAMPS_REGLAGES) {
    if (champ.avance && page[champ.cle] !== defaut[champ.cle]) n += 1;
  }
  return n;
}

// The advanced-settings note for `n` changed advanced settings ('' for none).
export function texte_note_avances(n) {
  if (n <= 0) return '';
  if (n === 1) return '1 réglage avancé n’est plus à sa valeur par défaut.';
  return `${n} réglages avancés ne sont plus à leur valeur par défaut.`;
}
