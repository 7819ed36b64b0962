// The start-at-login switch of the "Démarrage" group. Its truth is the
// system's start entry, read and changed through the program; the switch
// always shows the state read back.
import { ecrire_message, invoquer, journaliser, texte_echec } from './hote.js';

export async function initialiser_demarrage() {
  const bascule = document.getElementById('demarrage');
  try {
    bascule.checked = (await invoquer('demarrage_automatique')) === true;
  } catch (e) {
    ecrire_message('message-reglages', "L'état du démarrage automatique n'a pas pu être lu.");
    journaliser('demarrage_automatique', texte_echec(e));
    return;
  }
  bascule.disabled = false;
  bascule.addEventListener('change', async () => {
    const voulu = bascule.checked;
    bascule.disabled = true;
    ecrire_message('message-reglages', '');
    try {
      bascule.checked = (await invoquer('definir_demarrage_automatique', { actif: voulu })) === true;
    } catch (e) {
      const texte = texte_echec(e);
      ecrire_message('message-reglages', texte);
      journaliser('definir_demarrage_automatique', texte);
      try {
        bascule.checked = (await invoquer('demarrage_automatique')) === true;
      } catch {
        // The switch keeps the position the user gave it.
      }
    } finally {
      bascule.disabled = false;
    }
  });
}
