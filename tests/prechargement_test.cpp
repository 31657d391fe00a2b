// Le pré-chargeur de la réserve sans Wikipédia : travailleur, jetons, plafond horaire, textes
// d'état, avancement, simulation, estimations, prise et rendu, règles du tour de remplissage. Un
// vrai fichier SQLite, une horloge manuelle, un tirage écrit d'avance qui ne demande rien.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outils/attente.hpp"
#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;
using reserve::interne::Etat;
using tests::CollectionTemporaire;

namespace {

// Une prise de la réserve sur une connexion à elle, comme un paquet qui ne range pas encore.
std::vector<Carte> prelever(std::int64_t nombre) {
    // Opening the connection inside the call lets two threads take cards at the same time without
    // sharing one.
    base::Connexion conn = base::connexion_rapide();
    return reserve::prelever(conn, nombre);
}

constexpr auto DEPART = std::chrono::sys_seconds(1800000000s);  // 2027-01-15T08:00:00Z
// The same instant as `DEPART`, as a plain number. The manual clock starts from one and the
// functions that receive an explicit instant are given the other, so the two must stay equal.
constexpr double T = 1800000000.0;
// L'instant mural à `secondes` de l'époque Unix, comme la réserve les prend.
constexpr horloge::InstantReel instant_reel(double secondes) {
    return horloge::InstantReel(horloge::Secondes(secondes));
}

// An incomplete article lacks just one value, its count of incoming links. The request estimates
// further down rely on that single gap per card.
Carte article(const std::string& titre, bool complet = true) {
    Carte a = tests::carte_de_ville(titre);
    if (!complet) a.nb_liens_entrants.reset();
    return a;
}

// The clock, the Wikipedia state, the reserve state and the draw are global to the program. Each
// test therefore installs its own in `SetUp` and puts the defaults back in `TearDown`, or it would
// leak into the next one.
class Prechargement : public ::testing::Test {
  protected:
    // The manual clock goes in first, so that anything the resets read of the time already comes
    // from it.
    void SetUp() override {
        horloge::remplacer(horloge_);
        wikipedia::essais::reinitialiser();
        reserve::interne::remettre_a_zero();
        // The first function stands for the draw: it records how many cards were asked for and
        // returns no title, so a round that really works ends as a failure. The second gives the
        // cost of a draw in requests: 3 for any positive number, otherwise 0.
        reserve::interne::remplacer_tirage(
            [this](std::int64_t nombre, const std::set<std::string>&) {
                demandes.push_back(nombre);
                return std::vector<wikipedia::TitreTire>{};
            },
            [](std::int64_t nombre) { return nombre > 0 ? std::int64_t{3} : 0; });
    }
    // The thread is stopped and joined before anything is reset; otherwise it could still be using
    // the state, the draw or the clock while they are being replaced.
    void TearDown() override {
        reserve::arreter();
        tests::fils_du_programme().reserve().rejoindre();
        reserve::interne::remettre_a_zero();
        reserve::interne::remplacer_tirage({}, {});
        horloge::remplacer(nullptr);
    }

    // Titles are the prefix followed by a number from 0. Every card must be accepted, so a second
    // call in the same test needs another prefix unless the first cards have left the reserve. The
    // ASSERT leaves only this helper: a failure marks the test but does not stop it.
    void ranger(int nombre, bool complet = true, const std::string& prefixe = "Carte") {
        std::vector<Carte> cartes;
        for (int i = 0; i < nombre; ++i)
            cartes.push_back(article(prefixe + std::to_string(i), complet));
        base::Connexion conn = base::connexion_rapide();
        ASSERT_EQ(base::reserve_ajouter(conn, cartes), nombre);
    }
    void ecrire_jetons(double jetons, double instant) {
        base::Connexion conn = base::connexion_rapide();
        base::jetons_ecrire(conn, jetons, instant);
    }
    base::Jetons lire_jetons() {
        base::Connexion conn = base::connexion_rapide();
        return base::jetons_lire(conn);
    }
    void consommer_jeton(double instant) {
        base::Connexion conn = base::connexion_rapide();
        reserve::consommer_jeton(conn, instant_reel(instant));
    }
    // No instant is passed: the requests are dated by the manual clock. To obtain old requests,
    // note them first and call `avancer` afterwards.
    void noter_requetes(int nombre, std::string_view source = base::SOURCE_RESERVE) {
        base::Connexion conn = base::connexion_rapide();
        for (int i = 0; i < nombre; ++i) base::reserve_noter_requete(conn, source);
    }
    static horloge::Monotone mono() { return horloge::monotone(); }
    // L'instant à `secondes` d'ici, et les secondes d'ici à `fin`, sur l'horloge monotone.
    static horloge::Monotone dans(double secondes) {
        return mono() + horloge::en_nanosecondes(horloge::Secondes(secondes));
    }
    static double reste(horloge::Monotone fin) { return horloge::Secondes(fin - mono()).count(); }
    void avancer(double secondes) { horloge_->avancer(horloge::Secondes(secondes)); }
    static void regler(std::string_view nom, const nlohmann::json& valeur) {
        config::appliquer(nom, valeur);
    }

    // The pointer is shared with the global clock, so moving it here moves the time seen by the
    // code under test.
    std::shared_ptr<horloge::HorlogeManuelle> horloge_ =
        std::make_shared<horloge::HorlogeManuelle>(DEPART);
    CollectionTemporaire collection;
    // Sizes received by the fake draw, in order. When it stays empty, the round gave up before
    // drawing.
    std::vector<std::int64_t> demandes;
};

}  // namespace

// --- Modèle des travailleurs -------------------------------------------------------------

TEST(Travailleur, LAttenteApresEchecsDoubleDeCinqMinutesJusquAQuatreHeures) {
    // The wait is 300 × 2^(n-1) seconds: 9600 for the sixth failure. The seventh would give 19200
    // and is held at 14400.
    const std::vector<double> attendues = {300, 600, 1200, 2400, 4800, 9600, 14400, 14400};
    for (std::size_t n = 1; n <= attendues.size(); ++n)
        EXPECT_EQ(commun::attente_apres_echecs(static_cast<std::int64_t>(n), 300s, 14400s),
                  horloge::Secondes(attendues[n - 1]));
    // Doubling 99999 times would overflow any integer or double, so the ceiling has to hold
    // without computing the full power.
    EXPECT_EQ(commun::attente_apres_echecs(100000, 300s, 14400s), 14400s);
}

// The manual clock never moves here, so the 3600 s delay cannot run out by itself and only the
// stop request can end the wait.
TEST(Travailleur, UnArretPendantLeDelaiDeDepartFinitLeFilSansTravail) {
    horloge::remplacer(std::make_shared<horloge::HorlogeManuelle>(DEPART));
    commun::Travailleur t("essai", 3600s);
    std::atomic<bool> a_travaille{false};
    // `attendre_depart` returns true when a stop cut the delay short; the body must then leave
    // without working.
    ASSERT_TRUE(t.demarrer([&] {
        if (t.attendre_depart()) return;
        a_travaille = true;
    }));
    const horloge::Secondes depart = t.attente_depart();
    // A start refused because the thread is alive must not restart the delay either: the remaining
    // wait is the same before and after.
    EXPECT_FALSE(t.demarrer([] {})) << "le fil vit encore";
    EXPECT_EQ(t.attente_depart(), depart);
    t.arreter();
    t.rejoindre();
    EXPECT_FALSE(a_travaille);
    EXPECT_FALSE(t.vivant());
    horloge::remplacer(nullptr);
}

