// A stand-in for the desktop host, injected into the page before its script
// runs as `window.__ivorel` (the bridge's API: invoquer, ecouter, fenetre).
// It answers the program's commands with their reply shapes (settings
// decoded, normalised and stored like the program does; engine and model
// status records computed from a small state) and sends the progress events.
// `window.__essai` lets a test look and steer:
//   appels                 every call, [name, arguments], in order
//   etat                   the host's state (settings, engines, models…)
//   echecs[nom] = texte    the command fails with that message
//   retenir(nom)           later calls of that command wait for liberer(nom)
//   liberer(nom)           answers the oldest waiting call of that command
//   emettre(evt, charge)   delivers an event to the page's listeners
//   progression(id, n)     a model's partial file grows to n bytes, with its event
// `config.version` is the version it answers. `config.definitions` holds the
// program's definitions that its defaults come from: the settings' ranges,
// choices and defaults, and the model and engine catalogs (see
// `configuration_hote`). `hote_factice` is self-contained: it is serialised
// into the page, where this module's imports are not, so they reach it
// through its configuration.
import * as DEFINITIONS from '../../src/interface/src/genere/definitions.js';

// The host's configuration for `config`: the program's definitions, with
// those that `config.definitions` gives in their place (a test that needs
// another catalog gives it as `definitions: { moteurs: [...] }`).
export function configuration_hote(config = {}) {
  const definitions = {
    plages: DEFINITIONS.PLAGES_REGLAGES,
    choix: DEFINITIONS.CHOIX_REGLAGES,
    defaut: DEFINITIONS.REGLAGES_PAR_DEFAUT,
    modeles: DEFINITIONS.CATALOGUE_MODELES,
    moteurs: DEFINITIONS.CATALOGUE_MOTEURS,
  };
  return { ...config, definitions: { ...definitions, ...(config.definitions ?? {}) } };
}

