// Le programme Windows (build/windows/tessilombe.exe, « make windows ») lancé sous Wine dans un
// dossier de programme temporaire : il démarre, sert ses pages sur 127.0.0.1, ouvre un paquet
// contre le faux Wikipédia (TLS avec le certificat d'essai), le range dans data/collection.db,
// fait une sauvegarde que unzip accepte, puis s'arrête proprement sur le Ctrl+C de la console.
// Sans programme Windows construit (ou sans Wine), l'essai est sauté.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/carte_essai.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/projet/demarrage.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const fs::path EXE_WINDOWS = TESSILOMBE_WINDOWS_EXE;
const fs::path WINE = "/usr/lib/wine/wine64";

// Un chemin Linux vu du programme Windows : Wine monte la racine sur Z:.
std::string chemin_windows(const fs::path& chemin) {
    std::string texte = "Z:" + fs::absolute(chemin).string();
    for (char& c : texte)
        if (c == '/') c = '\\';
    return texte;
}

// La sortie d'une commande de la machine (sqlite3, unzip) et son code.
std::pair<std::string, int> commande(const std::string& ligne) {
    std::string sortie;
    FILE* flux = ::popen((ligne + " 2>&1").c_str(), "r");
    if (!flux) return {"", -1};
    char tampon[4096];
    while (std::size_t n = std::fread(tampon, 1, sizeof tampon, flux)) sortie.append(tampon, n);
    int statut = ::pclose(flux);
    return {sortie, WIFEXITED(statut) ? WEXITSTATUS(statut) : -1};
}

std::string jeton_de_la_page(const std::string& page) {
    const std::string marque = "<meta name=\"jeton\" content=\"";
    auto debut = page.find(marque);
    if (debut == std::string::npos) return {};
    debut += marque.size();
    return page.substr(debut, page.find('"', debut) - debut);
}

}  // namespace

TEST(ProgrammeWindows, SousWineIlDemarreOuvreUnPaquetSauvegardeEtSArretePropement) {
    if (!fs::exists(EXE_WINDOWS)) GTEST_SKIP() << "programme Windows absent : make windows";
    if (!fs::exists(WINE)) GTEST_SKIP() << "Wine absent (paquet wine64)";

    tests::FauxWikipedia faux;
    faux.definir_modele(tests::modele_articles_modestes());
    faux.installer_environnement();

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    fs::create_directories(collection.racine() / "bin");
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    {
        auto conn = base::connexion_rapide();
        tests::regler_parametre(conn, "GODPACK_UN_SUR", "0");
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(tests::port_libre()));
        std::vector<Carte> cartes;
        for (const char* ville : {"Arles", "Brest", "Caen"})
            cartes.push_back(tests::carte_de_ville(ville));
        ASSERT_EQ(base::reserve_ajouter(conn, cartes), 3);
    }

    tests::Lancement lancement{EXE_WINDOWS,
                               "tessilombe.exe",
                               {"/bin/bash", TESSILOMBE_WINE_ESSAIS, TESSILOMBE_PREFIXE_WINE},
                               {"TESSILOMBE_CA=" + chemin_windows(faux.fichier_ca()),
                                "TESSILOMBE_CONNECT_TO=" + faux.connect_to()}};
    tests::ProgrammeLance programme(collection.racine(), "/usr/bin:/bin", lancement);

    // Wine crée son préfixe au premier lancement : l'attente est large.
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    auto adresse = programme.attendre_ligne(prefixe, std::chrono::seconds(240));
    ASSERT_TRUE(adresse) << programme.console();
    auto console = programme.console();
    EXPECT_NE(console.find("Tessilombe "), std::string::npos) << console;
    EXPECT_NE(console.find("Dossier du programme : " + chemin_windows(collection.racine())),
              std::string::npos)
        << console;
    EXPECT_TRUE(programme.attendre_ligne("Ctrl+C pour arrêter le programme."));
    auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));

    auto accueil = tests::echanger(port, tests::requete_http("GET", "/", port));
    ASSERT_EQ(accueil.statut, 200) << accueil.corps;
    EXPECT_NE(accueil.corps.find("Tessilombe"), std::string::npos);
    auto jeton = jeton_de_la_page(accueil.corps);
    ASSERT_FALSE(jeton.empty());

    auto etat = tests::echanger(port, tests::requete_http("GET", "/api/paquet/etat", port));
    EXPECT_EQ(etat.statut, 200) << etat.corps;
    EXPECT_TRUE(Json::parse(etat.corps, nullptr, false).is_object()) << etat.corps;

    auto paquet = tests::echanger(
        port, tests::requete_http("POST", "/api/paquet", port, {{"X-Jeton", jeton}}),
        tests::FinEnvoi::DemiFermeture, std::chrono::seconds(180));
    ASSERT_EQ(paquet.statut, 200) << paquet.corps << programme.console();
    Json donnees = Json::parse(paquet.corps, nullptr, false);
    ASSERT_TRUE(donnees.is_object()) << paquet.corps;
    EXPECT_EQ(donnees.value("ok", false), true);
    // Le tirage a demandé au faux Wikipédia, par TLS, ce que la réserve n'avait pas.
    EXPECT_FALSE(faux.requetes().empty());

    auto sauvegarde =
        tests::echanger(port,
                        tests::requete_http("POST", "/api/sauvegardes/creer", port,
                                            {{"X-Jeton", jeton}}, R"({"type": "complete"})"),
                        tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
    ASSERT_EQ(sauvegarde.statut, 200) << sauvegarde.corps;
    std::string nom = Json::parse(sauvegarde.corps)["sauvegarde"].value("nom", "");
    fs::path archive = collection.sauvegardes() / "archives" / nom;
    ASSERT_TRUE(!nom.empty() && fs::is_regular_file(archive)) << sauvegarde.corps;

    programme.signaler(SIGINT);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    console = programme.console();
    auto arret = console.find("Arrêt de Tessilombe…");
    ASSERT_NE(arret, std::string::npos) << console;
    EXPECT_NE(console.find("Tessilombe est arrêté.", arret), std::string::npos) << console;

    // Relu par les outils de la machine, une fois le programme arrêté.
    auto [cartes, code] = commande("sqlite3 '" + collection.fichier_base().string() +
                                   "' 'SELECT COUNT(*) FROM cartes'");
    ASSERT_EQ(code, 0) << cartes;
    EXPECT_GE(std::stoi(cartes), 3) << cartes;
    auto [controle, code_zip] = commande("unzip -t '" + archive.string() + "'");
    EXPECT_EQ(code_zip, 0) << controle;
    EXPECT_NE(controle.find("collection.db"), std::string::npos) << controle;
}
