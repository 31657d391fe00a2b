// Le nœud client des autres nœuds : bouche-à-oreille (quelques pairs frais donnent les fiches
// qu'ils connaissent) et ajout d'un collectionneur par son invitation. Tout ce qui arrive passe la
// vérification entière d'une fiche avant d'entrer dans l'annuaire ; une fiche refusée est jetée
// sans bruit. Aucune connexion à la base n'est ouverte pendant qu'un pair répond : la fiche du pair
// se lit avant la requête, les marques et les fusions s'écrivent après, chacune sur sa connexion.
//
// Charge : une passe fait au plus 5 requêtes l'une après l'autre (15 s chacune au plus) et au plus
// 200 vérifications de signature par réponse.
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_service/interne.hpp"

namespace tessilombe::p2p_service {

namespace {

constexpr p2p_transport::Secondes DELAI_GOSSIP{15};
constexpr p2p_transport::Secondes DELAI_CONTACT{20};
constexpr std::size_t FICHES_PAR_REPONSE = 200;

// Les fiches reçues d'un pair, vérifiées une à une ; rend le nombre que l'annuaire a prises.
std::int64_t fusionner_recues(const nlohmann::json& recues, const std::string& source,
                              const std::string& mon_id) {
    base::Connexion conn = base::connexion_rapide();
    p2p_annuaire::marquer_vu(conn, source);
    if (!recues.is_array()) return 0;
    std::int64_t nouvelles = 0;
    const std::size_t n = std::min(recues.size(), FICHES_PAR_REPONSE);
    for (std::size_t k = 0; k < n; ++k) {
        Fiche propre;
        try {
            propre = p2p_identite::verifier_fiche(recues[k]);
        } catch (const p2p_identite::FicheInvalide&) {
            continue;
        }
        if (propre.id == mon_id) continue;
        if (p2p_annuaire::fusionner(conn, propre, source)) ++nouvelles;
    }
    return nouvelles;
}

}  // namespace

std::int64_t decouvrir_avec(Service& service, std::int64_t n, p2p_transport::Abandon* abandon) {
    const std::string mon_id = service.identite()->id();
    std::vector<std::string> ids;
    {
        base::Connexion conn = base::connexion_rapide();
        ids = p2p_annuaire::pairs_a_contacter(conn, n, mon_id);
        p2p_annuaire::nettoyer(conn);
    }
    std::int64_t nouvelles = 0;
    for (const std::string& id : ids) {
        std::optional<Fiche> fiche;
        {
            base::Connexion conn = base::connexion_rapide();
            fiche = p2p_annuaire::fiche_de(conn, id);
        }
        if (!fiche) continue;
        p2p_transport::OptionsRequete options;
        options.delai = DELAI_GOSSIP;
        options.abandon = abandon;
        std::pair<int, nlohmann::json> reponse;
        try {
            reponse = p2p_transport::appeler_json(*fiche, "/p2p/pairs?n=100", options);
        } catch (const p2p_transport::TransportErreur&) {
            // L'arrêt du nœud n'est pas la faute du pair : la passe s'arrête là, sans marque.
            if (abandon && abandon->abandonne()) return nouvelles;
            base::Connexion conn = base::connexion_rapide();
            p2p_annuaire::marquer_echec(conn, id);
            continue;
        }
        const auto& [statut, corps] = reponse;
        nlohmann::json recues;
        if (statut == 200) {
            auto trouve = corps.find("fiches");
            if (trouve != corps.end()) recues = *trouve;
        }
        nouvelles += fusionner_recues(recues, id, mon_id);
    }
    return nouvelles;
}

std::int64_t Service::decouvrir(std::int64_t n) {
    return decouvrir_avec(*this, n, &interne_->fermeture);
}

Fiche Service::ajouter_contact(const nlohmann::json& invitation) {
    const p2p_annuaire::Invitation lue = p2p_annuaire::lire_invitation(invitation);
    if (lue.id == identite()->id()) throw p2p::ValeurInvalide("c'est ta propre invitation");
    // Une fiche provisoire, le temps que le pair donne la sienne, signée.
    Fiche provisoire;
    provisoire.id = lue.id;
    provisoire.transport = !lue.adresse                                              ? "tor"
                           : p2p_transport::mon_mode() == p2p_transport::Mode::Local ? "local"
                                                                                     : "direct";
    provisoire.adresse = lue.adresse;

    p2p_transport::OptionsRequete options;
    options.delai = DELAI_CONTACT;
    const auto [statut, corps] = p2p_transport::appeler_json(provisoire, "/p2p/salut", options);
    if (statut != 200) throw p2p_transport::TransportErreur("le pair n'a pas répondu normalement");
    auto trouve = corps.find("fiche");
    const Fiche propre = p2p_identite::verifier_fiche(
        trouve != corps.end() ? *trouve : nlohmann::json(nullptr), std::nullopt, lue.id);

    base::Connexion conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        p2p_annuaire::reprendre(conn, lue.id);
        p2p_annuaire::fusionner(conn, propre, "contact");
        p2p_annuaire::marquer_vu(conn, lue.id);
    });
    return propre;
}

}  // namespace tessilombe::p2p_service