export function hote_factice(config) {
  const { plages, choix, defaut: DEFAUT, modeles, moteurs } = config.definitions;
  const copie = (v) => JSON.parse(JSON.stringify(v));
  // The kind of value that each key of the record takes.
  const genre = (cle) => {
    const v = DEFAUT[cle];
    if (typeof v === 'string') return 'a string';
    if (typeof v === 'boolean') return 'a boolean';
    if (Array.isArray(v)) return 'a sequence';
    return plages[cle].entier ? 'u32' : 'f32';
  };

  const MODELES = modeles.map((m) => [m.identifiant, m.nom, m.description, m.taille_attendue]);
  // The variants offered on a computer that has none of the system libraries
  // that some need: the one shipped with the program installed, the others
  // to install, with their acceleration and the processor's once installed.
  const MOTEURS = moteurs
    .filter((v) => v.dll_requise === '')
    .map((v) => ({
      identifiant: v.identifiant,
      nom: v.nom,
      description: v.description,
      taille_attendue: v.taille_attendue,
      installe: v.embarque,
      embarque: v.embarque,
      acceleration_chargee: v.embarque ? ['CPU'] : [],
      acceleration_confirmee: null,
      disponible: v.disponible,
      indisponible_parce_que: v.indisponible_parce_que,
      chemin: v.embarque
        ? `/opt/ivorel/moteur/${v.executable}`
        : `/root/.local/share/org.falmorex.ivorel.desktop/moteurs/${v.identifiant}/${v.executable}`,
      apres_installation: v.acceleration ? [v.acceleration, 'CPU'] : ['CPU'],
    }));

  const etat = {
    plateforme: { version: config.version ?? '0.0.0', plateforme: 'Linux', injection: 'X11' },
    chemin: '/root/.config/org.falmorex.ivorel.desktop/reglages.json',
    microphones: ['Micro stéréo 48k', 'MicroTube'],
    reglages: { ...copie(DEFAUT), ...(config.reglages ?? {}) },
    modeles: Object.fromEntries(MODELES.map(([id]) => [id, { octets: 0, verifie: false }])),
    moteurs: copie(MOTEURS),
    historique: [],
    demarrage: false,
    demarrage_refuse: null,
    raccourcis: [],
    interruptions: {},
    corrompus: [],
  };
  for (const [cle, valeur] of Object.entries(config.etat ?? {})) {
    if (cle === 'modeles') for (const [id, m] of Object.entries(valeur)) Object.assign(etat.modeles[id], m);
    else etat[cle] = valeur;
  }

  const essai = {
    appels: [],
    etat,
    echecs: { ...(config.echecs ?? {}) },
    retenus: new Set(config.retenus ?? []),
    attente: [],
    ecouteurs: new Map(),
    prochain: 1,
  };

  const refus = (texte) => {
    const e = new Error(texte);
    e.refus = texte;
    return e;
  };
  const nom_type = (v) => {
    if (v === null) return 'null';
    if (typeof v === 'boolean') return `boolean \`${v}\``;
    if (typeof v === 'string') return `string "${v}"`;
    if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
    if (Array.isArray(v)) return 'sequence';
    return 'map';
  };
  const invalide = (commande, cle, interieur) => refus(`invalid args \`${cle}\` for command \`${commande}\`: ${interieur}`);

  function decoder(commande, r) {
    if (r === null || typeof r !== 'object' || Array.isArray(r))
      throw invalide(commande, 'reglages', `invalid type: ${nom_type(r)}, expected struct Reglages`);
    const sortie = copie(DEFAUT);
    for (const cle of Object.keys(DEFAUT)) {
      if (!(cle in r)) continue;
      const v = r[cle];
      const attendu = genre(cle);
      let bon;
      if (attendu === 'a string') bon = typeof v === 'string';
      else if (attendu === 'f32') bon = typeof v === 'number';
      else if (attendu === 'a boolean') bon = typeof v === 'boolean';
      else if (attendu === 'a sequence') bon = Array.isArray(v);
      else {
        if (typeof v === 'number' && Number.isInteger(v) && (v < 0 || v > 4294967295))
          throw invalide(commande, 'reglages', `invalid value: integer \`${v}\`, expected u32`);
        bon = typeof v === 'number' && Number.isInteger(v);
      }
      if (!bon) throw invalide(commande, 'reglages', `invalid type: ${nom_type(v)}, expected ${attendu}`);
      sortie[cle] = copie(v);
    }
    return sortie;
  }

  function normaliser(r) {
    for (const [cle, { min, max }] of Object.entries(plages)) r[cle] = Math.min(Math.max(r[cle], min), max);
    for (const [cle, valeurs] of Object.entries(choix)) if (!valeurs.includes(r[cle])) r[cle] = DEFAUT[cle];
    if (r.hotkey.trim() === '') r.hotkey = DEFAUT.hotkey;
    if (r.language.trim() === '') r.language = DEFAUT.language;
    return r;
  }

  const catalogue_modele = (id) => MODELES.find(([m]) => m === id);
  function etat_modele(id) {
    const [identifiant, nom, description, taille] = catalogue_modele(id);
    const m = etat.modeles[id];
    const complet = m.octets === taille;
    return {
      identifiant,
      nom,
      description,
      taille_attendue: taille,
      octets_locaux: m.octets,
      complet,
      verifie: complet && m.verifie,
      reprise_possible: !complet && m.octets > 0,
      actif: identifiant === etat.reglages.model,
    };
  }
  const etat_modeles = () => MODELES.map(([id]) => etat_modele(id));
  function etat_moteurs() {
    return etat.moteurs.map((m) => {
      const { apres_installation, ...r } = m;
      return { ...copie(r), actif: m.disponible && m.identifiant === etat.reglages.compute };
    });
  }

  function emettre(evenement, charge) {
    for (const [id, { nom, rappel }] of essai.ecouteurs) {
      if (nom !== evenement) continue;
      try {
        rappel({ event: evenement, id, payload: copie(charge) });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function modele_connu(commande, args) {
    if (typeof args.identifiant !== 'string')
      throw invalide(commande, 'identifiant', `command ${commande} missing required key identifiant`);
    if (!catalogue_modele(args.identifiant)) throw refus('Modèle inconnu');
    return args.identifiant;
  }

  function finir_telechargement(id) {
    const taille = catalogue_modele(id)[3];
    if (etat.interruptions[id]) throw refus('Téléchargement interrompu.');
    etat.modeles[id].octets = taille;
    etat.modeles[id].verifie = true;
    emettre('modele-progression', { identifiant: id, recus: taille, total: taille });
  }

  const commandes = {
    etat_plateforme: () => etat.plateforme,
    chemin_reglages: () => etat.chemin,
    microphones: () => etat.microphones,
    lire_reglages: () => etat.reglages,
    reglages_par_defaut: () => DEFAUT,
    ecrire_reglages: (a) => {
      if (!('reglages' in a))
        throw invalide('ecrire_reglages', 'reglages', 'command ecrire_reglages missing required key reglages');
      etat.reglages = normaliser(decoder('ecrire_reglages', a.reglages));
      return etat.reglages;
    },
    appliquer_raccourci: (a) => {
      const parties = a.libelle.split('+');
      if (parties.some((p) => p.trim() === '')) throw refus(`Le raccourci « ${a.libelle} » n'est pas valide.`);
      etat.raccourcis.push(a.libelle);
      return null;
    },
    etat_historique: () => etat.historique,
    effacer_historique: () => {
      etat.historique = [];
      return null;
    },
    demarrage_automatique: () => etat.demarrage,
    definir_demarrage_automatique: (a) => {
      if (typeof a.actif !== 'boolean')
        throw invalide('definir_demarrage_automatique', 'actif', `invalid type: ${nom_type(a.actif)}, expected a boolean`);
      if (etat.demarrage_refuse !== null) throw refus(`Le système a refusé l'opération : ${etat.demarrage_refuse}`);
      etat.demarrage = a.actif;
      return etat.demarrage;
    },
    etat_moteurs: () => etat_moteurs(),
    choisir_moteur: (a) => {
      const m = etat.moteurs.find((v) => v.identifiant === a.identifiant);
      if (!m) throw refus('Choix inconnu');
      if (m.embarque && !m.installe) throw refus('Ce moteur est fourni avec Ivorel, il n\'y a rien à installer.');
      if (!m.installe) {
        m.installe = true;
        m.acceleration_chargee = m.apres_installation;
        m.acceleration_confirmee = true;
      }
      etat.reglages.compute = m.identifiant;
      return etat_moteurs();
    },
    prechauffer: (a) => {
      const m = etat.moteurs.find((v) => v.identifiant === a.identifiant);
      if (!m) throw refus('Choix inconnu');
      return m.installe && MODELES.some(([id]) => etat_modele(id).complet);
    },
    etat_modeles: () => etat_modeles(),
    choisir_modele: (a) => {
      const id = modele_connu('choisir_modele', a);
      if (!etat_modele(id).complet) finir_telechargement(id);
      etat.reglages.model = id;
      return etat_modeles();
    },
    telecharger_modele: (a) => {
      const id = modele_connu('telecharger_modele', a);
      finir_telechargement(id);
      return etat_modele(id);
    },
    verifier_modele: (a) => {
      const id = modele_connu('verifier_modele', a);
      if (!etat_modele(id).complet) throw refus('Le fichier n’a pas la taille attendue : il est incomplet.');
      if (etat.corrompus.includes(id)) {
        etat.modeles[id].verifie = false;
        throw refus(
          'Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu 1be3a9b20638…, obtenu 0f3c5d9e21aa….',
        );
      }
      etat.modeles[id].verifie = true;
      return etat_modele(id);
    },
    interrompre_modele: (a) => {
      etat.interruptions[a.identifiant] = true;
      // A running download sees the flag before its next read.
      const i = essai.attente.findIndex(
        (x) => (x.commande === 'telecharger_modele' || x.commande === 'choisir_modele') && x.args.identifiant === a.identifiant,
      );
      if (i >= 0) setTimeout0(() => liberer_indice(i));
      return null;
    },
    supprimer_modele: (a) => {
      const id = modele_connu('supprimer_modele', a);
      etat.modeles[id] = { octets: 0, verifie: false };
      return etat_modeles();
    },
    'evenements.ecouter': (a) => {
      const id = essai.prochain++;
      essai.ecouteurs.set(id, { nom: a.evenement, rappel: a.rappel });
      return id;
    },
    'fenetre.reduire': () => null,
    'fenetre.cacher': () => null,
  };
  // Downloads clear their stop flag when they start.
  const au_depart = {
    telecharger_modele: (a) => {
      etat.interruptions[a.identifiant] = false;
    },
    choisir_modele: (a) => {
      etat.interruptions[a.identifiant] = false;
    },
  };
  // Answered on a later microtask, never through a timer (the page's clock
  // may be faked).
  const setTimeout0 = (f) => Promise.resolve().then(f);

  function executer(commande, args) {
    if (commande in essai.echecs) throw refus(essai.echecs[commande]);
    const f = commandes[commande];
    if (!f) throw refus(`Command ${commande} not found`);
    return copie(f(args) ?? null);
  }

  function liberer_indice(i) {
    const [x] = essai.attente.splice(i, 1);
    if (!x) return false;
    try {
      x.resolve(executer(x.commande, x.args));
    } catch (e) {
      x.reject(e.refus ?? String(e));
    }
    return true;
  }

  function invoquer(commande, args = {}, rappel) {
    // What the real bridge does: arguments travel as JSON.
    const a = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    essai.appels.push([commande, copie(a)]);
    if (rappel) a.rappel = rappel;
    if (au_depart[commande]) au_depart[commande](a);
    return new Promise((resolve, reject) => {
      if (essai.retenus.has(commande)) {
        essai.attente.push({ commande, args: a, resolve, reject });
        return;
      }
      setTimeout0(() => {
        try {
          resolve(executer(commande, a));
        } catch (e) {
          reject(e.refus ?? String(e));
        }
      });
    });
  }

  essai.retenir = (commande) => essai.retenus.add(commande);
  essai.lacher = (commande) => essai.retenus.delete(commande);
  essai.liberer = (commande) => liberer_indice(essai.attente.findIndex((x) => x.commande === commande));
  essai.en_attente = (commande) => essai.attente.filter((x) => x.commande === commande).length;
  essai.emettre = emettre;
  essai.progression = (id, recus) => {
    etat.modeles[id].octets = recus;
    emettre('modele-progression', { identifiant: id, recus, total: catalogue_modele(id)[3] });
  };
  essai.noms = () => essai.appels.map(([c]) => c);

  Object.defineProperty(window, '__essai', { value: essai });
  Object.defineProperty(window, '__ivorel', {
    value: Object.freeze({
      invoquer: (c, a) => invoquer(c, a),
      ecouter: async (evenement, rappel) => {
        const id = await invoquer('evenements.ecouter', { evenement }, rappel);
        return () => {
          essai.ecouteurs.delete(id);
          return invoquer('evenements.cesser_ecoute', { evenement, id });
        };
      },
      cesser_ecoute: (evenement, id) => invoquer('evenements.cesser_ecoute', { evenement, id }),
      fenetre: Object.freeze({
        reduire: () => invoquer('fenetre.reduire', {}),
        cacher: () => invoquer('fenetre.cacher', {}),
      }),
    }),
  });
}
