// Le droit d'écrire et sa suspension : chaque écriture de la collection (transaction ou
// instruction hors transaction) le prend le temps de se faire ; une restauration qui commence
// arrête pour de bon les cycles ouverts avant elle et ceux ouverts pendant, et une restauration
// qui ne commence pas ne change rien.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "outils/attente.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace base = tessilombe::base;
namespace horloge = tessilombe::horloge;
using namespace std::chrono_literals;

namespace {

// Une écriture de réglage, dans sa propre transaction.
void ecrire(base::Connexion& conn, const std::string& valeur) {
    base::ecrire_parametre_brut(conn, "ui.recherche", valeur);
}

// La même, en une instruction hors transaction.
void ecrire_seule(base::Connexion& conn, const std::string& valeur) {
    conn.executer("UPDATE parametres SET valeur = ? WHERE cle = 'ui.recherche'", valeur);
}

std::string lue(base::Connexion& conn) {
    return conn.valeur<std::string>("SELECT valeur FROM parametres WHERE cle = 'ui.recherche'")
        .value_or("");
}

// Les écritures suspendues par un autre fil, comme par la restauration, tant qu'elle vit ;
// `commencer` : elle va jusqu'à changer la collection.
class SuspensionAilleurs {
  public:
    explicit SuspensionAilleurs(bool commencer = true)
        : fil_(std::async(std::launch::async, [this, commencer] {
              auto suspension = base::suspendre_les_ecritures(1s);
              if (suspension && commencer) suspension->commencer();
              prise_.set_value(suspension.has_value());
              fin_.get_future().wait_for(60s);
          })) {}
    ~SuspensionAilleurs() { finir(); }
    bool prise() { return prise_.get_future().get(); }
    void finir() {
        if (!fil_.valid()) return;
        fin_.set_value();
        fil_.get();
    }

  private:
    std::promise<bool> prise_;
    std::promise<void> fin_;
    std::future<void> fil_;
};

TEST(DroitDEcrire, UnCycleDeFondCommenceAvantUneRestaurationNEcritPlusRien) {
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    const base::Epoque epoque = base::epoque_de_ce_fil();
    std::optional<base::CycleDeFond> ancien;
    ancien.emplace();
    ecrire(conn, "\"avant\"");
    {
        SuspensionAilleurs suspension;
        ASSERT_TRUE(suspension.prise()) << "aucune écriture en cours";
        EXPECT_THROW(ecrire(conn, "\"pendant\""), base::EcritureSuspendue);
        EXPECT_FALSE(base::ecriture_admise().has_value());
        ancien.reset();
        EXPECT_THROW(ecrire(conn, "\"hors cycle\""), base::EcritureSuspendue);
        ancien.emplace(epoque);
        EXPECT_EQ(base::en_cycle_de_fond([] { return 1; }, 2), 2) << "le tour ne commence pas";
    }
    EXPECT_THROW(ecrire(conn, "\"après\""), base::EcritureSuspendue)
        << "les identifiants lus avant la restauration sont ceux d'autres cartes";
    EXPECT_EQ(base::en_cycle_de_fond(
                  [&] {
                      ecrire(conn, "\"tour\"");
                      return 1;
                  },
                  2),
              2)
        << "un tour imbriqué garde l'époque du cycle qui l'entoure";
    ancien.reset();

    EXPECT_EQ(base::en_cycle_de_fond(
                  [&] {
                      ecrire(conn, "\"nouveau\"");
                      return 1;
                  },
                  2),
              1);
    EXPECT_EQ(lue(conn), "\"nouveau\"");
}

// Une instruction d'écriture hors transaction passe par la même porte que les transactions, sous
// chaque genre de cycle ; une copie de la base (une autre connexion nue) n'en a pas besoin.
TEST(DroitDEcrire, UneEcritureHorsTransactionEstRefuseePendantUneRestauration) {
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    base::Connexion copie = base::Connexion::ouvrir(collection.donnees() / "copie.db");
    copie.executer("CREATE TABLE t (x)");
    ecrire(conn, "\"avant\"");
    base::essais::remettre_a_zero();
    {
        SuspensionAilleurs suspension;
        ASSERT_TRUE(suspension.prise());
        EXPECT_THROW(ecrire_seule(conn, "\"hors cycle\""), base::EcritureSuspendue);
        {
            base::CycleDeFond fond;
            EXPECT_THROW(ecrire_seule(conn, "\"fond\""), base::EcritureSuspendue);
        }
        {
            base::CycleDeRequete requete(true);
            try {
                ecrire_seule(conn, "\"requête\"");
                ADD_FAILURE() << "écriture admise";
            } catch (const base::EcritureRefusee& refus) {
                EXPECT_EQ(refus.statut(), 409);
                EXPECT_EQ(refus.what(), std::string(base::ECRITURE_PENDANT_RESTAURATION));
            }
        }
        EXPECT_EQ(base::essais::tentatives_des_routes_sans_ecriture(), 0);
        {
            base::CycleDeRequete lecture(false);
            EXPECT_THROW(ecrire_seule(conn, "\"get\""), base::EcritureRefusee);
            EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM parametres").has_value(),
                      true)
                << "une lecture passe";
        }
        EXPECT_EQ(base::essais::tentatives_des_routes_sans_ecriture(), 1)
            << "une ligne qui dit n'écrire rien a tenté d'écrire";
        EXPECT_NO_THROW(copie.executer("INSERT INTO t VALUES (1)"));
        EXPECT_NO_THROW(conn.executer("PRAGMA optimize"));
        EXPECT_EQ(base::essais::ecritures_sans_droit(), 0) << "rien n'a échappé à la porte";
        base::constater_une_ecriture();
        EXPECT_EQ(base::essais::ecritures_sans_droit(), 1) << "une écriture sans droit se voit";
    }
    EXPECT_EQ(lue(conn), "\"avant\"");
    base::essais::remettre_a_zero();
    ecrire_seule(conn, "\"après\"");
    EXPECT_EQ(lue(conn), "\"après\"") << "hors cycle, seule la suspension compte";
}

