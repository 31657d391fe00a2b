// Relais vers une entrée d'une table de routes JSON : le corps lu comme un objet JSON, l'appel de
// l'entrée, sa réponse envoyée telle quelle.
#include "tessilombe/serveur/relais.hpp"

#include <nlohmann/json.hpp>

namespace tessilombe::serveur {

void relayer(Echange& echange, AppelRoute appel, std::int64_t maximum) {
    auto demande = nlohmann::ordered_json::object();
    if (echange.longueur() > 0) {
        auto lue = echange.lire_json(echange.longueur(), maximum);
        if (!lue) return;
        demande = std::move(*lue);
    }
    if (!demande.is_object()) return echange.repondre(400, {{"erreur", "demande invalide"}});
    auto reponse = appel(demande);
    echange.repondre(reponse.statut, reponse.corps);
}

}  // namespace tessilombe::serveur
