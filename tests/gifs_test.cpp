// Le travailleur des GIF animés sur une vraie base, contre le faux Wikipédia : lots de 20 des plus
// récentes, verdicts rangés, cartes sans verdict mises de côté 30 minutes, échec de la
// vérification, réglage éteint, et le fil (arrêt pendant son délai, réveil reçu pendant un lot).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/fils_essai.hpp"
#include "outils/gif_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/gifs/essais.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/wikipedia/images.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using Json = nlohmann::ordered_json;

namespace {

const std::string COMMONS = "https://upload.wikimedia.org/wikipedia/commons";

// Gives each test a fresh database, the fake Wikipedia and a clock that moves only through
// avancer. Tests insert cards, describe the files to the server, run a batch, then read the
// verdicts back from the database.
class GifsAnimes : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        horloge_ = horloge_manuelle();
        base::connexion();
        // The worker's state outlives a single test, so it is cleared both here and in TearDown.
        // Otherwise cards set aside by one test could be skipped in the next.
        gifs::essais::remettre_a_zero();
        config::appliquer("RESERVE_PAUSE", 0.0);
    }
    void TearDown() override {
        // Stop, then join, before anything is reset: a thread still running could otherwise use
        // the database or the server while they are being taken down.
        gifs::arreter();
        tests::fils_du_programme().gifs().rejoindre();
        gifs::essais::remettre_a_zero();
        AvecFauxWikipedia::TearDown();
    }

    // Une carte illustrée par `fichier` (un GIF de Commons) ; rend son id.
    std::int64_t carte(const std::string& fichier) {
        base::Connexion conn = base::connexion_rapide();
        // The gif_anime column is left out, so the card starts without a verdict. The counter
        // keeps article addresses distinct even when several cards share one image.
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue, url_image, url_miniature) VALUES (?, 'R', 'R', "
            "'2026-03-01T14:05:09+01:00', 12.5, 375, ?, 'fr', ?, ?)",
            fichier, "https://fr.wikipedia.org/wiki/" + fichier + std::to_string(++numero_),
            COMMONS + "/1/1a/" + fichier, COMMONS + "/thumb/1/1a/" + fichier + "/330px-" + fichier);
        return conn.dernier_id();
    }
    // No value means not yet checked, 0 means a still image and 1 an animated one.
    std::optional<std::int64_t> gif(std::int64_t id) {
        base::Connexion conn = base::connexion_rapide();
        return conn.valeur<std::int64_t>("SELECT gif_anime FROM cartes WHERE id = ?", id);
    }
    // Les fichiers dont Wikimedia donne le nombre d'images.
    void metadonnees(const std::map<std::string, int>& images) {
        Json fichiers = Json::object();
        for (const auto& [nom, nombre] : images)
            fichiers["Fichier:" + nom] = {{"mime", "image/gif"},
                                          {"metadata", {{"frameCount", nombre}}}};
        serveur().definir_modele({{"wikis", {{"fr", {{"fichiers", fichiers}}}}}});
    }
    // Les titres de chaque vérification reçue, dans l'ordre.
    std::vector<std::string> verifications() {
        std::vector<std::string> titres;
        // Other API calls are filtered out by their iiprop value. One request may carry several
        // titles in a single string, so each entry stands for a request, not for a file.
        for (const auto& r : tests::recues(serveur(), tests::API))
            if (r.parametre("iiprop") == "metadata|mime") titres.push_back(*r.parametre("titles"));
        return titres;
    }
    std::size_t demandes() { return verifications().size(); }
    void avancer(horloge::Secondes duree) { horloge_->avancer(duree); }
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    int numero_ = 0;
};

}  // namespace

