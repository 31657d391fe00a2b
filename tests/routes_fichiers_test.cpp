// Les fichiers de l'utilisateur servis par le serveur local : sons avec leurs plages d'octets,
// envoi et suppression d'un son, logo et icône. Les plages et les longueurs qui mentent passent
// par le vrai serveur sur 127.0.0.1 ; les tables de refus, par l'échange en mémoire.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/sons.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Checks the routes that serve, receive and delete the user's files by comparing status, headers,
// body and what is left on disk. Tests put files in the folders of a temporary collection, then
// send requests either straight to the route table or, through the derived fixture, to a server
// running on its own thread. The table and the server read the same folders, so what a test writes
// is what the routes see. With the real server, files and settings are put in place before it
// starts, and it is stopped and joined before the collection goes away.
constexpr const char* JETON = "JetonDesFichiersEssai1";

// The stream is a temporary, so it is flushed and closed at the end of the statement and a request
// sent right after finds the whole file. Binary mode keeps the bytes as given on platforms that
// translate line ends.
void ecrire(const fs::path& chemin, const std::string& octets) {
    fs::create_directories(chemin.parent_path());
    std::ofstream(chemin, std::ios::binary) << octets;
}

// Un MP3 minimal : l'étiquette ID3 en tête, puis `taille` octets en tout.
std::string mp3(std::size_t taille = 128, char remplissage = 'x') {
    std::string octets = "ID3";
    // The floor of 3 keeps resize from cutting the tag itself. mp3(63) gives the 3 tag bytes plus
    // 60 fillers; another filler gives a file of the same size with different content.
    octets.resize(std::max<std::size_t>(taille, 3), remplissage);
    return octets;
}

// 1000 octets tous différents d'une position à l'autre (modulo 251) : une plage se reconnaît.
std::string octets_numerotes(std::size_t taille) {
    std::string octets = "ID3";
    // Each byte encodes its own position, so a range that starts one byte off is noticed: position
    // 500 holds 500 - 251 = 249, position 501 holds 250, and position 502 starts again at 0.
    for (std::size_t i = 3; i < taille; ++i) octets += static_cast<char>(i % 251);
    return octets;
}

class Fichiers : public ::testing::Test {
  protected:
    // Takes a pointer to member so that a test names the folder it wants, and reads the configured
    // folders at each call, when the temporary collection is already in place.
    fs::path dossier(fs::path config::Dossiers::*membre) const {
        return (*config::dossiers()).*membre;
    }

    // Goes through the routing table rather than a handler, so tests see the status and JSON that
    // routing produces from a refusal. The request is taken by value, which lets callers hand over
    // temporaries.
    tests::ReponseMemoire demander(tests::RequeteMemoire requete) {
        return tests::aiguiller(requete, table);
    }
    tests::ReponseMemoire obtenir(const std::string& cible) {
        tests::RequeteMemoire requete;
        requete.methode = "GET";
        requete.cible = cible;
        return demander(requete);
    }
    // The name goes into the target as it stands, so a caller that needs escapes writes them
    // itself. The method is left at the default of the in-memory request. longueur overrides the
    // announced size, which is how a test makes it disagree with the body.
    tests::ReponseMemoire televerser(const std::string& nom, const std::string& corps,
                                     std::optional<std::string> longueur = std::nullopt) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/sons/televerser?nom=" + nom;
        requete.corps = corps;
        if (longueur) requete.entetes.emplace_back("Content-Length", *longueur);
        return demander(requete);
    }

    // Members are built in this order and destroyed in reverse: the temporary collection must
    // exist before the route table is made and must outlive it.
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
};

// --- Envoi et suppression d'un son --------------------------------------------------------------

