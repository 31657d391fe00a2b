// Le pool de requêtes parallèles : taille, noms des fils, priorités, annulation, arrêt au premier
// ralentissement et pause imposée, contre le faux Wikipédia.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "outils/essai_wikipedia.hpp"
#include "tessilombe/commun/fil.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

// Occupe le seul fil auxiliaire d'un pool jusqu'à `liberer()`.
struct Bouchon {
    // Must stay declared before attente, whose initialiser takes the future from this promise;
    // members are initialised in declaration order.
    std::promise<void> fin;
    std::shared_future<void> attente = fin.get_future().share();
    // Tells the submitting thread that the task has really started, not merely been queued.
    std::promise<void> pris;
    // One call per object: a second set_value on the same promise would throw.
    void liberer() { fin.set_value(); }
    // Soumet la tâche qui occupe le fil, et attend qu'il l'ait prise.
    wikipedia::Resultat<void> occuper(wikipedia::Parallele& pool) {
        // The task captures this, so the Bouchon must outlive it. The pool also needs an auxiliary
        // thread: with a size of 1 the task would run in place and wait for a release its own
        // thread could no longer give.
        auto resultat = pool.soumettre([this] {
            pris.set_value();
            attente.wait();
        });
        // Without this wait, tasks submitted next could still be ahead of the blocking one. As
        // get_future works once per promise, a Bouchon can occupy one pool only.
        pris.get_future().wait();
        return resultat;
    }
};

}  // namespace

TEST(Pool, TailleEcartEtNomsDesFils) {
    struct Cas {
        double simultanes;
        horloge::Secondes ecart;
        int taille;
        double ecart_retenu;
    };
    // The size is truncated and never falls below 1: 2.9 gives 2, -3 gives 1. The gap has a floor
    // of 0.05 s, so 0, -1 and 0.01 all become 0.05 while 0.3 is kept.
    const Cas cas[] = {{4, horloge::Secondes(0.3), 4, 0.3},
                       {2.9, horloge::Secondes(0), 2, 0.05},
                       {1, horloge::Secondes(-1), 1, 0.05},
                       {0, horloge::Secondes(0.01), 1, 0.05},
                       {-3, horloge::Secondes(1), 1, 1}};
    for (const auto& c : cas) {
        wikipedia::Parallele pool(c.simultanes, c.ecart);
        EXPECT_EQ(pool.simultanes(), c.taille);
        // The submitting thread counts as one of the simultaneous requests, hence one auxiliary
        // thread fewer than the size.
        EXPECT_EQ(pool.nombre_de_fils(), static_cast<std::size_t>(c.taille - 1));
        EXPECT_DOUBLE_EQ(pool.ecart().count(), c.ecart_retenu);
    }
    // NaN cannot be brought back to a size, so construction has to refuse it.
    EXPECT_THROW(wikipedia::Parallele(std::nan(""), horloge::Secondes(0.3)), std::invalid_argument);

    wikipedia::Parallele pool(4, horloge::Secondes(0.3));
    // Size 4 means three auxiliary threads. Each task blocks here until all three have arrived, so
    // no thread can take two of them and hide a missing name.
    std::latch tous(3);
    std::vector<wikipedia::Resultat<std::string>> noms;
    for (int i = 0; i < 3; ++i)
        noms.push_back(pool.soumettre([&] {
            tous.arrive_and_wait();  // chaque fil prend une tâche
            return commun::nom_du_fil();
        }));
    // A set, because which thread takes which task is not fixed.
    std::set<std::string> vus;
    for (auto& nom : noms) vus.insert(nom.obtenir(std::chrono::seconds(10)));
    EXPECT_EQ(vus, (std::set<std::string>{"paquet-0", "paquet-1", "paquet-2"}));
}

TEST(Pool, SansFilAuxiliaireToutSExecuteSurPlace) {
    wikipedia::Parallele pool(1, horloge::Secondes(0.3));
    auto ici = std::this_thread::get_id();
    auto resultat = pool.soumettre([] { return std::this_thread::get_id(); });
    // The result is already settled when soumettre returns, with no wait needed.
    EXPECT_TRUE(resultat.finie());
    EXPECT_EQ(resultat.obtenir(), ici);
    // At size 1 the block still runs, but the thread's parallel state stays empty.
    wikipedia::en_parallele(1.0, horloge::Secondes(0.3), [](wikipedia::Parallele&) {
        EXPECT_FALSE(wikipedia::local().parallele);
    });
}

