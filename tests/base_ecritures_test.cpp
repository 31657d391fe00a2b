// Le droit d'écrire et sa suspension : une restauration arrête les écritures des cycles de fond
// commencés avant elle, même une fois finie, et laisse passer ceux qui commencent après.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "outils/attente.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"

namespace base = tessilombe::base;
using namespace std::chrono_literals;

namespace {

// Une écriture de réglage, dans sa propre transaction.
void ecrire(base::Connexion& conn, const std::string& valeur) {
    base::ecrire_parametre_brut(conn, "ui.recherche", valeur);
}

TEST(DroitDEcrire, UnCycleDeFondCommenceAvantUneRestaurationNEcritPlusRien) {
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    std::optional<base::CycleDeFond> ancien;
    ancien.emplace();
    ecrire(conn, "\"avant\"");
    {
        auto suspension = base::suspendre_les_ecritures(1s);
        ASSERT_TRUE(suspension.has_value()) << "aucune écriture en cours";
        EXPECT_THROW(ecrire(conn, "\"pendant\""), base::EcritureSuspendue);
        EXPECT_FALSE(base::ecriture_admise().has_value());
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
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.recherche")->valeur, "\"nouveau\"");
}

TEST(DroitDEcrire, UnFilQuiTientLeDroitLeReprendPendantQueLaRestaurationAttend) {
    auto droit = base::ecriture_admise();
    ASSERT_TRUE(droit.has_value());
    auto restauration = std::async(std::launch::async, [&] {
        // Elle attend ce fil-ci ; il rend son droit ensuite.
        return base::suspendre_les_ecritures(60s).has_value();
    });
    ASSERT_TRUE(tests::attendre_que([] { return base::ecritures_suspendues(); }));
    EXPECT_TRUE(base::ecriture_admise().has_value()) << "ce fil tient déjà le droit";
    auto ailleurs =
        std::async(std::launch::async, [] { return base::ecriture_admise().has_value(); });
    EXPECT_FALSE(ailleurs.get()) << "un autre fil est refusé tout de suite";
    droit.reset();
    EXPECT_TRUE(restauration.get());
}

}  // namespace
