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
#include "tessilombe/base/essais.hpp"

namespace base = tessilombe::base;
using namespace std::chrono_literals;

namespace {

// Une écriture de réglage, dans sa propre transaction.
void ecrire(base::Connexion& conn, const std::string& valeur) {
    base::ecrire_parametre_brut(conn, "ui.recherche", valeur);
}

// Les écritures suspendues par un autre fil, comme par la restauration, tant qu'elle vit.
class SuspensionAilleurs {
  public:
    SuspensionAilleurs()
        : fil_(std::async(std::launch::async, [this] {
              auto suspension = base::suspendre_les_ecritures(1s);
              prise_.set_value(suspension.has_value());
              fin_.get_future().wait_for(60s);
          })) {}
    ~SuspensionAilleurs() {
        fin_.set_value();
        fil_.get();
    }
    bool prise() { return prise_.get_future().get(); }

  private:
    std::promise<bool> prise_;
    std::promise<void> fin_;
    std::future<void> fil_;
};

TEST(DroitDEcrire, UnCycleDeFondCommenceAvantUneRestaurationNEcritPlusRien) {
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    const std::uint64_t epoque = base::epoque_des_ecritures();
    std::optional<base::CycleDeFond> ancien;
    ancien.emplace();
    ecrire(conn, "\"avant\"");
    {
        SuspensionAilleurs suspension;
        ASSERT_TRUE(suspension.prise()) << "aucune écriture en cours";
        EXPECT_THROW(ecrire(conn, "\"pendant\""), base::EcritureSuspendue);
        EXPECT_FALSE(base::ecriture_admise().has_value());
        ancien.reset();
        const int echappees = base::essais::transactions_sans_droit_sur_ce_fil();
        ecrire(conn, "\"hors cycle\"");
        EXPECT_EQ(base::essais::transactions_sans_droit_sur_ce_fil(), echappees + 1)
            << "une écriture hors de la porte se voit";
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
