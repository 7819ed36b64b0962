// The two list editors of the settings: the vocabulary (terms given to the
// engine before it transcribes) and the substitutions (replacements applied
// to the text after it). Each is given a reader of the current list in the
// page's settings and a saver that stores a new list and waits for the save.
import { creer } from './hote.js';

const BUDGET = 600;

// The terms of the vocabulary box: one a line, trimmed, blank lines dropped,
// duplicates kept.
export function lire_termes(texte) {
  return texte
    .split('\n')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

// The counter under the box: how many terms, and how much of the engine's
// prompt budget they take (counted in UTF-16 code units, joined by ", ").
export function afficher_budget(termes) {
  const n = termes.length;
  if (n === 0) return 'Aucun terme saisi. Vos substitutions peuvent quand même en fournir.';
  const longueur = termes.join(', ').length;
  const s = n > 1 ? 's' : '';
  let texte = `${n} terme${s} saisi${s}, ${longueur} caractères sur les ${BUDGET} du budget.`;
  if (longueur > BUDGET) texte += ' Les termes au-delà seront ignorés.';
  return texte;
}

export function editeur_vocabulaire(lire, enregistrer) {
  const termes = lire() ?? [];
  const boite = creer('textarea', {
    id: 'vocabulaire-liste',
    rows: '6',
    spellcheck: 'false',
    'aria-label': 'Vocabulaire, un terme par ligne',
    placeholder: 'Lefebvre\nDoliprane\nMontélimar',
  });
  boite.value = termes.join('\n');
  const compteur = creer('p', { classe: 'reglage-aide', texte: afficher_budget(termes) });
  boite.addEventListener('input', () => {
    compteur.textContent = afficher_budget(lire_termes(boite.value));
  });
  boite.addEventListener('change', async () => {
    const nouveaux = lire_termes(boite.value);
    compteur.textContent = afficher_budget(nouveaux);
    await enregistrer(nouveaux);
    boite.value = nouveaux.join('\n');
  });
  document.getElementById('vocabulaire').append(
    creer(
      'fieldset',
      { classe: 'groupe' },
      creer('legend', { texte: 'Vocabulaire' }),
      creer('p', {
        classe: 'reglage-aide',
        texte:
          'Un terme par ligne : noms propres, termes de votre métier, acronymes. Ils sont donnés à la reconnaissance vocale avant qu’elle transcrive, pour qu’elle les écrive correctement du premier coup. Rien n’est remplacé après coup, donc un terme d’ici ne peut pas corriger de travers.',
      }),
      creer('p', {
        classe: 'reglage-aide',
        texte:
          'Vos substitutions y contribuent aussi : quand leur remplacement ressemble à un terme (un nom, un acronyme), il est ajouté à cette liste avant la transcription, sans que vous ayez à le ressaisir. Les corrections de tournure, elles, ne le sont pas. Ces termes partagent le budget ci-dessous.',
      }),
      boite,
      compteur,
    ),
  );
}

export function editeur_substitutions(lire, enregistrer) {
  const conteneur = document.getElementById('substitutions');
  const regles = () => (lire() ?? []).map((r) => ({ ...r }));

  async function enregistrer_liste(liste) {
    await enregistrer(liste);
    dessiner();
  }

  function ligne(regle, i) {
    const numero = i + 1;
    const de = creer('input', {
      type: 'text',
      placeholder: 'ce que je dis',
      'aria-label': `Texte recherché, règle ${numero}`,
    });
    de.value = regle.from ?? '';
    const vers = creer('input', {
      type: 'text',
      placeholder: 'ce qui est écrit',
      'aria-label': `Texte de remplacement, règle ${numero}`,
    });
    vers.value = regle.to ?? '';
    const casse = creer('input', { type: 'checkbox', id: `casse-${i}`, classe: 'interrupteur' });
    casse.checked = regle.case_sensitive === true;
    const retirer = creer('button', {
      type: 'button',
      classe: 'action',
      'aria-label': `Retirer la règle ${numero}`,
      texte: 'Retirer',
    });
    const changer = (modification) => {
      const liste = regles();
      if (i >= liste.length) return;
      Object.assign(liste[i], modification);
      enregistrer_liste(liste);
    };
    // A text is saved when its input loses the focus after a change; the
    // blur also catches a text put back by a redraw (see rendre_focus).
    const texte_saisi = (input, cle) => {
      let envoye = input.value;
      const valider = () => {
        if (!input.isConnected || input.value === envoye) return;
        envoye = input.value;
        changer({ [cle]: input.value });
      };
      input.addEventListener('change', valider);
      input.addEventListener('blur', valider);
    };
    texte_saisi(de, 'from');
    texte_saisi(vers, 'to');
    casse.addEventListener('change', () => changer({ case_sensitive: casse.checked }));
    retirer.addEventListener('click', () => enregistrer_liste(regles().filter((_, k) => k !== i)));
    return creer(
      'div',
      { classe: 'substitution' },
      de,
      creer('span', { classe: 'substitution-fleche', 'aria-hidden': 'true', texte: '→' }),
      vers,
      casse,
      creer('label', { for: `casse-${i}`, title: 'La casse compte', texte: 'Aa' }),
      retirer,
    );
  }

  // Where the focus is in the block, to put it back after a redraw: the row
  // and the control's place in it (or the add button), with the text typed
  // there and not yet saved, which the redrawn input takes back.
  function position_focus(ajouter) {
    const actif = document.activeElement;
    if (!actif || !conteneur.contains(actif)) return null;
    if (actif === ajouter) return { rangee: -1 };
    const rangee = actif.closest('.substitution');
    if (!rangee) return null;
    return {
      rangee: [...conteneur.querySelectorAll('.substitution')].indexOf(rangee),
      place: [...rangee.children].indexOf(actif),
      texte: actif.tagName === 'INPUT' && actif.type === 'text' ? actif.value : null,
    };
  }

  function rendre_focus(p, ajouter) {
    if (!p) return;
    const cible = p.rangee < 0 ? ajouter : conteneur.querySelectorAll('.substitution')[p.rangee]?.children[p.place];
    if (!cible) return;
    cible.focus();
    if (p.texte !== null && p.texte !== undefined && cible.tagName === 'INPUT') cible.value = p.texte;
  }

  let ajouter = null;
  function dessiner() {
    const focus = position_focus(ajouter);
    ajouter = creer('button', { type: 'button', classe: 'action', texte: 'Ajouter une substitution' });
    ajouter.addEventListener('click', () =>
      enregistrer_liste([...regles(), { from: '', to: '', case_sensitive: false }]),
    );
    conteneur.replaceChildren(
      creer(
        'fieldset',
        { classe: 'groupe' },
        creer('legend', { texte: 'Substitutions' }),
        creer('p', {
          classe: 'reglage-aide',
          texte:
            'Remplacements appliqués automatiquement au texte dicté : abréviations, corrections, termes techniques. La casse est ignorée sauf si vous cochez la case.',
        }),
        ...regles().map(ligne),
        ajouter,
      ),
    );
    rendre_focus(focus, ajouter);
  }

  dessiner();
}