// This test runs on the real clock with no starting delay. The counter blocks until the expected
// round has happened, so no fixed sleep is needed.
TEST(Travailleur, LeReveilCoupeLAttenteEtLeFilRedemarreApresSaFin) {
    commun::Travailleur t("essai", 0s);
    tests::Compteur tours;
    auto corps = [&] {
        if (t.attendre_depart()) return;
        while (!t.arret_demande()) {
            tours.ajouter();
            t.dormir(3600s);  // une heure : seul le réveil ou l'arrêt la coupe
        }
    };
    ASSERT_TRUE(t.demarrer(corps));
    ASSERT_TRUE(tours.attendre(1));
    t.reveiller();
    ASSERT_TRUE(tours.attendre(2));
    t.arreter();
    t.rejoindre();
    // Starting again has to clear the earlier stop request. If it stayed set, `attendre_depart`
    // would return true at once and the third round would never come.
    ASSERT_TRUE(t.demarrer(corps)) << "un fil fini se relance";
    ASSERT_TRUE(tours.attendre(3));
    t.arreter();
    t.rejoindre();
}

// The count goes up when the object is built and down when it is destroyed, so blocks can nest and
// no explicit release is needed.
TEST_F(Prechargement, LaPrioriteDeLUtilisateurSImbriqueEtRedescendMemeSurUneErreur) {
    EXPECT_EQ(reserve::utilisateurs(), 0);
    {
        reserve::PrioriteUtilisateur exterieur;
        {
            reserve::PrioriteUtilisateur interieur;
            EXPECT_EQ(reserve::utilisateurs(), 2);
        }
        EXPECT_EQ(reserve::utilisateurs(), 1);
    }
    // The exception leaves the block and destroys `bloc` on the way. The count must be back to 0,
    // or the preloader would go on seeing a user who has left.
    EXPECT_THROW(
        {
            reserve::PrioriteUtilisateur bloc;
            throw std::runtime_error("échec de l'action");
        },
        std::runtime_error);
    EXPECT_EQ(reserve::utilisateurs(), 0);
}

// --- Taille de la réserve et jetons --------------------------------------------------------

TEST_F(Prechargement, LaTailleSuitLePaquetEtLeStockForce) {
    // `force` is the value of `RESERVE_PAQUETS`: null leaves the program to choose the number of
    // packs.
    struct Cas {
        int cartes;
        nlohmann::json force;
        std::int64_t paquets;
        double delai;
        std::int64_t cible;
        std::int64_t seuil;
    };
    // In each row the target is cards × packs, the delay is 3600 s / packs and the low threshold
    // is half the target rounded up: 7 cards × 1 pack gives 7 and a threshold of 4. A forced stock
    // of 0 or -3 counts as 1.
    const std::vector<Cas> cas = {
        {5, nullptr, 10, 360.0, 50, 25},  {10, nullptr, 3, 1200.0, 30, 15},
        {20, nullptr, 1, 3600.0, 20, 10}, {7, nullptr, 1, 3600.0, 7, 4},
        {10, 4, 4, 900.0, 40, 20},        {5, 0, 1, 3600.0, 5, 3},
        {5, -3, 1, 3600.0, 5, 3},         {5, 7, 7, 3600.0 / 7, 35, 18},
    };
    for (const Cas& c : cas) {
        regler("NOMBRE_CARTES_PAQUET", c.cartes);
        regler("RESERVE_PAQUETS", c.force);
        SCOPED_TRACE(std::to_string(c.cartes) + " cartes, stock " + c.force.dump());
        EXPECT_EQ(reserve::paquets_d_avance(), c.paquets);
        EXPECT_DOUBLE_EQ(reserve::delai_paquet().count(), c.delai);
        EXPECT_EQ(reserve::cible(), c.cible);
        EXPECT_EQ(reserve::seuil(), c.seuil);
    }
}

TEST_F(Prechargement, LesJetonsSeReconstituentJusquALaCapaciteSansJamaisEtreReecrits) {
    EXPECT_EQ(reserve::jetons_disponibles(instant_reel(T)), 10.0) << "base neuve : stock plein";
    // With packs of 5 a token comes back every 360 s: 180 s add 0.5 to the 9 stored, 360 s bring
    // 10, and a whole hour still gives 10, the capacity.
    ecrire_jetons(9.0, T);
    EXPECT_DOUBLE_EQ(reserve::jetons_disponibles(instant_reel(T + 180)), 9.5);
    EXPECT_DOUBLE_EQ(reserve::jetons_disponibles(instant_reel(T + 360)), 10.0);
    EXPECT_DOUBLE_EQ(reserve::jetons_disponibles(instant_reel(T + 3600)), 10.0);
    // The regained tokens are computed on reading. The stored row keeps its 9.0, so repeated reads
    // never add the same time twice.
    EXPECT_EQ(lire_jetons().jetons, 9.0);

    // The stored instant lies one hour after the one asked for. Negative elapsed time removes
    // nothing: the 4 tokens stay.
    ecrire_jetons(4.0, T + 3600);
    EXPECT_DOUBLE_EQ(reserve::jetons_disponibles(instant_reel(T)), 4.0)
        << "horloge remise en arrière";

    // With packs of 20 the capacity falls to 1, so the 7 stored tokens are cut to 1 even though no
    // time has passed.
    ecrire_jetons(7.0, T);
    regler("NOMBRE_CARTES_PAQUET", 20);
    EXPECT_DOUBLE_EQ(reserve::jetons_disponibles(instant_reel(T)), 1.0);
}

TEST_F(Prechargement, UnPaquetPrendUnJetonSeulementQuandLOuvertureEstRationnee) {
    // The date is deliberately older than T: had the call written anything, `maj` would have moved
    // to T.
    ecrire_jetons(2.4, T - 1000);
    consommer_jeton(T);
    EXPECT_EQ(lire_jetons().maj, T - 1000) << "non rationné : rien n'est écrit";

    regler("RESERVE_BLOQUER_OUVERTURE", true);
    ecrire_jetons(2.4, T);
    {
        // The transaction is never committed, so its destructor undoes the spending.
        // `consommer_jeton` works inside the caller's transaction, so a pack that fails to open
        // gives its token back.
        base::Connexion conn = base::connexion_rapide();
        base::Transaction annulee(conn);
        reserve::consommer_jeton(conn, instant_reel(T));
    }
    EXPECT_NEAR(lire_jetons().jetons, 2.4, 1e-12) << "dans la transaction de l'appelant, annulée";
    consommer_jeton(T);
    EXPECT_NEAR(lire_jetons().jetons, 1.4, 1e-12);
    EXPECT_EQ(lire_jetons().maj, T);
    // 0.3 - 1 would be negative; the stock stops at 0, so no debt has to be paid back before the
    // next token.
    ecrire_jetons(0.3, T);
    consommer_jeton(T);
    EXPECT_EQ(lire_jetons().jetons, 0.0);

    // `RESERVE_BLOQUER_OUVERTURE` is still true here: rationing needs both settings.
    regler("RESERVE_ACTIVE", false);
    EXPECT_FALSE(reserve::bloque_actif()) << "pas de rationnement sans pré-chargement";
}

