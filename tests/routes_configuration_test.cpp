// L'enregistrement de la page de configuration contre une vraie base : tout se vérifie avant
// d'écrire, un changement des rangs se confirme, une panne des catégories ne perd pas la suite
// des réglages déjà écrits, et le code d'accès comme le chemin de Tor sont gardés.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>

#include "outils/attente.hpp"
#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/formulaire/routes.hpp"
#include "tessilombe/p2p_service.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/reclassement.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// L'échelle de départ, un seuil changé ou les noms seuls changés.
Json echelle(int seuil_rare = 50, const std::string& nom_rare = "Rare") {
    // Only the R line moves: echelle(100) yields ["R", 100, "Rare"] and leaves the other five
    // ranks alone. Keep the threshold between 10 (PC) and 500 (SR) so the scale stays in
    // descending order. The name is pasted in unescaped, so a quote or backslash in it would break
    // the parse.
    return Json::parse(R"([["L", 10000, "Légendaire"], ["UR", 2000, "Ultra rare"],
        ["SR", 500, "Super rare"], ["R", )" +
                       std::to_string(seuil_rare) + ", \"" + nom_rare +
                       R"("], ["PC", 10, "Peu commun"], ["C", 0, "Commun"]])");
}

// Each test gets its own collection, connection, node and table, and speaks to the route through
// enregistrer or enregistrer_texte. Results are then read in three places: the answer, the live
// values in config, and the rows seen through conn.
class Configuration : public ::testing::Test {
  protected:
    // Clos, le nœud de la table reprend ses réglages sans jamais lancer de course.
    void SetUp() override { noeud.clore(); }
    // googletest calls this before the members are destroyed, so a recalculation started by a test
    // is over before its collection and connection go away. It also runs after tests that started
    // none or have already waited.
    void TearDown() override { attendre_le_recalcul(); }

    // Les reprises des réglages du partage que les enregistrements ont demandées au nœud.
    std::int64_t appels_du_partage() const {
        // A running total for this test's own node, so a test compares it with the number of saves
        // that should have reached the node so far.
        return p2p_service::essais::reprises_des_reglages(noeud);
    }

    // The client address decides what may be changed, so it is set on the request after the body
    // is built. By default the request comes from this computer; tests pass another address to
    // play the local network or a public client.
    tests::ReponseMemoire enregistrer(const Json& corps, std::string client = "127.0.0.1") {
        auto requete = tests::poster_json("/api/configuration", corps);
        requete.adresse_client = std::move(client);
        return tests::aiguiller(requete, table);
    }
    // Sends the body exactly as written, which lets a test post a bare array or number. The
    // address and the other fields keep the defaults of RequeteMemoire.
    tests::ReponseMemoire enregistrer_texte(const std::string& corps) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/configuration";
        requete.corps = corps;
        return tests::aiguiller(requete, table);
    }

    // Le recalcul lancé par l'enregistrement tourne dans le groupe donné à la table :
    // la fin de la course se relit sans disputer le processeur au fil, puis le fil est rejoint
    // (il n'a plus que sa ligne de journal à écrire).
    static void attendre_le_recalcul() {
        // EXPECT rather than ASSERT: after a 30 second timeout the failure is recorded and the
        // join below still happens, whereas ASSERT would return before it.
        EXPECT_TRUE(tests::attendre_que([] { return !reclassement::etat().actif; },
                                        std::chrono::seconds(30)));
        tests::fils_du_programme().raretes().rejoindre();
    }

    // Creates a category directly in the base, without the route under test, and returns its
    // identifier. The entry still goes through verifier_categories, and only its cleaned form is
    // written; at(0) throws if no identifier comes back.
    std::int64_t categorie(const std::string& nom) {
        nlohmann::json entree = {{"id", nullptr},
                                 {"nom", nom},
                                 {"couleur", "#336699"},
                                 {"metas", nlohmann::json::array()}};
        auto verification = categories::verifier_categories(nlohmann::json::array({entree}), {},
                                                            nlohmann::json::array());
        return base::enregistrer_categories(conn, verification.propres, {}).at(0);
    }
    // Names come in the order lister_categories gives. The tests expect at most one name, so they
    // do not depend on that order.
    std::vector<std::string> noms_des_categories() {
        std::vector<std::string> noms;
        for (const auto& c : base::lister_categories(conn)) noms.push_back(c.nom);
        return noms;
    }
    // Reads the row itself rather than config, to prove that a value reached the base. No row
    // gives nullopt, which stays distinct from a stored empty text.
    std::optional<std::string> stockee(const std::string& cle) {
        auto ligne = base::lire_parametre_brut(conn, cle);
        return ligne ? std::optional(ligne->valeur) : std::nullopt;
    }

    // A member, so that it can use conn, noeud and the helpers; the two failure tests differ only
    // in the blocking step and the message they pass.
    void categories_en_echec(const std::function<void()>& bloquer, const std::string& erreur);

    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    p2p_service::Service noeud;
    // Declared last because members are built in order: its initialiser needs noeud already
    // constructed, and on destruction the table goes before the node it was given.
    serveur::TableRoutes table{formulaire::routes(tests::fils_du_programme().raretes(), noeud)};
};

