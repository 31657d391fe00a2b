// Le programme Windows (build/windows/tessilombe.exe, « make windows ») lancé sous Wine dans un
// dossier de programme temporaire : il démarre, sert ses pages sur 127.0.0.1, ouvre un paquet
// contre le faux Wikipédia (TLS avec le certificat d'essai), le range dans data/collection.db,
// fait une sauvegarde que unzip accepte, puis s'arrête proprement sur le Ctrl+C de la console.
// Sans programme Windows construit (ou sans Wine), l'essai est sauté.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/saut.hpp"
#include "outils/carte_essai.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/images_essai.hpp"
#include "outils/programme.hpp"
#include "outils/zip_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/demarrage.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The build sets this path through TESSILOMBE_WINDOWS_EXE. The four tests check that it exists,
// and then that WINE does, before they prepare a folder, so a machine without them creates
// nothing.
const fs::path EXE_WINDOWS = TESSILOMBE_WINDOWS_EXE;
const fs::path WINE = "/usr/lib/wine/wine64";

// Un chemin Linux vu du programme Windows : Wine monte la racine sur Z:.
std::string chemin_windows(const fs::path& chemin) {
    // The path is made absolute first, because a relative one would give "Z:data" instead of a
    // path from the root of the drive. For example "/tmp/a/bin" becomes "Z:\tmp\a\bin". Bytes
    // other than '/' are untouched, so UTF-8 accents stay as they are.
    std::string texte = "Z:" + fs::absolute(chemin).string();
    for (char& c : texte)
        if (c == '/') c = '\\';
    return texte;
}

// La sortie d'une commande de la machine (sqlite3, unzip) et son code.
std::pair<std::string, int> commande(const std::string& ligne) {
    // The line is read by a shell, which is why the callers put paths between single quotes. Error
    // output is merged into the text, so a failing check can show it. The code is -1 when the pipe
    // can't be opened or when the command did not exit normally, for instance when it was killed
    // by a signal.
    std::string sortie;
    FILE* flux = ::popen((ligne + " 2>&1").c_str(), "r");
    if (!flux) return {"", -1};
    char tampon[4096];
    while (std::size_t n = std::fread(tampon, 1, sizeof tampon, flux)) sortie.append(tampon, n);
    int statut = ::pclose(flux);
    return {sortie, WIFEXITED(statut) ? WEXITSTATUS(statut) : -1};
}

// Cuts out what stands between the end of the marker and the next quote. It gives an empty string
// when the marker is absent, and the callers assert that the token isn't empty before sending it
// back in X-Jeton.
std::string jeton_de_la_page(const std::string& page) {
    const std::string marque = "<meta name=\"jeton\" content=\"";
    auto debut = page.find(marque);
    if (debut == std::string::npos) return {};
    debut += marque.size();
    return page.substr(debut, page.find('"', debut) - debut);
}

// Un son WAV d'un quart de seconde de silence, et une image PNG d'un pixel.
std::string son_wav() {
    // 4000 samples of one byte, at 16000 per second on one channel, last 0.25 s.
    std::string echantillons(4000, '\0');
    // Writes a number with its low byte first, as WAV wants: mot(16000, 4) gives 80 3E 00 00,
    // since 16000 is 0x3E80.
    auto mot = [](std::uint32_t n, int octets) {
        std::string texte;
        for (int i = 0; i < octets; ++i) texte += static_cast<char>((n >> (8 * i)) & 0xFF);
        return texte;
    };
    // The RIFF size counts what follows its own field: 36 bytes of header plus 4000 of samples, so
    // 4036, for a string of 4044 bytes. The two 16000 are the sample rate and the byte rate, equal
    // here because a sample takes one byte on one channel.
    return "RIFF" + mot(36 + echantillons.size(), 4) + "WAVEfmt " + mot(16, 4) + mot(1, 2) +
           mot(1, 2) + mot(16000, 4) + mot(16000, 4) + mot(1, 2) + mot(8, 2) + "data" +
           mot(echantillons.size(), 4) + echantillons;
}

// The length is given explicitly because the bytes contain zeros: built from the pointer alone,
// the string would stop at the first one, after 8 bytes.
const std::string PIXEL_PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c"
    "\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82",
    69);

}  // namespace

