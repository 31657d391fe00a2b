// Les réglages que seul cet ordinateur change, face au vrai serveur en mode réseau avec un code
// d'accès : un autre appareil du réseau local (passé par un relais de cette machine, connecté
// avec le code) reçoit un 403 et ne change rien, ni par la configuration ni par une restauration ;
// cet ordinateur, lui, les change.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_reseau.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/essais.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
using Entetes = std::vector<std::pair<std::string, std::string>>;

namespace {

// Given to the server when it is created. The requests do not reuse this constant, they ask for
// the token of a fresh page in poster.
constexpr const char* JETON = "JetonDesReglagesReserve";
// The code in clear, as a person would type it. The settings receive its hash in SetUp, and
// se_connecter sends this text to open the session.
constexpr const char* CODE = "code-secret-42";

// Chaque réglage réservé avec une valeur que son contrôle accepte et qui change la sienne.
const std::vector<std::pair<std::string, nlohmann::json>> AUTRES_VALEURS = {
    {"P2P_TOR_EXECUTABLE", "/opt/tor/tor"}, {"P2P_TOR_SOCKS", "192.168.1.20:9050"},
    {"P2P_TOR_CONTROLE", "127.0.0.1:9151"}, {"ACCES_RESEAU", "local"},
    {"ACCES_CODE", "code-de-l-appareil"},   {"CONFIG_AVANCE_LOCAL", false},
};

// Runs a real server on its own thread and talks to it over HTTP in two roles. de_l_appareil adds
// the relay headers and the session cookie, d_ici adds neither, and both go through poster for the
// page token and envoyer for the exchange. The static helpers read the settings and the rows
// directly in this process, so a test can compare the state before and after a request.
class ReglagesReserves : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mode and the hashed code are set before the server exists, so the login that ends
        // SetUp already finds network access open and a code to compare with.
        config::appliquer("ACCES_RESEAU", "reseau");
        config::appliquer("ACCES_CODE", commun::hacher_secret(CODE));
        serveur_ = serveur::creer_serveur(JETON, {true, 0, 1, std::chrono::seconds(20)},
                                          projet::routes_du_programme(tests::fils_du_programme()));
        // The serving loop gets its own thread, leaving the test free to send requests. TearDown
        // has to stop the server before joining, otherwise the join would wait for a loop that
        // nobody ends.
        fil_ = std::thread([this] { serveur_->servir(); });
        se_connecter();
    }
    // Une session de l'appareil, ouverte par le code ; un code changé la ferme.
    void se_connecter() {
        // The login form is sent as a browser would send it, with relay headers but no cookie yet.
        // Success is the 303 redirect that carries the session cookie.
        auto connexion = envoyer("POST", "/connexion", depuis_l_appareil(),
                                 std::string("code=") + CODE, "application/x-www-form-urlencoded");
        ASSERT_EQ(connexion.statut, 303) << connexion.corps;
        const std::string cookie = connexion.entetes["set-cookie"];
        // Keeps the "name=value" part and drops the attributes after the first semicolon, because
        // a Cookie header sends back the pair alone.
        session_ = cookie.substr(0, cookie.find(';'));
    }
    void TearDown() override {
        serveur_->arreter();
        fil_.join();
    }

    // Un téléphone du réseau local : son adresse annoncée par un relais de cette machine.
    static Entetes depuis_l_appareil() {
        return {{"Host", "192.168.1.5:8765"}, {"X-Forwarded-For", "192.168.1.20"}};
    }

    // The headers are taken by value, so adding the content type here leaves the list of the
    // caller unchanged.
    tests::ReponseHttp envoyer(std::string_view methode, std::string_view cible, Entetes entetes,
                               std::string_view corps, std::string_view type = "application/json") {
        entetes.emplace_back("Content-Type", type);
        return tests::echanger(
            serveur_->port(),
            tests::requete_http(methode, cible, serveur_->port(), entetes, corps));
    }
    // Comme une page chargée à l'instant : le jeton change à chaque restauration.
    tests::ReponseHttp poster(const std::string& cible, const Json& corps, Entetes entetes) {
        entetes.emplace_back("X-Jeton", serveur::essais::jeton_de_page(*serveur_));
        return envoyer("POST", cible, std::move(entetes), corps.dump());
    }
    tests::ReponseHttp de_l_appareil(const std::string& cible, const Json& corps) {
        auto entetes = depuis_l_appareil();
        entetes.emplace_back("Cookie", session_);
        return poster(cible, corps, entetes);
    }
    // No relay header and no cookie: the server has to recognise this computer without any
    // session, even while a code is in force.
    tests::ReponseHttp d_ici(const std::string& cible, const Json& corps) {
        return poster(cible, corps, {});
    }

    // When the answer holds no "erreur" key this gives a JSON null, which then fails the
    // comparison with the expected sentence.
    static Json erreur(const tests::ReponseHttp& reponse) {
        return Json::parse(reponse.corps, nullptr, false).value("erreur", Json());
    }
    // The result of the lookup is dereferenced at once, so the name must be that of an existing
    // setting.
    static nlohmann::json valeur(std::string_view nom) {
        return config::valeur(*config::reglage_nomme(nom));
    }
    static std::map<std::string, nlohmann::json> valeurs_reservees() {
        std::map<std::string, nlohmann::json> valeurs;
        for (std::string_view nom : parametres::RESERVES_A_CET_ORDINATEUR)
            valeurs[std::string(nom)] = valeur(nom);
        return valeurs;
    }
    // The label comes from the registry, so the expected messages follow a label that is reworded.
    static std::string libelle(const std::string& nom) {
        return std::string(parametres::PARAMETRES()[nom].libelle);
    }
    // Ce que la base garde des réglages réservés, pour voir que rien n'y est écrit.
    static std::map<std::string, std::string> lignes_reservees() {
        auto conn = base::connexion_rapide();
        std::map<std::string, std::string> lignes;
        for (std::string_view nom : parametres::RESERVES_A_CET_ORDINATEUR) {
            // A row that does not exist is noted as empty text. A refused request that created one
            // with a value would therefore show up as a difference.
            auto ligne = base::lire_parametre_brut(conn, nom);
            lignes[std::string(nom)] = ligne ? ligne->valeur : "";
        }
        return lignes;
    }

    // Declared first, hence destroyed last: the server and its thread are gone before the
    // temporary collection they work on.
    tests::CollectionTemporaire collection_;
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
    std::string session_;
};

