// Les filtres enregistrés de la collection : cinq préférences des pages, prises entières ou pas
// du tout (une liste de rangs avec un seul code refusé redevient la liste vide).
#include <limits>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tessilombe::rendu {

bool filtres_categorie_inactif(std::optional<std::int64_t> categorie) {
    if (!categorie) return false;
    switch (*categorie) {
        case base::CATEGORIE_DOUBLONS:
            return !config::DOUBLONS_ACTIFS();
        case base::CATEGORIE_SANS_ILLUSTRATION:
            return !config::SANS_ILLUSTRATION_ACTIF();
        case base::CATEGORIE_ANIMEE:
            return !config::ANIMEE_ACTIF();
        default:
            return false;
    }
}

FiltresEnregistres lire_filtres(base::Connexion& conn) {
    using nlohmann::json;
    FiltresEnregistres filtres;
    filtres.filtre_rangs = parametres::lire_preference(conn, "ui.filtre_rangs", json::array())
                               .get<std::vector<std::string>>();
    filtres.favoris_seulement =
        parametres::lire_preference(conn, "ui.favoris_seulement", false).get<bool>();
    json categorie = parametres::lire_preference(conn, "ui.filtre_categorie", nullptr);
    if (categorie.is_number_unsigned() &&
        categorie.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
        filtres.categorie =
            std::numeric_limits<std::int64_t>::max();  // aucune catégorie n'a cet id
    else if (categorie.is_number_integer())
        filtres.categorie = categorie.get<std::int64_t>();
    filtres.tri = parametres::lire_preference(conn, "ui.tri", base::TRI_DEFAUT).get<std::string>();
    filtres.recherche = parametres::lire_preference(conn, "ui.recherche", "").get<std::string>();

    if (filtres_categorie_inactif(filtres.categorie)) filtres.categorie.reset();
    if (filtres.categorie && *filtres.categorie > 0 &&
        !conn.valeur<std::int64_t>("SELECT 1 FROM categories WHERE id = ?", *filtres.categorie)) {
        filtres.categorie.reset();
        // Un ménage, pas une demande : pendant une restauration il attend l'appel suivant, qui le
        // refera sur les réglages restaurés, au lieu de les écrire après elle.
        if (auto droit = base::menage_admis()) {
            try {
                base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "null");
            } catch (const base::ErreurBase&) {
                // Une base occupée ou en lecture seule : le prochain appel réessaiera.
            }
        }
    }
    return filtres;
}

base::FiltresCollection filtres_requete(const FiltresEnregistres& filtres) {
    base::FiltresCollection requete;
    requete.rangs = filtres.filtre_rangs;
    requete.favoris = filtres.favoris_seulement;
    requete.categorie = filtres.categorie;
    requete.recherche = filtres.recherche;
    return requete;
}

}  // namespace tessilombe::rendu
