// Débit du serveur local sur une petite route JSON (l'état de l'ouverture de paquet), avec ses
// portes et son aiguillage : chaque requête ouvre sa connexion, comme un navigateur en HTTP/1.0.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;

namespace {

// Un serveur pour toutes les mesures du fichier, servi sur son propre fil.
struct ServeurMesure {
    ServeurMesure() {
        serveur = serveur::creer_serveur("AbCdEfGhIjKlMnOpQrStUv",
                                         {false, 0, 1, std::chrono::seconds(30)},
                                         projet::routes_du_programme(tests::fils_du_programme()));
        fil = std::thread([this] { serveur->servir(); });
        requete = tests::requete_http("GET", "/api/paquet/etat", serveur->port());
    }
    ~ServeurMesure() {
        serveur->arreter();
        fil.join();
    }

    tests::CollectionTemporaire collection;
    std::unique_ptr<serveur::ServeurLocal> serveur;
    std::thread fil;
    std::string requete;
};

// Créé et arrêté par le premier fil de chaque mesure ; le début et la fin de la boucle de mesure
// attendent tous les fils.
std::unique_ptr<ServeurMesure> mesure;

void BM_PetiteRouteJson(benchmark::State& etat) {
    if (etat.thread_index() == 0) mesure = std::make_unique<ServeurMesure>();
    for (auto _ : etat) {
        auto reponse = tests::echanger(mesure->serveur->port(), mesure->requete);
        if (reponse.statut != 200) etat.SkipWithError("réponse inattendue");
        benchmark::DoNotOptimize(reponse);
    }
    etat.SetItemsProcessed(etat.iterations());
    if (etat.thread_index() == 0) mesure.reset();
}
BENCHMARK(BM_PetiteRouteJson)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
