// Tor du nœud : détection, recherche du programme, torrc, lancement et arrêt contre de faux
// programmes « tor » (ports tardifs, codes de sortie, muet, sourd à l'arrêt), état pour la page,
// et le vrai Tor de Debian, hors ligne, dans un espace de noms réseau de l'essai.
#include "tessilombe/p2p_tor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/saut.hpp"
#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/espace_reseau.hpp"
#include "outils/faux_tcp.hpp"
#include "outils/journal_actif.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_tor/essais.hpp"
#include "tessilombe/parametres.hpp"

namespace config = tessilombe::config;
namespace fs = std::filesystem;
using namespace tessilombe::p2p_tor;
namespace essais_tor = tessilombe::p2p_tor::essais;
using tessilombe::p2p_transport::TorControle;
using tessilombe::p2p_transport::TransportErreur;

namespace {

// Un faux « tor » : lit ses ports dans le torrc de « -f », puis selon `comportement` écoute
// (après un retard), sort avec un code, se tait, ou ignore la demande d'arrêt.
std::string script_faux_tor(const std::string& comportement) {
    return "#!/usr/bin/python3\n"
           "import signal, socket, sys, time\n"
           "lignes = open(sys.argv[2]).read().splitlines()\n"
           "def port(nom):\n"
           "    for l in lignes:\n"
           "        if l.startswith(nom + ' '):\n"
           "            h, p = l.split(' ', 1)[1].rsplit(':', 1)\n"
           "            return (h.strip('[]'), int(p))\n"
           "def ecouter():\n"
           "    prises = []\n"
           "    for nom in ('SocksPort', 'ControlPort'):\n"
           "        s = socket.socket()\n"
           "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "        s.bind(port(nom))\n"
           "        s.listen()\n"
           "        prises.append(s)\n"
           "    return prises\n" +
           comportement + "\nwhile True:\n    time.sleep(3600)\n";
}

// Isolates each test from a Tor installed or running on the machine: the search locations and PATH
// are replaced, and both ports come from the test itself. Tests choose the program with faux_tor,
// start it through lancer or message_echec, and TearDown stops whatever is left before the
// environment is put back.
class TorDuNoeud : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty list takes the place of the built-in locations, so a system Tor cannot turn up
        // in a test that expects none.
        essais_tor::remplacer_emplacements(std::vector<std::string>{});
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null, hence the fallback to an empty string.
        chemin_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The search through PATH now finds nothing. The fake programs still start, since their
        // first line names the interpreter by its absolute path.
        setenv("PATH", (journal.racine() / "vide").c_str(), 1);
        socks = "127.0.0.1:" + std::to_string(tests::port_libre());
        controle = "127.0.0.1:" + std::to_string(tests::port_libre());
        config::appliquer(config::Reglage::P2P_TOR_SOCKS, socks);
        config::appliquer(config::Reglage::P2P_TOR_CONTROLE, controle);
        config::appliquer(config::Reglage::TOR_PAYS, "");
    }
    void TearDown() override {
        // Stops a Tor that a failed or interrupted test left running. This happens while the
        // journal member, and so its folder, still exists, because members are destroyed after
        // TearDown.
        arreter(Secondes(0.5));
        setenv("PATH", chemin_.c_str(), 1);
        essais_tor::remplacer_emplacements(std::nullopt);
    }
    // Un faux tor exécutable, désigné par le réglage.
    fs::path faux_tor(const std::string& comportement, const std::string& nom = "tor") {
        // The file name matters: the search accepts a program called tor or tor.exe and nothing
        // else. A second call with the same name replaces the script at the same path.
        const fs::path chemin = journal.racine() / "faux" / nom;
        tests::ecrire_fichier(chemin, script_faux_tor(comportement));
        fs::permissions(chemin, fs::perms::owner_all);
        config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, chemin.string());
        return chemin;
    }
    // Turns the failure of a launch into its text, so tests can compare it and a thread can store
    // it. Only TorEchec is caught; another exception passes through to the caller. If the launch
    // succeeds, the returned placeholder makes the comparison fail with a readable message.
    std::string message_echec(Secondes delai) {
        try {
            lancer(delai);
        } catch (const TorEchec& erreur) {
            return erreur.what();
        }
        return "(aucun échec)";
    }
    fs::path torrc() const { return journal.racine() / "data" / "tor" / "torrc"; }

    tests::JournalActif journal;
    // The "host:port" texts given to the settings in SetUp, kept so that tests can look for them
    // in detections and messages.
    std::string socks, controle;

  private:
    std::string chemin_;
};

}  // namespace