// --- Plafond horaire -----------------------------------------------------------------------

TEST_F(Prechargement, LeCrochetNoteJusquAuPlafondPuisRefuseSansRienNoter) {
    // 119 requests leave exactly one under the cap of 120. The 5 from the other source are not
    // counted against it.
    noter_requetes(119);
    noter_requetes(5, base::SOURCE_STATS);  // l'autre travailleur a son propre plafond
    // The arguments are the type of work, the number of cards it brings, the requests planned for
    // the draw and those planned after it.
    reserve::interne::travail_debut("stats", 1, 0, 5);
    reserve::interne::avant_requete();
    EXPECT_EQ(reserve::interne::copie_travail().faites, 1);
    // The allowed request was noted both in the hourly budget and in the running work. The refused
    // one must leave both unchanged, at 120 and 1.
    try {
        reserve::interne::avant_requete();
        FAIL() << "le plafond aurait dû refuser";
    } catch (const wikipedia::BudgetEpuise& refus) {
        EXPECT_STREQ(refus.what(), "plafond horaire de requêtes de pré-chargement atteint");
    }
    base::Connexion conn = base::connexion_rapide();
    EXPECT_EQ(reserve::interne::budget(conn).utilisees, 120);
    EXPECT_EQ(reserve::interne::copie_travail().faites, 1);
}

TEST_F(Prechargement, LAttenteDuPlafondSeCompteDepuisLaPlusAncienneRequete) {
    // All 50 requests share the starting instant. After 600 s they leave the one-hour window in
    // 3600 - 600 = 3000 s.
    noter_requetes(50);
    regler("RESERVE_REQUETES_HEURE", 10);  // plafond baissé sous les 50 de l'heure
    avancer(600);
    {
        base::Connexion conn = base::connexion_rapide();
        auto b = reserve::interne::budget(conn);
        EXPECT_EQ(b.utilisees, 50);
        EXPECT_EQ(b.maxi, 10);
        EXPECT_DOUBLE_EQ(b.attente.count(), 3000.0);
    }
    // 3599.5 s have now passed, leaving half a second, which is raised to 1.
    avancer(2999.5);
    base::Connexion conn = base::connexion_rapide();
    EXPECT_DOUBLE_EQ(reserve::interne::budget(conn).attente.count(), 1.0)
        << "jamais moins d'une seconde";
    // With the cap back at 120, the 50 requests leave room and there is nothing to wait for.
    regler("RESERVE_REQUETES_HEURE", 120);
    EXPECT_EQ(reserve::interne::budget(conn).attente, 0s);
}

// --- Textes d'état ---------------------------------------------------------------------------

TEST(DureeLisible, SecondesMinutesEtHeuresAleursBornes) {
    // Below 90 s the seconds are cut, not rounded, and a negative value gives 0. From 90 s the
    // minutes are rounded, halves going to the even number: 150 s is 2.5 and gives 2, 210 s is 3.5
    // and gives 4. From 5400 s the rounded minutes are split into hours: 7170 s is 119.5, so 120,
    // so 2 h 00. Rounding before splitting avoids a "1 h 60".
    const std::vector<std::pair<double, std::string>> cas = {
        {0, "0 s"},
        {89.9, "89 s"},
        {-5, "0 s"},
        {90, "2 min"},
        {150, "2 min"},
        {210, "4 min"},
        {5399, "90 min"},
        {5400, "1 h 30"},
        {7500, "2 h 05"},
        {14400, "4 h 00"},
        {7170, "2 h 00"},
        {7169, "1 h 59"},
        {3600 * 3 - 1, "3 h 00"},
    };
    for (const auto& [secondes, texte] : cas)
        EXPECT_EQ(reserve::duree_lisible(horloge::Secondes(secondes)), texte) << secondes;
}

TEST(TexteStatut, LaPremiereRegleQuiSAppliqueDonneLaPhrase) {
    // The starting state reaches the last rule: active, idle, thread alive, and 10 cards, below
    // the threshold of 25. Each case changes only what its own rule needs.
    reserve::EtatReserve base_;
    base_.actif = true;
    base_.pretes = 10;
    base_.cible = 50;
    base_.seuil = 25;
    base_.fil_actif = true;
    struct Cas {
        std::function<void(reserve::EtatReserve&)> changer;
        std::string phrase;
    };
    // The order of the rules is what is tested: several cases satisfy two at once, such as a
    // disabled reserve that is also working and paused. With 30 cards, above the threshold of 25
    // but below the target of 50, rationing alone separates filling from resting.
    const std::vector<Cas> cas = {
        {[](auto& e) { e.actif = false, e.en_cours = true, e.pause = 60; },
         "Désactivé : les paquets sont tirés à l'ouverture."},
        {[](auto& e) { e.en_cours = true, e.pause = 600; }, "Préparation de cartes en cours…"},
        {[](auto& e) { e.pause = 600, e.echecs = 2; },
         "En pause : Wikipédia a ralenti ou n'a pas répondu, reprise dans 10 min (échec n° 2)."},
        {[](auto& e) { e.budget_attente = 125; }, "Plafond horaire atteint : reprise dans 2 min."},
        // Une pause d'échecs comptés passe avant le plafond, même plus courte que lui ; la pause
        // sans échec compté que pose le plafond se dit comme lui, avec son attente à lui.
        {[](auto& e) { e.pause = 600, e.echecs = 2, e.budget_attente = 10; },
         "En pause : Wikipédia a ralenti ou n'a pas répondu, reprise dans 10 min (échec n° 2)."},
        {[](auto& e) { e.pause = 10, e.echecs = 1, e.budget_attente = 600; },
         "En pause : Wikipédia a ralenti ou n'a pas répondu, reprise dans 10 s (échec n° 1)."},
        {[](auto& e) { e.pause = 60, e.budget_attente = 600; },
         "Plafond horaire atteint : reprise dans 10 min."},
        {[](auto& e) { e.pause = 60; }, "Plafond horaire atteint : reprise dans 60 s."},
        {[](auto& e) { e.pretes = 50, e.bloque_actif = true; }, "Réserve pleine."},
        {[](auto& e) { e.pretes = 30, e.bloque_actif = true; },
         "Remplissage en cours : la réserve se complète poliment, un paquet est prêt dès qu'il a "
         "toutes ses cartes."},
        {[](auto& e) { e.pretes = 30; },
         "Au repos : la réserve est suffisante (elle sera complétée sous le seuil bas)."},
        {[](auto&) {}, "En attente : un remplissage va démarrer."},
    };
    for (const Cas& c : cas) {
        // A fresh copy for each case, so that no change carries over to the next.
        reserve::EtatReserve e = base_;
        c.changer(e);
        EXPECT_EQ(reserve::texte_statut(e), c.phrase);
    }
    base_.fil_actif = false;
    EXPECT_EQ(reserve::texte_statut(base_),
              plateforme::SOUS_WINDOWS
                  ? "Le pré-chargement démarre avec le serveur local (tessilombe.exe)."
                  : "Le pré-chargement démarre avec le serveur local (make run).");
    // Checks the Windows command by naming the system explicitly, so it is covered on every
    // platform the tests run on.
    EXPECT_STREQ(plateforme::commande_de_lancement(plateforme::Systeme::Windows), "tessilombe.exe");
}

