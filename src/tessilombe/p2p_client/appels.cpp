// Les appels aux pairs et le cache de leurs réponses. `appeler` est le seul chemin d'une
// requête JSON vers un pair : une réponse 200 de moins d'une minute est resservie telle quelle
// (sans annuaire, sans réseau) ; sinon la fiche du pair est lue dans l'annuaire, l'appel signé
// part par le transport, et l'annuaire note le pair vu (toute réponse signée) ou en échec (toute
// erreur du transport). Le cache garde au plus 200 réponses, et au plus REPONSES_CACHE_OCTETS de
// mémoire en tout (un pair peut envoyer des pages de 8 Mio) ; la plus anciennement rangée part la
// première, qu'elle ait servi ou non.
#include <algorithm>
#include <atomic>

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

// Les appels en cours ; un compteur suffit, personne n'attend de place.
std::atomic<std::size_t> appels_ouverts{0};

}  // namespace

PlaceAppel::PlaceAppel() {
    if (appels_ouverts.fetch_add(1) >= APPELS_SIMULTANES_MAX) {
        appels_ouverts.fetch_sub(1);
        throw AppelsSatures();
    }
}

PlaceAppel::~PlaceAppel() {
    appels_ouverts.fetch_sub(1);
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

// Ce qu'une réponse lue tient en mémoire, à peu près : chaque valeur avec sa part de tas, chaque
// clé et chaque texte. Le parcours est borné comme la lecture (64 niveaux au plus).
std::size_t poids_json(const Json& valeur) {
    constexpr std::size_t PAR_VALEUR = sizeof(Json) + 16;
    constexpr std::size_t PAR_TEXTE = sizeof(std::string) + 16;
    std::size_t poids = PAR_VALEUR;
    if (valeur.is_string()) {
        poids += PAR_TEXTE + valeur.get_ref<const std::string&>().size();
    } else if (valeur.is_object()) {
        for (const auto& [cle, membre] : valeur.items())
            poids += PAR_TEXTE + cle.size() + poids_json(membre);
    } else if (valeur.is_array()) {
        for (const Json& element : valeur) poids += poids_json(element);
    }
    return poids;
}

void retirer(Caches& c, std::vector<ReponseGardee>::iterator entree) {
    c.octets_reponses -= entree->poids;
    c.reponses.erase(entree);
}

// La première des plus petites dates de rangement, dans l'ordre de la table, parmi celles que
// `candidate` accepte.
template <class Candidate>
std::vector<ReponseGardee>::iterator plus_vieille(std::vector<ReponseGardee>& table,
                                                  Candidate candidate) {
    auto trouvee = table.end();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (candidate(*it) && (trouvee == table.end() || it->rangee_le < trouvee->rangee_le))
            trouvee = it;
    return trouvee;
}

void ranger_reponse(const std::string& identifiant, const std::string& chemin,
                    std::shared_ptr<const Json> reponse) {
    auto maintenant = horloge::monotone();
    const std::size_t poids = poids_json(*reponse);
    auto garde = caches().verrouiller();
    Caches& c = *garde;
    auto& table = c.reponses;
    auto meme_cle = [&](const ReponseGardee& entree) {
        return entree.identifiant == identifiant && entree.chemin == chemin;
    };
    if (poids > REPONSES_CACHE_OCTETS) {
        // Trop lourde pour le cache : ni gardée, ni laissée servir une réponse plus ancienne.
        auto ancienne = std::find_if(table.begin(), table.end(), meme_cle);
        if (ancienne != table.end()) retirer(c, ancienne);
        return;
    }
    if (table.size() >= CACHE_MAX)
        retirer(c, plus_vieille(table, [](const auto&) { return true; }));
    auto presente = std::find_if(table.begin(), table.end(), meme_cle);
    if (presente != table.end()) {
        c.octets_reponses = c.octets_reponses - presente->poids + poids;
        presente->rangee_le = maintenant;
        presente->reponse = std::move(reponse);
        presente->poids = poids;
    } else {
        table.push_back({identifiant, chemin, maintenant, std::move(reponse), poids});
        c.octets_reponses += poids;
    }
    // Puis le budget d'octets, les plus anciennes d'abord, jamais celle qui vient d'arriver.
    while (c.octets_reponses > REPONSES_CACHE_OCTETS) {
        auto vieille = plus_vieille(table, [&](const ReponseGardee& e) { return !meme_cle(e); });
        if (vieille == table.end()) break;
        retirer(c, vieille);
    }
}

}  // namespace

p2p_identite::Fiche fiche(const std::string& identifiant) {
    std::optional<p2p_annuaire::Fiche> trouvee;
    {
        base::Connexion conn = base::connexion_rapide();
        trouvee = p2p_annuaire::fiche_de(conn, identifiant);
    }
    if (!trouvee) throw PairInconnu(identifiant);
    return *std::move(trouvee);
}

std::shared_ptr<const Json> appeler(const std::string& identifiant, const std::string& chemin,
                                    Cache cache) {
    if (cache == Cache::Utiliser)
        if (auto gardee = reponse_fraiche(identifiant, chemin)) return gardee;
    const p2p_identite::Fiche fiche_pair = fiche(identifiant);
    std::pair<int, Json> reponse;
    try {
        PlaceAppel place;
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
    garde->octets_reponses = 0;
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
            garde->calques.octets(), garde->octets_reponses};
}

std::size_t appels_en_cours() {
    return appels_ouverts.load();
}

void vider_tout() {
    auto garde = caches().verrouiller();
    garde->reponses.clear();
    garde->octets_reponses = 0;
    garde->images.vider();
    garde->photos.vider();
    garde->calques.vider();
}

}  // namespace essais

}  // namespace tessilombe::p2p_client
