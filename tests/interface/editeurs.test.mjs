// The vocabulary and substitution editors, the history and the start-at-login
// switch against the stand-in host.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appels, attendre, attendre_repos, calmer, capture, navigateur_partage, texte } from './outils.mjs';

const navigateur = navigateur_partage();

const page_prete = navigateur.prete;
const nombre = (page, nom) => page.evaluate((n) => window.__essai.noms().filter((x) => x === n).length, nom);
const ecritures = async (page) => (await appels(page)).filter(([c]) => c === 'ecrire_reglages').map(([, a]) => a.reglages);
const compteur = (page) => texte(page, '#vocabulaire .reglage-aide:last-child');

describe('the vocabulary box', () => {
  const cas = [
    {
      saisie: '  \nabc\n\nde   ',
      pendant: '2 termes saisis, 7 caractères sur les 600 du budget.',
      termes: ['abc', 'de'],
      boite: 'abc\nde',
    },
    { saisie: 'abc', pendant: '1 terme saisi, 3 caractères sur les 600 du budget.', termes: ['abc'], boite: 'abc' },
    {
      saisie: '',
      pendant: 'Aucun terme saisi. Vos substitutions peuvent quand même en fournir.',
      termes: [],
      boite: '',
    },
  ];
  for (const c of cas) {
    test(JSON.stringify(c.saisie), async () => {
      const { page } = await page_prete({ reglages: { vocabulary: ['Lefebvre'] } });
      const boite = page.locator('#vocabulaire-liste');
      assert.equal(await boite.inputValue(), 'Lefebvre');
      assert.equal(await compteur(page), '1 terme saisi, 8 caractères sur les 600 du budget.');
      await boite.fill(c.saisie);
      // Counted as typed; nothing saved until the box loses the focus.
      assert.equal(await compteur(page), c.pendant);
      await page.clock.runFor(1000);
      await calmer(page);
      assert.equal(await nombre(page, 'ecrire_reglages'), 0);
      await boite.blur();
      await attendre(page, () => window.__essai.noms().includes('ecrire_reglages'));
      await attendre(page, (b) => document.getElementById('vocabulaire-liste').value === b, c.boite);
      assert.deepEqual((await ecritures(page))[0].vocabulary, c.termes);
      assert.equal(await texte(page, '#message-reglages'), 'Réglages enregistrés.');
      await page.context().close();
    });
  }
});

describe('text typed in the vocabulary box while its save runs stays, and is saved next', () => {
  for (const echec of [null, 'Écriture impossible : Permission denied (os error 13)']) {
    test(echec ? 'the save fails' : 'the save succeeds', async () => {
      const { page } = await page_prete({ reglages: { vocabulary: ['Lefebvre'] } });
      const boite = page.locator('#vocabulaire-liste');
      await page.evaluate(() => window.__essai.retenir('ecrire_reglages'));
      await boite.fill('Lefebvre\n  Doliprane  ');
      await boite.blur();
      await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
      // Back in the box while the write is on its way.
      await boite.click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('\nMontélimar');
      await page.evaluate((e) => {
        if (e) window.__essai.echecs.ecrire_reglages = e;
        window.__essai.lacher('ecrire_reglages');
        window.__essai.liberer('ecrire_reglages');
      }, echec);
      await attendre(page, () => document.getElementById('message-reglages').textContent !== '');
      await attendre_repos(page);
      assert.equal(
        await texte(page, '#message-reglages'),
        echec ? `Enregistrement impossible : ${echec}` : 'Réglages enregistrés.',
      );
      assert.equal(await boite.inputValue(), 'Lefebvre\n  Doliprane  \nMontélimar');
      assert.equal(await compteur(page), '3 termes saisis, 31 caractères sur les 600 du budget.');
      // Left again: all three terms written, and the box tidied.
      await page.evaluate(() => delete window.__essai.echecs.ecrire_reglages);
      await boite.blur();
      await attendre(page, () => window.__essai.etat.reglages.vocabulary.length === 3);
      await attendre(page, () => document.getElementById('vocabulaire-liste').value === 'Lefebvre\nDoliprane\nMontélimar');
      assert.deepEqual((await ecritures(page)).at(-1).vocabulary, ['Lefebvre', 'Doliprane', 'Montélimar']);
      await page.context().close();
    });
  }
});