TEST_F(Prechargement, LEtatCompteLesCartesSansPurgeEtDonneSesClesDansLOrdre) {
    // On an empty reserve the oldest date is absent, not an empty text, and the tokens are absent
    // as long as openings are not rationed.
    reserve::EtatReserve vide = reserve::etat();
    EXPECT_EQ(vide.pretes, 0);
    EXPECT_EQ(vide.paquets_prets, 0);
    EXPECT_FALSE(vide.plus_ancienne);
    EXPECT_FALSE(vide.fil_actif);
    EXPECT_FALSE(vide.jetons);

    ranger(30, true);
    ranger(7, false, "Incomplete");
    avancer(86400 * 8);  // périmées, mais pas encore purgées
    noter_requetes(3);
    reserve::interne::modifier_etat([](Etat& e) {
        e.echecs = 2;
        e.pause_jusqu_a = dans(2.5);
    });
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    const reserve::EtatReserve e = reserve::etat();
    // 30 complete and 7 incomplete cards, all eight days old: reading the state counts them all
    // and deletes none. 37 cards make 7 whole packs of 5, and the 2 left over do not count.
    EXPECT_EQ(e.pretes, 37);
    EXPECT_EQ(e.paquets_prets, 7);
    // The date is when the cards entered the reserve, at the start of the clock, not the date of
    // the reading.
    EXPECT_EQ(e.plus_ancienne, "2027-01-15T08:00:00Z");
    EXPECT_EQ(e.budget_utilise, 3);
    EXPECT_EQ(e.pause, 2) << "2.5 s arrondies au pair";
    EXPECT_EQ(e.delai_paquet, 360);
    ASSERT_TRUE(e.jetons);
    EXPECT_EQ(*e.jetons, 10.0);

    // The order of the keys is part of the expected output, so it is compared as a list. A filling
    // that never took place appears as null and its key stays present.
    nlohmann::ordered_json j = e;
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : j.items()) cles.push_back(cle);
    const std::vector<std::string> attendues = {"actif",           "pretes",
                                                "cible",           "seuil",
                                                "paquets_prets",   "budget_utilise",
                                                "budget_max",      "budget_attente",
                                                "en_cours",        "echecs",
                                                "derniere_erreur", "pause",
                                                "plus_ancienne",   "dernier_remplissage",
                                                "preparees_total", "fil_actif",
                                                "bloque_actif",    "paquets_cible",
                                                "delai_paquet",    "jetons"};
    EXPECT_EQ(cles, attendues);
    EXPECT_TRUE(j["dernier_remplissage"].is_null());
}

// --- Avancement du travail -------------------------------------------------------------------

TEST_F(Prechargement, LAvancementSuitLesRequetesDuTravail) {
    // Nothing has been measured yet, so this is the default step between two requests.
    EXPECT_DOUBLE_EQ(reserve::interne::pas_mesure().count(), 3.5);
    EXPECT_FALSE(reserve::reste_travail());

    reserve::interne::travail_debut("tirage", 5, 0, 0);
    auto avant = reserve::reste_travail();
    ASSERT_TRUE(avant);
    EXPECT_DOUBLE_EQ(avant->reste.count(), 3.5 + 0.15) << "un plan vide compte une requête";
    EXPECT_EQ(avant->progression, 0.0);

    // A plan of 4 + 6 = 10 requests. The first leaves at once and the others 3.5 s apart, hence no
    // advance before the first.
    reserve::interne::travail_debut("tirage", 5, 4, 6);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) avancer(3.5);
        reserve::interne::travail_requete();
    }
    avancer(1.0);
    auto a = reserve::reste_travail();
    ASSERT_TRUE(a);
    // One second into the fourth request, 2.5 s of its step remain, then 6 steps of 3.5 s and the
    // fixed 0.15 s. For progress, 3 requests are finished and 1 / 3.5 of the fourth, out of 10.
    EXPECT_NEAR(a->reste.count(), 2.5 + 6 * 3.5 + 0.15, 1e-9);
    EXPECT_NEAR(a->progression, (3 + 1.0 / 3.5) / 10, 1e-9);
    EXPECT_EQ(a->type, "tirage");
    EXPECT_EQ(a->phase, "tirage");
    EXPECT_EQ(a->gain, 5);
}

TEST_F(Prechargement, LePlanGranditQuandLeTravailDemandePlusQuePrevu) {
    using reserve::interne::copie_travail;
    using reserve::interne::travail_requete;
    // No work is open, so neither the phase nor the request may be recorded: they would distort
    // the next work.
    reserve::interne::travail_phase("details", 9);
    travail_requete();
    EXPECT_FALSE(copie_travail().actif) << "hors travail, rien ne change";
    EXPECT_EQ(copie_travail().faites, 0);

    // Five requests are planned. The sixth and the seventh each push the plan up by one, so the
    // requests made never exceed it.
    reserve::interne::travail_debut("stats", 3, 0, 5);
    for (int i = 0; i < 6; ++i) travail_requete();
    EXPECT_EQ(copie_travail().ensuite, 6);
    travail_requete();
    EXPECT_EQ(copie_travail().ensuite, 7);
    // Every planned request has been made but the work is still open: progress stays below 1 until
    // it is closed.
    EXPECT_LE(reserve::reste_travail()->progression, 0.99);

    // The plan starts at 2 + 5. Since the work is still drawing, the whole excess goes to the
    // draw, which reaches 8, while the 5 requests that follow remain to be made: 8 + 5 = 13, still
    // above the 12 made.
    reserve::interne::travail_debut("tirage", 5, 2, 5);
    for (int i = 0; i < 12; ++i) travail_requete();
    EXPECT_EQ(copie_travail().tirage_prevu, 8) << "en phase de tirage, le tirage grandit";
    EXPECT_EQ(copie_travail().ensuite, 5);
    // Twelve requests were made but only ten instants are kept, so a long work does not grow the
    // list.
    EXPECT_EQ(copie_travail().instants.size(), 10u);
}

TEST_F(Prechargement, LePasGardeSeLisseDeTravailEnTravail) {
    // A work of n requests has n - 1 gaps; closing it is what saves the measured step for later
    // works.
    auto travail = [&](int requetes, double ecart) {
        reserve::interne::travail_debut("stats", 1, 0, requetes);
        for (int i = 0; i < requetes; ++i) {
            if (i > 0) avancer(ecart);
            reserve::interne::travail_requete();
        }
        reserve::interne::travail_fin();
    };
    travail(3, 9.0);
    EXPECT_DOUBLE_EQ(reserve::interne::pas_mesure().count(), 3.5)
        << "trois requêtes ne mesurent rien";
    // The first usable measure replaces the default: 3.0, not an average with 3.5. The next one is
    // averaged with it: (3 + 4) / 2 = 3.5.
    travail(10, 3.0);
    EXPECT_DOUBLE_EQ(reserve::interne::pas_mesure().count(), 3.0);
    travail(10, 4.0);
    EXPECT_DOUBLE_EQ(reserve::interne::pas_mesure().count(), 3.5);

    // During a work, four requests are enough to measure its own step. The gaps of 0.1 s are
    // raised to 0.2, so an estimate never falls to almost nothing.
    reserve::interne::travail_debut("stats", 1, 0, 5);
    for (int i = 0; i < 4; ++i) {
        avancer(0.1);
        reserve::interne::travail_requete();
    }
    EXPECT_DOUBLE_EQ(reserve::interne::pas_mesure().count(), 0.2);
}

