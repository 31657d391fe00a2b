// Les routes des deux pages principales : la collection ("/", "/index.html") et les paquets
// ("/paquets"). Les paramètres d'adresse `page` et `nouveau` sont des entiers écrits en chiffres ;
// tout autre texte vaut la page 1 et aucune carte nouvelle.
#include <algorithm>
#include <charconv>

#include "tessilombe/rendu/pages.hpp"
#include "tessilombe/rendu/routes.hpp"

namespace tessilombe::rendu {

namespace {

std::optional<std::int64_t> entier(const serveur::Parametres& parametres, const std::string& nom) {
    auto trouve = parametres.find(nom);
    if (trouve == parametres.end() || trouve->second.empty()) return std::nullopt;
    const std::string& texte = trouve->second.front();
    std::int64_t valeur = 0;
    auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (erreur != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
    return valeur;
}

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

}  // namespace tessilombe::rendu
