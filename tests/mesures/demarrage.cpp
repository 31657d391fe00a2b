// Démarrage sur une collection neuve : la séquence de la base seule (création, migrations,
// réglages, copie du jour), puis le vrai programme, du lancement à sa première page servie, avec
// sa mémoire résidente à ce moment, en mégaoctets.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <optional>
#include <string>

#include "mesures/memoire_mesuree.hpp"
#include "outils/chemins.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/projet/demarrage.hpp"

namespace {

void DemarrageDeLaBaseSurUneCollectionNeuve(benchmark::State& etat) {
    for (auto _ : etat) {
        etat.PauseTiming();
        tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
        etat.ResumeTiming();
        auto demarrage = tessilombe::projet::ouvrir_au_demarrage();
        benchmark::DoNotOptimize(demarrage);
    }
}
BENCHMARK(DemarrageDeLaBaseSurUneCollectionNeuve)->Unit(benchmark::kMillisecond)->UseRealTime();

// Le port de « Serveur local : http://127.0.0.1:PORT/ », ou 0.
std::uint16_t port_annonce(const std::optional<std::string>& ligne) {
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    if (!ligne || !ligne->starts_with(prefixe)) return 0;
    return static_cast<std::uint16_t>(std::stoi(ligne->substr(prefixe.size())));
}

// Le chronomètre couvre la copie de l'exécutable dans le dossier (quelques millisecondes), le
// lancement, l'ouverture de la base neuve et la réponse à « GET / ». Les travaux de fond du
// programme parlent au faux Wikipédia, jamais au réseau.
void DemarrageDuProgrammeJusquALaPremierePage(benchmark::State& etat) {
    tests::FauxWikipedia wikipedia(tests::dossier_sources() / "tests" / "fixtures" / "wikipedia");
    wikipedia.installer_environnement();
    double memoire = 0;
    for (auto _ : etat) {
        etat.PauseTiming();
        tests::DossierTemporaire dossier;
        tests::faux_navigateur(dossier.chemin());
        etat.ResumeTiming();
        tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
        auto port = port_annonce(programme.attendre_ligne("Serveur local : "));
        if (port == 0) {
            etat.SkipWithError(("pas de serveur : " + programme.console()).c_str());
            break;
        }
        auto reponse = tests::echanger(port, tests::requete_http("GET", "/", port));
        if (reponse.statut != 200) {
            etat.SkipWithError(("première page : " + reponse.brut).c_str());
            break;
        }
        etat.PauseTiming();
        memoire = tests::memoire_residente_mo(programme.pid());
        programme.signaler(SIGTERM);
        programme.attendre_fin();
        etat.ResumeTiming();
    }
    etat.counters["rss_premiere_page_Mo"] = memoire;
}
BENCHMARK(DemarrageDuProgrammeJusquALaPremierePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