test('Enter in a substitution field keeps the rule at once, and the focus stays', async () => {
  const { page } = await page_prete({ reglages: { substitutions: [{ from: 'stp', to: 's’il te', case_sensitive: false }] } });
  const vers = page.getByLabel('Texte de remplacement, règle 1');
  await vers.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' plaît');
  await page.keyboard.press('Enter');
  await attendre_repos(page);
  assert.deepEqual(await page.evaluate(() => window.__essai.etat.reglages.substitutions[0].to), 's’il te plaît');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Texte de remplacement, règle 1');
  // Leaving it afterwards writes nothing more: the rule is kept as it is.
  await page.keyboard.press('Tab');
  await attendre_repos(page);
  assert.equal(await nombre(page, 'ecrire_reglages'), 1);
  await page.context().close();
});

test('substitutions: add, edit as typed, case, remove, each saved at once', async () => {
  const { page } = await page_prete({
    reglages: {
      substitutions: [
        { from: 'stp', to: "s'il te plaît", case_sensitive: false },
        { from: 'ivo', to: 'Ivorel', case_sensitive: true },
      ],
    },
  });
  const regles = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#substitutions .substitution')].map((r) => {
        const [de, , vers, casse, aa, retirer] = r.children;
        return [de.value, vers.value, casse.checked, casse.id, aa.htmlFor, de.getAttribute('aria-label'), retirer.getAttribute('aria-label')];
      }),
    );
  const stockees = () => page.evaluate(() => window.__essai.etat.reglages.substitutions);
  assert.deepEqual(await regles(), [
    ['stp', "s'il te plaît", false, 'casse-0', 'casse-0', 'Texte recherché, règle 1', 'Retirer la règle 1'],
    ['ivo', 'Ivorel', true, 'casse-1', 'casse-1', 'Texte recherché, règle 2', 'Retirer la règle 2'],
  ]);

  await page.getByRole('button', { name: 'Ajouter une substitution' }).click();
  await attendre(page, () => document.querySelectorAll('.substitution').length === 3);
  assert.deepEqual((await stockees())[2], { from: '', to: '', case_sensitive: false });
  assert.deepEqual((await regles())[2].slice(0, 3), ['', '', false]);

  // Texts are saved as typed, spaces at either end kept.
  await page.getByLabel('Texte recherché, règle 3').fill('  bjr ');
  await page.getByLabel('Texte recherché, règle 3').blur();
  await attendre(page, () => window.__essai.etat.reglages.substitutions[2].from === '  bjr ');
  await page.getByLabel('Texte de remplacement, règle 3').fill('bonjour ');
  await page.getByLabel('Texte de remplacement, règle 3').blur();
  await attendre(page, () => window.__essai.etat.reglages.substitutions[2].to === 'bonjour ');
  await page.locator('#casse-2').check();
  await attendre(page, () => window.__essai.etat.reglages.substitutions[2].case_sensitive === true);
  assert.equal(await page.locator('label[for=casse-2]').getAttribute('title'), 'La casse compte');
  await capture(page, 'substitutions', '#substitutions');

  // "Retirer" on the second of three: the others saved, renumbered.
  await page.getByRole('button', { name: 'Retirer la règle 2' }).click();
  await attendre(page, () => window.__essai.etat.reglages.substitutions.length === 2);
  await calmer(page);
  assert.deepEqual(await regles(), [
    ['stp', "s'il te plaît", false, 'casse-0', 'casse-0', 'Texte recherché, règle 1', 'Retirer la règle 1'],
    ['  bjr ', 'bonjour ', true, 'casse-1', 'casse-1', 'Texte recherché, règle 2', 'Retirer la règle 2'],
  ]);
  // A form save keeps the list that the editor last saved.
  await page.locator('#r-auto_enter').check();
  await page.clock.runFor(400);
  await attendre(page, () => window.__essai.etat.reglages.auto_enter === true);
  assert.equal((await stockees()).length, 2);
  await page.context().close();
});

