// Les routes des sauvegardes : portes (jeton, réglage avancé) dans leur ordre, corps et champs
// stricts, statuts des refus ; en mémoire, puis un aller-retour sur un vrai serveur local.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/formulaire/routes.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/paquet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace fs = std::filesystem;
namespace sv = tessilombe::sauvegardes;
namespace serveur = tessilombe::serveur;
using nlohmann::ordered_json;

namespace {

const std::string AVANCE = "réglage avancé : réservé à cet ordinateur et au réseau local";

// Un autre envoi brut, lu jusqu'au bout sous le délai commun du serveur.
serveur::Reponse lire_l_envoi(serveur::Echange& echange) {
    echange.lire_corps(static_cast<std::size_t>(echange.longueur()));
    return ordered_json{{"ok", true}};
}

class RoutesSauvegardes : public testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    serveur::TableRoutes table{sv::routes()};

    tests::ReponseMemoire demander(tests::RequeteMemoire requete) {
        return tests::aiguiller(requete, table);
    }
    tests::ReponseMemoire get(std::string cible, bool jeton = true,
                              std::string adresse = "127.0.0.1") {
        tests::RequeteMemoire r;
        r.methode = "GET";
        r.cible = std::move(cible);
        r.adresse_client = std::move(adresse);
        if (jeton) r.entetes.emplace_back("X-Jeton", tests::JETON_MEMOIRE);
        return demander(r);
    }
    tests::ReponseMemoire poster(std::string cible, const ordered_json& corps) {
        return demander(tests::poster_json(std::move(cible), corps));
    }
};

TEST_F(RoutesSauvegardes, LaListeVerifieLeJetonPuisLeReglageAvance) {
    EXPECT_EQ(get("/api/sauvegardes", false).json(), ordered_json({{"erreur", "jeton invalide"}}));
    EXPECT_EQ(get("/api/sauvegardes", false, "8.8.8.8").json()["erreur"], "jeton invalide");
    EXPECT_EQ(get("/api/sauvegardes", true, "8.8.8.8").json()["erreur"], AVANCE);
    tests::RequeteMemoire accent;
    accent.methode = "GET";
    accent.cible = "/api/sauvegardes";
    accent.entetes.emplace_back("X-Jeton", "Jeton\xC3\xA9");
    EXPECT_EQ(demander(accent).statut, 403);

    sv::creer("parametres");
    auto reponse = get("/api/sauvegardes");
    ASSERT_EQ(reponse.statut, 200);
    ordered_json corps = reponse.json();
    EXPECT_EQ(corps["ok"], true);
    EXPECT_EQ(corps["sauvegardes"].size(), 1u);
    EXPECT_EQ(
        corps["types"].dump(),
        R"({"ultra":"Ultra complète","complete":"Complète","parametres":"Uniquement les paramètres","collection":"Uniquement la collection"})");
}

TEST_F(RoutesSauvegardes, LeTelechargementPasseLaPorteAvanceePuisLeJetonPuisLeNom) {
    std::string jeton = std::string("jeton=") + tests::JETON_MEMOIRE;
    EXPECT_EQ(
        get("/sauvegardes/telecharger?" + jeton + "&nom=a.zip", false, "8.8.8.8").json()["erreur"],
        AVANCE);
    EXPECT_EQ(get("/sauvegardes/telecharger?nom=a.zip", false).json()["erreur"], "jeton invalide");
    for (const char* nom : {"..%2Fa.zip", "a.txt", "", "a.zip.partiel"})
        EXPECT_EQ(get("/sauvegardes/telecharger?" + jeton + "&nom=" + nom, false).json(),
                  ordered_json({{"erreur", "nom de sauvegarde invalide"}}))
            << nom;
    EXPECT_EQ(get("/sauvegardes/telecharger?" + jeton + "&nom=a.zip", false).statut, 404);

    ordered_json entree = sv::creer("parametres");
    std::string nom = entree["nom"];
    auto reponse = get("/sauvegardes/telecharger?" + jeton + "&nom=" + nom, false);
    ASSERT_EQ(reponse.statut, 200);
    std::ifstream fichier(sv::dossier() / nom, std::ios::binary);
    EXPECT_EQ(reponse.corps, std::string(std::istreambuf_iterator<char>(fichier), {}));
    EXPECT_EQ(reponse.entete("Content-Type"), "application/zip");
    EXPECT_EQ(reponse.entete("Content-Length"), std::to_string(reponse.corps.size()));
    EXPECT_EQ(reponse.entete("Content-Disposition"), "attachment; filename=\"" + nom + "\"");
    EXPECT_EQ(reponse.entete("Cache-Control"), "no-store");
}

