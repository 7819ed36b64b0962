// The two lists of the "Transcription" section: the engine variants, under
// "Sur quoi l’ordinateur calcule", and the speech models, under "Modèles de
// langue". They are drawn from the status records that the commands answer
// and from two pieces of page state; every message goes to `message-modeles`.
import {
  afficher_message,
  creer,
  ecouter,
  executer_action,
  formater_taille,
  invoquer,
  journaliser,
  texte_echec,
} from './hote.js';
import { pendant_choix } from './formulaire.js';

const ZONE = 'message-modeles';

const etat = {
  liste_moteurs: [],
  moteur_en_installation: null,
  liste_modeles: [],
  telechargements_page: new Set(),
  // The platform that `etat_plateforme` named, null until it answers.
  plateforme: null,
};

// Why an installed engine does not start, as far as the page can tell on
// its platform: on Windows a system component, on Linux the engine's shared
// libraries, which it loads from its own folder.
const NE_DEMARRE_PAS = 'Le programme de transcription ne démarre pas sur cette machine.';
const CAUSE_PROBABLE = {
  Windows: 'Il manque sans doute le composant « Visual C++ Redistributable » de Microsoft.',
  Linux: 'Il manque sans doute ses bibliothèques partagées, qui doivent se trouver à côté de lui, dans son dossier.',
};

// The state label of an engine variant.
export function libelle_etat_moteur(m, moteur_en_installation = null) {
  if (m.identifiant === moteur_en_installation) return 'Installation…';
  if (!m.disponible) return 'Indisponible';
  if (m.installe && m.acceleration_confirmee === false) return 'Ne démarre pas';
  if (m.actif) return 'Utilisé';
  if (m.installe && m.embarque) return 'Fourni';
  if (m.installe) return 'Installé';
  if (m.embarque) return 'Fourni';
  return `À télécharger, ${formater_taille(m.taille_attendue)}`;
}

// What the last probe of an installed variant saw; '' when not installed.
// `plateforme` is the platform's name from `etat_plateforme` (null while it
// is not known, and the likely cause is then not given).
export function ligne_mesure(m, plateforme = null) {
  if (!m.installe) return '';
  const noms = m.acceleration_chargee.join(', ') || 'aucun';
  if (m.acceleration_chargee.length === 0) {
    const cause = CAUSE_PROBABLE[plateforme];
    return cause ? `${NE_DEMARRE_PAS} ${cause}` : NE_DEMARRE_PAS;
  }
  if (m.acceleration_confirmee === false)
    return `L’accélération ne se charge pas sur cette machine : le calcul retombe sur le processeur. Mesuré, chargé : ${noms}.`;
  return `Mesuré à l’instant, chargé : ${noms}.`;
}

// The share of a partial download, rounded down: 49 for 243,800,983 bytes
// of 487,601,967.
export function pourcentage_partiel(octets, total) {
  if (!(total > 0)) return 0;
  return Number((BigInt(Math.trunc(octets)) * 100n) / BigInt(Math.trunc(total)));
}

// The state label of a model that is not the active one.
export function libelle_etat_modele(m, telechargements_page = new Set()) {
  if (telechargements_page.has(m.identifiant)) return 'Téléchargement…';
  if (m.verifie) return 'Vérifié';
  if (m.complet) return 'Téléchargé, non vérifié';
  if (m.reprise_possible) return `Interrompu à ${pourcentage_partiel(m.octets_locaux, m.taille_attendue)} %`;
  return 'Absent';
}

// The label shown on a model's entry: "Utilisé" for the active one.
export function libelle_modele(m, telechargements_page = new Set()) {
  return m.actif ? 'Utilisé' : libelle_etat_modele(m, telechargements_page);
}

export function etat_donnee_modele(m) {
  if (m.verifie) return 'verifie';
  if (m.complet) return 'present';
  if (m.reprise_possible) return 'partiel';
  return 'absent';
}

// The buttons of a model: [label, main] pairs, left to right.
export function boutons_modele(m, telechargements_page = new Set()) {
  if (telechargements_page.has(m.identifiant)) return [['Arrêter', false]];
  if (m.complet) return [['Vérifier', false], ['Supprimer', false]];
  if (m.reprise_possible) return [['Reprendre', true], ['Supprimer', false]];
  return [['Télécharger', true]];
}

// One action button; `nom`, when given, is its accessible name, which says
// what the action applies to ("Télécharger Small") where the label alone
// would be the same in every entry.
export function bouton_action(libelle, sur_clic, principal = false, nom = undefined) {
  const b = creer('button', {
    type: 'button',
    classe: ['action', principal && 'action-principale'],
    'aria-label': nom,
    texte: libelle,
  });
  b.addEventListener('click', sur_clic);
  return b;
}

