// Les routes qui changent la collection en bloc : catégories données ou retirées à une
// sélection, rangement des cartes d'une catégorie par ses metas, et la corbeille (y mettre, en
// restaurer, effacer pour de bon ce qui s'y trouve). Tout se vérifie avant d'ouvrir la base ;
// chaque changement est une transaction du magasin, validée avant les fragments relus pour la
// page : un échec après elle laisse le changement fait, l'échec avant ne change rien.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::collection {

using namespace serveur;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t CARTES_MAX = 500;

// Une liste d'identifiants du champ `cle`, absente quand le champ manque.
std::optional<std::vector<std::int64_t>> identifiants(const Json& demande, std::string_view cle,
                                                      std::size_t maximum) {
    const auto* valeur = champ(demande, cle);
    return valeur ? liste_identifiants(*valeur, maximum) : std::nullopt;
}

Json bandeaux_des_cartes(base::Connexion& conn, const std::vector<std::int64_t>& cartes) {
    Json bandeaux = Json::object();
    for (const auto& carte : base::cartes_par_identifiants(conn, cartes))
        bandeaux[std::to_string(*carte.id)] = categories::html_bandeaux(carte.categories);
    return bandeaux;
}

}  // namespace

Reponse api_assigner(Echange& echange) {
    const auto demande = objet_du_corps(echange, CORPS_SELECTION);
    auto cartes = identifiants(demande, "ids", CARTES_MAX);
    auto liste = identifiants(demande, "categories", categories::NB_CATEGORIES_MAX);
    const auto* action = champ(demande, "action");
    bool ajouter = action && *action == "ajouter";
    if (!cartes || !liste || !(ajouter || (action && *action == "retirer")))
        throw Refus(std::string(DEMANDE_INVALIDE));
    Json reponse = {{"ok", true}};
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        reponse["liens"] = ajouter ? base::assigner_categories(conn, *cartes, *liste)
                                   : base::retirer_categories(conn, *cartes, *liste);
        reponse["bandeaux"] = bandeaux_des_cartes(conn, *cartes);
    });
    return reponse;
}

Reponse api_reclasser(Echange& echange) {
    auto identifiant = entier_du_champ(objet_du_corps(echange, 2000), "id");
    if (!identifiant || *identifiant < 1) throw Refus(std::string(DEMANDE_INVALIDE));
    bool existe = false;
    std::int64_t ajoutees = 0;
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        auto stockees = base::lister_categories(conn);
        existe = std::any_of(stockees.begin(), stockees.end(),
                             [&](const auto& c) { return c.id == *identifiant; });
        if (existe)
            ajoutees =
                base::classer_cartes_existantes(conn, *identifiant, categories::metas_trouvees);
    });
    if (!existe) throw Refus("catégorie inconnue", 404);
    return Json{{"ok", true}, {"ajoutees", ajoutees}};
}

namespace {

// La page de la collection à l'écran : un entier d'au moins 1, sinon la première.
std::int64_t page_affichee(const Json& demande) {
    auto page = entier_du_champ(demande, "page");
    return page && *page >= 1 ? *page : 1;
}

void mettre(base::Connexion& conn, const std::vector<std::int64_t>& ids, std::int64_t page,
            Json& reponse) {
    // Les titres d'abord : les cartes qui restent sous ces titres perdent peut-être leur
    // bandeau de doublon une fois celles-ci parties.
    std::vector<std::string> titres;
    for (const auto& carte : base::cartes_par_identifiants(conn, ids))
        titres.push_back(carte.titre);
    reponse["deplacees"] = base::mettre_a_la_corbeille(conn, ids);
    auto etat = rendu::etat_collection(conn, page);
    for (const auto& [cle, valeur] : etat.items()) reponse[cle] = valeur;
    reponse["bandeaux"] = rendu::bandeaux_meme_titre(conn, titres);
}

enum class Action { Mettre, Restaurer, Supprimer };

Reponse agir_sur_la_corbeille(Echange& echange, Action action) {
    const auto demande = objet_du_corps(echange, CORPS_SELECTION);
    const auto* valeurs = champ(demande, "ids");
    const auto* tout_demande = champ(demande, "tout");
    bool tout = action != Action::Mettre && tout_demande && *tout_demande == true;
    bool ids_donnes = valeurs && !valeurs->is_null();
    base::Identifiants ids;
    if (tout) {
        if (ids_donnes) throw Refus(std::string(DEMANDE_INVALIDE));
    } else {
        ids = ids_donnes ? liste_identifiants(*valeurs, CARTES_MAX) : std::nullopt;
        if (!ids) throw Refus(std::string(DEMANDE_INVALIDE));
    }
    auto page = page_affichee(demande);
    Json reponse = {{"ok", true}};
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        if (action == Action::Mettre)
            mettre(conn, *ids, page, reponse);
        else if (action == Action::Restaurer)
            reponse["restaurees"] = base::restaurer_cartes(conn, ids);
        else
            reponse["supprimees"] = base::supprimer_definitivement(conn, ids);
        reponse["corbeille"] = base::compter_corbeille(conn);
    });
    return reponse;
}

}  // namespace

Reponse api_corbeille_mettre(Echange& echange) {
    return agir_sur_la_corbeille(echange, Action::Mettre);
}

Reponse api_corbeille_restaurer(Echange& echange) {
    return agir_sur_la_corbeille(echange, Action::Restaurer);
}

Reponse api_corbeille_supprimer(Echange& echange) {
    return agir_sur_la_corbeille(echange, Action::Supprimer);
}

}  // namespace tessilombe::collection
