// L'annonceur d'une ouverture de paquet : les évènements qu'il envoie, la promesse faite une
// fois et prolongée seulement par les ralentissements, l'attente de la fin promise, et le
// coefficient de vitesse appris et gardé en base (vraie base dans un dossier temporaire, horloge
// manuelle pour les attentes).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using paquet::Annonceur;
using paquet::Evenement;
using Json = nlohmann::ordered_json;
using horloge::Secondes;

namespace {

// Runs the announcer on a manual clock, so that waits and deadlines are exact and take no real
// time. Time moves when a test calls avancer or when the code under test waits on this clock.
class AnnonceurPaquet : public ::testing::Test {
  protected:
    void SetUp() override {
        config::appliquer("PAUSE", 1.0);
        wikipedia::essais::reinitialiser();
        horloge_ = std::make_shared<horloge::HorlogeManuelle>(std::chrono::system_clock::now());
        horloge::remplacer(horloge_);
        wikipedia::essais::reinitialiser();
    }
    void TearDown() override {
        // Removes the manual clock, so the tests that run after this one do not inherit a frozen
        // time.
        horloge::remplacer(nullptr);
        wikipedia::essais::reinitialiser();
    }

    void avancer(double secondes) { horloge_->avancer(Secondes(secondes)); }
    void avancer(Secondes duree) { horloge_->avancer(duree); }
    // Secondes de `instant` à la fin promise (négatives quand elle est passée).
    static double secondes_vers(horloge::Monotone instant) {
        return Secondes(instant - horloge::monotone()).count();
    }

    // Un annonceur qui garde ses évènements.
    std::unique_ptr<Annonceur> annonceur() {
        // The function keeps a pointer to the fixture. The announcers of a test all write to the
        // same recus, in the order of the calls, which is why a test may have to clear it between
        // two of them.
        return std::make_unique<Annonceur>([this](const Evenement& e) { recus.push_back(e); });
    }

    // Stores the JSON text as it stands, which lets a test plant values that the reading side must
    // refuse.
    void ecrire_brut(const std::string& cle, const std::string& json) {
        auto conn = base::connexion_rapide();
        base::ecrire_parametre_brut(conn, cle, json);
    }

    tests::CollectionTemporaire collection_;
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    std::vector<Evenement> recus;
};

TEST_F(AnnonceurPaquet, PlanEtEtapeNeDonnentQueLAvancementEtGardentLeDernierCompteDeStatistiques) {
    auto a = annonceur();
    // Before any promise, plan sends an event of type etape. The number left adds the two
    // arguments, 4 + 2 = 6; a step without a second argument reuses the last one given, so
    // etape(2) after etape(0, 3) gives 2 + 3 = 5.
    a->plan(0);
    a->plan(4, 2);
    a->etape(0, 3);
    a->etape(2);
    EXPECT_EQ(recus, (std::vector<Evenement>{{{"type", "etape"}, {"restantes", 0}},
                                             {{"type", "etape"}, {"restantes", 6}},
                                             {{"type", "etape"}, {"restantes", 3}},
                                             {{"type", "etape"}, {"restantes", 5}}}));
    EXPECT_FALSE(a->fin());
}

TEST_F(AnnonceurPaquet, LaPromesseEnSerieSuitLExempleEtCompteLesStatistiquesDansRestantes) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    auto a = annonceur();
    a->promettre(1, 5, 1, 0);
    ASSERT_EQ(recus.size(), 1u);
    // The duration is the raw estimate times the coefficient and the margin, plus a fixed part:
    // 1.3 × 1.6 × 1.12 + 0.6 = 2.9296, written 2.93. The exact text also fixes the order of the
    // keys.
    EXPECT_EQ(recus[0].dump(),
              R"({"type":"plan","promesse":true,"duree":2.93,"restantes":2,"pause":1.0})");
    EXPECT_NEAR(a->brut()->count(), 1.3, 1e-9);
    EXPECT_EQ(a->mode(), "s");
    EXPECT_DOUBLE_EQ(a->k(), 1.6);
    EXPECT_FALSE(a->echeance_stats());
    EXPECT_EQ(a->parametres()->relectures, 2);  // ⌈0.35 × 5⌉

