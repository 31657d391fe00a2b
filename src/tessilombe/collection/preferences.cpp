// Les choix que les pages gardent d'elles-mêmes, hors du formulaire de configuration : largeur
// des cartes, haut-parleur et volume de la musique (trois réglages), filtres, tri et recherche de
// la collection (cinq préférences). Une seule clé hors de ces huit, ou une seule valeur refusée,
// refuse toute la demande avant la moindre écriture.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::collection {

using namespace serveur;

namespace {

bool modifiable_par_la_page(std::string_view cle) {
    const auto& cles = parametres::MODIFIABLES_PAR_LA_PAGE;
    return std::find(cles.begin(), cles.end(), cle) != cles.end();
}

}  // namespace

Reponse api_preferences(Echange& echange) {
    const auto demande = echange.json_du_corps(echange.longueur(), 20000);
    if (!demande.is_object() || demande.empty() ||
        !std::all_of(demande.items().begin(), demande.items().end(),
                     [](const auto& membre) { return modifiable_par_la_page(membre.key()); }))
        throw Refus("réglage non autorisé");
    for (const auto& [cle, valeur] : demande.items()) {
        if (!parametres::valide(cle, nlohmann::json(valeur))) throw Refus("valeur invalide");
    }
    // Une valeur refusée à l'écriture (ValeurInvalide) passe à l'aiguillage, qui répond son
    // statut et sa phrase.
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        // Toutes les valeurs de la demande, et leur application en mémoire, sous un même droit.
        const base::Ecriture droit = base::droit_d_ecrire();
        for (const auto& [cle, valeur] : demande.items())
            parametres::ecrire(conn, cle, nlohmann::json(valeur));
    });
    return nlohmann::ordered_json{{"ok", true}, {"LARGEUR_CARTE", config::LARGEUR_CARTE()}};
}

}  // namespace tessilombe::collection
