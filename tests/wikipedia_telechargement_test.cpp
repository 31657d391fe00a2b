// Le téléchargement gardé : redirections vérifiées, plafond de taille, verrou et pause partagés
// avec la requête polie, limite de temps globale, contre le faux Wikipédia.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "outils/essai_wikipedia.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using tests::Route;

namespace {

const std::string IMAGE = "https://upload.wikimedia.org/wikipedia/commons/a/ab/Chat.gif";
const Route ROUTE_IMAGE{tests::HOTE_UPLOAD, "/wikipedia/commons/a/ab/Chat.gif"};
const std::string GIF = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";

ReponseScriptee reponse_image(std::string corps = GIF) {
    ReponseScriptee reponse = ReponseScriptee::texte(200, std::move(corps));
    reponse.entetes = {{"Content-Type", "image/gif"}};
    return reponse;
}

ReponseScriptee redirection(int statut, std::string location) {
    return ReponseScriptee::texte(statut, "ailleurs").avec("Location", std::move(location));
}

// Turns the outcome into text, so one EXPECT_EQ checks both that something was thrown and what it
// says. When the action returns normally, the fixed text comes back and the comparison fails with
// a readable difference. An exception that doesn't derive from std::exception goes through.
std::string message_de(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(rien levé)";
}

}  // namespace

class Telechargement : public tests::AvecFauxWikipedia {};

TEST_F(Telechargement, ChaqueFormeDeRedirection) {
    struct Cas {
        int statut;
        std::string location;
        std::string chemin_final;  // vide : refusée
        std::string hote_final = tests::HOTE_UPLOAD;
    };
    // A relative Location is resolved against the current address: from
    // /wikipedia/commons/a/ab/Chat.gif, Voisin.gif becomes /wikipedia/commons/a/ab/Voisin.gif, and
    // // keeps the https scheme. The last three are refused: plain http even towards the same
    // host, then a foreign host in its full and its scheme-relative form.
    const Cas cas[] = {
        {302, "/wikipedia/commons/b/bc/Autre.gif", "/wikipedia/commons/b/bc/Autre.gif"},
        {301, "Voisin.gif", "/wikipedia/commons/a/ab/Voisin.gif"},
        {307, "https://upload.wikimedia.org/x/Y.gif", "/x/Y.gif"},
        {308, "https://commons.wikimedia.org/Z.gif", "/Z.gif", "commons.wikimedia.org"},
        {303, "//upload.wikimedia.org/p.gif", "/p.gif"},
        {302, "http://upload.wikimedia.org/x.gif", ""},
        {301, "https://exemple.org/x.gif", ""},
        {302, "//exemple.org/x.gif", ""},
    };
    for (const auto& c : cas) {
        serveur().vider_journal();
        serveur().oublier_scripts();
        serveur().scripter(ROUTE_IMAGE, {redirection(c.statut, c.location)});
        serveur().toujours({"", "*"}, reponse_image());
        if (c.chemin_final.empty()) {
            EXPECT_EQ(message_de([] { wikipedia::telecharger(IMAGE, 1000); }),
                      "adresse non autorisée (seuls les serveurs Wikimedia le sont)")
                << c.location;
            // A single request in the journal means that the target was checked before any contact
            // with it.
            EXPECT_EQ(serveur().requetes().size(), 1u) << c.location;
        } else {
            EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), GIF) << c.location;
            auto requetes = serveur().requetes();
            ASSERT_EQ(requetes.size(), 2u) << c.location;
            EXPECT_EQ(requetes[1].hote, c.hote_final);
            EXPECT_EQ(requetes[1].chemin, c.chemin_final);
        }
    }
}

TEST_F(Telechargement, NombreDeRedirectionsSuivies) {
    struct Cas {
        int redirections;  // réponses de redirection avant l'image
        int permises;
        std::size_t requetes;
        bool reussit;
    };
    // With a limit of 3, the first request and three followed redirections make 4 requests. If the
    // fourth reply is the image the download succeeds; if it redirects again it fails without a
    // fifth request. A limit of 0 still allows a direct answer, and -1 fails before anything is
    // sent.
    const Cas cas[] = {
        {3, 3, 4, true}, {4, 3, 4, false}, {0, 0, 1, true}, {1, 0, 1, false}, {0, -1, 0, false}};
    for (const auto& c : cas) {
        serveur().vider_journal();
        serveur().oublier_scripts();
        // The image redirects to its own address, so one route serves the whole chain and its
        // scripted replies come out in order. In the failing cases the image at the end is not
        // reached, hence the scripts forgotten at the start of each turn.
        std::vector<ReponseScriptee> suite(static_cast<std::size_t>(c.redirections),
                                           redirection(302, "/wikipedia/commons/a/ab/Chat.gif"));
        suite.push_back(reponse_image());
        serveur().scripter(ROUTE_IMAGE, suite);
        if (c.reussit)
            EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000, c.permises), GIF);
        else
            EXPECT_EQ(message_de([&] { wikipedia::telecharger(IMAGE, 1000, c.permises); }),
                      "trop de redirections");
        EXPECT_EQ(serveur().requetes().size(), c.requetes) << c.redirections << " / " << c.permises;
    }
}

