// Les quatre routes POST du bloc du journal de la page de configuration, des routes JSON du
// serveur local : chaque appel reçoit le dictionnaire de la requête et rend sa réponse.
#pragma once

#include <span>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::journal_routes {

// "/api/journal/etat", "/api/journal/lire", "/api/journal/supprimer", "/api/journal/ouvrir",
// dans cet ordre, corps de 2000 octets au plus. Un fichier que le système refuse de supprimer ou
// d'ouvrir devient le statut 500 et {"erreur": "..."}.
std::span<const serveur::Route> routes();

}  // namespace tessilombe::journal_routes
