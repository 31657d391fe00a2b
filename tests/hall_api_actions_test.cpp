// Les actions du Hall sur sa propre place dans le réseau, par le vrai serveur local, le vrai nœud
// et une vraie collection temporaire : l'état du Hall et ses seize clés, le pseudo et son
// ancienneté, la réinitialisation de l'identité (clé effacée avant l'oubli de l'ancien
// identifiant), les interrupteurs, l'ajout par invitation, l'actualisation (une seule à la fois),
// un fichier de clé illisible qui répond sa propre phrase.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/faux_tcp.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_pairs_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api/essais.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_identite/essais.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Two routes are compared with this sentence word for word, with status 501, so a change of
// wording in the program must be carried over here.
const std::string SANS_SIGNATURE =
    "Le partage demande la bibliothèque de signature Ed25519 d'OpenSSL 3 (libcrypto), absente ou "
    "restreinte sur cet ordinateur : réinstalle le programme avec sa bibliothèque OpenSSL, ou sous "
    "Debian lance « sudo apt-get install libssl3 », puis relance le programme.";

// Json is ordered_json, so the walk follows the order in which the server wrote the keys.
// Comparing the result with a vector therefore checks the order of the keys as well as their
// names.
std::vector<std::string> cles(const Json& objet) {
    std::vector<std::string> noms;
    for (auto it = objet.begin(); it != objet.end(); ++it) noms.push_back(it.key());
    return noms;
}

// Requests go through a real HTTP server, while the checks may also read the database, the
// settings or the node directly. The node is reached through fils_du_programme() and is not a
// member, so what a test changes on it has to be undone in TearDown.
class ActionsDuHall : public ::testing::Test {
  protected:
    // GoogleTest calls this before destroying the members, so the server and the temporary
    // collection still exist while the node finishes its work. The simulated lack of Ed25519 and
    // the transport are set outside the fixture's members. Left as they were, they would carry
    // over to the next test in the same process.
    void TearDown() override {
        // Background refreshes are waited for first, so that none is still running when the node
        // is stopped and the collection then disappears.
        p2p_service::essais::attendre_actualisations(tests::fils_du_programme().noeud());
        tests::fils_du_programme().noeud().arreter();
        p2p_identite::essais::simuler_ed25519_absent(false);
        config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    }

    // A body that isn't JSON ends up here as a discarded value, so a test sees a failed comparison
    // instead of a parse exception.
    struct Reponse {
        int statut;
        Json corps;
    };
    // With no second argument the request carries an empty body, which the routes called that way
    // must accept like an empty object.
    Reponse poster(const std::string& chemin, const std::string& corps = "") {
        auto r = serveur_.poster(chemin, corps);
        return {r.statut, Json::parse(r.corps, nullptr, false)};
    }
    // The whole body is compared, so a refusal that carried another key beside "erreur" would
    // fail. The checks are EXPECT, which lets the loops that call this go through their remaining
    // cases, and the path and body are printed to tell which one failed.
    void refus(const std::string& chemin, const std::string& corps, int statut,
               const std::string& phrase) {
        auto r = poster(chemin, corps);
        EXPECT_EQ(r.statut, statut) << chemin << " " << corps;
        EXPECT_EQ(r.corps, Json({{"erreur", phrase}})) << chemin << " " << corps;
    }
    // Reads the database on a new connection after the server has answered. This also gives
    // "depuis", which is not among the sixteen keys of the state.
    p2p_annuaire::MonPseudo mon_pseudo() {
        base::Connexion conn = base::connexion_rapide();
        return p2p_annuaire::mon_pseudo(conn);
    }
    // Un autre collectionneur qui tient ce pseudo depuis longtemps.
    void autre_tenant(const std::string& pseudo, const std::string& adresse = "127.0.0.1:9") {
        // The key is 32 zero bytes except the first, which holds the length of the pseudo in
        // bytes: 4 for "Muet", 10 for "Bérénice", whose two accented letters take two bytes in
        // UTF-8. Two pseudos of the same byte length would get the same identifier and so be the
        // same collector.
        std::string pub(32, '\0');
        pub[0] = static_cast<char>(pseudo.size());
        p2p_identite::Fiche f;
        f.id = p2p_identite::id_depuis_pub(pub);
        f.pseudo = pseudo;
        f.collection = "Ailleurs";
        f.transport = "local";
        f.adresse = adresse;
        f.t = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
        // One thousand seconds after the epoch is far older than a pseudo chosen during the test,
        // so this holder comes first.
        f.depuis = 1000;
        f.sig = std::string(86, 'A');
        base::Connexion conn = base::connexion_rapide();
        // The record is merged straight into the local directory, with no announcement through the
        // peer server. The directory therefore keeps the old "depuis" as given, unlike the
        // announced claims of the backdating test.
        p2p_annuaire::fusionner(conn, f);
    }

