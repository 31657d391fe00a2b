// Mesures des sauvegardes sur la collection semée de 100 000 cartes : création d'une sauvegarde
// complète, puis sa restauration (sauvegarde de sécurité comprise), avec le pic de mémoire
// résidente de chacune en mégaoctets (remis à zéro avant, lu après).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "mesures/collection_semee.hpp"
#include "mesures/memoire_mesuree.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace fs = std::filesystem;
using namespace tessilombe;

namespace {

// Deletes what the backup folder holds, subfolders included, but keeps the folder itself.
void vider_dossier() {
    for (const auto& e : fs::directory_iterator(sauvegardes::dossier())) fs::remove_all(e.path());
}

void CreationComplete100000(benchmark::State& etat) {
    tests::collection_semee();
    vider_dossier();
    double pic = 0;
    std::int64_t taille = 0;
    for (auto _ : etat) {
        // The peak is reset just before the call and read just after, so it covers this creation
        // alone; the counter keeps the last iteration's value.
        tests::remettre_pic_memoire();
        auto entree = sauvegardes::creer("complete");
        pic = tests::pic_memoire_mo();
        taille = entree["taille"].get<std::int64_t>();
        // Cleanup runs off the clock, and each creation starts from an empty folder.
        etat.PauseTiming();
        vider_dossier();
        etat.ResumeTiming();
    }
    etat.counters["pic_Mo"] = pic;
    // Bytes to decimal megabytes: 250,000,000 gives 250.
    etat.counters["archive_Mo"] = static_cast<double>(taille) / 1e6;
}
BENCHMARK(CreationComplete100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void RestaurationComplete100000(benchmark::State& etat) {
    tests::collection_semee();
    vider_dossier();
    std::string nom = sauvegardes::creer("complete")["nom"];
    // The card count comes from the archive's own entry and serves as the reference for each
    // restoration.
    auto attendues = sauvegardes::entree(sauvegardes::dossier() / nom)["nb_cartes"];
    double pic = 0;
    for (auto _ : etat) {
        tests::remettre_pic_memoire();
        auto resume = sauvegardes::restaurer(nom);
        pic = tests::pic_memoire_mo();
        if (resume["nb_cartes"] != attendues) etat.SkipWithError("collection restaurée incomplète");
        etat.PauseTiming();
        // Only the safety backup made by this restoration goes; calling vider_dossier here would
        // also delete the archive the next iteration restores.
        fs::remove(sauvegardes::dossier() / resume["securite"].get<std::string>());
        etat.ResumeTiming();
    }
    etat.counters["pic_Mo"] = pic;
    vider_dossier();
}
// The count is fixed at two, and the second pass restores over the first one's result.
BENCHMARK(RestaurationComplete100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