test('a redraw after a save keeps the focus and what is being typed', async () => {
  const { page } = await page_prete({ reglages: { substitutions: [{ from: 'a', to: 'b', case_sensitive: false }] } });
  await page.evaluate(() => window.__essai.retenir('ecrire_reglages'));
  const de = page.getByLabel('Texte recherché, règle 1');
  await de.fill('stp');
  await page.keyboard.press('Tab');
  // The save of "from" is under way while the replacement is typed.
  await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
  await page.keyboard.type('svp');
  await page.evaluate(() => {
    window.__essai.lacher('ecrire_reglages');
    window.__essai.liberer('ecrire_reglages');
  });
  await attendre(page, () => window.__essai.etat.reglages.substitutions[0].from === 'stp');
  await calmer(page);
  const focus = await page.evaluate(() => [document.activeElement.getAttribute('aria-label'), document.activeElement.value]);
  assert.deepEqual(focus, ['Texte de remplacement, règle 1', 'svp']);
  await page.keyboard.type('!');
  await page.keyboard.press('Tab');
  await attendre(page, () => window.__essai.etat.reglages.substitutions[0].to === 'svp!');
  await page.context().close();
});

describe('substitution edits stay with their rule through a redraw', () => {
  const trois = [
    { from: 'a', to: '1', case_sensitive: false },
    { from: 'b', to: '2', case_sensitive: false },
    { from: 'c', to: '3', case_sensitive: false },
  ];
  const lignes = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('#substitutions .substitution')].map((r) => `${r.children[0].value}→${r.children[2].value}`),
    );
  const stockees = (page) =>
    page.evaluate(() => window.__essai.etat.reglages.substitutions.map((r) => `${r.from}→${r.to}`));
  const focus = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      return [a.getAttribute('aria-label'), a.value, a.selectionStart, a.selectionEnd];
    });

  test('a rule removed while another is being edited: the edit goes to its own rule', async () => {
    const { page } = await page_prete({ reglages: { substitutions: trois } });
    await page.evaluate(() => window.__essai.retenir('ecrire_reglages'));
    await page.getByRole('button', { name: 'Retirer la règle 1' }).click();
    await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
    // The rows still show three rules while the removal's write is pending.
    const b = page.getByLabel('Texte recherché, règle 2');
    await b.click();
    await page.keyboard.press('End');
    await page.keyboard.type('X');
    await page.evaluate(() => {
      window.__essai.lacher('ecrire_reglages');
      window.__essai.liberer('ecrire_reglages');
    });
    await attendre(page, () => document.querySelectorAll('#substitutions .substitution').length === 2);
    await calmer(page);
    // Redrawn: b is now rule 1, still focused with its text and caret.
    assert.deepEqual(await focus(page), ['Texte recherché, règle 1', 'bX', 2, 2]);
    assert.deepEqual(await lignes(page), ['bX→2', 'c→3']);
    assert.deepEqual(await stockees(page), ['b→2', 'c→3']);
    await page.keyboard.press('Tab');
    await attendre(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
    await calmer(page);
    assert.deepEqual(await stockees(page), ['bX→2', 'c→3']);
    assert.deepEqual(await lignes(page), ['bX→2', 'c→3']);
    await page.context().close();
  });

  test('typing while a redraw comes: one write, when the field is left, and the caret stays', async () => {
    const { page } = await page_prete({ reglages: { substitutions: trois.slice(0, 2) } });
    await page.evaluate(() => window.__essai.retenir('ecrire_reglages'));
    await page.locator('#casse-0').check();
    await attendre(page, () => window.__essai.en_attente('ecrire_reglages') === 1);
    const b = page.getByLabel('Texte recherché, règle 2');
    await b.click();
    await page.keyboard.press('End');
    await page.keyboard.type('xy');
    await page.keyboard.press('ArrowLeft');
    // The case change's write answers: the block is redrawn under the caret.
    await page.evaluate(() => {
      window.__essai.lacher('ecrire_reglages');
      window.__essai.liberer('ecrire_reglages');
    });
    await attendre(page, () => document.getElementById('message-reglages').textContent === 'Réglages enregistrés.');
    await page.clock.runFor(2000);
    await calmer(page);
    assert.deepEqual(await focus(page), ['Texte recherché, règle 2', 'bxy', 2, 2]);
    await page.keyboard.type('Z');
    await calmer(page);
    assert.equal(await nombre(page, 'ecrire_reglages'), 1);
    await page.keyboard.press('Tab');
    await attendre(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
    await page.clock.runFor(2000);
    await calmer(page);
    assert.equal(await nombre(page, 'ecrire_reglages'), 2);
    assert.deepEqual(await stockees(page), ['a→1', 'bxZy→2']);
    assert.equal((await ecritures(page))[1].substitutions[0].case_sensitive, true);
    await page.context().close();
  });
});