TEST_F(GifsAnimes, UnLotPrendLesVingtPlusRecentesEtRangeLeursVerdicts) {
    allumer_journal();
    std::map<std::string, int> images;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 25; ++i) {
        std::string nom = "G" + std::to_string(i) + ".gif";
        // Files 0, 8, 16 and 24 get four frames and the others a single one, which makes them
        // still images.
        images[nom] = i % 8 == 0 ? 4 : 1;
        ids.push_back(carte(nom));
    }
    // Deux cartes du même fichier : le même verdict, comptées deux fois.
    ids.push_back(carte("G24.gif"));
    metadonnees(images);

    // There are 26 cards, so the twenty most recent are 6 to 25. The animated ones are 8, 16, 24
    // and the second G24 card, hence the four in the journal.
    EXPECT_TRUE(gifs::verifier_lot());
    EXPECT_EQ(demandes(), 1u);
    // The six oldest cards must still be waiting after the first batch.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gif(ids[i]), std::nullopt) << i;
    EXPECT_EQ(gif(ids[8]), 1);
    EXPECT_EQ(gif(ids[9]), 0);
    EXPECT_EQ(gif(ids[16]), 1);
    EXPECT_EQ(gif(ids[24]), 1);
    EXPECT_EQ(gif(ids[25]), 1);
    auto lignes = journal();
    EXPECT_NE(std::find(lignes.begin(), lignes.end(),
                        "LOGICIEL GIF : 20 image(s) vérifiée(s) (4 animée(s))"),
              lignes.end());

    // The second batch takes the six remaining cards. The third call finds none, returns false and
    // sends no request, so the total stays at two.
    EXPECT_TRUE(gifs::verifier_lot());
    EXPECT_EQ(gif(ids[0]), 1);
    EXPECT_EQ(gif(ids[5]), 0);
    EXPECT_FALSE(gifs::verifier_lot()) << "plus rien à vérifier";
    EXPECT_EQ(demandes(), 2u);
}

// Chaque lot fait sa vérification, une seule pour toutes ses adresses : vingt cartes d'un même
// GIF ne le demandent qu'une fois, et le lot suivant redemande ce que le précédent vient
// d'apprendre (aucun verdict n'est gardé d'un lot à l'autre).
TEST_F(GifsAnimes, ChaqueLotVerifieToutesSesAdressesEnUneFois) {
    allumer_journal();
    metadonnees({{"Partage.gif", 3}, {"Neuf.gif", 1}});
    std::vector<std::int64_t> neuves;
    // The Neuf cards are created first and are therefore the oldest, which leaves them for the
    // second batch.
    for (int i = 0; i < 5; ++i) neuves.push_back(carte("Neuf.gif"));
    std::vector<std::int64_t> partagees;
    for (int i = 0; i < 30; ++i) partagees.push_back(carte("Partage.gif"));

    EXPECT_TRUE(gifs::verifier_lot());
    // Cards 10 to 29 of the shared file fill the first batch, yet its title is requested only
    // once.
    EXPECT_EQ(verifications(), std::vector<std::string>{"File:Partage.gif"});
    EXPECT_EQ(gif(partagees[10]), 1);
    EXPECT_EQ(gif(partagees[9]), std::nullopt);

    // Ten shared cards and the five Neuf cards remain: fifteen images, ten of them animated.
    EXPECT_TRUE(gifs::verifier_lot());
    ASSERT_EQ(demandes(), 2u);
    const std::string seconde = verifications()[1];
    // Each title is searched for separately, so the test does not depend on their order in the
    // request.
    EXPECT_NE(seconde.find("File:Partage.gif"), std::string::npos) << seconde;
    EXPECT_NE(seconde.find("File:Neuf.gif"), std::string::npos) << seconde;
    for (std::int64_t id : partagees) EXPECT_EQ(gif(id), 1);
    for (std::int64_t id : neuves) EXPECT_EQ(gif(id), 0);
    auto lignes = journal();
    EXPECT_NE(std::find(lignes.begin(), lignes.end(),
                        "LOGICIEL GIF : 15 image(s) vérifiée(s) (10 animée(s))"),
              lignes.end());
}

TEST_F(GifsAnimes, UneCarteSansVerdictAttendTrenteMinutes) {
    metadonnees({{"Fixe.gif", 1}});
    std::int64_t inconnue = carte("Inconnu.gif");  // ni métadonnées ni fichier : aucun verdict
    std::int64_t fixe = carte("Fixe.gif");
    EXPECT_TRUE(gifs::verifier_lot());
    EXPECT_EQ(gif(fixe), 0);
    EXPECT_EQ(gif(inconnue), std::nullopt);
    // Emptying the server's journal makes the later counts cover only requests sent after this
    // first batch.
    serveur().vider_journal();

    // The only card without a verdict is set aside, so there is nothing to check and no request is
    // sent.
    EXPECT_FALSE(gifs::verifier_lot());
    avancer(gifs::REESSAI - std::chrono::seconds(1));
    EXPECT_FALSE(gifs::verifier_lot());
    EXPECT_EQ(demandes(), 0u);
    // This last second brings the wait to exactly REESSAI, at which point the card is eligible
    // again.
    avancer(std::chrono::seconds(1));
    // The card still has no verdict, yet the result is true: it reports that a check was carried
    // out, not that it settled anything.
    EXPECT_TRUE(gifs::verifier_lot());
    EXPECT_EQ(demandes(), 1u);
}