TEST_F(TorDuNoeud, LaDetectionDitQuelPortRepond) {
    EXPECT_FALSE(detecter().socks);
    // The handler does nothing with the connection, so a listening port is enough to be detected;
    // no SOCKS reply is needed.
    tests::FauxTcp proxy([](tests::ClientTcp&) {});
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, proxy.adresse());
    auto detection = detecter();
    EXPECT_EQ(detection.socks, proxy.adresse());
    EXPECT_FALSE(detection.controle);
    EXPECT_FALSE(detection.navigateur);
    tests::FauxTcp port_controle([](tests::ClientTcp&) {});
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, port_controle.adresse());
    detection = detecter();
    EXPECT_EQ(detection.controle, port_controle.adresse());
    // The ordered variant of the JSON type keeps insertion order, so comparing the dumped text
    // checks the order of the keys as well as their values.
    nlohmann::ordered_json json = detection;
    EXPECT_EQ(json.dump(), R"({"socks":")" + proxy.adresse() + R"(","controle":")" +
                               port_controle.adresse() + R"(","navigateur":false})");
    // Un réglage qui n'est pas « hôte:port » ne répond pas.
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "127.0.0.1:0");
    EXPECT_FALSE(detecter().controle);
}

TEST_F(TorDuNoeud, LeProgrammeSeChercheDansLOrdreEtNeGardeQueTorOuTorExe) {
    const fs::path racine = journal.racine();
    // The fixture restores PATH but not HOME, so this test saves HOME itself and puts it back at
    // the end. The environment belongs to the whole process and would otherwise affect later
    // tests.
    const std::string maison_avant = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path dans_path = racine / "chemin" / "tor";
    tests::ecrire_fichier(dans_path, "#!/bin/sh\n");
    fs::permissions(dans_path, fs::perms::owner_all);
    setenv("PATH", (racine / "chemin").c_str(), 1);
    setenv("HOME", (racine / "maison").c_str(), 1);
    setenv("LOCALAPPDATA", (racine / "local").c_str(), 1);
    const fs::path bureau = racine / "maison/Desktop/Tor Browser/Browser/TorBrowser/Tor/tor.exe";
    const fs::path local = racine / "local/Tor Browser/Browser/TorBrowser/Tor/tor.exe";
    tests::ecrire_fichier(bureau, "");
    tests::ecrire_fichier(local, "");
    // Un paquet téléchargé et décompressé n'importe où n'est jamais cherché.
    tests::ecrire_fichier(racine / "maison/Downloads/tor-expert-bundle-14.0.9/tor/tor.exe", "");
    // This location does not exist and is missing from the expected list below: candidates are
    // files actually present, not merely places to look.
    essais_tor::remplacer_emplacements(std::vector<std::string>{(racine / "absent").string()});

    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, dans_path.string());
    // The order is the setting, PATH, the desktop, then the local application folder. The same
    // path appears twice because the setting and PATH both lead to it, and duplicates are kept.
    EXPECT_EQ(candidats_executables(),
              (std::vector<std::string>{dans_path.string(), dans_path.string(), bureau.string(),
                                        local.string()}));
    EXPECT_EQ(trouver_executable(), dans_path);

    // Un autre programme que tor n'est jamais lancé ; un dossier « tor » n'est pas un fichier ;
    // un fichier non exécutable est passé.
    const fs::path majuscules = racine / "ailleurs" / "TOR.EXE";
    // Accepted in the table below although it is in capitals: the comparison of the name ignores
    // case. The file can be empty because the search looks at it without running it.
    tests::ecrire_fichier(majuscules, "");
    fs::permissions(majuscules, fs::perms::owner_all);
    // A folder usually carries execute permission too, so the name and the permission bits would
    // not be enough to rule this one out.
    fs::create_directories(racine / "dossier" / "tor");
    const fs::path non_executable = racine / "ne" / "tor";
    tests::ecrire_fichier(non_executable, "");
    fs::permissions(non_executable, fs::perms::owner_read);
    // From here on the setting is the source under test: PATH leads nowhere and the local
    // application folder is no longer known.
    setenv("PATH", (racine / "vide").c_str(), 1);
    unsetenv("LOCALAPPDATA");
    struct Cas {
        fs::path reglage;
        std::optional<fs::path> attendu;
    };
    // Ce qu'une restauration vient de sortir dans les données n'est jamais lancé, même par un
    // lien ou un détour.
    const fs::path restaure = racine / "data" / "restaurations" / "20261219-080000" / "tor" / "tor";
    tests::ecrire_fichier(restaure, "");
    // With the right name and full owner permissions, this file can be refused for nothing but its
    // location under the restored data.
    fs::permissions(restaure, fs::perms::owner_all);
    // The link has an acceptable name and lies outside the data folder, so it has to be resolved
    // before the location is judged.
    fs::create_symlink(restaure, racine / "ailleurs" / "tor");
    // The first case is accepted and the others are refused, each for its own reason. For example
    // /bin/sh exists and can be executed, but its name is not that of Tor.
    for (const Cas& c : std::vector<Cas>{{majuscules, majuscules},
                                         {restaure, std::nullopt},
                                         {racine / "ailleurs" / "tor", std::nullopt},
                                         {racine / "ailleurs" / ".." / "DATA" / "restaurations" /
                                              "20261219-080000" / "tor" / "tor",
                                          std::nullopt},
                                         {"/bin/sh", std::nullopt},
                                         {racine / "dossier" / "tor", std::nullopt},
                                         {non_executable, std::nullopt}}) {
        // Removes the desktop candidate so it cannot stand in for a refused setting. On later
        // passes the file is already gone, and fs::remove then returns false without an error.
        fs::remove(bureau);
        config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, c.reglage.string());
        EXPECT_EQ(trouver_executable(), c.attendu) << c.reglage;
    }
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "");
    // With the setting empty and the other sources removed, the result is an empty list rather
    // than an error.
    EXPECT_TRUE(candidats_executables().empty());
    setenv("HOME", maison_avant.c_str(), 1);
}