test('the history: entries, copy, clearing with its confirmation', async () => {
  const historique = [
    { at: 1797249249, text: 'Bonjour, je vous appelle au sujet du rendez-vous de jeudi.' },
    { at: 0, text: 'Première dictée' },
  ];
  const { page } = await page_prete({ etat: { historique } });
  const vu = await page.evaluate(() => ({
    legende: document.querySelector('#historique legend').textContent,
    entrees: [...document.querySelectorAll('#historique .historique > li')].map((li) => [
      li.querySelector('time').getAttribute('datetime'),
      li.querySelector('time').textContent,
      li.querySelector('.historique-texte').textContent,
      li.querySelector('button.action').textContent,
    ]),
    effacer: document.querySelector('#historique .action-danger').textContent,
  }));
  assert.equal(vu.legende, 'Dictées récentes (2)');
  // The page runs in French with the time zone of Paris (see outils.mjs).
  assert.deepEqual(vu.entrees, [
    ['2026-12-14T11:54:09.000Z', '14/12/2026 12:54:09', historique[0].text, 'Copier'],
    ['1970-01-01T00:00:00.000Z', '01/01/1970 01:00:00', historique[1].text, 'Copier'],
  ]);
  assert.equal(vu.effacer, 'Effacer l’historique');
  await capture(page, 'historique', '#historique');

  await page.locator('#historique li button').first().click();
  await attendre(page, () => document.getElementById('message-reglages').textContent === 'Copié.');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), historique[0].text);
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);

  // Refused by the webview (as it does without a user gesture): the
  // refusal's text.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () =>
      Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.locator('#historique li button').nth(1).click();
  await attendre(page, () => document.getElementById('message-reglages').textContent.startsWith('Copie impossible : '));
  assert.equal(await texte(page, '#message-reglages'), 'Copie impossible : Write permission denied.');
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 1);

  // Cancelled: nothing invoked.
  const questions = [];
  page.once('dialog', (d) => {
    questions.push(d.message());
    d.dismiss();
  });
  await page.locator('#historique .action-danger').click();
  await calmer(page);
  assert.deepEqual(questions, ['Effacer toutes les dictées conservées ? Cette action est définitive.']);
  assert.equal(await nombre(page, 'effacer_historique'), 0);

  // Refused: the list stays as drawn, the button comes back.
  await page.evaluate(() => {
    window.__essai.echecs.effacer_historique = 'Historique non effacé : Permission denied (os error 13)';
  });
  page.once('dialog', (d) => d.accept());
  await page.locator('#historique .action-danger').click();
  await attendre(page, () => document.getElementById('message-reglages').textContent.startsWith('Effacement'));
  assert.equal(
    await texte(page, '#message-reglages.message-erreur'),
    'Effacement impossible : Historique non effacé : Permission denied (os error 13)',
  );
  assert.equal(await page.locator('#historique li').count(), 2);
  assert.equal(await page.locator('#historique .action-danger').isEnabled(), true);

  // Confirmed: the button is disabled while the command runs, then the block
  // disappears.
  await page.evaluate(() => {
    delete window.__essai.echecs.effacer_historique;
    window.__essai.retenir('effacer_historique');
  });
  page.once('dialog', (d) => d.accept());
  await page.locator('#historique .action-danger').click();
  await attendre(page, () => window.__essai.en_attente('effacer_historique') === 1);
  assert.equal(await page.locator('#historique .action-danger').isDisabled(), true);
  await page.evaluate(() => window.__essai.liberer('effacer_historique'));
  await attendre(page, () => document.getElementById('historique').childElementCount === 0);
  assert.equal(await texte(page, '#message-reglages'), 'Historique effacé.');
  assert.equal(await page.locator('#message-reglages.message-erreur').count(), 0);
  await page.context().close();
});

