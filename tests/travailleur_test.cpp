#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <system_error>

#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/essais.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/travailleur.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;

namespace {

// Refuse la création des fils le temps d'un essai, comme un système à court de fils.
struct FilsRefuses {
    FilsRefuses() { commun::essais::refuser_les_fils(true); }
    ~FilsRefuses() { commun::essais::refuser_les_fils(false); }
};

// Les fils vivants du registre qui portent ce nom.
long vivants(const std::string& nom) {
    auto noms = commun::fils_vivants();
    return std::count(noms.begin(), noms.end(), nom);
}

// L'horloge manuelle posée le temps d'un essai.
struct AvecHorlogeManuelle {
    std::shared_ptr<horloge::HorlogeManuelle> horloge = std::make_shared<horloge::HorlogeManuelle>(
        horloge::Instant(std::chrono::seconds(1800000000)));
    AvecHorlogeManuelle() { horloge::remplacer(horloge); }
    ~AvecHorlogeManuelle() { horloge::remplacer(nullptr); }
};

TEST(HorlogeManuelle, UneAttenteNeFinitQuASonEcheanceOuALaLevee) {
    AvecHorlogeManuelle temps;
    commun::Evenement evenement;
    auto expiree = std::async(std::launch::async, [&] { return evenement.attendre(10s); });
    ASSERT_TRUE(horloge::avancer_a_la_prochaine_attente(*temps.horloge));
    EXPECT_FALSE(expiree.get()) << "l'échéance est passée, l'évènement n'est pas levé";
    EXPECT_EQ(horloge::monotone(), horloge::Monotone(10s)) << "l'horloge avance jusqu'à l'échéance";

    auto levee = std::async(std::launch::async, [&] { return evenement.attendre(3600s); });
    temps.horloge->avancer(std::chrono::seconds(3599));
    evenement.lever();
    EXPECT_TRUE(levee.get());
    EXPECT_TRUE(evenement.attendre(0s)) << "levé : pas d'attente";
    evenement.baisser();
    EXPECT_FALSE(evenement.attendre(0s));
    EXPECT_FALSE(evenement.attendre(-5s));
}

TEST(Travailleur, LeDelaiDeDepartSeCompteDesLeDemarrageSurLHorlogeDuProgramme) {
    AvecHorlogeManuelle temps;
    commun::Travailleur t("essai", 60s);
    std::promise<bool> travaille;
    ASSERT_TRUE(t.demarrer([&] { travaille.set_value(!t.attendre_depart()); }));
    EXPECT_EQ(t.attente_depart(), 60s);
    // Avancée peut-être avant que le fil ne commence à attendre : le délai finit quand même.
    temps.horloge->avancer(std::chrono::seconds(60));
    EXPECT_TRUE(travaille.get_future().get());
    EXPECT_EQ(t.attente_depart(), 0s);
    t.rejoindre();
}

TEST(GroupeFils, LArretCoupeLesAttentesEtRejoindreAttendChaqueFil) {
    commun::GroupeFils groupe("essai");
    std::atomic<int> finis{0};
    for (int i = 0; i < 3; ++i) {
        groupe.lancer([&] {
            groupe.arret().attendre(3600s);
            ++finis;
        });
    }
    EXPECT_EQ(groupe.en_cours(), 3u);
    EXPECT_EQ(vivants("essai"), 3);
    groupe.arreter();
    groupe.rejoindre();
    EXPECT_EQ(finis.load(), 3);
    EXPECT_EQ(groupe.en_cours(), 0u);
    EXPECT_EQ(vivants("essai"), 0);
}

TEST(GroupeFils, UnFilQuiNePeutPasDemarrerLaisseLeGroupeCommeAvant) {
    commun::GroupeFils groupe("essai");
    std::promise<void> libere;
    auto attente = libere.get_future().share();
    groupe.lancer([attente] { attente.wait(); });
    {
        FilsRefuses refus;
        std::atomic<bool> lance{false};
        EXPECT_THROW(groupe.lancer([&] { lance = true; }), std::system_error);
        EXPECT_FALSE(lance.load());
    }
    EXPECT_EQ(groupe.en_cours(), 1u);
    EXPECT_EQ(vivants("essai"), 1);  // le fil refusé n'est pas compté
    libere.set_value();
    groupe.rejoindre();
    EXPECT_EQ(groupe.en_cours(), 0u);
}

// Une interruption se lève et se baisse ; la fermeture du programme, elle, ne se baisse plus et
// aucun lancement ne part ensuite : l'arrêt ordonné qui rejoint le groupe n'y laisse aucun fil.
TEST(GroupeFils, UneInterruptionSeRouvreUneFermetureNeLaisseRienPartir) {
    commun::GroupeFils groupe("essai");
    groupe.arreter();
    EXPECT_TRUE(groupe.rouvrir());
    EXPECT_FALSE(groupe.arret().est_leve());
    commun::Evenement coupe;
    ASSERT_TRUE(groupe.lancer([&] {
        if (groupe.arret().attendre(3600s)) coupe.lever();
    }));
    groupe.fermer();
    std::atomic<bool> lance{false};
    EXPECT_FALSE(groupe.lancer([&] { lance = true; }));
    EXPECT_FALSE(groupe.rouvrir());
    EXPECT_TRUE(groupe.arret().est_leve());
    groupe.rejoindre();
    EXPECT_TRUE(coupe.est_leve());
    EXPECT_FALSE(lance.load());
    EXPECT_EQ(vivants("essai"), 0);
}

// Ce que fait un fil à sa sortie, son travail fini : il n'est alors pas encore rejoint.
struct ALaSortie {
    std::function<void()> action;
    ~ALaSortie() {
        if (action) action();
    }
};
thread_local ALaSortie a_la_sortie;

// Un fil fini dont la sortie attend le fil suivant : un lancement qui le rejoindrait sous son
// verrou ne lancerait le suivant qu'une fois l'attente échue.
TEST(GroupeFils, UnLancementRejointLesFilsFinisUneFoisSonVerrouRendu) {
    commun::GroupeFils groupe("essai");
    commun::Evenement sorti;
    commun::Evenement suivant_lance;
    std::atomic<bool> suivant_vu{false};
    groupe.lancer([&] {
        a_la_sortie.action = [&] {
            sorti.lever();
            suivant_vu = suivant_lance.attendre(60s);
            // Le verrou du groupe est libre pendant qu'on le rejoint.
            if (suivant_vu) static_cast<void>(groupe.en_cours());
        };
    });
    ASSERT_TRUE(sorti.attendre(60s));
    groupe.lancer([&] { suivant_lance.lever(); });
    groupe.rejoindre();
    EXPECT_TRUE(suivant_vu.load());
    EXPECT_EQ(vivants("essai"), 0);
}

TEST(Travailleur, UnFilQuiNePeutPasDemarrerLaisseLEtatCommeAvant) {
    commun::Travailleur t("essai", 3600s);
    {
        FilsRefuses refus;
        EXPECT_THROW(t.demarrer([] {}), std::system_error);
    }
    EXPECT_FALSE(t.vivant());
    EXPECT_EQ(t.attente_depart(), 0s);
    EXPECT_FALSE(t.arret_demande());
    // Le démarrage suivant, permis, se fait normalement.
    EXPECT_TRUE(t.demarrer([&t] { t.attendre_depart(); }));
    t.arreter();
    t.rejoindre();
    EXPECT_FALSE(t.vivant());
}

TEST(Travailleur, LesToursSuiventLesCommandesDuModuleEtLaFermetureEmpecheToutRedemarrage) {
    // Les commandes d'un module : il réveille et arrête le fil qu'un autre possède.
    commun::Commandes commandes(0s);
    std::atomic<int> tours{0};
    std::promise<void> deuxieme;
    commun::Travailleur t("essai-tours", commandes, [&] {
        // Une pause d'une heure que seul le réveil coupe.
        if (++tours == 2) deuxieme.set_value();
        return horloge::Secondes(3600);
    });
    ASSERT_TRUE(t.demarrer_tours());
    EXPECT_TRUE(commandes.vivant());
    // Levé avant ou pendant le premier tour, le réveil coupe la première pause.
    commandes.reveiller();
    deuxieme.get_future().wait();
    t.fermer();
    EXPECT_FALSE(commandes.vivant());
    EXPECT_EQ(vivants("essai-tours"), 0);
    EXPECT_EQ(tours.load(), 2) << "l'arrêt coupe la pause sans refaire de tour";
    EXPECT_FALSE(t.demarrer_tours()) << "fermé";
    EXPECT_FALSE(t.demarrer([] {})) << "fermé";
    EXPECT_FALSE(commandes.vivant());
    // Les essais rouvrent un travailleur fermé.
    t.reinitialiser();
    EXPECT_TRUE(t.demarrer([] {}));
    t.rejoindre();
}

TEST(Travailleur, UnReveilLeveAvantLAttenteNEstPasPerdu) {
    commun::Travailleur t("essai", 0s);
    std::promise<void> pret;
    std::promise<void> continuer;
    auto suite = continuer.get_future();
    std::atomic<bool> reveille{false};
    t.demarrer([&] {
        pret.set_value();
        suite.wait();
        // Le réveil est arrivé avant cette attente d'une heure : elle rend la main aussitôt.
        t.dormir(3600s);
        reveille = true;
    });
    pret.get_future().wait();
    t.reveiller();
    continuer.set_value();
    t.rejoindre();
    EXPECT_TRUE(reveille.load());
}

}  // namespace
