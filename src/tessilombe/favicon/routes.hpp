// La route de l'icône du site, servie avant la porte d'accès du mode réseau.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::favicon {

serveur::Reponse envoyer_favicon(serveur::Echange& echange);  // GET /favicon, /favicon.ico

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::favicon