TEST_F(ReglagesReserves, UnAutreAppareilRecoitUn403EtNeChangeRienCetOrdinateurLesChange) {
    // Two snapshots, the values in memory and the rows in the database, because a refused request
    // could leave one intact and still alter the other.
    const auto avant = valeurs_reservees();
    const auto lignes = lignes_reservees();
    for (const auto& [nom, autre] : AUTRES_VALEURS) {
        // An ordinary setting travels with each reserved one. The card width is still 220 after
        // the loop, which proves that a refusal rejects the whole lot and not just the reserved
        // part.
        auto refus = de_l_appareil("/api/configuration",
                                   {{"valeurs", {{nom, autre}, {"LARGEUR_CARTE", 300}}}});
        EXPECT_EQ(refus.statut, 403) << nom;
        EXPECT_EQ(erreur(refus), "réglage réservé à cet ordinateur : « " + libelle(nom) + " »");
    }
    // With the flag that erases the code, an empty ACCES_CODE counts as a change and is named in
    // the refusal. Without the flag, further down, the same empty text passes as an untouched
    // field. Two settings also switch the message to its plural form.
    auto deux = de_l_appareil("/api/configuration",
                              {{"valeurs", {{"ACCES_RESEAU", "local"}, {"ACCES_CODE", ""}}},
                               {"effacer_code_acces", true}});
    EXPECT_EQ(deux.statut, 403);
    EXPECT_EQ(erreur(deux), "réglages réservés à cet ordinateur : « " + libelle("ACCES_RESEAU") +
                                " », « " + libelle("ACCES_CODE") + " »");
    EXPECT_EQ(valeurs_reservees(), avant);
    EXPECT_EQ(lignes_reservees(), lignes);
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);

    // Le formulaire entier, réservés compris à leur valeur et code laissé vide, passe ; la remise
    // au départ demandée de l'appareil laisse les réservés tels quels.
    Json formulaire = {{"LARGEUR_CARTE", 300}};
    // The snapshot holds the hash of the code, which a page does not send back; the next line
    // replaces it with the empty field of the form.
    for (const auto& [nom, actuelle] : avant) formulaire[nom] = actuelle;
    formulaire["ACCES_CODE"] = "";
    ASSERT_EQ(de_l_appareil("/api/configuration", {{"valeurs", formulaire}}).statut, 200);
    EXPECT_EQ(config::LARGEUR_CARTE(), 300);
    ASSERT_EQ(de_l_appareil("/api/configuration", {{"reinitialiser", true}}).statut, 200);
    EXPECT_EQ(config::LARGEUR_CARTE(), 220);
    EXPECT_EQ(valeurs_reservees(), avant);

    for (const auto& [nom, autre] : AUTRES_VALEURS) {
        auto reponse = d_ici("/api/configuration", {{"valeurs", {{nom, autre}}}});
        EXPECT_EQ(reponse.statut, 200) << nom << " " << reponse.corps;
        // The code is stored hashed, so it cannot be compared with the text that was sent and has
        // to go through secret_correspond.
        if (nom == "ACCES_CODE")
            EXPECT_TRUE(commun::secret_correspond(autre.get<std::string>(), config::ACCES_CODE()));
        else
            EXPECT_EQ(valeur(nom), autre) << nom;
    }
}