// A list of options (engines or models): a radio group named by the heading
// `titre`. The arrow keys move the focus from one option to the next
// enabled one without ticking it, so that a keyboard or screen-reader user
// can hear the options before choosing: ticking one installs an engine or
// downloads a model. Space (the radio's own key), Enter or a click chooses.
function groupe_options(titre) {
  // Focusable by the page alone (tabindex -1), for the redraw above.
  const fieldset = creer('fieldset', {
    classe: 'choix',
    role: 'radiogroup',
    'aria-labelledby': titre,
    tabindex: '-1',
  });
  fieldset.addEventListener('keydown', (e) => {
    const radio = e.target;
    if (!(radio instanceof HTMLInputElement) || radio.type !== 'radio') return;
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      radio.click();
      return;
    }
    const sens = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
    if (!sens) return;
    e.preventDefault();
    const options = [...fieldset.querySelectorAll('input[type="radio"]')].filter((r) => !r.disabled);
    const i = options.indexOf(radio);
    if (i >= 0) options[(i + sens + options.length) % options.length].focus();
  });
  return fieldset;
}

// Redraws the list in `conteneur` with `dessiner(conteneur)`; a control of the list
// that had the keyboard focus has it again once redrawn (found by its id,
// else the list's ticked option, else the group itself while its options
// are disabled by an installation), so that a keyboard user who has just
// chosen, or who is moving through the list when a download ends, stays
// where they were.
function redessiner(conteneur, dessiner) {
  const actif = document.activeElement;
  const avait_focus = actif !== null && conteneur.contains(actif);
  const id = avait_focus ? actif.id : '';
  conteneur.replaceChildren();
  dessiner(conteneur);
  if (!avait_focus) return;
  const options = conteneur.querySelector('fieldset');
  const cible = [id && document.getElementById(id), conteneur.querySelector('input:checked'), options].find(
    (e) => e && !e.disabled,
  );
  cible?.focus();
}

// Engines.

export function afficher_moteurs() {
  const conteneur = document.getElementById('moteurs');
  redessiner(conteneur, dessiner_moteurs);
}

function dessiner_moteurs(conteneur) {
  if (etat.liste_moteurs.length === 0) {
    conteneur.append(
      creer('p', {
        classe: 'modele-description',
        texte: 'Aucun programme de transcription n’est encore disponible pour cette plateforme.',
      }),
    );
    return;
  }
  const fieldset = groupe_options('sous-titre-moteurs');
  for (const m of etat.liste_moteurs) {
    const id = m.identifiant;
    const mesure = ligne_mesure(m, etat.plateforme);
    // Named by its title; its state, help and measurement describe it.
    const radio = creer('input', {
      type: 'radio',
      name: 'calcul',
      id: `calcul-${id}`,
      value: id,
      'aria-labelledby': `calcul-${id}-nom`,
      'aria-describedby': [`calcul-${id}-etat`, `calcul-${id}-aide`, mesure && `calcul-${id}-mesure`]
        .filter(Boolean)
        .join(' '),
    });
    radio.checked = m.actif === true;
    radio.disabled = !m.disponible || etat.moteur_en_installation !== null;
    radio.addEventListener('change', () => {
      if (radio.checked) choisir_calcul(m);
    });
    const barre = creer('progress', {
      classe: 'progression',
      id: `progression-moteur-${id}`,
      'aria-label': `Installation de ${m.nom}`,
    });
    barre.max = m.taille_attendue > 0 ? m.taille_attendue : 1;
    barre.value = 0;
    barre.hidden = etat.moteur_en_installation !== id;
    fieldset.append(
      creer(
        'div',
        { classe: 'choix-option', id: `moteur-${id}` },
        radio,
        creer(
          'label',
          { for: `calcul-${id}` },
          creer(
            'span',
            { classe: 'choix-entete' },
            creer('span', { classe: 'reglage-titre', id: `calcul-${id}-nom`, texte: m.nom }),
            creer('span', {
              classe: 'modele-etat',
              id: `calcul-${id}-etat`,
              'data-etat': m.actif ? 'verifie' : m.disponible ? 'present' : 'absent',
              texte: libelle_etat_moteur(m, etat.moteur_en_installation),
            }),
          ),
          creer('span', {
            classe: 'reglage-aide',
            id: `calcul-${id}-aide`,
            texte: m.disponible ? m.description : m.indisponible_parce_que,
          }),
          mesure
            ? creer('span', {
                classe: ['reglage-aide', m.acceleration_confirmee === false && 'mesure-alerte'],
                id: `calcul-${id}-mesure`,
                texte: mesure,
              })
            : null,
          barre,
        ),
      ),
    );
  }
  conteneur.append(fieldset);
}

