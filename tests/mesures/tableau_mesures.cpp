// Le tableau de la collection à 100 000 cartes (60 par page), chaque figure à côté de sa
// référence dans la même exécution ; pour les passer tour à tour :
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
//
//   - GET / (tri par défaut, tri par titre, un rang, une catégorie, « sans catégorie », un mot)
//     par la table des routes, puis la requête de sa page seule (ses cartes et le compte filtré)
//     sur une connexion déjà ouverte et chaude, puis tout le SQL de la page (chaque requête que
//     la page fait, relevée une fois avec ses valeurs puis rejouée seule sur cette connexion,
//     comme dans le client sqlite3), et le même SQL sur une connexion neuve, comme celle que la
//     page ouvre pour elle ;
//   - GET /configuration sur 100 000 cartes qui portent leur code QR, et sur 200 ;
//   - GET / par le vrai serveur, de 1 puis 16 connexions à la fois : requêtes par seconde, temps
//     processeur du processus par requête (clients compris), mémoire résidente au repos, au plus
//     haut pendant la charge et après.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesures/collection_semee.hpp"
#include "mesures/memoire_mesuree.hpp"
#include "outils/client_http.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "plateforme/memoire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;

namespace {

constexpr std::int64_t CARTES_DU_TABLEAU = 60;

const serveur::TableRoutes& table_du_programme() {
    static const auto routes = projet::routes_du_programme(tests::fils_du_programme());
    return routes;
}

// Les filtres enregistrés et les codes QR des cartes de la première page, le temps d'une mesure.
class PageEnregistree {
  public:
    explicit PageEnregistree(const nlohmann::json& filtres) {
        tests::collection_semee();
        config::appliquer("CARTES_PAR_PAGE", CARTES_DU_TABLEAU);
        tests::enregistrer_filtres(filtres);
        dessinees_ = tests::cartes_dessinees(1, CARTES_DU_TABLEAU);
        auto conn = base::connexion_rapide();
        tests::garder_qr(conn, dessinees_);
    }
    ~PageEnregistree() {
        base::connexion_rapide().executer("UPDATE cartes SET qr_svg = NULL WHERE " + dessinees_);
        tests::enregistrer_filtres({});
    }

  private:
    std::string dessinees_;
};

void obtenir_page(benchmark::State& etat, const std::string& cible) {
    tests::RequeteMemoire demande = tests::obtenir(cible);
    std::size_t octets = 0;
    for (auto _ : etat) {
        auto reponse = tests::aiguiller(demande, table_du_programme());
        if (reponse.statut != 200) etat.SkipWithError(reponse.corps.c_str());
        octets = reponse.corps.size();
        benchmark::DoNotOptimize(reponse.corps);
    }
    etat.counters["octets"] = static_cast<double>(octets);
}

// GET / des filtres enregistrés, par la table des routes.
void Page(benchmark::State& etat, nlohmann::json filtres) {
    PageEnregistree page(filtres);
    obtenir_page(etat, "/");
}

// La requête de la même page seule, sur une connexion gardée ouverte.
void RequeteDeLaPage(benchmark::State& etat, nlohmann::json filtres) {
    PageEnregistree page(filtres);
    auto conn = base::connexion_rapide();
    const auto lus = rendu::lire_filtres(conn);
    const auto requete = rendu::filtres_requete(lus);
    for (auto _ : etat)
        benchmark::DoNotOptimize(
            base::lister_cartes_page(conn, requete, 1, CARTES_DU_TABLEAU, lus.tri));
}

int relever(unsigned, void* releve, void* instruction, void*) {
    if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(instruction))) {
        static_cast<std::vector<std::string>*>(releve)->push_back(sql);
        sqlite3_free(sql);
    }
    return 0;
}

// Chaque requête que la page fait, relevée une fois avec ses valeurs.
std::vector<std::string> requetes_de_la_page() {
    auto conn = base::connexion_rapide();
    std::vector<std::string> requetes;
    sqlite3_trace_v2(conn.poignee(), SQLITE_TRACE_STMT, relever, &requetes);
    rendu::lire_page_collection(conn, 1);
    sqlite3_trace_v2(conn.poignee(), 0, nullptr, nullptr);
    return requetes;
}

// Les requêtes rejouées seules sur `conn` : chacune préparée, menée jusqu'à sa dernière ligne
// sans rien lire de ses colonnes, puis finalisée.
void rejouer(benchmark::State& etat, base::Connexion& conn,
             const std::vector<std::string>& requetes) {
    std::int64_t lignes = 0;
    for (const std::string& sql : requetes) {
        sqlite3_stmt* instruction = nullptr;
        sqlite3_prepare_v2(conn.poignee(), sql.c_str(), -1, &instruction, nullptr);
        // Le relevé donne aussi les commentaires que SQLite écrit pour un déclencheur
        // (« -- TRIGGER … ») : rien à préparer, rien à rejouer.
        if (!instruction) {
            if (sqlite3_errcode(conn.poignee()) != SQLITE_OK)
                etat.SkipWithError(sqlite3_errmsg(conn.poignee()));
            continue;
        }
        int pas;
        while ((pas = sqlite3_step(instruction)) == SQLITE_ROW) ++lignes;
        if (pas != SQLITE_DONE) etat.SkipWithError(sqlite3_errmsg(conn.poignee()));
        sqlite3_finalize(instruction);
    }
    benchmark::DoNotOptimize(lignes);
}

