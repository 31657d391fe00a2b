// Les routes des deux pages principales : la collection ("/", "/index.html") et les paquets
// ("/paquets"). Les paramètres d'adresse `page` et `nouveau` sont des entiers écrits en chiffres ;
// tout autre texte vaut la page 1 et aucune carte nouvelle.
#include "tessilombe/rendu/routes.hpp"

#include <algorithm>

#include "tessilombe/rendu/pages.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::rendu {

namespace {

std::optional<std::int64_t> entier(const serveur::Parametres& parametres, std::string_view nom) {
    auto texte = serveur::parametre(parametres, nom);
    return texte ? serveur::entier_decimal(*texte) : std::nullopt;
}

constexpr serveur::Route ROUTES_PAGES[] = {
    {serveur::Methode::Get, "/", route_collection},
    {serveur::Methode::Get, "/index.html", route_collection},
    {serveur::Methode::Get, "/paquets", route_paquets},
};

}  // namespace

void route_collection(serveur::Echange& echange) {
    const auto parametres = echange.parametres();
    const std::int64_t page = entier(parametres, "page").value_or(1);
    const std::int64_t nouveau =
        std::clamp<std::int64_t>(entier(parametres, "nouveau").value_or(0), 0, 100);
    echange.repondre(200, page_collection(echange.jeton(), page, nouveau), serveur::TYPE_HTML);
}

void route_paquets(serveur::Echange& echange) {
    echange.repondre(200, page_paquets(echange.jeton()), serveur::TYPE_HTML);
}

std::span<const serveur::Route> routes() {
    return ROUTES_PAGES;
}

}  // namespace tessilombe::rendu