TEST(Pool, LesPrioritesPuisLOrdreDeSoumission) {
    // Size 2 leaves a single auxiliary thread, so the execution order is fully determined by the
    // queue.
    wikipedia::Parallele pool(2, horloge::Secondes(0.05));
    Bouchon bouchon;
    auto occupe = bouchon.occuper(pool);

    std::mutex verrou;
    std::vector<std::string> ordre;
    // The returned task copies nom, because the parameter is gone once noter returns; the mutex
    // and the vector outlive the tasks and are taken by reference.
    auto noter = [&](std::string nom) {
        return [&, nom] {
            std::lock_guard garde(verrou);
            ordre.push_back(nom);
        };
    };
    auto a = pool.soumettre(noter("stats-a"), wikipedia::Priorite::Statistiques);
    auto b = pool.soumettre(noter("stats-b"), wikipedia::Priorite::Statistiques);
    // Urgent and submitted before the other urgent task, so it throws first; the tasks recorded
    // afterwards show that the thread survived.
    auto echec = pool.soumettre([]() -> int { throw std::runtime_error("raté"); },
                                wikipedia::Priorite::Urgente);
    auto c = pool.soumettre(noter("urgente"), wikipedia::Priorite::Urgente);
    auto d = pool.soumettre(noter("normale"));
    auto annulee = pool.soumettre(noter("annulée"));
    // Cancelling succeeds because the only auxiliary thread is still held and the task has not
    // started.
    EXPECT_TRUE(annulee.annuler());
    bouchon.liberer();

    // The last task in the expected order is stats-b. Once it is finished nothing writes to ordre
    // any more, so the vector can be read without the lock.
    d.obtenir(std::chrono::seconds(10));
    b.obtenir(std::chrono::seconds(10));
    EXPECT_EQ(ordre, (std::vector<std::string>{"urgente", "normale", "stats-a", "stats-b"}));
    EXPECT_THROW(echec.obtenir(), std::runtime_error);  // et le fil a continué
    EXPECT_THROW(annulee.obtenir(), wikipedia::TacheAnnulee);
    occupe.obtenir();
    a.obtenir();
    c.obtenir();
}

TEST(Pool, ApresLArretLesTachesPrisesEchouent) {
    wikipedia::Parallele pool(2, horloge::Secondes(0.05));
    // Raised before the submission: the task must fail when its turn comes, without its function
    // being called. The delay is zero because no server reply asked for a wait.
    pool.arret()->lever();
    bool appelee = false;
    auto resultat = pool.soumettre([&] { appelee = true; }, wikipedia::Priorite::Urgente);
    try {
        resultat.obtenir(std::chrono::seconds(10));
        FAIL();
    } catch (const wikipedia::LimiteParallele& e) {
        EXPECT_EQ(e.delai(), horloge::Secondes::zero());
        EXPECT_STREQ(e.what(), "requêtes simultanées arrêtées");
    }
    EXPECT_FALSE(appelee);
}

TEST(Pool, FermerAnnuleLaFileEtLaSuiteSExecuteSurPlace) {
    wikipedia::Parallele pool(2, horloge::Secondes(0.05));
    Bouchon bouchon;
    auto occupe = bouchon.occuper(pool);
    auto en_file = pool.soumettre([] { return 1; });
    // A separate thread is needed because fermer blocks until the occupied task ends. Releasing it
    // before the queue is cancelled would let the auxiliary thread run en_file, so this thread
    // first waits for en_file to settle.
    std::thread liberation([&] {
        // La file annulée, la fermeture attend la tâche occupée : c'est le moment de la libérer.
        // L'issue de la tâche en file est affirmée plus bas.
        try {
            en_file.obtenir(std::chrono::seconds(60));
        } catch (const std::exception&) {
        }
        bouchon.liberer();
    });
    pool.fermer();
    liberation.join();
    EXPECT_THROW(en_file.obtenir(), wikipedia::TacheAnnulee);
    // A closed pool still accepts work but runs it on the calling thread.
    auto apres = pool.soumettre([] { return std::this_thread::get_id(); });
    EXPECT_EQ(apres.obtenir(), std::this_thread::get_id());
    pool.fermer();  // rien à annuler, fils déjà finis
    occupe.obtenir();
}

