// The settings form: generated from GROUPES_REGLAGES into `reglages`, it edits
// the page's copy of the settings and saves it 400 ms after the last change.
// The vocabulary and substitutions editors use the same save.
import { afficher_message, creer, invoquer, journaliser, texte_echec } from './hote.js';
import { afficher_historique } from './historique.js';
import {
  CHAMPS_REGLAGES,
  CLES_PAGE,
  GROUPES_REGLAGES,
  avances_modifies,
  ecrire_decimal,
  lire_decimal,
  message_nombre_refuse,
  texte_note_avances,
  valeur_nombre,
  valeur_pas,
} from './reglages.js';

const DELAI_SAUVEGARDE = 400;
const DUREE_CONFIRMATION = 1600;

// The page's copy of the settings and the defaults, both null until read.
export const etat = { reglages_page: null, reglages_defaut: null };

let minuterie_sauvegarde = null;
// Keys edited since the running save sent its write: they go back on top of
// the record that the write returns.
const cles_modifiees = new Set();
// For each key edited since the last save sent the page's copy, the value it
// had then: a number field whose text turns out refused goes back to it, so
// that no save writes a part of that text typed before ("2" of "2.5").
const avant_envoi = new Map();
// Saves run one after another: the one running, and at most one waiting.
let file_sauvegardes = Promise.resolve();
let sauvegarde_attendue = null;
let sauvegarde_en_vol = false;
// Engine and model choices started by the page and still running, and the
// identifiers that a save may have overwritten (see `pendant_choix`).
const choix_en_vol = new Set();
const choix_a_retablir = new Map();

// Sets one key of the page's copy, as an edit.
export function modifier(cle, valeur) {
  if (!etat.reglages_page) return;
  if (!avant_envoi.has(cle)) avant_envoi.set(cle, etat.reglages_page[cle]);
  etat.reglages_page[cle] = valeur;
  cles_modifiees.add(cle);
}

// Takes back the edits of `cle` that no save has sent yet; the pending save
// is cancelled when nothing else is left for it to write.
function annuler_modification(cle) {
  if (avant_envoi.has(cle)) {
    etat.reglages_page[cle] = avant_envoi.get(cle);
    avant_envoi.delete(cle);
  }
  if (avant_envoi.size === 0 && minuterie_sauvegarde !== null) {
    clearTimeout(minuterie_sauvegarde);
    minuterie_sauvegarde = null;
  }
}

// How a screen reader says the unit that a number field shows after it.
const UNITES_LUES = { ms: 'en millisecondes', s: 'en secondes', Hz: 'en hertz' };

// The accessible name of a field's control: its title, and for a number its
// unit, which is shown beside the field but hidden from assistive technology
// (the label also holds the help text, which is the control's description).
export function nom_accessible(champ) {
  if (!champ.unite) return champ.titre;
  return `${champ.titre}, ${UNITES_LUES[champ.unite] ?? champ.unite}`;
}

