// Le coût de l'habillage d'une page (remplissage, attributs, nom de la page, icône et scripts),
// d'une carte de la collection faite depuis le modèle du dépôt, et des calques full-art les plus
// chargés, tirés à chaque affichage.
#include <benchmark/benchmark.h>

#include "outils/carte_essai.hpp"
#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/carte.hpp"

using namespace tessilombe;

namespace {

void remplir_une_page(benchmark::State& etat) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::string corps(200000, 'x');
    rendu::Page page(
        "<!DOCTYPE html><html lang=\"fr\"><head><style>$css</style></head><body>"
        "<h1>$titre</h1><main class=\"page page--collection\">$cartes</main>"
        "<script>$js</script></body></html>");
    for (auto _ : etat)
        benchmark::DoNotOptimize(page.remplir({{"css", rendu::Html{corps}},
                                               {"titre", "Ma collection"},
                                               {"cartes", rendu::Html{corps}},
                                               {"js", rendu::Html{corps}}}));
}
BENCHMARK(remplir_une_page)->Unit(benchmark::kMicrosecond);

// Une carte rangée, statistiques et catégories comprises, et la même en résultat de recherche.
void une_carte(benchmark::State& etat) {
    tests::CollectionTemporaire collection;
    const rendu::Modele modele(
        tests::lire_fichier(tests::dossier_sources() / "templates/carte.html"));
    Carte carte = tests::carte_de_ville("Lyon");
    carte.id = 7;
    carte.qr_svg = qr::svg_article(carte.url, carte.titre);  // rangé avec la carte
    rendu::Affichage affichage;
    affichage.recherche = etat.range(0) == 1;
    for (auto _ : etat) benchmark::DoNotOptimize(rendu::html_carte(carte, modele, affichage));
}
BENCHMARK(une_carte)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void calques_galaxie_et_paillettes(benchmark::State& etat) {
    CalquesFullart calques{"", "", {"galaxie", "paillettes", "braises"}, std::nullopt};
    for (auto _ : etat) benchmark::DoNotOptimize(fullart::html_calques(calques, "42"));
}
BENCHMARK(calques_galaxie_et_paillettes)->Unit(benchmark::kMicrosecond);

}  // namespace
