// Les quatre routes POST du bloc du journal de la page de configuration. Le serveur cherche le
// chemin d'une requête POST dans `ROUTES` et renvoie tel quel ce que rend l'appel.
#pragma once

#include <array>

#include "tessilombe/reponse_route.hpp"

namespace tessilombe::journal {

// "/api/journal/etat", "/api/journal/lire", "/api/journal/supprimer", "/api/journal/ouvrir",
// dans cet ordre. Un échec du système devient le statut 500 et {"erreur": "..."}.
extern const std::array<RouteJson, 4> ROUTES;

}  // namespace tessilombe::journal
