// Les deux caches d'articles de la couche : la liste des plus vus (une entrée au plus) et les vues
// par jour des pages d'un lot aléatoire (800 titres au plus, les plus anciens partent d'abord).
// Chaque lecture, rangement ou vidage est une seule étape ; aucun ne dure le temps d'une requête.
#include <list>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/wikipedia/etat_mesures.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

// La liste des plus vus gardée, avec sa clé.
using CacheTop = commun::SousVerrou<std::optional<std::pair<CleTop, EntreeTop>>>;

CacheTop& cache_top() {
    static CacheTop cache;
    return cache;
}

}  // namespace

std::optional<EntreeTop> cache_top_lire(const CleTop& cle) {
    auto entree = cache_top().verrouiller();
    if (*entree && (*entree)->first == cle) return (*entree)->second;
    return std::nullopt;
}

void cache_top_ranger(CleTop cle, EntreeTop entree) {
    cache_top().verrouiller()->emplace(std::move(cle), std::move(entree));
}

void cache_top_vider() {
    cache_top().verrouiller()->reset();
}

std::optional<nlohmann::ordered_json> cache_vues_lire(const std::string& titre) {
    auto etat = interne::mesures_partagees().verrouiller();
    const interne::CacheVues& cache = etat->vues;
    auto trouve = cache.valeurs.find(titre);
    if (trouve == cache.valeurs.end()) return std::nullopt;
    return trouve->second.first;
}

void cache_vues_ranger(const std::string& titre, const nlohmann::ordered_json& vues) {
    auto etat = interne::mesures_partagees().verrouiller();
    interne::CacheVues& cache = etat->vues;
    if (auto trouve = cache.valeurs.find(titre); trouve != cache.valeurs.end()) {
        trouve->second.first = vues;  // même place dans l'ordre
        return;
    }
    cache.ordre.push_back(titre);
    cache.valeurs.emplace(titre, std::make_pair(vues, std::prev(cache.ordre.end())));
    while (cache.valeurs.size() > CACHE_VUES_MAX) {
        cache.valeurs.erase(cache.ordre.front());
        cache.ordre.pop_front();
    }
}

namespace interne {

void vider_caches() {
    cache_top_vider();
    vider_images();
    oublier_lots();
    mesures_partagees().modifier(&EtatMesures::vues, [](CacheVues& vues) { vues = CacheVues{}; });
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