TEST_F(TorDuNoeud, LeTorrcDonneLesPortsLeCookieLePaysEtLeDossier) {
    const fs::path e = journal.racine() / "Tor" / "tor";
    const fs::path executable = faux_tor("", "tor");
    fs::create_directories(e.parent_path());
    // Renaming does not create the parent folder, hence the call just before. The folder that held
    // the fake program becomes Tor/tor, so the program is now Tor/tor/tor and Tor/data sits beside
    // its folder, not inside it.
    fs::rename(executable.parent_path(), e);
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, (e / "tor").string());
    tests::ecrire_fichier(journal.racine() / "Tor" / "data" / "geoip", "x");
    tests::ecrire_fichier(journal.racine() / "Tor" / "data" / "geoip6", "x");
    // The leading zero is deliberate: the port is read as a number and written back as 9050. The
    // IPv6 address in the next setting must keep its brackets.
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "127.0.0.1:09050");
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "[::1]:9051");
    // Spaces and capitals are ignored, and "auto" takes the country from the system locale:
    // fr_FR.UTF-8 below gives {fr}.
    config::appliquer(config::Reglage::TOR_PAYS, " AUTO ");
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    const std::string donnees = (journal.racine() / "data" / "tor" / "donnees").string();
    const std::string geoip = (journal.racine() / "Tor" / "data").string();
    EXPECT_EQ(contenu_torrc(journal.racine() / "data" / "tor" / "donnees"),
              "SocksPort 127.0.0.1:9050\nControlPort [::1]:9051\nCookieAuthentication 1\n"
              "GeoIPFile \"" +
                  geoip + "/geoip\"\nGeoIPv6File \"" + geoip +
                  "/geoip6\"\n"
                  "EntryNodes {fr}\nStrictNodes 0\nDataDirectory \"" +
                  donnees + "\"\n");
    // The text offered for copying stops after the three common lines. The geoip files, the
    // country and the data folder belong to the Tor the program starts itself.
    EXPECT_EQ(torrc_a_copier(),
              "SocksPort 127.0.0.1:9050\nControlPort [::1]:9051\nCookieAuthentication 1\n");

    // geoip sans geoip6 dans le premier dossier qui l'a : pas de ligne IPv6.
    tests::ecrire_fichier(e / "data" / "geoip", "x");
    // The data folder next to the program is now tried before the one a level higher. A folder is
    // chosen as a whole, so geoip6 is not borrowed from Tor/data. Looking for EntryNodes directly
    // after GeoIPFile proves that no IPv6 line lies between them.
    const std::string avec_dossier = contenu_torrc(journal.racine());
    EXPECT_NE(
        avec_dossier.find("GeoIPFile \"" + (e / "data").string() + "/geoip\"\nEntryNodes {fr}"),
        std::string::npos);
    // Aucun fichier geoip : ni pays ni GeoIP.
    fs::remove_all(e / "data");
    fs::remove_all(journal.racine() / "Tor" / "data");
    // The locale still gives fr here, but Tor needs a geoip file to relate relays to countries, so
    // the country line is left out with it.
    EXPECT_EQ(contenu_torrc(journal.racine()).find("EntryNodes"), std::string::npos);

    // The country is the part after the underscore, cut at a dot or an at sign, and it must have
    // two letters. So sr_RS@latin gives rs, while fr_F gives nothing.
    const std::vector<std::pair<std::string, std::string>> locales = {
        {"de_AT.UTF-8", "at"}, {"fr", ""}, {"C", ""}, {"fr_F", ""}, {"sr_RS@latin", "rs"}};
    for (const auto& [locale, pays] : locales) {
        setenv("LC_ALL", locale.c_str(), 1);
        EXPECT_EQ(pays_systeme(), pays) << locale;
    }
    unsetenv("LC_ALL");
    // An explicit country is trimmed and put in lower case, then kept if it is exactly two
    // letters: " BE " gives be, while "fra" and "f1" give an empty text, meaning no country.
    for (const auto& [valeur, pays] : std::vector<std::pair<std::string, std::string>>{
             {" BE ", "be"}, {"fra", ""}, {"f1", ""}, {"", ""}}) {
        config::appliquer(config::Reglage::TOR_PAYS, valeur);
        EXPECT_EQ(pays_relais(), pays) << valeur;
    }
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "pas une adresse");
    // An address that cannot be parsed raises an error instead of producing a torrc with a broken
    // line.
    EXPECT_THROW(torrc_a_copier(), TransportErreur);
}

