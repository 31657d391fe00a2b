// Les routes du full-art : calques servis par leur nom, listes du choix, aperçu et application.
// Leurs lignes sont dans la table de la collection (collection/routes.cpp).
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::collection {

// GET /fullart/<genre>/<nom>.png
serveur::Reponse envoyer_calque_fullart(serveur::Echange& echange);
serveur::Reponse envoyer_listes_fullart(serveur::Echange& echange);  // GET /api/fullart/listes
serveur::Reponse api_fullart_apercu(serveur::Echange& echange);      // POST /api/fullart/apercu
serveur::Reponse api_fullart_appliquer(serveur::Echange& echange);   // POST /api/fullart/appliquer

}  // namespace tessilombe::collection
