// Les routes du serveur local pour les paquets : ouverture simple et en flux, état de
// l'ouverture (avec la remise d'un résultat qui attend), retrait de cartes du dernier paquet, et
// la réserve (remplir, vider, son état et celui de l'ouverture).
#pragma once

#include <vector>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::tirage {
class FilsCandidats;
}

namespace tessilombe::paquet {

class FilsStats;

// L'ouverture lance en finissant ses fils dans `candidats` (la réserve de candidats du tirage)
// et `stats` (les statistiques du paquet), que la racine donne à la table.
serveur::Reponse api_paquet(serveur::Echange& echange, tirage::FilsCandidats& candidats,
                            FilsStats& stats);  // POST /api/paquet
serveur::Reponse api_paquet_flux(serveur::Echange& echange, tirage::FilsCandidats& candidats,
                                 FilsStats& stats);               // POST /api/paquet/flux
serveur::Reponse api_paquet_retirer(serveur::Echange& echange);   // POST /api/paquet/retirer
serveur::Reponse api_paquet_etat(serveur::Echange& echange);      // GET /api/paquet/etat
serveur::Reponse api_reserve_remplir(serveur::Echange& echange);  // POST /api/reserve/remplir
serveur::Reponse api_reserve_vider(serveur::Echange& echange);    // POST /api/reserve/vider
serveur::Reponse envoyer_reserve(serveur::Echange& echange);      // GET /api/reserve
serveur::Reponse envoyer_ouverture_reserve(
    serveur::Echange& echange);  // GET /api/reserve/ouverture

// Les lignes de ces routes dans la table du serveur ; les ouvertures lancent leurs fils dans
// `candidats` et `stats`.
std::vector<serveur::Route> routes(tirage::FilsCandidats& candidats, FilsStats& stats);

}  // namespace tessilombe::paquet
