// Les routes du serveur local pour les paquets : ouverture simple et en flux, état de
// l'ouverture (avec la remise d'un résultat qui attend), retrait de cartes du dernier paquet, et
// la réserve (remplir, vider, son état et celui de l'ouverture).
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::paquet {

serveur::Reponse api_paquet(serveur::Echange& echange);           // POST /api/paquet
serveur::Reponse api_paquet_flux(serveur::Echange& echange);      // POST /api/paquet/flux
serveur::Reponse api_paquet_retirer(serveur::Echange& echange);   // POST /api/paquet/retirer
serveur::Reponse api_paquet_etat(serveur::Echange& echange);      // GET /api/paquet/etat
serveur::Reponse api_reserve_remplir(serveur::Echange& echange);  // POST /api/reserve/remplir
serveur::Reponse api_reserve_vider(serveur::Echange& echange);    // POST /api/reserve/vider
serveur::Reponse envoyer_reserve(serveur::Echange& echange);      // GET /api/reserve
serveur::Reponse envoyer_ouverture_reserve(
    serveur::Echange& echange);  // GET /api/reserve/ouverture

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::paquet
