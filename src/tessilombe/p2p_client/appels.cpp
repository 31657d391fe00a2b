// Les appels aux pairs et le cache de leurs réponses. `appeler` est le seul chemin d'une
// requête JSON vers un pair : une réponse 200 de moins d'une minute est resservie telle quelle
// (sans annuaire, sans réseau) ; sinon la fiche du pair est lue dans l'annuaire, l'appel signé
// part par le transport, et l'annuaire note le pair vu (toute réponse signée) ou en échec (toute
// erreur du transport). Le cache garde au plus 200 réponses ; la plus anciennement rangée part
// la première, qu'elle ait servi ou non.
#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_client/essais.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/p2p_transport.hpp"

namespace tessilombe::p2p_client {

commun::SousVerrou<Caches>& caches() {
    static commun::SousVerrou<Caches> etat;
    return etat;
}

namespace {

bool fraiche(const ReponseGardee& entree, horloge::Monotone maintenant) {
    return maintenant - entree.rangee_le < TTL_CACHE;
}

std::shared_ptr<const Json> reponse_fraiche(const std::string& identifiant,
                                            const std::string& chemin) {
    auto maintenant = horloge::monotone();
    auto garde = caches().verrouiller();
    for (const ReponseGardee& entree : garde->reponses)
        if (entree.identifiant == identifiant && entree.chemin == chemin)
            return fraiche(entree, maintenant) ? entree.reponse : nullptr;
    return nullptr;
}

void ranger_reponse(const std::string& identifiant, const std::string& chemin,
                    std::shared_ptr<const Json> reponse) {
    auto maintenant = horloge::monotone();
    auto garde = caches().verrouiller();
    auto& table = garde->reponses;
    if (table.size() >= CACHE_MAX) {
        // La première des plus petites dates de rangement, dans l'ordre de la table.
        auto plus_vieille = std::min_element(table.begin(), table.end(),
                                             [](const ReponseGardee& a, const ReponseGardee& b) {
                                                 return a.rangee_le < b.rangee_le;
                                             });
        table.erase(plus_vieille);
    }
    for (ReponseGardee& entree : table) {
        if (entree.identifiant == identifiant && entree.chemin == chemin) {
            entree.rangee_le = maintenant;
            entree.reponse = std::move(reponse);
            return;
        }
    }
    table.push_back({identifiant, chemin, maintenant, std::move(reponse)});
}

}  // namespace

nlohmann::json fiche(const std::string& identifiant) {
    std::optional<p2p_annuaire::Fiche> trouvee;
    {
        base::Connexion conn = base::connexion_rapide();
        trouvee = p2p_annuaire::fiche_de(conn, identifiant);
    }
    if (!trouvee) throw PairInconnu(identifiant);
    return nlohmann::json(*trouvee);
}

std::shared_ptr<const Json> appeler(const std::string& identifiant, const std::string& chemin,
                                    Cache cache) {
    if (cache == Cache::Utiliser)
        if (auto gardee = reponse_fraiche(identifiant, chemin)) return gardee;
    nlohmann::json fiche_pair = fiche(identifiant);
    std::pair<int, Json> reponse;
    try {
        reponse = p2p_transport::appeler_json_ordonne(fiche_pair, chemin);
    } catch (const TransportErreur&) {
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::marquer_echec(conn, identifiant);
        throw;
    }
    {
        // Une réponse signée, même un refus, veut dire que le pair est là.
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::marquer_vu(conn, identifiant);
    }
    auto& [statut, corps] = reponse;
    if (statut == 403) {
        const Json& refus = membre(corps, "refus");
        if (refus == "profil" || refus == "collection")
            throw PartageRefuse(refus.get<std::string>());
    }
    if (statut != 200) throw TransportErreur("le pair a répondu " + std::to_string(statut));
    auto partagee = std::make_shared<const Json>(std::move(corps));
    ranger_reponse(identifiant, chemin, partagee);
    return partagee;
}

void vider_cache() {
    auto garde = caches().verrouiller();
    garde->reponses.clear();
    garde->images.vider();
}

std::shared_ptr<const ImageRelayee> CacheOctets::chercher(const std::string& cle) const {
    for (const auto& [cle_entree, valeur] : entrees_)
        if (cle_entree == cle) return valeur;
    return nullptr;
}

void CacheOctets::ranger(const std::string& cle, std::shared_ptr<const ImageRelayee> valeur) {
    std::size_t poids = valeur->octets.size();
    while (!entrees_.empty() && octets_ + poids > IMAGES_CACHE_OCTETS) {
        octets_ -= entrees_.front().second->octets.size();
        entrees_.erase(entrees_.begin());
    }
    for (auto& [cle_entree, ancienne] : entrees_) {
        if (cle_entree == cle) {
            octets_ = octets_ - ancienne->octets.size() + poids;
            ancienne = std::move(valeur);
            return;
        }
    }
    octets_ += poids;
    entrees_.emplace_back(cle, std::move(valeur));
}

void CacheOctets::vider() {
    entrees_.clear();
    octets_ = 0;
}

namespace essais {

Tailles tailles() {
    auto garde = caches().verrouiller();
    return {garde->reponses.size(), garde->images.octets(), garde->photos.octets(),
            garde->calques.octets()};
}

void vider_tout() {
    auto garde = caches().verrouiller();
    garde->reponses.clear();
    garde->images.vider();
    garde->photos.vider();
    garde->calques.vider();
}

}  // namespace essais

}  // namespace tessilombe::p2p_client
