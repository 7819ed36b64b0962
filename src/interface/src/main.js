// The page's entry script: the start sequence, the header's window buttons,
// the footer and the listener of dictation problems.
import { initialiser_demarrage } from './demarrage.js';
import { editeur_substitutions, editeur_vocabulaire } from './editeurs.js';
import {
  annoncer_chargement,
  appliquer_avances,
  brancher_avances,
  construire_formulaire,
  etat,
  finir_chargement,
  modifier,
  remplir_formulaire,
  sauvegarder_reglages,
} from './formulaire.js';
import { afficher_historique } from './historique.js';
import {
  afficher_message,
  cacher_fenetre,
  ecouter,
  ecrire_message,
  invoquer,
  journaliser,
  reduire_fenetre,
  texte_echec,
} from './hote.js';
import { definir_plateforme, initialiser_modeles, initialiser_moteurs } from './listes.js';

function texte(id, valeur) {
  const el = document.getElementById(id);
  if (el) el.textContent = valeur;
}

// 1. The header's buttons minimise and hide the page's own window. The
// button clicked drops its hover look until the pointer moves over it again,
// so that it does not show it when the window comes back.
function brancher_boutons_fenetre() {
  const brancher = (id, action) => {
    const bouton = document.getElementById(id);
    bouton.addEventListener('click', () => {
      bouton.classList.add('survol-suspendu');
      action().catch((e) => journaliser(`Action « ${id} » refusee ou en echec :`, e));
    });
    bouton.addEventListener('pointermove', () => bouton.classList.remove('survol-suspendu'));
  };
  brancher('reduire', reduire_fenetre);
  brancher('fermer', cacher_fenetre);
}

// A control of the panel that takes the focus is brought into it whole, with
// the scroll margin that leaves room for its focus ring: WebKitGTK scrolls a
// text field only as far as its caret. The control that gets the focus back
// when the window does is left where the user scrolled the panel.
function montrer_foyer_entier() {
  let dernier = null;
  document.addEventListener('focusin', (e) => {
    const el = e.target;
    if (el !== dernier && el instanceof Element && el.closest('.panneau')) el.scrollIntoView({ block: 'nearest' });
    dernier = el;
  });
}

// 2. The footer's version, platform and typing method.
async function afficher_plateforme() {
  try {
    const p = await invoquer('etat_plateforme');
    texte('version', p.version);
    texte('plateforme', p.plateforme);
    texte('injection', p.injection);
    definir_plateforme(p.plateforme);
  } catch (e) {
    for (const id of ['version', 'plateforme', 'injection']) texte(id, 'indisponible');
    journaliser('Etat de la plateforme illisible', texte_echec(e));
  }
}

// 3. The footer's copyright line, with the year in which the page started.
function afficher_copyright() {
  texte('copyright', `© ${new Date().getFullYear()} FALMOREX`);
}

// 5. A failed dictation's message, shown in the settings' message area.
function ecouter_problemes() {
  ecouter('dictee-probleme', ({ payload }) => {
    ecrire_message('message-reglages', String(payload));
    journaliser('dictée', payload);
  }).catch(() => {});
}

// 6. The settings: form, path, editors and history.
async function initialiser_reglages() {
  const conteneur = document.getElementById('reglages');
  annoncer_chargement(conteneur);
  let microphones = null;
  try {
    microphones = await invoquer('microphones');
  } catch (e) {
    journaliser('microphones illisibles', texte_echec(e));
  }
  construire_formulaire(conteneur, microphones);
  brancher_avances();
  try {
    etat.reglages_page = await invoquer('lire_reglages');
    etat.reglages_defaut = await invoquer('reglages_par_defaut');
  } catch (e) {
    finir_chargement(conteneur);
    afficher_message('message-reglages', 'Les réglages n’ont pas pu être lus.', true);
    journaliser('lire_reglages', texte_echec(e));
    return;
  }
  remplir_formulaire(etat.reglages_page);
  document.getElementById('avances').checked = etat.reglages_page.show_advanced === true;
  appliquer_avances();
  finir_chargement(conteneur);
  try {
    texte('chemin-reglages', await invoquer('chemin_reglages'));
  } catch (e) {
    journaliser('chemin_reglages', texte_echec(e));
  }
  const sauveur = (cle) => async (liste) => {
    if (!etat.reglages_page) return;
    modifier(cle, liste);
    await sauvegarder_reglages();
  };
  editeur_vocabulaire(() => etat.reglages_page?.vocabulary, sauveur('vocabulary'));
  editeur_substitutions(() => etat.reglages_page?.substitutions, sauveur('substitutions'));
  await afficher_historique();
}

export function demarrer_page() {
  montrer_foyer_entier();
  brancher_boutons_fenetre();
  afficher_plateforme();
  afficher_copyright();
  initialiser_demarrage();
  ecouter_problemes();
  initialiser_reglages();
  initialiser_moteurs();
  initialiser_modeles();
}

demarrer_page();
