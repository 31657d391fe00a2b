// La page de la collection sous charge : GET / servi par le vrai serveur sur la boucle locale, à
// 100 000 cartes et 60 cartes par page (leurs codes QR gardés, comme après leur enregistrement),
// chaque requête sur sa propre connexion, par 1 puis 16 clients à la fois. Le débit à 16 clients
// montre ce que les fils des requêtes se disputent (allocateur, fuseau horaire, SQLite) ; à un
// seul, ce que coûte la page autour de son SQL.
//
// TESSILOMBE_MESURE_COPIE=<fichier> : la collection semée y est aussi copiée (VACUUM INTO), pour
// la servir au programme lui-même (scripts/mesurer-serveur, à côté de nginx).
//
// L'allocateur est réglé comme au démarrage du programme ; TESSILOMBE_MESURE_ARENES=<n> remplace
// son nombre de tas, pour comparer deux réglages dans deux processus lancés tour à tour. Compteurs
// : le temps processeur du serveur par page (celui du processus moins celui des clients) et la
// mémoire résidente du processus à la fin de la charge.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "mesures/collection_semee.hpp"
#include "outils/client_http.hpp"
#include "outils/fils_essai.hpp"
#include "plateforme/memoire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t PAR_PAGE_SOUS_CHARGE = 60;

double secondes_processeur(int qui) {
    rusage usage{};
    getrusage(qui, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double memoire_residente_mo() {
    std::ifstream statut("/proc/self/status");
    std::string mot;
    while (statut >> mot)
        if (mot == "VmRSS:") {
            double ko = 0;
            statut >> ko;
            return ko / 1024.0;
        }
    return 0;
}

void regler_allocateur_mesure() {
    plateforme::regler_allocateur();
#if defined(__GLIBC__)
    if (const char* arenes = std::getenv("TESSILOMBE_MESURE_ARENES"))
        ::mallopt(M_ARENA_MAX, std::atoi(arenes));
#endif
}

// Le temps processeur des clients, que chaque fil ajoute en sortant de sa boucle.
struct TempsClients {
    std::mutex verrou;  // couvre ce qui suit
    std::condition_variable signal;
    double secondes = 0;
    int fils_finis = 0;
};

struct ServeurAccueil {
    ServeurAccueil() {
        static const bool regle = (regler_allocateur_mesure(), true);
        (void)regle;
        tests::collection_semee();
        config::appliquer("CARTES_PAR_PAGE", PAR_PAGE_SOUS_CHARGE);
        tests::enregistrer_filtres({});
        dessinees = tests::cartes_dessinees(1, PAR_PAGE_SOUS_CHARGE);
        {
            auto conn = base::connexion_rapide();
            tests::garder_qr(conn, dessinees);
            const char* copie = std::getenv("TESSILOMBE_MESURE_COPIE");
            if (copie && !std::filesystem::exists(copie))
                conn.executer("VACUUM INTO ?", std::string(copie));
        }
        serveur = serveur::creer_serveur("AbCdEfGhIjKlMnOpQrStUv",
                                         {false, 0, 1, std::chrono::seconds(30)},
                                         projet::routes_du_programme(tests::fils_du_programme()));
        fil = std::thread([this] { serveur->servir(); });
        requete = tests::requete_http("GET", "/", serveur->port());
    }
    ~ServeurAccueil() {
        serveur->arreter();
        fil.join();
        base::connexion_rapide().executer("UPDATE cartes SET qr_svg = NULL WHERE " + dessinees);
    }

    std::string dessinees;
    std::unique_ptr<serveur::ServeurLocal> serveur;
    std::thread fil;
    std::string requete;
};

// Créé et arrêté par le premier fil de chaque mesure ; le début et la fin de la boucle de mesure
// attendent tous les fils.
std::unique_ptr<ServeurAccueil> accueil;

TempsClients clients;

void AccueilSousCharge(benchmark::State& etat) {
    if (etat.thread_index() == 0) {
        accueil = std::make_unique<ServeurAccueil>();
        std::lock_guard garde(clients.verrou);
        clients.secondes = 0;
        clients.fils_finis = 0;
    }
    std::size_t octets = 0;
    double processus = 0;
    const double debut_fil = secondes_processeur(RUSAGE_THREAD);
    for (auto _ : etat) {
        if (processus == 0 && etat.thread_index() == 0)
            processus = secondes_processeur(RUSAGE_SELF);
        auto reponse = tests::echanger(accueil->serveur->port(), accueil->requete);
        if (reponse.statut != 200) etat.SkipWithError("réponse inattendue");
        octets += reponse.corps.size();
        benchmark::DoNotOptimize(reponse);
    }
    {
        std::lock_guard garde(clients.verrou);
        clients.secondes += secondes_processeur(RUSAGE_THREAD) - debut_fil;
        ++clients.fils_finis;
    }
    clients.signal.notify_all();
    etat.SetItemsProcessed(etat.iterations());
    etat.SetBytesProcessed(static_cast<std::int64_t>(octets));
    if (etat.thread_index() == 0) {
        processus = secondes_processeur(RUSAGE_SELF) - processus;
        std::unique_lock garde(clients.verrou);
        clients.signal.wait(garde, [&] { return clients.fils_finis == etat.threads(); });
        // Les itérations de tous les fils : le compteur est la somme de ceux des fils.
        const double pages = static_cast<double>(etat.iterations()) * etat.threads();
        etat.counters["ms_serveur_par_page"] = 1000.0 * (processus - clients.secondes) / pages;
        etat.counters["rss_mo"] = memoire_residente_mo();
        garde.unlock();
        accueil.reset();
    }
}
BENCHMARK(AccueilSousCharge)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
