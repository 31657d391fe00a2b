// Le relais d'une route JSON (serveur::route_json) : le corps lu comme un objet JSON avant l'appel
// de la ligne. Le relais ne valide aucun champ : chaque appel valide les siens.
#include <nlohmann/json.hpp>

#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur::detail {

nlohmann::ordered_json demande_json(Echange& echange, std::size_t corps) {
    auto demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0)
        demande = echange.json_du_corps(echange.longueur(), static_cast<std::int64_t>(corps));
    if (!demande.is_object()) throw Refus(std::string(DEMANDE_INVALIDE));
    return demande;
}

}  // namespace tessilombe::serveur::detail
