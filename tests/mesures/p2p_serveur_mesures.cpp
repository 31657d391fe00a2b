// Débit du serveur de pairs, réponses signées par seconde, sur la collection semée de 100 000
// cartes partagée : la fiche du nœud (/p2p/salut) et une page de 24 cartes (/p2p/collection), à
// côté de la petite route JSON du serveur local dans la même exécution ; chaque requête ouvre sa
// connexion (une requête par connexion, comme un pair). Le seau des requêtes est ouvert en grand
// pour la mesure : sinon 3 requêtes par seconde seulement passeraient. Puis ce que coûte, sans
// HTTP ni signature, la page de 24 cartes publiques derrière la route.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "mesures/collection_semee.hpp"
#include "outils/client_http.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_pairs_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;

namespace {

// Les deux serveurs, créés par le premier fil de chaque mesure et arrêtés par lui à la fin.
struct DeuxServeurs {
    DeuxServeurs() {
        tests::collection_semee();
        config::appliquer("P2P_COLLECTION_PUBLIQUE", nlohmann::json(true));
        local = serveur::creer_serveur("AbCdEfGhIjKlMnOpQrStUv",
                                       {false, 0, 1, std::chrono::seconds(30)},
                                       projet::routes_du_programme(tests::fils_du_programme()));
        fil_local = std::thread([this] { local->servir(); });
        requete_locale = tests::requete_http("GET", "/api/paquet/etat", local->port());
        p2p_serveur::Options options;
        options.rafale = 1e15;
        options.debit = 1e15;
        pairs = std::make_unique<tests::ServeurPairsEssai>(options);
    }
    ~DeuxServeurs() {
        local->arreter();
        fil_local.join();
    }

    std::unique_ptr<serveur::ServeurLocal> local;
    std::thread fil_local;
    std::string requete_locale;
    std::unique_ptr<tests::ServeurPairsEssai> pairs;
};

std::unique_ptr<DeuxServeurs> serveurs;

// `cible` : le port et la requête à envoyer, lus une fois les serveurs ouverts.
void mesurer(benchmark::State& etat, std::pair<std::uint16_t, std::string> (*cible)()) {
    if (etat.thread_index() == 0) serveurs = std::make_unique<DeuxServeurs>();
    for (auto _ : etat) {
        // Lus dans la boucle : les autres fils n'y entrent qu'une fois les serveurs ouverts.
        const auto [port, requete] = cible();
        auto reponse = tests::echanger(port, requete);
        if (reponse.statut != 200) etat.SkipWithError("réponse inattendue");
        benchmark::DoNotOptimize(reponse);
    }
    etat.SetItemsProcessed(etat.iterations());
    if (etat.thread_index() == 0) serveurs.reset();
}

void PetiteRouteJsonDuServeurLocal(benchmark::State& etat) {
    mesurer(etat, [] { return std::pair{serveurs->local->port(), serveurs->requete_locale}; });
}

void SalutSigne(benchmark::State& etat) {
    mesurer(etat, [] {
        return std::pair{serveurs->pairs->port(), tests::requete_pair("GET", "/p2p/salut")};
    });
}

void CollectionSignee24Cartes(benchmark::State& etat) {
    mesurer(etat, [] {
        return std::pair{serveurs->pairs->port(),
                         tests::requete_pair("GET", "/p2p/collection?par_page=24&page=2")};
    });
}

void PageDe24CartesPubliques(benchmark::State& etat) {
    tests::collection_semee();
    config::appliquer("P2P_COLLECTION_PUBLIQUE", nlohmann::json(true));
    const partage::Parametres parametres = {{"par_page", "24"}, {"page", "2"}};
    for (auto _ : etat) {
        auto conn = base::connexion_lecture();
        auto page = partage::collection(conn, parametres);
        benchmark::DoNotOptimize(page);
    }
    etat.SetItemsProcessed(etat.iterations());
}

}  // namespace

BENCHMARK(PetiteRouteJsonDuServeurLocal)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(SalutSigne)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(CollectionSignee24Cartes)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(PageDe24CartesPubliques);
