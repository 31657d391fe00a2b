// Les routes des vitrines du profil : le sélecteur des cartes à exposer, le titre d'une vitrine
// et la carte d'un emplacement.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::vitrines {

void envoyer_cartes_a_exposer(serveur::Echange& echange);  // GET /api/profil/cartes
void api_profil_titre(serveur::Echange& echange);          // POST /api/profil/titre
void api_profil_carte(serveur::Echange& echange);          // POST /api/profil/carte

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::vitrines
