// Mesures de la collection à 100 000 cartes : une page de 60 cartes (première, milieu, dernière)
// par le tri par défaut, un filtre de rang, un filtre de catégorie (« sans catégorie » compris) et
// un mot cherché, puis l'état de rafraîchissement de la page, sur la collection semée une fois
// pour toutes les mesures ; chaque itération ouvre sa propre connexion, comme une requête du
// serveur.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/pages.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t PAR_PAGE = 60;

void page_de(benchmark::State& etat, base::FiltresCollection filtres, std::int64_t page) {
    tests::collection_semee();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        auto resultat = base::lister_cartes_page(conn, filtres, page, PAR_PAGE);
        benchmark::DoNotOptimize(resultat);
    }
}

void PremierePage(benchmark::State& etat) {
    page_de(etat, {}, 1);
}
void PageDuMilieu(benchmark::State& etat) {
    page_de(etat, {}, tests::NOMBRE_CARTES_SEMEES / PAR_PAGE / 2);
}
void DernierePage(benchmark::State& etat) {
    page_de(etat, {}, tests::NOMBRE_CARTES_SEMEES);
}
void FiltreDeRang(benchmark::State& etat) {
    page_de(etat, {.rangs = {"SR"}}, 1);
}
void FiltreDeCategorie(benchmark::State& etat) {
    page_de(etat, {.categorie = 2}, 1);
}
void SansCategorie(benchmark::State& etat) {
    page_de(etat, {.categorie = -1}, 1);
}
void MotCherche(benchmark::State& etat) {
    page_de(etat, {.recherche = "tour"}, 1);
}

void EtatCollection(benchmark::State& etat) {
    tests::collection_semee();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        benchmark::DoNotOptimize(rendu::etat_collection(conn));
    }
}

}  // namespace

BENCHMARK(PremierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(PageDuMilieu)->Unit(benchmark::kMillisecond);
BENCHMARK(DernierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(FiltreDeRang)->Unit(benchmark::kMillisecond);
BENCHMARK(FiltreDeCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(SansCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(MotCherche)->Unit(benchmark::kMillisecond);
BENCHMARK(EtatCollection)->Unit(benchmark::kMillisecond);