// The Linux code prepares the folder and its settings, the Windows program then works in that same
// folder, and the results are checked from outside: by HTTP while it runs, then with sqlite3 and
// unzip once it has stopped.
TEST(ProgrammeWindows, SousWineIlDemarreOuvreUnPaquetSauvegardeEtSArretePropement) {
    if (!fs::exists(EXE_WINDOWS)) SAUTER_OU_ECHOUER() << "programme Windows absent : make windows";
    if (!fs::exists(WINE)) SAUTER_OU_ECHOUER() << "Wine absent (paquet wine64)";

    tests::FauxWikipedia faux;
    faux.definir_modele(tests::modele_articles_modestes());
    faux.installer_environnement();

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    fs::create_directories(collection.racine() / "bin");
    // What the opening prints is captured and dropped, so that it doesn't mix with the test's own
    // output.
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    {
        // The connection lives in this block alone: it goes out of scope before the Windows
        // program opens the same database.
        auto conn = base::connexion_rapide();
        tests::regler_parametre(conn, "GODPACK_UN_SUR", "0");
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        // The program learns its port from this setting. The test later reads it back from the
        // console line, which also checks that the setting was followed.
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(tests::port_libre()));
        std::vector<Carte> cartes;
        for (const char* ville : {"Arles", "Brest", "Caen"})
            cartes.push_back(tests::carte_de_ville(ville));
        ASSERT_EQ(base::reserve_ajouter(conn, cartes), 3);
    }

    // The words starting with bash come before the executable and run it under Wine, and the last
    // list adds environment variables. The certificate is a file the Windows program must open, so
    // its path is translated to Z:, while the connection rule is passed as it is.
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
    // The folder is compared in its Windows form, since the program sees it through Wine's Z:
    // drive.
    EXPECT_NE(console.find("Dossier du programme : " + chemin_windows(collection.racine())),
              std::string::npos)
        << console;
    EXPECT_TRUE(programme.attendre_ligne("Ctrl+C pour arrêter le programme."));
    auto port = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));

    auto accueil = tests::echanger(port, tests::requete_http("GET", "/", port));
    ASSERT_EQ(accueil.statut, 200) << accueil.corps;
    EXPECT_NE(accueil.corps.find("Tessilombe"), std::string::npos);
    // The token comes from the home page and goes with the POST requests below, so the page has to
    // be fetched first.
    auto jeton = jeton_de_la_page(accueil.corps);
    ASSERT_FALSE(jeton.empty());

    auto etat = tests::echanger(port, tests::requete_http("GET", "/api/paquet/etat", port));
    EXPECT_EQ(etat.statut, 200) << etat.corps;
    // With false as the last argument, a body that isn't JSON gives a discarded value instead of
    // an exception. The check then fails and shows the body.
    EXPECT_TRUE(Json::parse(etat.corps, nullptr, false).is_object()) << etat.corps;

    auto paquet = tests::echanger(
        port, tests::requete_http("POST", "/api/paquet", port, {{"X-Jeton", jeton}}),
        tests::FinEnvoi::DemiFermeture, std::chrono::seconds(180));
    ASSERT_EQ(paquet.statut, 200) << paquet.corps << programme.console();
    Json donnees = Json::parse(paquet.corps, nullptr, false);
    ASSERT_TRUE(donnees.is_object()) << paquet.corps;
    // The default is false, so a reply without "ok" counts as a failure.
    EXPECT_EQ(donnees.value("ok", false), true);
    // Le tirage a demandé au faux Wikipédia, par TLS, ce que la réserve n'avait pas.
    EXPECT_FALSE(faux.requetes().empty());

    auto sauvegarde =
        tests::echanger(port,
                        tests::requete_http("POST", "/api/sauvegardes/creer", port,
                                            {{"X-Jeton", jeton}}, R"({"type": "complete"})"),
                        tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
    ASSERT_EQ(sauvegarde.statut, 200) << sauvegarde.corps;
    // A missing name becomes an empty string, which the assertion below refuses before the archive
    // is handed to unzip.
    std::string nom = Json::parse(sauvegarde.corps)["sauvegarde"].value("nom", "");
    fs::path archive = collection.sauvegardes() / "archives" / nom;
    ASSERT_TRUE(!nom.empty() && fs::is_regular_file(archive)) << sauvegarde.corps;

    // The signal goes to the launched process, and the program must turn it into an orderly stop:
    // exit code 0 and both closing messages.
    programme.signaler(SIGINT);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    console = programme.console();
    auto arret = console.find("Arrêt de Tessilombe…");
    ASSERT_NE(arret, std::string::npos) << console;
    // The search starts at the first message, so this checks the order as well: the end of the
    // stop must come after its announcement.
    EXPECT_NE(console.find("Tessilombe est arrêté.", arret), std::string::npos) << console;

    // Relu par les outils de la machine, une fois le programme arrêté.
    auto [cartes, code] = commande("sqlite3 '" + collection.fichier_base().string() +
                                   "' 'SELECT COUNT(*) FROM cartes'");
    // The code is checked before the number is read: on an error the text would be a message, and
    // std::stoi would throw. On success it reads "5\n" as 5.
    ASSERT_EQ(code, 0) << cartes;
    EXPECT_GE(std::stoi(cartes), 3) << cartes;
    auto [controle, code_zip] = commande("unzip -t '" + archive.string() + "'");
    EXPECT_EQ(code_zip, 0) << controle;
    // unzip -t names the members it tests, so its output also shows that the database is in the
    // archive.
    EXPECT_NE(controle.find("collection.db"), std::string::npos) << controle;
}

