// Mesures de ce que le nœud montre aux pairs, sur la collection semée de 100 000 cartes : une
// page de la collection partagée de 24 puis de 60 cartes publiques (vue entière : filtres,
// résumé, page, mise en forme), à côté de la seule requête de sa page dans la même exécution ;
// le résumé seul ; la mise en forme publique de 60 cartes déjà lues ; 100 cartes par id. Chaque
// itération ouvre sa connexion en lecture seule, comme une requête du serveur des pairs.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"

using namespace tessilombe;

namespace {

void preparer() {
    tests::collection_semee();
    config::appliquer("P2P_COLLECTION_PUBLIQUE", true);
}

void vue_de_page(benchmark::State& etat, const partage::Parametres& params) {
    preparer();
    for (auto _ : etat) {
        auto conn = base::connexion_lecture();
        auto page = partage::collection(conn, params);
        benchmark::DoNotOptimize(page);
    }
}

// La requête seule : ce que lit la base pour la même page, sans résumé ni mise en forme.
void requete_de_page(benchmark::State& etat, std::int64_t par_page) {
    preparer();
    for (auto _ : etat) {
        auto conn = base::connexion_lecture();
        auto page = base::lister_cartes_page(conn, {.sans_personnalisees = true}, 1, par_page);
        benchmark::DoNotOptimize(page);
    }
}

void PartageRequeteDePage24(benchmark::State& etat) {
    requete_de_page(etat, 24);
}
void PartagePage24(benchmark::State& etat) {
    vue_de_page(etat, {});
}
void PartageRequeteDePage60(benchmark::State& etat) {
    requete_de_page(etat, 60);
}
void PartagePage60(benchmark::State& etat) {
    vue_de_page(etat, {{"par_page", "60"}});
}
void PartagePage60DuMilieu(benchmark::State& etat) {
    vue_de_page(etat, {{"par_page", "60"}, {"page", "800"}, {"tri", "titre-asc"}});
}
void PartagePageSansCategorie(benchmark::State& etat) {
    vue_de_page(etat, {{"categorie", "@sans"}});
}
void PartageResume(benchmark::State& etat) {
    preparer();
    for (auto _ : etat) {
        auto conn = base::connexion_lecture();
        auto resume = partage::resume(conn);
        benchmark::DoNotOptimize(resume);
    }
}
// La seule mise en forme de 60 cartes déjà lues.
void PartageFormePublique60(benchmark::State& etat) {
    preparer();
    auto conn = base::connexion_lecture();
    auto page = base::lister_cartes_page(conn, {.sans_personnalisees = true}, 1, 60);
    for (auto _ : etat) {
        auto cartes = partage::interne::cartes_publiques(page.cartes);
        benchmark::DoNotOptimize(cartes);
    }
}
void PartageCentCartesParId(benchmark::State& etat) {
    preparer();
    nlohmann::json ids = nlohmann::json::array();
    for (int i = 1; i <= 100; ++i) ids.push_back(i * 997);
    for (auto _ : etat) {
        auto conn = base::connexion_lecture();
        auto cartes = partage::cartes_par_ids(conn, ids);
        benchmark::DoNotOptimize(cartes);
    }
}

}  // namespace

BENCHMARK(PartageRequeteDePage24)->Unit(benchmark::kMillisecond);
BENCHMARK(PartagePage24)->Unit(benchmark::kMillisecond);
BENCHMARK(PartageRequeteDePage60)->Unit(benchmark::kMillisecond);
BENCHMARK(PartagePage60)->Unit(benchmark::kMillisecond);
BENCHMARK(PartagePage60DuMilieu)->Unit(benchmark::kMillisecond);
BENCHMARK(PartagePageSansCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(PartageResume)->Unit(benchmark::kMillisecond);
BENCHMARK(PartageFormePublique60)->Unit(benchmark::kMillisecond);
BENCHMARK(PartageCentCartesParId)->Unit(benchmark::kMillisecond);
