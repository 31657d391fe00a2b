// Le lancement des mesures : les propriétaires des fils de fond vivent le temps de toutes, comme
// main les tient pour le programme ; les tables des routes mesurées sont assemblées sur eux.
#include <benchmark/benchmark.h>

#include "outils/fils_essai.hpp"
#include "tessilombe/projet/fils.hpp"

namespace {

tessilombe::projet::FilsDuProgramme* proprietaires = nullptr;

}  // namespace

tessilombe::projet::FilsDuProgramme& tests::fils_du_programme() {
    return *proprietaires;
}

int main(int argc, char** argv) {
    tessilombe::projet::FilsDuProgramme fils;
    proprietaires = &fils;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    proprietaires = nullptr;
    return 0;
}
