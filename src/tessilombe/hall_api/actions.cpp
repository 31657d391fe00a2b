// Les actions du Hall sur sa propre place dans le réseau : le pseudo (choisi, retiré), l'identité
// réinitialisée et les trois interrupteurs du partage. Chacune rend l'état frais du Hall ; le nœud
// republie sa fiche, ou redémarre quand l'interrupteur du partage a changé.
#include <array>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::hall_api::interne {

namespace {

constexpr std::string_view SANS_SIGNATURE =
    "Le partage demande la bibliothèque de signature Ed25519 d'OpenSSL 3 (libcrypto), absente ou "
    "restreinte sur cet ordinateur : réinstalle le programme avec sa bibliothèque OpenSSL, ou sous "
    "Debian lance « sudo apt-get install libssl3 », puis relance le programme.";

constexpr std::string_view PSEUDO_PRIS =
    "ce pseudo est déjà pris (ou trop proche d'un pseudo existant) dans le réseau que ton nœud "
    "connaît : choisis-en un autre";

// La fiche refaite avec ce qui vient de changer, puis le fil du nœud réveillé. Sans adresse
// publique en mode direct, la fiche ne se fait pas : l'état le dira dans son avertissement.
void republier(p2p_service::Service& noeud) {
    try {
        noeud.publier_localement();
    } catch (const p2p::TransportErreur&) {
    }
    noeud.reveiller();
}

}  // namespace

Reponse definir_pseudo(const Json& demande, p2p_service::Service& noeud) {
    if (!p2p_identite::disponible()) throw Refus(std::string(SANS_SIGNATURE), 501);
    // Un pseudo refusé (ValeurInvalide, 400) passe à l'aiguillage avec sa phrase.
    const std::string pseudo =
        p2p_identite::valider_pseudo(nlohmann::json(valeur(demande, "pseudo")));
    const auto moi = identite(p2p_identite::Creation::Oui);
    {
        base::Connexion conn = base::connexion_rapide();
        if (p2p_annuaire::pseudo_pris(conn, pseudo, moi->id()))
            throw Refus(std::string(PSEUDO_PRIS), 409);
        const auto avant = p2p_annuaire::mon_pseudo(conn);
        // Le même pseudo à la casse ou aux accents près garde son ancienneté.
        const bool meme =
            avant.pseudo && !avant.pseudo->empty() &&
            p2p_identite::cle_pseudo(*avant.pseudo) == p2p_identite::cle_pseudo(pseudo);
        p2p_annuaire::definir_pseudo(
            conn, pseudo, meme ? std::optional<std::int64_t>(avant.depuis) : std::nullopt);
    }
    republier(noeud);
    return etat_moi(noeud);
}

Reponse supprimer_pseudo(const Json&, p2p_service::Service& noeud) {
    if (!identite()) return etat_moi(noeud);
    {
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::definir_pseudo(conn, std::nullopt);
    }
    republier(noeud);
    return etat_moi(noeud);
}

// La clé est effacée avant que l'ancien identifiant soit oublié : un effacement qui échoue ne met
// jamais l'identifiant encore vivant sur la liste des oubliés de son propre nœud.
Reponse reinitialiser_identite(const Json& demande, p2p_service::Service& noeud) {
    if (!vrai(demande, "confirme")) throw Refus("confirmation attendue");
    const auto ancienne = identite();
    noeud.arreter();
    {
        // Le nœud arrêté (une attente), le pseudo retiré, la clé effacée et l'ancien identifiant
        // oublié sous un même droit d'écrire : une restauration passée pendant l'arrêt rend le
        // 409 avant que la clé ne parte, jamais entre les deux.
        const base::Ecriture droit = base::droit_d_ecrire();
        {
            base::Connexion conn = base::connexion_rapide();
            p2p_annuaire::definir_pseudo(conn, std::nullopt);
        }
        p2p_identite::supprimer_identite();
        if (ancienne) {
            base::Connexion conn = base::connexion_rapide();
            p2p_annuaire::oublier_definitivement(conn, ancienne->id());
        }
        oublier_identite_suivie();
    }
    noeud.vider_cache();
    if (config::P2P_ACTIF()) noeud.demarrer();
    return etat_moi(noeud);
}

Reponse partage(const Json& demande, p2p_service::Service& noeud) {
    if (!demande.is_object()) throw Refus("demande invalide");
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CLES = {{
        {"actif", "P2P_ACTIF"},
        {"profil", "P2P_PROFIL_PUBLIC"},
        {"collection", "P2P_COLLECTION_PUBLIQUE"},
    }};
    parametres::Lot notes;
    bool allume = false;
    for (const auto& [cle, reglage] : CLES) {
        auto trouve = demande.find(cle);
        if (trouve == demande.end()) continue;
        if (!trouve->is_boolean()) throw Refus(std::string(cle) + " : vrai ou faux attendu");
        notes.emplace_back(std::string(reglage), trouve->get<bool>());
        if (cle == "actif" && trouve->get<bool>()) allume = true;
    }
    if (notes.empty()) throw Refus("aucun réglage reçu");
    if (allume && !p2p_identite::disponible()) throw Refus(std::string(SANS_SIGNATURE), 501);
    try {
        base::Connexion conn = base::connexion_rapide();
        parametres::enregistrer_tout(conn, notes);
    } catch (const parametres::ValeursInvalides& refus) {
        throw refus.refus_par_reglage();
    }
    // Enregistré : un fichier de clé illisible ne doit pas faire croire à un échec du réglage.
    try {
        if (notes.front().first == "P2P_ACTIF") {
            noeud.appliquer_reglages();
        } else if (identite()) {
            republier(noeud);
        }
        return etat_moi(noeud);
    } catch (const p2p::IdentiteIllisible& illisible) {
        throw Refus(std::string("Réglage enregistré, mais ") + illisible.what(), 500);
    }
}

}  // namespace tessilombe::hall_api::interne
