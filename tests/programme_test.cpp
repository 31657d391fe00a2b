#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include <random>

#include "outils/attente.hpp"
#include "outils/carte_essai.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_avec_reglages.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/projet/demarrage.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string attendre_fichier(const fs::path& chemin) {
    tests::attendre_que([&] { return fs::exists(chemin); }, std::chrono::seconds(10));
    std::string ligne;
    std::getline(std::ifstream(chemin) >> std::ws, ligne);
    return ligne;
}

TEST(Programme, DemarreServitPuisSArreteDansLOrdreSurSigterm) {
    // Les requêtes de fond du programme (réserve, listes de tête) vont au faux Wikipédia : l'essai
    // ne sort jamais de la machine.
    tests::FauxWikipedia faux;
    faux.installer_environnement();
    tests::DossierTemporaire dossier;
    auto trace = tests::faux_navigateur(dossier.chemin());
    tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());

    auto adresse = programme.attendre_ligne("Serveur local : ");
    ASSERT_TRUE(adresse) << programme.console();
    auto console = programme.console();
    EXPECT_TRUE(console.starts_with("Tessilombe ")) << console;
    EXPECT_NE(console.find("Dossier du programme : " + dossier.chemin().string()),
              std::string::npos);
    EXPECT_TRUE(programme.attendre_ligne("Ctrl+C pour arrêter le programme."));

    // « Serveur local : http://127.0.0.1:PORT/ »
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    ASSERT_TRUE(adresse->starts_with(prefixe)) << *adresse;
    auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));
    auto reponse = tests::echanger(port, tests::requete_http("GET", "/", port));
    EXPECT_EQ(reponse.statut, 200);
    EXPECT_NE(reponse.corps.find("Tessilombe"), std::string::npos);

    EXPECT_EQ(attendre_fichier(trace), "http://127.0.0.1:" + std::to_string(port) + "/paquets");

    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0);
    console = programme.console();
    auto arret = console.find("Arrêt de Tessilombe…");
    ASSERT_NE(arret, std::string::npos) << console;
    EXPECT_NE(console.find("Tessilombe est arrêté.", arret), std::string::npos) << console;
}

// Relâche les requêtes retenues par le faux serveur avant qu'il ne s'arrête, même en cas d'échec.
struct Relache {
    std::promise<void> promesse;
    bool faite = false;
    void operator()() {
        if (!std::exchange(faite, true)) promesse.set_value();
    }
    ~Relache() { (*this)(); }
};

// Le préchauffage de la liste des plus vus est en vol quand l'arrêt commence, et sa réponse est
// retenue tant que le programme ne se dit pas arrêté : l'arrêt attend la fin de son fil (ici le
// délai de la requête) au lieu de le laisser courir après main, où il lisait l'état déjà détruit
// de la couche des requêtes. À la sortie, le registre des fils du programme est vide.
TEST(Programme, LArretRejointChaqueFilMemeAvecUneRequeteDeFondEnVol) {
    Relache relache;
    std::shared_future<void> libere = relache.promesse.get_future().share();
    std::promise<void> top_demande;
    std::atomic<bool> premiere{true};
    tests::FauxWikipedia faux;
    faux.traiter({"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"},
                 [&](const tests::RequeteRecue&) -> std::optional<tests::ReponseScriptee> {
                     if (premiere.exchange(false)) top_demande.set_value();
                     libere.wait();
                     return std::nullopt;
                 });
    faux.installer_environnement();

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::filesystem::create_directories(collection.racine() / "bin");  // aucun navigateur
    testing::internal::CaptureStdout();
    tessilombe::projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    {
        auto conn = tessilombe::base::connexion_rapide();
        for (auto [cle, valeur] :
             {std::pair<const char*, std::string>{"OUVRIR_NAVIGATEUR", "false"},
              {"PORT_SERVEUR", std::to_string(tests::port_libre())}}) {
            auto ligne = tessilombe::base::lire_parametre_brut(conn, cle);
            tessilombe::base::ecrire_parametre_brut(conn, cle, valeur,
                                                    ligne ? ligne->defaut : std::nullopt);
        }
    }

    tests::ProgrammeLance programme(collection.racine(), (collection.racine() / "bin").string());
    ASSERT_TRUE(programme.attendre_ligne("Serveur local : ")) << programme.console();
    ASSERT_EQ(top_demande.get_future().wait_for(std::chrono::seconds(120)),
              std::future_status::ready)
        << programme.console();
    programme.signaler(SIGTERM);
    EXPECT_TRUE(programme.attendre_ligne("Tessilombe est arrêté.")) << programme.console();
    relache();
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    auto console = programme.console();
    EXPECT_EQ(console.find("arrêt des fils"), std::string::npos) << console;
}