TEST_F(Fichiers, UnEnvoiEstBorneSurSaLongueurAnnonceeAvantToutLecture) {
    const std::string phrase = "fichier vide ou trop lourd (60 Mo au maximum)";
    // Absent, zero, negative and non-numeric lengths all give 400, while one byte over the maximum
    // gives 413. The sentence is the same in the five cases, so only the status tells them apart.
    const std::pair<std::optional<std::string>, int> cas[] = {
        {std::nullopt, 400},  // sans Content-Length : le corps vide n'en ajoute pas
        {"0", 400},          {"-5", 400},
        {"douze", 400},      {std::to_string(sons::TAILLE_MAX + 1), 413},
    };
    for (const auto& [longueur, statut] : cas) {
        // When a length is announced, a valid 128-byte sound goes with it, so the refusal can only
        // come from the header. The zero count of bytes read confirms that the body was not
        // touched.
        auto reponse = televerser("a.mp3", longueur ? mp3() : "", longueur);
        EXPECT_EQ(reponse.statut, statut) << longueur.value_or("absente");
        EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}}));
        EXPECT_EQ(reponse.octets_lus, 0u);
    }
    EXPECT_FALSE(fs::exists(dossier(&config::Dossiers::DOSSIER_SONS) / "a.mp3"));
}

TEST_F(Fichiers, UnEnvoiCoupeAvantSaLongueurNEstJamaisRange) {
    // 500 bytes arrive for 1000 announced. The header alone is acceptable here, so the shortfall
    // only shows while the body is being read.
    auto reponse = televerser("coupe.mp3", mp3(500), "1000");
    EXPECT_EQ(reponse.statut, 400);
    EXPECT_EQ(reponse.json(), Json({{"erreur", "envoi interrompu"}}));
    EXPECT_TRUE(sons::lister().empty());
}

TEST_F(Fichiers, UnSonEnvoyeEstRangeSousSonNomPropreEtSesRefusPassentTelsQuels) {
    // Once decoded, the name is a full Windows path. Only its last component is kept, and the
    // extension is lowered: C:\Musique\Pluie d'été.MP3 becomes Pluie d'été.mp3.
    auto premier = televerser("C%3A%5CMusique%5CPluie%20d'%C3%A9t%C3%A9.MP3", mp3());
    ASSERT_EQ(premier.statut, 200) << premier.corps;
    EXPECT_EQ(premier.json(), Json({{"ok", true},
                                    {"nom", "Pluie d'été.mp3"},
                                    {"sons", Json::array({"Pluie d'été.mp3"})}}));
    // The same name with the same bytes gives back the existing name and adds nothing. On the next
    // line the filler changes the content, so the name is taken by another sound and the new one
    // gets the suffix -2.
    EXPECT_EQ(televerser("Pluie d'été.mp3", mp3()).json()["nom"], "Pluie d'été.mp3");
    EXPECT_EQ(televerser("Pluie d'été.mp3", mp3(128, 'y')).json()["nom"], "Pluie d'été-2.mp3");

    const std::pair<std::string, std::string> refus[] = {
        {"", "format non accepté : mp3, ogg, opus, wav, m4a, aac, flac ou webm"},
        {"note.mp3",
         "ce fichier n'est pas un son valide (son contenu ne correspond pas à son extension)"},
        {"court.mp3", "fichier vide ou trop court"},
    };
    for (const auto& [nom, phrase] : refus) {
        // Each body isolates one reason for refusal: 63 bytes is too short where 128 passes, 3000
        // letters t are long enough but lack the tag, and the empty name comes with a valid sound
        // so that only the name is at fault.
        auto corps = nom == "court.mp3"  ? mp3(63)
                     : nom == "note.mp3" ? std::string(3000, 't')
                                         : mp3();
        auto reponse = televerser(nom, corps);
        EXPECT_EQ(reponse.statut, 400) << nom;
        EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}})) << nom;
    }
    // Two files remain from the three accepted sends, the original and the -2. Neither the
    // repeated send nor the three refusals left anything.
    EXPECT_EQ(sons::lister().size(), 2u);
}