// Le zip déballé dans « Mes cartes é », pour une utilisatrice « Zoé » : les noms accentués des
// sons, du logo et des sauvegardes gardent leurs accents sur le disque, dans les pages et dans
// l'archive, et tor.exe se trouve dans le dossier « tor » du programme.
TEST(ProgrammeWindows, DansUnDossierAccentueLesNomsGardentLeursAccents) {
    if (!fs::exists(EXE_WINDOWS)) SAUTER_OU_ECHOUER() << "programme Windows absent : make windows";
    if (!fs::exists(WINE)) SAUTER_OU_ECHOUER() << "Wine absent (paquet wine64)";

    tests::DossierTemporaire base;
    const fs::path racine = base.chemin() / "Mes cartes \u00e9";
    const fs::path maison = base.chemin() / "Users" / "Zo\u00e9";
    fs::create_directories(racine / "bin");
    fs::create_directories(maison / "Desktop");
    // Points this process's configuration at the accented folder. It must come before the opening
    // and the connection below, which take no path. The last line of the test puts the default
    // back.
    tessilombe::config::initialiser(racine);
    tests::copier_actifs_du_depot(racine);
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    // The port is kept in a variable because this test sends its requests to it directly, without
    // reading it from the console.
    const auto port = tests::port_libre();
    {
        auto conn = base::connexion_rapide();
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(port));
    }
    // Un petit programme Windows tient lieu de tor.exe : il n'est que trouvé, jamais lancé.
    tests::ecrire_fichier(racine / "tor" / "tor.exe", "MZ");
    // These two files are in place before the launch, so the program meets their names on the
    // disk. "Fanfare é.wav" will reach it through a URL instead, which covers both ways in.
    tests::ecrire_fichier(racine / "sons" / "Zo\u00e9 gagne.wav", son_wav());
    tests::ecrire_fichier(racine / "logo" / "\u00c9cusson \u00e9.png", PIXEL_PNG);

    // The home folder also has an accent, and this name reaches the program through its
    // environment.
    tests::Lancement lancement{EXE_WINDOWS,
                               "tessilombe.exe",
                               {"/bin/bash", TESSILOMBE_WINE_ESSAIS, TESSILOMBE_PREFIXE_WINE},
                               {"USERPROFILE=" + chemin_windows(maison)}};
    // Held by pointer so that the test can destroy it at a chosen moment, before the configuration
    // is reset.
    auto programme = std::make_unique<tests::ProgrammeLance>(racine, "/usr/bin:/bin", lancement);
    ASSERT_TRUE(
        programme->attendre_ligne("Serveur local : http://127.0.0.1:", std::chrono::seconds(240)))
        << programme->console();
    EXPECT_NE(programme->console().find("Dossier du programme : " + chemin_windows(racine)),
              std::string::npos)
        << programme->console();
    auto jeton =
        jeton_de_la_page(tests::echanger(port, tests::requete_http("GET", "/", port)).corps);
    ASSERT_FALSE(jeton.empty());
    // Sends a request with the token, GET as well as POST, and waits up to 120 seconds. The port
    // and token are captured by reference and must outlive the lambda.
    auto demander = [&](std::string_view methode, std::string_view cible,
                        std::string_view corps = "") {
        return tests::echanger(
            port, tests::requete_http(methode, cible, port, {{"X-Jeton", jeton}}, corps),
            tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
    };

    // In the URL, %20 is the space and %C3%A9 the two UTF-8 bytes of é, so the name to be stored
    // is "Fanfare é.wav".
    auto envoi = demander("POST", "/api/sons/televerser?nom=Fanfare%20%C3%A9.wav", son_wav());
    ASSERT_EQ(envoi.statut, 200) << envoi.corps;
    Json reponse = Json::parse(envoi.corps);
    EXPECT_EQ(reponse["nom"], "Fanfare \u00e9.wav");
    // Comparing arrays takes order into account: the uploaded sound must come before the one that
    // was already there.
    EXPECT_EQ(reponse["sons"], Json::array({"Fanfare \u00e9.wav", "Zo\u00e9 gagne.wav"}));
    // Looked up from the Linux side, so the name Wine wrote must have the very same bytes.
    EXPECT_TRUE(fs::is_regular_file(racine / "sons" / "Fanfare \u00e9.wav"));
    for (const char* cible :
         {"/son?fichier=Fanfare%20%C3%A9.wav", "/son?fichier=Zo%C3%A9%20gagne.wav",
          "/logo?fichier=%C3%89cusson%20%C3%A9.png"})
        EXPECT_EQ(demander("GET", cible).statut, 200) << cible;

    auto tor = demander("POST", "/api/hall/tor", "{}");
    ASSERT_EQ(tor.statut, 200) << tor.corps;
    // The reply must give the full Windows path, accent included, of the file placed in "tor"
    // before the launch.
    EXPECT_EQ(Json::parse(tor.corps)["executable"], chemin_windows(racine / "tor" / "tor.exe"))
        << tor.corps;

    auto creation = demander("POST", "/api/sauvegardes/creer", R"({"type": "ultra"})");
    ASSERT_EQ(creation.statut, 200) << creation.corps;
    const std::string nom = Json::parse(creation.corps)["sauvegarde"].value("nom", "");
    const fs::path archive = racine / "data" / "sauvegardes" / "archives" / nom;
    ASSERT_TRUE(fs::is_regular_file(archive)) << creation.corps;
    // The names are read here, by Linux code, and compared exactly: the accents must be intact and
    // the separator must be '/', not the '\' of Windows paths.
    const auto membres = tests::noms_membres(archive);
    for (const char* membre :
         {"sons/Fanfare \u00e9.wav", "sons/Zo\u00e9 gagne.wav", "logo/\u00c9cusson \u00e9.png"})
        EXPECT_NE(std::find(membres.begin(), membres.end(), membre), membres.end()) << membre;

    // The three files are deleted first, so that what is read after the restore can come from the
    // archive alone. Without this, a restore that wrote nothing would pass.
    fs::remove(racine / "sons" / "Fanfare \u00e9.wav");
    fs::remove(racine / "sons" / "Zo\u00e9 gagne.wav");
    fs::remove(racine / "logo" / "\u00c9cusson \u00e9.png");
    auto restauration = demander("POST", "/api/sauvegardes/restaurer",
                                 Json{{"nom", nom}, {"confirmation", true}}.dump());
    ASSERT_EQ(restauration.statut, 200) << restauration.corps;
    // The contents are compared byte for byte, not just the names.
    EXPECT_EQ(tests::lire_fichier(racine / "sons" / "Fanfare \u00e9.wav"), son_wav());
    EXPECT_EQ(tests::lire_fichier(racine / "sons" / "Zo\u00e9 gagne.wav"), son_wav());
    EXPECT_EQ(tests::lire_fichier(racine / "logo" / "\u00c9cusson \u00e9.png"), PIXEL_PNG);

    programme->signaler(SIGINT);
    EXPECT_EQ(programme->attendre_fin(), 0) << programme->console();
    // The program object is destroyed before the configuration leaves the temporary folder.
    programme.reset();
    tessilombe::config::initialiser();
}

