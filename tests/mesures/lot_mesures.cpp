// Mesures de l'importation en lot à sa plus grande taille : la lecture d'un fichier de 50 000
// titres (une adresse d'article sur quatre), l'essai à blanc de ce fichier sur la collection de
// 100 000 cartes, et le compte rendu que la fenêtre de progression redemande chaque seconde,
// sur une tâche de 50 000 titres.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/lot.hpp"

using namespace tessilombe;

namespace {

const std::string& fichier_plein() {
    static const std::string texte = [] {
        std::string t;
        for (std::size_t i = 0; i < lot::MAX_TITRES; ++i)
            t += (i % 4 == 0 ? "https://fr.wikipedia.org/wiki/Article_n%C2%B0_" : "Article n° ") +
                 std::to_string(i) + "\n";
        return t;
    }();
    return texte;
}

void LectureDuFichier(benchmark::State& etat) {
    const nlohmann::ordered_json texte = fichier_plein();
    for (auto _ : etat) benchmark::DoNotOptimize(lot::lire_titres(texte));
}

void EssaiABlanc(benchmark::State& etat) {
    tests::collection_semee();
    const nlohmann::ordered_json texte = fichier_plein();
    for (auto _ : etat) benchmark::DoNotOptimize(lot::analyser(texte));
}

void CompteRendu(benchmark::State& etat) {
    tests::collection_semee();
    {
        auto conn = base::connexion_rapide();
        base::transaction(conn, [&] {
            conn.executer("DELETE FROM import_lot_titre");
            conn.executer("DELETE FROM import_lot");
            conn.executer(
                "INSERT INTO import_lot (id, etat, cree_le, requetes) VALUES (1, 'interrompu', "
                "'2026-12-14T16:05:09+01:00', 1000)");
            base::Requete inserer =
                conn.preparer("INSERT INTO import_lot_titre (rang, titre, etat) VALUES (?, ?, ?)");
            for (std::int64_t rang = 0; rang < 50000; ++rang) {
                inserer.reinitialiser();
                inserer.lier_tout(rang, "Titre " + std::to_string(rang), rang < 20000 ? 1 : 0);
                inserer.executer();
            }
        });
    }
    for (auto _ : etat) benchmark::DoNotOptimize(lot::etat());
}

}  // namespace

BENCHMARK(LectureDuFichier)->Unit(benchmark::kMillisecond);
BENCHMARK(EssaiABlanc)->Unit(benchmark::kMillisecond);
BENCHMARK(CompteRendu)->Unit(benchmark::kMillisecond);