// --- Simulation des requêtes -----------------------------------------------------------------

TEST_F(Prechargement, LaSimulationRejoueLePlafondRequeteParRequete) {
    // Instants et pause en secondes depuis l'instant présent.
    auto simuler = [](std::int64_t requetes, std::int64_t lots, std::vector<double> instants,
                      double pause) {
        // The rows are written as plain numbers, while the simulation takes durations.
        std::vector<horloge::Secondes> depuis(instants.begin(), instants.end());
        return reserve::interne::simuler(requetes, lots, depuis, horloge::Secondes(pause)).count();
    };
    // The first rows isolate each term: 0.15 s fixed, 5 s per batch (2 batches give 10.15), a
    // pause added as it is, and a negative pause counted as 0. The fourth adds 10 steps: 10 × 3.5
    // + 5 + 0.15 = 40.15.
    EXPECT_DOUBLE_EQ(simuler(0, 0, {}, 0), 0.15);
    EXPECT_DOUBLE_EQ(simuler(0, 2, {}, -5), 10.15);
    EXPECT_DOUBLE_EQ(simuler(0, 0, {}, 7), 7.15);
    EXPECT_DOUBLE_EQ(simuler(10, 1, {}, 0), 40.15);

    regler("RESERVE_REQUETES_HEURE", 3);
    regler("RESERVE_PAUSE", 3.5);  // un pas de 4 s
    // At most 3 requests an hour, and two are already in the window. The first leaves at 0 and
    // ends at 4; the second waits until the one at -3590 is an hour old, at 10; the third waits
    // for the one at -3000, at 600, and ends at 604. With the batch and the fixed part: 604 + 5 +
    // 0.15 = 609.15.
    EXPECT_DOUBLE_EQ(simuler(3, 1, {-3590, -3000}, 0), 609.15);
    double precedent = 0;
    // The window starts full, so waits for the cap fall at various points. Whatever they are, one
    // more request must never shorten the estimate.
    for (int requetes = 0; requetes < 8; ++requetes) {
        const double duree = simuler(requetes, 1, {-3590, -3000, -10}, 0);
        EXPECT_GE(duree, precedent);
        precedent = duree;
    }
    // With one request an hour the first leaves at 0 and the second at 3600, then takes its 4 s
    // step. Taken literally, a cap of 0 would never let a request through.
    regler("RESERVE_REQUETES_HEURE", 0);
    EXPECT_DOUBLE_EQ(simuler(2, 0, {}, 0), 3600 + 4 + 0.15) << "un plafond de 0 vaut 1";
}

TEST_F(Prechargement, LesNouvellesCartesSeComptentParToursDeVingt) {
    using reserve::interne::requetes_nouvelles;
    // The pair holds the requests and the rounds. Each round of up to 20 cards costs 3 requests,
    // the figure given by the fixture, plus 2 per card for the statistics: 21 cards need 2 rounds,
    // so 6 + 42.
    EXPECT_EQ(requetes_nouvelles(0), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    EXPECT_EQ(requetes_nouvelles(20), std::make_pair(std::int64_t{3 + 40}, std::int64_t{1}));
    EXPECT_EQ(requetes_nouvelles(21), std::make_pair(std::int64_t{6 + 42}, std::int64_t{2}));
    EXPECT_EQ(requetes_nouvelles(45), std::make_pair(std::int64_t{9 + 90}, std::int64_t{3}));
    // Without statistics in the pack only the draws are left: 3 rounds × 3 = 9.
    regler("STATS_AVEC_PAQUET", false);
    EXPECT_EQ(requetes_nouvelles(45), std::make_pair(std::int64_t{9}, std::int64_t{3}));
}

// --- Estimations -------------------------------------------------------------------------------

TEST_F(Prechargement, LesEstimationsPassentParLaPauseLeDepartEtLeTravailEnCours) {
    // Five complete cards are exactly one pack, so there is nothing to wait for.
    ranger(5);
    EXPECT_EQ(reserve::estimer_attente_paquet(instant_reel(T)).count(), 0.0);

    // 5 cartes de plus à tirer : 3 + 10 requêtes d'un pas de 3.5 s, un tour.
    const double tirage = 13 * 3.5 + 5 + 0.15;
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(10, instant_reel(T)).count(), tirage);
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = dans(600); });
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(10, instant_reel(T)).count(), 600 + tirage);

    // The thread ends at once, but its starting delay of 15 s stays counted, because the manual
    // clock does not move. The delay can thus be checked with no thread running.
    tests::fils_du_programme().reserve().demarrer([] {});  // le délai de départ commence
    tests::fils_du_programme().reserve().rejoindre();
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(10, instant_reel(T)).count(),
                     15 + 600 + tirage);

    // The work in progress has 3 + 10 = 13 requests left and brings the 5 missing cards by itself:
    // no second batch is added, hence no 5 s either.
    reserve::interne::travail_debut("tirage", 5, 3, 10);
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(10, instant_reel(T)).count(), 13 * 3.5 + 0.15)
        << "le travail en cours apporte les cartes : pause et départ ignorés";
    reserve::interne::travail_fin();
}

TEST_F(Prechargement, LesCartesIncompletesSeCompletentAvantDeNouveauxTirages) {
    ranger(3, true);
    ranger(5, false, "Sans liens");  // 5 valeurs manquantes
    // 1 carte voulue de plus que les 3 complètes : une incomplète, ses 2 requêtes au plus.
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(4, instant_reel(T)).count(),
                     2 * 3.5 + 5 + 0.15);
    // The estimate adds two parts: the end of the current work, 3 requests, then a new round of 4
    // requests for the 2 cards still incomplete.
    reserve::interne::travail_debut("stats", 3, 0, 3);
    // Le travail en cours en complète 3 : 2 incomplètes restent pour les 2 cartes qui manquent.
    EXPECT_DOUBLE_EQ(reserve::estimer_attente_cartes(8, instant_reel(T)).count(),
                     (3 * 3.5 + 0.15) + (4 * 3.5 + 5 + 0.15));
    reserve::interne::travail_fin();

    // The reserve is now at its target of 50, so no draw is counted. Only the 5 missing values
    // remain, at one request each.
    ranger(42, true, "Pleine");  // 50 cartes, 5 valeurs manquantes
    EXPECT_DOUBLE_EQ(reserve::estimer_attente(instant_reel(T)).count(), 5 * 3.5 + 5 + 0.15);
}

// --- État de l'ouverture de paquet -------------------------------------------------------------

TEST_F(Prechargement, SansRationnementLEtatDeLOuvertureEstFixe) {
    // The dump compares the values and the order of the keys together. `prets` is null and not 0:
    // without rationing, the number of ready packs does not limit anything.
    nlohmann::ordered_json j = reserve::statut_ouverture(instant_reel(T));
    EXPECT_EQ(j.dump(),
              R"({"bloque":false,"prets":null,"capacite":10,"secondes":0,"minutes":0,"reste":0,)"
              R"("texte":"","raison":"","progression":null,"en_cours":false})");
}