    // Members are built in this order and destroyed in reverse, so the temporary collection exists
    // before the server starts and outlives it. Swapping the two lines would break that.
    tests::CollectionTemporaire collection_;
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
};

}  // namespace

// Follows one collection from no identity to a named one, then changes the transport. Reading the
// state must leave the disk without a key; asking for a pseudo is what creates it.
TEST_F(ActionsDuHall, LEtatSansIdentitePuisAvecSonPseudo) {
    // An empty body and an empty object must give the same answer.
    for (const char* corps : {"", "{}"}) {
        auto r = poster("/api/hall/etat", corps);
        ASSERT_EQ(r.statut, 200);
        // This comparison is what proves that the keys are present. Further down, operator[] on a
        // missing key of a non-const object would insert a null, and the null checks would pass on
        // an absent key.
        EXPECT_EQ(cles(r.corps), (std::vector<std::string>{
                                     "disponible", "identite", "id", "repere", "pseudo",
                                     "etiquette", "invitation", "avertissement", "actif", "profil",
                                     "collection", "mode", "service", "cartes", "onion", "tor"}));
        EXPECT_EQ(r.corps["disponible"], true);
        EXPECT_EQ(r.corps["identite"], false);
        for (const char* nul : {"id", "repere", "pseudo", "etiquette", "invitation", "onion"})
            EXPECT_TRUE(r.corps[nul].is_null()) << nul;
        EXPECT_EQ(r.corps["service"]["etat"], "arrete");
        EXPECT_EQ(r.corps["mode"], "tor");
    }
    EXPECT_FALSE(fs::exists(p2p_identite::chemin_cle()));  // jamais créée par l'état

    // The spaces around the name are there to be removed: "  Alice " must come back as "Alice", in
    // the label too.
    auto r = poster("/api/hall/pseudo", R"({"pseudo": "  Alice "})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_TRUE(fs::exists(p2p_identite::chemin_cle()));
    const std::string id = r.corps["id"];
    EXPECT_EQ(r.corps["pseudo"], "Alice");
    EXPECT_EQ(r.corps["etiquette"], "Alice·" + p2p_identite::repere(id));
    EXPECT_EQ(r.corps["invitation"], "qxp1:" + id);  // en mode Tor, sans adresse
    EXPECT_EQ(r.corps["onion"], p2p_identite::adresse_onion_de(id));
    // The identity that the Hall keeps track of must follow the key just created by this request;
    // the reset test checks the opposite change, back to an empty string.
    EXPECT_EQ(hall_api::essais::identite_suivie(), id);

    // En mode direct sans adresse publique, le pseudo s'enregistre et l'état dit pourquoi il n'y
    // a pas d'invitation.
    config::appliquer(config::Reglage::P2P_TRANSPORT, "direct");
    // The transport was changed directly and not through a route, so the node's cache is emptied
    // by hand before the next request reads its state.
    tests::fils_du_programme().noeud().vider_cache();
    r = poster("/api/hall/pseudo", R"({"pseudo": "Alicia"})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(r.corps["pseudo"], "Alicia");
    // A missing invitation is not an error: the request keeps its status 200 and the new pseudo,
    // and the reason goes into "avertissement".
    EXPECT_TRUE(r.corps["invitation"].is_null());
    EXPECT_EQ(r.corps["avertissement"],
              "adresse publique manquante (réglage « Partage : adresse publique »)");
}

// Covers the refusals first, then the rule on seniority: a new spelling of the same name keeps its
// date, another name starts again from now, and a name held by somebody else is refused.
TEST_F(ActionsDuHall, LePseudoGardeSonAncienneteAuxCapitalesPres) {
    refus("/api/hall/pseudo", "{}", 400, "le pseudo doit être un texte");
    // A body that is valid JSON but not an object gets a different sentence from an object whose
    // "pseudo" is missing or not a text.
    refus("/api/hall/pseudo", "[\"Alice\"]", 400, "demande invalide");
    refus("/api/hall/pseudo", R"({"pseudo": 5})", 400, "le pseudo doit être un texte");
    // Two characters, one below the minimum of three.
    refus("/api/hall/pseudo", R"({"pseudo": "ab"})", 400,
          "le pseudo doit faire de 3 à 24 caractères");
    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "Alice"})").statut, 200);
    {
        // Sets an old, recognisable date that no request could produce. The inner block closes
        // this connection before the next request writes to the same database.
        base::Connexion conn = base::connexion_rapide();
        p2p_annuaire::definir_pseudo(conn, "Alice", 1234);
    }
    // "ÀLICE" differs from "Alice" by its capitals and by an accent, and still counts as the same
    // name: the new spelling is stored and 1234 stays.
    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "ÀLICE"})").statut, 200);
    EXPECT_EQ(mon_pseudo().pseudo, "ÀLICE");
    EXPECT_EQ(mon_pseudo().depuis, 1234);
    // "Alicia" is a different name, so the date 1234 is dropped and replaced by the current time
    // in seconds, which is above 1700000000.
    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "Alicia"})").statut, 200);
    EXPECT_GT(mon_pseudo().depuis, 1700000000);
    // Un pseudo que seul le nœud lui-même tient est accepté ; celui d'un autre, non.
    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "alicia"})").statut, 200);
    // "Bérénice" is held by another collector, and "berenice" without accents or capital is judged
    // too close to it. After the 409 my own pseudo must still be "alicia", so a refusal changes
    // nothing.
    autre_tenant("Bérénice");
    refus("/api/hall/pseudo", R"({"pseudo": "berenice"})", 409,
          "ce pseudo est déjà pris (ou trop proche d'un pseudo existant) dans le réseau que ton "
          "nœud connaît : choisis-en un autre");
    EXPECT_EQ(mon_pseudo().pseudo, "alicia");
    // The unknown key "n" is ignored and doesn't make the request invalid.
    auto r = poster("/api/hall/pseudo/supprimer", "{\"n\": 1}");
    ASSERT_EQ(r.statut, 200);
    EXPECT_TRUE(r.corps["pseudo"].is_null());
    EXPECT_TRUE(r.corps["etiquette"].is_null());
    EXPECT_FALSE(mon_pseudo().pseudo);
}