test('an entry whose time the page cannot draw: its text without a time, and later saves still go out', async () => {
  const { page } = await page_prete();
  // The history file holds any unsigned 64-bit time; this one is past the
  // dates a script can draw.
  await page.evaluate(() =>
    window.__essai.etat.historique.unshift(
      { at: 18446744073709551615, text: 'Dictée hors du temps' },
      { at: 1797249249, text: 'Dictée datée' },
    ),
  );
  await page.locator('#r-auto_enter').check();
  await page.clock.runFor(400);
  await attendre(page, () => document.getElementById('message-reglages').textContent !== '');
  assert.equal(await texte(page, '#message-reglages'), 'Réglages enregistrés.');
  const entrees = await page.evaluate(() =>
    [...document.querySelectorAll('#historique .historique > li')].map((li) => [
      li.querySelector('time')?.textContent ?? null,
      li.querySelector('.historique-texte').textContent,
    ]),
  );
  assert.deepEqual(entrees, [
    [null, 'Dictée hors du temps'],
    ['14/12/2026 12:54:09', 'Dictée datée'],
  ]);
  // The next change is still saved, and so is an editor's list.
  await page.locator('#r-auto_enter').uncheck();
  await page.clock.runFor(400);
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
  await page.getByRole('button', { name: 'Ajouter une substitution' }).click();
  await attendre(page, () => window.__essai.etat.reglages.substitutions.length === 1);
  assert.equal(await page.evaluate(() => window.__essai.etat.reglages.auto_enter), false);
  await page.context().close();
});

test('a step of a save that throws is shown, and the next save still goes out', async () => {
  const { page, console_erreurs } = await page_prete();
  // A history reply the page cannot draw makes the step after the write throw.
  await page.evaluate(() => {
    window.__essai.etat.historique = [null];
  });
  await page.locator('#r-auto_enter').check();
  await page.clock.runFor(400);
  await attendre(page, () => document.getElementById('message-reglages').textContent !== '');
  assert.match(
    await texte(page, '#message-reglages.message-erreur'),
    /^Réglages enregistrés, mais la page n’a pas pu être mise à jour : ./,
  );
  assert.ok(console_erreurs.some((l) => l.startsWith('ecrire_reglages ')), console_erreurs.join('\n'));
  await page.evaluate(() => {
    window.__essai.etat.historique = [];
  });
  await page.locator('#r-auto_enter').uncheck();
  await page.clock.runFor(400);
  await attendre(page, () => window.__essai.noms().filter((n) => n === 'ecrire_reglages').length === 2);
  await attendre(page, () => document.getElementById('message-reglages').textContent === 'Réglages enregistrés.');
  await page.context().close();
});