    // En série, les statistiques comptent en entier, même sans attente permise.
    recus.clear();
    auto b = annonceur();
    b->promettre(1, 5, 1, 4);
    // The event counts the 2 requests left and the 4 statistics, whereas restantes() gives the 2
    // alone. The raw estimate grows by 4 × 0.8 = 3.2, from 1.3 to 4.5.
    EXPECT_EQ(recus[0]["restantes"], 6);
    EXPECT_EQ(b->restantes(), 2);
    EXPECT_NEAR(b->brut()->count(), 1.3 + 4 * (0.3 + 0.5), 1e-9);
    // Une étape sans compte de statistiques garde celles de la promesse.
    b->etape(2);
    EXPECT_EQ(recus[1], (Evenement{{"type", "etape"}, {"restantes", 6}}));
    // L'échéance ajoute le budget entier, sans coefficient ni marge.
    ASSERT_TRUE(b->echeance_stats());
    // Expected times are measured from the promised end, so this is the moment of the promise: 4.5
    // × 1.6 × 1.12 + 0.6 = 8.664 seconds before it. The deadline falls 2.9296 + 3.2 = 6.1296
    // seconds after the promise, hence 2.5344 before the end.
    double debut = -(b->brut()->count() * 1.6 * 1.12 + 0.6);  // depuis la fin promise
    EXPECT_NEAR(Secondes(*b->echeance_stats() - *b->fin()).count(),
                debut + 1.3 * 1.6 * 1.12 + 0.6 + 3.2, 1e-9);
}

TEST_F(AnnonceurPaquet, EnParalleleLAttenteDesStatistiquesBorneLeBudgetEtFixeLEcheance) {
    config::appliquer("PAQUET_SIMULTANEES", 4);
    auto sans = annonceur();
    sans->promettre(1, 5, 2, 10, 2);
    EXPECT_FALSE(sans->echeance_stats());  // STATS_ATTENTE_PAQUET vaut 0 par défaut

    config::appliquer("STATS_ATTENTE_PAQUET", 2);
    auto avec = annonceur();
    avec->promettre(1, 5, 2, 10, 2);
    // The estimate comes in two parts, the core and the budget for statistics, and the allowed
    // wait caps the second at 2 seconds.
    auto [coeur, budget] = avec->estimer(Secondes(0.5));
    EXPECT_LE(budget.count(), 2.0);
    ASSERT_TRUE(avec->echeance_stats());
    // In parallel the starting coefficient is 1.3 instead of 1.6. The deadline adds the full 2
    // seconds allowed to the core's duration, not the possibly smaller budget.
    double debut = -(avec->brut()->count() * 1.3 * 1.12 + 0.6);  // depuis la fin promise
    EXPECT_NEAR(Secondes(*avec->echeance_stats() - *avec->fin()).count(),
                debut + coeur.count() * 1.3 * 1.12 + 0.6 + 2.0, 1e-9);
}

TEST_F(AnnonceurPaquet, LaLatenceGardeeNeFaitQueRalentirTantQueTropPeuEstMesure) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    ecrire_brut("reseau.latence", "1.2");
    auto lente = annonceur();
    // With no other work, the raw estimate is the statistics budget alone. A stored latency of 1.2
    // gives 2 × 1.5 = 3.0, but the stored 0.3 below is faster than the default 0.5, which is kept:
    // 2 × 0.8 = 1.6.
    lente->promettre(0, 1, 0, 2);  // budget des statistiques : 2 × (0.3 + latence)
    EXPECT_NEAR(lente->brut()->count(), 2 * (0.3 + 1.2), 1e-9);
    ecrire_brut("reseau.latence", "0.3");
    auto rapide = annonceur();
    rapide->promettre(0, 1, 0, 2);
    EXPECT_NEAR(rapide->brut()->count(), 2 * (0.3 + 0.5), 1e-9);
}