// The engine choice: installs the variant when needed, then warms it up.
// The list is read again in every case, before any failure is shown.
export function choisir_calcul(m) {
  etat.moteur_en_installation = m.installe ? null : m.identifiant;
  afficher_moteurs();
  return executer_action(async () => {
    let echec = null;
    try {
      if (!m.installe) afficher_message(ZONE, `Téléchargement de ${formater_taille(m.taille_attendue)} en cours…`);
      etat.liste_moteurs = await pendant_choix('compute', m.identifiant, () =>
        invoquer('choisir_moteur', { identifiant: m.identifiant }),
      );
      afficher_message(ZONE, 'Préparation de la carte graphique, une seule fois…');
      const pret = await invoquer('prechauffer', { identifiant: m.identifiant });
      const nom = m.nom.toLowerCase();
      afficher_message(
        ZONE,
        pret === true
          ? `Ivorel calcule maintenant sur : ${nom}. La carte est prête.`
          : `Ivorel calcule maintenant sur : ${nom}.`,
      );
    } catch (e) {
      echec = { e };
    }
    etat.moteur_en_installation = null;
    try {
      etat.liste_moteurs = await invoquer('etat_moteurs');
    } finally {
      // Drawn also when the read fails, so that the radios come back.
      afficher_moteurs();
    }
    if (echec) throw echec.e;
  }, 'Choix du calcul');
}

// The platform is known: the engines' measurement lines say what is likely
// missing there.
export function definir_plateforme(plateforme) {
  etat.plateforme = plateforme;
  for (const m of etat.liste_moteurs) {
    const el = document.getElementById(`calcul-${m.identifiant}-mesure`);
    if (el) el.textContent = ligne_mesure(m, plateforme);
  }
}

function sur_progression_moteur({ payload }) {
  const { identifiant, recus, total } = payload ?? {};
  const barre = document.getElementById(`progression-moteur-${identifiant}`);
  if (barre) {
    barre.hidden = false;
    barre.max = total;
    barre.value = recus;
  }
  const libelle = document.getElementById(`moteur-${identifiant}`)?.querySelector('.modele-etat');
  if (libelle) libelle.textContent = `${formater_taille(recus)} sur ${formater_taille(total)}`;
}

export async function initialiser_moteurs() {
  try {
    etat.liste_moteurs = await invoquer('etat_moteurs');
  } catch (e) {
    const texte = texte_echec(e);
    afficher_message(ZONE, 'L’état du programme de transcription n’a pas pu être lu.', true);
    journaliser('etat_moteurs', texte);
    return;
  }
  afficher_moteurs();
  await ecouter('moteur-progression', sur_progression_moteur).catch(() => {});
}

// Models.

export function afficher_modeles() {
  const conteneur = document.getElementById('modeles');
  redessiner(conteneur, dessiner_modeles);
}

function dessiner_modeles(conteneur) {
  const fieldset = groupe_options('sous-titre-modeles');
  const en_cours = etat.telechargements_page;
  for (const m of etat.liste_modeles) {
    const id = m.identifiant;
    const radio = creer('input', {
      type: 'radio',
      name: 'modele',
      id: `modele-choix-${id}`,
      value: id,
      'aria-labelledby': `modele-${id}-nom`,
      'aria-describedby': `modele-${id}-etat modele-${id}-description`,
    });
    radio.checked = m.actif === true;
    radio.disabled = en_cours.size > 0;
    radio.addEventListener('change', () => {
      if (radio.checked) choisir_modele(m);
    });
    const barre = creer('progress', {
      classe: 'progression',
      id: `progression-${id}`,
      'aria-label': `Téléchargement de ${m.nom}`,
    });
    if (m.taille_attendue > 0) barre.max = m.taille_attendue;
    barre.value = en_cours.has(id) ? m.octets_locaux : 0;
    barre.hidden = !en_cours.has(id);
    const actions = creer('div', { classe: 'modele-actions' });
    for (const [libelle, principal] of boutons_modele(m, en_cours))
      actions.append(bouton_action(libelle, () => action_modele(libelle, m), principal, `${libelle} ${m.nom}`));
    fieldset.append(
      creer(
        'div',
        { classe: 'modele choix-option', id: `modele-${id}` },
        radio,
        creer(
          'label',
          { for: `modele-choix-${id}` },
          creer(
            'div',
            { classe: 'modele-entete' },
            creer('span', { classe: 'modele-nom', id: `modele-${id}-nom`, texte: m.nom }),
            creer('span', {
              classe: 'modele-etat',
              id: `modele-${id}-etat`,
              'data-etat': etat_donnee_modele(m),
              texte: libelle_modele(m, en_cours),
            }),
          ),
          creer('p', {
            classe: 'modele-description',
            id: `modele-${id}-description`,
            texte: `${m.description} ${formater_taille(m.taille_attendue)}.`,
          }),
        ),
        barre,
        actions,
      ),
    );
  }
  conteneur.append(fieldset);
}