TEST_F(Prechargement, LOuvertureRationneeAttendLeJetonOuLesCartes) {
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    // 15 cards would make 3 packs, but half a token allows none. The other half takes 360 / 2 =
    // 180 s, and that wait decides the text.
    ranger(15);
    ecrire_jetons(0.5, T);
    auto s = reserve::statut_ouverture(instant_reel(T));
    EXPECT_TRUE(s.bloque);
    EXPECT_EQ(s.prets, 0);
    EXPECT_EQ(s.secondes, 180);
    EXPECT_EQ(s.minutes, 3);
    EXPECT_EQ(s.reste, 0);
    EXPECT_EQ(s.texte, "Prochain paquet dans 3 min 00 s");
    EXPECT_EQ(s.raison,
              "Les paquets se reconstituent peu à peu : un toutes les 6 min (stock de 10).");
    EXPECT_FALSE(s.progression);

    ranger(10, true, "Plus");
    // 25 cards allow 5 packs, so the tokens decide. A value this close to 3 counts as 3; otherwise
    // a rounding error would hide a pack that has been earned.
    ecrire_jetons(2.9999999995, T);
    EXPECT_EQ(reserve::statut_ouverture(instant_reel(T)).prets, 3);

    // Now the cards limit the stock: 10 tokens but 5 packs. Opening is not blocked, yet `secondes`
    // still gives the wait for the sixth pack: 13 requests and one batch, 50.65 s rounded up to
    // 51.
    ecrire_jetons(10, T);
    s = reserve::statut_ouverture(instant_reel(T));
    EXPECT_EQ(s.prets, 5);
    EXPECT_FALSE(s.bloque);
    EXPECT_DOUBLE_EQ(static_cast<double>(s.secondes), std::ceil(13 * 3.5 + 5 + 0.15));
    EXPECT_EQ(s.raison, "Préparation des cartes et de leurs statistiques…");

    // Blaming Wikipedia takes two things at once: a pause still running and an error text. The
    // three steps that follow remove one or the other.
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = dans(60); });
    EXPECT_EQ(reserve::statut_ouverture(instant_reel(T)).raison,
              "Préparation des cartes et de leurs statistiques…")
        << "pause sans texte d'erreur";
    reserve::interne::modifier_etat([](Etat& e) { e.derniere_erreur = "HTTP 503"; });
    EXPECT_EQ(reserve::statut_ouverture(instant_reel(T)).raison,
              "Wikipédia a ralenti ou n'a pas répondu : nouvel essai bientôt.");
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = dans(-1); });
    EXPECT_EQ(reserve::statut_ouverture(instant_reel(T)).raison,
              "Préparation des cartes et de leurs statistiques…")
        << "pause finie : l'erreur ne se montre plus";
}

TEST_F(Prechargement, LeCompteARebours367SecondesSEcritSurDeuxChiffres) {
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    regler("NOMBRE_CARTES_PAQUET", 10);
    ranger(30);
    // With packs of 10 a token takes 1200 s, so the missing fraction is worth 366.5 s. Rounded up
    // to 367, that is 6 × 60 + 7, and the 7 is written 07.
    ecrire_jetons(1.0 - 366.5 / 1200, T);
    const auto s = reserve::statut_ouverture(instant_reel(T));
    EXPECT_EQ(s.secondes, 367);
    EXPECT_EQ(s.minutes, 6);
    EXPECT_EQ(s.reste, 7);
    EXPECT_EQ(s.texte, "Prochain paquet dans 6 min 07 s");

    // 3 tokens and 30 cards fill the stock of 3 packs: no next pack to wait for, so the count is 0
    // and both texts are empty.
    ecrire_jetons(3, T);
    const auto plein = reserve::statut_ouverture(instant_reel(T));
    EXPECT_EQ(plein.prets, 3);
    EXPECT_EQ(plein.secondes, 0);
    EXPECT_EQ(plein.texte, "");
    EXPECT_EQ(plein.raison, "");
}

// --- Prendre et rendre -------------------------------------------------------------------------

TEST_F(Prechargement, DeuxPaquetsEnMemeTempsNeRecoiventJamaisLaMemeCarte) {
    ranger(40);
    std::vector<Carte> premier;
    std::vector<Carte> second;
    // The two requests total 50 for 40 cards. How they are shared depends on which thread runs
    // first, so only the total is checked.
    std::thread a([&] { premier = prelever(25); });
    std::thread b([&] { second = prelever(25); });
    a.join();
    b.join();
    // The set drops repeated addresses: 40 distinct ones for 40 cards handed out proves that no
    // card went to both.
    std::set<std::string> urls;
    for (const auto* lot : {&premier, &second})
        for (const Carte& c : *lot) urls.insert(c.url);
    EXPECT_EQ(premier.size() + second.size(), 40u);
    EXPECT_EQ(urls.size(), 40u);
    EXPECT_TRUE(prelever(5).empty());
}

TEST_F(Prechargement, LaPriseDonneLesCompletesDAbordEtIgnoreLesPerimees) {
    // `Ancienne0` is eight days old when the take happens. `Incomplete0` enters one second before
    // `Complete0`, so an order by age alone would hand it out first.
    ranger(1, true, "Ancienne");
    avancer(86400 * 8);
    ranger(1, false, "Incomplete");
    avancer(1);
    ranger(1, true, "Complete");
    // A disabled reserve hands out nothing but keeps its cards: the same request succeeds once it
    // is active again.
    regler("RESERVE_ACTIVE", false);
    EXPECT_TRUE(prelever(5).empty());
    regler("RESERVE_ACTIVE", true);
    const auto cartes = prelever(5);
    ASSERT_EQ(cartes.size(), 2u);
    EXPECT_EQ(cartes[0].titre, "Complete0");
    EXPECT_EQ(cartes[1].titre, "Incomplete0");
    // The expired card was not handed out, and it no longer counts among the cards that remain.
    EXPECT_EQ(reserve::vider(), 0);
}

TEST_F(Prechargement, RendreRemetLesCartesSaufCellesDejaRevenuesEtNeLeveJamais) {
    ranger(5);
    auto cartes = prelever(5);
    ranger(1);  // « Carte0 » a été préparée de nouveau entre-temps
    EXPECT_EQ(reserve::rendre({}), 0);
    // `Carte0` is already back, so only the other 4 of the 5 are added; the reserve ends with 5
    // cards, not 6.
    EXPECT_EQ(reserve::rendre(cartes), 4);
    EXPECT_EQ(reserve::vider(), 5);

    base::Connexion conn = base::connexion_rapide();
    // Without its table the return cannot succeed. It reports 0 cards instead of throwing, so the
    // caller's own error handling is not disturbed.
    conn.executer("DROP TABLE reserve");
    EXPECT_EQ(reserve::rendre(cartes), 0);
}

// --- Tour de remplissage -------------------------------------------------------------------