// Tout le SQL de la même page, seul, sur une connexion gardée ouverte et chaude (comme dans le
// client sqlite3).
void SqlDeLaPage(benchmark::State& etat, nlohmann::json filtres) {
    PageEnregistree page(filtres);
    const auto requetes = requetes_de_la_page();
    auto conn = base::connexion_rapide();
    for (auto _ : etat) rejouer(etat, conn, requetes);
    etat.counters["requetes"] = static_cast<double>(requetes.size());
}

// Le même SQL sur une connexion ouverte pour la requête, comme le programme ouvre la sienne à
// chaque page : schéma relu et cache de pages vide à chaque fois.
void SqlDeLaPageConnexionNeuve(benchmark::State& etat, nlohmann::json filtres) {
    PageEnregistree page(filtres);
    const auto requetes = requetes_de_la_page();
    for (auto _ : etat) {
        auto conn = base::connexion_rapide();
        rejouer(etat, conn, requetes);
    }
    etat.counters["requetes"] = static_cast<double>(requetes.size());
}

const nlohmann::json PAR_DEFAUT = nlohmann::json::object();
const nlohmann::json PAR_TITRE = {{"ui.tri", "titre-asc"}};
const nlohmann::json UN_RANG = {{"ui.filtre_rangs", {"SR"}}};
const nlohmann::json UNE_CATEGORIE = {{"ui.filtre_categorie", 2}};
const nlohmann::json SANS_CATEGORIE = {{"ui.filtre_categorie", -1}};
const nlohmann::json UN_MOT = {{"ui.recherche", "tour"}};

BENCHMARK_CAPTURE(Page, defaut, PAR_DEFAUT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, defaut, PAR_DEFAUT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, defaut, PAR_DEFAUT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, defaut, PAR_DEFAUT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, titre, PAR_TITRE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, titre, PAR_TITRE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, titre, PAR_TITRE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, titre, PAR_TITRE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, rang, UN_RANG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, rang, UN_RANG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, rang, UN_RANG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, rang, UN_RANG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, categorie, UNE_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, categorie, UNE_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, categorie, UNE_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, categorie, UNE_CATEGORIE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, sans_categorie, SANS_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, sans_categorie, SANS_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, sans_categorie, SANS_CATEGORIE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, sans_categorie, SANS_CATEGORIE)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Page, mot, UN_MOT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequeteDeLaPage, mot, UN_MOT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPage, mot, UN_MOT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqlDeLaPageConnexionNeuve, mot, UN_MOT)->Unit(benchmark::kMillisecond);

// La page de configuration d'une collection dont chaque carte porte son code QR.
void PageDeConfiguration(benchmark::State& etat) {
    tests::collection_semee(tests::CodesQr::Tous, etat.range(0));
    obtenir_page(etat, "/configuration");
}
BENCHMARK(PageDeConfiguration)
    ->ArgName("cartes")
    ->Arg(200)
    ->Arg(tests::NOMBRE_CARTES_SEMEES)
    ->Unit(benchmark::kMillisecond);

// --- Le vrai serveur sous charge ---

double secondes_processeur() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secondes = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secondes(usage.ru_utime) + secondes(usage.ru_stime);
}

struct ServeurDeLaCollection {
    ServeurDeLaCollection() : page(PAR_DEFAUT) {
        plateforme::regler_allocateur();  // comme le programme à son démarrage
        serveur = serveur::creer_serveur("AbCdEfGhIjKlMnOpQrStUv",
                                         {false, 0, 1, std::chrono::seconds(30)},
                                         projet::routes_du_programme(tests::fils_du_programme()));
        fil = std::thread([this] { serveur->servir(); });
        requete = tests::requete_http("GET", "/", serveur->port());
    }
    ~ServeurDeLaCollection() {
        serveur->arreter();
        fil.join();
    }

    PageEnregistree page;
    std::unique_ptr<serveur::ServeurLocal> serveur;
    std::thread fil;
    std::string requete;
};

// Créé par le premier fil de chaque mesure ; le début et la fin de la boucle attendent tous les
// fils.
std::unique_ptr<ServeurDeLaCollection> charge;
double processeur_debut = 0;
double memoire_repos = 0;
double memoire_pointe = 0;  // relevée par le premier fil seul, toutes les huit requêtes

void PageSousCharge(benchmark::State& etat) {
    if (etat.thread_index() == 0) {
        charge = std::make_unique<ServeurDeLaCollection>();
        tests::echanger(charge->serveur->port(), charge->requete);  // première page servie
        memoire_repos = memoire_pointe = tests::memoire_residente_mo();
        processeur_debut = secondes_processeur();
    }
    std::int64_t servies = 0;
    for (auto _ : etat) {
        auto reponse = tests::echanger(charge->serveur->port(), charge->requete);
        if (reponse.statut != 200) etat.SkipWithError("réponse inattendue");
        benchmark::DoNotOptimize(reponse);
        if (etat.thread_index() == 0 && ++servies % 8 == 0)
            memoire_pointe = std::max(memoire_pointe, tests::memoire_residente_mo());
    }
    etat.SetItemsProcessed(etat.iterations());
    if (etat.thread_index() == 0) {
        const double requetes = static_cast<double>(etat.iterations() * etat.threads());
        etat.counters["ms_cpu_par_requete"] =
            (secondes_processeur() - processeur_debut) * 1000.0 / std::max(1.0, requetes);
        etat.counters["rss_repos_Mo"] = memoire_repos;
        etat.counters["rss_pointe_Mo"] = memoire_pointe;
        etat.counters["rss_charge_Mo"] = tests::memoire_residente_mo();
        charge.reset();
    }
}
BENCHMARK(PageSousCharge)
    ->Threads(1)
    ->Threads(16)
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
