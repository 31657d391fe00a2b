// La route du logo choisi, servi depuis le dossier logo.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::logo {

serveur::Reponse envoyer_logo(serveur::Echange& echange);  // GET /logo?fichier=

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::logo
