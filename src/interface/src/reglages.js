// The settings form's definition: its groups and fields, in display order.
// The form (formulaire.js) is generated from it. A number field's bounds
// (`min`, `max`), its step (`pas`) and whether it takes whole numbers only
// (`entier`) are the program's own, which its normalisation enforces: they
// come from the definitions generated from the program (genere/).
import { PLAGES_REGLAGES } from './genere/definitions.js';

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
        avance: true,
      },
      {
        cle: 'max_duration_s',
        type: 'nombre',
        titre: 'Durée maximale',
        aide: 'Au-delà, l’enregistrement s’arrête tout seul.',
        unite: 's',
      },
      {
        cle: 'silence_threshold',
        type: 'nombre',
        titre: 'Seuil de silence',
        aide:
          'À partir de quel niveau sonore Ivorel considère que vous ne parlez plus. Plus la valeur est basse, plus il est sensible.',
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
        avance: true,
      },
      {
        cle: 'beep_duration_ms',
        type: 'nombre',
        titre: 'Durée du bip',
        aide: 'Combien de temps le bip dure.',
        unite: 'ms',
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
        avance: true,
      },
      {
        cle: 'temperature',
        type: 'nombre',
        titre: 'Marge d’interprétation',
        aide:
          'À 0, Ivorel reste au plus près de ce qu’il a entendu. Plus haut, il s’autorise à deviner quand il hésite.',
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
      },
    ],
  },
];

// Every field, in definition order.
export const CHAMPS_REGLAGES = GROUPES_REGLAGES.flatMap((g) => g.champs);

// Each number field takes its range from the program's definitions; a field
// that the program has no range for is a fault of the page's build.
for (const champ of CHAMPS_REGLAGES) {
  if (champ.type !== 'nombre') continue;
  const plage = PLAGES_REGLAGES[champ.cle];
  if (!plage) throw new Error(`${champ.cle} : aucune plage dans les définitions du programme`);
  Object.assign(champ, plage);
}

// The keys whose value the page's copy holds for a save; every other key of
// the record is taken from the stored settings at each save.
export const CLES_PAGE = new Set([
  ...CHAMPS_REGLAGES.map((c) => c.cle),
  'show_advanced',
  'vocabulary',
  'substitutions',
]);

// A number written as a French user writes it: digits, with a comma or a
// full stop before the decimals ("0,5", "0.5"), blanks around it ignored.
// NaN for any other text: empty, a sign, an exponent, other digits.
export function lire_decimal(texte) {
  const t = texte.trim();
  if (!/^(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return NaN;
  return Number(t.replace(',', '.'));
}

// A number as a French user writes it, and as `lire_decimal` reads it back:
// its shortest decimal form with a comma before the decimals ("0,01"), never
// an exponent; '' for what is not a finite number.
export function ecrire_decimal(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '';
  let texte = String(v);
  // Below 1e-6 the shortest form has an exponent: the same digits, written out.
  const exposant = /^(-?)(\d)(?:\.(\d+))?e-(\d+)$/.exec(texte);
  if (exposant) {
    const [, signe, tete, queue = '', n] = exposant;
    texte = `${signe}0.${'0'.repeat(Number(n) - 1)}${tete}${queue}`;
  }
  return texte.replace('.', ',');
}

// The value that a number field's text gives its setting, or undefined when
// the text is refused: not a number as `lire_decimal` reads it, a fraction
// where whole numbers are asked, or a number outside the field's bounds.
// Nothing refused is ever saved, so the value written is the one shown.
export function valeur_nombre(champ, texte) {
  const v = lire_decimal(texte);
  if (!Number.isFinite(v)) return undefined;
  if (champ.entier && !Number.isInteger(v)) return undefined;
  if (v < champ.min || v > champ.max) return undefined;
  return v;
}

// The value one step up (`sens` 1) or down (-1) from a number field's text,
// as a number input steps: to the next multiple of the step counted from
// the minimum, within the bounds; from 0 when the text is not a number.
export function valeur_pas(champ, texte, sens) {
  const { pas } = champ;
  const decimales = (String(pas).split('.')[1] ?? '').length;
  const depart = lire_decimal(texte);
  const n = ((Number.isFinite(depart) ? depart : 0) - champ.min) / pas;
  // Within a hair of a multiple counts as on it, against the rounding of
  // decimal steps (0.015 / 0.005 is 2.9999999999999996).
  const k = sens > 0 ? Math.floor(n + 1e-9) + 1 : Math.ceil(n - 1e-9) - 1;
  const v = Number((champ.min + k * pas).toFixed(decimales));
  return Math.min(Math.max(v, champ.min), champ.max);
}

// What the settings message area says when a number field holds `texte`,
// which it refuses: the field, what it takes, and that the text is not
// saved.
export function message_nombre_refuse(champ, texte) {
  const attendu = champ.entier ? 'un nombre entier' : 'un nombre';
  const saisi = texte.trim();
  const refuse = saisi === '' ? 'un champ vide n’est pas enregistré' : `${saisi} n’est pas enregistré`;
  return `${champ.titre} : ${attendu} de ${champ.min} à ${champ.max} est attendu, ${refuse}.`;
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