TEST_F(TorDuNoeud, UnTorQuiOuvreSesPortsEnRetardEstAttenduPuisArrete) {
    // The pause means the ports are closed when lancer first looks, so it has to keep trying. The
    // sockets stay assigned to a variable so that they remain open.
    faux_tor("time.sleep(0.4)\nprises = ecouter()");
    const auto detection = lancer(Secondes(20));
    EXPECT_EQ(detection.socks, socks);
    EXPECT_EQ(detection.controle, controle);
    EXPECT_TRUE(en_cours());
    // The fixture sets no country, so the written file is the copyable text followed by the data
    // folder alone.
    EXPECT_EQ(tests::lire_fichier(torrc()), torrc_a_copier() + "DataDirectory \"" +
                                                (journal.racine() / "data/tor/donnees").string() +
                                                "\"\n");
    // The data folder lies inside this one, and Tor keeps its control cookie there by default, so
    // the group must have no access.
    EXPECT_EQ((fs::status(torrc().parent_path()).permissions() & fs::perms::group_all),
              fs::perms::none);
    EXPECT_TRUE(journal.dernier_texte().starts_with("Tor lancé par le programme (pid "))
        << journal.dernier_texte();
    EXPECT_TRUE(etat_pour_page()["lance_par_nous"].get<bool>());
    // Un second lancement trouve ce Tor qui répond : rien n'est relancé.
    fs::remove(torrc());
    EXPECT_EQ(lancer().controle, controle);
    EXPECT_FALSE(fs::exists(torrc()));
    arreter();
    EXPECT_EQ(journal.dernier_texte(), "Tor arrêté (il avait été lancé par le programme)");
    EXPECT_FALSE(en_cours());
    // Rien à arrêter : ni demande ni ligne.
    const auto lignes = journal.lignes().size();
    arreter();
    EXPECT_EQ(journal.lignes().size(), lignes);
}