TEST_F(AnnonceurPaquet, UnRalentissementProlongeLaPromesseEtSeulementElle) {
    auto a = annonceur();
    // Without a promise, a slowdown is announced with its delay alone and does not create a
    // promised end.
    a->ralentissement(Secondes(12));
    EXPECT_EQ(recus.back(), (Json{{"type", "ralentissement"}, {"delai", 12}}));
    EXPECT_FALSE(a->fin());

    a->promettre(20, 5, 2, 0, 2);  // vingt lots l'un après l'autre : bien plus de 8 s
    const horloge::Monotone fin = *a->fin();
    avancer(secondes_vers(fin) - 8);  // la fin promise est à 8 s
    a->ralentissement(Secondes(5));
    EXPECT_EQ(recus.back()["promesse"], true);
    // 8 seconds were left and 5 are added. The tolerance leaves room for the rounding of the
    // duration sent, while fin() below is compared exactly.
    EXPECT_NEAR(recus.back()["duree"].get<double>(), 13.0, 0.011);
    a->ralentissement(Secondes(5));
    EXPECT_NEAR(Secondes(*a->fin() - fin).count(), 10, 1e-9);

    // The end is now 3 seconds in the past. Adding 2 still leaves it 1 second behind, so the event
    // gives 0 and not a negative duration, though the end itself does move, to 12 seconds in
    // total.
    avancer(secondes_vers(*a->fin()) + 3);  // fin dépassée de 3 s
    a->ralentissement(Secondes(2));
    EXPECT_EQ(recus.back()["duree"], 0.0);
    EXPECT_NEAR(Secondes(*a->fin() - fin).count(), 12, 1e-9);
}

TEST_F(AnnonceurPaquet, LeDelaiEntierSEcritSansDecimale) {
    // The delay is rounded to a tenth, then written without decimals if it is whole: 1.96 gives 2
    // and 0.04 gives 0. 3.25 is exact in binary and its tie goes to the even digit, hence 3.2.
    const std::pair<double, std::string> cas[] = {{12, "12"},  {60.0, "60"}, {2.5, "2.5"},
                                                  {1.96, "2"}, {0.04, "0"},  {3.25, "3.2"}};
    auto a = annonceur();
    for (const auto& [delai, ecrit] : cas) {
        a->ralentissement(Secondes(delai));
        EXPECT_EQ(commun::json_ordonne(recus.back()),
                  R"({"type": "ralentissement", "delai": )" + ecrit + "}")
            << delai;
    }
}

TEST_F(AnnonceurPaquet, TerminerAttendLaFinPromiseDeuxSecondesEtDemieAuPlus) {
    auto a = annonceur();
    const horloge::Monotone avant = horloge::monotone();
    a->terminer();  // rien de promis
    // Nobody else moves the manual clock here, so an unchanged time proves that terminer did not
    // wait.
    EXPECT_EQ(horloge::monotone(), avant);

    struct Cas {
        double fin_dans;
        double attendu;
    };
    for (auto cas : {Cas{-1, 0}, Cas{1, 1}, Cas{10, 2.5}}) {
        auto b = annonceur();
        b->promettre(20, 1, 0, 0);
        // Moves the clock to the chosen distance from the promised end; -1 goes one second past
        // it. What terminer then adds to the clock is its wait: nothing, the 1 second left, or 2.5
        // when 10 remain.
        avancer(secondes_vers(*b->fin()) - cas.fin_dans);
        const horloge::Monotone debut = horloge::monotone();
        b->terminer();
        EXPECT_NEAR(Secondes(horloge::monotone() - debut).count(), cas.attendu, 1e-6)
            << cas.fin_dans;
    }
}

TEST_F(AnnonceurPaquet, DeuxFilsNEntremelentJamaisLeursEvenements) {
    std::string flux;
    Annonceur a([&flux](const Evenement& e) {
        // The event is written one character at a time, giving way to the other thread after each.
        // The test takes no lock itself, so the announcer must let one event finish before
        // starting the next.
        for (char c : e.dump()) {
            flux += c;
            std::this_thread::yield();
        }
        flux += '\n';
    });
    std::thread autre([&] {
        for (int i = 0; i < 50; ++i) a.ralentissement(Secondes(1));
    });
    for (int i = 0; i < 50; ++i) a.etape(i);
    autre.join();
    std::size_t lignes = 0;
    for (std::size_t debut = 0, fin; (fin = flux.find('\n', debut)) != std::string::npos;
         debut = fin + 1, ++lignes) {
        // Two mixed events would leave a line that is not valid JSON. The count then checks that
        // none of the 2 × 50 events was lost.
        EXPECT_TRUE(Json::accept(flux.substr(debut, fin - debut)));
    }
    EXPECT_EQ(lignes, 100u);
}

