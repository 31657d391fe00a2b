// Les routes du Hall par le vrai serveur local et la vraie table des routes du programme, sur une
// vraie collection temporaire : les portes et le relais (jeton, corps, chemins), la liste des
// collectionneurs et sa lecture indulgente des entiers, l'oubli d'un collectionneur, Tor, et les
// pages du Hall et de visite (identifiant contrôlé, textes des autres échappés).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// Splits the number over the first two bytes of the key, high byte first: 258 gives 1 then 2.
// Numbers from 0 to 65535 therefore give different keys, and the same number gives the same
// identifier again.
std::string id_numero(int numero) {
    std::string pub(32, '\0');
    pub[0] = static_cast<char>(numero >> 8);
    pub[1] = static_cast<char>(numero & 0xFF);
    return p2p_identite::id_depuis_pub(pub);
}

// One line of a table for verifier(). A text in "attendu" is wrapped as {"erreur": text}; any
// other value is compared with the body as it is.
struct Cas {
    std::string chemin;
    std::string corps;
    int statut;
    Json attendu;  // le corps entier, ou la phrase seule de l'erreur
};

// The tests fill the directory directly through ajouter_pair(), then look at it through the HTTP
// server. That keeps the preparation independent of the routes under test.
class RoutesDuHall : public ::testing::Test {
  protected:
    // Un collectionneur de l'annuaire, vu maintenant.
    std::string ajouter_pair(int numero, std::optional<std::string> pseudo, std::int64_t cartes,
                             bool profil, std::string collection = "", std::string id = "") {
        p2p_identite::Fiche f;
        // An identifier given by the caller replaces the numbered one. This is how a test stores a
        // record under the node's own identity.
        f.id = id.empty() ? id_numero(numero) : std::move(id);
        f.pseudo = std::move(pseudo);
        f.collection = collection.empty() ? "Collection " + std::to_string(numero) : collection;
        f.cartes = cartes;
        f.p = profil;
        // The collection flag is true for all the records made here, while the profile flag is
        // chosen by the caller, so filters on "p" have something to separate.
        f.c = true;
        f.transport = "local";
        f.adresse = "127.0.0.1:9";
        // The current time in seconds makes the collector look recently seen, which is what the
        // "en_ligne" checks on the others rest on.
        f.t = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
        f.sig = std::string(86, 'A');
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::fusionner(conn, f);
        return f.id;
    }

    // Returns the raw response, since several tests need the unparsed body. The token is sent
    // unless the caller gives up on it to test the door.
    tests::ReponseHttp poster(const std::string& chemin, const std::string& corps,
                              bool avec_jeton = true) {
        return serveur_.poster(chemin, corps,
                               avec_jeton ? tests::ServeurDuProgramme::Jeton::Avec
                                          : tests::ServeurDuProgramme::Jeton::Sans);
    }
    tests::ReponseHttp obtenir(const std::string& cible) { return serveur_.obtenir(cible); }

    // The body is parsed without exceptions: a response that isn't JSON becomes a discarded value,
    // which equals none of the expected bodies. The checks are EXPECT, so one failing line doesn't
    // hide the next ones.
    void verifier(const std::vector<Cas>& cas) {
        for (const auto& c : cas) {
            auto reponse = poster(c.chemin, c.corps);
            EXPECT_EQ(reponse.statut, c.statut)
                << c.chemin << " " << c.corps << " " << reponse.corps;
            Json corps = Json::parse(reponse.corps, nullptr, false);
            if (c.attendu.is_string())
                EXPECT_EQ(corps, Json({{"erreur", c.attendu}})) << c.chemin << " " << c.corps;
            else
                EXPECT_EQ(corps, c.attendu) << c.chemin << " " << c.corps;
        }
    }

    // Les pseudos de la liste que rend `corps`, dans leur ordre.
    std::vector<std::string> pseudos(const std::string& corps) {
        // Each listed collector must have a pseudo, because the conversion to text throws on a
        // null. Tests with a nameless collector read the pages instead.
        auto reponse = poster("/api/hall/liste", corps);
        EXPECT_EQ(reponse.statut, 200) << corps << " " << reponse.corps;
        std::vector<std::string> noms;
        const Json liste = Json::parse(reponse.corps, nullptr, false);
        // The failure has already been recorded by the parse result or the status; returning here
        // avoids looking up "pairs" in something that isn't an object.
        if (!liste.is_object()) return {};
        for (const auto& pair : liste["pairs"]) noms.push_back(pair["pseudo"].get<std::string>());
        return noms;
    }

