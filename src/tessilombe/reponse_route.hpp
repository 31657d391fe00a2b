// Réponse d'une route JSON : le statut HTTP et le dictionnaire que le serveur envoie en corps
// (clés dans l'ordre où elles ont été posées). Les modules qui publient une table de routes
// (journal, importation, Hall) y rangent un appel par chemin.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tessilombe {

struct ReponseRoute {
    int statut = 200;
    nlohmann::ordered_json corps;
};

// Une route d'une table : son chemin et l'appel qui reçoit le dictionnaire de la requête (vide
// quand le corps l'est).
using AppelRoute = ReponseRoute (*)(const nlohmann::ordered_json& demande);
struct RouteJson {
    std::string_view chemin;
    AppelRoute appel;
};

}  // namespace tessilombe
