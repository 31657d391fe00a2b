// La page du profil et les routes de ses vitrines : le sélecteur des cartes à exposer, le titre
// d'une vitrine et la carte d'un emplacement.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::vitrines {

serveur::Reponse envoyer_cartes_a_exposer(serveur::Echange& echange);  // GET /api/profil/cartes
serveur::Reponse api_profil_titre(serveur::Echange& echange);          // POST /api/profil/titre
serveur::Reponse api_profil_carte(serveur::Echange& echange);          // POST /api/profil/carte

// La page du profil ; `logo_src` : rien pour le logo des réglages, "" pour aucun logo.
std::string page_profil(std::string_view jeton = "",
                        const std::optional<std::string>& logo_src = std::nullopt);
serveur::Reponse route_profil(serveur::Echange& echange);  // GET /profil

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::vitrines
