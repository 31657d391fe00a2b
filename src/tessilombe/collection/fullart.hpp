// Les routes du full-art : calques servis par leur nom, listes du choix, aperçu et application.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::collection {

void envoyer_calque_fullart(serveur::Echange& echange);  // GET /fullart/<genre>/<nom>.png
void envoyer_listes_fullart(serveur::Echange& echange);  // GET /api/fullart/listes

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes_fullart();

}  // namespace tessilombe::collection
