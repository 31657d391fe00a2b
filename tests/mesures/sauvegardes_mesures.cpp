// Mesures des sauvegardes sur la collection semée de 100 000 cartes : création d'une sauvegarde
// complète, puis sa restauration (sauvegarde de sécurité comprise), avec le pic de mémoire
// résidente de chacune (remis à zéro avant, lu dans /proc/self/status après).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mesures/collection_semee.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace fs = std::filesystem;
using namespace tessilombe;

namespace {

void remettre_pic_memoire() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double pic_memoire_mio() {
    std::ifstream status("/proc/self/status");
    for (std::string ligne; std::getline(status, ligne);)
        if (ligne.starts_with("VmHWM:")) return std::stod(ligne.substr(6)) / 1024.0;
    return 0;
}

void vider_dossier() {
    for (const auto& e : fs::directory_iterator(sauvegardes::dossier())) fs::remove_all(e.path());
}

void CreationComplete100000(benchmark::State& etat) {
    tests::collection_semee();
    vider_dossier();
    double pic = 0;
    std::int64_t taille = 0;
    for (auto _ : etat) {
        remettre_pic_memoire();
        auto entree = sauvegardes::creer("complete");
        pic = pic_memoire_mio();
        taille = entree["taille"].get<std::int64_t>();
        etat.PauseTiming();
        vider_dossier();
        etat.ResumeTiming();
    }
    etat.counters["pic_Mio"] = pic;
    etat.counters["archive_Mio"] = static_cast<double>(taille) / 1048576.0;
}
BENCHMARK(CreationComplete100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void RestaurationComplete100000(benchmark::State& etat) {
    tests::collection_semee();
    vider_dossier();
    std::string nom = sauvegardes::creer("complete")["nom"];
    auto attendues = sauvegardes::entree(sauvegardes::dossier() / nom)["nb_cartes"];
    double pic = 0;
    for (auto _ : etat) {
        remettre_pic_memoire();
        auto resume = sauvegardes::restaurer(nom);
        pic = pic_memoire_mio();
        if (resume["nb_cartes"] != attendues) etat.SkipWithError("collection restaurée incomplète");
        etat.PauseTiming();
        fs::remove(sauvegardes::dossier() / resume["securite"].get<std::string>());
        etat.ResumeTiming();
    }
    etat.counters["pic_Mio"] = pic;
    vider_dossier();
}
BENCHMARK(RestaurationComplete100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
