/*
 * Runs the local server with test routes and sends it HTTP requests, to settle when a page is
 * replaced by the player shell that shows it in a frame. The fixture writes a music file, turns
 * the music settings on, plugs in the player, registers the routes and serves them on a second
 * thread. The cases vary the method, the target and the Sec-Fetch-Dest header, then lecteur()
 * looks for the frame in the body. The handlers are chosen by outcome: page, 404, redirect, JSON,
 * refusal or exception.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/identite/essais.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

constexpr const char* JETON = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* PAGE = "<!DOCTYPE html><html lang=\"fr\"><body>la vraie page</body></html>";

serveur::Reponse page_html(serveur::Echange&) {
    return serveur::Reponse::page(PAGE);
}
serveur::Reponse page_absente(serveur::Echange&) {
    return serveur::Reponse::page(PAGE, 404);
}
serveur::Reponse reponse_json(serveur::Echange&) {
    return nlohmann::ordered_json{{"ok", true}};
}
serveur::Reponse renvoi(serveur::Echange&) {
    return serveur::Reponse::redirection("/ailleurs");
}
serveur::Reponse panne(serveur::Echange&) {
    throw std::runtime_error("page impossible");
}
serveur::Reponse refus_json(serveur::Echange&) {
    throw Refus("collectionneur inconnu", 404);
}
// Une page qui prend l'accueil du lancement, comme le cadre des pages, sous le statut demandé par
// l'adresse (« ?statut=404 »).
serveur::Reponse page_accueillante(serveur::Echange& echange) {
    // Taking the welcome consumes it: once a page that is really sent has shown it, the next run
    // of this handler gets false until rendre_accueil() is called.
    const bool accueil = identite::prendre_accueil();
    const int statut = echange.requete_url() == "statut=404" ? 404 : 200;
    return serveur::Reponse::page(accueil ? "<p>bienvenue</p>" : "<p>page</p>", statut);
}

// Le serveur local sur un port libre, ses pages d'essai, et une musique en cours.
class Lecteur : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(collection_.racine() / "sons");
        std::ofstream(collection_.racine() / "sons/musique.mp3", std::ios::binary)
            << "ID3" + std::string(80, 'x');
        config::appliquer(config::Reglage::MUSIQUE_FICHIER, "musique.mp3");
        config::appliquer(config::Reglage::MUSIQUE_ACTIVE, true);
        rendu::brancher_lecteur();

        serveur::TableRoutes tables;
        // This route and the next lack Porte::Page: even a document request must get their answer
        // unchanged.
        tables.ajouter({serveur::Methode::Get, "/json", reponse_json});
        tables.ajouter({serveur::Methode::Get, "/absente", page_absente});
        // Des routes de page dont la réponse n'est pas une page 200.
        tables.ajouter(
            {serveur::Methode::Get, "/page/absente", page_absente, serveur::Porte::Page});
        tables.ajouter({serveur::Methode::Get, "/page/renvoi", renvoi, serveur::Porte::Page});
        tables.ajouter({serveur::Methode::Get, "/page/panne", panne, serveur::Porte::Page});
        tables.ajouter({serveur::Methode::Get, "/page/json", reponse_json, serveur::Porte::Page});
        tables.ajouter({serveur::Methode::Get, "/page/inconnu", refus_json,
                        serveur::Porte::Page | serveur::Porte::EchecsJson});
        tables.ajouter(
            {serveur::Methode::Get, "/page/accueil", page_accueillante, serveur::Porte::Page});
        // This prefix route catches targets that no other route names, such as /paquets. The
        // /sans-page route, though added after it, must still win for its own path: otherwise the
        // case without the page flag would get the player.
        tables.ajouter({serveur::Methode::Get, "/", page_html, serveur::Porte::Page,
                        serveur::Correspondance::Prefixe});
        tables.ajouter({serveur::Methode::Get, "/sans-page", page_html});
        tables.ajouter({serveur::Methode::Post, "/page", page_html});
        serveur_ = serveur::creer_serveur(JETON, {false, 0, 1, std::chrono::seconds(5)}, tables);
        // servir() runs until TearDown calls arreter(), hence its own thread.
        fil_ = std::thread([this] { serveur_->servir(); });
    }

    void TearDown() override {
        // Stopping comes before joining, since the thread ends when servir() returns. The empty
        // player is set last so that the one plugged in by SetUp does not stay for later tests.
        serveur_->arreter();
        fil_.join();
        serveur::brancher_lecteur({});
    }

    // Without a destination the Sec-Fetch-Dest header is left out altogether, which is a case of
    // its own. The token goes with each request.
    tests::ReponseHttp demander(std::string_view methode, std::string_view cible,
                                std::optional<std::string> destination) {
        std::vector<std::pair<std::string, std::string>> entetes = {{"X-Jeton", JETON}};
        if (destination) entetes.emplace_back("Sec-Fetch-Dest", *destination);
        return tests::echanger(serveur_->port(),
                               tests::requete_http(methode, cible, serveur_->port(), entetes));
    }

    // PAGE and the small test pages have no such tag, so finding it tells the shell from the page
    // itself.
    static bool lecteur(const tests::ReponseHttp& reponse) {
        return reponse.corps.find("<iframe id=\"cadre\"") != std::string::npos;
    }

    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

TEST_F(Lecteur, UnDocumentEntierEstMontreDansLeCadre) {
    auto reponse = demander("GET", "/paquets?tri=titre&page=2", "document");
    ASSERT_EQ(reponse.statut, 200);
    ASSERT_TRUE(lecteur(reponse)) << reponse.corps.substr(0, 200);
    // The target goes into an attribute, so its ampersand must appear as an entity. The length
    // checked below is that of the shell received, not that of PAGE.
    EXPECT_NE(reponse.corps.find("src=\"/paquets?tri=titre&amp;page=2\""), std::string::npos);
    EXPECT_NE(reponse.corps.find(std::string("data-jeton=\"") + JETON + "\""), std::string::npos);
    EXPECT_EQ(reponse.entetes["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reponse.entetes["content-length"], std::to_string(reponse.corps.size()));
    EXPECT_EQ(reponse.entetes["cache-control"], "no-store");
}

TEST_F(Lecteur, LesAutresReponsesPartentTellesQuelles) {
    struct Cas {
        std::string methode, cible;
        std::optional<std::string> destination;
        int statut;
    };
    // The player is given to a GET for a document, on a page route that answers 200 with HTML; the
    // first eleven rows each lack at least one of these conditions. The last two meet them but
    // begin with // or /\, which a browser would read in a src as the address of another host, so
    // the page is sent as it is.
    for (const Cas& cas : std::vector<Cas>{{"GET", "/paquets", "iframe", 200},
                                           {"GET", "/paquets", std::nullopt, 200},
                                           {"POST", "/page", "document", 200},
                                           {"GET", "/absente", "document", 404},
                                           {"GET", "/json", "document", 200},
                                           {"GET", "/sans-page", "document", 200},
                                           {"GET", "/page/absente", "document", 404},
                                           {"GET", "/page/renvoi", "document", 303},
                                           {"GET", "/page/panne", "document", 500},
                                           {"GET", "/page/json", "document", 200},
                                           {"GET", "/page/inconnu", "document", 404},
                                           {"GET", "//ailleurs.example/x", "document", 200},
                                           {"GET", "/\\ailleurs.example/x", "document", 200}}) {
        auto reponse = demander(cas.methode, cas.cible, cas.destination);
        EXPECT_FALSE(lecteur(reponse)) << cas.methode << " " << cas.cible;
        EXPECT_EQ(reponse.statut, cas.statut) << cas.methode << " " << cas.cible;
    }
    EXPECT_EQ(demander("GET", "/page/absente", "document").corps, PAGE);
    EXPECT_EQ(demander("GET", "/page/renvoi", "document").entetes["location"], "/ailleurs");
    EXPECT_EQ(demander("GET", "/page/json", "document").corps, R"({"ok":true})");
    EXPECT_EQ(demander("GET", "/paquets", "iframe").corps, PAGE);
}

// La page remplacée par le lecteur ne prend pas l'accueil du lancement : la page du cadre le
// prend. Une page qui part telle quelle (un refus) le montre, et le consomme.
TEST_F(Lecteur, SeuleLaPageMontreeConsommeLAccueil) {
    identite::essais::rendre_accueil();
    // Two document requests in a row leave the welcome untouched; the first framed request then
    // shows it and the second gets the plain page.
    EXPECT_TRUE(lecteur(demander("GET", "/page/accueil", "document")));
    EXPECT_TRUE(lecteur(demander("GET", "/page/accueil", "document")));
    EXPECT_EQ(demander("GET", "/page/accueil", "iframe").corps, "<p>bienvenue</p>");
    EXPECT_EQ(demander("GET", "/page/accueil", "iframe").corps, "<p>page</p>");

    identite::essais::rendre_accueil();
    auto refus = demander("GET", "/page/accueil?statut=404", "document");
    EXPECT_EQ(refus.statut, 404);
    EXPECT_EQ(refus.corps, "<p>bienvenue</p>");
    EXPECT_EQ(demander("GET", "/page/accueil", "iframe").corps, "<p>page</p>")
        << "l'accueil montré par le refus est consommé";
}

TEST_F(Lecteur, MusiqueSansFichierPasDeLecteur) {
    // The file is removed after the server has started, with the settings still on: its absence
    // must be noticed at request time, not fixed at start-up.
    fs::remove(collection_.racine() / "sons/musique.mp3");
    auto reponse = demander("GET", "/paquets", "document");
    EXPECT_EQ(reponse.corps, PAGE);
}

}  // namespace
