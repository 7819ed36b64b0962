// The page's entry script. The desktop host gives the page `window.__ivorel`
// (invoke, listen, its own window); the page's modules build on it.
const hote = window.__ivorel;

export function demarrer_page() {
  document.documentElement.dataset.hote = hote ? 'pret' : 'absent';
}

demarrer_page();
