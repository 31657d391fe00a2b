// Mesures de la collection à 100 000 cartes : une page de 60 cartes (première, milieu, dernière)
// par le tri par défaut, un filtre de rang, un filtre de catégorie (« sans catégorie » compris),
// un mot cherché (seul, avec un second mot, rare, avec un rang) et le tri par titre, la requête
// seule puis la page entière telle que le serveur la sert (filtres enregistrés, comptes, modèles
// remplis), chacun des morceaux de l'état de rafraîchissement de la page (filtres, comptes par
// rang, favoris, doublons, compteurs des catégories) puis l'état entier, sur la collection semée
// une fois pour toutes les mesures ; chaque itération ouvre sa propre connexion, comme une
// requête du serveur.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/page_collection.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t PAR_PAGE = 60;

void page_de(benchmark::State& etat, base::FiltresCollection filtres, std::int64_t page,
             std::string_view tri = base::TRI_DEFAUT) {
    tests::collection_semee();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        auto resultat = base::lister_cartes_page(conn, filtres, page, PAR_PAGE, tri);
        benchmark::DoNotOptimize(resultat);
    }
}

void PremierePage(benchmark::State& etat) {
    page_de(etat, {}, 1);
}
void PageDuMilieu(benchmark::State& etat) {
    page_de(etat, {}, tests::NOMBRE_CARTES_SEMEES / PAR_PAGE / 2);
}
void DernierePage(benchmark::State& etat) {
    page_de(etat, {}, tests::NOMBRE_CARTES_SEMEES);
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
void DeuxMotsCherches(benchmark::State& etat) {
    page_de(etat, {.recherche = "ŒUVRE tour"}, 1);
}
void MotRare(benchmark::State& etat) {
    page_de(etat, {.recherche = "introuvable"}, 1);
}
void MotEtRang(benchmark::State& etat) {
    page_de(etat, {.rangs = {"SR"}, .recherche = "tour"}, 1);
}
void TitrePremierePage(benchmark::State& etat) {
    page_de(etat, {}, 1, "titre-asc");
}
void TitrePageDuMilieu(benchmark::State& etat) {
    page_de(etat, {}, tests::NOMBRE_CARTES_SEMEES / PAR_PAGE / 2, "titre-asc");
}
void TitreDecroissant(benchmark::State& etat) {
    page_de(etat, {}, 1, "titre-desc");
}
void TitreEtMot(benchmark::State& etat) {
    page_de(etat, {.recherche = "tour"}, 1, "titre-asc");
}
// Pour mémoire : la même première page triée par la collation, qui calcule les clés à chaque
// comparaison.
void TitreParCollation(benchmark::State& etat) {
    tests::collection_semee();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        auto requete =
            conn.preparer("SELECT c.id FROM cartes c WHERE c.supprime_le IS NULL ORDER BY " +
                          std::string(base::ordre_sql("titre-asc")) + " LIMIT 60");
        std::int64_t n = 0;
        while (requete.avancer()) ++n;
        benchmark::DoNotOptimize(n);
    }
}

// Les cartes de la page portent leur code QR, comme après leur enregistrement.
void page_entiere(benchmark::State& etat, const nlohmann::json& filtres, std::int64_t page) {
    tests::collection_semee();
    config::appliquer("CARTES_PAR_PAGE", PAR_PAGE);
    tests::enregistrer_filtres(filtres);
    const std::string dessinees = tests::cartes_dessinees(page, PAR_PAGE);
    {
        auto conn = base::connexion_rapide();
        tests::garder_qr(conn, dessinees);
    }
    for (auto _ : etat) benchmark::DoNotOptimize(rendu::page_collection("jeton", page));
    base::connexion_rapide().executer("UPDATE cartes SET qr_svg = NULL WHERE " + dessinees);
    tests::enregistrer_filtres({});
}

void PageEntierePremiere(benchmark::State& etat) {
    page_entiere(etat, {}, 1);
}
void PageEntiereMilieu(benchmark::State& etat) {
    page_entiere(etat, {}, tests::NOMBRE_CARTES_SEMEES / PAR_PAGE / 2);
}
void PageEntiereDerniere(benchmark::State& etat) {
    page_entiere(etat, {}, tests::NOMBRE_CARTES_SEMEES);
}
void PageEntiereRang(benchmark::State& etat) {
    page_entiere(etat, {{"ui.filtre_rangs", {"SR"}}}, 1);
}
void PageEntiereCategorie(benchmark::State& etat) {
    page_entiere(etat, {{"ui.filtre_categorie", 2}}, 1);
}
void PageEntiereSansCategorie(benchmark::State& etat) {
    page_entiere(etat, {{"ui.filtre_categorie", -1}}, 1);
}
void PageEntiereMot(benchmark::State& etat) {
    page_entiere(etat, {{"ui.recherche", "tour"}}, 1);
}

// Chaque morceau de l'état et de la page, sur sa propre connexion comme une requête.
template <class Morceau>
void morceau(benchmark::State& etat, Morceau&& lire) {
    tests::collection_semee();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        benchmark::DoNotOptimize(lire(conn));
    }
}

void Connexion(benchmark::State& etat) {
    morceau(etat, [](base::Connexion&) { return 0; });
}
void FiltresEnregistres(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return rendu::lire_filtres(conn); });
}
void Total(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compter(conn); });
}
void ComptesParRang(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compter_par_rang(conn); });
}
void Favoris(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compter_favoris(conn); });
}
void Doublons(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compter_doublons(conn); });
}
void CompteSansCategorie(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compter_sans_categorie(conn); });
}
void CompteursCategories(benchmark::State& etat) {
    morceau(etat, [](base::Connexion& conn) { return base::compteurs_categories(conn); });
}

void EtatCollection(benchmark::State& etat) {
    tests::collection_semee();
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
BENCHMARK(DeuxMotsCherches)->Unit(benchmark::kMillisecond);
BENCHMARK(MotRare)->Unit(benchmark::kMillisecond);
BENCHMARK(MotEtRang)->Unit(benchmark::kMillisecond);
BENCHMARK(TitrePremierePage)->Unit(benchmark::kMillisecond);
BENCHMARK(TitrePageDuMilieu)->Unit(benchmark::kMillisecond);
BENCHMARK(TitreDecroissant)->Unit(benchmark::kMillisecond);
BENCHMARK(TitreEtMot)->Unit(benchmark::kMillisecond);
BENCHMARK(TitreParCollation)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntierePremiere)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereMilieu)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereDerniere)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereRang)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereSansCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(PageEntiereMot)->Unit(benchmark::kMillisecond);
BENCHMARK(Connexion)->Unit(benchmark::kMillisecond);
BENCHMARK(FiltresEnregistres)->Unit(benchmark::kMillisecond);
BENCHMARK(Total)->Unit(benchmark::kMillisecond);
BENCHMARK(ComptesParRang)->Unit(benchmark::kMillisecond);
BENCHMARK(Favoris)->Unit(benchmark::kMillisecond);
BENCHMARK(Doublons)->Unit(benchmark::kMillisecond);
BENCHMARK(CompteSansCategorie)->Unit(benchmark::kMillisecond);
BENCHMARK(CompteursCategories)->Unit(benchmark::kMillisecond);
BENCHMARK(EtatCollection)->Unit(benchmark::kMillisecond);