// Builds a backup holding the other values, puts the starting values back, then restores that
// backup twice: from the device, where the reserved settings must stay as they are, and from this
// computer, where they must change.
TEST_F(ReglagesReserves, UneRestaurationDemandeeDUnAutreAppareilLesGarde) {
    const auto depart = valeurs_reservees();
    Json autres = {{"TITRE_SITE", "Sauvegardé"}};
    for (const auto& [nom, autre] : AUTRES_VALEURS) autres[nom] = autre;
    ASSERT_EQ(d_ici("/api/configuration", {{"valeurs", autres}}).statut, 200);
    const std::string sauvegarde = sauvegardes::creer("parametres")["nom"].get<std::string>();
    Json retour = {{"TITRE_SITE", "Après"}};
    for (const auto& [nom, actuelle] : depart) retour[nom] = actuelle;
    // The snapshot contains a hash, while the route expects the code in clear. Posting the hash
    // would make it the new code, and the login just below would fail.
    retour["ACCES_CODE"] = CODE;
    ASSERT_EQ(d_ici("/api/configuration", {{"valeurs", retour}}).statut, 200);
    se_connecter();
    // Taken again here and not reused from depart, since the code has just been saved anew and its
    // stored hash is the one to preserve.
    const auto ici = valeurs_reservees();

    auto reponse =
        de_l_appareil("/api/sauvegardes/restaurer", {{"nom", sauvegarde}, {"confirmation", true}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    // The ignored names are expected in alphabetical order, not in that of AUTRES_VALEURS, and the
    // comparison of arrays is sensitive to it.
    EXPECT_EQ(Json::parse(reponse.corps)["resume"]["parametres_ignores"],
              (Json{"ACCES_CODE", "ACCES_RESEAU", "CONFIG_AVANCE_LOCAL", "P2P_TOR_CONTROLE",
                    "P2P_TOR_EXECUTABLE", "P2P_TOR_SOCKS"}));
    EXPECT_EQ(valeurs_reservees(), ici);
    EXPECT_EQ(config::TITRE_SITE(), "Sauvegardé") << "le reste de la sauvegarde s'applique";

    // The same backup, restored from this computer, now brings in the reserved values too. The
    // device's restoration therefore left them out without removing them from the backup.
    auto d_ici_meme =
        d_ici("/api/sauvegardes/restaurer", {{"nom", sauvegarde}, {"confirmation", true}});
    ASSERT_EQ(d_ici_meme.statut, 200) << d_ici_meme.corps;
    for (const auto& [nom, autre] : AUTRES_VALEURS) {
        if (nom == "ACCES_CODE")
            EXPECT_TRUE(commun::secret_correspond(autre.get<std::string>(), config::ACCES_CODE()));
        else
            EXPECT_EQ(valeur(nom), autre) << nom;
    }
}

}  // namespace