export function construire_ligne(champ) {
  const id = `r-${champ.cle}`;
  const aide_id = champ.aide ? `${id}-aide` : undefined;
  const nom = nom_accessible(champ);
  const libelle = creer(
    'label',
    { for: id },
    creer('span', { classe: 'reglage-titre', texte: champ.titre }),
    champ.aide ? creer('span', { classe: 'reglage-aide', id: aide_id, texte: champ.aide }) : null,
  );
  let controle;
  switch (champ.type) {
    case 'choix':
      controle = creer('select', { id, 'aria-label': nom, 'aria-describedby': aide_id });
      for (const [valeur, texte] of champ.options) controle.append(creer('option', { value: valeur, texte }));
      break;
    case 'bool':
      controle = creer('input', {
        type: 'checkbox',
        id,
        classe: 'interrupteur',
        'aria-label': nom,
        'aria-describedby': aide_id,
      });
      break;
    case 'nombre':
      // A text field that the page reads itself, so that a French decimal
      // comma reads the same in every webview (a number input reads "0,5"
      // by the browser's locale, or not at all); it is announced and steps
      // with the arrow keys as a number input does.
      controle = creer('input', {
        type: 'text',
        id,
        role: 'spinbutton',
        inputmode: 'decimal',
        spellcheck: 'false',
        'aria-valuemin': String(champ.min),
        'aria-valuemax': String(champ.max),
        'aria-label': nom,
        'aria-describedby': aide_id,
      });
      controle.addEventListener('keydown', (e) => {
        const sens = { ArrowUp: 1, ArrowDown: -1 }[e.key];
        if (!sens || e.altKey || e.ctrlKey || e.metaKey) return;
        e.preventDefault();
        const texte = ecrire_decimal(valeur_pas(champ, controle.value, sens));
        if (texte === controle.value) return;
        controle.value = texte;
        sur_saisie(champ, controle);
      });
      break;
    default:
      controle = creer('input', { type: 'text', id, spellcheck: 'false', 'aria-label': nom, 'aria-describedby': aide_id });
  }
  controle.addEventListener(champ.type === 'bool' || champ.type === 'choix' ? 'change' : 'input', () =>
    sur_saisie(champ, controle),
  );
  if (champ.type === 'bool') return creer('div', { id: `ligne-${champ.cle}`, classe: 'reglage' }, controle, libelle);
  return creer(
    'div',
    { id: `ligne-${champ.cle}`, classe: 'reglage reglage-valeur' },
    libelle,
    creer(
      'div',
      { classe: 'reglage-controle' },
      controle,
      creer('span', { classe: 'reglage-unite', 'aria-hidden': 'true', texte: champ.unite ?? '' }),
    ),
    // Under a number field, why the text it holds is not saved; empty, and
    // so not displayed, while it holds a value.
    champ.type === 'nombre' ? creer('p', { id: `${id}-refus`, classe: 'message message-erreur reglage-refus' }) : null,
  );
}

// While the start reads the settings, the form takes no edit, since the
// page has no copy of the settings yet to keep one in: it says
// "Chargement…", its groups are built disabled, and so is the "Avancés"
// switch (disabled in the document).
export function annoncer_chargement(conteneur) {
  conteneur.setAttribute('aria-busy', 'true');
  conteneur.append(creer('p', { id: 'chargement-reglages', classe: 'note', texte: 'Chargement…' }));
}

// The reading has ended: the form takes edits when the page holds the
// settings read (also when only the defaults failed: its controls then stay
// empty), and stays disabled when they could not be read.
export function finir_chargement(conteneur) {
  conteneur.removeAttribute('aria-busy');
  document.getElementById('chargement-reglages')?.remove();
  if (!etat.reglages_page) return;
  for (const groupe of conteneur.querySelectorAll(':scope > fieldset')) groupe.disabled = false;
  document.getElementById('avances').disabled = false;
}

// Builds the groups into `conteneur`, disabled until `finir_chargement`;
// `microphones` are the device names, or null when they could not be read
// (the field then has no choice at all).
export function construire_formulaire(conteneur, microphones) {
  for (const groupe of GROUPES_REGLAGES) {
    const fieldset = creer(
      'fieldset',
      { classe: 'groupe', id: `groupe-${groupe.titre}`, disabled: true },
      creer('legend', { classe: 'section', texte: groupe.titre }),
    );
    for (const champ of groupe.champs) {
      const c =
        champ.cle === 'microphone'
          ? { ...champ, options: microphones ? [['', 'Celui du système'], ...microphones.map((n) => [n, n])] : [] }
          : champ;
      fieldset.append(construire_ligne(c));
    }
    conteneur.append(fieldset);
  }
}

// Number fields whose text their key cannot hold, with the message said for
// each. Such a text stays in its field, marked as refused with its message
// under it, until the field holds a value again; the settings area names the
// first of them too, in form order, in place of a save's confirmation.
const nombres_refuses = new Map();

// The message of the first field, in form order, that holds a number its key
// cannot hold; undefined when none does.
function refus_en_cours() {
  for (const champ of CHAMPS_REGLAGES) {
    const message = nombres_refuses.get(champ.cle);
    if (message !== undefined) return message;
  }
  return undefined;
}

// Shows `texte` in the settings area unless a refused number stands, whose
// message stays instead: for what only holds while nothing is wrong (a save's
// confirmation, the area emptied after it).
function afficher_sans_masquer_refus(texte) {
  const refus = refus_en_cours();
  if (refus === undefined) afficher_message('message-reglages', texte);
  else afficher_message('message-reglages', refus, true);
}