TEST_F(Prechargement, UnTourDecideSIlTravailleEtCombienIlDemande) {
    using reserve::interne::cycle;
    using reserve::interne::Forcer;
    // Returns the size asked of the draw, or -1 when the round did not draw. The state is cleared
    // before each round because the fake draw provides nothing: the failure it leaves would put
    // the next round on pause.
    auto demande_de = [&](Forcer forcer) {
        demandes.clear();
        reserve::interne::modifier_etat([](Etat& e) { e = {}; });
        cycle(forcer);
        return demandes.empty() ? std::int64_t{-1} : demandes.front();
    };
    ranger(30);
    // 30 cards are above the low threshold of 25, so an ordinary round does nothing. A forced one
    // fills up to the target: 50 - 30 = 20.
    EXPECT_EQ(demande_de(Forcer::Non), -1) << "au-dessus du seuil bas";
    EXPECT_EQ(demande_de(Forcer::Oui), 20);
    // Rationed, the round ignores the low threshold and aims at the next multiple of 5: from 30 to
    // 35, then from 32 to 35, hence 3.
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    EXPECT_EQ(demande_de(Forcer::Non), 5) << "rationné : jusqu'au prochain paquet entier";
    ranger(2, true, "Plus");
    EXPECT_EQ(demande_de(Forcer::Non), 3);

    // The fake draw notes no request, so the count is exactly the one written here. A draw costs
    // 3: at 117 of 120 it still fits, at 118 it does not.
    noter_requetes(117);
    EXPECT_EQ(demande_de(Forcer::Non), 3) << "117 requêtes : il en reste assez";
    noter_requetes(1);
    EXPECT_EQ(demande_de(Forcer::Non), -1) << "118 requêtes : moins de 3 restent";
}

TEST_F(Prechargement, UneReservePleineOuEnPauseNeTravaillePasEtGardeLaDemande) {
    ranger(50);
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    // The user's request is recorded in the state. A round that finds nothing to do must not
    // consume it.
    reserve::reveiller(reserve::Demande::Oui);
    EXPECT_EQ(reserve::interne::cycle(reserve::interne::Forcer::Oui), 0);
    EXPECT_TRUE(reserve::interne::copie_etat().demande);

    reserve::vider();
    ranger(10);
    // Forcing a round does not override a pause that follows a failure: no draw, the failure count
    // unchanged, and the request kept for later.
    reserve::interne::modifier_etat([](Etat& e) {
        e.echecs = 1;
        e.pause_jusqu_a = dans(40);
    });
    EXPECT_EQ(reserve::interne::cycle(reserve::interne::Forcer::Oui), 0);
    EXPECT_TRUE(demandes.empty());
    const Etat e = reserve::interne::copie_etat();
    EXPECT_TRUE(e.demande);
    EXPECT_EQ(e.echecs, 1);
    EXPECT_FALSE(e.en_cours);
}

TEST_F(Prechargement, UnTourQuiEchoueAttendDePlusEnPlusEtNoteSaLigne) {
    journal::initialiser();
    regler("JOURNAL_ACTIF", true);
    reserve::reveiller(reserve::Demande::Oui);
    // An empty draw is treated as a failed request. Unlike a round that did not work, this one
    // consumes the user's request.
    EXPECT_EQ(reserve::interne::cycle(), 0);  // aucun titre tiré
    Etat e = reserve::interne::copie_etat();
    EXPECT_EQ(e.echecs, 1);
    EXPECT_DOUBLE_EQ(reste(e.pause_jusqu_a), 300);
    EXPECT_EQ(e.derniere_erreur, "Wikipédia n'a fourni aucun article");
    EXPECT_FALSE(e.demande);
    EXPECT_FALSE(e.en_cours);
    EXPECT_NE(tests::lire_fichier(journal::chemin())
                  .find("Réserve : échec (EchecRequete: Wikipédia n'a fourni aucun article), "
                        "nouvelle tentative dans 300 s"),
              std::string::npos);

    // The second failure alone would wait 600 s; the longer delay carried by the error, 7200 s,
    // replaces it.
    reserve::interne::echec(wikipedia::LimiteDebit(std::chrono::seconds(7200)));
    EXPECT_DOUBLE_EQ(reste(reserve::interne::copie_etat().pause_jusqu_a), 7200);
    for (int i = 0; i < 5; ++i)
        reserve::interne::echec(wikipedia::EchecRequete(std::string(250, 'x')));
    e = reserve::interne::copie_etat();
    // One empty draw, one rate limit and five errors make 7. The doubling would give 300 × 64 =
    // 19200 s, held at 14400.
    EXPECT_EQ(e.echecs, 7);
    EXPECT_DOUBLE_EQ(reste(e.pause_jusqu_a), 14400);
    // The message of 250 characters is cut to 200 in the state and to 120 in the journal. The
    // closing parenthesis searched right after the 120th character proves the second cut.
    EXPECT_EQ(e.derniere_erreur.size(), 200u);
    EXPECT_NE(tests::lire_fichier(journal::chemin())
                  .find("(EchecRequete: " + std::string(120, 'x') + "), "),
              std::string::npos);
}

TEST_F(Prechargement, LePlafondHoraireNEstPasUnEchecEtUneDemandeLeveSaPause) {
    reserve::interne::modifier_etat([](Etat& e) { e.demande = true; });
    // Reaching the cap sets a pause of 60 s but leaves the failure count at 0, so it does not
    // lengthen later waits.
    reserve::interne::echec(
        wikipedia::BudgetEpuise("plafond horaire de requêtes de pré-chargement atteint"));
    Etat e = reserve::interne::copie_etat();
    EXPECT_EQ(e.echecs, 0);
    EXPECT_DOUBLE_EQ(reste(e.pause_jusqu_a), 60);
    EXPECT_FALSE(e.demande);
    // La page dit le plafond, jamais « échec n° 0 ».
    noter_requetes(120);
    // The 120 requests have just been noted, so the first leaves the window in 3600 s. The page
    // shows that hour, not the short pause of 60 s.
    EXPECT_EQ(reserve::texte_statut(reserve::etat()),
              "Plafond horaire atteint : reprise dans 60 min.");
    // No failure is counted, so a user's request may clear the pause: the instant goes back to its
    // default value.
    reserve::reveiller(reserve::Demande::Oui);
    EXPECT_EQ(reserve::interne::copie_etat().pause_jusqu_a, horloge::Monotone{});

    // The error asks for 120 s, less than the 300 s of a first failure: the longer of the two is
    // kept. This time a failure is counted, so the request is recorded without lifting the pause.
    reserve::interne::echec(wikipedia::LimiteDebit(std::chrono::seconds(120)));
    reserve::reveiller(reserve::Demande::Oui);
    e = reserve::interne::copie_etat();
    EXPECT_DOUBLE_EQ(reste(e.pause_jusqu_a), 300) << "une vraie série d'échecs garde sa pause";
    EXPECT_TRUE(e.demande);
}

TEST_F(Prechargement, UneErreurDeLaBaseRemonteSansCompterDEchec) {
    // The error comes from inside the draw, when the round is already marked as running: leaving
    // this way must still close both the round and the work.
    reserve::interne::remplacer_tirage(
        [](std::int64_t, const std::set<std::string>&) -> std::vector<wikipedia::TitreTire> {
            throw base::ErreurBase(5, "base occupée");
        },
        [](std::int64_t) { return std::int64_t{3}; });
    EXPECT_THROW(reserve::interne::cycle(), base::ErreurBase);
    const Etat e = reserve::interne::copie_etat();
    EXPECT_FALSE(e.en_cours);
    EXPECT_EQ(e.echecs, 0);
    EXPECT_FALSE(reserve::interne::copie_travail().actif) << "le travail finit sur tout chemin";
}

