// Les routes des statistiques des cartes de la collection : le rafraîchissement d'une carte sur
// Wikipédia et les pieds à jour que les pages redemandent.
#pragma once

#include <span>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::stats {

serveur::Reponse api_carte_stats(serveur::Echange& echange);  // POST /api/cartes/stats
serveur::Reponse envoyer_stats(serveur::Echange& echange);    // GET /api/cartes/stats?ids=
// Entre les débuts de deux rafraîchissements acceptés d'une même carte.
inline constexpr horloge::Secondes DELAI_MAJ_STATS{30};

// Les lignes de ces routes dans la table du serveur.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::stats