// Marks a number field as refused with `message` under it, which its
// description then starts with (heard when the field takes the focus), or
// clears both when `message` is undefined.
function marquer_refus(champ, controle, message) {
  const refus = document.getElementById(`r-${champ.cle}-refus`);
  refus.textContent = message ?? '';
  controle.classList.toggle('reglage-refuse', message !== undefined);
  if (message === undefined) controle.removeAttribute('aria-invalid');
  else controle.setAttribute('aria-invalid', 'true');
  const decrit = [message === undefined ? '' : refus.id, champ.aide ? `r-${champ.cle}-aide` : ''].filter(Boolean);
  if (decrit.length > 0) controle.setAttribute('aria-describedby', decrit.join(' '));
  else controle.removeAttribute('aria-describedby');
}

function refuser_nombre(champ, controle) {
  const message = message_nombre_refuse(champ, controle.value);
  nombres_refuses.set(champ.cle, message);
  marquer_refus(champ, controle, message);
  afficher_message('message-reglages', refus_en_cours(), true);
}

// The field holds a value again: its marking and its message go, and the
// area shows the refusal of another field still refused, or nothing. A
// message that has replaced it since stays.
function admettre_nombre(champ, controle) {
  const message = nombres_refuses.get(champ.cle);
  if (message === undefined) return;
  nombres_refuses.delete(champ.cle);
  marquer_refus(champ, controle, undefined);
  if (document.getElementById('message-reglages')?.textContent === message) afficher_sans_masquer_refus('');
}

function sur_saisie(champ, controle) {
  if (!etat.reglages_page) return;
  if (champ.type === 'bool') modifier(champ.cle, controle.checked);
  else if (champ.type === 'nombre') {
    const v = valeur_nombre(champ, controle.value);
    montrer_valeur(controle, v);
    if (v === undefined) {
      // Not saved, nor any part of it typed before; said, so that the
      // setting does not fail silently.
      refuser_nombre(champ, controle);
      annuler_modification(champ.cle);
      return;
    }
    admettre_nombre(champ, controle);
    modifier(champ.cle, v);
  } else modifier(champ.cle, controle.value);
  planifier_sauvegarde();
}

// What a number field tells a screen reader: the value it holds, none while
// its text is refused, and in every state the text it shows, as shown ("0,5",
// "2.5"), since a spin button has no text of its own for it to read.
function montrer_valeur(controle, v) {
  if (v === undefined) controle.removeAttribute('aria-valuenow');
  else controle.setAttribute('aria-valuenow', String(v));
  const texte = controle.value.trim();
  if (texte === '') controle.removeAttribute('aria-valuetext');
  else controle.setAttribute('aria-valuetext', texte);
}

// Shows a record in the controls; the control that has the focus keeps what
// it shows, and so does a number field whose refused text stands, which the
// user has to correct, or whose text already reads the record's value
// (written "0.5" or " 3 "). A number is written with a decimal comma.
export function remplir_formulaire(r) {
  for (const champ of CHAMPS_REGLAGES) {
    const controle = document.getElementById(`r-${champ.cle}`);
    if (!controle || controle === document.activeElement || nombres_refuses.has(champ.cle)) continue;
    if (champ.type === 'bool') controle.checked = r[champ.cle] === true;
    else if (champ.type !== 'nombre') controle.value = String(r[champ.cle] ?? '');
    else {
      if (lire_decimal(controle.value) !== r[champ.cle]) controle.value = ecrire_decimal(r[champ.cle]);
      montrer_valeur(controle, typeof r[champ.cle] === 'number' ? r[champ.cle] : undefined);
    }
  }
}

// Wires the "Avancés" switch.
export function brancher_avances() {
  const bascule = document.getElementById('avances');
  bascule.addEventListener('change', () => {
    if (!etat.reglages_page) return;
    modifier('show_advanced', bascule.checked);
    appliquer_avances();
    planifier_sauvegarde();
  });
}

// Shows or hides the advanced rows and the groups left empty, and updates the
// note about hidden advanced settings that differ from their defaults.
export function appliquer_avances() {
  const r = etat.reglages_page;
  if (!r) return;
  const montrer = r.show_advanced === true;
  for (const groupe of GROUPES_REGLAGES) {
    for (const champ of groupe.champs) {
      const ligne = document.getElementById(`ligne-${champ.cle}`);
      if (ligne && champ.avance) ligne.hidden = !montrer;
    }
    const el = document.getElementById(`groupe-${groupe.titre}`);
    if (el) el.hidden = !(montrer || groupe.champs.some((c) => !c.avance));
  }
  const note = document.getElementById('note-avances');
  const texte = montrer || !etat.reglages_defaut ? '' : texte_note_avances(avances_modifies(r, etat.reglages_defaut));
  note.textContent = texte;
  note.hidden = texte === '';
}