TEST_F(TorDuNoeud, UnTorQuiSortToutDeSuiteDonneSonCodeEtLesPorts) {
    // The process ends before opening a port, so the launch has to notice its exit rather than
    // wait for ports that will not open.
    faux_tor("sys.exit(3)");
    const std::string attendu =
        "Tor s'est arrêté tout de suite (code 3). Un autre Tor utilise "
        "peut-être déjà les ports " +
        socks + " / " + controle + ", ou le fichier torrc est refusé.";
    EXPECT_EQ(message_echec(Secondes(20)), attendu);
    EXPECT_FALSE(en_cours());
    // The message outlives the exception: the page state still reports it after lancer has thrown.
    EXPECT_EQ(etat_pour_page()["erreur"], attendu);
}

TEST_F(TorDuNoeud, UnTorMuetEstArreteAuBoutDuDelai) {
    faux_tor("pass");
    // The delay is shown in whole seconds, rounded down, so 0.9 is printed as 0. The log line
    // checked below shows that the failed launch stopped its own process.
    EXPECT_EQ(message_echec(Secondes(0.9)), "Tor n'a pas répondu en 0 secondes.");
    EXPECT_FALSE(en_cours());
    EXPECT_EQ(journal.dernier_texte(), "Tor arrêté (il avait été lancé par le programme)");
    EXPECT_EQ(message_echec(Secondes(0)), "Tor n'a pas répondu en 0 secondes.");
    EXPECT_EQ(etat_pour_page()["erreur"], "Tor n'a pas répondu en 0 secondes.");
}

TEST_F(TorDuNoeud, UnTorSourdALArretEstTermineDeForce) {
    // The signal is ignored before the ports open. Once lancer has seen them answer, the stop
    // request is therefore certain to be ignored, with no race against the script's start.
    faux_tor("signal.signal(signal.SIGTERM, signal.SIG_IGN)\nprises = ecouter()");
    lancer(Secondes(20));
    // After 0.3 seconds without an exit the process is killed. The log line is the same as for an
    // ordinary stop.
    arreter(Secondes(0.3));
    EXPECT_FALSE(en_cours());
    EXPECT_EQ(journal.dernier_texte(), "Tor arrêté (il avait été lancé par le programme)");
}

TEST_F(TorDuNoeud, SansProgrammeTorRienNEstEcrit) {
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "");
    try {
        lancer();
        ADD_FAILURE() << "TorIntrouvable attendu";
    } catch (const TorIntrouvable& erreur) {
        EXPECT_EQ(std::string(erreur.what()), message_introuvable(plateforme::SYSTEME));
    }
    // The program is looked up before anything is created, so a failed search leaves no folder
    // behind.
    EXPECT_FALSE(fs::exists(torrc().parent_path()));
    // A missing program is not recorded as a launch error; the page state keeps null here.
    EXPECT_TRUE(etat_pour_page()["erreur"].is_null());
}

TEST_F(TorDuNoeud, UnLancementDevanceParUnArretEtUnAutreLancementNOubliePasLeNouveauTor) {
    faux_tor("pass");
    std::string premier;
    // The first launch waits in its own thread for a Tor that stays mute. Its message is read only
    // after join, so the string needs no lock.
    std::thread attente([&] { premier = message_echec(Secondes(30)); });
    // The stop must come once the first process exists; earlier, it would find nothing to stop and
    // the first launch would carry on.
    EXPECT_TRUE(tests::attendre_que([&] { return en_cours(); }));
    arreter(Secondes(2));
    // Le second Tor répond, lui : le premier lancement le voit finir pendant son attente.
    faux_tor("prises = ecouter()");
    lancer(Secondes(20));
    attente.join();
    // A negative code is the number of the signal that ended the process: -15 means SIGTERM, sent
    // by the stop above. On this failure the first launch may clear the shared state only if it
    // still refers to its own process.
    EXPECT_TRUE(premier.starts_with("Tor s'est arrêté tout de suite (code -15)")) << premier;
    EXPECT_TRUE(en_cours())
        << "le Tor du second lancement serait oublié, et survivrait au programme";
    arreter();
    EXPECT_FALSE(en_cours());
}