// Un autre pair annonce au vrai serveur de pairs le pseudo du collectionneur avec une
// revendication datée de 0 : le nœud ne le lui cède pas. Sa revendication ne compte que du moment
// où le nœud l'a vue, le collectionneur garde son pseudo et la liste marque l'autre ; un pseudo
// qu'un autre a annoncé avant que le collectionneur le demande reste à cet autre.
TEST_F(ActionsDuHall, UnPseudoNeSePrendPasAvecUneRevendicationAntidatee) {
    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "Zoé"})").statut, 200);
    {
        base::Connexion conn = base::connexion_rapide();
        // Gives my claim a known date, 1234, which is later than the 0 the others will announce.
        // If dates were taken at their word, the others would win.
        p2p_annuaire::definir_pseudo(conn, "Zoé", 1234);
    }
    auto r = poster("/api/hall/pseudo", R"({"pseudo": "Zoé"})");
    ASSERT_EQ(r.statut, 200);
    const std::string mon_id = r.corps["id"];
    tests::ServeurPairsEssai pairs;
    // Makes a collector from a seed of 32 identical bytes, so a different byte gives a different
    // identity. The record is made with that identity and sent to the peer server as a real
    // announcement. Just the response body is returned, since the calls compare it as text.
    const auto annoncer = [&](char octet, const std::string& pseudo) {
        const p2p_identite::Identite autre(std::string(32, octet));
        p2p_identite::ValeursFiche valeurs;
        valeurs.pseudo = pseudo;
        valeurs.depuis = 0;
        valeurs.collection = "Ailleurs";
        valeurs.transport = "local";
        valeurs.adresse = "127.0.0.1:9";
        const std::string corps =
            nlohmann::json{{"fiche", p2p_identite::creer_fiche(autre, valeurs)}}.dump();
        return tests::demander(pairs.port(), "POST", "/p2p/annonce", tests::NONCE,
                               {{"Content-Length", std::to_string(corps.size())}}, corps)
            .corps;
    };
    // Both announcements are accepted as new collectors although their names clash with mine: the
    // conflict is settled by comparing claims, not by refusing the record.
    ASSERT_EQ(annoncer('\x01', "Zoé"), R"({"ok": true, "nouveau": true})");
    ASSERT_EQ(annoncer('\x02', "ZOE"), R"({"ok": true, "nouveau": true})");
    // Changing to "zoé" while two others claim the name must succeed and keep 1234, since their
    // claims count from the moment they were seen, which is much later.
    r = poster("/api/hall/pseudo", R"({"pseudo": "zoé"})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(mon_pseudo().depuis, 1234);
    std::map<std::string, bool> conflits;
    const auto liste = poster("/api/hall/liste", "{}");
    // My entry is filed under "moi" by its identifier and the others under their pseudo, so the
    // map shows which of the three near-identical names is marked. Mine must be free of conflict
    // and both others marked.
    for (const auto& entree : liste.corps["pairs"])
        conflits[entree["id"] == mon_id ? "moi" : entree["pseudo"].get<std::string>()] =
            entree["conflit"];
    EXPECT_EQ(conflits,
              (std::map<std::string, bool>{{"moi", false}, {"Zoé", true}, {"ZOE", true}}));

    ASSERT_EQ(annoncer('\x03', "Yann"), R"({"ok": true, "nouveau": true})");
    refus("/api/hall/pseudo", R"({"pseudo": "yann"})", 409,
          "ce pseudo est déjà pris (ou trop proche d'un pseudo existant) dans le réseau que ton "
          "nœud connaît : choisis-en un autre");
}