export function planifier_sauvegarde() {
  clearTimeout(minuterie_sauvegarde);
  minuterie_sauvegarde = setTimeout(() => {
    minuterie_sauvegarde = null;
    sauvegarder_reglages();
  }, DELAI_SAUVEGARDE);
}

// Saves the page's copy; never fails. A save asked for while another runs
// waits for it, and then writes the copy as it stands, so two saves never
// interleave their reads and writes. Asks made while one already waits share
// it.
export function sauvegarder_reglages() {
  if (sauvegarde_attendue) return sauvegarde_attendue;
  const s = file_sauvegardes.then(async () => {
    sauvegarde_attendue = null;
    const etape = { ecrit: false };
    try {
      await une_sauvegarde(etape);
    } catch (e) {
      // A step that fails unexpectedly ends this save only: it is shown, and
      // the queue goes on with the next one.
      sauvegarde_en_vol = false;
      const texte = texte_echec(e);
      afficher_message(
        'message-reglages',
        etape.ecrit
          ? `Réglages enregistrés, mais la page n’a pas pu être mise à jour : ${texte}`
          : `Enregistrement impossible : ${texte}`,
        true,
      );
      journaliser('ecrire_reglages', texte);
    }
  });
  sauvegarde_attendue = s;
  file_sauvegardes = s;
  return s;
}

async function une_sauvegarde(etape) {
  if (!etat.reglages_page) return;
  sauvegarde_en_vol = true;
  for (const choix of choix_en_vol) choix.chevauche = true;
  let ecrit;
  try {
    const stocke = await invoquer('lire_reglages');
    // The keys that the page does not edit come from the file (the model and
    // engine stored by their choices among them), except a choice that an
    // earlier save may have overwritten.
    for (const [cle, valeur] of Object.entries(stocke)) if (!CLES_PAGE.has(cle)) etat.reglages_page[cle] = valeur;
    for (const [cle, valeur] of choix_a_retablir) etat.reglages_page[cle] = valeur;
    cles_modifiees.clear();
    avant_envoi.clear();
    ecrit = await invoquer('ecrire_reglages', { reglages: { ...etat.reglages_page } });
  } catch (e) {
    sauvegarde_en_vol = false;
    const texte = texte_echec(e);
    afficher_message('message-reglages', `Enregistrement impossible : ${texte}`, true);
    journaliser('ecrire_reglages', texte);
    return;
  }
  sauvegarde_en_vol = false;
  etape.ecrit = true;
  const nouveau = { ...ecrit };
  for (const cle of cles_modifiees) nouveau[cle] = etat.reglages_page[cle];
  etat.reglages_page = nouveau;
  for (const [cle, valeur] of choix_a_retablir) if (ecrit[cle] === valeur) choix_a_retablir.delete(cle);
  remplir_formulaire(nouveau);
  appliquer_avances();
  try {
    await invoquer('appliquer_raccourci', { libelle: ecrit.hotkey });
  } catch (e) {
    afficher_message(
      'message-reglages',
      `Réglages enregistrés, mais le raccourci n'a pas pu être posé : ${texte_echec(e)}`,
      true,
    );
    return;
  }
  await afficher_historique();
  afficher_sans_masquer_refus('Réglages enregistrés.');
  setTimeout(() => afficher_sans_masquer_refus(''), DUREE_CONFIRMATION);
}

// Runs a page-started engine or model choice (`action`), which stores
// `identifiant` as the settings' `cle` when it succeeds. A save that read the
// settings before that write and wrote them after it would put the old value
// back: when a save ran while the choice did, the chosen identifier is written
// again by a save of its own.
export async function pendant_choix(cle, identifiant, action) {
  const choix = { chevauche: sauvegarde_en_vol };
  choix_en_vol.add(choix);
  let reponse;
  try {
    reponse = await action();
  } finally {
    choix_en_vol.delete(choix);
  }
  if (choix.chevauche && etat.reglages_page) {
    choix_a_retablir.set(cle, identifiant);
    sauvegarder_reglages();
  } else {
    choix_a_retablir.delete(cle);
  }
  return reponse;
}
