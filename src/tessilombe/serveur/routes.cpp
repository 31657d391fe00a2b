// La table des routes : l'assemblage des lignes des modules, la recherche de la ligne d'une
// requête, et les lignes propres au serveur (connexion, déconnexion).
#include "tessilombe/serveur/routes.hpp"

#include <stdexcept>
#include <string>

namespace tessilombe::serveur {

namespace {

constexpr Route ROUTES_SERVEUR[] = {
    {Methode::Get, "/connexion", page_connexion, Porte::SansSession | Porte::Page},
    {Methode::Get, "/deconnexion", deconnexion},
    // La connexion se fait sans session ni jeton : c'est elle qui ouvre la session, et la page
    // qui l'envoie est un simple formulaire. Son corps n'est que le code.
    post_corps("/connexion", api_connexion, CORPS_CONNEXION_MAX,
               Porte::SansSession | Porte::SansJeton | Porte::SansEcriture),
};

}  // namespace

void TableRoutes::ajouter(std::span<const Route> routes) {
    for (const auto& route : routes) ajouter(route);
}

void TableRoutes::ajouter(const Route& route) {
    for (const auto& ligne : lignes_) {
        if (ligne.methode == route.methode && ligne.chemin == route.chemin &&
            ligne.correspondance == route.correspondance) {
            throw std::logic_error("route inscrite deux fois : " + std::string(route.chemin));
        }
    }
    lignes_.push_back(route);
}

const Route* TableRoutes::trouver(Methode methode, std::string_view chemin) const {
    return http::trouver_ligne(lignes(), methode, chemin);
}

std::span<const Route> routes_du_serveur() {
    return ROUTES_SERVEUR;
}

}  // namespace tessilombe::serveur