    tests::CollectionTemporaire collection_;
    // Declared after collection_, so it starts once the temporary collection exists and stops
    // before that collection is removed.
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
};

}  // namespace

// Separates the refusals by the step that makes them: unknown path, body too long, broken JSON,
// JSON that isn't an object, and missing token.
TEST_F(RoutesDuHall, LeRelaisTientSesPortesEtSesRefus) {
    // A final slash makes another path, hence 404. The last body is well-formed JSON of 20008
    // bytes, 20000 letters plus 8 characters around them, so "corps invalide" concerns its size
    // and not its syntax.
    verifier({
        {"/api/hall/tor/", "{}", 404, "introuvable"},
        {"/api/hall/inconnue", "{}", 404, "introuvable"},
        {"/api/hall/liste", "[1]", 400, "demande invalide"},
        {"/api/hall/liste", "3", 400, "demande invalide"},
        {"/api/hall/liste", "{\"q\":", 400, "JSON invalide"},
        {"/api/hall/liste", "{\"q\":\"" + std::string(20000, 'a') + "\"}", 400, "corps invalide"},
    });
    // The same route answers 200 with a token just below, so the 403 is due to the missing token
    // alone.
    auto sans_jeton = poster("/api/hall/tor", "{}", false);
    EXPECT_EQ(sans_jeton.statut, 403);
    EXPECT_EQ(Json::parse(sans_jeton.corps), Json({{"erreur", "jeton invalide"}}));
    // Une requête après le chemin atteint encore l'entrée ; un corps vide ou absent vaut {}.
    for (const char* chemin : {"/api/hall/tor", "/api/hall/tor?x=1"}) {
        for (const char* corps : {"", "{}", "{\"n\": 1}"}) {
            auto reponse = poster(chemin, corps);
            EXPECT_EQ(reponse.statut, 200) << chemin << " " << corps;
            auto etat = Json::parse(reponse.corps);
            // The parsed object keeps the server's order, so "requis" must really be written
            // first. The count of 13 catches a key added or lost.
            EXPECT_EQ(etat.begin().key(), "requis");
            EXPECT_EQ(etat.size(), 13u);
        }
    }
}

// Refuses what merely looks like a boolean, then follows an accepted value from the response down
// to the database.
TEST_F(RoutesDuHall, LanceurDeTorAuDemarrageNAccepteQueVraiOuFaux) {
    verifier({
        {"/api/hall/tor/auto", "{}", 400, "vrai ou faux attendu"},
        {"/api/hall/tor/auto", "{\"auto\": 1}", 400, "vrai ou faux attendu"},
        {"/api/hall/tor/auto", "{\"auto\": \"true\"}", 400, "vrai ou faux attendu"},
        {"/api/hall/tor/auto", "{\"auto\": null}", 400, "vrai ou faux attendu"},
    });
    // Checked before the valid request, to show that the four refusals left the setting alone.
    EXPECT_FALSE(config::P2P_TOR_AUTO());
    auto reponse = poster("/api/hall/tor/auto", "{\"auto\": true}");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = Json::parse(reponse.corps);
    EXPECT_EQ(corps["ok"], true);
    EXPECT_EQ(corps["tor"]["auto"], true);
    // Enregistré dans la base : un prochain lancement le reprend.
    base::Connexion conn = base::connexion_rapide();
    // The table is read directly, on a new connection, and not through config, which would give
    // the value in memory. The boolean is stored as the text "true".
    EXPECT_EQ(conn.valeur<std::string>("SELECT valeur FROM parametres WHERE cle = 'P2P_TOR_AUTO'"),
              "true");
}

