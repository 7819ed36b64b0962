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
    // The counter says how much of the budget the terms take.
    'aria-describedby': 'vocabulaire-budget',
  });
  boite.value = termes.join('\n');
  const compteur = creer('p', { classe: 'reglage-aide', id: 'vocabulaire-budget', texte: afficher_budget(termes) });
  boite.addEventListener('input', () => {
    compteur.textContent = afficher_budget(lire_termes(boite.value));
  });
  boite.addEventListener('change', async () => {
    const texte = boite.value;
    const nouveaux = lire_termes(texte);
    compteur.textContent = afficher_budget(nouveaux);
    await enregistrer(nouveaux);
    // Tidied to the saved terms, unless the user typed on while the save
    // ran: that newer text stays, and is saved at its own change.
    if (boite.value === texte) boite.value = nouveaux.join('\n');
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

// The substitutions editor. Each rule has an identity of its own on the
// page, kept beside the list of the page's settings, so that an edit, the
// focus and a text being typed stay with their rule whatever the rows above
// it become while a save runs. A text is saved once, when the user leaves
// its field after changing it; a redraw carries the field over (text, caret)
// and never saves it.
export function editeur_substitutions(lire, enregistrer) {
  const conteneur = document.getElementById('substitutions');
  let prochaine = 1;
  // The identities of the rules of `lire()`, in list order.
  let identites = [];
  const regles = () => (lire() ?? []).map((r) => ({ ...r }));
  const synchroniser = () => {
    const n = (lire() ?? []).length;
    if (identites.length !== n) identites = Array.from({ length: n }, () => prochaine++);
  };
  let en_redessin = false;

  // Hands a new list to the saver, with the identities of its rules, then
  // redraws the block from the list that the save leaves.
  async function enregistrer_liste(liste, nouvelles_identites) {
    identites = nouvelles_identites;
    await enregistrer(liste);
    dessiner();
  }

  // The rule `identite` changed as `modification`, built from the current
  // list; nothing when the rule is gone.
  function changer(identite, modification) {
    synchroniser();
    const k = identites.indexOf(identite);
    if (k < 0) return;
    const liste = regles();
    Object.assign(liste[k], modification);
    enregistrer_liste(liste, [...identites]);
  }

  function ligne(regle, i) {
    const identite = identites[i];
    const numero = i + 1;
    const de = creer('input', {
      type: 'text',
      placeholder: 'ce que je dis',
      'aria-label': `Texte recherché, règle ${numero}`,
      'data-champ': 'from',
    });
    de.value = regle.from ?? '';
    const vers = creer('input', {
      type: 'text',
      placeholder: 'ce qui est écrit',
      'aria-label': `Texte de remplacement, règle ${numero}`,
      'data-champ': 'to',
    });
    vers.value = regle.to ?? '';
    const casse = creer('input', {
      type: 'checkbox',
      id: `casse-${i}`,
      classe: 'interrupteur',
      'aria-label': `La casse compte, règle ${numero}`,
      'data-champ': 'case_sensitive',
    });
    casse.checked = regle.case_sensitive === true;
    const retirer = creer('button', {
      type: 'button',
      classe: 'action',
      'aria-label': `Retirer la règle ${numero}`,
      'data-champ': 'retirer',
      texte: 'Retirer',
    });
    // Saved when the user leaves the field, or presses Enter in it (the
    // focus then stays), with a text that differs from the rule's stored
    // one; a field that a redraw removes saves nothing (the redrawn field
    // takes its text over).
    for (const [input, cle] of [
      [de, 'from'],
      [vers, 'to'],
    ]) {
      const enregistrer_texte = () => {
        if (en_redessin || !input.isConnected) return;
        synchroniser();
        const k = identites.indexOf(identite);
        if (k < 0) return;
        if (input.value === ((lire() ?? [])[k]?.[cle] ?? '')) return;
        changer(identite, { [cle]: input.value });
      };
      input.addEventListener('blur', enregistrer_texte);
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter' || e.isComposing) return;
        e.preventDefault();
        enregistrer_texte();
      });
    }
    casse.addEventListener('change', () => changer(identite, { case_sensitive: casse.checked }));
    retirer.addEventListener('click', () => {
      synchroniser();
      const k = identites.indexOf(identite);
      if (k < 0) return;
      enregistrer_liste(
        regles().filter((_, j) => j !== k),
        identites.filter((x) => x !== identite),
      );
    });
    return creer(
      'div',
      { classe: 'substitution', 'data-regle': String(identite) },
      de,
      creer('span', { classe: 'substitution-fleche', 'aria-hidden': 'true', texte: '→' }),
      vers,
      casse,
      creer('label', { for: `casse-${i}`, title: 'La casse compte', texte: 'Aa' }),
      retirer,
    );
  }

  // Where the focus is in the block, to put it back after a redraw: the rule
  // and the control (or the add button), with a text field's text, caret and
  // selection.
  function position_focus(ajouter) {
    const actif = document.activeElement;
    if (!actif || !conteneur.contains(actif)) return null;
    if (actif === ajouter) return { ajouter: true };
    const rangee = actif.closest('.substitution');
    if (!rangee || !actif.dataset.champ) return null;
    const texte = actif.tagName === 'INPUT' && actif.type === 'text';
    return {
      regle: rangee.dataset.regle,
      champ: actif.dataset.champ,
      texte: texte ? actif.value : null,
      debut: texte ? actif.selectionStart : null,
      fin: texte ? actif.selectionEnd : null,
      sens: texte ? actif.selectionDirection : null,
    };
  }

  function rendre_focus(p, ajouter) {
    if (!p) return;
    if (p.ajouter) {
      ajouter.focus();
      return;
    }
    const rangee = [...conteneur.querySelectorAll('.substitution')].find((r) => r.dataset.regle === p.regle);
    const cible = rangee?.querySelector(`[data-champ="${p.champ}"]`);
    if (!cible) return;
    if (p.texte !== null) cible.value = p.texte;
    cible.focus();
    if (p.texte !== null) cible.setSelectionRange(p.debut, p.fin, p.sens ?? 'none');
  }

  let ajouter = null;
  function dessiner() {
    synchroniser();
    const focus = position_focus(ajouter);
    const nouveau = creer('button', { type: 'button', classe: 'action', texte: 'Ajouter une substitution' });
    nouveau.addEventListener('click', () =>
      enregistrer_liste([...regles(), { from: '', to: '', case_sensitive: false }], [...identites, prochaine++]),
    );
    const bloc = creer(
      'fieldset',
      { classe: 'groupe' },
      creer('legend', { texte: 'Substitutions' }),
      creer('p', {
        classe: 'reglage-aide',
        texte:
          'Remplacements appliqués automatiquement au texte dicté : abréviations, corrections, termes techniques. La casse est ignorée sauf si vous cochez la case.',
      }),
      ...regles().map(ligne),
      nouveau,
    );
    en_redessin = true;
    try {
      conteneur.replaceChildren(bloc);
      ajouter = nouveau;
      rendre_focus(focus, ajouter);
    } finally {
      en_redessin = false;
    }
  }

  dessiner();
}
