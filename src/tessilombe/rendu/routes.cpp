// Les routes des deux pages principales : la collection ("/", "/index.html") et les paquets
// ("/paquets"), et la page de la collection redessinée sur place ("/api/collection"). Les
// paramètres d'adresse `page` et `nouveau` sont des entiers écrits en chiffres ; tout autre texte
// vaut la page 1 et aucune carte nouvelle. `connues` : les identifiants que la page montre déjà,
// séparés par des virgules ; un morceau qui n'est pas un entier est ignoré.
#include "tessilombe/rendu/routes.hpp"

#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::rendu {

namespace {

std::optional<std::int64_t> entier(const serveur::Parametres& parametres, std::string_view nom) {
    auto texte = serveur::parametre(parametres, nom);
    return texte ? serveur::entier_decimal(*texte) : std::nullopt;
}

// Les cartes d'une page (200 au plus) et celles que la page garde de côté (200 au plus).
constexpr std::size_t CONNUES_MAX = 400;

std::set<std::int64_t> connues(const serveur::Parametres& parametres) {
    std::set<std::int64_t> ids;
    const std::string texte = serveur::parametre(parametres, "connues").value_or("");
    for (std::size_t debut = 0; debut < texte.size() && ids.size() < CONNUES_MAX;) {
        const std::size_t fin = std::min(texte.find(',', debut), texte.size());
        if (auto id = serveur::entier_decimal(std::string_view(texte).substr(debut, fin - debut)))
            ids.insert(*id);
        debut = fin + 1;
    }
    return ids;
}

// Lire les filtres de la collection remet à null celui d'une catégorie disparue
// (rendu/filtres.cpp), un ménage qui prend son propre droit d'écrire.
constexpr serveur::Route ROUTES_PAGES[] = {
    {serveur::Methode::Get, "/api/collection", api_collection},
    {serveur::Methode::Get, "/", route_collection, serveur::Porte::Page},
    {serveur::Methode::Get, "/index.html", route_collection, serveur::Porte::Page},
    {serveur::Methode::Get, "/paquets", route_paquets, serveur::Porte::Page},
};

}  // namespace

serveur::Reponse route_collection(serveur::Echange& echange) {
    const auto parametres = echange.parametres();
    const std::int64_t page = entier(parametres, "page").value_or(1);
    const std::int64_t nouveau =
        std::clamp<std::int64_t>(entier(parametres, "nouveau").value_or(0), 0, 100);
    return Reponse::page(page_collection(echange.jeton(), page, nouveau));
}

serveur::Reponse route_paquets(serveur::Echange& echange) {
    return Reponse::page(page_paquets(echange.jeton()));
}

serveur::Reponse api_collection(serveur::Echange& echange) {
    const auto parametres = echange.parametres();
    const std::int64_t page = entier(parametres, "page").value_or(1);
    nlohmann::ordered_json corps;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] {
        auto conn = base::connexion_rapide();
        corps = page_rafraichie(conn, page, connues(parametres));
    });
    return corps;
}

std::span<const serveur::Route> routes() {
    return ROUTES_PAGES;
}

}  // namespace tessilombe::rendu
