// Appels aux pairs et cache des réponses, contre un faux pair signé sur 127.0.0.1 et l'annuaire
// d'une vraie collection : âges de 59 et 60 secondes sur une horloge manuelle, éviction des 200
// entrées par date de rangement, refus et statuts, marques de l'annuaire (vu, échecs).
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "outils/attente.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/faux_pair.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"

namespace pc = tessilombe::p2p_client;
namespace horloge = tessilombe::horloge;
namespace config = tessilombe::config;
using namespace std::chrono_literals;

namespace {

class Appels : public ::testing::Test {
  protected:
    void SetUp() override {
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        horloge::remplacer(temps);
        pc::essais::vider_tout();
        pair.inscrire();
    }
    void TearDown() override {
        pc::essais::vider_tout();
        horloge::remplacer(nullptr);
    }

    struct Marques {
        std::int64_t echecs;
        std::optional<std::int64_t> vu_le;
        bool operator==(const Marques&) const = default;
    };
    Marques marques() {
        auto conn = tessilombe::base::connexion_rapide();
        return {*conn.valeur<std::int64_t>("SELECT echecs FROM p2p_pairs WHERE id = ?", pair.id()),
                conn.valeur<std::int64_t>("SELECT vu_le FROM p2p_pairs WHERE id = ?", pair.id())};
    }
    void mettre_echecs(int n) {
        auto conn = tessilombe::base::connexion_rapide();
        conn.executer("UPDATE p2p_pairs SET echecs = ? WHERE id = ?", n, pair.id());
    }

    tests::CollectionTemporaire collection;
    std::shared_ptr<horloge::HorlogeManuelle> temps =
        std::make_shared<horloge::HorlogeManuelle>(horloge::Instant{1800000000s});
    int compte = 0;
    tests::FauxPairSigne pair{[this](const std::string& chemin) {
        return tests::ReponsePair{
            200, R"({"n":)" + std::to_string(++compte) + R"(,"chemin":")" + chemin + "\"}"};
    }};
};

}  // namespace

TEST_F(Appels, UneReponseSertUneMinuteSansAnnuaireNiReseau) {
    auto premiere = pc::appeler(pair.id(), "/p2p/profil");
    EXPECT_EQ((*premiere)["n"], 1);
    EXPECT_EQ(marques(), (Marques{0, 1800000000}));
    temps->avancer(59s);
    mettre_echecs(2);
    EXPECT_EQ(pc::appeler(pair.id(), "/p2p/profil"), premiere);  // le même objet
    EXPECT_EQ(pair.chemins().size(), 1u);
    EXPECT_EQ(marques(), (Marques{2, 1800000000}));
    temps->avancer(1s);
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/profil"))["n"], 2);
    EXPECT_EQ(marques(), (Marques{0, 1800000060}));

    // Sans le cache, le pair est appelé et sa réponse remplace l'entrée encore fraîche.
    auto ignoree = pc::appeler(pair.id(), "/p2p/profil", pc::Cache::Ignorer);
    EXPECT_EQ((*ignoree)["n"], 3);
    EXPECT_EQ(pc::appeler(pair.id(), "/p2p/profil"), ignoree);
    // Deux requêtes du même chemin sont deux entrées.
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/collection?page=1"))["n"], 4);
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/collection?page=2"))["n"], 5);
    EXPECT_EQ(pc::essais::tailles().reponses, 3u);
}

TEST_F(Appels, UnPairSortiDeLAnnuaireResteServiTantQueSaReponseEstFraiche) {
    auto gardee = pc::appeler(pair.id(), "/p2p/profil");
    {
        auto conn = tessilombe::base::connexion_rapide();
        tessilombe::p2p_annuaire::oublier(conn, pair.id());
    }
    EXPECT_EQ(pc::appeler(pair.id(), "/p2p/profil"), gardee);
    EXPECT_THROW(pc::appeler(pair.id(), "/p2p/collection?page=1"), pc::PairInconnu);
    try {
        pc::fiche(pair.id());
        ADD_FAILURE();
    } catch (const pc::PairInconnu& inconnu) {
        EXPECT_EQ(inconnu.identifiant(), pair.id());
    }
    EXPECT_EQ(pair.chemins().size(), 1u);
}