TEST(Pool, SortirDuModeParEchecRemetLEtatDAvant) {
    EXPECT_FALSE(wikipedia::local().parallele);
    EXPECT_THROW(
        wikipedia::en_parallele(3.0, horloge::Secondes(0.1),
                                [](wikipedia::Parallele& pool) {
                                    // Inside the block, the opening thread has a parallel state
                                    // but is not marked as a worker, and it shares the pool's own
                                    // stop object. The exception must cross en_parallele and still
                                    // leave the state empty afterwards.
                                    EXPECT_TRUE(wikipedia::local().parallele);
                                    EXPECT_FALSE(wikipedia::local().parallele->travailleur);
                                    EXPECT_EQ(wikipedia::local().parallele->arret, pool.arret());
                                    throw std::runtime_error("bloc raté");
                                }),
        std::runtime_error);
    EXPECT_FALSE(wikipedia::local().parallele);
}

class RequetesParalleles : public tests::AvecFauxWikipedia {};

TEST_F(RequetesParalleles, LePoolBorneLesRequetesEnVol) {
    // The en_parallele call below receives no numbers, so these settings must be in place before
    // it.
    config::appliquer("PAQUET_SIMULTANEES", 3);
    config::appliquer("PAQUET_ECART", 0.05);
    ReponseScriptee lente = ReponseScriptee::json(200, tests::JSON_OK);
    // Slow replies make the requests overlap, so that the peak reflects the pool's limit and not a
    // lucky timing.
    lente.delai = 0.5;
    lente.attendre_en_vol = 3;
    serveur().toujours(tests::ROUTE_API_FR, lente);
    wikipedia::en_parallele([](wikipedia::Parallele& pool) {
        std::vector<wikipedia::Resultat<Json>> resultats;
        for (int i = 0; i < 5; ++i)
            resultats.push_back(pool.soumettre([] { return wikipedia::requete(tests::API_FR); }));
        // The opening thread sends its own request next to the two auxiliary threads: 5 + 1 = 6
        // requests in all, with 2 + 1 = 3 in flight at most.
        wikipedia::requete(tests::API_FR);
        for (auto& r : resultats) EXPECT_EQ(r.obtenir(std::chrono::seconds(20)), tests::JSON_OK);
    });
    EXPECT_EQ(serveur().requetes().size(), 6u);
    EXPECT_EQ(serveur().max_en_vol(), 3u);
    EXPECT_EQ(wikipedia::mesures().simultanees_max, 3);
}