test('a dictation made while the page is open shows after the next save', async () => {
  const { page } = await page_prete();
  assert.equal(await page.locator('#historique > *').count(), 0);
  await page.evaluate(() => window.__essai.etat.historique.unshift({ at: 1797249249, text: 'Nouvelle dictée' }));
  await calmer(page);
  assert.equal(await page.locator('#historique > *').count(), 0);
  await page.locator('#r-auto_enter').check();
  await page.clock.runFor(400);
  await attendre(page, () => document.querySelector('#historique .historique-texte')?.textContent === 'Nouvelle dictée');
  await page.context().close();
});

describe('the start-at-login switch', () => {
  test('switched on, then off: the state read back', async () => {
    const { page } = await page_prete();
    const bascule = page.locator('#demarrage');
    assert.equal(await bascule.isChecked(), false);
    await page.evaluate(() => window.__essai.retenir('definir_demarrage_automatique'));
    await bascule.check();
    await attendre(page, () => window.__essai.en_attente('definir_demarrage_automatique') === 1);
    assert.equal(await bascule.isDisabled(), true);
    await page.evaluate(() => {
      window.__essai.lacher('definir_demarrage_automatique');
      window.__essai.liberer('definir_demarrage_automatique');
    });
    await attendre(page, () => !document.getElementById('demarrage').disabled);
    assert.equal(await bascule.isChecked(), true);
    await bascule.uncheck();
    await attendre(page, () => window.__essai.etat.demarrage === false && !document.getElementById('demarrage').disabled);
    assert.equal(await bascule.isChecked(), false);
    assert.deepEqual(
      (await appels(page)).filter(([c]) => c === 'definir_demarrage_automatique').map(([, a]) => a),
      [{ actif: true }, { actif: false }],
    );
    await page.context().close();
  });

  test('a refused change shows the system message and the state read back', async () => {
    const { page, console_erreurs } = await page_prete({ etat: { demarrage_refuse: 'Accès refusé' } });
    // An earlier error marking is left as it was by the switch's writes.
    await page.evaluate(() => document.getElementById('message-reglages').classList.add('message-erreur'));
    await page.locator('#demarrage').click();
    await attendre(page, () => window.__essai.noms().filter((n) => n === 'demarrage_automatique').length === 2);
    await attendre(page, () => !document.getElementById('demarrage').disabled);
    assert.equal(await texte(page, '#message-reglages.message-erreur'), "Le système a refusé l'opération : Accès refusé");
    assert.equal(await page.locator('#demarrage').isChecked(), false);
    assert.ok(console_erreurs.includes("definir_demarrage_automatique Le système a refusé l'opération : Accès refusé"));
    // Its next change first empties the area, text only.
    await page.evaluate(() => {
      window.__essai.etat.demarrage_refuse = null;
      window.__essai.retenir('definir_demarrage_automatique');
    });
    await page.locator('#demarrage').click();
    await attendre(page, () => window.__essai.en_attente('definir_demarrage_automatique') === 1);
    assert.equal(await texte(page, '#message-reglages'), '');
    assert.equal(await page.locator('#message-reglages.message-erreur').count(), 1);
    await page.context().close();
  });

  test('a refused change whose second read fails keeps the position given', async () => {
    const { page } = await page_prete({ etat: { demarrage_refuse: 'Accès refusé' } });
    await page.evaluate(() => {
      window.__essai.echecs.demarrage_automatique = 'illisible';
    });
    await page.locator('#demarrage').click();
    await attendre(page, () => window.__essai.noms().filter((n) => n === 'demarrage_automatique').length === 2);
    await attendre(page, () => !document.getElementById('demarrage').disabled);
    assert.equal(await page.locator('#demarrage').isChecked(), true);
    await page.context().close();
  });
});