TEST_F(TorDuNoeud, LEtatPourLaPageAResesTreizeClesDansLOrdre) {
    // Loads the settings again from the test folder, which replaces the ports chosen by the
    // fixture with the defaults expected below.
    config::initialiser(journal.racine());
    essais_tor::remplacer_emplacements(std::vector<std::string>{});
    config::appliquer(config::Reglage::P2P_TRANSPORT, "direct");
    const auto etat = etat_pour_page();
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : etat.items()) cles.push_back(cle);
    EXPECT_EQ(cles,
              (std::vector<std::string>{"requis", "detecte", "socks", "controle", "navigateur",
                                        "executable", "auto", "lance_par_nous", "erreur", "torrc",
                                        "ports_testes", "url_expert_bundle", "url_navigateur"}));
    EXPECT_FALSE(etat["requis"].get<bool>());
    EXPECT_TRUE(etat["executable"].is_null());
    // With default settings two ports are tried for each role, SOCKS first and then control. Once
    // both settings are changed, further down, the list holds those two addresses alone.
    EXPECT_EQ(etat["ports_testes"],
              "127.0.0.1:9050 / 127.0.0.1:9150 / 127.0.0.1:9051 / 127.0.0.1:9151");
    EXPECT_EQ(etat["torrc"],
              "SocksPort 127.0.0.1:9050\nControlPort 127.0.0.1:9051\nCookieAuthentication 1\n");
    EXPECT_EQ(etat["url_expert_bundle"], "https://www.torproject.org/download/tor/");
    config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "127.0.0.1:1");
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "127.0.0.1:2");
    const auto requis = etat_pour_page();
    EXPECT_TRUE(requis["requis"].get<bool>());
    EXPECT_FALSE(requis["detecte"].get<bool>());
    EXPECT_EQ(requis["ports_testes"], "127.0.0.1:1 / 127.0.0.1:2");
}

// --- Le vrai Tor, hors ligne ---

namespace {

// Reuses the fixture with the installed Tor in place of a script. The fixed default ports are
// usable because the test runs in its own network namespace.
class VraiTor : public TorDuNoeud {
  protected:
    void SetUp() override {
        std::string raison;
        // Both checks come before the base SetUp, so that its free ports are picked inside the
        // namespace and not on the machine's network.
        if (!tests::entrer_espace_reseau(raison))
            SAUTER_OU_ECHOUER() << "espace de noms réseau impossible, vrai Tor non essayé : " << raison;
        if (!fs::exists("/usr/bin/tor"))
            SAUTER_OU_ECHOUER() << "tor absent (scripts/installer-dependances)";
        TorDuNoeud::SetUp();
        // Dans l'espace de l'essai, les ports par défaut sont à nous.
        config::appliquer(config::Reglage::P2P_TOR_SOCKS, "127.0.0.1:9050");
        config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "127.0.0.1:9051");
        config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "/usr/bin/tor");
    }
};

}  // namespace

