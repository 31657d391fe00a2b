// Les routes de la réserve sur l'échange en mémoire, portes comprises : remplir (réveil avec
// demande, refusé quand le pré-chargement est éteint), vider (même éteint), l'état de la réserve
// et celui de l'ouverture, la porte des réglages avancés et celle de l'importation en lot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// The two tests that use this list compare it as a vector with the keys of a reply, so order
// counts as much as presence: a key added, dropped or moved in the state fails both. The
// statistics come last, after the state itself.
const std::vector<std::string> CLES_ETAT_RESERVE = {"ok",
                                                    "actif",
                                                    "pretes",
                                                    "cible",
                                                    "seuil",
                                                    "paquets_prets",
                                                    "budget_utilise",
                                                    "budget_max",
                                                    "budget_attente",
                                                    "en_cours",
                                                    "echecs",
                                                    "derniere_erreur",
                                                    "pause",
                                                    "plus_ancienne",
                                                    "dernier_remplissage",
                                                    "preparees_total",
                                                    "fil_actif",
                                                    "bloque_actif",
                                                    "paquets_cible",
                                                    "delai_paquet",
                                                    "jetons",
                                                    "stats"};

// Plugged in as the answer to whether a batch import is running. It says yes for as long as it
// stays plugged in, so the fixture has to unplug it after the test.
bool importation_active() {
    return true;
}

class RoutesReserve : public ::testing::Test {
  protected:
    // The reserve's state lives outside the fixture, so a fill request left by one test would
    // still be seen by the next. It is reset on both sides of a test, and the import check is
    // unplugged first.
    void SetUp() override { reserve::interne::remettre_a_zero(); }
    void TearDown() override {
        serveur::brancher_importation(nullptr);
        reserve::interne::remettre_a_zero();
    }

    // The client defaults to the loopback address, which passes the local-only gate. A test that
    // wants to be turned away passes another address.
    tests::ReponseMemoire envoyer(const std::string& methode, const std::string& cible,
                                  const std::string& client = "127.0.0.1") {
        tests::RequeteMemoire requete;
        requete.methode = methode;
        requete.cible = cible;
        requete.adresse_client = client;
        return tests::aiguiller(requete, table);
    }
    // Cards go straight into the database without waking the filling. The index makes the titles
    // distinct: 3 gives "Réserve 0" to "Réserve 2".
    void remplir_la_reserve(int nombre) {
        std::vector<Carte> cartes;
        for (int i = 0; i < nombre; ++i)
            cartes.push_back(tests::carte_de_ville("Réserve " + std::to_string(i)));
        auto conn = base::connexion_rapide();
        base::reserve_ajouter(conn, cartes);
    }
    // The state is reached through a callback, so the flag is copied out inside it and the
    // reference does not outlive the call. Nothing is modified here.
    bool remplissage_demande() {
        bool demande = false;
        reserve::interne::modifier_etat([&](reserve::interne::Etat& e) { demande = e.demande; });
        return demande;
    }

    // Members are built in declaration order, so the temporary collection exists before the route
    // table and is destroyed after it. GoogleTest builds a new fixture for each test, so cards do
    // not carry over.
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
};

TEST_F(RoutesReserve, ViderEnleveToutMemePreChargementEteintEtRendLEtatPuisLesStatistiques) {
    // Preloading is switched off on purpose: emptying must still answer 200 and bring the 7 cards
    // down to 0.
    config::appliquer("RESERVE_ACTIVE", false);
    remplir_la_reserve(7);
    auto reponse = envoyer("POST", "/api/reserve/vider");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    EXPECT_EQ(tests::cles_de(corps), CLES_ETAT_RESERVE);
    EXPECT_EQ(corps["pretes"], 0);
    EXPECT_EQ(corps["actif"], false);
    EXPECT_TRUE(corps["stats"].contains("restantes"));
    EXPECT_EQ(reponse.entete("Cache-Control"), "no-store");
}

