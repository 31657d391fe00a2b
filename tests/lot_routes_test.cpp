// Les six routes de l'importation en lot par le vrai serveur local et la vraie table des routes
// du programme : statuts et phrases de leurs refus, ce qu'elles rendent, et les routes qui se
// servent de Wikipédia refusées (409) tant que le fil travaille, les six restant ouvertes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* JETON = "JetonDeLaPageDEssai012";
const std::string EN_COURS =
    "Une importation de cartes en lot est en cours : patiente jusqu'à sa fin (ou interromps-la).";

struct Cas {
    const char* chemin;
    std::string corps;
    int statut;
    Json attendu;  // le corps entier (200), ou la phrase de l'erreur
};

class RoutesDuLot : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        base::connexion();
        lot::interne::essais::remettre_a_zero(fils());
        wikipedia::remplacer_bloque_par_lot(lot::actif);
        serveur::brancher_importation(lot::actif);
        // Les pauses du fil passent sur l'horloge manuelle : chaque tranche d'attente l'avance
        // d'autant.
        auto horloge = horloge_manuelle();
        lot::interne::essais::espionner(
            {}, [horloge](horloge::Secondes tranche) { horloge->avancer(tranche); });
        Json pages = Json::array();
        for (int i = 0; i < 5; ++i)
            pages.push_back({{"title", "Titre " + std::to_string(i)}, {"vues_par_jour", 10}});
        serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});
        local_ = serveur::creer_serveur(
            JETON, {false, 0, 1, std::chrono::seconds(20), serveur::GRACE_DEBIT},
            projet::routes_du_programme(tests::fils_du_programme()));
        fil_ = std::thread([this] { local_->servir(); });
    }
    void TearDown() override {
        local_->arreter();
        fil_.join();
        lot::interne::essais::remettre_a_zero(fils());
        serveur::brancher_importation(nullptr);
        AvecFauxWikipedia::TearDown();
    }
    // Le groupe du fil que la table donne aux routes : celui des propriétaires du binaire.
    static lot::FilsImportation& fils() { return tests::fils_du_programme().lot(); }
    tests::ReponseHttp poster(const std::string& chemin, const std::string& corps) {
        return tests::echanger(
            local_->port(),
            tests::requete_http("POST", chemin, local_->port(),
                                {{"X-Jeton", JETON}, {"Content-Type", "application/json"}}, corps));
    }

    void verifier(const std::vector<Cas>& cas) {
        for (const auto& c : cas) {
            auto reponse = poster(c.chemin, c.corps);
            EXPECT_EQ(reponse.statut, c.statut)
                << c.chemin << " " << c.corps << " " << reponse.corps;
            Json corps = Json::parse(reponse.corps, nullptr, false);
            EXPECT_EQ(corps, c.statut == 200 ? c.attendu : Json({{"erreur", c.attendu}}))
                << c.chemin << " " << c.corps;
        }
    }

    std::unique_ptr<serveur::ServeurLocal> local_;
    std::thread fil_;
};

}  // namespace