// Forgetting works on a collector the node has never seen as well as on a known one. The refused
// requests cover confirmation and the form of the identifier.
TEST_F(RoutesDuHall, OublierDemandeUneConfirmationEtUnIdentifiantBienForme) {
    const std::string connu = ajouter_pair(1, "Alice", 3, true);
    const std::string inconnu = id_numero(2);
    std::string majuscules = connu;
    // std::toupper is undefined for a negative value, which a plain char may hold, hence the
    // passage through unsigned char.
    for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string avec_un = connu;
    // One character changes and the length stays right, so the refusal is about the character
    // itself. The cases with a character less or more cover the length.
    avec_un[10] = '1';
    // A discarded "confirme" leaves the key out of the request, which is not the same as sending
    // null. The identifier is passed as Json so that the number 5 can be tried as well.
    auto demande = [](const Json& confirme, const Json& id) {
        Json d = Json::object();
        if (!confirme.is_discarded()) d["confirme"] = confirme;
        d["id"] = id;
        return d.dump();
    };
    const Json absent(Json::value_t::discarded);
    // Both last cases succeed: "retire" tells whether a record was really removed, so it is false
    // for the unknown identifier and true for the known one.
    verifier({
        {"/api/hall/oublier", demande(absent, connu), 400, "confirmation attendue"},
        {"/api/hall/oublier", demande(1, connu), 400, "confirmation attendue"},
        {"/api/hall/oublier", demande("true", connu), 400, "confirmation attendue"},
        {"/api/hall/oublier", demande(true, majuscules), 400, "identifiant invalide"},
        {"/api/hall/oublier", demande(true, connu.substr(1)), 400, "identifiant invalide"},
        {"/api/hall/oublier", demande(true, connu + "a"), 400, "identifiant invalide"},
        {"/api/hall/oublier", demande(true, avec_un), 400, "identifiant invalide"},
        {"/api/hall/oublier", demande(true, 5), 400, "identifiant invalide"},
        {"/api/hall/oublier", demande(true, inconnu), 200, {{"ok", true}, {"retire", false}}},
        {"/api/hall/oublier", demande(true, connu), 200, {{"ok", true}, {"retire", true}}},
    });
    base::Connexion conn = base::connexion_rapide();
    // An identifier without a record goes on the forgotten list too, even though "retire" was
    // false.
    EXPECT_TRUE(p2p_annuaire::est_oublie(conn, inconnu));
    EXPECT_TRUE(p2p_annuaire::est_oublie(conn, connu));
    EXPECT_FALSE(p2p_annuaire::fiche_de(conn, connu));
}

