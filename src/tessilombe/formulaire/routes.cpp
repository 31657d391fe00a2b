// L'enregistrement de la page de configuration : les réglages modifiés, la liste des catégories,
// les catégories à supprimer, ou la remise de tous les réglages à leur valeur de départ. Tout se
// vérifie avant la moindre écriture ; un changement de ce qui décide du rang des cartes répond
// d'abord 409 avec un aperçu, et la page renvoie la même demande avec `confirmer_raretes`.
//
// Deux transactions se suivent, les réglages puis les catégories. Quand la seconde échoue, les
// réglages restent écrits et appliqués : le recalcul des rangs et les réglages du partage suivent
// quand même, la page reçoit le 500 des catégories.
//
// Le code d'accès n'est jamais renvoyé à la page : un champ vide garde le code actuel, et seul
// `effacer_code_acces` à true l'efface. Les réglages réservés à cet ordinateur (Tor, l'accès
// réseau, la porte des réglages avancés) ne changent que depuis lui : un autre appareil reçoit un
// 403, et sa remise au départ les laisse tels quels.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tessilombe/acces.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/formulaire/page.hpp"
#include "tessilombe/formulaire/routes.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::formulaire {

using namespace serveur;

namespace {

using Json = nlohmann::ordered_json;

// Le formulaire entier de la configuration, toutes ses valeurs ensemble.
constexpr std::size_t CORPS_CONFIGURATION = 400000;
constexpr std::string_view CODE_ACCES = "ACCES_CODE";
constexpr std::string_view PREFIXE_PARTAGE = "P2P_";

bool vaut_true(const Json& demande, std::string_view cle) {
    const auto* valeur = champ(demande, cle);
    return valeur && *valeur == true;
}

// Les valeurs envoyées, le code d'accès réglé comme la page l'entend : vide, il est gardé ;
// effacé seulement sur demande expresse.
Json valeurs_envoyees(const Json& demande) {
    const auto* trouvees = champ(demande, "valeurs");
    Json valeurs = trouvees ? *trouvees : Json(nullptr);
    if (valeurs.is_object()) {
        auto code = valeurs.find(CODE_ACCES);
        if (code != valeurs.end() && *code == "") valeurs.erase(code);
    }
    if (vaut_true(demande, "effacer_code_acces") && (valeurs.is_object() || valeurs.is_null()))
        valeurs[std::string(CODE_ACCES)] = "";
    return valeurs;
}

bool nom_avance(const std::string& nom) {
    const auto* param = parametres::PARAMETRES().trouver(nom);
    return param && parametres::groupe_avance(param->groupe);
}

bool contient_un_avance(const Json& valeurs) {
    if (!valeurs.is_object()) return false;
    return std::any_of(valeurs.items().begin(), valeurs.items().end(),
                       [](const auto& membre) { return nom_avance(membre.key()); });
}

// Les réglages réservés à cet ordinateur que la demande changerait. Renvoyer la valeur actuelle
// (le formulaire entier part à chaque fois) reste permis d'ailleurs ; un code d'accès tapé se
// hache avec un sel neuf, il compte donc toujours pour un changement.
std::vector<std::string_view> reserves_changes(const Json& valeurs) {
    std::vector<std::string_view> changes;
    if (!valeurs.is_object()) return changes;
    for (std::string_view nom : parametres::RESERVES_A_CET_ORDINATEUR) {
        auto envoyee = valeurs.find(nom);
        if (envoyee == valeurs.end()) continue;
        const auto* param = parametres::PARAMETRES().trouver(nom);
        auto decodee =
            param ? parametres::accepter(*param, nlohmann::json(*envoyee)) : std::nullopt;
        if (!decodee || *decodee != config::valeur(*config::reglage_nomme(nom)))
            changes.push_back(nom);
    }
    return changes;
}

[[noreturn]] void refuser_reserves(const std::vector<std::string_view>& noms) {
    std::string liste;
    for (std::string_view nom : noms) {
        const auto* param = parametres::PARAMETRES().trouver(nom);
        liste += (liste.empty() ? "« " : ", « ") + std::string(param ? param->libelle : nom) + " »";
    }
    throw Refus((noms.size() > 1 ? "réglages réservés à cet ordinateur : "
                                 : "réglage réservé à cet ordinateur : ") +
                    liste,
                403);
}

// Tous les réglages hors de ceux que seul cet ordinateur change : la remise au départ demandée
// d'un autre appareil.
std::vector<std::string> noms_hors_reserves() {
    std::vector<std::string> noms;
    for (const auto& param : parametres::PARAMETRES())
        if (!parametres::reserve_a_cet_ordinateur(param.nom)) noms.push_back(param.nom);
    return noms;
}

bool nomme_le_partage(const Json& valeurs) {
    if (!valeurs.is_object()) return false;
    return std::any_of(valeurs.items().begin(), valeurs.items().end(), [](const auto& membre) {
        return std::string_view(membre.key()).starts_with(PREFIXE_PARTAGE);
    });
}

// Les réglages qui ne prennent effet qu'au prochain lancement, avec leur valeur avant.
struct AvantRelance {
    std::vector<std::pair<const parametres::Param*, nlohmann::json>> valeurs;