TEST_F(Prechargement, LaBoucleChoisitSonAttente) {
    using reserve::interne::tour_de_boucle;
    regler("RESERVE_ACTIVE", false);
    EXPECT_EQ(tour_de_boucle(), 10s);
    regler("RESERVE_ACTIVE", true);
    {
        reserve::PrioriteUtilisateur utilisateur;
        EXPECT_EQ(tour_de_boucle(), 2s);
    }
    // A draw needs 3 requests and the cap now allows 2, so every round gives up before drawing.
    // Only the choice of the wait is then being tested.
    regler("RESERVE_REQUETES_HEURE", 2);  // le tour ne peut rien faire
    EXPECT_EQ(tour_de_boucle(), 5s) << "sous le seuil bas";
    // 30 cards are above the low threshold, so the loop can wait longer. Once rationed, it is the
    // target of 50 that counts, and the short wait returns.
    ranger(30);
    EXPECT_EQ(tour_de_boucle(), 30s);
    regler("RESERVE_BLOQUER_OUVERTURE", true);
    EXPECT_EQ(tour_de_boucle(), 5s) << "rationnée et incomplète";
    // The wait follows the end of the pause but stays between 5 s and 600 s: 7200 is cut to 600
    // and 3 is raised to 5.
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = dans(7200); });
    EXPECT_EQ(tour_de_boucle(), 600s);
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = dans(3); });
    EXPECT_EQ(tour_de_boucle(), 5s);

    // The pause and the low cap are lifted so that the next round really reaches the draw, which
    // now throws.
    reserve::interne::modifier_etat([](Etat& e) { e.pause_jusqu_a = {}; });
    regler("RESERVE_REQUETES_HEURE", 120);
    reserve::interne::remplacer_tirage(
        [](std::int64_t, const std::set<std::string>&) -> std::vector<wikipedia::TitreTire> {
            throw std::runtime_error("panne imprévue");
        },
        [](std::int64_t) { return std::int64_t{3}; });
    testing::internal::CaptureStdout();
    // An unexpected error must not end the thread: the loop catches it, prints it, waits a minute
    // and counts no failure.
    EXPECT_EQ(tour_de_boucle(), 60s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  (Pré-chargement : panne imprévue)\n");
    EXPECT_EQ(reserve::interne::copie_etat().echecs, 0);
}

TEST_F(Prechargement, LeFilDuPrechargementSArretePendantSonDelai) {
    tests::fils_du_programme().reserve().demarrer_tours();  // 15 s que l'horloge manuelle ne fait
                                                            // pas passer : seul l'arrêt les coupe
    EXPECT_TRUE(reserve::etat().fil_actif);
    EXPECT_DOUBLE_EQ(reserve::interne::attente_depart().count(), 15.0);
    reserve::arreter();
    tests::fils_du_programme().reserve().rejoindre();
    EXPECT_FALSE(reserve::etat().fil_actif);
    // The stop arrived during the starting delay, so no round ran and the draw was never asked.
    EXPECT_TRUE(demandes.empty());
}

// --- Vérification des articles ----------------------------------------------------------------

TEST_F(Prechargement, RienDeCeQueWikipediaRenvoieNEntreSansVerification) {
    struct Cas {
        std::string nom;
        std::function<void(Carte&)> changer;
        bool accepte;
    };
    const std::string e500(500, 'e');
    // The limits are tried on both sides. Titles are counted in characters, not bytes: 499 letters
    // and an é take 501 bytes in UTF-8 but pass as 500. Line breaks and tabs are accepted, unlike
    // a carriage return or invisible characters. The bounds on views are excluded: 999999999.5
    // passes, 1e9 does not. An image may be missing, empty or marked as absent, but not come from
    // elsewhere.
    const std::vector<Cas> cas = {
        {"tel quel", [](Carte&) {}, true},
        {"deux-points", [](Carte& a) { a.titre = "Aide:Accueil"; }, false},
        {"deux-points final", [](Carte& a) { a.titre = "Accueil:"; }, false},
        {"titre de 500", [](Carte& a) { a.titre = std::string(499, 'e') + "é"; }, true},
        {"titre de 501", [](Carte& a) { a.titre = std::string(500, 'e') + "é"; }, false},
        {"titre blanc", [](Carte& a) { a.titre = "   "; }, false},
        {"description blanche", [](Carte& a) { a.description = "  "; }, true},
        {"sans description", [](Carte& a) { a.description.reset(); }, true},
        {"description de 2001", [](Carte& a) { a.description = std::string(2001, 'd'); }, false},
        {"description de 2000", [](Carte& a) { a.description = std::string(2000, 'd'); }, true},
        {"intro de 20000", [](Carte& a) { a.intro = std::string(20000, 'i'); }, true},
        {"intro de 20001", [](Carte& a) { a.intro = std::string(20001, 'i'); }, false},
        {"saut et tabulation", [](Carte& a) { a.intro = "a\nb\tc"; }, true},
        {"retour chariot", [](Carte& a) { a.intro = "a\rb"; }, false},
        {"espace sans chasse", [](Carte& a) { a.description = "a\u200Bb"; }, false},
        {"zone privée", [](Carte& a) { a.titre = "a\uE000"; }, false},
        {"UTF-8 invalide", [](Carte& a) { a.titre = "a\xff"; }, false},
        {"rang inconnu", [](Carte& a) { a.rarete = "ZZ"; }, false},
        {"rang tiré inconnu", [](Carte& a) { a.rarete_tiree = "ZZ"; }, false},
        {"sans rang tiré", [](Carte& a) { a.rarete_tiree.clear(); }, true},
        {"vues presque 1e9", [](Carte& a) { a.vues_moyenne = 999999999.5; }, true},
        {"vues 1e9", [](Carte& a) { a.vues_moyenne = 1e9; }, false},
        {"vues négatives", [](Carte& a) { a.vues_moyenne = -1; }, false},
        {"vues NaN", [](Carte& a) { a.vues_moyenne = std::nan(""); }, false},
        {"total presque 1e12", [](Carte& a) { a.vues_total = 999999999999; }, true},
        {"total 1e12", [](Carte& a) { a.vues_total = 1000000000000; }, false},
        {"adresse http", [](Carte& a) { a.url = "http://fr.wikipedia.org/wiki/X"; }, false},
        {"adresse ailleurs", [](Carte& a) { a.url = "https://exemple.org/wiki/X"; }, false},
        {"sans image", [](Carte& a) { a.image = std::string(SANS_IMAGE); }, true},
        {"image vide", [](Carte& a) { a.image = ""; }, true},
        {"image absente", [](Carte& a) { a.image.reset(); }, true},
        {"image ailleurs", [](Carte& a) { a.image = "https://exemple.org/a.jpg"; }, false},
        {"miniature ailleurs", [](Carte& a) { a.miniature = "http://upload.wikimedia.org/a"; },
         false},
        {"autre langue", [](Carte& a) { a.langue = "en"; }, true},
        {"langue d'une lettre", [](Carte& a) { a.langue = "x"; }, false},
        {"langue de 13", [](Carte& a) { a.langue = std::string(13, 'l'); }, false},
        {"langue des réglages", [](Carte& a) { a.langue.clear(); }, true},
    };
    for (const Cas& c : cas) {
        // Every case starts again from a valid article and changes one field, so a refusal can
        // only come from that field.
        Carte a = article("Lyon");
        c.changer(a);
        EXPECT_EQ(reserve::interne::valider_article(a), c.accepte) << c.nom;
    }
}