TEST_F(RoutesSauvegardes, LesActionsLisentLeursChampsStrictement) {
    struct Cas {
        std::string cible;
        ordered_json corps;
        int statut;
        std::string erreur;
    };
    for (const Cas& c : std::vector<Cas>{
             {"/api/sauvegardes/creer", {{"type", 5}}, 400, "type de sauvegarde inconnu"},
             {"/api/sauvegardes/creer", {{"type", "Complete"}}, 400, "type de sauvegarde inconnu"},
             {"/api/sauvegardes/creer", ordered_json::array(), 400, "demande invalide"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "x.zip"}, {"confirmation", "true"}},
              400,
              "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "../x"}, {"confirmation", 1}},
              400,
              "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer", {{"nom", "x.zip"}}, 400, "confirmation nécessaire"},
             {"/api/sauvegardes/restaurer",
              {{"nom", "x.zip"}, {"confirmation", true}},
              404,
              "sauvegarde introuvable"},
             {"/api/sauvegardes/supprimer", {{"nom", nullptr}}, 404, "nom de sauvegarde invalide"},
             {"/api/sauvegardes/supprimer", ordered_json::object(), 404,
              "nom de sauvegarde invalide"}}) {
        auto reponse = poster(c.cible, c.corps);
        EXPECT_EQ(reponse.statut, c.statut) << c.cible << " " << c.corps;
        EXPECT_EQ(reponse.json(), ordered_json({{"erreur", c.erreur}}))
            << c.cible << " " << c.corps;
    }
    auto long_corps =
        tests::poster_json("/api/sauvegardes/creer", {{"type", std::string(2000, 'x')}});
    EXPECT_EQ(demander(long_corps).json()["erreur"], "corps invalide");

    // 1 n'est pas vrai : une complète sans la clé.
    auto creee = poster("/api/sauvegardes/creer", {{"type", "complete"}, {"avec_cle", 1}});
    ASSERT_EQ(creee.statut, 200);
    EXPECT_EQ(creee.json()["sauvegarde"]["cle_identite"], false);
    EXPECT_EQ(creee.json()["sauvegarde"]["type"], "complete");

    // Une création pendant une autre : 409.
    {
        auto tenu = sv::interne::prendre_la_main();
        auto occupee = poster("/api/sauvegardes/creer", {{"type", "complete"}});
        EXPECT_EQ(occupee.statut, 409);
        EXPECT_EQ(occupee.json()["erreur"], "une sauvegarde ou une restauration est déjà en cours");
    }
    std::string nom = creee.json()["sauvegarde"]["nom"];
    EXPECT_EQ(poster("/api/sauvegardes/supprimer", {{"nom", nom}}).json(),
              ordered_json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(sv::dossier() / nom));
}

TEST_F(RoutesSauvegardes, LImportRefuseLesLongueursEtLesEnvoisCoupes) {
    auto importer = [&](std::string corps, std::optional<std::string> longueur) {
        tests::RequeteMemoire r;
        r.cible = "/api/sauvegardes/importer";
        r.corps = std::move(corps);
        if (longueur) r.entetes.emplace_back("Content-Length", *longueur);
        return demander(r);
    };
    for (const char* longueur : {"0", "-3"})
        EXPECT_EQ(importer("", longueur).json(), ordered_json({{"erreur", "fichier vide"}}));
    auto gros = importer("", "4294967297");
    EXPECT_EQ(gros.statut, 400);
    EXPECT_EQ(gros.octets_lus, 0u);
    EXPECT_EQ(importer("abc", "10").json(), ordered_json({{"erreur", "envoi interrompu"}}));
    EXPECT_TRUE(sv::lister().empty());

    fs::path zip = collection.racine() / "s.zip";
    tests::ecrire_sauvegarde_essai(zip, "parametres");
    std::ifstream flux(zip, std::ios::binary);
    std::string octets(std::istreambuf_iterator<char>(flux), {});
    auto reponse = importer(octets, std::nullopt);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    EXPECT_TRUE(reponse.json()["sauvegarde"]["nom"].get<std::string>().starts_with("importee-"));
}