// With Ed25519 simulated as absent, choosing a pseudo and switching sharing on are refused, while
// removing the pseudo, switching sharing off and refreshing still answer normally. TearDown lifts
// the simulation.
TEST_F(ActionsDuHall, SansSignatureLePseudoEstImpossibleEtRienNEstCree) {
    p2p_identite::essais::simuler_ed25519_absent(true);
    refus("/api/hall/pseudo", R"({"pseudo": "Alice"})", 501, SANS_SIGNATURE);
    refus("/api/hall/partage", R"({"actif": true})", 501, SANS_SIGNATURE);
    // The refused switch must not have been saved before the signature was found missing.
    EXPECT_FALSE(config::P2P_ACTIF());
    auto r = poster("/api/hall/pseudo/supprimer");
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps["disponible"], false);
    EXPECT_EQ(r.corps["identite"], false);
    EXPECT_EQ(poster("/api/hall/partage", R"({"actif": false})").statut, 200);
    EXPECT_EQ(poster("/api/hall/actualiser").statut, 202);
    // Checked last, after the refusals and the successes, so none of the requests above may have
    // left a key file behind.
    EXPECT_FALSE(fs::exists(p2p_identite::chemin_cle()));
}

// A request may carry several switches. They are checked together before being saved, so one bad
// value means that none is stored.
TEST_F(ActionsDuHall, LesInterrupteursSontTousEnregistresOuAucun) {
    refus("/api/hall/partage", "{}", 400, "aucun réglage reçu");
    refus("/api/hall/partage", R"({"autre": true})", 400, "aucun réglage reçu");
    refus("/api/hall/partage", "[true]", 400, "demande invalide");
    // Each value is pasted in as raw JSON, giving for example {"actif": 1}. A number, a text and a
    // null are all refused, since a real boolean is expected.
    for (const char* valeur : {"1", "\"true\"", "null"})
        refus("/api/hall/partage", std::string("{\"actif\": ") + valeur + "}", 400,
              "actif : vrai ou faux attendu");
    // "profil" is valid and comes first, yet nothing may be saved because "collection" is not. The
    // check on P2P_PROFIL_PUBLIC below proves it.
    refus("/api/hall/partage", R"({"profil": true, "collection": "oui"})", 400,
          "collection : vrai ou faux attendu");
    // All three values are wrong and "actif" is written last, but the sentence names it: the order
    // of the checks is the program's own, not that of the request.
    refus("/api/hall/partage", R"({"collection": 1, "profil": 2, "actif": 3})", 400,
          "actif : vrai ou faux attendu");
    EXPECT_FALSE(config::P2P_PROFIL_PUBLIC());

    // Avant toute identité : enregistré, ni republication ni réveil.
    auto r = poster("/api/hall/partage", R"({"collection": true})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(r.corps["collection"], true);
    EXPECT_EQ(r.corps["identite"], false);

    ASSERT_EQ(poster("/api/hall/pseudo", R"({"pseudo": "Alice"})").statut, 200);
    r = poster("/api/hall/partage", R"({"profil": true})");
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps["profil"], true);
    // The record is read from the directory, not from the response, to show that the switch
    // reached what the node publishes and not just the setting.
    base::Connexion conn = base::connexion_rapide();
    const auto fiche = p2p_annuaire::fiche_de(conn, r.corps["id"].get<std::string>());
    ASSERT_TRUE(fiche);
    EXPECT_TRUE(fiche->p);  // la fiche refaite porte la nouvelle pastille
    // This flag comes from the "collection" switch saved before any identity existed: the record
    // made later had to pick it up.
    EXPECT_TRUE(fiche->c);

    r = poster("/api/hall/partage", R"({"actif": false, "profil": false})");
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps["actif"], false);
    EXPECT_EQ(r.corps["profil"], false);
    EXPECT_EQ(r.corps["service"]["etat"], "arrete");
}