export async function recharger_modeles() {
  etat.liste_modeles = await invoquer('etat_modeles');
  afficher_modeles();
}

// `recharger_modeles` after an action that changed the page state: when the
// read fails, the list is still drawn again, from the list in hand, and the
// read's failure is given.
async function recharger_ou_redessiner_modeles() {
  try {
    await recharger_modeles();
  } catch (e) {
    afficher_modeles();
    throw e;
  }
}

// The model choice: downloads the model when needed, then makes it the one
// in use. When it fails or is stopped, the radio that the user ticked no
// longer shows a choice that did not happen: the list is read again (a
// download may have left a partial file) and drawn with the model in use
// ticked, before the failure is shown.
function choisir_modele(m) {
  return executer_action(async () => {
    afficher_message(ZONE, `${m.nom} : préparation…`);
    try {
      etat.liste_modeles = await pendant_choix('model', m.identifiant, () =>
        invoquer('choisir_modele', { identifiant: m.identifiant }),
      );
    } catch (e) {
      await recharger_ou_redessiner_modeles();
      throw e;
    }
    afficher_modeles();
    afficher_message(ZONE, `${m.nom} est maintenant utilisé.`);
  }, 'Choix du modèle');
}

// A download started by a model's own button; the list is read again when
// the command answers, before its failure (a stop included) is shown.
export function lancer_telechargement(identifiant) {
  etat.telechargements_page.add(identifiant);
  afficher_modeles();
  return executer_action(async () => {
    let echec = null;
    try {
      await invoquer('telecharger_modele', { identifiant });
    } catch (e) {
      echec = { e };
    }
    etat.telechargements_page.delete(identifiant);
    // Drawn again also when the read fails, so that the entry loses its stop
    // button.
    await recharger_ou_redessiner_modeles();
    if (echec) throw echec.e;
  }, 'Téléchargement');
}

function action_modele(libelle, m) {
  const identifiant = m.identifiant;
  switch (libelle) {
    case 'Télécharger':
    case 'Reprendre':
      return lancer_telechargement(identifiant);
    case 'Arrêter':
      return executer_action(() => invoquer('interrompre_modele', { identifiant }), 'Arrêt');
    case 'Vérifier':
      return executer_action(async () => {
        afficher_message(ZONE, `Vérification de ${m.nom} en cours…`);
        let echec = null;
        try {
          await invoquer('verifier_modele', { identifiant });
          afficher_message(ZONE, `${m.nom} : empreinte conforme.`);
        } catch (e) {
          echec = { e };
        }
        await recharger_modeles();
        if (echec) throw echec.e;
      }, 'Vérification');
    case 'Supprimer':
      return executer_action(async () => {
        await invoquer('supprimer_modele', { identifiant });
        await recharger_modeles();
      }, 'Suppression');
    default:
      return undefined;
  }
}

function sur_progression_modele({ payload }) {
  const { identifiant, recus, total } = payload ?? {};
  const barre = document.getElementById(`progression-${identifiant}`);
  if (barre) {
    barre.hidden = false;
    barre.value = recus;
  }
  const libelle = document.getElementById(`modele-${identifiant}`)?.querySelector('.modele-etat');
  if (libelle) {
    const connu = etat.liste_modeles.find((m) => m.identifiant === identifiant);
    libelle.textContent = `${formater_taille(recus)} sur ${formater_taille(connu ? connu.taille_attendue : total)}`;
  }
}

export async function initialiser_modeles() {
  try {
    await recharger_modeles();
  } catch (e) {
    afficher_message(ZONE, 'La liste des modèles n’a pas pu être lue.', true);
    journaliser('etat_modeles', texte_echec(e));
    return;
  }
  await ecouter('modele-progression', sur_progression_modele).catch(() => {});
}
