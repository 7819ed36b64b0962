// The settings form's definition, written at build time from the program's
// declaration of each setting (genere/definitions.js): its groups and rows in
// display order, each number field with the bounds (`min`, `max`), step
// (`pas`) and whole-number rule (`entier`) that the program's normalisation
// enforces. The form (formulaire.js) is generated from it.
import { CLES_PAGE as CLES_EDITEES, GROUPES_REGLAGES } from './genere/definitions.js';

export { GROUPES_REGLAGES };

// Every field, in definition order.
export const CHAMPS_REGLAGES = GROUPES_REGLAGES.flatMap((g) => g.champs);

// The keys whose value the page's copy holds for a save; every other key of
// the record is taken from the stored settings at each save.
export const CLES_PAGE = new Set(CLES_EDITEES);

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
