// Mesures des calculs locaux des images et de la recherche, sans réseau : le parcours des blocs
// d'une tête de GIF de 256 Kio (commentaires jusqu'au bout, le pire cas d'une tête qui ne tranche
// pas), le classement d'une page de 20 résultats par pertinence, et les clés de 200 titres.
#include <benchmark/benchmark.h>

#include "outils/gif_essai.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/wikipedia/images.hpp"

using namespace tessilombe;

namespace {

void TeteDeGifSansReponse(benchmark::State& etat) {
    std::string octets =
        tests::gif::tete() + tests::gif::descripteur() + tests::gif::donnees_image();
    while (octets.size() < static_cast<std::size_t>(wikipedia::PLAGE_COURTE))
        octets += "\x21\xFE\xFF" + std::string(255, 'c') + '\0';
    octets.resize(static_cast<std::size_t>(wikipedia::PLAGE_COURTE));
    for (auto _ : etat) benchmark::DoNotOptimize(wikipedia::gif_anime_octets(octets));
    etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations()) * wikipedia::PLAGE_COURTE);
}

void ClasserVingtResultats(benchmark::State& etat) {
    std::vector<recherche::Resultat> page;
    for (int i = 0; i < 20; ++i) {
        Carte c;
        c.titre = "Guerre froide (épisode " + std::to_string(i) + ")";
        c.description = "Période de tensions entre l'Est et l'Ouest";
        c.intro = "La guerre froide est une période de tensions géopolitiques.";
        page.push_back({wikipedia::ResultatRecherche{.carte = c}, 0});
    }
    for (auto _ : etat)
        benchmark::DoNotOptimize(recherche::classer_par_pertinence(page, "guerre froide", 0));
}

void ClesDeDeuxCentsTitres(benchmark::State& etat) {
    std::vector<std::string> titres;
    for (int i = 0; i < 200; ++i)
        titres.push_back("Fichier:Vue du port n° " + std::to_string(i) + ".jpg");
    for (auto _ : etat)
        for (const auto& t : titres) {
            benchmark::DoNotOptimize(wikipedia::cle_titre(t));
            benchmark::DoNotOptimize(wikipedia::fichier_mineur(t));
        }
}

}  // namespace

BENCHMARK(TeteDeGifSansReponse);
BENCHMARK(ClasserVingtResultats);
BENCHMARK(ClesDeDeuxCentsTitres);
