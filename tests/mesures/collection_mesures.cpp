// Mesures de la collection à 100 000 cartes : une page de 60 cartes (première, milieu, dernière)
// par le tri par défaut, un filtre de rang, un filtre de catégorie (« sans catégorie » compris) et
// un mot cherché, puis l'état de rafraîchissement de la page. La collection est semée une fois,
// en SQL, dans un dossier de programme temporaire ; chaque itération ouvre sa propre connexion,
// comme une requête du serveur.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/pages.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t NOMBRE_CARTES = 100000;
constexpr std::int64_t PAR_PAGE = 60;

tests::CollectionTemporaire& collection() {
    static auto dossier = [] {
        auto c = std::make_unique<tests::CollectionTemporaire>();
        auto conn = base::connexion_rapide();
        base::transaction(conn, [&] {
            conn.executer(
                "INSERT INTO categories (nom, cle, couleur, position) VALUES "
                "('Sport', 'sport', '#f5a524', 1), ('Villes', 'villes', '#64748b', 2)");
            conn.executer(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO cartes (titre, description, intro, rarete, rarete_tiree, tire_le, "
                "vues_moyenne, vues_total, url_article, url_image, url_miniature, langue, favori) "
                "SELECT 'Article ' || i || CASE i % 7 WHEN 0 THEN ' tour' ELSE '' END, "
                "'Sous-titre ' || (i % 1000), 'Introduction de l''article ' || i, "
                "CASE i % 6 WHEN 0 THEN 'L' WHEN 1 THEN 'UR' WHEN 2 THEN 'SR' WHEN 3 THEN 'R' "
                "WHEN 4 THEN 'PC' ELSE 'C' END, 'C', "
                "strftime('%Y-%m-%dT%H:%M:%S+01:00', 1700000000 + i * 97, 'unixepoch'), "
                "(i * 7919) % 50000 + 0.5, i * 30, 'https://fr.wikipedia.org/wiki/A' || i, "
                "CASE WHEN i % 50 = 0 THEN NULL ELSE 'https://upload.wikimedia.org/a' || i || "
                "'.jpg' END, CASE WHEN i % 50 = 0 THEN NULL ELSE "
                "'https://upload.wikimedia.org/320px-a' || i || '.jpg' END, 'fr', i % 9 = 0 "
                "FROM n",
                NOMBRE_CARTES);
            conn.executer(
                "INSERT INTO cartes_categories (carte_id, categorie_id) SELECT id, 1 "
                "FROM cartes WHERE id % 3 = 0");
            conn.executer(
                "INSERT INTO cartes_categories (carte_id, categorie_id) SELECT id, 2 "
                "FROM cartes WHERE id % 5 = 0");
        });
        base::preparer_index(conn);
        return c;
    }();
    return *dossier;
}

void page_de(benchmark::State& etat, base::FiltresCollection filtres, std::int64_t page) {
    collection();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        auto resultat = base::lister_cartes_page(conn, filtres, page, PAR_PAGE);
        benchmark::DoNotOptimize(resultat);
    }
}

void PremierePage(benchmark::State& etat) {
    page_de(etat, {}, 1);
}
void PageDuMilieu(benchmark::State& etat) {
    page_de(etat, {}, NOMBRE_CARTES / PAR_PAGE / 2);
}
void DernierePage(benchmark::State& etat) {
    page_de(etat, {}, NOMBRE_CARTES);
}
void FiltreDeRang(benchmark::State& etat) {
    page_de(etat, {.rangs = {"SR"}}, 1);
}
void FiltreDeCategorie(benchmark::State& etat) {
    page_de(etat, {.categorie = 2}, 1);
}
void SansCategorie(benchmark::State& etat) {
    page_de(etat, {.categorie = -1}, 1);
}
void MotCherche(benchmark::State& etat) {
    page_de(etat, {.recherche = "tour"}, 1);
}

void EtatCollection(benchmark::State& etat) {
    collection();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        benchmark::DoNotOptimize(rendu::etat_collection(conn));
    }
}

}  // namespace

BENCHMARK(PremierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(PageDuMilieu)->Unit(benchmark::kMillisecond);
BENCHMARK(DernierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(FiltreDeRang)->Unit(benchmark::kMillisecond);
BENCHMARK(FiltreDeCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(SansCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(MotCherche)->Unit(benchmark::kMillisecond);
BENCHMARK(EtatCollection)->Unit(benchmark::kMillisecond);