// Un Wikipédia qui ne répond jamais (chaque requête retenue jusqu'à la fin de l'essai) : l'arrêt
// coupe les requêtes en vol du préchauffage et la série de la réserve s'arrête à son pas suivant,
// au lieu d'attendre le délai de chaque requête l'une après l'autre. Trois fois de suite.
TEST(Programme, LArretCoupeLesRequetesEnVolQuandWikipediaNeRepondPas) {
    std::mutex verrou;
    std::condition_variable signal;
    int recues = 0;
    tests::FauxWikipedia faux;
    Relache relache;  // détruite avant le faux serveur, qu'elle libère
    std::shared_future<void> libere = relache.promesse.get_future().share();
    // L'attente garde sa propre copie de `libere` : la variable locale est détruite avant que le
    // faux serveur n'ait rejoint ses fils, encore dans leur attente.
    faux.traiter({"", "/*"},
                 [&, libere](const tests::RequeteRecue&) -> std::optional<tests::ReponseScriptee> {
                     {
                         std::lock_guard garde(verrou);
                         ++recues;
                     }
                     signal.notify_all();
                     libere.wait();
                     return std::nullopt;
                 });
    faux.installer_environnement();
    tests::DossierTemporaire dossier;
    tests::faux_navigateur(dossier.chemin());
    for (int essai = 0; essai < 3; ++essai) {
        int avant;
        {
            std::lock_guard garde(verrou);
            avant = recues;
        }
        tests::ProgrammeLance programme(dossier.chemin(), (dossier.chemin() / "bin").string());
        ASSERT_TRUE(programme.attendre_ligne("Serveur local : ")) << programme.console();
        {
            std::unique_lock garde(verrou);
            ASSERT_TRUE(signal.wait_for(garde, std::chrono::seconds(120), [&] {
                return recues > avant;
            })) << programme.console();
        }
        programme.signaler(SIGTERM);
        EXPECT_TRUE(programme.attendre_ligne("Tessilombe est arrêté.")) << programme.console();
        EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
        EXPECT_EQ(programme.console().find("arrêt des fils"), std::string::npos)
            << programme.console();
    }
    relache();
}

// Le port du programme lancé et le jeton de sa page d'accueil ; un jeton vide quand l'un manque.
std::pair<std::uint16_t, std::string> port_et_jeton(tests::ProgrammeLance& programme) {
    auto adresse = programme.attendre_ligne("Serveur local : ");
    if (!adresse) return {0, ""};
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    const auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));
    const std::string page = tests::echanger(port, tests::requete_http("GET", "/", port)).corps;
    const std::string meta = "<meta name=\"jeton\" content=\"";
    const auto debut = page.find(meta);
    if (debut == std::string::npos) return {port, ""};
    return {port, page.substr(debut + meta.size(),
                              page.find('"', debut + meta.size()) - debut - meta.size())};
}

// Une archive de sauvegarde est en train d'arriver à l'import quand SIGTERM tombe : la porte du
// serveur se ferme, mais cette requête reçoit la fin de son archive et répond avant que le
// programme s'arrête, et l'archive est rangée entière sous son nom final.
TEST(Programme, UnImportDeSauvegardeEnCoursRecoitSaReponseAvantLArret) {
    // Des introductions tirées au hasard : l'archive de la collection passe ce que la boucle du
    // serveur lit d'avance, et la requête lit elle-même l'archive à mesure qu'elle arrive.
    tests::DossierAvecReglages dossier({}, [](tessilombe::base::Connexion& conn) {
        std::mt19937 hasard(7);
        for (int i = 1; i <= 400; ++i) {
            auto carte = tests::carte_de_ville("Ville " + std::to_string(i));
            carte.tire_le = "2026-12-01T10:00:00+01:00";
            std::string intro(600, ' ');
            for (char& c : intro) c = static_cast<char>('a' + hasard() % 26);
            carte.intro = intro;
            tests::ranger_sous_identifiant(conn, carte, i);
        }
    });
    tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
    const auto [port, jeton] = port_et_jeton(programme);
    ASSERT_FALSE(jeton.empty()) << programme.console();

    auto creee = tests::echanger(
        port, tests::requete_http("POST", "/api/sauvegardes/creer", port, {{"X-Jeton", jeton}},
                                  R"({"type":"collection"})"));
    ASSERT_EQ(creee.statut, 200) << creee.corps;
    const fs::path archives = tessilombe::config::dossiers()->DOSSIER_SAUVEGARDES / "archives";
    const std::string archive = tests::lire_fichier(
        archives / Json::parse(creee.corps)["sauvegarde"]["nom"].get<std::string>());
    ASSERT_GT(archive.size(), tessilombe::http::Limites{}.prelecture);

    tests::ConnexionEssai envoi(port, std::chrono::seconds(60));
    envoi.envoyer(
        "POST /api/sauvegardes/importer HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Jeton: " + jeton + "\r\nContent-Type: application/zip\r\nContent-Length: " +
        std::to_string(archive.size()) + "\r\n\r\n");
    const std::size_t moitie = archive.size() / 2;
    envoi.envoyer(std::string_view(archive).substr(0, moitie));
    auto partielles = [&] {
        std::vector<fs::path> trouvees;
        for (const auto& e : fs::directory_iterator(archives))
            if (e.path().filename().string().starts_with("importee-")) trouvees.push_back(e.path());
        return trouvees;
    };
    ASSERT_TRUE(tests::attendre_que([&] { return !partielles().empty(); }))
        << "l'import écrit son archive partielle";

    programme.signaler(SIGTERM);
    ASSERT_TRUE(programme.attendre_ligne("Arrêt de Tessilombe…")) << programme.console();
    envoi.envoyer(std::string_view(archive).substr(moitie));
    auto reponse = envoi.lire_reponse();
    ASSERT_EQ(reponse.statut, 200) << reponse.brut << programme.console();
    const std::string nom = Json::parse(reponse.corps)["sauvegarde"]["nom"];
    EXPECT_TRUE(nom.starts_with("importee-")) << nom;
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    EXPECT_EQ(tests::lire_fichier(archives / nom), archive);
    EXPECT_EQ(partielles(), std::vector<fs::path>{archives / nom}) << "aucun reste partiel";
}