// L'image du paquet passe par libvips comme sous Linux : réduite à 1200 pixels de côté (JPEG
// resté JPEG, PNG resté PNG), redressée selon son orientation EXIF, rangée octet pour octet
// quand elle est assez petite, et refusée en français quand elle ne se décode pas. Le fichier
// rangé est relu par la route des images et décodé ici.
TEST(ProgrammeWindows, LImageDuPaquetSeReduitEtSeRedresseCommeSousLinux) {
    if (!fs::exists(EXE_WINDOWS)) SAUTER_OU_ECHOUER() << "programme Windows absent : make windows";
    if (!fs::exists(WINE)) SAUTER_OU_ECHOUER() << "Wine absent (paquet wine64)";

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    const auto port = tests::port_libre();
    {
        auto conn = base::connexion_rapide();
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(port));
    }
    tests::Lancement lancement{EXE_WINDOWS,
                               "tessilombe.exe",
                               {"/bin/bash", TESSILOMBE_WINE_ESSAIS, TESSILOMBE_PREFIXE_WINE},
                               {}};
    tests::ProgrammeLance programme(collection.racine(), "/usr/bin:/bin", lancement);
    ASSERT_TRUE(
        programme.attendre_ligne("Serveur local : http://127.0.0.1:", std::chrono::seconds(240)))
        << programme.console();
    auto jeton =
        jeton_de_la_page(tests::echanger(port, tests::requete_http("GET", "/", port)).corps);
    ASSERT_FALSE(jeton.empty());

    // The sizes, format and flag are what is expected after processing, not what is sent. For the
    // rotated JPEG, 1000 × 800 goes out and 800 × 1000 must come back.
    struct Cas {
        const char* nom;
        std::string octets;
        int largeur, hauteur;
        const char* format;
        bool reduite;
    };
    // The long side is brought down to 1200 and the other follows: 4000 × 3000 is scaled by 0.3,
    // giving 1200 × 900, and 3000 × 1500 by 0.4, giving 1200 × 600. Orientation 6 is a quarter
    // turn, so width and height swap. That image already fits within 1200 but must still be
    // reported as "reduite", because it was rewritten. The last one needs nothing and keeps its
    // bytes.
    const Cas cas[] = {
        {"JPEG 4000 × 3000", tests::jpeg_reel(4000, 3000), 1200, 900, "jpg", true},
        {"PNG 3000 × 1500", tests::png_reel(3000, 1500), 1200, 600, "png", true},
        {"JPEG 1000 × 800 tourné (6)", tests::jpeg_reel(1000, 800, 6), 800, 1000, "jpg", true},
        {"PNG 800 × 600", tests::png_reel(800, 600), 800, 600, "png", false},
    };
    for (const Cas& c : cas) {
        // The image is the raw body of the request, with no form around it.
        auto envoi = tests::echanger(
            port,
            tests::requete_http("POST", "/api/booster/image", port, {{"X-Jeton", jeton}}, c.octets),
            tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
        ASSERT_EQ(envoi.statut, 200) << c.nom << " : " << envoi.corps;
        Json image = Json::parse(envoi.corps);
        // These three values are what the program declares. The stored file is fetched and decoded
        // further down, so that a right answer about a wrong file doesn't pass.
        EXPECT_EQ(image["largeur"], c.largeur) << c.nom;
        EXPECT_EQ(image["hauteur"], c.hauteur) << c.nom;
        EXPECT_EQ(image["reduite"], c.reduite) << c.nom;
        const std::string url = image.value("url", "");
        auto rangee = tests::echanger(port, tests::requete_http("GET", url, port));
        ASSERT_EQ(rangee.statut, 200) << c.nom << " : " << url;
        // Byte equality is required just for the untouched image. A re-encoded one has no
        // reference bytes, so it is judged by its decoded size and format.
        if (!c.reduite) {
            EXPECT_EQ(rangee.corps, c.octets) << c.nom;
        }
        auto decodee = tests::decoder_image(rangee.corps);
        EXPECT_EQ(decodee.largeur, c.largeur) << c.nom;
        EXPECT_EQ(decodee.hauteur, c.hauteur) << c.nom;
        EXPECT_EQ(decodee.format, c.format) << c.nom;
    }

    // Un en-tête JPEG sans image : la bibliothèque ne le décode pas, l'image est refusée.
    auto refus =
        tests::echanger(port,
                        tests::requete_http("POST", "/api/booster/image", port,
                                            {{"X-Jeton", jeton}}, tests::entete_jpeg(8000, 5000)),
                        tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
    EXPECT_EQ(refus.statut, 400) << refus.corps;
    // The whole object is compared, so the reply must hold this message and no other key.
    EXPECT_EQ(Json::parse(refus.corps, nullptr, false),
              Json({{"erreur", "image illisible ou corrompue"}}))
        << refus.corps;

    // Coming after the refusal, this also checks that an undecodable image left the program able
    // to stop normally.
    programme.signaler(SIGINT);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
}

// Sur une console (ici celle que Wine tient sur un pseudo-terminal), les lignes partent par
// WriteConsoleW : le terminal reçoit « Wikipédia » et « arrêter » en UTF-8, et non les octets
// UTF-8 relus dans la page de code de la console (« WikipÃ©dia »).
TEST(ProgrammeWindows, SurUneConsoleLesAccentsArriventEntiers) {
    if (!fs::exists(EXE_WINDOWS)) SAUTER_OU_ECHOUER() << "programme Windows absent : make windows";
    if (!fs::exists(WINE)) SAUTER_OU_ECHOUER() << "Wine absent (paquet wine64)";

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    {
        auto conn = base::connexion_rapide();
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(tests::port_libre()));
    }
    // This test starts the program itself, to choose its terminal, so it copies the executable
    // into the folder prepared above.
    const fs::path exe = collection.racine() / "tessilombe.exe";
    fs::copy_file(EXE_WINDOWS, exe);

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. The
    // other end can be opened only after grantpt and unlockpt, hence the order of the calls.
    const int maitre = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(maitre, 0);
    ASSERT_EQ(::grantpt(maitre), 0);
    ASSERT_EQ(::unlockpt(maitre), 0);
    const int esclave = ::open(::ptsname(maitre), O_RDWR | O_NOCTTY);
    ASSERT_GE(esclave, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input, output and errors go to the terminal, so that the program finds a console and not a
    // pipe. The child also closes its copy of the master: if it kept one, closing ours would not
    // hang up the terminal.
    for (int flux : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, esclave, flux);
    posix_spawn_file_actions_addclose(&actions, maitre);
    std::vector<std::string> mots = {"/bin/bash", TESSILOMBE_WINE_ESSAIS, TESSILOMBE_PREFIXE_WINE,
                                     exe.string()};
    // This is the child's whole environment, since nothing is inherited from the test. HOME lies
    // in the temporary folder, which keeps files written there out of the user's own.
    std::vector<std::string> variables = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                          "TESSILOMBE_CONNECT_TO=::127.0.0.1:1",
                                          "HOME=" + collection.racine().string()};
    // The pointers refer to the text held by the two vectors above, which must not change until
    // the spawn is done. Both lists end with a null pointer, as posix_spawn requires.
    std::vector<char*> argv, env;
    for (auto& mot : mots) argv.push_back(mot.data());
    for (auto& variable : variables) env.push_back(variable.data());
    argv.push_back(nullptr);
    env.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number, or 0 on success. It doesn't search PATH, so the first
    // word has to be a full path.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    // Once the child has started, the test also gives up its own copy of the terminal's end. While
    // it held one, reading the master would not report that the child's side had closed.
    posix_spawn_file_actions_destroy(&actions);
    ::close(esclave);

    // Wine crée son préfixe au premier lancement : l'attente est large.
    std::string recu;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // The awaited text stops just before the accent, so the loop ends even if "ê" arrives damaged.
    // The fault then shows in the checks below instead of costing the full 240 seconds.
    while (recu.find("Ctrl+C pour arr") == std::string::npos &&
           std::chrono::steady_clock::now() < fin) {
        // Waits at most one second at a time, so the deadline is looked at again even when the
        // program prints nothing.
        pollfd attente{maitre, POLLIN, 0};
        if (::poll(&attente, 1, 1000) <= 0) continue;
        char tampon[4096];
        const auto n = ::read(maitre, tampon, sizeof tampon);
        // On Linux, reading the master fails once the other side is closed. The loop then ends
        // early and the checks show what was received.
        if (n <= 0) break;
        // A line may arrive in several pieces, so the search runs over everything received so far.
        recu.append(tampon, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGINT);
    // The child is waited for before the test returns, so that it has ended when the temporary
    // folder is destroyed.
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    ::close(maitre);
    EXPECT_NE(recu.find("tes cartes Wikip\u00e9dia \u00e0 collectionner"), std::string::npos)
        << recu;
    EXPECT_NE(recu.find("Ctrl+C pour arr\u00eater le programme."), std::string::npos) << recu;
    // "é" is C3 A9. Read one byte at a time as characters, C3 becomes "Ã", sent as C3 83. That
    // pair is what is searched for here, and correct accents such as C3 A9 don't match it.
    EXPECT_EQ(recu.find("\u00c3"), std::string::npos) << recu;
}