// Un cycle ouvert pendant une restauration est mort : rien de ce qu'il a lu ne s'écrit, ni
// pendant, ni après, qu'elle ait commencé ou non ; celui d'une requête ne tient aucun droit
// entre deux de ses écritures.
TEST(DroitDEcrire, UnCycleOuvertPendantUneSuspensionNEstJamaisAdmis) {
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    for (bool commencee : {true, false}) {
        std::optional<base::CycleDeFond> pendant;
        std::optional<base::Epoque> epoque_pendant;
        {
            SuspensionAilleurs suspension(commencee);
            ASSERT_TRUE(suspension.prise());
            pendant.emplace();
            EXPECT_FALSE(pendant->vivant());
            epoque_pendant = base::epoque_de_ce_fil();
            pendant.reset();
        }
        ASSERT_FALSE(base::ecritures_suspendues());
        base::CycleDeFond apres(*epoque_pendant);
        EXPECT_THROW(ecrire(conn, "\"mort\""), base::EcritureSuspendue) << commencee;
        EXPECT_THROW(ecrire_seule(conn, "\"mort\""), base::EcritureSuspendue) << commencee;
    }

    base::CycleDeRequete requete(true);
    ecrire(conn, "\"un\"");
    auto restauration = std::async(std::launch::async, [] {
        auto suspension = base::suspendre_les_ecritures(60s);
        if (suspension) suspension->commencer();
        return suspension.has_value();
    });
    EXPECT_TRUE(restauration.get()) << "la requête ne tient pas le droit entre deux écritures";
    EXPECT_THROW(ecrire(conn, "\"deux\""), base::EcritureRefusee);
    EXPECT_EQ(lue(conn), "\"un\"");
}

// Une restauration dont l'attente échoue ne change pas l'époque : un cycle plus ancien écrit
// ensuite, et une écriture de fond qui attendait son issue se fait.
TEST(DroitDEcrire, UneRestaurationQuiNeCommencePasLaisseEcrireLesCyclesEnCours) {
    tests::CollectionTemporaire collection;
    auto manuelle = std::make_shared<horloge::HorlogeManuelle>(horloge::Instant(1800000000s));
    horloge::remplacer(manuelle);
    struct HorlogeRendue {
        ~HorlogeRendue() { horloge::remplacer(nullptr); }
    } rendue;
    const std::uint64_t epoque = base::epoque_des_ecritures();
    base::CycleDeFond ancien;
    const base::Epoque avant = base::epoque_de_ce_fil();

    std::promise<void> prise;
    std::promise<void> liberation;
    auto en_cours = std::async(std::launch::async, [&] {
        auto droit = base::ecriture_admise();
        prise.set_value();
        liberation.get_future().wait_for(60s);
        return droit.has_value();
    });
    prise.get_future().wait();
    auto restauration = std::async(std::launch::async,
                                   [] { return base::suspendre_les_ecritures(30s).has_value(); });
    ASSERT_TRUE(tests::attendre_que([] { return base::ecritures_suspendues(); }));
    auto fond = std::async(std::launch::async, [] {
        base::CycleDeFond cycle;
        base::Connexion conn = base::connexion_rapide();
        try {
            ecrire(conn, "\"attendu\"");
            return true;
        } catch (const base::EcritureSuspendue&) {
            return false;
        }
    });
    EXPECT_FALSE(fond.get()) << "un cycle ouvert pendant la demande n'écrit pas";

    // Un cycle ouvert avant la demande, sur un autre fil : son écriture attend l'issue.
    auto attente = std::async(std::launch::async, [avant] {
        base::CycleDeFond cycle(avant);
        base::Connexion conn = base::connexion_rapide();
        ecrire(conn, "\"après l'attente\"");
    });
    ASSERT_TRUE(
        tests::attendre_que([] { return base::essais::ecritures_qui_attendent_l_issue() == 1; }));
    ASSERT_TRUE(horloge::avancer_a_la_prochaine_attente(*manuelle));
    EXPECT_FALSE(restauration.get()) << "l'écriture en cours ne finit pas";
    EXPECT_NO_THROW(attente.get()) << "la restauration n'a rien changé : l'écriture se fait";
    EXPECT_EQ(base::epoque_des_ecritures(), epoque);
    base::Connexion conn = base::connexion_rapide();
    EXPECT_NO_THROW(ecrire(conn, "\"ancien\""));
    EXPECT_EQ(lue(conn), "\"ancien\"");
    liberation.set_value();
    EXPECT_TRUE(en_cours.get());
}

TEST(DroitDEcrire, UnFilQuiTientLeDroitLeReprendPendantQueLaRestaurationAttend) {
    auto droit = base::ecriture_admise();
    ASSERT_TRUE(droit.has_value());
    auto restauration = std::async(std::launch::async, [&] {
        // Elle attend ce fil-ci ; il rend son droit ensuite.
        return base::suspendre_les_ecritures(60s).has_value();
    });
    ASSERT_TRUE(
        tests::attendre_que([] { return base::essais::restauration_en_attente_des_ecritures(); }));
    EXPECT_TRUE(base::ecriture_admise().has_value()) << "ce fil tient déjà le droit";
    auto ailleurs =
        std::async(std::launch::async, [] { return base::ecriture_admise().has_value(); });
    EXPECT_FALSE(ailleurs.get()) << "un autre fil est refusé tout de suite";
    droit.reset();
    EXPECT_TRUE(restauration.get());
}

}  // namespace