TEST_F(RoutesReserve, RemplirReveilleAvecDemandeSeulementQuandLePreChargementEstAllume) {
    config::appliquer("RESERVE_ACTIVE", false);
    auto refus = envoyer("POST", "/api/reserve/remplir");
    EXPECT_EQ(refus.statut, 409);
    EXPECT_EQ(refus.json(), Json({{"erreur", "le pré-chargement est désactivé"}}));
    // A refusal must leave no pending request behind, or the filling could start later without
    // anyone having asked again.
    EXPECT_FALSE(remplissage_demande());

    config::appliquer("RESERVE_ACTIVE", true);
    auto reponse = envoyer("POST", "/api/reserve/remplir");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    EXPECT_EQ(tests::cles_de(reponse.json()), CLES_ETAT_RESERVE);
    EXPECT_EQ(reponse.json()["actif"], true);
    EXPECT_TRUE(remplissage_demande());
}

TEST_F(RoutesReserve, LesDeuxActionsSontDesReglagesAvancesEtSeulRemplirAttendLImportation) {
    config::appliquer("CONFIG_AVANCE_LOCAL", true);
    remplir_la_reserve(3);
    // Both actions must give the outside client the same 403 and the same message.
    for (const char* cible : {"/api/reserve/remplir", "/api/reserve/vider"}) {
        auto refus = envoyer("POST", cible, "203.0.113.7");
        EXPECT_EQ(refus.statut, 403) << cible;
        EXPECT_EQ(
            refus.json(),
            Json({{"erreur", "réglage avancé : réservé à cet ordinateur et au réseau local"}}));
    }
    // The 3 cards are still there, which shows that the refused emptying was stopped before it
    // touched the reserve. This read comes from the default local client.
    EXPECT_EQ(envoyer("GET", "/api/reserve").json()["pretes"], 3);

    // The requests from here on are local, so the 409 comes from the running import and not from
    // the advanced settings gate.
    serveur::brancher_importation(importation_active);
    auto lot = envoyer("POST", "/api/reserve/remplir");
    EXPECT_EQ(lot.statut, 409);
    EXPECT_EQ(lot.json()["erreur"],
              "Une importation de cartes en lot est en cours : patiente jusqu'à sa fin (ou "
              "interromps-la).");
    EXPECT_FALSE(remplissage_demande());
    // The import is still plugged in, yet emptying goes through: 3 cards become 0.
    EXPECT_EQ(envoyer("POST", "/api/reserve/vider").statut, 200);
    EXPECT_EQ(envoyer("GET", "/api/reserve").json()["pretes"], 0);
}

TEST_F(RoutesReserve, LEtatDeLOuvertureSuitOkAvecLesClesDuStatut) {
    auto libre = envoyer("GET", "/api/reserve/ouverture");
    ASSERT_EQ(libre.statut, 200);
    EXPECT_EQ(tests::cles_de(libre.json()),
              (std::vector<std::string>{"ok", "bloque", "prets", "capacite", "secondes", "minutes",
                                        "reste", "texte", "raison", "progression", "en_cours"}));
    EXPECT_EQ(libre.json()["bloque"], false);

    // Ouverture rationnée sans une carte en réserve : bloquée, le compte à rebours en texte.
    config::appliquer("RESERVE_ACTIVE", true);
    // No card was added in this test, so rationing finds an empty reserve and blocks the opening.
    config::appliquer("RESERVE_BLOQUER_OUVERTURE", true);
    auto bloque = envoyer("GET", "/api/reserve/ouverture").json();
    EXPECT_EQ(bloque["bloque"], true);
    EXPECT_EQ(bloque["prets"], 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The remaining time that follows is left unchecked.
    EXPECT_EQ(bloque["texte"].get<std::string>().rfind("Prochain paquet dans ", 0), 0u);
    config::appliquer("RESERVE_BLOQUER_OUVERTURE", false);
}

}  // namespace