TEST_F(VraiTor, LeTorLanceParLeProgrammeRepondEtSAuthentifieParLeCookieSur) {
    const auto detection = lancer();
    EXPECT_EQ(detection.socks, "127.0.0.1:9050");
    EXPECT_EQ(detection.controle, "127.0.0.1:9051");
    EXPECT_TRUE(en_cours());
    {
        // With --verify-config Tor checks the file and exits, so this second process can run
        // beside the first without taking its ports.
        plateforme::ProcessusEnfant verification("/usr/bin/tor",
                                                 {"--verify-config", "-f", torrc().string()}, "/");
        // The exit code has a meaning only once the process has ended, so the test stops here if
        // the wait fails.
        ASSERT_TRUE(verification.attendre(std::chrono::seconds(60)));
        EXPECT_EQ(verification.etat(), 0) << "tor --verify-config refuse le torrc";
    }
    TorControle controle("127.0.0.1", 9051);
    controle.authentifier();               // Tor offre COOKIE,SAFECOOKIE : le cookie sûr
    EXPECT_EQ(controle.progression(), 0);  // hors ligne, l'amorçage ne part pas
    EXPECT_FALSE(controle.info("version").empty());

    // Tor publie exactement l'adresse que la clé du nœud donne.
    const tessilombe::p2p_identite::Identite identite(std::string(32, '\x5a'));
    EXPECT_EQ(controle.publier(identite, 8766), identite.onion());
    // Opens another authenticated control connection and hands its ownership to the caller, who
    // thereby decides how long it lives.
    auto seconde = [] {
        auto autre = std::make_unique<TorControle>("127.0.0.1", 9051);
        autre->authentifier();
        return autre;
    };
    // Le service vit avec sa connexion : une seconde connexion ne peut pas le reprendre...
    auto autre = seconde();
    try {
        autre->publier(identite, 8766);
        ADD_FAILURE() << "collision attendue";
    } catch (const tessilombe::p2p_transport::TorErreur& erreur) {
        EXPECT_EQ(std::string(erreur.what()), "Tor a répondu 550 Onion address collision");
    }
    // ... jusqu'à ce que la première se ferme.
    controle.fermer();
    bool publie = false;
    // Tor may need a moment to notice the closed connection and withdraw the service, so a
    // collision is tolerated and tried again, up to 200 times. Each attempt uses a new connection.
    for (int essai = 0; essai < 200 && !publie; ++essai) {
        try {
            publie = seconde()->publier(identite, 8766) == identite.onion();
        } catch (const tessilombe::p2p_transport::TorErreur&) {
        }
    }
    EXPECT_TRUE(publie);
    arreter();
    EXPECT_FALSE(en_cours());
    EXPECT_EQ(journal.dernier_texte(), "Tor arrêté (il avait été lancé par le programme)");
}

TEST_F(VraiTor, UnPortDejaPrisFaitSortirTorAussitot) {
    // Only the SOCKS port is taken. The control port stays silent, so lancer does not accept this
    // listener as a running Tor and starts its own, which cannot bind and exits with code 1.
    tests::FauxTcp occupe([](tests::ClientTcp&) {}, "127.0.0.1");
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, occupe.adresse());
    const std::string message = message_echec(Secondes(20));
    EXPECT_EQ(message,
              "Tor s'est arrêté tout de suite (code 1). Un autre Tor utilise peut-être déjà "
              "les ports " +
                  occupe.adresse() +
                  " / 127.0.0.1:9051, ou le fichier torrc est "
                  "refusé.");
    EXPECT_FALSE(en_cours());
}

TEST_F(VraiTor, SansCookieTorNeDemandeAucuneAuthentification) {
    // This Tor is started directly, without lancer, because the torrc written by the program
    // always asks for a cookie. SocksPort 0 turns the proxy off, and the control port differs from
    // the default one.
    const fs::path dossier = journal.racine() / "nu";
    fs::create_directories(dossier);
    fs::permissions(dossier, fs::perms::owner_all);
    tests::ecrire_fichier(dossier / "torrc",
                          "SocksPort 0\nControlPort 127.0.0.1:9061\nDataDirectory \"" +
                              (dossier / "donnees").string() + "\"\n");
    plateforme::ProcessusEnfant tor("/usr/bin/tor", {"-f", (dossier / "torrc").string()}, "/");
    // Empty until a connection succeeds: the constructor throws while the port is closed, and
    // emplace then leaves the optional without a value for the next try.
    std::optional<TorControle> controle;
    // Le port de contrôle s'ouvre un peu après le lancement ; un Tor fini n'ouvrira plus rien.
    tests::attendre_que([&] {
        if (tor.etat()) return true;
        try {
            controle.emplace("127.0.0.1", 9061);
        } catch (const tessilombe::p2p_transport::TorErreur&) {
        }
        return controle.has_value();
    });
    // The wait can end because Tor exited, because the connection was made or because time ran
    // out. These two assertions tell the cases apart before the optional is used.
    ASSERT_FALSE(tor.etat()) << "tor s'est arrêté";
    ASSERT_TRUE(controle) << "le port de contrôle de tor ne s'est pas ouvert";
    controle->authentifier();
    EXPECT_GE(controle->progression(), 0);
    controle->fermer();
    tor.terminer();
    EXPECT_TRUE(tor.attendre(std::chrono::seconds(30)));
}