    static AvantRelance prendre() {
        AvantRelance avant;
        for (const auto& param : parametres::PARAMETRES()) {
            if (param.redemarrage)
                avant.valeurs.emplace_back(&param,
                                           config::valeur(*config::reglage_nomme(param.nom)));
        }
        return avant;
    }

    Json changes() const {
        Json libelles = Json::array();
        for (const auto& [param, valeur] : valeurs) {
            if (config::valeur(*config::reglage_nomme(param->nom)) != valeur)
                libelles.push_back(param->libelle);
        }
        return libelles;
    }
};

bool rangs_changent(const nlohmann::json& nouveaux) {
    return reclassement::signature(nouveaux) != reclassement::signature(config::PALIERS());
}

// Des rangs qui changent sans confirmation : un refus 409 qui montre les changements et leur
// simulation, avant toute écriture.
[[noreturn]] void refuser_sans_confirmation(base::Connexion& conn, const nlohmann::json& nouveaux) {
    Json changements = Json::array();
    for (const auto& changement : reclassement::changements(config::PALIERS(), nouveaux))
        changements.push_back(changement);
    throw Refus("les rangs vont changer : confirmation nécessaire", 409,
                {{"confirmation", "raretes"},
                 {"changements", changements},
                 {"simulation", reclassement::simuler(conn, nouveaux)}});
}

// Ce que la demande a fait ou doit répondre, rempli pendant le travail en base.
struct Issue {
    bool reglages_ecrits = false;
    bool recalcul = false;
};

parametres::Lot lot_de(const Json& valeurs) {
    parametres::Lot lot;
    for (const auto& [nom, valeur] : valeurs.items()) lot.emplace_back(nom, nlohmann::json(valeur));
    return lot;
}

Json erreurs_par_nom(const parametres::ValeursInvalides::Erreurs& erreurs) {
    Json sortie = Json::object();
    for (const auto& [nom, phrase] : erreurs) sortie[nom] = phrase;
    return sortie;
}

Json erreurs_par_position(const std::map<int, categories::MessagesEntree>& erreurs) {
    Json sortie = Json::object();
    for (const auto& [position, messages] : erreurs) {
        Json champs = Json::object();
        for (const auto& [nom, phrase] : messages) champs[nom] = phrase;
        sortie[std::to_string(position)] = champs;
    }
    return sortie;
}

std::vector<std::int64_t> identifiants_supprimes(const Json& supprimees) {
    std::vector<std::int64_t> ids;
    for (const auto& valeur : supprimees)
        if (auto id = entier_strict(valeur)) ids.push_back(*id);
    return ids;
}

// La remise au départ : jamais de catégorie, jamais de préférence des pages, jamais de relance.
// D'un autre appareil, les réglages réservés à cet ordinateur gardent leur valeur.
void reinitialiser(base::Connexion& conn, bool confirme, bool d_ici, Issue& issue) {
    auto par_defaut = parametres::valeur_par_defaut(conn, "PALIERS");
    if (rangs_changent(par_defaut)) {
        if (!confirme) {
            refuser_sans_confirmation(conn, par_defaut);
        }
        issue.recalcul = true;
    }
    if (d_ici)
        parametres::reinitialiser(conn);
    else
        parametres::reinitialiser(conn, noms_hors_reserves());
    issue.reglages_ecrits = true;
}

struct Demande {
    Json valeurs;
    std::optional<Json> categories;  // rien : la liste n'est pas touchée
    Json supprimees;
    bool confirme = false;
};

void enregistrer(base::Connexion& conn, const Demande& demande, Issue& issue) {
    parametres::Lot decodees;
    parametres::ValeursInvalides::Erreurs erreurs;
    if (demande.valeurs.is_object() && !demande.valeurs.empty()) {
        try {
            decodees = parametres::preparer(lot_de(demande.valeurs));
        } catch (const parametres::ValeursInvalides& refus) {
            erreurs = refus.erreurs;
        }
    }
    std::optional<categories::Verification> verification;
    if (demande.categories) {
        std::map<std::int64_t, categories::Categorie> existantes;
        for (auto& categorie : base::lister_categories(conn))
            existantes.emplace(categorie.id, std::move(categorie));
        verification = categories::verifier_categories(
            nlohmann::json(*demande.categories), existantes, nlohmann::json(demande.supprimees));
    }
    if (!erreurs.empty() || (verification && !verification->erreurs.empty())) {
        throw Refus(
            "certaines valeurs sont refusées", 400,
            {{"erreurs", erreurs_par_nom(erreurs)},
             {"erreurs_categories",
              verification ? erreurs_par_position(verification->erreurs) : Json::object()}});
    }
    auto paliers = std::find_if(decodees.begin(), decodees.end(),
                                [](const auto& valeur) { return valeur.first == "PALIERS"; });
    if (paliers != decodees.end() && rangs_changent(paliers->second)) {
        if (!demande.confirme) {
            refuser_sans_confirmation(conn, paliers->second);
        }
        issue.recalcul = true;
    }
    if (!decodees.empty()) {
        parametres::ecrire_decodees(conn, decodees);
        issue.reglages_ecrits = true;
    }
    if (verification) {
        base::enregistrer_categories(conn, verification->propres,
                                     identifiants_supprimes(demande.supprimees));
    }
}

}  // namespace

