// Le relais d'une route JSON (serveur::route_json) : le corps lu comme un objet JSON avant l'appel
// de la ligne. Le relais ne valide aucun champ : chaque appel valide les siens.
#include <nlohmann/json.hpp>

#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur::detail {

std::optional<nlohmann::ordered_json> demande_json(Echange& echange, std::size_t corps) {
    auto demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0) {
        auto lue = echange.lire_json(echange.longueur(), static_cast<std::int64_t>(corps));
        if (!lue) return std::nullopt;
        demande = std::move(*lue);
    }
    if (!demande.is_object()) {
        echange.repondre(400, {{"erreur", "demande invalide"}});
        return std::nullopt;
    }
    return demande;
}

}  // namespace tessilombe::serveur::detail