// The order matters because an identifier marked as forgotten while its key still exists would be
// a living identity banned from its own directory. The test makes the deletion fail once, then
// lets it succeed.
TEST_F(ActionsDuHall, LaReinitialisationEffaceLaCleAvantDOublierLAncienIdentifiant) {
    // Only the JSON boolean true confirms: a missing key, the number 1 and the text "true" are
    // refused by both routes.
    for (const char* corps : {"{}", R"({"confirme": 1})", R"({"confirme": "true"})"}) {
        refus("/api/hall/identite/reinitialiser", corps, 400, "confirmation attendue");
        refus("/api/hall/oublier", corps, 400, "confirmation attendue");
    }
    auto r = poster("/api/hall/pseudo", R"({"pseudo": "Alice"})");
    const std::string ancien = r.corps["id"];
    refus("/api/hall/oublier", R"({"confirme": true, "id": ")" + ancien + "\"}", 400,
          "c'est ton propre profil : pour repartir de zéro, réinitialise ton identité");

    // La clé qu'on ne peut pas effacer (un dossier plein à sa place) : l'identifiant encore vivant
    // ne passe pas sur la liste des oubliés.
    const fs::path cle = p2p_identite::chemin_cle();
    // The bytes are kept so that the same key, and so the same identifier, can be put back after
    // the failed attempt.
    std::string octets;
    {
        std::ifstream lu(cle, std::ios::binary);
        octets.assign(std::istreambuf_iterator<char>(lu), {});
    }
    fs::remove(cle);
    // A directory that isn't empty can't be deleted as a simple file, whatever the rights of the
    // user who runs the tests. Changing permissions instead would have no effect for an
    // administrator.
    fs::create_directories(cle / "plein");
    r = poster("/api/hall/identite/reinitialiser", R"({"confirme": true})");
    EXPECT_EQ(r.statut, 500);
    {
        base::Connexion conn = base::connexion_rapide();
        EXPECT_FALSE(p2p_annuaire::est_oublie(conn, ancien));
    }
    fs::remove_all(cle);
    // The temporary stream is closed at the end of this statement, so the key is fully on disk
    // before the next request reads it.
    std::ofstream(cle, std::ios::binary) << octets;

    r = poster("/api/hall/identite/reinitialiser", R"({"confirme": true})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(r.corps["identite"], false);  // partage éteint : rien ne recrée la clé
    EXPECT_TRUE(r.corps["pseudo"].is_null());
    EXPECT_EQ(r.corps["service"]["etat"], "arrete");
    EXPECT_EQ(hall_api::essais::identite_suivie(), "");
    {
        base::Connexion conn = base::connexion_rapide();
        EXPECT_TRUE(p2p_annuaire::est_oublie(conn, ancien));
    }
    r = poster("/api/hall/pseudo", R"({"pseudo": "Alice"})");
    // A new identity is created on demand, and its identifier must differ from the one now on the
    // forgotten list.
    EXPECT_NE(r.corps["id"], ancien);
    EXPECT_EQ(hall_api::essais::identite_suivie(), r.corps["id"]);
}

