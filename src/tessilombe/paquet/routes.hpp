// Les routes du serveur local pour les paquets : ouverture simple et en flux, état de
// l'ouverture (avec la remise d'un résultat qui attend) et retrait de cartes du dernier paquet.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::paquet {

void api_paquet(serveur::Echange& echange);          // POST /api/paquet
void api_paquet_flux(serveur::Echange& echange);     // POST /api/paquet/flux
void api_paquet_retirer(serveur::Echange& echange);  // POST /api/paquet/retirer
void api_paquet_etat(serveur::Echange& echange);     // GET /api/paquet/etat

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::paquet
