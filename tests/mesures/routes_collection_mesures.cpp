// Mesures des routes de la collection par l'échange en mémoire et la table des routes du
// programme, sur la collection semée de 100 000 cartes : mise à la corbeille de 500 cartes (et
// leur retour, hors mesure), le sélecteur des vitrines (première page, mot cherché, page
// lointaine triée par titre) et la page de la collection (GET « / »).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "mesures/collection_semee.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/projet/routes.hpp"

using namespace tessilombe;

namespace {

const serveur::TableRoutes& table() {
    static const auto routes = projet::routes_du_programme(tests::fils_du_programme());
    return routes;
}

tests::ReponseMemoire poster(const std::string& cible, const nlohmann::ordered_json& corps) {
    return tests::aiguiller(tests::poster_json(cible, corps), table());
}

void CorbeilleMettre500(benchmark::State& etat) {
    tests::collection_semee();
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (int i = 0; i < 500; ++i) ids.push_back(1 + i * 199);
    for (auto _ : etat) {
        auto reponse = poster("/api/corbeille/mettre", {{"ids", ids}, {"page", 3}});
        if (reponse.statut != 200) etat.SkipWithError(reponse.corps.c_str());
        etat.PauseTiming();
        poster("/api/corbeille/restaurer", {{"tout", true}});
        etat.ResumeTiming();
    }
}

void obtenir(benchmark::State& etat, const std::string& cible) {
    tests::collection_semee();
    tests::RequeteMemoire demande;
    demande.methode = "GET";
    demande.cible = cible;
    for (auto _ : etat) {
        auto reponse = tests::aiguiller(demande, table());
        if (reponse.statut != 200) etat.SkipWithError(reponse.corps.c_str());
        benchmark::DoNotOptimize(reponse.corps);
    }
}

void SelecteurPremierePage(benchmark::State& etat) {
    obtenir(etat, "/api/profil/cartes");
}
void SelecteurMotCherche(benchmark::State& etat) {
    obtenir(etat, "/api/profil/cartes?q=tour");
}
void SelecteurPageLointaineParTitre(benchmark::State& etat) {
    obtenir(etat, "/api/profil/cartes?tri=titre-asc&page=3000");
}
// La page de la collection telle que le navigateur la demande.
void PageDeLaCollection(benchmark::State& etat) {
    obtenir(etat, "/");
}

}  // namespace

BENCHMARK(CorbeilleMettre500)->Unit(benchmark::kMillisecond);
BENCHMARK(SelecteurPremierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(SelecteurMotCherche)->Unit(benchmark::kMillisecond);
BENCHMARK(SelecteurPageLointaineParTitre)->Unit(benchmark::kMillisecond);
BENCHMARK(PageDeLaCollection)->Unit(benchmark::kMillisecond);
