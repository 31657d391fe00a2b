// Le coût d'une construction de la page de configuration : modèles relus, trois lectures de la
// base, états des deux travailleurs de fond, sept cartes d'exemple et les seize sections.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/formulaire/page.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

void page_de_configuration(benchmark::State& etat) {
    tests::CollectionTemporaire collection;
    for (const char* dossier : {"templates", "static"})
        fs::copy(tests::dossier_sources() / dossier, collection.racine() / dossier,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
        base::Connexion conn = base::connexion_rapide();
        for (int i = 0; i < 20; ++i)
            conn.executer(
                "INSERT INTO categories (nom, cle, couleur, meta1, position) VALUES "
                "(?, ?, '#224466', 'quai', ?)",
                "Catégorie " + std::to_string(i), "categorie-" + std::to_string(i), i);
    }
    for (auto _ : etat) benchmark::DoNotOptimize(formulaire::page_configuration("jeton"));
}
BENCHMARK(page_de_configuration)->Unit(benchmark::kMillisecond);

}  // namespace