// The cases fix how input is sorted. A body that is not an object is invalid; null, an empty
// object and an empty list count as nothing sent; reinitialiser counts only as the boolean true,
// not 1 or "true". An array for valeurs is a wrong type, even when empty.
TEST_F(Configuration, UneDemandeSansRienAFaireEstRefuseeAvantToutLecture) {
    const std::pair<std::string, Json> cas[] = {
        {"[]", {{"erreur", "demande invalide"}}},
        {"5", {{"erreur", "demande invalide"}}},
        {"{}", {{"erreur", "aucune valeur reçue"}}},
        {R"({"valeurs": {}})", {{"erreur", "aucune valeur reçue"}}},
        {R"({"valeurs": null, "categories_supprimees": []})", {{"erreur", "aucune valeur reçue"}}},
        {R"({"reinitialiser": 1})", {{"erreur", "aucune valeur reçue"}}},
        {R"({"reinitialiser": "true"})", {{"erreur", "aucune valeur reçue"}}},
        {R"({"valeurs": []})", {{"erreur", "réglages invalides"}}},
    };
    for (const auto& [corps, attendue] : cas) {
        auto reponse = enregistrer_texte(corps);
        EXPECT_EQ(reponse.statut, 400) << corps;
        EXPECT_EQ(reponse.json(), attendue) << corps;
    }
    // The same malformed valeurs from a public address gets the same message, not the one about
    // advanced settings: the shape is checked before the client's rights.
    auto public_ = tests::poster_json("/api/configuration", {{"valeurs", Json::array()}});
    public_.adresse_client = "203.0.113.7";
    EXPECT_EQ(tests::aiguiller(public_, table).json(), Json({{"erreur", "réglages invalides"}}));
}

TEST_F(Configuration, LesReglagesAvancesNeSeChangentQueDeCetOrdinateurOuDuReseauLocal) {
    Json valeurs = {{"P2P_ACTIF", true}};
    // Each pass overwrites the same key, so the object keeps a single LARGEUR_CARTE, 300 + 9 =
    // 309, the value expected once the save is accepted.
    for (int i = 0; i < 10; ++i) valeurs["LARGEUR_CARTE"] = 300 + i;
    const std::string public_ = "203.0.113.7";
    auto refus = enregistrer({{"valeurs", valeurs}}, public_);
    EXPECT_EQ(refus.statut, 403);
    EXPECT_EQ(
        refus.json(),
        Json({{"erreur", "réglages avancés : réservés à cet ordinateur et au réseau local"}}));
    EXPECT_EQ(enregistrer({{"reinitialiser", true}}, public_).statut, 403);
    // The refusal covers the whole request: both settings still have their starting values, 220
    // and false.
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);
    EXPECT_FALSE(config::P2P_ACTIF());
    // Un nom hors du registre n'est pas avancé : il est refusé avec les autres valeurs.
    auto inconnu = enregistrer({{"valeurs", {{"INCONNU", 1}}}}, public_);
    EXPECT_EQ(inconnu.statut, 400);
    EXPECT_EQ(inconnu.json()["erreurs"], Json({{"INCONNU", "paramètre inconnu"}}));
    EXPECT_EQ(appels_du_partage(), 0);

    // Same values as the refused request; only the client address differs, so the address alone
    // explains the change from 403 to 200.
    EXPECT_EQ(enregistrer({{"valeurs", valeurs}}, "192.168.1.20").statut, 200);
    EXPECT_EQ(config::LARGEUR_CARTE(), 309);
    EXPECT_TRUE(config::P2P_ACTIF());
}

