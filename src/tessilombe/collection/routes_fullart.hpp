// Les routes du full-art : calques servis par leur nom, listes du choix, aperçu et application.
// Leurs lignes sont dans la table de la collection (collection/routes.cpp).
#pragma once

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::collection {

void envoyer_calque_fullart(serveur::Echange& echange);  // GET /fullart/<genre>/<nom>.png
void envoyer_listes_fullart(serveur::Echange& echange);  // GET /api/fullart/listes
void api_fullart_apercu(serveur::Echange& echange);      // POST /api/fullart/apercu
void api_fullart_appliquer(serveur::Echange& echange);   // POST /api/fullart/appliquer

}  // namespace tessilombe::collection
