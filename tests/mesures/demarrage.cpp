// Démarrage sur une collection neuve : la séquence de la base seule (création, migrations,
// réglages, copie du jour), puis le vrai programme, du lancement à sa première page servie, avec
// sa mémoire résidente à ce moment, en mégaoctets. Puis la mémoire résidente du programme après
// son démarrage sur la collection semée de 100 000 cartes, avec et sans la copie du jour : la
// copie lit tout le fichier sur la connexion du démarrage, qui reste ensuite ouverte en veille
// jusqu'à l'arrêt. Sans copie, une copie récente est déjà là. Compteurs : la mémoire résidente
// après la première page (rss_mo), dont la part des fichiers projetés (rss_fichiers_mo), en
// mégaoctets.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "mesures/collection_semee.hpp"
#include "mesures/memoire_mesuree.hpp"
#include "outils/chemins.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/projet/demarrage.hpp"

namespace {

namespace fs = std::filesystem;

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

// La collection semée, copiée une fois dans un fichier à elle (VACUUM INTO).
const fs::path& modele_de_collection() {
    static tests::DossierTemporaire dossier;
    static const fs::path fichier = [] {
        tests::collection_semee();
        fs::path cible = dossier.chemin() / "collection.db";
        tessilombe::base::connexion_rapide().executer("VACUUM INTO ?", cible.string());
        return cible;
    }();
    return fichier;
}

void MemoireApresDemarrage(benchmark::State& etat) {
    const bool avec_copie = etat.range(0) == 1;
    tests::FauxWikipedia wikipedia(tests::dossier_sources() / "tests" / "fixtures" / "wikipedia");
    wikipedia.installer_environnement();
    const fs::path& modele = modele_de_collection();
    double rss = 0, fichiers = 0;
    for (auto _ : etat) {
        etat.PauseTiming();
        tests::DossierTemporaire dossier;
        tests::faux_navigateur(dossier.chemin());
        fs::create_directories(dossier.chemin() / "data" / "sauvegardes");
        fs::copy_file(modele, dossier.chemin() / "data" / "collection.db");
        if (!avec_copie)  // une copie toute récente : celle du jour n'est pas à faire
            std::ofstream(dossier.chemin() / "data" / "sauvegardes" /
                          "collection_2000-01-01_000000.db");
        etat.ResumeTiming();
        tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
        auto port =
            port_annonce(programme.attendre_ligne("Serveur local : ", std::chrono::seconds(300)));
        if (port == 0) {
            etat.SkipWithError(("pas de serveur : " + programme.console()).c_str());
            break;
        }
        auto reponse = tests::echanger(port, tests::requete_http("GET", "/", port));
        if (reponse.statut != 200) {
            etat.SkipWithError("première page refusée");
            break;
        }
        rss += tests::memoire_residente_mo(programme.pid());
        fichiers += tests::fichiers_projetes_mo(programme.pid());
        const bool copiee =
            programme.console().find("Sauvegarde de la base : ") != std::string::npos;
        if (copiee != avec_copie) {
            etat.SkipWithError("la copie du jour n'a pas suivi le cas mesuré");
            break;
        }
        etat.PauseTiming();
        programme.signaler(SIGTERM);
        programme.attendre_fin();
        etat.ResumeTiming();
    }
    const double n = static_cast<double>(etat.iterations());
    etat.counters["rss_mo"] = rss / n;
    etat.counters["rss_fichiers_mo"] = fichiers / n;
}
BENCHMARK(MemoireApresDemarrage)
    ->ArgName("copie")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