TEST_F(Configuration, UnRefusDeValeurEtUnRefusDeCategorieArriventDansLaMemeReponse) {
    auto reponse = enregistrer({{"valeurs", {{"LARGEUR_CARTE", 5000}, {"MUSIQUE_VOLUME", 40}}},
                                {"categories", Json::array({{{"id", nullptr},
                                                             {"nom", "Villes"},
                                                             {"couleur", "#112233"},
                                                             {"metas", Json::array()}},
                                                            {{"id", nullptr},
                                                             {"nom", "Ports"},
                                                             {"couleur", "#112233"},
                                                             {"metas", Json::array()}},
                                                            {{"id", nullptr},
                                                             {"nom", "Mers"},
                                                             {"couleur", "bleu"},
                                                             {"metas", Json::array()}}})}});
    ASSERT_EQ(reponse.statut, 400);
    auto corps = reponse.json();
    EXPECT_EQ(corps["erreur"], "certaines valeurs sont refusées");
    EXPECT_TRUE(corps["erreurs"].contains("LARGEUR_CARTE"));
    EXPECT_FALSE(corps["erreurs"].contains("MUSIQUE_VOLUME"));
    // The key is the zero-based position in the list sent, written as text: Villes is 0, Ports 1,
    // Mers 2. Villes and Ports share a colour and raise no error.
    EXPECT_EQ(corps["erreurs_categories"],
              Json({{"2", {{"couleur", "couleur invalide (format #rrggbb)"}}}}));
    // A volume of 40 is acceptable by itself, yet it is not written, because one refused value or
    // category holds back the whole save. The two valid categories are held back too.
    EXPECT_EQ(config::MUSIQUE_VOLUME(), config::valeur_de_depart(config::Reglage::MUSIQUE_VOLUME));
    EXPECT_TRUE(noms_des_categories().empty());

    auto seule = enregistrer({{"valeurs", {{"LARGEUR_CARTE", 5000}}}}).json();
    // The key is present even when no category was sent. Were it missing, operator[] would give
    // null, which does not equal an empty object.
    EXPECT_EQ(seule["erreurs_categories"], Json::object());
}

