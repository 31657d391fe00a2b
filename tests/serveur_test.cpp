/*
 * Runs a real local server on its own thread and talks to it over HTTP, to check what surrounds a
 * handler: host, origin, token, session and other route conditions, body reading, and the turning
 * of exceptions into replies and journal lines. The fixture creates the server from a table that
 * joins program routes with trial routes, sends raw requests, and stops the thread before
 * destroying the server. A derived fixture adds network mode, an access code and a clock moved by
 * hand, for sessions and waiting times. A few tests need no server and examine route tables or
 * settings directly. Tests that switch on the shared importation flag plug it in and unplug it
 * themselves.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/journal_actif.hpp"
#include "tessilombe/acces.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/journal_routes/routes.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
using nlohmann::json;
using tests::echanger;
using tests::requete_http;

namespace {

// The refused tokens further down are built from this one: one differs by its last letter, another
// has the same 22 bytes but ends with a two-byte character, and a third is cut short.
constexpr const char* JETON = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* CODE = "code-secret-42";

// Routes d'essai ajoutées à celles du programme : elles montrent ce que font les portes et
// l'échange autour d'un gestionnaire.
using Json = nlohmann::ordered_json;

// The limit of 2000 bytes is what the body tests lean on: 2000 passes, 2001 is refused.
serveur::Reponse echo_json(serveur::Echange& echange) {
    return Json{{"ok", true}, {"recu", echange.json_du_corps(echange.longueur(), 2000)}};
}

// Les corps imbriqués de la taille qu'un vrai formulaire accepte.
serveur::Reponse echo_grand(serveur::Echange& echange) {
    // The limit has to stay above the largest nested body sent, a million levels or 2,000,001
    // bytes, or that body would be refused for its size and not for its depth.
    return Json{{"ok", true}, {"recu", echange.json_du_corps(echange.longueur(), 4'000'000)}};
}

// The tag in the message is there to be searched for: it must arrive unchanged in a JSON error and
// escaped in an HTML page.
serveur::Reponse panne(serveur::Echange&) {
    throw std::logic_error("panne d'essai <b>");
}

// Used where the route's conditions are under test, so a 200 means that the request got past them.
serveur::Reponse reponse_ok(serveur::Echange&) {
    return Json{{"ok", true}};
}

serveur::Reponse refus_simple(serveur::Echange&) {
    throw Refus("phrase du refus");
}

// Carries no text from here: the 409 and its sentence come from the way this exception type is
// answered.
serveur::Reponse paquet_en_cours(serveur::Echange&) {
    throw paquet::PaquetEnCours();
}

serveur::Reponse paquet_impossible(serveur::Echange&) {
    throw paquet::PaquetImpossible("Wikipédia ne répond pas.");
}

// The null "erreur" member marks a place: the sentence is written there, after "refus". Without it
// the sentence comes first, as the next handler shows.
serveur::Reponse refus_avec_membres(serveur::Echange&) {
    throw Refus("phrase du refus", 403, Json{{"refus", "profil"}, {"erreur", nullptr}});
}

serveur::Reponse refus_avec_membre_apres(serveur::Echange&) {
    throw Refus("Tor est introuvable.", 404, Json{{"tor", {{"etat", "absent"}}}});
}

// The system error is thrown inside travailler, which ties it to the write prefix. The client then
// gets the prefix and a French sentence, while the text with the tag goes to the journal.
serveur::Reponse stockage_en_panne(serveur::Echange&) {
    serveur::travailler(serveur::PREFIXE_ECRITURE, [] {
        throw std::system_error(EIO, std::generic_category(), "disque <b>");
    });
    return Json{{"ok", true}};
}

// The lambda runs once the reply has started, so its exception comes too late to change the status
// 200 that the client receives.
serveur::Reponse panne_apres_entete(serveur::Echange&) {
    return serveur::Reponse::flux(200, "application/x-ndjson; charset=utf-8", {},
                                  [](Sortie& sortie) {
                                      sortie.ecrire("{\"type\":\"plan\"}\n");
                                      throw std::logic_error("panne au milieu du flux");
                                  });
}

// Une réponse entière déjà partie, puis un refus : il n'en part pas de seconde.
serveur::Reponse refus_apres_reponse(serveur::Echange&) {
    return serveur::Reponse::flux(200, serveur::TYPE_JSON, {{"Content-Length", "11"}},
                                  [](Sortie& sortie) {
                                      // These are exactly the 11 bytes announced in
                                      // Content-Length, so the client holds a complete reply
                                      // before the refusal is thrown.
                                      sortie.ecrire(R"({"ok":true})");
                                      throw Refus("trop tard");
                                  });
}

// This handler and the next two answer with the name of their table line, which is how a test
// learns which route was chosen.
serveur::Reponse nommer_prefixe_court(serveur::Echange&) {
    return Json{{"ligne", "court"}};
}

serveur::Reponse nommer_prefixe_long(serveur::Echange&) {
    return Json{{"ligne", "long"}};
}

serveur::Reponse nommer_exacte(serveur::Echange&) {
    return Json{{"ligne", "exacte"}};
}

// Une page d'essai à la place des pages de la collection, qui demandent une base et les modèles.
serveur::Reponse page_essai(serveur::Echange& echange) {
    return serveur::Reponse::page("<p>Tessilombe " + echange.jeton() + "</p>");
}

using serveur::Correspondance;
using serveur::Methode;
using serveur::Porte;

// Trial routes come in pairs that differ by one trait. "/essai/panne" answers a failure with a
// page and "/api/essai/panne" with JSON; Porte::EchecsJson brings JSON to a path outside "/api/".
// "/api/reserve/remplir" combines two conditions so that their order can be observed.
const serveur::Route ROUTES_ESSAI[] = {
    {Methode::Get, "/", page_essai},
    {Methode::Get, "/paquets", page_essai},
    {Methode::Post, "/essai/echo", echo_json, Porte::EchecsJson},
    {Methode::Post, "/essai/echo-grand", echo_grand, Porte::EchecsJson},
    {Methode::Post, "/essai/panne", panne},
    {Methode::Get, "/essai/panne", panne},
    {Methode::Post, "/api/essai/panne", panne},
    {Methode::Post, "/api/essai/refus", refus_simple},
    {Methode::Post, "/api/essai/en-cours", paquet_en_cours},
    {Methode::Post, "/api/essai/impossible", paquet_impossible},
    {Methode::Get, "/essai/refus", refus_simple},
    {Methode::Post, "/api/essai/refus-membres", refus_avec_membres},
    {Methode::Post, "/api/essai/refus-membre-apres", refus_avec_membre_apres},
    {Methode::Post, "/api/essai/stockage", stockage_en_panne},
    {Methode::Get, "/essai/stockage", stockage_en_panne},
    {Methode::Get, "/essai/refus-json", refus_simple, Porte::EchecsJson},
    {Methode::Post, "/api/essai/flux", panne_apres_entete},
    {Methode::Post, "/api/essai/apres-reponse", refus_apres_reponse},
    // Un paquet d'essai qui répond tout de suite, avec les portes du vrai.
    {Methode::Post, "/api/paquet", reponse_ok, Porte::Wikipedia},
    {Methode::Post, "/api/reserve/vider", reponse_ok, Porte::Avance},
    {Methode::Post, "/api/reserve/remplir", reponse_ok, Porte::Wikipedia | Porte::Avance},
    {Methode::Get, "/essai/avance", reponse_ok, Porte::Avance},
    {Methode::Get, "/favicon", reponse_ok, Porte::SansSession},
    {Methode::Get, "/essai/fichiers/", reponse_ok, Porte::Aucune, Correspondance::Prefixe},
    {Methode::Get, "/essai/n/", nommer_prefixe_court, Porte::Aucune, Correspondance::Prefixe},
    {Methode::Get, "/essai/n/long/", nommer_prefixe_long, Porte::Aucune, Correspondance::Prefixe},
    {Methode::Get, "/essai/n/long/x", nommer_exacte},
};

// Adding a line whose method, path and kind of match are already present throws std::logic_error,
// so a trial route must not repeat one of the program routes joined here.
serveur::TableRoutes tables_d_essai() {
    serveur::TableRoutes table;
    table.ajouter(serveur::routes_du_serveur());
    table.ajouter(journal_routes::routes());
    table.ajouter(ROUTES_ESSAI);
    return table;
}

// Kept outside the fixture because the plain function below, handed to the server as a hook, has
// no object to read it from. It therefore survives a test, and SetUp resets it.
bool importation_en_cours = false;
bool importation() {
    return importation_en_cours;
}

// A test calls demarrer itself, once it has prepared the settings or the journal it needs. The
// server belongs to the fixture and runs on fil_, while the test body acts as the client.
class ServeurLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        config::initialiser(dossier_.chemin());
        importation_en_cours = false;
    }

    // The server is stopped before the clock is replaced, so no request is still being handled at
    // that moment. The call is harmless when a test has already stopped it.
    void TearDown() override {
        arreter();
        horloge::remplacer(nullptr);
    }

    // Port 0 lets the system choose a free port, and the 1 after it is the number of ports tried.
    // The first option is the network mode and the last is the waiting time on a connection. Two
    // starts need a stop between them, since assigning over a running std::thread ends the
    // program.
    void demarrer(serveur::Options options = {false, 0, 1, std::chrono::seconds(5)}) {
        serveur_ = serveur::creer_serveur(JETON, options, tables_d_essai());
        fil_ = std::thread([this] { serveur_->servir(); });
    }

    // The order matters: servir must be told to return before join can finish, and the server may
    // be destroyed only after its thread has ended. The early return allows a second call, from
    // TearDown for instance.
    void arreter() {
        if (!serveur_) return;
        serveur_->arreter();
        fil_.join();
        serveur_.reset();
    }

    std::uint16_t port() const { return serveur_->port(); }

    // Adds no token, which lets the tests see a request without one. A Host given in the headers
    // takes the place of the usual one, so a case can claim another name or port.
    tests::ReponseHttp envoyer(std::string_view methode, std::string_view cible,
                               std::vector<std::pair<std::string, std::string>> entetes = {},
                               std::string_view corps = "") {
        return echanger(port(), requete_http(methode, cible, port(), entetes, corps));
    }

    tests::ReponseHttp poster(std::string_view cible, std::string_view corps,
                              std::vector<std::pair<std::string, std::string>> entetes = {}) {
        // The list was taken by value, so adding the token leaves the caller's table of cases
        // unchanged.
        entetes.emplace_back("X-Jeton", JETON);
        return envoyer("POST", cible, entetes, corps);
    }

    // Parsing without exceptions turns a broken body into a discarded value, so the comparison
    // fails with its message and the test does not abort. This json type sorts its keys: tests
    // that care about member order compare the raw body.
    static json erreur_de(const tests::ReponseHttp& reponse) {
        return json::parse(reponse.corps, nullptr, false);
    }

    // Members are destroyed in reverse order, so the folder outlives the server and its thread.
    tests::DossierTemporaire dossier_;
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

TEST_F(ServeurLocal, LesReponsesSontEnHttp10AvecLesEntetesCommunsEtLaConnexionFermee) {
    demarrer();
    auto reponse = envoyer("GET", "/");
    ASSERT_EQ(reponse.statut, 200);
    EXPECT_TRUE(reponse.brut.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(reponse.entetes["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(reponse.entetes["cache-control"], "no-store");
    EXPECT_EQ(reponse.entetes["x-content-type-options"], "nosniff");
    // The announced length must equal the bytes received, not a count of characters.
    EXPECT_EQ(reponse.entetes["content-length"], std::to_string(reponse.corps.size()));
    // The page writes the token it gets from the exchange, which proves that the one given to
    // creer_serveur reaches the handlers.
    EXPECT_NE(reponse.corps.find(JETON), std::string::npos);
    EXPECT_NE(reponse.corps.find("Tessilombe"), std::string::npos);
}

TEST_F(ServeurLocal, UneRequeteIllisibleOuTropLongueRecoit400) {
    demarrer();
    EXPECT_EQ(echanger(port(), "n'importe quoi\r\n\r\n").statut, 400);
    // The request is well formed but has a header of 20,000 characters, so its size alone explains
    // the 400.
    auto longue = requete_http("GET", "/", port(), {{"X-Remplissage", std::string(20000, 'x')}});
    EXPECT_EQ(echanger(port(), longue).statut, 400);
    // A readable request with an unsupported method is told apart from a malformed one: it gets
    // 405 and the list of accepted methods.
    auto autre = envoyer("DELETE", "/");
    EXPECT_EQ(autre.statut, 405);
    EXPECT_EQ(autre.entetes["allow"], "GET, POST");
}

TEST_F(ServeurLocal, LesPortesDuPostPassentDansLOrdre) {
    demarrer();
    const std::string bon_hote = "127.0.0.1:" + std::to_string(port());
    struct Cas {
        const char* nom;
        const char* chemin;
        std::vector<std::pair<std::string, std::string>> entetes;
        int statut;
        const char* erreur;
    };
    // Several rows break more than one rule, and the error reveals which check ran first. An
    // unknown path with a foreign host gives 404, and a foreign host without a token is refused
    // for its host. The rows about the token keep a correct host, so that they get that far.
    const Cas cas[] = {
        // La liste des chemins passe avant l'hôte et le jeton.
        {"chemin inconnu", "/api/inconnu", {{"Host", "evil.example:80"}}, 404, "introuvable"},
        {"requête de l'adresse ignorée", "/api/inconnu?x=1", {}, 404, "introuvable"},
        {"hôte étranger",
         "/essai/echo",
         {{"Host", "evil.example:" + std::to_string(port())}},
         403,
         "hôte non autorisé"},
        {"autre port", "/essai/echo", {{"Host", "127.0.0.1:1"}}, 403, "hôte non autorisé"},
        {"deux Host",
         "/essai/echo",
         {{"Host", bon_hote}, {"Host", bon_hote}},
         403,
         "hôte non autorisé"},
        {"origine étrangère",
         "/essai/echo",
         {{"Origin", "http://evil.example"}},
         403,
         "hôte non autorisé"},
        {"origine nulle", "/essai/echo", {{"Origin", "null"}}, 403, "hôte non autorisé"},
        {"sans jeton", "/essai/echo", {}, 403, "jeton invalide"},
        {"jeton faux",
         "/essai/echo",
         {{"X-Jeton", "AbCdEfGhIjKlMnOpQrStUw"}},
         403,
         "jeton invalide"},
        {"jeton non ASCII",
         "/essai/echo",
         {{"X-Jeton", "AbCdEfGhIjKlMnOpQrSt\xc3\xa9"}},
         403,
         "jeton invalide"},
        {"jeton plus court", "/essai/echo", {{"X-Jeton", "AbCdEf"}}, 403, "jeton invalide"},
    };
    for (const auto& c : cas) {
        auto reponse = envoyer("POST", c.chemin, c.entetes, "{}");
        EXPECT_EQ(reponse.statut, c.statut) << c.nom;
        EXPECT_EQ(erreur_de(reponse), json({{"erreur", c.erreur}})) << c.nom;
    }
    // The raw comparison also fixes the form of the reply: compact, members in the order they were
    // added, and the accent kept as UTF-8 rather than escaped.
    auto bon = poster("/essai/echo", R"({"a": "é"})", {{"Origin", "http://" + bon_hote}});
    EXPECT_EQ(bon.statut, 200);
    EXPECT_EQ(bon.corps, R"({"ok":true,"recu":{"a":"é"}})");
}

TEST_F(ServeurLocal, LeGetVerifieLHoteEtLOrigineMaisPasLeJeton) {
    demarrer();
    const std::string p = std::to_string(port());
    struct Cas {
        std::vector<std::pair<std::string, std::string>> entetes;
        int statut;
    };
    // The port is part of the check, so the bare loopback address is refused. An origin must match
    // the host actually asked for: "localhost" is an accepted host, but not as the origin of a
    // request sent to the numeric address. The scheme counts too, hence the refusal of https.
    const Cas cas[] = {
        {{}, 200},
        {{{"Host", "localhost:" + p}}, 200},
        {{{"Host", "[::1]:" + p}}, 200},
        {{{"Host", "LOCALHOST:" + p}, {"Origin", "http://localhost:" + p}}, 200},
        {{{"Host", "tessilombe.example:" + p}}, 403},  // DNS rebinding : le nom d'un autre site
        {{{"Host", "127.0.0.1"}}, 403},
        {{{"Origin", "http://localhost:" + p}}, 403},  // une autre origine que l'hôte demandé
        {{{"Origin", "https://127.0.0.1:" + p}}, 403},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(envoyer("GET", "/paquets", c.entetes).statut, c.statut);
    }
    // Written by hand because the request builder supplies a Host; none at all is refused like a
    // wrong one.
    auto sans_hote = echanger(port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(sans_hote.statut, 403);
    EXPECT_EQ(envoyer("GET", "/essai/fichiers/a/b.png").statut, 200);
    auto absent = envoyer("GET", "/absent");
    EXPECT_EQ(absent.statut, 404);
    EXPECT_EQ(erreur_de(absent), json({{"erreur", "introuvable"}}));
}

TEST_F(ServeurLocal, LeCorpsJsonEstBorneDecodeEtLuJusquaSaLongueur) {
    demarrer();
    // Builds valid JSON of exactly 2000 bytes: "{}" followed by 1998 spaces. It sits on the limit,
    // where a strict comparison would wrongly refuse it.
    std::string deux_mille(2000, ' ');
    deux_mille.replace(0, 2, "{}");
    EXPECT_EQ(poster("/essai/echo", deux_mille).statut, 200);
    struct Cas {
        const char* nom;
        std::string corps;
        std::vector<std::pair<std::string, std::string>> entetes;
        const char* erreur;
    };
    // The body of 2001 spaces gets "corps invalide" and not "JSON invalide", so length is judged
    // before parsing. The last row declares 100 bytes and sends 7: the figure is within the limit,
    // and the shortage is noticed while reading.
    const Cas cas[] = {
        {"trop long", std::string(2001, ' '), {}, "corps invalide"},
        {"vide", "", {}, "corps invalide"},
        {"pas du JSON", "{pas du json", {}, "JSON invalide"},
        {"pas de l'UTF-8", "\"\xff\xfe\"", {}, "JSON invalide"},
        {"longueur qui ment", "{\"a\":1}", {{"Content-Length", "100"}}, "corps incomplet"},
    };
    for (const auto& c : cas) {
        auto reponse = poster("/essai/echo", c.corps, c.entetes);
        EXPECT_EQ(reponse.statut, 400) << c.nom;
        EXPECT_EQ(erreur_de(reponse), json({{"erreur", c.erreur}})) << c.nom;
    }
    // Une longueur qui n'est pas un nombre est une requête HTTP invalide.
    EXPECT_EQ(poster("/essai/echo", "{}", {{"Content-Length", "deux"}}).statut, 400);
}

// Repeats the opening text, puts a 1 in the middle and closes as many times: imbrique(2, "[", "]")
// gives "[[1]]". The opening text may hold a whole key, which makes nested objects.
std::string imbrique(std::size_t niveaux, std::string_view ouvre, std::string_view ferme) {
    std::string texte;
    for (std::size_t i = 0; i < niveaux; ++i) texte += ouvre;
    texte += "1";
    for (std::size_t i = 0; i < niveaux; ++i) texte += ferme;
    return texte;
}

TEST_F(ServeurLocal, UnJsonTropProfondEstRefuseSansFaireTomberLeServeur) {
    demarrer();
    // 64 niveaux passent ; un de plus, ou des centaines de milliers, sont refusés avant d'être lus
    // (copiés ou écrits, ils épuisaient la pile). Les crochets des chaînes ne comptent pas.
    EXPECT_EQ(poster("/essai/echo-grand", imbrique(64, "[", "]")).statut, 200);
    // Each key contains two brackets inside its text. Counted as nesting they would make 192
    // levels, so this passes only if strings are skipped.
    EXPECT_EQ(poster("/essai/echo-grand", imbrique(64, "{\"a[{\":", "}")).statut, 200);
    // The second body uses an escaped quote as its key. A scan that took it for the end of the
    // string would treat every other brace as text, count 33 levels and let the 65 through.
    for (const std::string& corps : {imbrique(65, "[", "]"), imbrique(65, "{\"\\\"\":", "}"),
                                     imbrique(120'000, "[", "]"), imbrique(1'000'000, "[", "]")}) {
        auto reponse = poster("/essai/echo-grand", corps);
        EXPECT_EQ(reponse.statut, 400) << corps.substr(0, 20);
        EXPECT_EQ(erreur_de(reponse), json({{"erreur", "JSON invalide"}}));
    }
    // An ordinary request after the huge ones shows that the process and its serving thread
    // survived them.
    EXPECT_EQ(poster("/essai/echo", "{}").statut, 200);
}

bool journal_contient(const tests::JournalActif& journal, std::string_view morceau) {
    auto lignes = journal.lignes();
    return std::any_of(lignes.begin(), lignes.end(), [&](const std::string& ligne) {
        return ligne.find(morceau) != std::string::npos;
    });
}

// Five bytes arrive out of the fifty announced, then nothing more. The short delay of 300 ms keeps
// the test quick.
TEST_F(ServeurLocal, UnCorpsQuiNArrivePasFinitParLeDelaiSansReponseNiErreurAuJournal) {
    tests::JournalActif journal;
    demarrer({false, 0, 1, std::chrono::milliseconds(300)});
    auto brut = requete_http("POST", "/essai/echo", port(),
                             {{"X-Jeton", JETON}, {"Content-Length", "50"}}, "{\"a\":");
    // The client keeps its side open, so the server sees no end of input and can leave the read
    // only through its own delay.
    auto reponse = echanger(port(), brut, tests::FinEnvoi::GarderOuvert);
    // Status 0 with an empty text means that not a single byte of a reply came back.
    EXPECT_EQ(reponse.statut, 0);
    EXPECT_TRUE(reponse.brut.empty());
    // Stopping waits for the server's thread, so the search that follows reads the journal once
    // serving is over.
    arreter();
    EXPECT_FALSE(journal_contient(journal, "Erreur imprévue"));
}

TEST_F(ServeurLocal, ChaqueReponseDonneSaLigneDeJournal) {
    tests::JournalActif journal;
    demarrer();
    // The "code" field must appear masked in the journal while "titre" is written in clear, so a
    // new sensitive field needs the same care.
    poster("/essai/echo", R"({"titre": "Paris", "code": "1234"})");
    EXPECT_EQ(journal.dernier_texte(),
              "Action POST /essai/echo {titre='Paris', code=•••} → 200 (0 ms)");
    envoyer("GET", "/paquets?page=3");
    EXPECT_EQ(journal.dernier_texte(), "Page /paquets page=3 affichée → 200 (0 ms)");
}

TEST_F(ServeurLocal, UneExceptionDuGestionnaireRecoitSaReponseTantQueLEnTeteNEstPasParti) {
    struct Cas {
        const char* methode;
        const char* chemin;
        int statut;
        const char* erreur;  // nullptr : une page HTML
    };
    // The reply depends on both the exception and the route. The same refusal is a sentence in
    // JSON under "/api/" and a page at "/essai/refus", unless Porte::EchecsJson is set. A storage
    // failure is JSON in both of its rows.
    const Cas cas[] = {
        {"POST", "/api/essai/refus", 400, "phrase du refus"},
        {"POST", "/api/essai/en-cours", 409, "un paquet est déjà en cours d'ouverture"},
        {"POST", "/api/essai/impossible", 502, "Wikipédia ne répond pas."},
        {"POST", "/api/essai/panne", 500, "erreur interne : panne d'essai <b>"},
        {"POST", "/essai/panne", 500, nullptr},
        {"GET", "/essai/panne", 500, nullptr},
        {"GET", "/essai/refus", 400, nullptr},
        {"GET", "/essai/refus-json", 400, "phrase du refus"},
        // Un échec du stockage répond en JSON quel que soit le chemin, avec son préfixe et la
        // phrase française de l'erreur du système ; le texte technique ne va qu'au journal.
        {"POST", "/api/essai/stockage", 500,
         "écriture impossible : erreur de lecture ou d'écriture sur le disque"},
        {"GET", "/essai/stockage", 500,
         "écriture impossible : erreur de lecture ou d'écriture sur le disque"},
    };
    tests::JournalActif journal;
    demarrer();
    for (const auto& c : cas) {
        // The method is a plain C string, so one side is made a std::string to compare the text
        // and not the pointers.
        auto reponse =
            c.methode == std::string("GET") ? envoyer("GET", c.chemin) : poster(c.chemin, "");
        EXPECT_EQ(reponse.statut, c.statut) << c.chemin;
        if (c.erreur) {
            EXPECT_EQ(reponse.entetes["content-type"], "application/json; charset=utf-8");
            EXPECT_EQ(erreur_de(reponse), json({{"erreur", c.erreur}})) << c.chemin;
        } else {
            EXPECT_EQ(reponse.entetes["content-type"], "text/html; charset=utf-8") << c.chemin;
            EXPECT_NE(reponse.corps.find("<html lang=\"fr\">"), std::string::npos);
            // La phrase de l'erreur est échappée dans la page.
            EXPECT_EQ(reponse.corps.find("<b>"), std::string::npos) << reponse.corps;
        }
    }
    arreter();
    // Seules les pannes vont au journal comme erreurs, pas les refus.
    auto lignes = journal.lignes();
    auto erreurs = std::count_if(lignes.begin(), lignes.end(), [](const std::string& l) {
        return l.find("| ERREUR    | Erreur imprévue pendant une requête") != std::string::npos;
    });
    // The five are the three rows that call panne and the two that call stockage_en_panne. The
    // package already in progress and the impossible package answer 409 and 502 without being
    // logged as errors.
    EXPECT_EQ(erreurs, 5);
    EXPECT_TRUE(journal_contient(journal, "panne d'essai"));
    // Le journal nomme l'erreur d'origine d'un échec du stockage, pas son enveloppe.
    EXPECT_TRUE(journal_contient(journal, "system_error: disque <b>: Input/output error"));
    EXPECT_TRUE(journal_contient(journal, "Action POST /api/essai/refus → 400"));
}

// Journal éteint (le défaut), une panne laisse encore sa cause sur la console, sans rien de la
// demande ; un refus, prévu, n'y écrit rien, et aucun fichier de journal n'apparaît.
TEST_F(ServeurLocal, JournalEteintUnePanneSAfficheSurLaConsoleAvecSaCause) {
    demarrer();
    // Capture begins after the start, so startup messages stay out of it, and it is read after the
    // stop, when the serving thread has ended.
    testing::internal::CaptureStdout();
    // The body carries a recognisable value, searched for below to show that nothing of the
    // request reaches the console.
    auto panne = poster("/api/essai/panne", R"({"code": "1234-secret"})");
    auto stockage = poster("/api/essai/stockage", "");
    auto refus = poster("/api/essai/refus", "");
    arreter();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(panne.statut, 500);
    EXPECT_EQ(stockage.statut, 500);
    EXPECT_EQ(refus.statut, 400);
    EXPECT_NE(console.find("| ERREUR    | Erreur imprévue pendant une requête : logic_error: "
                           "panne d'essai <b>"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("system_error: disque <b>: Input/output error"), std::string::npos)
        << console;
    EXPECT_EQ(console.find("1234-secret"), std::string::npos) << console;
    EXPECT_EQ(console.find("phrase du refus"), std::string::npos) << console;
    EXPECT_FALSE(std::filesystem::exists(dossier_.chemin() / "journal.log"));
}

// Un journal que le système refuse de supprimer (un dossier à la place de son archive) : la route
// répond 500 avec la phrase du système, et la panne a sa ligne dans le journal, qui s'écrit encore.
TEST_F(ServeurLocal, UnJournalQuiNeSeSupprimePasRepond500EtLaisseSaLigne) {
    tests::JournalActif journal;
    // A directory sits where the archive file would be, which makes the deletion fail. It must be
    // in place before the request is sent.
    std::filesystem::create_directory(journal.racine() / "journal.log.1");
    demarrer();
    auto reponse = poster("/api/journal/supprimer", "");
    arreter();
    EXPECT_EQ(reponse.statut, 500);
    const std::string erreur = erreur_de(reponse).value("erreur", "");
    // The comparison stops at the prefix, because the rest of the sentence depends on the system's
    // error.
    EXPECT_TRUE(erreur.starts_with("impossible de supprimer journal.log.1 : ")) << reponse.corps;
    EXPECT_TRUE(journal_contient(journal, "| ERREUR    | Erreur imprévue pendant une requête"));
    EXPECT_TRUE(journal_contient(journal, "impossible de supprimer journal.log.1 : "));
}

TEST_F(ServeurLocal, UnRefusEnvoieSesMembresEnPlusALaPlaceQuIlsDisent) {
    demarrer();
    auto profil = poster("/api/essai/refus-membres", "");
    EXPECT_EQ(profil.statut, 403);
    // Compared as raw text because the place of "erreur" is the point, and a parsed comparison
    // with sorted keys would not see it.
    EXPECT_EQ(profil.corps, R"({"refus":"profil","erreur":"phrase du refus"})");
    auto tor = poster("/api/essai/refus-membre-apres", "");
    EXPECT_EQ(tor.statut, 404);
    EXPECT_EQ(tor.corps, R"({"erreur":"Tor est introuvable.","tor":{"etat":"absent"}})");
    arreter();
}

TEST_F(ServeurLocal, ApresLEnTeteUneExceptionTermineSeulementLaConnexion) {
    tests::JournalActif journal;
    demarrer();
    auto flux = poster("/api/essai/flux", "");
    // The status line left before the exception, so it stays 200; the cut shows only in a body
    // that ends after its first line.
    EXPECT_EQ(flux.statut, 200);
    EXPECT_EQ(flux.corps, "{\"type\":\"plan\"}\n");
    auto apres = poster("/api/essai/apres-reponse", "");
    EXPECT_EQ(apres.statut, 200);
    // A second reply sent on the same connection would add its text after this one, and the
    // equality would fail.
    EXPECT_EQ(apres.corps, R"({"ok":true})");
    arreter();
    EXPECT_TRUE(journal_contient(journal, "panne au milieu du flux"));
    // Le serveur continue de servir.
    demarrer();
    EXPECT_EQ(envoyer("GET", "/").statut, 200);
}

TEST_F(ServeurLocal, LeCheminExactPasseAvantLePlusLongPrefixe) {
    demarrer();
    // "/essai/n/long/x" also begins with both prefixes, yet the exact line wins. One more letter,
    // "xy", no longer matches it and falls back to the longer of the two prefixes.
    const std::pair<const char*, const char*> cas[] = {
        {"/essai/n/a", "court"},
        {"/essai/n/long/a", "long"},
        {"/essai/n/long/x", "exacte"},
        {"/essai/n/long/xy", "long"},
    };
    for (const auto& [chemin, ligne] : cas) {
        auto reponse = envoyer("GET", chemin);
        EXPECT_EQ(json::parse(reponse.corps, nullptr, false)["ligne"], ligne) << chemin;
    }
    // The registered prefix ends with a slash, so the same path without it does not match.
    EXPECT_EQ(envoyer("GET", "/essai/n").statut, 404);
}

TEST(TableRoutes, UneRouteInscriteDeuxFoisEstRefusee) {
    serveur::TableRoutes table(ROUTES_ESSAI);
    // The handler differs from the one already registered, which shows that it plays no part in
    // deciding what a duplicate is.
    EXPECT_THROW(table.ajouter({Methode::Post, "/essai/echo", reponse_ok}), std::logic_error);
    // Même chemin, autre méthode ou autre correspondance : deux routes distinctes.
    table.ajouter({Methode::Get, "/essai/echo", reponse_ok});
    table.ajouter(
        {Methode::Get, "/essai/echo", reponse_ok, Porte::Aucune, Correspondance::Prefixe});
    // An unknown path gives a null pointer, so a caller must test the result before using it.
    EXPECT_EQ(table.trouver(Methode::Post, "/essai/absent"), nullptr);
}

// Les chemins GET servis avant la porte d'accès du mode réseau : l'icône, et la page de connexion.
constexpr std::array<std::string_view, 3> CHEMINS_SANS_SESSION = {"/favicon", "/favicon.ico",
                                                                  "/connexion"};

// Les POST dont le travail demande Wikipédia, refusés tant qu'une importation en lot tourne.
constexpr std::array<std::string_view, 12> ROUTES_RESEAU = {
    "/api/paquet",
    "/api/paquet/flux",
    "/api/paquet/retirer",
    "/api/cartes/image",
    "/api/cartes/image/choisir",
    "/api/cartes/image/retirer",
    "/api/cartes/stats",
    "/api/profil/photo/carte",
    "/api/recherche",
    "/api/recherche/completer",
    "/api/recherche/importer",
    "/api/reserve/remplir",
};

// Each check compares a flag with membership of a list, so it fails in both directions: a listed
// route that lost its flag, or a flagged route missing from the list. Whoever changes a condition
// on a route must update the matching list here.
TEST(TableRoutes, LesPortesDuProgrammeSontCellesDesListesConnues) {
    auto table = projet::routes_du_programme(tests::fils_du_programme());
    auto dans = [](const auto& liste, std::string_view chemin) {
        return std::find(liste.begin(), liste.end(), chemin) != liste.end();
    };
    for (const auto& route : table.lignes()) {
        bool post = route.methode == Methode::Post;
        EXPECT_EQ(contient(route.portes, Porte::Wikipedia),
                  post && dans(ROUTES_RESEAU, route.chemin))
            << route.chemin;
        EXPECT_EQ(contient(route.portes, Porte::SansSession),
                  dans(CHEMINS_SANS_SESSION, route.chemin))
            << route.chemin;
        EXPECT_EQ(contient(route.portes, Porte::SansJeton), post && route.chemin == "/connexion")
            << route.chemin;
        EXPECT_EQ(contient(route.portes, Porte::JetonPourRecuperer),
                  !post && route.chemin == "/api/paquet/etat")
            << route.chemin;
    }
    // The loop examines the lines it finds and would succeed on an empty table, so these searches
    // confirm that some known routes are really there.
    EXPECT_NE(table.trouver(Methode::Post, "/api/paquet"), nullptr);
    EXPECT_NE(table.trouver(Methode::Post, "/api/journal/lire"), nullptr);
    // Le full-art et la page de configuration sont dans la table de leur module.
    EXPECT_NE(table.trouver(Methode::Post, "/api/fullart/appliquer"), nullptr);
    EXPECT_NE(table.trouver(Methode::Get, "/configuration"), nullptr);
}

TEST_F(ServeurLocal, LesRoutesWikipediaAttendentLaFinDUneImportationEnLot) {
    demarrer();
    serveur::brancher_importation(importation);
    // With the hook connected but the flag down, the route answers normally: having a hook is not
    // enough to block it.
    EXPECT_EQ(poster("/api/paquet", "").statut, 200);
    importation_en_cours = true;
    auto refusee = poster("/api/paquet", "");
    EXPECT_EQ(refusee.statut, 409);
    EXPECT_EQ(erreur_de(refusee), json({{"erreur",
                                         "Une importation de cartes en lot est en cours : patiente "
                                         "jusqu'à sa fin (ou interromps-la)."}}));
    // This route does not carry the Wikipedia condition and keeps working during the import.
    EXPECT_EQ(poster("/api/reserve/vider", "").statut, 200);
    // Le jeton passe avant ce refus.
    EXPECT_EQ(envoyer("POST", "/api/paquet").statut, 403);
    // The hook is set by a free function and not through the fixture's server, so the test removes
    // it before it ends.
    serveur::brancher_importation(nullptr);
}

TEST_F(ServeurLocal, LaPorteAvanceeVientApresLeJetonEtLImportationEnLot) {
    demarrer();
    serveur::brancher_importation(importation);
    // The forwarding header makes a request sent over loopback count as coming from a public
    // client.
    const std::pair<std::string, std::string> public_ = {"X-Forwarded-For", "203.0.113.7"};
    const std::pair<std::string, std::string> jeton = {"X-Jeton", JETON};
    const std::string avance = "réglage avancé : réservé à cet ordinateur et au réseau local";
    const std::string lot =
        "Une importation de cartes en lot est en cours : patiente jusqu'à sa fin (ou "
        "interromps-la).";
    struct Cas {
        const char* methode;
        const char* chemin;
        std::vector<std::pair<std::string, std::string>> entetes;
        bool importation;
        int statut;
        std::string erreur;
    };
    // Rows with two obstacles reveal the order. Without a token, "jeton invalide" wins over the
    // import; with one, the import wins over the advanced setting. "/api/reserve/vider" has no
    // Wikipedia condition, so the import does not change its answer.
    const Cas cas[] = {
        {"POST", "/api/reserve/vider", {jeton}, false, 200, ""},
        {"POST", "/api/reserve/vider", {jeton, public_}, false, 403, avance},
        {"POST", "/api/reserve/vider", {jeton, public_}, true, 403, avance},
        {"POST", "/api/reserve/remplir", {public_}, true, 403, "jeton invalide"},
        {"POST", "/api/reserve/remplir", {jeton, public_}, true, 409, lot},
        {"POST", "/api/reserve/remplir", {jeton, public_}, false, 403, avance},
        {"GET", "/essai/avance", {}, false, 200, ""},
        {"GET", "/essai/avance", {public_}, false, 403, avance},
    };
    for (const auto& c : cas) {
        importation_en_cours = c.importation;
        auto reponse = envoyer(c.methode, c.chemin, c.entetes, "");
        EXPECT_EQ(reponse.statut, c.statut) << c.chemin << " " << c.statut;
        if (!c.erreur.empty()) {
            EXPECT_EQ(erreur_de(reponse), json({{"erreur", c.erreur}}));
        }
    }
    importation_en_cours = false;
    // The change takes effect on the running server: the same client that was refused above is now
    // accepted, without a restart.
    config::appliquer("CONFIG_AVANCE_LOCAL", false);
    EXPECT_EQ(envoyer("GET", "/essai/avance", {public_}).statut, 200);
    serveur::brancher_importation(nullptr);
}

TEST_F(ServeurLocal, LesRoutesDuJournalSontRelayeesAvecLeursPortes) {
    demarrer();
    auto etat = poster("/api/journal/etat", "");
    ASSERT_EQ(etat.statut, 200);
    auto corps = json::parse(etat.corps);
    EXPECT_EQ(corps["ok"], true);
    EXPECT_EQ(corps["existe"], false);
    // Checked on the raw text because it fixes the order of the first members, which parsing would
    // lose.
    EXPECT_TRUE(etat.corps.starts_with(R"({"ok":true,"actif":false,"chemin":)")) << etat.corps;
    EXPECT_EQ(envoyer("POST", "/api/journal/etat").statut, 403);
    EXPECT_EQ(envoyer("POST", "/api/journal/inconnue").statut, 404);
    struct Cas {
        std::string corps;
        const char* erreur;
    };
    // Three kinds of refusal meet here: valid JSON that is not an object, a body one byte over the
    // limit, and text that cannot be parsed.
    const Cas cas[] = {
        {"[1]", "demande invalide"},  {"\"texte\"", "demande invalide"},
        {"null", "demande invalide"}, {std::string(2001, ' '), "corps invalide"},
        {"{", "JSON invalide"},
    };
    for (const auto& c : cas) {
        auto reponse = poster("/api/journal/lire", c.corps);
        EXPECT_EQ(reponse.statut, 400) << c.corps;
        EXPECT_EQ(erreur_de(reponse), json({{"erreur", c.erreur}})) << c.corps;
    }
    EXPECT_EQ(poster("/api/journal/lire", R"({"depuis": 0})").statut, 200);
}

TEST_F(ServeurLocal, UnPortPrisFaitPrendreLeSuivant) {
    // Occupies a port chosen by the system and holds it until the test ends, so the server below
    // finds its first choice taken.
    http::Serveur occupant("127.0.0.1", 0, 1, {}, [](http::Connexion&) {});
    std::uint16_t pris = occupant.port();
    // Ten tries starting at the occupied port can reach pris + 9 at most, which gives the upper
    // bound checked below.
    demarrer({false, pris, 10, std::chrono::seconds(5)});
    EXPECT_GT(port(), pris);
    EXPECT_LE(port(), pris + 9);
    // The shared setting must hold the port really obtained, not the one requested.
    EXPECT_EQ(acces::PORT().valeur, port());
    EXPECT_EQ(envoyer("GET", "/").statut, 200);
    // With a single try on the occupied port there is nowhere left to go, so creation throws
    // instead of returning a server.
    EXPECT_THROW(
        serveur::creer_serveur(JETON, {false, pris, 1, std::chrono::seconds(1)}, tables_d_essai()),
        http::PortsOccupes);
}

// Needs no server. Network mode without a code neither demands one nor opens the wider listening
// option; adding the code switches both on. Going back to "local" switches them off even though
// the code is still stored.
TEST_F(ServeurLocal, LeModeReseauNOuvreToutLeReseauQuAvecUnCode) {
    config::appliquer("ACCES_RESEAU", "reseau");
    EXPECT_TRUE(acces::mode_reseau());
    EXPECT_FALSE(acces::exige_code());
    EXPECT_FALSE(serveur::options_des_reglages().reseau);
    config::appliquer("ACCES_CODE", commun::hacher_secret(CODE));
    EXPECT_TRUE(acces::exige_code());
    EXPECT_TRUE(serveur::options_des_reglages().reseau);
    config::appliquer("ACCES_RESEAU", "local");
    EXPECT_FALSE(acces::exige_code());
    EXPECT_FALSE(serveur::options_des_reglages().reseau);
}

// Starts its server in SetUp, so tests based on it do not call demarrer. Requests through the
// tunnel helper need a session, while plain calls to envoyer count as coming from this computer.
class ServeurReseau : public ServeurLocal {
  protected:
    // The base SetUp comes first because it initialises the configuration that the next lines
    // modify. The code and the clock are in place before the server starts.
    void SetUp() override {
        ServeurLocal::SetUp();
        config::appliquer("ACCES_RESEAU", "reseau");
        config::appliquer("ACCES_CODE", commun::hacher_secret(CODE));
        // Starts at the present time and then moves only when a test advances it, so twelve hours
        // or a blocking delay pass without waiting.
        horloge_ = std::make_shared<horloge::HorlogeManuelle>(horloge::maintenant());
        horloge::remplacer(horloge_);
        demarrer({true, 0, 1, std::chrono::seconds(5)});
    }

    // Une requête qui arrive par un tunnel : adressée à son nom, client annoncé dans l'en-tête.
    tests::ReponseHttp depuis_le_tunnel(
        std::string_view methode, std::string_view cible,
        std::vector<std::pair<std::string, std::string>> entetes = {},
        std::string_view corps = "") {
        // This host name belongs to the tunnel and not to the machine; in local mode a foreign
        // name gets 403, as the tests above show.
        entetes.emplace_back("Host", "tunnel.example");
        entetes.emplace_back("X-Forwarded-For", "203.0.113.7");
        return envoyer(methode, cible, entetes, corps);
    }

    // Sends no token, since the connection page is used before a session exists. The code goes
    // into the form unescaped, so it must avoid characters such as "+" or "&" that decoding would
    // change.
    tests::ReponseHttp essayer(std::string_view code) {
        return depuis_le_tunnel("POST", "/connexion",
                                {{"Content-Type", "application/x-www-form-urlencoded"}},
                                "code=" + std::string(code));
    }

    // Shared with the clock module, so the test can move the time that the server reads.
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
};

TEST_F(ServeurReseau, SansSessionLesPagesMenentALaConnexionEtLesActionsSontRefusees) {
    auto page = depuis_le_tunnel("GET", "/paquets");
    // A page sends the visitor to the connection form, while an action gets 401 and a JSON
    // sentence, even with a valid token: the session is examined first.
    EXPECT_EQ(page.statut, 303);
    EXPECT_EQ(page.entetes["location"], "/connexion");
    auto action = depuis_le_tunnel("POST", "/essai/echo", {{"X-Jeton", JETON}}, "{}");
    EXPECT_EQ(action.statut, 401);
    EXPECT_EQ(erreur_de(action), json({{"erreur", "code d'accès requis"}}));
    // L'icône et la page de connexion ne demandent pas de session ; un chemin sans route si.
    EXPECT_EQ(depuis_le_tunnel("GET", "/favicon").statut, 200);
    EXPECT_EQ(depuis_le_tunnel("GET", "/favicon.ico").statut, 303);
    auto connexion = depuis_le_tunnel("GET", "/connexion");
    EXPECT_EQ(connexion.statut, 200);
    EXPECT_NE(connexion.corps.find("Code d'accès"), std::string::npos);
    EXPECT_NE(connexion.corps.find("name=\"code\""), std::string::npos);
    // Cet ordinateur, par son adresse de boucle locale, n'a pas besoin du code.
    EXPECT_EQ(envoyer("GET", "/paquets").statut, 200);
    // Un relais qui arrive par la boucle locale n'est pas cet ordinateur.
    EXPECT_EQ(envoyer("GET", "/paquets", {{"X-Forwarded-For", "127.0.0.1"}}).statut, 303);
}

TEST_F(ServeurReseau, LeBonCodeOuvreUneSessionQuiExpire) {
    auto reponse = essayer(CODE);
    ASSERT_EQ(reponse.statut, 303);
    EXPECT_EQ(reponse.entetes["location"], "/");
    const std::string cookie = reponse.entetes["set-cookie"];
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // 43200 seconds are twelve hours, the same duration that the clock passes at the end of this
    // test.
    EXPECT_NE(cookie.find("Max-Age=43200"), std::string::npos);
    // Keeps "name=value" and drops the attributes after the first semicolon, as a browser does
    // when it sends a cookie back.
    const std::string valeur = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(valeur.size(), std::string("tessilombe_session=").size() + 43);

    EXPECT_EQ(depuis_le_tunnel("GET", "/paquets", {{"Cookie", "autre=1; " + valeur}}).statut, 200);
    // An action needs both the session cookie and the token; neither replaces the other.
    EXPECT_EQ(
        depuis_le_tunnel("POST", "/essai/echo", {{"Cookie", valeur}, {"X-Jeton", JETON}}, "{}")
            .statut,
        200);
    EXPECT_EQ(
        depuis_le_tunnel("GET", "/paquets", {{"Cookie", "tessilombe_session=invente"}}).statut,
        303);
    // One second past the lifetime. The cookie is still sent, so the refusal shows that the server
    // itself checks the age and does not rely on the browser.
    horloge_->avancer(std::chrono::hours(12) + std::chrono::seconds(1));
    EXPECT_EQ(depuis_le_tunnel("GET", "/paquets", {{"Cookie", valeur}}).statut, 303);
}

TEST_F(ServeurReseau, UnNouveauCodeOuLaDeconnexionFermentLaSession) {
    auto cookie = essayer(CODE).entetes["set-cookie"];
    auto valeur = cookie.substr(0, cookie.find(';'));
    auto sortie = depuis_le_tunnel("GET", "/deconnexion", {{"Cookie", valeur}});
    EXPECT_EQ(sortie.statut, 303);
    EXPECT_NE(sortie.entetes["set-cookie"].find("Max-Age=0"), std::string::npos);
    // The old cookie is presented again on purpose: the session must be closed on the server, not
    // merely erased in the browser.
    EXPECT_EQ(depuis_le_tunnel("GET", "/paquets", {{"Cookie", valeur}}).statut, 303);

    cookie = essayer(CODE).entetes["set-cookie"];
    valeur = cookie.substr(0, cookie.find(';'));
    // The session just opened was valid until this line; replacing the stored code is enough to
    // end it.
    config::appliquer("ACCES_CODE", commun::hacher_secret("un-autre-code"));
    EXPECT_EQ(depuis_le_tunnel("GET", "/paquets", {{"Cookie", valeur}}).statut, 303);
}

TEST_F(ServeurReseau, LesEssaisManquesBloquentLAdresseDePlusEnPlusLongtemps) {
    // Each failure doubles the wait: 1, 2, then 4 seconds. The attempt made while blocked does not
    // lengthen it, since advancing the clock by exactly the announced time allows the next try.
    for (int attente : {1, 2, 4}) {
        auto manque = essayer("pas-le-bon");
        EXPECT_EQ(manque.statut, 401);
        EXPECT_NE(manque.corps.find("Code incorrect"), std::string::npos);
        // Bloquée, l'adresse n'est même pas essayée, bon code compris.
        auto bloque = essayer(CODE);
        EXPECT_EQ(bloque.statut, 429);
        EXPECT_EQ(bloque.entetes["retry-after"], std::to_string(attente));
        horloge_->avancer(std::chrono::seconds(attente));
    }
    // Succeeds once the 4 seconds have passed, and clears the count of failures for the part that
    // follows.
    EXPECT_EQ(essayer(CODE).statut, 303);
    // Des essais en parallèle depuis une adresse ne sont vérifiés qu'un à la fois.
    std::vector<int> statuts(4);
    std::vector<std::thread> fils;
    // The vector has its four elements from the start and is not resized, so each thread can write
    // its status into its own element through a reference.
    for (auto& statut : statuts) fils.emplace_back([&] { statut = essayer("pas-le-bon").statut; });
    // The results may be read only after this loop, once the four threads have finished writing.
    for (auto& fil : fils) fil.join();
    // One attempt is checked and fails, and the other three are turned away. Had several been
    // checked together, more than one 401 would appear and the growing delay could be bypassed by
    // parallel requests.
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 401), 1);
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 429), 3);
    // Le bon code avait remis le compte à zéro : ce premier échec ne bloque qu'une seconde.
    EXPECT_EQ(essayer(CODE).entetes["retry-after"], "1");
    horloge_->avancer(std::chrono::seconds(1));
    EXPECT_EQ(essayer(CODE).statut, 303);
}

}  // namespace
