// Le lancement des mesures : les propriétaires des fils de fond vivent le temps de toutes, comme
// main les tient pour le programme.
#include <benchmark/benchmark.h>

#include "tessilombe/projet/fils.hpp"

int main(int argc, char** argv) {
    tessilombe::projet::FilsDuProgramme fils;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
