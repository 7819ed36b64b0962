/*
 * Builds the JavaScript that links a page to the host, by placing a platform's transport
 * expression between two constant halves of one function. In the page, `invoquer` serialises a
 * call, hands it to `transport.envoyer` and parses the reply; `ecouter` obtains a listener id
 * through `invoquer` and files the callback under it in the `ecouteurs` map. Events travel the
 * other way through the body given by `corps_livraison_evenement`, which calls `__recevoir` to
 * look the ids up in that same map.
 */
#include "cadre/pont.hpp"

namespace ivorel::cadre {

namespace {

// Stops right after `const transport = `, so the inserted text becomes the initialiser. The early
// return keeps the existing bridge, with its registered listeners, when the script runs again in
// the same window.
constexpr std::string_view debut = R"JS((function () {
  'use strict';
  if (window.__ivorel) return;
  const transport = )JS";

// The leading semicolon closes the transport declaration. `cesser_ecoute` forgets the callback
// before it tells the host, and `recevoir` skips unknown ids, so an event still on its way is
// ignored. A callback that throws is logged and the next ones still run. A drag starts once the
// horizontal and vertical moves add up to 3: 2 and 1 start it, 1 and 1 do not. `appui` is cleared
// first, so one press starts at most one drag.
constexpr std::string_view fin = R"JS(;
  const ecouteurs = new Map();
  const texte_erreur = (e) => (e !== null && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
  // Bytes (an ArrayBuffer or a typed array) travel as the list of their
  // values, a call's raw payload rather than named arguments.
  function octets(args) {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return null;
  }
  function invoquer(commande, args) {
    let message;
    try {
      const brut = octets(args);
      message = JSON.stringify(brut !== null ? { commande: String(commande), octets: brut }
        : { commande: String(commande), arguments: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(texte_erreur(e));
    }
    return Promise.resolve()
      .then(() => transport.envoyer(message))
      .then((texte) => JSON.parse(texte), (e) => { throw texte_erreur(e); });
  }
  function cesser_ecoute(evenement, id) {
    ecouteurs.delete(id);
    return invoquer('evenements.cesser_ecoute', { evenement, id });
  }
  async function ecouter(evenement, rappel) {
    const id = await invoquer('evenements.ecouter', { evenement });
    ecouteurs.set(id, rappel);
    return () => cesser_ecoute(evenement, id);
  }
  function recevoir(ids, evenement, charge) {
    const payload = JSON.parse(charge);
    for (const id of ids) {
      const rappel = ecouteurs.get(id);
      if (!rappel) continue;
      try { rappel({ event: evenement, id, payload }); } catch (e) { console.error(e); }
    }
  }
  const fenetre = Object.freeze({
    reduire: () => invoquer('fenetre.reduire', {}),
    cacher: () => invoquer('fenetre.cacher', {}),
  });
  function zone_glisser(cible) {
    if (!(cible instanceof Element)) return false;
    if (cible.closest('[data-non-glisser], button, .commande')) return false;
    return cible.closest('[data-glisser]') !== null;
  }
  let appui = null;
  window.addEventListener('mousedown', (e) => {
    appui = (e.button === 0 && zone_glisser(e.target)) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  window.addEventListener('mouseup', () => { appui = null; }, true);
  window.addEventListener('mousemove', (e) => {
    if (appui === null) return;
    if ((e.buttons & 1) === 0) { appui = null; return; }
    if (Math.abs(e.screenX - appui.x) + Math.abs(e.screenY - appui.y) < 3) return;
    appui = null;
    transport.glisser();
  }, true);
  window.addEventListener('dblclick', (e) => {
    if (e.button !== 0 || !zone_glisser(e.target)) return;
    invoquer('fenetre.basculer_agrandissement_interne', {}).catch((err) => console.error(err));
  }, true);
  Object.defineProperty(window, '__ivorel', {
    value: Object.freeze({ invoquer, ecouter, cesser_ecoute, fenetre, __recevoir: recevoir }),
  });
})();
)JS";

}  // namespace

// The transport goes in verbatim, as code and without escaping, so it must be a complete
// JavaScript expression.
std::string script_pont(std::string_view transport) {
    std::string s;
    s.reserve(debut.size() + transport.size() + fin.size());
    s += debut;
    s += transport;
    s += fin;
    return s;
}

std::string_view corps_livraison_evenement() {
    // Only `ids` is parsed here; `charge` stays text, which `recevoir` parses once for all the
    // listeners. The guard makes delivery do nothing in a page that has no bridge.
    return "window.__ivorel && window.__ivorel.__recevoir(JSON.parse(ids), evenement, charge);";
}

}  // namespace ivorel::cadre