TEST_F(AnnonceurPaquet, LeCalibrageApprendDeLaDureeReelleDansSesBornes) {
    struct Cas {
        double rapport;
        double attendu;
    };
    // The new coefficient is half the old one and half the measured ratio: 0.65 + 0.625 = 1.275
    // for 1.25. A ratio of 20 would give 10.65 and is held at 5.
    for (auto cas : {Cas{1.25, 0.5 * 1.3 + 0.5 * 1.25}, Cas{20, 5.0}}) {
        auto a = annonceur();
        a->promettre(1, 5, 2, 0, 2);
        // Real time is the raw estimate times the ratio, so the ratio measured is exactly the
        // case's.
        avancer(*a->brut() * cas.rapport);
        a->travail_termine();
        avancer(3);
        a->travail_termine();  // seule la première compte
        a->enregistrer_calibrage();
        EXPECT_NEAR(paquet::calibrage_lire("p", 0), std::round(cas.attendu * 1000) / 1000, 1e-9);
        // Chaque cas part du coefficient de départ.
        auto conn = base::connexion_rapide();
        conn.executer("DELETE FROM parametres WHERE cle = 'reseau.k_paquet_p'");
    }
    EXPECT_EQ(paquet::latence_lire(), 0.5);

    config::appliquer("PAQUET_SIMULTANEES", 1);
    auto plancher = annonceur();
    // Written before the promise so that the coefficient starts at 0.6. The mean 0.3 + 0.05 = 0.35
    // is too low, and 0.6 is what must be stored.
    ecrire_brut("reseau.k_paquet_s", "0.6");
    plancher->promettre(1, 5, 1, 0);
    avancer(*plancher->brut() * 0.1);
    plancher->travail_termine();
    plancher->enregistrer_calibrage();
    EXPECT_EQ(paquet::calibrage_lire("s", 0), 0.6);
}

TEST_F(AnnonceurPaquet, SansPromesseOuSurUneEstimationTropCourteRienNApprend) {
    config::appliquer("PAQUET_SIMULTANEES", 1);
    auto sans = annonceur();
    sans->travail_termine();
    sans->enregistrer_calibrage();
    auto courte = annonceur();
    // The measured ratio would be a division by this zero estimate, so nothing may be learned from
    // it.
    courte->promettre(0, 0, 0, 0);  // estimation nulle
    avancer(4);
    courte->travail_termine();
    courte->enregistrer_calibrage();
    // The 9 is the default handed in: getting it back shows that no coefficient was stored.
    EXPECT_EQ(paquet::calibrage_lire("s", 9), 9);
    EXPECT_FALSE(paquet::latence_lire());
}

TEST_F(AnnonceurPaquet, LeMagasinDuCalibrageNeLitQueDesNombresDansLeursBornes) {
    struct Cas {
        std::string stocke;
        double lu;
    };
    for (const auto& cas : std::vector<Cas>{{"2", 2.0},
                                            {"6.0", 6.0},
                                            {"0.5", 0.5},
                                            {"true", 1.3},
                                            {"\"2.0\"", 1.3},
                                            {"7.5", 1.3}}) {
        // Numbers from 0.5 to 6.0 in this list are read; a boolean, a number in quotes or 7.5
        // gives the default back. Reading thus accepts more than the 5 that learning stops at.
        ecrire_brut("reseau.k_paquet_p", cas.stocke);
        EXPECT_EQ(paquet::calibrage_lire("p", 1.3), cas.lu) << cas.stocke;
    }
    ecrire_brut("reseau.latence", "0.04");
    EXPECT_FALSE(paquet::latence_lire());
    ecrire_brut("reseau.latence", "0.05");
    // The lower limit of the latency is itself accepted, while 0.04 just below it counts as no
    // value.
    EXPECT_EQ(paquet::latence_lire(), 0.05);

    paquet::calibrage_ecrire("s", 1.23456);
    EXPECT_EQ(paquet::calibrage_lire("s", 0), 1.235);
    paquet::calibrage_ecrire("s", 7.0);  // refusé par le registre, sans bruit
    paquet::calibrage_ecrire("x", 2.0);  // clé inconnue, sans bruit
    EXPECT_EQ(paquet::calibrage_lire("s", 0), 1.235);
}

TEST_F(AnnonceurPaquet, SansBaseLisibleLeMagasinRendSesDefautsSansLever) {
    std::filesystem::remove_all(collection_.donnees());
    // A folder standing at the database's path cannot be opened as a file, so both reading and
    // writing fail. The defaults must come back and the write must be dropped without an
    // exception.
    std::filesystem::create_directories(collection_.fichier_base());  // un dossier à sa place
    EXPECT_EQ(paquet::calibrage_lire("p", 1.3), 1.3);
    EXPECT_FALSE(paquet::latence_lire());
    EXPECT_NO_THROW(paquet::calibrage_ecrire("p", 2.0));
}

}  // namespace
