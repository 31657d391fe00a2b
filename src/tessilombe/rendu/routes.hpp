// Les routes des pages de la collection et des paquets, pour la table des routes du serveur.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::rendu {

void route_collection(serveur::Echange& echange);  // GET /, /index.html
void route_paquets(serveur::Echange& echange);     // GET /paquets

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::rendu