TEST_F(Appels, LaTablePleineRetireLaReponseLaPlusAnciennementRangee) {
    auto chemin = [](int i) { return "/p2p/collection?page=" + std::to_string(i); };
    for (int i = 0; i < 200; ++i) {
        pc::appeler(pair.id(), chemin(i));
        temps->avancer(1ms);
    }
    // Servir une entrée ne la rajeunit pas.
    pc::appeler(pair.id(), chemin(0));
    pc::appeler(pair.id(), chemin(200));
    EXPECT_EQ(pc::essais::tailles().reponses, 200u);
    std::size_t appels = pair.chemins().size();
    pc::appeler(pair.id(), chemin(1));
    EXPECT_EQ(pair.chemins().size(), appels);  // toujours là
    pc::appeler(pair.id(), chemin(0));
    EXPECT_EQ(pair.chemins().size(), appels + 1);  // partie la première
    // La table pleine : ranger une clé présente retire d'abord la plus ancienne (la 2), puis la
    // clé garde sa place ; quand la plus ancienne est la clé elle-même, elle revient au bout.
    pc::appeler(pair.id(), chemin(5), pc::Cache::Ignorer);
    EXPECT_EQ(pc::essais::tailles().reponses, 199u);
    pc::appeler(pair.id(), chemin(300));
    pc::appeler(pair.id(), chemin(3), pc::Cache::Ignorer);
    EXPECT_EQ(pc::essais::tailles().reponses, 200u);
}

TEST_F(Appels, LesGrossesReponsesTiennentDansLeBudgetDOctetsLesPlusAnciennesPartantDAbord) {
    // Des pages de 7 Mio : le nombre d'entrées ne les borne pas, le budget d'octets si.
    const std::string lest(7 * 1024 * 1024, 'x');
    pair.changer_script([&](const std::string& chemin) {
        return tests::ReponsePair{200, R"({"chemin":")" + chemin + R"(","lest":")" + lest + "\"}"};
    });
    auto chemin = [](int i) { return "/p2p/collection?page=" + std::to_string(i); };
    for (int i = 0; i < 9; ++i) {
        pc::appeler(pair.id(), chemin(i));
        temps->avancer(1ms);
        EXPECT_LE(pc::essais::tailles().octets_reponses, pc::REPONSES_CACHE_OCTETS);
    }
    const auto gardees = pc::essais::tailles().reponses;
    EXPECT_GE(gardees, 3u);
    EXPECT_LT(gardees, 9u);
    // La dernière est servie de mémoire, la première est repartie.
    std::size_t appels = pair.chemins().size();
    pc::appeler(pair.id(), chemin(8));
    EXPECT_EQ(pair.chemins().size(), appels);
    pc::appeler(pair.id(), chemin(0));
    EXPECT_EQ(pair.chemins().size(), appels + 1);
}