Reponse api_configuration(Echange& echange, reclassement::FilsRaretes& raretes,
                          p2p_service::Service& noeud) {
    const auto corps = objet_du_corps(echange, CORPS_CONFIGURATION);
    Demande demande;
    demande.valeurs = valeurs_envoyees(corps);
    bool remise = vaut_true(corps, "reinitialiser");
    if (!echange.avance_visible() && (contient_un_avance(demande.valeurs) || remise)) {
        throw Refus("réglages avancés : réservés à cet ordinateur et au réseau local", 403);
    }
    const bool d_ici =
        acces::client_de_cet_ordinateur(echange.adresse_client(), echange.requete().entetes);
    if (!d_ici) {
        if (auto changes = reserves_changes(demande.valeurs); !changes.empty())
            refuser_reserves(changes);
    }
    if (const auto* liste = champ(corps, "categories"); liste && !liste->is_null())
        demande.categories = *liste;
    const auto* supprimees = champ(corps, "categories_supprimees");
    demande.supprimees = supprimees ? *supprimees : Json::array();
    if (!demande.valeurs.is_null() && !demande.valeurs.is_object())
        throw Refus("réglages invalides");
    bool sans_valeur = demande.valeurs.is_null() || demande.valeurs.empty();
    bool sans_suppression = commun::vaut_faux(nlohmann::json(demande.supprimees));
    if (!remise && sans_valeur && !demande.categories && sans_suppression)
        throw Refus("aucune valeur reçue");
    // Les suppressions seules touchent aussi aux catégories : la liste envoyée est alors vide.
    if (!demande.categories && !sans_suppression) demande.categories = Json::array();
    demande.confirme = vaut_true(corps, "confirmer_raretes");

    auto avant = AvantRelance::prendre();
    Issue issue;
    // Un échec de la base (ou son refus : plus de numéro de catégorie libre) après des réglages
    // déjà rangés laisse d'abord leurs suites se faire (recalcul, partage) ; l'aiguillage le
    // répond ensuite.
    std::exception_ptr echec;
    try {
        travailler(PREFIXE_ECRITURE, [&] {
            auto conn = base::connexion_rapide();
            if (remise)
                reinitialiser(conn, demande.confirme, d_ici, issue);
            else
                enregistrer(conn, demande, issue);
        });
    } catch (const serveur::EchecStockage&) {
        echec = std::current_exception();
    } catch (const Refus&) {
        echec = std::current_exception();
    }
    if (!issue.reglages_ecrits && echec) std::rethrow_exception(echec);
    if (issue.recalcul) reclassement::demarrer(raretes);
    if (remise)
        return Json{{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", issue.recalcul}};
    auto changes = avant.changes();
    if (nomme_le_partage(demande.valeurs)) noeud.appliquer_reglages();
    if (echec) std::rethrow_exception(echec);
    return Json{{"ok", true}, {"redemarrage", changes}, {"recalcul", issue.recalcul}};
}

std::vector<Route> routes(reclassement::FilsRaretes& raretes, p2p_service::Service& noeud) {
    return {
        {Methode::Get, "/configuration", page_configuration_route, Porte::Page},
        post_corps("/api/configuration", lier<api_configuration>(raretes, noeud),
                   CORPS_CONFIGURATION),
    };
}

}  // namespace tessilombe::formulaire
