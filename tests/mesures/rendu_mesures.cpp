// Le coût de l'habillage d'une page (remplissage, attributs, nom de la page, icône et scripts) et
// des calques full-art les plus chargés, tirés à chaque affichage.
#include <benchmark/benchmark.h>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/rendu.hpp"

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

void calques_galaxie_et_paillettes(benchmark::State& etat) {
    CalquesFullart calques{"", "", {"galaxie", "paillettes", "braises"}, std::nullopt};
    for (auto _ : etat) benchmark::DoNotOptimize(fullart::html_calques(calques, "42"));
}
BENCHMARK(calques_galaxie_et_paillettes)->Unit(benchmark::kMicrosecond);

}  // namespace
