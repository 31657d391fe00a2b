// Relais vers l'appel d'une route JSON : le corps lu comme un objet JSON, l'appel, sa réponse
// envoyée telle quelle.
#include "tessilombe/serveur/relais.hpp"

#include <nlohmann/json.hpp>

namespace tessilombe::serveur {

void relayer(Echange& echange, const Route& route) {
    auto demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0) {
        auto lue = echange.lire_json(echange.longueur(), static_cast<std::int64_t>(route.corps));
        if (!lue) return;
        demande = std::move(*lue);
    }
    if (!demande.is_object()) return echange.repondre(400, {{"erreur", "demande invalide"}});
    auto reponse = route.appel(demande);
    echange.repondre(reponse.statut, reponse.corps);
}

}  // namespace tessilombe::serveur
