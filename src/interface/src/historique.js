// The list of recent dictations, read afresh from the program each time it is
// drawn: each entry can be copied, and the whole history cleared.
import { afficher_message, creer, invoquer, journaliser, texte_echec } from './hote.js';

const CONFIRMATION_EFFACEMENT = 'Effacer toutes les dictées conservées ? Cette action est définitive.';

// The instant of an entry (Unix seconds): its ISO 8601 form in UTC, and its
// local date and time in the webview's default format; null when the page's
// dates cannot hold it (the file accepts any unsigned 64-bit time).
export function instant_entree(at) {
  const date = new Date(Number(at) * 1000);
  if (!Number.isFinite(date.getTime())) return null;
  return { iso: date.toISOString(), local: date.toLocaleString() };
}

async function copier(texte) {
  try {
    if (!navigator.clipboard) throw new Error('presse-papiers indisponible');
    await navigator.clipboard.writeText(texte);
    afficher_message('message-reglages', 'Copié.');
  } catch (e) {
    afficher_message('message-reglages', `Copie impossible : ${texte_echec(e)}`, true);
  }
}

async function effacer(bouton) {
  if (!window.confirm(CONFIRMATION_EFFACEMENT)) return;
  bouton.disabled = true;
  try {
    await invoquer('effacer_historique');
    afficher_message('message-reglages', 'Historique effacé.');
    await afficher_historique();
  } catch (e) {
    afficher_message('message-reglages', `Effacement impossible : ${texte_echec(e)}`, true);
  } finally {
    bouton.disabled = false;
  }
}

// Reads the history and draws its block again; nothing at all when it is
// empty or cannot be read.
export async function afficher_historique() {
  let entrees = [];
  try {
    entrees = await invoquer('etat_historique');
  } catch (e) {
    journaliser('etat_historique', texte_echec(e));
  }
  const conteneur = document.getElementById('historique');
  conteneur.replaceChildren();
  if (!Array.isArray(entrees) || entrees.length === 0) return;
  const liste = creer('ul', { classe: 'historique' });
  for (const [i, entree] of entrees.entries()) {
    const instant = instant_entree(entree.at);
    const copie = creer('button', {
      type: 'button',
      classe: 'action',
      'aria-label': `Copier la dictée ${i + 1}`,
      texte: 'Copier',
    });
    copie.addEventListener('click', () => copier(entree.text));
    liste.append(
      creer(
        'li',
        {},
        instant ? creer('time', { datetime: instant.iso, texte: instant.local }) : creer('span'),
        creer('span', { classe: 'historique-texte', texte: entree.text }),
        copie,
      ),
    );
  }
  const bouton = creer('button', { type: 'button', classe: 'action action-danger', texte: 'Effacer l’historique' });
  bouton.addEventListener('click', () => effacer(bouton));
  conteneur.append(
    creer(
      'fieldset',
      { classe: 'groupe' },
      creer('legend', { texte: `Dictées récentes (${entrees.length})` }),
      liste,
      bouton,
    ),
  );
}
