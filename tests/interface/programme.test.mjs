// The page and its stand-in host held against the program itself, whose
// operations the helper commande_donnees runs on folders of its own: the
// settings' keys that the program and the page's definitions make from the
// program's one declaration are those of the settings file, each number
// field of the page takes exactly the values that the program saves
// unchanged, and the host saves, defaults and lists as the program does.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { REGLAGES_PAR_DEFAUT } from '../../src/interface/src/genere/definitions.js';
import { CHAMPS_REGLAGES, CLES_PAGE, valeur_nombre } from '../../src/interface/src/reglages.js';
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

// The settings file that holds the defaults, as the program writes it.
const FICHIER_DEFAUTS = `{
  "hotkey": "Ctrl+Alt+Space",
  "microphone": "",
  "min_duration_ms": 300,
  "max_duration_s": 120,
  "silence_threshold": 0.01,
  "start_beep": true,
  "end_beep": true,
  "beep_frequency_hz": 880,
  "beep_duration_ms": 80,
  "pause_media": false,
  "model": "small",
  "language": "auto",
  "threads": 4,
  "temperature": 0.0,
  "live_transcription": false,
  "compute": "windows-x64-cpu",
  "injection_delay_ms": 0,
  "auto_enter": false,
  "leading_space": false,
  "auto_capitalize": true,
  "french_typography": true,
  "copy_to_clipboard": false,
  "substitutions": [],
  "vocabulary": [],
  "notifications": true,
  "history_size": 0,
  "auto_update": true,
  "log_level": "info",
  "show_advanced": false
}`;
// The keys that each save of the page takes from the stored settings (the
// model and engine chosen in their lists, and those the page never shows),
// and those that the page edits with controls of their own.
const GARDEES_DU_FICHIER = ['pause_media', 'model', 'live_transcription', 'compute', 'auto_update', 'log_level'];
const CONTROLES_PROPRES = ['substitutions', 'vocabulary', 'show_advanced'];

test('the settings file: the keys and defaults of the program and of the page, and the keys the page edits', () => {
  const fichier = JSON.parse(FICHIER_DEFAUTS);
  const cles = Object.keys(fichier);
  for (const [qui, defauts] of [
    ['the program', programme('reglages_par_defaut')],
    ['the page', REGLAGES_PAR_DEFAUT],
  ]) {
    assert.deepEqual(Object.keys(defauts), cles, qui);
    assert.deepEqual(defauts, fichier, qui);
  }
  // Every other key reaches the page's copy, and each of those without a
  // control of its own has one row in the form.
  assert.deepEqual([...CLES_PAGE], cles.filter((c) => !GARDEES_DU_FICHIER.includes(c)));
  assert.deepEqual(
    CHAMPS_REGLAGES.map((c) => c.cle).sort(),
    cles.filter((c) => !GARDEES_DU_FICHIER.includes(c) && !CONTROLES_PROPRES.includes(c)).sort(),
  );
});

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