// Without a target there is nothing to follow: the 302 raises no error and its body is returned as
// it came.
TEST_F(Telechargement, UneRedirectionSansLocationEstLaReponseFinale) {
    serveur().scripter(ROUTE_IMAGE, {ReponseScriptee::texte(302, "corps final")});
    EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), "corps final");
}

// The four replies are used up in order by the four calls below. Exactly 1000 bytes pass under a
// limit of 1000. The 1001 bytes without a length can be caught only by counting what arrives, and
// so can the 300000 against 250000. The third body would fit, but its announced 5000 is enough to
// refuse it.
TEST_F(Telechargement, LePlafondDeTaille) {
    const std::string corps(1000, 'x');
    ReponseScriptee sans_longueur = reponse_image(corps + "y");
    sans_longueur.longueur = ReponseScriptee::Longueur::Absente;
    ReponseScriptee annonce_trop = reponse_image(corps);
    annonce_trop.longueur = ReponseScriptee::Longueur::Declaree;
    annonce_trop.longueur_declaree = 5000;
    ReponseScriptee gros_morceaux = reponse_image(std::string(300000, 'z'));
    gros_morceaux.longueur = ReponseScriptee::Longueur::Absente;
    serveur().scripter(ROUTE_IMAGE,
                       {reponse_image(corps), sans_longueur, annonce_trop, gros_morceaux});

    EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), corps);
    EXPECT_EQ(message_de([] { wikipedia::telecharger(IMAGE, 1000); }), "fichier trop lourd");
    EXPECT_EQ(message_de([] { wikipedia::telecharger(IMAGE, 1000); }), "fichier trop lourd");
    EXPECT_EQ(message_de([] { wikipedia::telecharger(IMAGE, 250000); }), "fichier trop lourd");
}

TEST_F(Telechargement, UnCorpsPlusCourtQueSaLongueurEstRefuse) {
    ReponseScriptee tronquee = reponse_image("abc");
    tronquee.longueur = ReponseScriptee::Longueur::Declaree;
    // Both the 3 bytes sent and the 10 announced are well under the limit of 1000, so the refusal
    // comes from the 7 missing bytes and is reported as a network failure.
    tronquee.longueur_declaree = 10;
    serveur().scripter(ROUTE_IMAGE, {tronquee});
    EXPECT_THROW(wikipedia::telecharger(IMAGE, 1000), wikipedia::EchecReseau);
}

TEST_F(Telechargement, UneErreurHttpEchoue) {
    serveur().scripter(
        ROUTE_IMAGE, {ReponseScriptee::texte(404, "absent"), ReponseScriptee::texte(503, "lent")});
    // The statuses follow the order of the script. A 503 ends a download at once with ErreurHttp,
    // whereas requete() takes it as a demand to slow down and tries again.
    for (long statut : {404L, 503L}) {
        try {
            wikipedia::telecharger(IMAGE, 1000);
            FAIL();
        } catch (const wikipedia::ErreurHttp& e) {
            EXPECT_EQ(e.statut(), statut);
        }
    }
    EXPECT_EQ(serveur().requetes().size(), 2u);  // ni nouvelle tentative ni attente
}

TEST_F(Telechargement, RefusPendantUnImportEnLotSaufPourSonFil) {
    wikipedia::remplacer_bloque_par_lot([] { return true; });
    serveur().toujours(ROUTE_IMAGE, reponse_image());
    try {
        wikipedia::telecharger(IMAGE, 1000);
        FAIL();
    } catch (const wikipedia::EchecRequete& e) {
        EXPECT_STREQ(e.what(), "une importation en lot est en cours : patiente jusqu'à sa fin");
    }
    EXPECT_TRUE(serveur().requetes().empty());
    // The lot flag belongs to the thread that sets it. Setting it in a thread of its own lets this
    // one through while the hook still answers true, and leaves the test's thread unmarked.
    std::thread import([] {
        wikipedia::local().lot = true;
        EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), GIF);
    });
    import.join();
    EXPECT_EQ(serveur().requetes().size(), 1u);
}

