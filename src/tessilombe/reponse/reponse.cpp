/*
 * Each factory fills only the fields its kind uses and returns the response by value; page and
 * redirection pass through octets and so share its kind.
 */
#include "tessilombe/reponse.hpp"

#include <utility>

namespace tessilombe {

// Kind and status keep their member defaults, Json and 200. Parentheses matter: braces could wrap
// the value in a one-element array.
Reponse::Reponse(nlohmann::ordered_json corps) : valeur_(std::move(corps)), type_(TYPE_JSON) {}

Reponse Reponse::json(int statut, nlohmann::ordered_json corps, http::Entetes entetes) {
    Reponse reponse(Genre::Json, statut);
    reponse.valeur_ = std::move(corps);
    reponse.type_ = TYPE_JSON;
    reponse.entetes_ = std::move(entetes);
    return reponse;
}

Reponse Reponse::page(std::string html, int statut, http::Entetes entetes) {
    return octets(statut, std::move(html), TYPE_HTML, std::move(entetes));
}

Reponse Reponse::octets(int statut, std::string corps, std::string_view type,
                        http::Entetes entetes) {
    Reponse reponse(Genre::Octets, statut);
    reponse.corps_ = std::move(corps);
    // Copies the viewed characters, so the caller's buffer need not outlive the response.
    reponse.type_ = type;
    reponse.entetes_ = std::move(entetes);
    return reponse;
}

Reponse Reponse::flux(int statut, std::string_view type, http::Entetes entetes, Ecrivain ecrivain) {
    Reponse reponse(Genre::Flux, statut);
    reponse.type_ = type;
    reponse.entetes_ = std::move(entetes);
    // Only stored, not run: whatever it captures by reference must live until it is called.
    reponse.ecrivain_ = std::move(ecrivain);
    return reponse;
}

Reponse Reponse::redirection(std::string adresse, int statut) {
    return octets(statut, "", TYPE_HTML, {{"Location", std::move(adresse)}});
}

}  // namespace tessilombe