// Le vrai serveur local : création, liste, téléchargement, import du fichier téléchargé et
// restauration de l'import, chacun sur sa connexion.
// Pendant une restauration, l'enregistrement des réglages, ceux de la configuration comme ceux du
// Hall, et les changements de l'annuaire ou de la collection depuis le Hall (qu'elle remplacerait
// en finissant) et l'ouverture d'un paquet (qui attendrait la fin de son remplacement de la
// collection) sont refusés tout de suite ; une fois finie, les réglages s'enregistrent de nouveau.
TEST_F(RoutesSauvegardes, UneRestaurationEnCoursRefuseReglagesEtPaquetsEnFrancais) {
    auto& fils = tests::fils_du_programme();
    table.ajouter(tessilombe::formulaire::routes(fils.raretes(), fils.noeud()));
    table.ajouter(tessilombe::paquet::routes(fils.candidats(), fils.stats_paquet()));
    table.ajouter(tessilombe::hall_api::routes(fils.noeud()));
    const std::string nom = sv::creer("complete")["nom"];
    std::promise<void> arrivee;
    std::promise<void> liberation;
    std::shared_future<void> libre = liberation.get_future().share();
    sv::surveiller_restauration([&](sv::EtapeRestauration e) {
        if (e != sv::EtapeRestauration::Securite) return;
        arrivee.set_value();
        libre.wait_for(std::chrono::seconds(60));
    });
    std::thread restauration([&] { sv::restaurer(nom); });
    ASSERT_EQ(arrivee.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(sv::restauration_en_cours());

    const std::string reglages =
        "une restauration de sauvegarde est en cours : les réglages ne sont pas enregistrés, "
        "réessaie une fois qu'elle sera finie";
    const std::string rien =
        "une restauration de sauvegarde est en cours : rien n'est changé, réessaie une fois "
        "qu'elle sera finie";
    struct Cas {
        std::string route;
        ordered_json corps;
        std::string phrase;
    };
    for (const Cas& cas : std::vector<Cas>{
             {"/api/configuration", {{"valeurs", {{"TITRE_SITE", "Pendant"}}}}, reglages},
             {"/api/hall/tor/auto", {{"auto", true}}, reglages},
             {"/api/hall/partage", {{"profil", false}, {"collection", false}}, reglages},
             {"/api/hall/pseudo", {{"pseudo", "Pendant"}}, rien},
             {"/api/hall/pseudo/supprimer", ordered_json::object(), rien},
             {"/api/hall/identite/reinitialiser", {{"confirme", true}}, rien},
             {"/api/hall/oublier", {{"confirme", true}, {"id", std::string(52, 'a')}}, rien},
             {"/api/hall/rapatrier", {{"pair", std::string(52, 'a')}, {"ids", {1}}}, rien},
         }) {
        auto refus = poster(cas.route, cas.corps);
        EXPECT_EQ(refus.statut, 409) << cas.route;
        EXPECT_EQ(refus.json()["erreur"], cas.phrase) << cas.route;
    }
    for (const std::string route : {"/api/paquet", "/api/paquet/flux"}) {
        auto paquet = poster(route, ordered_json::object());
        EXPECT_EQ(paquet.statut, 409) << route;
        EXPECT_EQ(paquet.json()["erreur"],
                  "une restauration de sauvegarde est en cours : le paquet s'ouvrira une fois "
                  "qu'elle sera finie, réessaie dans un instant")
            << route;
    }
    liberation.set_value();
    restauration.join();
    sv::surveiller_restauration({});
    EXPECT_FALSE(sv::restauration_en_cours());
    EXPECT_EQ(poster("/api/configuration", {{"valeurs", {{"TITRE_SITE", "Après"}}}}).statut, 200);
    EXPECT_EQ(tessilombe::config::TITRE_SITE(), "Après");
    EXPECT_EQ(poster("/api/hall/tor/auto", {{"auto", true}}).statut, 200);
    EXPECT_TRUE(tessilombe::config::P2P_TOR_AUTO());
}

TEST_F(RoutesSauvegardes, UnAllerRetourSurLeVraiServeur) {
    const std::string jeton = "JetonDuVraiServeur42";
    auto serveur_local =
        serveur::creer_serveur(jeton, {false, 0, 1, std::chrono::seconds(20)}, table);
    std::thread fil([&] { serveur_local->servir(); });
    std::uint16_t port = serveur_local->port();
    auto poster_reel = [&](std::string_view cible, std::string_view corps) {
        return tests::echanger(
            port,
            tests::requete_http("POST", cible, port,
                                {{"X-Jeton", jeton}, {"Content-Type", "application/json"}}, corps));
    };

    auto creee = poster_reel("/api/sauvegardes/creer", R"({"type": "complete"})");
    ASSERT_EQ(creee.statut, 200) << creee.corps;
    std::string nom = ordered_json::parse(creee.corps)["sauvegarde"]["nom"];
    auto liste = tests::echanger(
        port, tests::requete_http("GET", "/api/sauvegardes", port, {{"X-Jeton", jeton}}));
    EXPECT_EQ(ordered_json::parse(liste.corps)["sauvegardes"][0]["nom"], nom);
    auto telechargee = tests::echanger(
        port, tests::requete_http("GET", "/sauvegardes/telecharger?jeton=" + jeton + "&nom=" + nom,
                                  port));
    ASSERT_EQ(telechargee.statut, 200);
    auto importee =
        tests::echanger(port, tests::requete_http("POST", "/api/sauvegardes/importer", port,
                                                  {{"X-Jeton", jeton}}, telechargee.corps));
    ASSERT_EQ(importee.statut, 200) << importee.corps;
    std::string nom_import = ordered_json::parse(importee.corps)["sauvegarde"]["nom"];
    {
        std::ifstream a(sv::dossier() / nom, std::ios::binary),
            b(sv::dossier() / nom_import, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
                  std::string(std::istreambuf_iterator<char>(b), {}));
    }
    auto restauree = poster_reel("/api/sauvegardes/restaurer",
                                 R"({"nom": ")" + nom_import + R"(", "confirmation": true})");
    ASSERT_EQ(restauree.statut, 200) << restauree.corps;
    ordered_json resume = ordered_json::parse(restauree.corps)["resume"];
    EXPECT_EQ(resume["type"], "complete");
    EXPECT_EQ(resume["nb_cartes"], 0);

    serveur_local->arreter();
    fil.join();
}

// Un import plus lent que le délai commun aboutit ; un autre envoi aussi lent est coupé. L'import
// est accepté le premier : quand l'autre envoi est coupé, le délai commun de l'import est passé.
TEST_F(RoutesSauvegardes, LImportDureAuDelaDuDelaiCommunQuiCoupeLesAutresEnvois) {
    const std::string jeton = "JetonDuVraiServeur42";
    serveur::TableRoutes routes{sv::routes()};
    routes.ajouter(serveur::Route{serveur::Methode::Post, "/essai/envoi", lire_l_envoi});
    auto serveur_local =
        serveur::creer_serveur(jeton, {false, 0, 1, std::chrono::milliseconds(500)}, routes);
    std::thread fil([&] { serveur_local->servir(); });
    std::uint16_t port = serveur_local->port();

    // Plus grosse que ce que la boucle du serveur lit avant de choisir la route.
    fs::path zip = collection.racine() / "lente.zip";
    tests::ecrire_sauvegarde_essai(zip, "parametres",
                                   {{"sons/long.mp3", std::string(200000, 'x')}});
    std::ifstream flux(zip, std::ios::binary);
    std::string archive(std::istreambuf_iterator<char>(flux), {});
    const std::size_t moitie = archive.size() / 2;

    tests::ConnexionEssai import(port);
    import.envoyer(tests::requete_http("POST", "/api/sauvegardes/importer", port,
                                       {{"X-Jeton", jeton},
                                        { "Content-Length",
                                          std::to_string(archive.size()) }}) +
                   archive.substr(0, moitie));
    auto autre =
        tests::echanger(port,
                        tests::requete_http("POST", "/essai/envoi", port,
                                            {{"X-Jeton", jeton}, {"Content-Length", "200000"}},
                                            std::string(100000, 'y')),
                        tests::FinEnvoi::GarderOuvert);
    EXPECT_EQ(autre.statut, 0) << autre.brut;

    import.envoyer(std::string_view(archive).substr(moitie));
    auto importee = import.lire_reponse();
    ASSERT_EQ(importee.statut, 200) << importee.brut;
    EXPECT_TRUE(
        ordered_json::parse(importee.corps)["sauvegarde"]["nom"].get<std::string>().starts_with(
            "importee-"));

    serveur_local->arreter();
    fil.join();
}

}  // namespace