// Les mots de Tor suivent le système : sous Windows, tor.exe, le « Tor Expert Bundle » et le
// gestionnaire des tâches ; ailleurs, le paquet « tor » du système, et jamais un .exe.
TEST(MotsDeTor, ChaqueSystemeASesMotsEtLeConseilDuLancementEstCeluiDuHall) {
    using plateforme::Systeme;
    namespace parametres = tessilombe::parametres;
    namespace hall = tessilombe::hall_api;
    // The system is passed as an argument, so the wording for Windows and for the others is
    // checked on whichever platform runs the tests.
    EXPECT_EQ(message_introuvable(Systeme::Windows),
              std::string("Je n'ai pas trouvé le programme Tor (tor.exe) sur cet ordinateur. "
                          "Télécharge le « Tor Expert Bundle » (lien ci-dessus), décompresse-le, "
                          "puis place son dossier « tor » à côté de ") +
                  plateforme::NOM_EXECUTABLE_PROGRAMME +
                  " (chemin par défaut : tor\\tor.exe), ou indique le chemin de tor.exe dans la "
                  "Configuration (« Partage : chemin de tor.exe »).");
    EXPECT_EQ(parametres::libelle_chemin_tor(Systeme::Windows), "Partage : chemin de tor.exe");
    EXPECT_EQ(parametres::aide_tor_auto(Systeme::Windows),
              "Quand le programme démarre en mode Tor et que Tor n'est pas déjà lancé, il le lance "
              "tout seul (il faut que tor.exe soit trouvable). Le Tor lancé PAR le programme est "
              "arrêté quand tu le fermes (Ctrl+C ou croix de la fenêtre de commandes). En "
              "revanche, un Tor déjà lancé avant le programme, ou lancé par toi ou par le "
              "navigateur Tor, n'est jamais touché : il continue de tourner et il faudra le fermer "
              "à la main (tor.exe dans le gestionnaire des tâches). Un arrêt brutal du programme "
              "peut aussi le laisser tourner.");
    EXPECT_NE(parametres::aide_chemin_tor(Systeme::Windows).find("« Tor Expert Bundle »"),
              std::string::npos);
    EXPECT_NE(hall::aide_installation_tor(Systeme::Windows).find("Tor Expert Bundle</a> (tor.exe)"),
              std::string::npos);

    // The order counts: entries 0, 1 and 4 are used by index below, as the launch message, the
    // label of the setting and the Hall's help.
    const std::string ailleurs[] = {
        message_introuvable(Systeme::Posix), parametres::libelle_chemin_tor(Systeme::Posix),
        parametres::aide_chemin_tor(Systeme::Posix), parametres::aide_tor_auto(Systeme::Posix),
        hall::aide_installation_tor(Systeme::Posix)};
    for (const std::string& texte : ailleurs) {
        // The lone backslash catches a Windows-style path left in a text meant for the other
        // systems.
        for (const char* mot : {"tor.exe", "Expert Bundle", "gestionnaire des tâches", "\\"})
            EXPECT_EQ(texte.find(mot), std::string::npos) << mot << " dans : " << texte;
    }
    // Le message d'un lancement manqué donne le conseil de l'aide du Hall, et le libellé du
    // réglage qu'il cite est celui de la page.
    for (const char* conseil : {"navigateur Tor", "sudo apt install tor"}) {
        EXPECT_NE(ailleurs[0].find(conseil), std::string::npos) << conseil;
        EXPECT_NE(ailleurs[4].find(conseil), std::string::npos) << conseil;
    }
    // The label is searched for with its quotation marks, so renaming the setting without updating
    // the message makes this fail.
    EXPECT_NE(ailleurs[0].find("« " + ailleurs[1] + " »"), std::string::npos);
}