// The request accepts several forms of a number, but a text it can't read as an integer is an
// error, not a missing filter.
TEST_F(RoutesDuHall, LaListeLitSesEntiersAvecIndulgence) {
    // The counts 1, 2, 12 and 20000000 grow in the same order as the names, so sorting by cards,
    // largest first, gives exactly the reverse of the default list.
    ajouter_pair(1, "Alice", 1, true);
    ajouter_pair(2, "Bruno", 2, false);
    ajouter_pair(3, "Chloé", 12, true);
    ajouter_pair(4, "Denis", 20000000, true);
    using V = std::vector<std::string>;
    EXPECT_EQ(pseudos("{}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    // The text "12" is read as the number 12, with or without spaces around it. Chloé has exactly
    // 12 cards and stays, so the minimum is inclusive.
    EXPECT_EQ(pseudos("{\"min_cartes\": \"12\"}"), (V{"Chloé", "Denis"}));
    EXPECT_EQ(pseudos("{\"min_cartes\": \" 12 \"}"), (V{"Chloé", "Denis"}));
    // A JSON decimal is cut, not rounded: 2.9 becomes 2 and Bruno, with 2 cards, stays. Rounded to
    // 3, he would be gone.
    EXPECT_EQ(pseudos("{\"min_cartes\": 2.9}"), (V{"Bruno", "Chloé", "Denis"}));
    // A negative minimum filters nobody out and is not refused.
    EXPECT_EQ(pseudos("{\"min_cartes\": -5}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    EXPECT_EQ(pseudos("{\"min_cartes\": 20000000}"), (V{"Denis"}));  // ramené à 10 000 000
    EXPECT_EQ(pseudos("{\"min_cartes\": false}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    // Seul le vrai JSON filtre les pastilles.
    EXPECT_EQ(pseudos("{\"p\": 1}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    // The text "true" is ignored, not refused: Bruno, whose profile is hidden, remains in the
    // list. With the real boolean on the next line he disappears.
    EXPECT_EQ(pseudos("{\"p\": \"true\"}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    EXPECT_EQ(pseudos("{\"p\": true}"), (V{"Alice", "Chloé", "Denis"}));
    EXPECT_EQ(pseudos("{\"tri\": \"cartes\"}"), (V{"Denis", "Chloé", "Bruno", "Alice"}));
    // An unknown sort falls back on the default order without an error.
    EXPECT_EQ(pseudos("{\"tri\": \"inconnu\"}"), (V{"Alice", "Bruno", "Chloé", "Denis"}));
    // The text has 63 characters and the cut at 60 leaves just spaces, which filter nothing. Had
    // "zzz" survived, the list would be empty.
    EXPECT_EQ(pseudos("{\"q\": \"" + std::string(60, ' ') + "zzz\"}"),
              (V{"Alice", "Bruno", "Chloé", "Denis"}));  // coupé à 60 caractères
    // Zero, null and a negative page are brought back to the first page, and the text "1" is read
    // as a number.
    for (const char* page : {"0", "null", "-3", "\"1\""}) {
        auto reponse = poster("/api/hall/liste", std::string("{\"page\": ") + page + "}");
        EXPECT_EQ(Json::parse(reponse.corps)["page"], 1) << page;
    }
    // A decimal written as text is refused where the JSON number 2.9 was accepted: the leniency
    // covers whole numbers in a text, not decimals. A list or a word is refused too.
    verifier({
        {"/api/hall/liste", "{\"min_cartes\": \"abc\"}", 400, "valeurs invalides"},
        {"/api/hall/liste", "{\"min_cartes\": \"2.5\"}", 400, "valeurs invalides"},
        {"/api/hall/liste", "{\"min_cartes\": [1]}", 400, "valeurs invalides"},
        {"/api/hall/liste", "{\"page\": \"x\"}", 400, "valeurs invalides"},
    });
    auto reponse = poster("/api/hall/liste", "{}");
    auto liste = Json::parse(reponse.corps);
    std::vector<std::string> cles;
    for (auto it = liste.begin(); it != liste.end(); ++it) cles.push_back(it.key());
    // Names and order are compared together, since the parsed object keeps the order of the
    // response.
    EXPECT_EQ(cles, (V{"pairs", "total", "page", "pages"}));
    EXPECT_EQ(liste["pairs"][0]["moi"], false);
}

// Ma propre entrée de la liste dit ce que dit l'état de mon nœud, dès la première réponse : mes
// badges tels que je viens de les régler (ma fiche rangée les avait cachés), et hors ligne tant
// que les autres ne peuvent pas me joindre (partage coupé, ou nœud arrêté).
TEST_F(RoutesDuHall, MonEntreeDeLaListeSuitMonEtatEtNonMaFicheRangee) {
    // Creates the key on disk, so the server can recognise the record added below under the same
    // identifier as its own entry.
    const auto moi = p2p_identite::charger_ou_creer(p2p_identite::Creation::Oui);
    ASSERT_TRUE(moi);
    // The stored record says profile hidden and collection visible. The number 0 only serves to
    // name the collection, since the identifier is given.
    ajouter_pair(0, "Moi", 3, false, "", moi->id());
    ajouter_pair(1, "Alice", 1, true);
    // The three switches to apply, then the colours expected for the two badges.
    struct Attendu {
        bool actif;
        bool profil;
        bool collection;
        std::string p;
        std::string c;
    };
    // Mon nœud, même arrêté et injoignable, est toujours en ligne : verts ou rouges, jamais gris.
    for (const Attendu& a : {Attendu{false, true, false, "vert", "rouge"},
                             Attendu{true, false, true, "rouge", "vert"}}) {
        // The settings are applied directly and not through the sharing route, so the stored
        // record isn't refreshed. In the first case they contradict it on both badges: the profile
        // is green although the record hides it, the collection red although the record shows it.
        // Reading the record would give the reverse.
        config::appliquer("P2P_ACTIF", a.actif);
        config::appliquer("P2P_PROFIL_PUBLIC", a.profil);
        config::appliquer("P2P_COLLECTION_PUBLIQUE", a.collection);
        auto reponse = poster("/api/hall/liste", "{}");
        ASSERT_EQ(reponse.statut, 200) << reponse.corps;
        const Json liste = Json::parse(reponse.corps);
        // Two entries are required before indexing. The default order puts "Alice" before "Moi",
        // so mine is at position 1.
        ASSERT_EQ(liste["pairs"].size(), 2u);
        const Json& mien = liste["pairs"][1];
        ASSERT_EQ(mien["moi"], true);
        // Expected in both passes, with sharing off as well as on.
        EXPECT_EQ(mien["en_ligne"], true);
        EXPECT_EQ(mien["p"], a.p);
        EXPECT_EQ(mien["c"], a.c);
        EXPECT_EQ(liste["pairs"][0]["en_ligne"], true);  // les autres : leur fraîcheur
        // Le filtre « en ligne » voit la même chose que la page.
        EXPECT_EQ(pseudos("{\"en_ligne\": true}"), (std::vector<std::string>{"Alice", "Moi"}));
    }
}

// Covers the four ways to miss a collector, then the two visit pages, with a text from somebody
// else that must not reach the HTML as markup.
TEST_F(RoutesDuHall, LesPagesDeVisiteNeMontrentQueLesCollectionneursConnus) {
    // The collection name holds the five characters that HTML gives a meaning to: double quote,
    // less-than, greater-than, ampersand and apostrophe.
    const std::string id = ajouter_pair(7, "Zoé", 4, true, "Mes \"cartes\" <à moi> & 'toi'");
    const std::string sans_pseudo = ajouter_pair(8, std::nullopt, 4, true);
    std::string majuscules = id;
    for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // No identifier, one a character short, one in capitals, then a well-formed one that isn't in
    // the directory. They share one answer, so the response doesn't tell a malformed identifier
    // from an unknown one.
    for (const std::string& cible :
         {std::string("/hall/profil"), "/hall/profil?pair=" + id.substr(1),
          "/hall/profil?pair=" + majuscules, "/hall/collection?pair=" + id_numero(9)}) {
        auto reponse = obtenir(cible);
        EXPECT_EQ(reponse.statut, 404) << cible;
        EXPECT_EQ(Json::parse(reponse.corps, nullptr, false),
                  Json({{"erreur", "collectionneur inconnu"}}))
            << cible;
    }
    auto profil = obtenir("/hall/profil?pair=" + id);
    ASSERT_EQ(profil.statut, 200) << profil.corps;
    EXPECT_EQ(profil.entetes["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(profil.corps.find("<title>Profil de Zoé · Hall des collections</title>"),
              std::string::npos);
    // The five characters must come out as entities. If the ampersand were replaced after the
    // others, their entities would be escaped twice and this text would not be found.
    EXPECT_NE(profil.corps.find("Mes &quot;cartes&quot; &lt;à moi&gt; &amp; &#x27;toi&#x27;"),
              std::string::npos);
    EXPECT_NE(profil.corps.find("href=\"/hall/collection?pair=" + id + "\">Voir la collection"),
              std::string::npos);
    EXPECT_NE(profil.corps.find("id=\"visite-vitrines\""), std::string::npos);
    EXPECT_NE(profil.corps.find("Hall des collections · collection visitée"), std::string::npos);
    // Deux « pair » : le premier compte.
    auto collection = obtenir("/hall/collection?pair=" + id + "&pair=" + id_numero(9));
    ASSERT_EQ(collection.statut, 200);
    EXPECT_NE(collection.corps.find("<body class=\"mode-selection\""), std::string::npos);
    EXPECT_NE(collection.corps.find("href=\"/hall/profil?pair=" + id + "\">Voir le profil"),
              std::string::npos);
    EXPECT_NE(collection.corps.find("data-par-page=\"25\""), std::string::npos);
    // The button is served disabled, so the page doesn't offer the action before something enables
    // it.
    EXPECT_NE(collection.corps.find("id=\"visite-rapatrier\" disabled>Rapatrier"),
              std::string::npos);
    // Without a pseudo the title falls back on a general word, and the short mark taken from the
    // identifier still tells which collector it is.
    auto anonyme = obtenir("/hall/profil?pair=" + sans_pseudo);
    EXPECT_NE(anonyme.corps.find("<title>Profil de collectionneur · Hall des collections</title>"),
              std::string::npos);
    EXPECT_NE(anonyme.corps.find(">(" + p2p_identite::repere(sans_pseudo) + ")<"),
              std::string::npos);
}

// Checks the frame of the page, then the limit on the number of parameters in its address.
TEST_F(RoutesDuHall, LaPageDuHallSertSonCadreEtBorneSaRequete) {
    auto page = obtenir("/hall");
    ASSERT_EQ(page.statut, 200) << page.corps;
    EXPECT_EQ(page.entetes["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(page.corps.find("aria-current=\"page\""), std::string::npos);
    EXPECT_NE(page.corps.find("<p class=\"entete__page\">Hall des collections</p>"),
              std::string::npos);
    // Eight pieces separated by "&", one of them empty and the last without a value, are accepted.
    // Nine pieces on the next line get a 400.
    EXPECT_EQ(obtenir("/hall?a=1&b=2&c=3&d=4&&f=6&g=7&h").statut, 200);
    EXPECT_EQ(obtenir("/hall?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9").statut, 400);
    // The path must match exactly, so the final slash gives a 404.
    EXPECT_EQ(obtenir("/hall/").statut, 404);
}

// Reads the route table itself, without a server or a collection, hence TEST and not TEST_F. A
// route added to the Hall must be added here too, at its place and with its doors.
TEST(TableDuHall, SeizeRoutesPostAuJetonOuvertesPendantUneImportationEtSixPages) {
    std::vector<std::string> post;
    std::vector<std::string> get;
    for (const auto& ligne : hall_api::routes(tests::fils_du_programme().noeud())) {
        if (ligne.methode == serveur::Methode::Post) {
            // Neither flag may appear on a POST route: without SansJeton the token stays required,
            // and without Wikipedia the route isn't tied to that door.
            post.emplace_back(ligne.chemin);
            EXPECT_FALSE(serveur::contient(ligne.portes, serveur::Porte::Wikipedia))
                << ligne.chemin;
            EXPECT_FALSE(serveur::contient(ligne.portes, serveur::Porte::SansJeton))
                << ligne.chemin;
        } else {
            get.emplace_back(ligne.chemin);
            // La page du Hall répond ses échecs par une page, les visites et les fichiers en JSON ;
            // le Hall et les visites sont des pages que le lecteur de musique montre.
            const bool visite =
                ligne.chemin == "/hall/profil" || ligne.chemin == "/hall/collection";
            // The flags are compared as a whole, so an extra door fails as surely as a missing
            // one. For example "/hall/profil" needs both EchecsJson and Page, and "/hall/image"
            // needs EchecsJson alone.
            EXPECT_EQ(ligne.portes, ligne.chemin == "/hall" ? serveur::Porte::Page
                                    : visite ? serveur::Porte::EchecsJson | serveur::Porte::Page
                                             : serveur::Porte::EchecsJson)
                << ligne.chemin;
            EXPECT_EQ(ligne.correspondance, serveur::Correspondance::Exacte) << ligne.chemin;
        }
    }
    // Sixteen paths in the order of the table: moving a route fails here as well as removing one.
    EXPECT_EQ(post, (std::vector<std::string>{
                        "/api/hall/etat", "/api/hall/pseudo", "/api/hall/pseudo/supprimer",
                        "/api/hall/identite/reinitialiser", "/api/hall/oublier",
                        "/api/hall/partage", "/api/hall/liste", "/api/hall/contact",
                        "/api/hall/actualiser", "/api/hall/collection", "/api/hall/profil",
                        "/api/hall/rapatrier", "/api/hall/tor", "/api/hall/tor/lancer",
                        "/api/hall/tor/auto", "/api/hall/tor/arreter"}));
    EXPECT_EQ(get, (std::vector<std::string>{"/hall", "/hall/profil", "/hall/collection",
                                             "/hall/image", "/hall/photo", "/hall/fullart"}));
}

// Breaks the database under a running server, then looks at both sides of the failure: the answer
// given to the page and the line left in the journal.
TEST_F(RoutesDuHall, UneBaseQuiRefuseRepond500EtLaisseSaLigneAuJournal) {
    // The journal is initialised, then switched on by its setting, before the request whose
    // failure it must record.
    journal::initialiser();
    config::appliquer(config::Reglage::JOURNAL_ACTIF, true);
    {
        base::Connexion conn = base::connexion_rapide();
        // Without this table the query behind the list can't run. The connection closes at the end
        // of the block, before the server is asked for the list.
        conn.executer("DROP TABLE p2p_pairs");
    }
    auto reponse = poster("/api/hall/liste", "{}");
    EXPECT_EQ(reponse.statut, 500);
    const std::string erreur = Json::parse(reponse.corps)["erreur"].get<std::string>();
    // The response begins with SQLite's own message after a fixed prefix. Just the beginning is
    // compared, so what follows may vary.
    EXPECT_TRUE(erreur.starts_with("erreur interne : no such table")) << erreur;
    const std::string lignes = tests::lire_fichier(journal::chemin());
    EXPECT_NE(lignes.find("| ERREUR    | Erreur imprévue pendant une requête : "),
              std::string::npos)
        << lignes;
    // The journal line must name the missing table, which is the detail needed to find the cause
    // afterwards.
    EXPECT_NE(lignes.find("no such table: p2p_pairs"), std::string::npos) << lignes;
}