TEST_F(GifsAnimes, UneVerificationEnEchecMetToutLeLotDeCote) {
    std::int64_t id = carte("Chat.gif");
    // Every call to the API now fails, so the check yields no verdict and the whole batch is set
    // aside.
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::texte(500, "panne"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gifs::verifier_lot());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  (GIF animés : réponse HTTP 500)\n");
    EXPECT_EQ(gif(id), std::nullopt);
    // The server would answer normally from here on, so the false that follows can only come from
    // the card being set aside.
    serveur().oublier_scripts();
    EXPECT_FALSE(gifs::verifier_lot()) << "mise de côté";

    config::appliquer("ANIMEE_ACTIF", false);
    // The delay is over and the card is due again, so the lack of any request is due to the
    // setting alone.
    avancer(gifs::REESSAI);
    serveur().vider_journal();
    EXPECT_FALSE(gifs::verifier_lot());
    EXPECT_TRUE(serveur().requetes().empty());
    // With the setting off, a turn of the loop does no work and asks for the resting wait.
    EXPECT_EQ(gifs::tour_de_boucle(), gifs::ATTENTE_REPOS);
}

TEST_F(GifsAnimes, LArretPendantLeDelaiDeDepartFinitLeFilSansTravail) {
    // The manual clock is removed, so the starting delay runs without the test moving time
    // forward.
    horloge::remplacer(nullptr);
    carte("Chat.gif");
    tests::fils_du_programme().gifs().demarrer_tours();
    // Starting a second time is deliberate: a single stop and join must still leave no live
    // thread.
    tests::fils_du_programme().gifs().demarrer_tours();
    EXPECT_TRUE(gifs::essais::fil_vivant());
    gifs::reveiller();  // le délai de départ ne cède qu'à l'arrêt
    gifs::arreter();
    tests::fils_du_programme().gifs().rejoindre();
    EXPECT_FALSE(gifs::essais::fil_vivant());
    // A card was waiting for a check, so the absence of requests shows that the thread ended
    // before its first batch.
    EXPECT_TRUE(serveur().requetes().empty());
}

TEST_F(GifsAnimes, UnReveilRecuPendantUnLotCoupeLAttenteQuiSuit) {
    // More than twenty cards are needed: the failed first batch sets twenty aside, and the second
    // must still find the other five to send a request.
    for (int i = 0; i < 25; ++i) carte("G" + std::to_string(i) + ".gif");
    std::promise<void> seconde;
    int lots = 0;
    serveur().traiter(tests::ROUTE_API_FR,
                      [&](const RequeteRecue&) -> std::optional<ReponseScriptee> {
                          if (++lots == 1) {
                              // Pendant le premier lot, qui échoue : l'attente de repos qui suit
                              // doit céder.
                              gifs::reveiller();
                              return ReponseScriptee::texte(500, "panne");
                          }
                          // The promise accepts only one value, so it is set on exactly the second
                          // request; a further call to set_value would throw.
                          if (lots == 2) seconde.set_value();
                          return std::nullopt;
                      });
    testing::internal::CaptureStdout();
    tests::fils_du_programme().gifs().demarrer_tours();
    avancer(gifs::DELAI_DEMARRAGE);  // le repos, lui, ne passe jamais sur l'horloge manuelle
    // The limit of 60 seconds is shorter than the resting wait, so a lost wake-up makes the test
    // fail instead of merely running slowly.
    EXPECT_EQ(seconde.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "sans le réveil, le second lot attendrait 120 s";
    // The handler refers to local variables of this test, so the thread must have finished before
    // they are destroyed.
    gifs::arreter();
    tests::fils_du_programme().gifs().rejoindre();
    // Ends the capture after the join, once the thread can no longer print its failure message.
    testing::internal::GetCapturedStdout();
}

TEST_F(GifsAnimes, LePaquetMarqueSesCartesParLaVerification) {
    metadonnees({{"Anime.gif", 6}});
    std::vector<Carte> cartes(1);
    cartes[0].miniature = COMMONS + "/1/1a/Anime.gif";
    // The cards exist only in memory here: the packet's own hook reads the image address and
    // writes the verdict straight into the card, without a batch. Six frames give 1.
    paquet::voisins_par_defaut().marquer_gifs(cartes);
    EXPECT_EQ(cartes[0].gif_anime, 1);
}
