// Mesure des pieds de statistiques que les pages redemandent tant qu'il leur manque des chiffres :
// GET /api/cartes/stats avec 200 identifiants épars, par l'échange en mémoire et la table des
// routes du programme, sur la collection semée de 100 000 cartes.
#include <benchmark/benchmark.h>

#include <string>

#include "mesures/collection_semee.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/projet/routes.hpp"

using namespace tessilombe;

namespace {

void PiedsDeDeuxCentsCartes(benchmark::State& etat) {
    tests::collection_semee();
    static const auto table = projet::routes_du_programme(tests::fils_du_programme());
    tests::RequeteMemoire demande;
    demande.methode = "GET";
    demande.cible = "/api/cartes/stats?ids=";
    for (int i = 0; i < 200; ++i) demande.cible += (i ? "," : "") + std::to_string(1 + i * 499);
    for (auto _ : etat) {
        auto reponse = tests::aiguiller(demande, table);
        if (reponse.statut != 200) etat.SkipWithError(reponse.corps.c_str());
        benchmark::DoNotOptimize(reponse.corps);
    }
}

}  // namespace

BENCHMARK(PiedsDeDeuxCentsCartes)->Unit(benchmark::kMillisecond);