// SIGTERM pendant la restauration d'une grande collection, bien plus longue que le délai laissé aux
// requêtes : la restauration s'interrompt à son pas suivant, sa requête reçoit le refus de l'arrêt
// avant que le programme ne s'arrête (sans code de sortie d'échec), et la base tient toujours la
// collection d'avant, sans dossier de travail laissé derrière.
TEST(Programme, UneRestaurationEnCoursEstAnnuleeEtRecoitSaReponseALArret) {
    constexpr int CARTES = 3000;
    tests::DossierAvecReglages dossier({}, [](tessilombe::base::Connexion& conn) {
        for (int i = 1; i <= CARTES; ++i) {
            auto carte = tests::carte_de_ville("Ville " + std::to_string(i));
            carte.tire_le = "2026-12-01T10:00:00+01:00";
            tests::ranger_sous_identifiant(conn, carte, i);
        }
    });
    const std::string nom = tessilombe::sauvegardes::creer("collection")["nom"];
    {
        // La collection d'avant la restauration : une carte de plus que la sauvegarde.
        auto conn = tessilombe::base::connexion_rapide();
        auto carte = tests::carte_de_ville("Ajoutée après la sauvegarde");
        carte.tire_le = "2026-12-02T10:00:00+01:00";
        tests::ranger_sous_identifiant(conn, carte, CARTES + 1);
    }
    tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
    const auto [port, jeton] = port_et_jeton(programme);
    ASSERT_FALSE(jeton.empty()) << programme.console();

    const fs::path archives = tessilombe::config::dossiers()->DOSSIER_SAUVEGARDES / "archives";
    auto dossiers_de_travail = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(archives))
            n += e.path().filename().string().starts_with("restauration-");
        return n;
    };
    const std::string corps = R"({"nom":")" + nom + R"(","confirmation":true})";
    tests::ConnexionEssai envoi(port, std::chrono::seconds(120));
    envoi.envoyer(
        "POST /api/sauvegardes/restaurer HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Jeton: " + jeton + "\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(corps.size()) + "\r\n\r\n" + corps);
    ASSERT_TRUE(tests::attendre_que([&] { return dossiers_de_travail() > 0; }))
        << "la restauration a commencé" << programme.console();

    programme.signaler(SIGTERM);
    auto reponse = envoi.lire_reponse();
    ASSERT_EQ(reponse.statut, 503) << reponse.brut << programme.console();
    EXPECT_EQ(Json::parse(reponse.corps)["erreur"],
              "le programme s'arrête : la restauration est annulée, ta collection et tes réglages "
              "n'ont pas changé");
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    EXPECT_EQ(programme.console().find("arrêt des fils"), std::string::npos) << programme.console();

    auto conn = tessilombe::base::Connexion::ouvrir(dossier.fichier_base(),
                                                    tessilombe::base::Ouverture::Existante);
    EXPECT_EQ(conn.valeur<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(tessilombe::base::compter(conn), CARTES + 1);
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE titre = ?",
                                        std::string("Ajoutée après la sauvegarde")),
              std::optional<std::int64_t>(1));
    EXPECT_EQ(dossiers_de_travail(), 0);
}

}  // namespace
