// Mesures des pages de la corbeille et du profil sur la collection semée de 100 000 cartes : une
// page de 60 cartes jetées (la deuxième, sur 1 000 dans la corbeille) et un profil de 12 vitrines
// de 5 emplacements tous remplis. Les cartes dessinées portent leur code QR, que l'enregistrement
// d'une carte calcule et garde (la collection semée en SQL n'en a pas). La corbeille, les vitrines
// et les codes sont remis comme avant à la fin, la collection servant aux autres mesures.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "mesures/collection_semee.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/vitrines/routes.hpp"

using namespace tessilombe;

namespace {

const std::string JETEES = "id % 100 = 7";
const std::string EXPOSEES = "id IN (SELECT carte_id FROM vitrine_cartes)";

void PageCorbeille60Cartes(benchmark::State& etat) {
    tests::collection_semee();
    config::appliquer("CARTES_PAR_PAGE", 60);
    {
        auto conn = base::connexion_rapide();
        tests::garder_qr(conn, JETEES);
        conn.executer("UPDATE cartes SET supprime_le = '2026-12-01T10:00:00+01:00' WHERE " +
                      JETEES);
    }
    for (auto _ : etat) benchmark::DoNotOptimize(collection::page_corbeille("jeton", 2));
    auto conn = base::connexion_rapide();
    conn.executer("UPDATE cartes SET supprime_le = NULL, qr_svg = NULL WHERE " + JETEES);
    config::appliquer("CARTES_PAR_PAGE",
                      config::valeur_de_depart(config::Reglage::CARTES_PAR_PAGE));
}
BENCHMARK(PageCorbeille60Cartes)->Unit(benchmark::kMillisecond);

void PageProfil12Vitrines5Emplacements(benchmark::State& etat) {
    tests::collection_semee();
    config::appliquer("PROFIL_VITRINES", 12);
    config::appliquer("PROFIL_EMPLACEMENTS", 5);
    {
        auto conn = base::connexion_rapide();
        for (int v = 1; v <= 12; ++v)
            for (int e = 1; e <= 5; ++e) base::placer_carte(conn, v, e, 1 + (v * 5 + e) * 997);
        tests::garder_qr(conn, EXPOSEES);
    }
    for (auto _ : etat) benchmark::DoNotOptimize(vitrines::page_profil("jeton"));
    auto conn = base::connexion_rapide();
    conn.executer("UPDATE cartes SET qr_svg = NULL WHERE " + EXPOSEES);
    conn.executer("DELETE FROM vitrine_cartes");
    for (auto reglage : {config::Reglage::PROFIL_VITRINES, config::Reglage::PROFIL_EMPLACEMENTS})
        config::appliquer(reglage, config::valeur_de_depart(reglage));
}
BENCHMARK(PageProfil12Vitrines5Emplacements)->Unit(benchmark::kMillisecond);

}  // namespace