TEST_F(Fichiers, UnSonSeSupprimeParSonNomSimpleSeulement) {
    ecrire(dossier(&config::Dossiers::DOSSIER_SONS) / "pluie.mp3", mp3());
    // This file really exists outside the sound folder, so the refusal of ../x.mp3 below cannot be
    // explained by a missing target. The last check of the test makes sure it is still there.
    ecrire(collection.racine() / "x.mp3", mp3());
    // The body is parsed from text so that the table can also send values that are not objects,
    // such as a bare array or string.
    auto supprimer = [&](const std::string& corps) {
        return demander(tests::poster_json("/api/sons/supprimer", Json::parse(corps)));
    };
    EXPECT_EQ(supprimer(R"({"nom": "pluie.mp3"})").json(),
              Json({{"ok", true}, {"sons", Json::array()}}));
    // The first case repeats the deletion that just succeeded, so it now finds nothing. A wrong
    // type or a missing key still gets the sound's own sentence, but a body that is not an object
    // gets the more general one.
    const std::pair<const char*, const char*> cas[] = {
        {R"({"nom": "pluie.mp3"})", "son introuvable"},
        {R"({"nom": "../x.mp3"})", "son introuvable"},
        {R"({"nom": 5})", "son introuvable"},
        {R"({})", "son introuvable"},
        {R"(["pluie.mp3"])", "introuvable"},
        {R"("pluie.mp3")", "introuvable"},
    };
    for (const auto& [corps, phrase] : cas) {
        auto reponse = supprimer(corps);
        EXPECT_EQ(reponse.statut, 404) << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}})) << corps;
    }
    EXPECT_TRUE(fs::exists(collection.racine() / "x.mp3"));
}

// Une restauration passée entre l'admission d'un envoi (son corps lu) et sa pose : la pose est
// refusée, et les dossiers (sons, magasin d'images, profil) restent tels que la restauration les a
// laissés.
TEST_F(Fichiers, UnEnvoiLuAvantUneRestaurationNeSePosePasDansLesDossiersRestaures) {
    // This variable shares its name with the namespace sons. The call sons::lister() further down
    // still compiles, because a name followed by :: is looked up without considering variables.
    const fs::path sons = dossier(&config::Dossiers::DOSSIER_SONS);
    ecrire(sons / "restaure.mp3", mp3());
    std::optional<base::CycleDeRequete> admission;
    auto restauration_passee = [&] {
        // emplace ends the previous admission, then opens a new one, so each admission starts
        // before the restoration that follows it.
        admission.emplace(true);
        auto fil = std::async(std::launch::async, [] {
            // The suspension is local to the task: it is taken, begun and released before the
            // future is ready. When get() returns, the restoration is over and the handler does
            // not run in the middle of it.
            auto suspension = base::suspendre_les_ecritures(std::chrono::seconds(60));
            if (suspension) suspension->commencer();
            return suspension.has_value();
        });
        // A fatal assertion only leaves the function it is in, here the lambda. It also requires
        // that this lambda return nothing.
        ASSERT_TRUE(fil.get());
    };
    // Le gestionnaire seul : la porte (le jeton de la page d'avant) est passée à l'admission ; le
    // refus sort en 409 par l'aiguillage.
    auto gestionnaire = [&](std::string_view chemin) {
        for (const auto& route : table.lignes())
            if (route.chemin == chemin) return route.gestion;
        return serveur::Gestion{};
    };
    // Les fichiers du dossier du programme, la base à part.
    const std::string base_nom = dossier(&config::Dossiers::FICHIER_BASE).filename().string();
    auto fichiers = [&] {
        // A set makes the comparison independent of the order in which the directory is walked.
        // Only paths are compared, not contents.
        std::set<fs::path> vus;
        for (const auto& entree : fs::recursive_directory_iterator(collection.racine()))
            if (entree.is_regular_file() &&
                !entree.path().filename().string().starts_with(base_nom))
                vus.insert(entree.path());
        return vus;
    };
    const auto avant = fichiers();
    // The first member is the path as the table stores it, without a query, because the lookup
    // compares it exactly. The request carries the full target, with ?nom= where there is one.
    const std::pair<const char*, tests::RequeteMemoire> envois[] = {
        {"/api/sons/televerser",
         tests::poster_texte("/api/sons/televerser?nom=nouveau.mp3", mp3())},
        {"/api/sons/supprimer",
         tests::poster_json("/api/sons/supprimer", {{"nom", "restaure.mp3"}})},
        {"/api/createur/image", tests::poster_texte("/api/createur/image", tests::png_reel(8, 8))},
        {"/api/booster/image", tests::poster_texte("/api/booster/image", tests::png_reel(8, 8))},
        {"/api/profil/photo/televerser",
         tests::poster_texte("/api/profil/photo/televerser", tests::png_reel(8, 8))},
    };
    for (const auto& [chemin, requete] : envois) {
        // The restoration is replayed for each send, so every handler runs with an admission older
        // than the latest restoration.
        restauration_passee();
        EXPECT_THROW(tests::executer(requete, gestionnaire(chemin)), base::EcritureRefusee)
            << chemin;
    }
    admission.reset();
    EXPECT_EQ(fichiers(), avant);
    EXPECT_EQ(sons::lister(), std::vector<std::string>{"restaure.mp3"});
}

