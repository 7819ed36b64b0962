// The page and its stand-in host held against the program itself, whose
// operations the helper commande_donnees runs on folders of its own: each
// number field of the page takes exactly the values that the program saves
// unchanged, and the host saves, defaults and lists as the program does.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { CHAMPS_REGLAGES, valeur_nombre } from '../../src/interface/src/reglages.js';
import { configuration_hote, hote_factice } from './hote_factice.js';

const racine = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const OUTIL = process.env.IVOREL_COMMANDE_DONNEES ?? join(racine, 'build/tests/commande_donnees');

// The program's reply to one of its operations, run on empty data folders:
// the reply's value, or { erreur } with its message.
function programme(...args) {
  const dossier = mkdtempSync(join(tmpdir(), 'ivorel-programme-'));
  try {
    const r = spawnSync(OUTIL, args, {
      encoding: 'utf8',
      env: { ...process.env, APPDATA: dossier, LOCALAPPDATA: dossier },
    });
    assert.equal(r.status, 0, `${OUTIL} ${args.join(' ')} : ${r.error ?? r.stderr}`);
    const [, issue, reste] = /^(ok|erreur) (.*)\n$/s.exec(r.stdout) ?? [];
    assert.ok(issue, r.stdout);
    return issue === 'ok' ? JSON.parse(reste) : { erreur: reste };
  } finally {
    rmSync(dossier, { recursive: true, force: true });
  }
}

// A stand-in host of its own with its default configuration, run here
// rather than in a page: its reply to a command, or { erreur }.
function hote() {
  globalThis.window = {};
  hote_factice(configuration_hote());
  const pont = globalThis.window.__ivorel;
  delete globalThis.window;
  return (commande, args) =>
    pont.invoquer(commande, args).then(
      (v) => v,
      (e) => ({ erreur: e }),
    );
}

describe('a number field takes what the program saves unchanged, and the host saves as the program', () => {
  for (const champ of CHAMPS_REGLAGES.filter((c) => c.type === 'nombre')) {
    test(champ.cle, async () => {
      const { min, max, pas } = champ;
      // Both ends, a step inside and outside each, the whole numbers beside
      // them and a value between two steps.
      const valeurs = [min, max, min + pas, max - pas, min - pas, max + pas, min - 1, max + 1, min + pas / 2];
      const invoquer = hote();
      for (const v of new Set(valeurs.map((x) => Number(x.toFixed(6))))) {
        const ecrit = programme('ecrire_reglages', JSON.stringify({ [champ.cle]: v }));
        const garde = ecrit.erreur === undefined && ecrit[champ.cle] === v;
        const page = valeur_nombre(champ, String(v)) !== undefined;
        const issue = ecrit.erreur ?? `écrit ${ecrit[champ.cle]}`;
        assert.equal(page, garde, `${v} : la page ${page ? 'le prend' : 'le refuse'}, le programme : ${issue}`);
        const hote_ecrit = await invoquer('ecrire_reglages', { reglages: { [champ.cle]: v } });
        assert.equal(hote_ecrit.erreur === undefined, ecrit.erreur === undefined, `${v} : ${JSON.stringify(hote_ecrit)}`);
        assert.equal(hote_ecrit[champ.cle], ecrit[champ.cle], `${v}`);
      }
    });
  }
});

test('the host answers the defaults, the settings choices and the catalogs as the program', async () => {
  const invoquer = hote();
  assert.deepEqual(await invoquer('reglages_par_defaut'), programme('reglages_par_defaut'));
  assert.deepEqual(await invoquer('etat_modeles'), programme('etat_modeles'));
  // The engines as the catalog gives them; their installation and its
  // measure are the host's own state.
  const catalogue = (etats) =>
    etats.map(({ identifiant, nom, description, taille_attendue, embarque, actif, disponible, indisponible_parce_que }) => ({
      identifiant,
      nom,
      description,
      taille_attendue,
      embarque,
      actif,
      disponible,
      indisponible_parce_que,
    }));
  assert.deepEqual(catalogue(await invoquer('etat_moteurs')), catalogue(programme('etat_moteurs')));
  const enregistrements = [
    { model: 'Small', compute: 'windows-x64-CPU', log_level: 'trace' },
    { model: 'large', hotkey: '\t', language: '  ' },
    { model: 'large-v3', compute: 'windows-x64-nvidia', log_level: 'debug', language: ' fr ' },
  ];
  for (const r of enregistrements)
    assert.deepEqual(await invoquer('ecrire_reglages', { reglages: r }), programme('ecrire_reglages', JSON.stringify(r)));
});
