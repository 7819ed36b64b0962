// The desktop layer's answer to a WebKitGTK view's request on the program's
// scheme: the request's path (with its query and fragment, which the
// resolver cuts itself) and the response built from a ReponseActif. Only the
// desktop layer and its test helpers include it.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "cadre/actifs.hpp"

namespace ivorel::cadre {

inline std::string chemin_demande(WebKitURISchemeRequest* requete) {
    const char* chemin = webkit_uri_scheme_request_get_path(requete);
    const char* uri = webkit_uri_scheme_request_get_uri(requete);
    std::string demande = chemin != nullptr ? chemin : "/";
    if (uri != nullptr) {
        std::string_view u = uri;
        auto q = u.find_first_of("?#");
        if (q != std::string_view::npos) demande += std::string(u.substr(q));
    }
    return demande;
}

inline void repondre_requete(WebKitURISchemeRequest* requete, ReponseActif r) {
    auto* corps = new std::vector<std::uint8_t>(std::move(r.corps));
    GBytes* octets = g_bytes_new_with_free_func(corps->data(), corps->size(),
                                                [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); },
                                                corps);
    GInputStream* flux = g_memory_input_stream_new_from_bytes(octets);
    WebKitURISchemeResponse* reponse =
        webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(octets)));
    g_bytes_unref(octets);
    webkit_uri_scheme_response_set_status(reponse, static_cast<guint>(r.statut), nullptr);
    webkit_uri_scheme_response_set_content_type(reponse, r.type_contenu.c_str());
    // Setting the headers drops the content type: it goes in them too.
    SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(entetes, "Content-Type", r.type_contenu.c_str());
    for (const auto& [nom, valeur] : r.entetes) soup_message_headers_append(entetes, nom.c_str(), valeur.c_str());
    webkit_uri_scheme_response_set_http_headers(reponse, entetes);
    webkit_uri_scheme_request_finish_with_response(requete, reponse);
    g_object_unref(reponse);
    g_object_unref(flux);
}

}  // namespace ivorel::cadre
