// Réponse d'une route JSON : le statut HTTP et le dictionnaire que le serveur envoie en corps
// (clés dans l'ordre où elles ont été posées). Les modules dont les routes ne parlent que JSON
// (journal, importation, Hall) la rendent de leurs appels.
#pragma once

#include <nlohmann/json.hpp>

namespace tessilombe {

struct ReponseRoute {
    int statut = 200;
    nlohmann::ordered_json corps;
};

// L'appel d'une route JSON (serveur::route_json) : il reçoit le dictionnaire de la requête (vide
// quand le corps l'est) et rend la réponse.
using AppelRoute = ReponseRoute (*)(const nlohmann::ordered_json& demande);

}  // namespace tessilombe
