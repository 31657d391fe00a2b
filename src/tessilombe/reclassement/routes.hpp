// La route du serveur local du recalcul des rangs.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::reclassement {

serveur::Reponse api_raretes_etat(serveur::Echange& echange);  // GET /api/raretes/etat

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::reclassement