TEST_F(Configuration, UnChangementDeRangSeConfirmeAvantDeRangerLesCartes) {
    Carte ville = tests::carte_de_ville("Lyon");  // 64,5 vues par jour : rang R
    ville.tire_le = "2026-12-01T10:00:00+01:00";
    auto id = base::ajouter_cartes(conn, {ville}).at(0);

    // Les noms seuls : rien à confirmer, rien à recalculer.
    auto noms = enregistrer({{"valeurs", {{"PALIERS", echelle(50, "Rare !")}}}});
    EXPECT_EQ(noms.json(),
              Json({{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", false}}));
    EXPECT_EQ(config::rangs()->nom("R"), "Rare !");

    // Raising R from 50 to 100 moves Lyon: 64.5 was at least 50, hence R, but is now below 100 and
    // at least 10, hence PC. The card width comes along to show that an unconfirmed request writes
    // nothing at all.
    Json demande = {{"valeurs", {{"PALIERS", echelle(100)}, {"LARGEUR_CARTE", 300}}}};
    auto apercu = enregistrer(demande);
    ASSERT_EQ(apercu.statut, 409) << apercu.corps;
    auto corps = apercu.json();
    // Collected in iteration order and compared as a vector, so the test fixes the order of the
    // keys as well as their names.
    std::vector<std::string> cles;
    for (const auto& [cle, v] : corps.items()) cles.push_back(cle);
    EXPECT_EQ(cles,
              (std::vector<std::string>{"erreur", "confirmation", "changements", "simulation"}));
    EXPECT_EQ(corps["erreur"], "les rangs vont changer : confirmation nécessaire");
    EXPECT_EQ(corps["confirmation"], "raretes");
    // R changes its threshold and also goes back from "Rare !" to "Rare", yet this makes one entry
    // for the rank, not two.
    ASSERT_EQ(corps["changements"].size(), 1u);
    EXPECT_EQ(corps["changements"][0]["genre"], "modifie");
    EXPECT_EQ(corps["simulation"]["changent"], 1);
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);  // rien d'écrit, même ce qui ne touche pas aux rangs

    // Confirming means sending the whole request again with this flag added.
    demande["confirmer_raretes"] = true;
    auto confirme = enregistrer(demande);
    EXPECT_EQ(confirme.json(),
              Json({{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", true}}));
    EXPECT_EQ(config::LARGEUR_CARTE(), 300);
    // The answer arrives while the recalculation may still be running on its own thread; without
    // this wait the card could still be read as R.
    attendre_le_recalcul();
    EXPECT_EQ(base::cartes_par_identifiants(conn, {id}).at(0).rarete, "PC");

    // La remise au départ change l'échelle à nouveau : elle demande aussi confirmation.
    auto remise = enregistrer({{"reinitialiser", true}});
    EXPECT_EQ(remise.statut, 409);
    EXPECT_EQ(config::LARGEUR_CARTE(), 300);
    auto remise_confirmee = enregistrer({{"reinitialiser", true}, {"confirmer_raretes", true}});
    EXPECT_EQ(remise_confirmee.json(),
              Json({{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", true}}));
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);
    // The scale is already back at its start, so a further reset changes no rank: no confirmation
    // is asked and no recalculation starts.
    EXPECT_EQ(enregistrer({{"reinitialiser", true}}).json(),
              Json({{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", false}}));
    EXPECT_EQ(appels_du_partage(), 0);
}

TEST_F(Configuration, LesReglagesARelancerEtCeuxDuPartageSontSignales) {
    bool actuelle = config::FENETRE_APPLICATION();
    auto meme = enregistrer({{"valeurs", {{"FENETRE_APPLICATION", actuelle}}}});
    EXPECT_EQ(meme.json()["redemarrage"], Json::array());
    auto changee = enregistrer({{"valeurs", {{"FENETRE_APPLICATION", !actuelle}}}});
    // The answer carries the setting's label, ready to show, not its key. The test flips the
    // current value instead of assuming a default, since an unchanged value reports nothing.
    EXPECT_EQ(changee.json()["redemarrage"],
              Json::array({"Lancer dans une fenêtre d'application"}));
    EXPECT_EQ(appels_du_partage(), 0);
    // Même à sa valeur actuelle, un réglage du partage fait reprendre le nœud.
    EXPECT_EQ(enregistrer({{"valeurs", {{"P2P_ACTIF", config::P2P_ACTIF()}}}}).statut, 200);
    EXPECT_EQ(appels_du_partage(), 1);
}

TEST_F(Configuration, LesSuppressionsSeulesNeTouchentQueLeursCategories) {
    auto villes = categorie("Villes");
    categorie("Ports");
    // The inner braces make a one-element JSON array of identifiers. The request has no valeurs at
    // all: a non-empty deletion list is enough to count as something to do.
    auto reponse = enregistrer({{"categories_supprimees", {villes}}});
    EXPECT_EQ(reponse.json(),
              Json({{"ok", true}, {"redemarrage", Json::array()}, {"recalcul", false}}));
    EXPECT_EQ(noms_des_categories(), std::vector<std::string>{"Ports"});
}

// Les catégories échouent après les réglages (`bloquer` fait échouer la nouvelle) : la réponse
// dit `erreur`, les catégories ne changent pas, les réglages restent écrits avec leurs suites.
void Configuration::categories_en_echec(const std::function<void()>& bloquer,
                                        const std::string& erreur) {
    Carte ville = tests::carte_de_ville("Lyon");
    ville.tire_le = "2026-12-01T10:00:00+01:00";
    auto id = base::ajouter_cartes(conn, {ville}).at(0);
    // Must come before bloquer. The trigger would stop this insert as well, and SQLite creates the
    // sqlite_sequence row for a table only at its first insert, so the UPDATE in the other test
    // would otherwise find nothing to change.
    auto ports = categorie("Ports");
    bloquer();
    // P2P_ACTIF is sent at its starting value, which is enough to make the node take up its
    // settings once. The request also mixes a new category with a deletion, to show that neither
    // half goes through alone.
    auto reponse = enregistrer(
        {{"valeurs", {{"PALIERS", echelle(100)}, {"P2P_ACTIF", false}, {"LARGEUR_CARTE", 310}}},
         {"confirmer_raretes", true},
         {"categories", Json::array({{{"id", nullptr},
                                      {"nom", "Villes"},
                                      {"couleur", "#112233"},
                                      {"metas", Json::array()}}})},
         {"categories_supprimees", {ports}}});
    EXPECT_EQ(reponse.statut, 500);
    EXPECT_EQ(reponse.json()["erreur"], erreur);
    // Les catégories : tout ou rien, la suppression aussi.
    EXPECT_EQ(noms_des_categories(), std::vector<std::string>{"Ports"});
    // Les réglages : écrits, appliqués, et ce qui les suit a eu lieu.
    EXPECT_EQ(config::LARGEUR_CARTE(), 310);
    // config shows the value applied in memory; this shows that it was also written, as text.
    EXPECT_EQ(stockee("LARGEUR_CARTE"), "310");
    EXPECT_EQ(appels_du_partage(), 1);
    attendre_le_recalcul();
    EXPECT_EQ(base::cartes_par_identifiants(conn, {id}).at(0).rarete, "PC");
}

TEST_F(Configuration, UnePanneDesCategoriesNeDefaitPasLesReglagesEcritsNiLeurSuite) {
    categories_en_echec(
        [&] {
            // The trigger fires on inserts only, so deleting Ports would not fail by itself; that
            // Ports survives shows the deletion is tied to the insert. The doubled quote is SQL's
            // escape for the apostrophe in the message.
            conn.executer(
                "CREATE TRIGGER panne BEFORE INSERT ON categories BEGIN SELECT RAISE(ABORT, "
                "'panne d''essai'); END");
        },
        "écriture impossible : panne d'essai");
}

// Une catégorie nouvelle au-delà du dernier numéro qu'une page lit exactement (2^53 - 1).
TEST_F(Configuration, PlusDeNumeroDeCategorieLibreNeDefaitPasLesReglagesEcritsNiLeurSuite) {
    categories_en_echec(
        [&] {
            // The next automatic number would be one past the maximum. SQLite could still hand it
            // out, since its own limit is 2^63 - 1, so the refusal has to come from the program's
            // own bound.
            conn.executer("UPDATE sqlite_sequence SET seq = ? WHERE name = 'categories'",
                          base::IDENTIFIANT_MAX);
        },
        "plus aucun numéro de catégorie libre : les catégories ont déjà reçu le plus grand "
        "numéro possible");
}

TEST_F(Configuration, LeCodeDAccesEstGardeSansChampEtNEstEffaceQueSurDemande) {
    EXPECT_EQ(enregistrer({{"valeurs", {{"ACCES_CODE", "court"}}}}).json()["erreurs"].size(), 1u);
    EXPECT_EQ(config::ACCES_CODE(), "");

    ASSERT_EQ(enregistrer({{"valeurs", {{"ACCES_CODE", "code-secret-42"}}}}).statut, 200);
    auto hache = config::ACCES_CODE();
    EXPECT_NE(hache, "code-secret-42");
    // The kept form differs from the code typed, so it can only be checked through
    // secret_correspond, not by comparing texts.
    EXPECT_TRUE(commun::secret_correspond("code-secret-42", hache));
    EXPECT_EQ(stockee("ACCES_CODE")->find("code-secret-42"), std::string::npos);

    // Le formulaire ne montre jamais le code : son champ vide le garde.
    ASSERT_EQ(enregistrer({{"valeurs", {{"ACCES_CODE", ""}, {"LARGEUR_CARTE", 300}}}}).statut, 200);
    EXPECT_EQ(config::ACCES_CODE(), hache);
    // An empty code field is set aside before the values are counted; sent alone, it leaves
    // nothing to save, hence this message rather than a silent success.
    EXPECT_EQ(enregistrer({{"valeurs", {{"ACCES_CODE", ""}}}}).json(),
              Json({{"erreur", "aucune valeur reçue"}}));
    EXPECT_EQ(config::ACCES_CODE(), hache);

    // The number 1 is not the boolean true, so the code stays. The card width gives the request
    // something to save; without it the answer would be a refusal and prove nothing about the
    // code.
    EXPECT_EQ(
        enregistrer({{"effacer_code_acces", 1}, {"valeurs", {{"LARGEUR_CARTE", 301}}}}).statut,
        200);
    EXPECT_EQ(config::ACCES_CODE(), hache);
    EXPECT_EQ(enregistrer({{"effacer_code_acces", true}}, "203.0.113.7").statut, 403);
    EXPECT_EQ(enregistrer({{"effacer_code_acces", true}}).statut, 200);
    EXPECT_EQ(config::ACCES_CODE(), "");
}

TEST_F(Configuration, LeCheminDeTorNeChangeQueDepuisCetOrdinateur) {
    const std::string reseau_local = "192.168.1.20";
    auto actuel = config::P2P_TOR_EXECUTABLE();
    // The local network address that may change advanced settings in the earlier test is refused
    // here: this setting follows a stricter rule, this computer only.
    auto refus = enregistrer({{"valeurs", {{"P2P_TOR_EXECUTABLE", "/opt/tor/tor"}}}}, reseau_local);
    EXPECT_EQ(refus.statut, 403);
    EXPECT_EQ(
        refus.json(),
        Json({{"erreur", "réglage réservé à cet ordinateur : « " +
                             parametres::PARAMETRES()["P2P_TOR_EXECUTABLE"].libelle + " »"}}));
    EXPECT_EQ(config::P2P_TOR_EXECUTABLE(), actuel);
    // Le formulaire entier repart à chaque fois : la valeur actuelle passe d'ailleurs.
    EXPECT_EQ(enregistrer({{"valeurs", {{"P2P_TOR_EXECUTABLE", actuel}}}}, reseau_local).statut,
              200);

    // Being on this computer does not lift the check on the value: a path that starts with two
    // slashes and names a host is refused with 400, as a bad value, not 403.
    EXPECT_EQ(enregistrer({{"valeurs", {{"P2P_TOR_EXECUTABLE", "//hote/partage/tor.exe"}}}}).statut,
              400);
    // The very path refused from the local network is accepted here, so the earlier refusal came
    // from the address and not from the path.
    EXPECT_EQ(enregistrer({{"valeurs", {{"P2P_TOR_EXECUTABLE", "/opt/tor/tor"}}}}).statut, 200);
    EXPECT_EQ(config::P2P_TOR_EXECUTABLE(), "/opt/tor/tor");
}

}  // namespace
