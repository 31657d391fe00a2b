// Réponse d'une route JSON : le statut HTTP et le dictionnaire que le serveur envoie en corps
// (clés dans l'ordre où elles ont été posées). Les modules dont les routes ne parlent que JSON
// (Hall) la rendent de leurs appels, que serveur::route_json relaie ; un appel qui répond toujours
// 200 rend le seul dictionnaire.
#pragma once

#include <nlohmann/json.hpp>

namespace tessilombe {

struct ReponseRoute {
    int statut = 200;
    nlohmann::ordered_json corps;
};

}  // namespace tessilombe
