// Les routes du créateur de cartes, des images rangées et de l'image du paquet personnalisé.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::createur {

serveur::Reponse api_createur_apercu(serveur::Echange& echange);   // POST /api/createur/apercu
serveur::Reponse api_createur_charger(serveur::Echange& echange);  // POST /api/createur/charger
serveur::Reponse api_createur_image(serveur::Echange& echange);    // POST /api/createur/image
serveur::Reponse api_createur_valider(serveur::Echange& echange);  // POST /api/createur/valider
serveur::Reponse envoyer_image(serveur::Echange& echange);         // GET /image/<nom>
serveur::Reponse api_booster_image(serveur::Echange& echange);     // POST /api/booster/image

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::createur