TEST_F(RoutesDuLot, LesSixRoutesRepondentSelonLeurRegle) {
    const Json sans = {{"ok", true}, {"presente", false}, {"actif", false}};
    verifier({
        {"/api/lot/etat", "", 200, sans},
        {"/api/lot/interrompre", "{}", 200, sans},
        {"/api/lot/abandonner", "{}", 200, sans},
        {"/api/lot/analyser", "{}", 409, "le fichier n'est pas un texte"},
        {"/api/lot/analyser", R"({"texte": 3})", 409, "le fichier n'est pas un texte"},
        {"/api/lot/analyser", "[1]", 400, "demande invalide"},
        {"/api/lot/reprendre", "{}", 409, "aucune importation à reprendre"},
        {"/api/lot/demarrer", R"({"texte": "\n#\n"})", 409,
         "aucun titre d'article trouvé dans ce fichier"},
    });
    // Un fichier hors des limites d'une importation : 409 avec sa phrase, comme tout refus de
    // l'importation (trop d'octets, de lignes ou de titres distincts).
    std::string cent_mille;
    for (int i = 0; i < 100000; ++i) cent_mille += "Titre " + std::to_string(i) + "\n";
    const auto texte = [](const std::string& contenu) { return Json({{"texte", contenu}}).dump(); };
    const std::string titres = texte(cent_mille);
    const std::string octets = texte(std::string(lot::MAX_OCTETS + 1, 'a'));
    const std::string lignes = texte(std::string(lot::MAX_LIGNES + 1, '\n'));
    const char* trop_de_titres =
        "trop de titres distincts (100000 ; 50000 au plus par importation) : coupe ton fichier en "
        "plusieurs";
    for (const char* chemin : {"/api/lot/analyser", "/api/lot/demarrer"}) {
        verifier({
            {chemin, titres, 409, trop_de_titres},
            {chemin, octets, 409, "le fichier est trop gros (plus de 5 Mo)"},
            {chemin, lignes, 409, "le fichier a trop de lignes (plus de 200000)"},
        });
    }
    auto analyse = poster("/api/lot/analyser", R"({"texte": "a\nb", "ignorer_possedes": 0})");
    ASSERT_EQ(analyse.statut, 200);
    EXPECT_EQ(Json::parse(analyse.corps)["a_importer"], 2);
    EXPECT_EQ(tests::echanger(local_->port(),
                              tests::requete_http("POST", "/api/lot/etat", local_->port()))
                  .statut,
              403)
        << "le jeton de page est demandé";

    // Une importation qui travaille : sa requête attend au faux Wikipédia.
    auto arrivee = std::make_shared<commun::Evenement>();
    auto reprise = std::make_shared<commun::Evenement>();
    serveur().traiter(tests::API, [=](const tests::RequeteRecue& r) {
        if (r.parametre("ppprop") && !arrivee->est_leve()) {
            arrivee->lever();
            reprise->attendre(horloge::Secondes(1e9));
        }
        return std::optional<tests::ReponseScriptee>();
    });
    auto depart = poster("/api/lot/demarrer", R"({"texte": "Titre 0\nTitre 1"})");
    ASSERT_EQ(depart.statut, 200) << depart.corps;
    Json etat = Json::parse(depart.corps);
    EXPECT_EQ(etat["nom"], "");
    EXPECT_EQ(etat["total"], 2);
    ASSERT_TRUE(arrivee->attendre(horloge::Secondes(1e9)));
    verifier({
        {"/api/lot/demarrer", R"({"texte": 1})", 409, "une importation est déjà en cours"},
        {"/api/lot/reprendre", "{}", 409, "l'importation travaille déjà"},
        {"/api/lot/abandonner", "{}", 409, "interromps d'abord l'importation en cours"},
    });
    auto pendant = poster("/api/lot/etat", "{}");
    ASSERT_EQ(pendant.statut, 200);
    EXPECT_TRUE(Json::parse(pendant.corps)["actif"].get<bool>());
    std::size_t refusees = 0;
    const serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
    for (const auto& route : table.lignes()) {
        if (route.methode != serveur::Methode::Post ||
            !serveur::contient(route.portes, serveur::Porte::Wikipedia))
            continue;
        auto reponse = poster(std::string(route.chemin), "{}");
        EXPECT_EQ(reponse.statut, 409) << route.chemin;
        EXPECT_EQ(Json::parse(reponse.corps, nullptr, false), Json({{"erreur", EN_COURS}}))
            << route.chemin;
        ++refusees;
    }
    EXPECT_GE(refusees, 10u);
    reprise->lever();
    fils().rejoindre();
    verifier({{"/api/lot/reprendre", "{}", 409, "aucune importation à reprendre"}});
    EXPECT_EQ(Json::parse(poster("/api/lot/etat", "{}").corps)["etat"], "termine");
    verifier({{"/api/lot/abandonner", "{}", 200, sans}});

    // Une base qui refuse : 500, un échec du stockage (« opération impossible : », puis la phrase
    // française du code de SQLite quand il en a une, comme le disque plein), et chaque panne
    // laisse sa ligne au journal.
    allumer_journal();
    {
        base::Connexion conn = base::connexion_rapide();
        conn.executer("DROP TABLE import_lot_titre");
        conn.executer("INSERT INTO import_lot (id, etat, cree_le) VALUES (1, 'interrompu', 'x')");
    }
    for (const char* chemin : {"/api/lot/etat", "/api/lot/reprendre", "/api/lot/abandonner"}) {
        auto reponse = poster(chemin, "{}");
        EXPECT_EQ(reponse.statut, 500) << chemin;
        EXPECT_TRUE(Json::parse(reponse.corps)["erreur"].get<std::string>().starts_with(
            "opération impossible : no such table"))
            << chemin << " " << reponse.corps;
    }
    const auto entrees = journal();
    EXPECT_EQ(
        std::count_if(entrees.begin(), entrees.end(),
                      [](const std::string& e) {
                          return e.starts_with("ERREUR Erreur imprévue pendant une requête : ") &&
                                 e.find("no such table") != std::string::npos;
                      }),
        3);
}