// A key that exists but can't be read must neither be replaced silently nor hidden behind a
// general message: the error has to name the file.
TEST_F(ActionsDuHall, UnFichierDeCleIllisibleRepondSaPhrase) {
    std::ofstream(p2p_identite::chemin_cle()) << "pas une clé";
    for (const char* chemin : {"/api/hall/etat", "/api/hall/liste", "/api/hall/pseudo/supprimer"}) {
        auto r = poster(chemin, "{}");
        EXPECT_EQ(r.statut, 500) << chemin;
        // Stops the test here if the body isn't an object, since the lines below look up a key and
        // convert it to text.
        ASSERT_TRUE(r.corps.is_object()) << chemin;
        EXPECT_EQ(cles(r.corps), std::vector<std::string>{"erreur"});
        EXPECT_NE(r.corps["erreur"].get<std::string>().find("identite_p2p.key"), std::string::npos)
            << r.corps;
    }
    // Le réglage est enregistré et la réponse le dit ; la cause de ce 500 reste sur la console,
    // le journal étant éteint.
    testing::internal::CaptureStdout();
    // The output is captured around this single request, so the console text examined below
    // belongs to it.
    auto r = poster("/api/hall/partage", R"({"profil": true})");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("| ERREUR    | Erreur imprévue pendant une requête : Refus: Réglage "
                           "enregistré, mais "),
              std::string::npos)
        << console;
    EXPECT_EQ(r.statut, 500);
    EXPECT_TRUE(r.corps["erreur"].get<std::string>().starts_with("Réglage enregistré, mais "))
        << r.corps;
    // The 500 doesn't undo the switch: the setting is saved first, and the failure comes from what
    // follows.
    EXPECT_TRUE(config::P2P_PROFIL_PUBLIC());
    EXPECT_EQ(std::ifstream(p2p_identite::chemin_cle()).rdbuf() != nullptr, true);
}

