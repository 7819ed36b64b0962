// Host calls and the helpers every part of the page shares. The desktop host
// gives the page `window.__ivorel` (invoquer, ecouter, fenetre); a failed
// call rejects with the command's message, a string.

function pont() {
  return globalThis.window?.__ivorel;
}

// Invokes a command of the program with its named arguments.
export function invoquer(commande, args = {}) {
  const h = pont();
  if (!h) return Promise.reject('hôte absent');
  return h.invoquer(commande, args);
}

// Subscribes to an event; `rappel` gets {payload}.
export function ecouter(evenement, rappel) {
  const h = pont();
  if (!h) return Promise.reject('hôte absent');
  return h.ecouter(evenement, rappel);
}

// The page's own window: minimise it, hide it.
export function reduire_fenetre() {
  const h = pont();
  return h ? h.fenetre.reduire() : Promise.reject('hôte absent');
}
export function cacher_fenetre() {
  const h = pont();
  return h ? h.fenetre.cacher() : Promise.reject('hôte absent');
}

// The text of a failure: a command's message as it came, else the message of
// an error.
export function texte_echec(e) {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// One error line on the developer console: a fixed label, then the detail.
export function journaliser(libelle, detail) {
  console.error(libelle, detail);
}

// Shows `texte` in a message area; the error marking follows `erreur`, so an
// empty text also clears it.
export function afficher_message(zone, texte, erreur = false) {
  const el = document.getElementById(zone);
  if (!el) return;
  el.textContent = texte;
  el.classList.toggle('message-erreur', erreur);
}

// Writes a text into a message area and leaves its error marking as it is.
export function ecrire_message(zone, texte) {
  const el = document.getElementById(zone);
  if (el) el.textContent = texte;
}

// Runs one engine or model action: empties the Transcription message area,
// runs it, and shows its failure there as "label : message".
export async function executer_action(action, libelle) {
  afficher_message('message-modeles', '');
  try {
    await action();
  } catch (e) {
    const texte = texte_echec(e);
    afficher_message('message-modeles', `${libelle} : ${texte}`, true);
    journaliser(libelle, texte);
  }
}

// A byte count as a size: "488 Mo" below 1000 MB, "1.53 Go" from there on.
export function formater_taille(octets) {
  const mo = octets / 1000000;
  if (mo >= 1000) return `${(mo / 1000).toFixed(2)} Go`;
  return `${Math.round(mo)} Mo`;
}

// Builds an element: `proprietes` may hold `classe` (text or list), `texte`
// (set as text, never parsed as markup) and any attribute; `enfants` are
// nodes or texts.
export function creer(balise, proprietes = {}, ...enfants) {
  const el = document.createElement(balise);
  for (const [nom, valeur] of Object.entries(proprietes)) {
    if (valeur === undefined || valeur === null || valeur === false) continue;
    if (nom === 'classe') el.className = Array.isArray(valeur) ? valeur.filter(Boolean).join(' ') : valeur;
    else if (nom === 'texte') el.textContent = valeur;
    else el.setAttribute(nom, valeur === true ? '' : String(valeur));
  }
  for (const enfant of enfants) {
    if (enfant === null || enfant === undefined || enfant === false) continue;
    el.append(enfant);
  }
  return el;
}
