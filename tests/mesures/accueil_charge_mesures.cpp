// La page de la collection sous charge : GET / servi par le vrai serveur sur la boucle locale, à
// 100 000 cartes et 60 cartes par page (leurs codes QR gardés, comme après leur enregistrement),
// chaque requête sur sa propre connexion, par 1 puis 16 clients à la fois. Le débit à 16 clients
// montre ce que les fils des requêtes se disputent (allocateur, fuseau horaire, SQLite) ; à un
// seul, ce que coûte la page autour de son SQL.
//
// TESSILOMBE_MESURE_COPIE=<fichier> : la collection semée y est aussi copiée (VACUUM INTO), pour
// la servir au programme lui-même (scripts/mesurer-serveur, à côté de nginx).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "mesures/collection_semee.hpp"
#include "outils/client_http.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t PAR_PAGE_SOUS_CHARGE = 60;

struct ServeurAccueil {
    ServeurAccueil() {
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
                                         projet::routes_du_programme());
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

void AccueilSousCharge(benchmark::State& etat) {
    if (etat.thread_index() == 0) accueil = std::make_unique<ServeurAccueil>();
    std::size_t octets = 0;
    for (auto _ : etat) {
        auto reponse = tests::echanger(accueil->serveur->port(), accueil->requete);
        if (reponse.statut != 200) etat.SkipWithError("réponse inattendue");
        octets += reponse.corps.size();
        benchmark::DoNotOptimize(reponse);
    }
    etat.SetItemsProcessed(etat.iterations());
    etat.SetBytesProcessed(static_cast<std::int64_t>(octets));
    if (etat.thread_index() == 0) accueil.reset();
}
BENCHMARK(AccueilSousCharge)
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