TEST_F(Appels, RefusStatutsEtEchecsDuTransportSeDistinguent) {
    struct Cas {
        tests::ReponsePair reponse;
        std::string attendu;
    };
    const std::vector<Cas> cas = {
        {{403, R"({"refus":"collection"})"}, "refus collection"},
        {{403, R"({"refus":"profil","erreur":"x"})"}, "refus profil"},
        {{403, R"({"erreur":"non"})"}, "le pair a répondu 403"},
        {{403, R"({"refus":"tout"})"}, "le pair a répondu 403"},
        {{404, R"({})"}, "le pair a répondu 404"},
        {{500, R"({"refus":"profil"})"}, "le pair a répondu 500"},
        {{200, R"([1])"}, "réponse du pair invalide"},
        {{200, R"({"a":)"}, "réponse du pair illisible"},
    };
    for (const Cas& c : cas) {
        mettre_echecs(3);
        pair.changer_script([&](const std::string&) { return c.reponse; });
        std::string issue;
        try {
            pc::appeler(pair.id(), "/p2p/profil");
        } catch (const pc::PartageRefuse& refus) {
            issue = "refus " + refus.quoi();
        } catch (const pc::TransportErreur& erreur) {
            issue = erreur.what();
        }
        EXPECT_EQ(issue, c.attendu);
        // Une réponse signée marque le pair vu ; une réponse illisible compte un échec.
        bool illisible = c.reponse.statut == 200;
        EXPECT_EQ(marques().echecs, illisible ? 4 : 0) << c.attendu;
        EXPECT_EQ(pc::essais::tailles().reponses, 0u);
    }
    // Une réponse 200 qui porte « refus » est une réponse comme une autre.
    pair.changer_script([](const std::string&) {
        return tests::ReponsePair{200, R"({"refus":"profil"})"};
    });
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/profil"))["refus"], "profil");
}

TEST_F(Appels, UnPairInjoignableCompteUnEchecParAppel) {
    auto parti = std::make_unique<tests::FauxPairSigne>(
        [](const std::string&) { return tests::ReponsePair{}; }, '\x44');
    parti->inscrire();
    std::string id = parti->id();
    parti.reset();
    auto echecs = [&] {
        auto conn = tessilombe::base::connexion_rapide();
        return *conn.valeur<std::int64_t>("SELECT echecs FROM p2p_pairs WHERE id = ?", id);
    };
    EXPECT_THROW(pc::appeler(id, "/p2p/profil"), pc::TransportErreur);
    EXPECT_THROW(pc::appeler(id, "/p2p/profil"), pc::TransportErreur);
    EXPECT_EQ(echecs(), 2);
    EXPECT_EQ(pc::essais::tailles().reponses, 0u);
}

// Un pair qui ne répond pas retient chaque appel jusqu'à son échéance : au-delà de leur part des
// fils du serveur local, les appels suivants sont refusés tout de suite, et une réponse gardée
// reste servie sans place.
TEST_F(Appels, AuDelaDeLeurPartLesAppelsAuxPairsSontRefusesAussitot) {
    horloge::remplacer(nullptr);
    pc::appeler(pair.id(), "/p2p/profil");
    std::promise<void> liberation;
    std::shared_future<void> libere = liberation.get_future().share();
    pair.changer_script([&](const std::string& chemin) {
        libere.wait();
        return tests::ReponsePair{200, R"({"chemin":")" + chemin + "\"}"};
    });
    std::vector<std::thread> retenus;
    for (std::size_t i = 0; i < pc::APPELS_SIMULTANES_MAX; ++i)
        retenus.emplace_back([&, i] {
            EXPECT_NO_THROW(pc::appeler(pair.id(), "/p2p/collection?page=" + std::to_string(i)));
        });
    EXPECT_TRUE(tests::attendre_que(
        [] { return pc::essais::appels_en_cours() >= pc::APPELS_SIMULTANES_MAX; }));
    try {
        pc::appeler(pair.id(), "/p2p/collection?page=99");
        ADD_FAILURE();
    } catch (const pc::AppelsSatures& refus) {
        EXPECT_EQ(refus.statut(), 503);
        EXPECT_STREQ(refus.what(),
                     "trop de visites en cours chez d'autres collectionneurs : réessaie dans un "
                     "instant");
    }
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/profil"))["chemin"], "/p2p/profil");
    liberation.set_value();
    for (auto& fil : retenus) fil.join();
    EXPECT_EQ(pc::essais::appels_en_cours(), 0u);
    EXPECT_EQ((*pc::appeler(pair.id(), "/p2p/collection?page=99"))["chemin"],
              "/p2p/collection?page=99");
}
