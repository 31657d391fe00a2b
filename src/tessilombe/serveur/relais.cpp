// Relais vers les tables de routes JSON des modules (le journal) : le corps lu comme un objet
// JSON, l'appel de la table pour ce chemin, sa réponse envoyée telle quelle. Le relais ne valide
// aucun champ : chaque table valide les siens.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "tessilombe/journal/routes.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

namespace {

// Une ligne POST par clé de la table JSON, toutes vers le même relais.
std::vector<Route> lignes_relayees(std::span<const RouteJson> table, Gestion relais) {
    std::vector<Route> lignes;
    for (const auto& route : table) lignes.push_back({Methode::Post, route.chemin, relais});
    return lignes;
}

}  // namespace

void relayer(Echange& echange, std::span<const RouteJson> table, std::int64_t maximum) {
    auto demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0) {
        auto lue = echange.lire_json(echange.longueur(), maximum);
        if (!lue) return;
        demande = std::move(*lue);
    }
    if (!demande.is_object()) return echange.repondre(400, {{"erreur", "demande invalide"}});
    auto route = std::find_if(table.begin(), table.end(),
                              [&](const RouteJson& r) { return r.chemin == echange.chemin(); });
    if (route == table.end()) return echange.repondre(404, {{"erreur", "introuvable"}});
    auto reponse = route->appel(demande);
    echange.repondre(reponse.statut, reponse.corps);
}

void api_journal(Echange& echange) {
    relayer(echange, journal::ROUTES, 2000);
}

std::span<const Route> routes_du_journal() {
    static const std::vector<Route> lignes = lignes_relayees(journal::ROUTES, api_journal);
    return lignes;
}

}  // namespace tessilombe::serveur