TEST_F(Telechargement, PartageLaPauseEtNeCompteDansAucuneMesure) {
    horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    ReponseScriptee lente = reponse_image();
    lente.delai = 0.3;
    serveur().toujours(ROUTE_IMAGE, lente);
    // Two different threads, run one after the other, show that the pause belongs to the whole
    // program and not to a thread. The gap is measured from the end of the first reply, so its 0.3
    // s delay doesn't count towards the 1 s.
    std::thread premier([] { wikipedia::telecharger(IMAGE, 1000); });
    premier.join();
    std::thread second([] { wikipedia::telecharger(IMAGE, 1000); });
    second.join();
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_GE(ecart(requetes[0].fin, requetes[1].debut), 1.0);
    EXPECT_EQ(wikipedia::mesures().requetes, 0);
    EXPECT_EQ(wikipedia::nb_mesures(), 0);
    EXPECT_EQ(requetes[1].entete("User-Agent"), wikipedia::agent());
}

// La pause d'après compte de la fin du corps, pas de l'arrivée des en-têtes : un corps lent ne
// l'écourte pas. En temps réel, car le faux serveur envoie le corps lent à l'horloge murale.
TEST_F(Telechargement, LaPauseSuivanteCompteDeLaFinDuCorps) {
    config::appliquer("PAUSE", 0.3);
    ReponseScriptee lente = reponse_image(std::string(10, 'g'));
    lente.morceau_lent = 1;
    lente.intervalle_lent = 0.05;  // 0,5 s de corps, plus que la pause
    serveur().scripter(ROUTE_IMAGE, {lente});
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::json(200, tests::JSON_OK));
    EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), std::string(10, 'g'));
    wikipedia::requete(tests::API_FR);
    auto requetes = serveur().requetes();
    ASSERT_EQ(requetes.size(), 2u);
    EXPECT_GE(ecart(requetes[0].fin, requetes[1].debut), 0.3);
}

TEST_F(Telechargement, UnCorpsQuiGoutteNeTientPasLeVerrouIndefiniment) {
    wikipedia::essais::Delais delais;
    // Bytes keep arriving every 50 ms, so a limit on silence would not end this transfer. The
    // total duration does, at 300 ms out of the 2.5 s needed.
    delais.total_telechargement = std::chrono::milliseconds(300);
    wikipedia::essais::regler_delais(delais);
    ReponseScriptee goutte = reponse_image(std::string(100, 'g'));
    goutte.morceau_lent = 2;
    goutte.intervalle_lent = 0.05;  // 2,5 s pour tout le corps
    serveur().scripter(ROUTE_IMAGE, {goutte});
    try {
        wikipedia::telecharger(IMAGE, 1000);
        FAIL();
    } catch (const wikipedia::EchecReseau& e) {
        EXPECT_EQ(e.genre(), "délai dépassé");
    }
    // Le verrou est rendu : une requête polie passe aussitôt.
    serveur().toujours({"fr.wikipedia.org", "/w/api.php"},
                       ReponseScriptee::json(200, {{"ok", true}}));
    EXPECT_EQ(wikipedia::requete(tests::API_FR)["ok"], true);
}

TEST_F(Telechargement, UneLigneDeJournalParReponseRedirectionsComprises) {
    horloge_manuelle();
    allumer_journal();
    // Autre.gif is relative and lands in the same folder. The first call uses up the 302 and ends
    // on Autre.gif; the second finds the 404 at the original address. That makes three journal
    // lines for two calls, and the manual clock, which nothing moves here, gives them all 0 ms.
    serveur().scripter(ROUTE_IMAGE,
                       {redirection(302, "Autre.gif"), ReponseScriptee::texte(404, "absent")});
    serveur().toujours({tests::HOTE_UPLOAD, "/wikipedia/commons/a/ab/Autre.gif"}, reponse_image());
    testing::internal::CaptureStdout();  // écho du journal
    EXPECT_EQ(wikipedia::telecharger(IMAGE, 1000), GIF);
    EXPECT_THROW(wikipedia::telecharger(IMAGE, 1000), wikipedia::ErreurHttp);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             "WIKIPEDIA GET upload.wikimedia.org Chat.gif → 302 (0 ms)",
                             "WIKIPEDIA GET upload.wikimedia.org Autre.gif → 200 (0 ms)",
                             "WIKIPEDIA GET upload.wikimedia.org Chat.gif → 404 (0 ms)",
                         }));
}
