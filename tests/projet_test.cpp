/*
 * Exercises what a run draws once, the links it writes, the way it opens a browser, and its
 * ordered start and stop. The browser tests reduce PATH to a temporary directory of small shell
 * scripts, which write the arguments they receive to a trace file that the test waits for. The
 * stop can pass only once in a process, so one test registers its hooks, runs them and repeats the
 * call, while the failure case runs in a child process and reports through its exit code.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/identite/essais.hpp"
#include "tessilombe/projet/cycle.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

TEST(Projet, LesValeursDuLancementSontTireesUneFois) {
    auto fait_de = [](const std::string& texte, std::string_view alphabet) {
        // An empty text also gives npos here, so this check means something only beside the size
        // checks.
        return texte.find_first_not_of(alphabet) == std::string::npos;
    };
    EXPECT_EQ(identite::DEMARRAGE().size(), 12u);
    EXPECT_TRUE(fait_de(identite::DEMARRAGE(), "0123456789abcdef"));
    EXPECT_EQ(identite::jeton().size(), 22u);
    EXPECT_TRUE(fait_de(identite::jeton(),
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    // A second call must give the same text; a function that drew a new value on each call would
    // pass the size and alphabet checks but fail here.
    EXPECT_EQ(identite::DEMARRAGE(), identite::DEMARRAGE());
    EXPECT_EQ(identite::jeton(), identite::jeton());
}

TEST(Projet, LAccueilNeSePrendQuUneFoisSaufHorsDeLaVue) {
    // Les pages remplies par les essais d'avant, dans ce processus, ont pu le prendre.
    identite::essais::rendre_accueil();
    // Inside the callback the welcome can be read without being used up: this reads true, the next
    // direct call still gets true, and only the one after it gets false.
    bool dedans = identite::sans_consommer_accueil([] { return identite::prendre_accueil(); });
    EXPECT_TRUE(dedans);
    EXPECT_TRUE(identite::prendre_accueil());
    EXPECT_FALSE(identite::prendre_accueil());
    // Once the welcome is taken, the wrapper does not bring it back: it suspends the taking, it
    // does not force a true answer.
    EXPECT_FALSE(identite::sans_consommer_accueil([] { return identite::prendre_accueil(); }));
    EXPECT_FALSE(identite::prendre_accueil());
}

TEST(Projet, UnLienSOuvreAilleursAvecSesTextesEchappes) {
    EXPECT_EQ(identite::lien("https://fr.wikipedia.org/", "Wikipédia"),
              "<a href=\"https://fr.wikipedia.org/\" target=\"_blank\" "
              "rel=\"noopener noreferrer\">Wikipédia</a>");
    // The address, the text and the title are each escaped, quotes included, since two of them end
    // up inside quoted attributes. With no third argument, as above, the title attribute is left
    // out altogether.
    EXPECT_EQ(identite::lien("https://x.example/?a=1&b=\"2\"", "<l'auteur>", "Titre « & »"),
              "<a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\" target=\"_blank\" "
              "rel=\"noopener noreferrer\" title=\"Titre « &amp; »\">&lt;l&#x27;auteur&gt;</a>");
}

// Un faux programme : il écrit ses arguments, un par ligne, dans un fichier.
fs::path faux_programme(const fs::path& dossier, const std::string& nom, const fs::path& trace) {
    auto chemin = dossier / nom;
    // The script writes to a side file and then renames it, so the trace appears under its final
    // name already complete and a waiting test never reads half of it. The mv needs its full path
    // because PATH holds only the test's own directory. The temporary stream closes at the end of
    // the statement, before anything can run the script.
    std::ofstream(chemin) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '"
                          << trace.string() << ".partiel'\n/bin/mv '" << trace.string()
                          << ".partiel' '" << trace.string() << "'\n";
    fs::permissions(chemin, fs::perms::owner_all);
    return chemin;
}

std::vector<std::string> attendre_trace(const fs::path& trace) {
    // If nothing shows up within five seconds the result is an empty list, and the caller's own
    // comparison fails.
    tests::attendre_que([&] { return fs::exists(trace); }, std::chrono::seconds(5));
    std::vector<std::string> lignes;
    std::ifstream flux(trace);
    for (std::string ligne; std::getline(flux, ligne);) lignes.push_back(ligne);
    return lignes;
}

// bin_ and trace_ are initialised from dossier_, so dossier_ must stay declared before them.
class Navigateur : public ::testing::Test {
  protected:
    void SetUp() override {
        config::initialiser(dossier_.chemin());
        fs::create_directories(bin_);
        ancien_path_ = std::getenv("PATH");
        // With this directory as the whole PATH, a lookup by name finds only the scripts a test
        // has put there, and no real browser opens. The variable belongs to the whole process,
        // hence its return in TearDown.
        setenv("PATH", bin_.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", ancien_path_.c_str(), 1); }

    tests::DossierTemporaire dossier_;
    fs::path bin_ = dossier_.chemin() / "bin";
    fs::path trace_ = dossier_.chemin() / "trace";
    std::string ancien_path_;
};

TEST_F(Navigateur, SansFenetreDApplicationLeNavigateurParDefautRecoitLAdresse) {
    faux_programme(bin_, "xdg-open", trace_);
    // Each fake program has its own trace, so the test can tell which one was started.
    faux_programme(bin_, "google-chrome", dossier_.chemin() / "chrome");
    projet::ouvrir_navigateur("http://127.0.0.1:8765/paquets");
    EXPECT_EQ(attendre_trace(trace_), std::vector<std::string>{"http://127.0.0.1:8765/paquets"});
    EXPECT_FALSE(fs::exists(dossier_.chemin() / "chrome"));
}

TEST_F(Navigateur, LaFenetreDApplicationALeSienProfilSansPasserParUnShell) {
    config::appliquer("FENETRE_APPLICATION", true);
    faux_programme(bin_, "chromium", trace_);
    faux_programme(bin_, "xdg-open", dossier_.chemin() / "defaut");
    // A shell would expand the parentheses and cut at the semicolon. The address must arrive
    // whole, as one argument.
    const std::string adresse = "http://127.0.0.1:8765/paquets?x=$(touch pirate);y";
    projet::ouvrir_navigateur(adresse);
    auto arguments = attendre_trace(trace_);
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments[0], "--app=" + adresse);
    auto profil = config::dossiers()->DOSSIER_DONNEES / "navigateur";
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--user-data-dir=" + profil.string()),
              arguments.end());
    EXPECT_TRUE(fs::is_directory(profil));
    EXPECT_FALSE(fs::exists("pirate"));
    EXPECT_FALSE(fs::exists(dossier_.chemin() / "defaut"));
}

TEST_F(Navigateur, SansEdgeNiChromeLaFenetreDApplicationSeRabatSurLeNavigateurParDefaut) {
    config::appliquer("FENETRE_APPLICATION", true);
    faux_programme(bin_, "xdg-open", trace_);
    projet::ouvrir_navigateur("http://127.0.0.1:8765/paquets");
    EXPECT_EQ(attendre_trace(trace_), std::vector<std::string>{"http://127.0.0.1:8765/paquets"});
}

TEST_F(Navigateur, UnNavigateurIntrouvableEstUneErreur) {
    // The directory is empty here, so neither a browser nor a default opener is found, and the
    // caller learns it by an exception.
    EXPECT_THROW(projet::ouvrir_navigateur("http://127.0.0.1:8765/"), std::system_error);
}

// L'arrêt ne passe qu'une fois par processus : tout ce qu'on en vérifie tient dans un test.
TEST(Cycle, LesCrochetsPassentDansLOrdreDeLeurEtapeEtLArretUneSeuleFois) {
    std::vector<std::string> ordre;
    // The name is copied into the hook, which runs long after this call returns, while the list is
    // shared by reference.
    auto noter = [&](std::string nom) { return [&ordre, nom] { ordre.push_back(nom); }; };
    // Inscrits dans le désordre : l'arrêt suit l'ordre des étapes, puis celui de l'inscription.
    projet::a_l_arret(projet::Arret::Fils, "fils", noter("fils"));
    projet::a_l_arret(projet::Arret::Requetes, "requetes", noter("requetes"));
    projet::a_l_arret(projet::Arret::GifsAnimes, "gifs", noter("gifs"));
    projet::a_l_arret(projet::Arret::NoeudPair, "noeud", noter("noeud"));
    // This hook leaves no name in the list. The later ones must still appear, which shows that one
    // failing hook does not cut the stop short.
    projet::a_l_arret(projet::Arret::Reserve, "reserve", [] { throw std::runtime_error("panne"); });
    projet::a_l_arret(projet::Arret::Statistiques, "stats", noter("stats"));
    projet::a_l_arret(projet::Arret::Tor, "tor", noter("tor"));
    projet::a_l_arret(projet::Arret::Wikipedia, "wikipedia", noter("wikipedia"));
    projet::a_l_arret(projet::Arret::Serveur, "serveur", noter("serveur"));
    projet::a_l_arret(projet::Arret::Importation, "importation", noter("importation"));
    projet::a_l_arret(projet::Arret::Fils, "veille", noter("veille"));
    projet::au_demarrage(projet::Etape::Travailleurs, "a", noter("a"));
    projet::au_demarrage(projet::Etape::Travailleurs, "b", noter("b"));
    projet::au_demarrage(projet::Etape::Purges, "purge", noter("purge"));

    // Only the hooks of the requested stage run: "purge" is registered too but must not appear.
    projet::passer_etape(projet::Etape::Travailleurs);
    EXPECT_EQ(ordre, (std::vector<std::string>{"a", "b"}));
    ordre.clear();

    std::thread attente([] { projet::attendre_arret(); });
    // Two threads ask for the stop at once, yet each name must appear a single time.
    std::thread autre([] { projet::arreter_tout(); });
    projet::arreter_tout();
    // The pass may be running in the other thread, so both are joined before the list is read.
    autre.join();
    attente.join();  // l'arrêt réveille aussi la boucle principale
    // La porte du serveur d'abord, l'importation avant la coupure de Wikipédia, les fils à la
    // fin.
    const std::vector<std::string> attendu = {"serveur", "importation", "wikipedia", "noeud",
                                              "tor",     "stats",       "gifs",      "requetes",
                                              "fils",    "veille"};
    EXPECT_EQ(ordre, attendu);
    projet::arreter_tout();
    EXPECT_EQ(ordre, attendu);
}

// Une étape qui lève après l'inscription du crochet du serveur : la boucle rend l'exception
// après avoir fait l'arrêt ordonné, et l'arrêt de la fin de main ne touche plus rien de ce
// qu'elle a détruit (l'AddressSanitizer du build d'essai le verrait). Dans un processus à part :
// l'arrêt ne passe qu'une fois par processus.
TEST(CycleDeathTest, UnEchecDeLaBoucleApresLOuvertureArreteToutAvantDeRendreLaMain) {
    // This style runs the binary again for the child, which therefore starts with a stop that has
    // not yet passed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tests::CollectionTemporaire collection;
            config::appliquer("OUVRIR_NAVIGATEUR", false);
            config::appliquer("PORT_SERVEUR", static_cast<std::int64_t>(tests::port_libre()));
            bool arrete = false;
            projet::a_l_arret(projet::Arret::Fils, "essai", [&arrete] { arrete = true; });
            projet::au_demarrage(projet::Etape::Purges, "panne", [] { throw 7; });
            bool levee = false;
            try {
                // The start hook throws an int, so a handler limited to std::exception would not
                // see it. The flag is copied before the explicit stop below, to prove that the
                // hooks ran before the exception came out.
                projet::servir(serveur::TableRoutes{});
            } catch (int) {
                levee = true;
            }
            const bool arrete_avant = arrete;
            projet::arreter_tout();
            std::exit(levee && arrete_avant ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