// --- Logo et icône ------------------------------------------------------------------------------

TEST_F(Fichiers, LeLogoSuitLeChoixDonneEtSaTailleEstVueAvantToutLecture) {
    auto logos = dossier(&config::Dossiers::DOSSIER_LOGO);
    EXPECT_EQ(obtenir("/logo").json(), Json({{"erreur", "aucun logo"}}));
    ecrire(logos / "logo.webp", "RIFF....WEBP");
    ecrire(logos / "logo.png", tests::entete_png(40, 20));
    ecrire(logos / "dessin.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    struct Cas {
        std::string cible;
        int statut;
        std::string type;
    };
    // No parameter, an empty one and auto all pick the logo by themselves. A well-formed name with
    // no file, or aucun, gives 404; a path, a leading dot, another extension or AUTO in capitals
    // gives 400, so the keyword is case-sensitive.
    const Cas cas[] = {
        {"/logo", 200, "image/png"},
        {"/logo?fichier=", 200, "image/png"},
        {"/logo?fichier=auto", 200, "image/png"},
        {"/logo?fichier=dessin.svg", 200, "image/svg+xml"},
        {"/logo?fichier=aucun", 404, ""},
        {"/logo?fichier=absent.png", 404, ""},
        {"/logo?fichier=../x.png", 400, ""},
        {"/logo?fichier=.cache.png", 400, ""},
        {"/logo?fichier=notes.txt", 400, ""},
        {"/logo?fichier=AUTO", 400, ""},
    };
    for (const auto& [cible, statut, type] : cas) {
        auto reponse = obtenir(cible);
        EXPECT_EQ(reponse.statut, statut) << cible;
        if (statut != 200) continue;
        EXPECT_EQ(reponse.entete("Content-Type"), type) << cible;
        // An SVG can hold scripts and outside references. The policy blocks them when the image is
        // opened as a page and lets only its inline styles through; the PNG answers carry it too.
        EXPECT_EQ(reponse.entete("Content-Security-Policy"),
                  "default-src 'none'; style-src 'unsafe-inline'; sandbox");
        EXPECT_EQ(reponse.entete("Cache-Control"), "no-store");
    }
    // The slash is escaped here, and the refusal is the same as for ../x.png: the name is judged
    // after decoding.
    EXPECT_EQ(obtenir("/logo?fichier=..%2Fx.png").json(),
              Json({{"erreur", "choix de logo invalide"}}));

    // Un fichier creux d'un octet de trop : refusé sur sa taille, sans être lu.
    fs::resize_file(logos / "logo.png", logo::TAILLE_MAX + 1);
    auto gros = obtenir("/logo");
    EXPECT_EQ(gros.statut, 413);
    EXPECT_EQ(gros.json(), Json({{"erreur", "logo trop volumineux"}}));
}

TEST_F(Fichiers, LIconeEstLaMemeSousSesDeuxCheminsEtLIcoPasseAvantLePng) {
    EXPECT_EQ(obtenir("/favicon").json(), Json({{"erreur", "aucun favicon"}}));
    auto icones = dossier(&config::Dossiers::DOSSIER_ICO);
    ecrire(icones / "favicon.png", tests::entete_png(32, 32, 64));
    ecrire(icones / "favicon.ico", "pas une icône");  // refusée : le PNG la remplace
    // The path asks for an .ico but the PNG is what gets served, so the content type must follow
    // the file chosen and not the address requested.
    auto png = obtenir("/favicon.ico");
    ASSERT_EQ(png.statut, 200);
    EXPECT_EQ(png.entete("Content-Type"), "image/png");
    EXPECT_EQ(png.entete("Content-Security-Policy"), "default-src 'none'; sandbox");
    // The query has no effect on the choice: /favicon?v=123 returns the same bytes as
    // /favicon.ico.
    EXPECT_EQ(obtenir("/favicon?v=123").corps, png.corps);
}

// --- Le vrai serveur ----------------------------------------------------------------------------