TEST_F(RequetesParalleles, UnRalentissementArreteLePoolEtImposeUnePause) {
    allumer_journal();
    testing::internal::CaptureStdout();  // écho du journal
    // Atomic because the listener may be called from the pool's threads.
    std::atomic<int> ecoutes = 0;
    wikipedia::remplacer_ecouteur_ralentissement([&](horloge::Secondes delai) {
        EXPECT_DOUBLE_EQ(delai.count(), 0.3);
        ++ecoutes;
    });
    ReponseScriptee lente =
        ReponseScriptee::json(429, {{"error", "lent"}}).avec("Retry-After", "0.3");
    // Each reply takes 0.5 s against a gap of 0.05 s between starts, so the second request leaves
    // before the first refusal arrives and both receive a 429.
    lente.delai = 0.5;
    serveur().scripter(tests::ROUTE_API_FR, {lente, lente});
    wikipedia::Parallele pool(3, horloge::Secondes(0.05));
    // Holds each task until the other has started, so two auxiliary threads are involved.
    std::latch ensemble(2);
    std::vector<wikipedia::Resultat<Json>> resultats;
    for (int i = 0; i < 2; ++i)
        resultats.push_back(pool.soumettre([&] {
            ensemble.arrive_and_wait();
            return wikipedia::requete(tests::API_FR);
        }));
    // A worker does not retry: the slowdown reaches the submitter as LimiteParallele. Two refusals
    // still give a single call to the listener.
    for (auto& r : resultats)
        EXPECT_THROW(r.obtenir(std::chrono::seconds(20)), wikipedia::LimiteParallele);
    EXPECT_EQ(ecoutes, 1);
    EXPECT_TRUE(pool.arret()->est_leve());
    EXPECT_EQ(serveur().max_en_vol(), 2u);

    // Une requête de premier plan d'un autre fil attend la pause imposée.
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    std::thread autre([] { EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK); });
    autre.join();
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 3u);
    // Measured from the later of the two refusals, since the order in which they end is not fixed.
    EXPECT_GE(ecart(std::max(requetes[0].fin, requetes[1].fin), requetes[2].debut), 0.3);
    testing::internal::GetCapturedStdout();
    auto lignes = journal();
    // The pause of 0.3 s is shown as "0 s" in the message, and two refusals must write it once.
    EXPECT_EQ(
        std::count(lignes.begin(), lignes.end(),
                   "LOGICIEL Wikipédia demande de ralentir : toutes les requêtes patientent 0 s"),
        1);
    EXPECT_EQ(lignes.size(), 4u);  // et les trois lignes WIKIPEDIA
}

TEST_F(RequetesParalleles, LeFilQuiSoumetReessaieEnSerieSansPauseImposee) {
    // The manual clock makes the 5 s wait and the start times exact.
    auto horloge = horloge_manuelle();
    int ecoutes = 0;
    wikipedia::remplacer_ecouteur_ralentissement([&](horloge::Secondes) { ++ecoutes; });
    serveur().scripter(tests::ROUTE_API_FR,
                       {ReponseScriptee::json(503, {}).avec("Retry-After", "5"),
                        ReponseScriptee::json(200, tests::JSON_OK)});
    testing::internal::CaptureStdout();
    wikipedia::en_parallele(3.0, horloge::Secondes(0.05), [](wikipedia::Parallele& pool) {
        // Unlike a worker, the thread that opened the block handles the 503 itself: it waits,
        // retries and gets the answer. The pool's stop flag is raised all the same.
        EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
        EXPECT_TRUE(pool.arret()->est_leve());
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  (Wikipedia demande de ralentir : nouvelle tentative dans 5 s...)\n");
    EXPECT_EQ(ecoutes, 1);
    // Aucune pause imposée : la requête suivante part aussitôt.
    auto avant = horloge->monotone();
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    wikipedia::requete(tests::API_FR);
    // Exact equality is possible because the manual clock has not moved; a pause left over would
    // give a later start.
    EXPECT_EQ(serveur().requetes().back().debut, avant);
}

TEST_F(RequetesParalleles, UnFilAuxiliaireDUnPoolArreteRepasseEnSerie) {
    horloge_manuelle();
    auto arret = std::make_shared<wikipedia::Arret>();
    // Raised before the thread makes its request, so the 429 finds a pool that is already stopped.
    arret->lever();
    serveur().scripter(tests::ROUTE_API_FR,
                       {ReponseScriptee::json(429, {}).avec("Retry-After", "4"),
                        ReponseScriptee::json(200, tests::JSON_OK)});
    testing::internal::CaptureStdout();
    // Un fil auxiliaire dont le pool est déjà arrêté : série, attente, nouvelle tentative.
    std::thread auxiliaire([&] {
        // The state belongs to the current thread, so it has to be set inside this one. The last
        // value marks it as a worker, which would normally give up on a 429 instead of retrying.
        wikipedia::local().parallele =
            wikipedia::EtatParallele{horloge::Secondes(0.05), arret, true};
        EXPECT_EQ(wikipedia::requete(tests::API_FR), tests::JSON_OK);
    });
    auxiliaire.join();
    testing::internal::GetCapturedStdout();
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    // The wait equals Retry-After exactly, 4 s between the end of the refusal and the second
    // start.
    EXPECT_DOUBLE_EQ(ecart(requetes[0].fin, requetes[1].debut), 4);
}
