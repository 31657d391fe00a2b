// Les routes des pages de la collection et des paquets, pour la table des routes du serveur.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::rendu {

serveur::Reponse route_collection(serveur::Echange& echange);  // GET /, /index.html
serveur::Reponse route_paquets(serveur::Echange& echange);     // GET /paquets
// GET /api/collection?page=N&connues=ID,ID… : la page N redessinée sur place.
serveur::Reponse api_collection(serveur::Echange& echange);

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::rendu