class ServeurFichiers : public Fichiers {
  protected:
    // The server is created before the thread starts, because the thread uses serveur_ at once.
    // Tests call this after writing their files and settings; the options are a parameter so that
    // one test can open network mode.
    void demarrer(serveur::Options options = {false, 0, 1, std::chrono::seconds(5)}) {
        serveur_ = serveur::creer_serveur(JETON, options,
                                          projet::routes_du_programme(tests::fils_du_programme()));
        fil_ = std::thread([this] { serveur_->servir(); });
    }
    // Does nothing if the test never started the server. Otherwise the stop must come before the
    // join, which waits for servir() to return; destroying a thread that is still joinable would
    // end the whole program.
    void TearDown() override {
        if (!serveur_) return;
        serveur_->arreter();
        fil_.join();
    }
    tests::ReponseHttp envoyer(std::string_view methode, std::string_view cible,
                               std::vector<std::pair<std::string, std::string>> entetes = {},
                               std::string_view corps = "") {
        // The port is asked from the running server, then used both for the connection and for
        // building the request.
        auto port = serveur_->port();
        return tests::echanger(port, tests::requete_http(methode, cible, port, entetes, corps));
    }

    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

TEST_F(ServeurFichiers, UnSonSeSertParPlagesDOctets) {
    const std::string octets = octets_numerotes(1000);
    ecrire(dossier(&config::Dossiers::DOSSIER_SONS) / "Pluie.MP3", octets);
    demarrer();
    // Thirty digits do not fit in a 64-bit integer, which holds 20 at most. Parentheses are
    // needed, since braces would build a string from a list of two characters.
    const std::string trente(30, '9');
    struct Cas {
        std::string range;
        int statut;
        std::string content_range;
        std::size_t debut;
        std::size_t longueur;
    };
    // Ends are inclusive, so 0-10 is 11 bytes, and -500 means the last 500, from 1000 - 500 = 500.
    // An end past the file is cut to 999. A range that selects no byte gives 416, while a header
    // that is not understood, including one with two ranges, is ignored and the whole file is sent
    // with 200.
    const Cas cas[] = {
        {"", 200, "", 0, 1000},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=500-99999", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {" \tbytes=0-10  ", 206, "bytes 0-10/1000", 0, 11},
        {"bytes=0-" + trente, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5-3", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=" + trente + "-", 416, "bytes */1000", 0, 0},
        {"bytes=-", 200, "", 0, 1000},
        {"bytes=0-1,5-9", 200, "", 0, 1000},
        {"Bytes=0-10", 200, "", 0, 1000},
        {"bytes= 0-10", 200, "", 0, 1000},
        {"items=0-10", 200, "", 0, 1000},
    };
    for (const auto& c : cas) {
        std::vector<std::pair<std::string, std::string>> entetes;
        // An empty string in the table means that no Range header is sent, not that an empty one
        // is.
        if (!c.range.empty()) entetes.emplace_back("Range", c.range);
        auto reponse = envoyer("GET", "/son?fichier=Pluie.MP3", entetes);
        ASSERT_EQ(reponse.statut, c.statut) << c.range;
        // Reading a missing header with [] yields an empty string, so the empty value in the table
        // means the header is absent.
        EXPECT_EQ(reponse.entetes["content-range"], c.content_range) << c.range;
        EXPECT_EQ(reponse.corps, octets.substr(c.debut, c.longueur)) << c.range;
        EXPECT_EQ(reponse.entetes["content-length"], std::to_string(c.longueur)) << c.range;
        // The 416 answer describes no content, so it must lack a type and cache rules. Their
        // absence is tested with contains, because [] would create the entry.
        if (c.statut == 416) {
            EXPECT_FALSE(reponse.entetes.contains("content-type")) << c.range;
            EXPECT_FALSE(reponse.entetes.contains("cache-control")) << c.range;
            continue;
        }
        EXPECT_EQ(reponse.entetes["content-type"], "audio/mpeg");
        EXPECT_EQ(reponse.entetes["accept-ranges"], "bytes");
        EXPECT_EQ(reponse.entetes["cache-control"], "private, max-age=600");
        EXPECT_EQ(reponse.entetes["content-security-policy"], "default-src 'none'; sandbox");
    }
}

TEST_F(ServeurFichiers, UnLongSonArriveEntierEtUnNomDouteuxNeSortPasDuDossier) {
    auto sons = dossier(&config::Dossiers::DOSSIER_SONS);
    const std::string long_son = octets_numerotes(3 * 262144 + 17);
    // The first four bytes are replaced, not added to, so the file keeps the size of long_son: 3 ×
    // 262144 + 17 = 786449 bytes.
    ecrire(sons / "musique.ogg", "OggS" + long_son.substr(4));
    ecrire(sons / "vide.wav", "");
    ecrire(collection.racine() / "x.mp3", mp3());
    // The link has a valid sound name and sits inside the folder, but its target is outside. It is
    // refused like a path that climbs out.
    fs::create_symlink(collection.racine() / "x.mp3", sons / "lien.mp3");
    ecrire(sons / "notes.txt", "texte");
    demarrer();
    EXPECT_EQ(envoyer("GET", "/son?fichier=musique.ogg").corps.size(), long_son.size());
    auto vide = envoyer("GET", "/son?fichier=vide.wav");
    EXPECT_EQ(vide.statut, 200);
    EXPECT_EQ(vide.entetes["content-length"], "0");
    // An empty file is served normally without a range, but it has no byte 0, so even bytes=0-
    // cannot be satisfied.
    EXPECT_EQ(
        envoyer("GET", "/son?fichier=vide.wav", {{"Range", "bytes=0-"}}).entetes["content-range"],
        "bytes */0");
    // notes.txt and the link's target do exist, yet they get the same answer as an absent file, so
    // the reply does not reveal which names are real.
    for (const char* nom : {"../x.mp3", "a/b.mp3", "notes.txt", "lien.mp3", "", "absent.mp3"}) {
        auto reponse = envoyer("GET", std::string("/son?fichier=") + nom);
        EXPECT_EQ(reponse.statut, 404) << nom;
        EXPECT_EQ(Json::parse(reponse.corps), Json({{"erreur", "son introuvable"}})) << nom;
    }
    EXPECT_EQ(envoyer("GET", "/son").statut, 404);
}

TEST_F(ServeurFichiers, UnEnvoiDontLaLongueurMentEstRefuseSansRienRanger) {
    demarrer();
    auto port = serveur_->port();
    // The request is written by hand to announce 5000 bytes and send 300. It carries the token the
    // server was created with, so it gets past that check and reaches the reading of the body.
    std::string requete =
        "POST /api/sons/televerser?nom=a.mp3 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Jeton: " + JETON + "\r\nContent-Length: 5000\r\n\r\n" + mp3(300);
    auto reponse = tests::echanger(port, requete);
    EXPECT_EQ(reponse.statut, 400);
    EXPECT_EQ(Json::parse(reponse.corps), Json({{"erreur", "envoi interrompu"}}));
    EXPECT_TRUE(sons::lister().empty());
    // The partial file must be gone too, not just missing from the list of sounds.
    EXPECT_FALSE(fs::exists(dossier(&config::Dossiers::DOSSIER_SONS) / "a.mp3.partiel"));
}

TEST_F(ServeurFichiers, LIconeSeSertAvantLeCodeDAccesDuModeReseau) {
    // Both settings are applied before the server starts, and the code is stored hashed, never in
    // clear.
    config::appliquer("ACCES_RESEAU", "reseau");
    config::appliquer("ACCES_CODE", commun::hacher_secret("code-secret-42"));
    ecrire(dossier(&config::Dossiers::DOSSIER_ICO) / "favicon.png", tests::entete_png(32, 32, 64));
    demarrer({true, 0, 1, std::chrono::seconds(5)});
    const std::vector<std::pair<std::string, std::string>> tunnel = {
        {"Host", "tunnel.example"}, {"X-Forwarded-For", "203.0.113.7"}};
    // These headers make the request look relayed from another machine. Neither the logo nor the
    // sound exists in this test, yet they give 303 and not 404: the access code is asked for
    // before the route looks for its file, and only the icon paths are exempt.
    EXPECT_EQ(envoyer("GET", "/favicon", tunnel).statut, 200);
    EXPECT_EQ(envoyer("GET", "/favicon.ico", tunnel).statut, 200);
    EXPECT_EQ(envoyer("GET", "/logo", tunnel).statut, 303);
    EXPECT_EQ(envoyer("GET", "/son?fichier=a.mp3", tunnel).statut, 303);
}

}  // namespace