// Goes from malformed invitations to my own, then to a collector who can't be reached, and ends
// with the rule that two refreshes never run side by side.
TEST_F(ActionsDuHall, LAjoutParInvitationEtLActualisation) {
    // The limit lies between 200 and 201 characters. At 200 the text is examined and the answer
    // explains the expected form; with one more "x" it gets the short refusal.
    const std::string deux_cents(200, 'x');
    refus("/api/hall/contact", "{\"invitation\": \"" + deux_cents + "\"}", 400,
          "invitation invalide (attendu : qxp1:<identifiant>[@hôte:port])");
    refus("/api/hall/contact", "{\"invitation\": \"" + deux_cents + "x\"}", 400,
          "invitation invalide");
    for (const char* corps : {"{}", R"({"invitation": 5})", R"({"invitation": ["qxp1:"]})",
                              R"({"invitation": null})", "[1]"})
        refus("/api/hall/contact", corps, 400,
              std::string(corps) == "[1]" ? "demande invalide" : "invitation invalide");
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    auto moi = poster("/api/hall/pseudo", R"({"pseudo": "Alice"})");
    ASSERT_EQ(moi.statut, 200) << moi.corps;
    refus("/api/hall/contact",
          "{\"invitation\": \"" + moi.corps["invitation"].get<std::string>() + "\"}", 400,
          "c'est ta propre invitation");
    // The identifier is well formed and differs from mine, so the request passes the checks and
    // fails on the connection, where the test has started no peer: hence 502 and not 400.
    std::string pub(32, '\0');
    pub[0] = 9;
    const std::string autre = "qxp1:" + p2p_identite::id_depuis_pub(pub) +
                              "@127.0.0.1:" + std::to_string(tests::port_libre());
    auto r = poster("/api/hall/contact", "{\"invitation\": \"" + autre + "\"}");
    EXPECT_EQ(r.statut, 502);
    EXPECT_TRUE(r.corps["erreur"].get<std::string>().starts_with("collectionneur injoignable : "))
        << r.corps;

    // Un pair qui accepte et se tait tient l'actualisation en cours : une seconde demande répond
    // sans lancer un second fil.
    std::promise<void> arrivee;
    // The peer may be contacted more than once, and a second set_value on the same promise would
    // throw. The exchange lets the first connection alone signal its arrival.
    std::atomic<bool> arrive{false};
    std::promise<void> liberation;
    // Shared, because several connections may wait on the same release. Once it is given, later
    // ones go through at once.
    std::shared_future<void> libre = liberation.get_future().share();
    tests::FauxTcp muet([&](tests::ClientTcp&) {
        if (!arrive.exchange(true)) arrivee.set_value();
        libre.wait();
    });
    autre_tenant("Muet", muet.adresse());
    // The count is compared with its value at this point, as the node may already have launched
    // refreshes.
    const auto avant =
        p2p_service::essais::actualisations_lancees(tests::fils_du_programme().noeud());
    auto premiere = poster("/api/hall/actualiser", "{\"n\": 1}");
    EXPECT_EQ(premiere.statut, 202);
    EXPECT_EQ(premiere.corps, Json({{"ok", true}}));
    // Waits until the silent peer has been contacted, so the first refresh is certainly under way
    // when the second request leaves. Without this the count could depend on timing.
    arrivee.get_future().wait();
    EXPECT_EQ(poster("/api/hall/actualiser").statut, 202);
    EXPECT_EQ(p2p_service::essais::actualisations_lancees(tests::fils_du_programme().noeud()),
              avant + 1);
    // The peer must be released before waiting for the refresh, which is itself held by that peer.
    liberation.set_value();
    p2p_service::essais::attendre_actualisations(tests::fils_du_programme().noeud());
    // Once the first refresh has ended, a new request launches one again: the count goes to avant
    // + 2, where the request made in the meantime added nothing.
    EXPECT_EQ(poster("/api/hall/actualiser").statut, 202);
    EXPECT_EQ(p2p_service::essais::actualisations_lancees(tests::fils_du_programme().noeud()),
              avant + 2);
}

// Stopping is accepted even when no Tor was launched here: the answer says so through
// "lance_par_nous", and the node ends up stopped.
TEST_F(ActionsDuHall, ArreterTorSansTorLanceArreteLeNoeud) {
    auto r = poster("/api/hall/tor/arreter", "{}");
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(cles(r.corps), (std::vector<std::string>{"ok", "tor"}));
    EXPECT_EQ(r.corps["tor"]["lance_par_nous"], false);
    EXPECT_EQ(p2p_service::nom(tests::fils_du_programme().noeud().etat().etat), "arrete");
}
