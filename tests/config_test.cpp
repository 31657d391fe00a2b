/*
 * Checks the process-wide settings: their starting values, replacement by name or by key, the
 * folders derived from the root, and what other threads see of a change. The fixture initialises
 * the settings on a temporary root before each test and initialises them again without one
 * afterwards, so a value applied in one test does not reach the next. Readers obtain the rank
 * scale and the folders through calls that return a pointer-like handle, which they must ask for
 * again to see a later change.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_systeme.hpp"

using namespace tessilombe;
using nlohmann::json;

class Reglages : public ::testing::Test {
protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    // TearDown runs before the members are destroyed, so the settings leave the temporary root
    // while `dossier` still exists.
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

TEST_F(Reglages, LesRangsDeDepartSuiventLEchelle) {
    auto rangs = config::rangs();
    EXPECT_EQ(rangs->CODES, (std::vector<std::string>{"L", "UR", "SR", "R", "PC", "C"}));
    const std::pair<const char*, double> seuils[] = {{"L", 10000}, {"UR", 2000}, {"SR", 500},
                                                      {"R", 50},    {"PC", 10},   {"C", 0}};
    for (auto [code, seuil] : seuils) EXPECT_EQ(rangs->seuil(code), seuil) << code;
    EXPECT_EQ(config::nom_rang("SR"), "Super rare");
    EXPECT_EQ(config::nom_rang("PC"), "Peu commun");
    EXPECT_EQ(config::nom_rang("PERSO"), "Personnalisée");
    // An unknown code is returned unchanged, for the name as for the symbol, so callers get
    // something to display instead of an error.
    EXPECT_EQ(config::nom_rang("XYZ"), "XYZ");
    EXPECT_EQ(config::symbole("UR"), "UR");
    EXPECT_EQ(config::symbole("XYZ"), "XYZ");
}

TEST_F(Reglages, RemplacerPaliersRemplaceLesTroisConsultations) {
    // Each row is a code, a threshold and a name, and the new list replaces the old one whole: "L"
    // loses its threshold, and its name falls back to the bare code.
    config::appliquer("PALIERS", json::parse(R"([["A", 100, "Haut"], ["B", 5.5, "Milieu"], ["Z", 0, "Bas"]])"));
    auto rangs = config::rangs();
    EXPECT_EQ(rangs->CODES, (std::vector<std::string>{"A", "B", "Z"}));
    EXPECT_EQ(rangs->paliers.size(), 3u);
    EXPECT_EQ(rangs->seuil("B"), 5.5);
    EXPECT_FALSE(rangs->seuil("L"));
    EXPECT_EQ(config::nom_rang("L"), "L");

    EXPECT_THROW(config::appliquer("PALIERS", json::parse(R"([["A", 100]])")), std::invalid_argument);
    // The refused list, whose row has no name, must leave the previous scale of three codes in
    // force.
    EXPECT_EQ(config::rangs()->CODES.size(), 3u);
    EXPECT_THROW(config::appliquer("PAS_UN_REGLAGE", 1), std::invalid_argument);
}

TEST_F(Reglages, LesPersonnalisationsSuiventLeursReglages) {
    config::appliquer(config::Reglage::PERSO_SYMBOLE, "ZZ");
    config::appliquer(config::Reglage::PERSO_NOM, "Maison");
    // The symbol lookup keeps the bare code for PERSO even after the setting has changed, unlike
    // the name lookup, which follows its own setting.
    EXPECT_EQ(config::symbole("PERSO"), "PERSO");
    EXPECT_EQ(config::nom_rang("PERSO"), "Maison");
}

TEST_F(Reglages, ValeursDeDepartEtDossiers) {
    // Adding or removing a setting means changing this count too.
    EXPECT_EQ(config::NOMBRE_REGLAGES, 158u);
    EXPECT_EQ(config::PORT_SERVEUR(), 8765);
    EXPECT_EQ(config::valeur(config::Reglage::RESERVE_PAUSE).is_number_float(), true);
    // The number type is part of the value: stored as an integer, 3 would be written "3" and not
    // "3.0".
    EXPECT_EQ(commun::json_canonique(config::valeur(config::Reglage::RESERVE_PAUSE)), "3.0");
    EXPECT_EQ(commun::json_canonique(config::PAPIER_MM()), "[210, 297]");
    EXPECT_TRUE(config::valeur(config::Reglage::RESERVE_PAQUETS).is_null());
    EXPECT_TRUE(config::valeur(config::Reglage::NOMBRE_CARTES_PAQUET).is_number_integer());
    EXPECT_EQ(config::TITRE_SITE(), "Ma collection Wikipédia");
    EXPECT_EQ(config::P2P_TOR_EXECUTABLE(), (dossier.chemin() / "tor" / "tor").generic_string());

    auto d = config::dossiers();
    EXPECT_EQ(d->RACINE, dossier.chemin());
    EXPECT_EQ(d->FICHIER_BASE, dossier.chemin() / "data" / "collection.db");
    EXPECT_EQ(d->DOSSIER_SAUVEGARDES, dossier.chemin() / "data" / "sauvegardes");
    EXPECT_EQ(config::dossier_images(), dossier.chemin() / "data" / "images");
    // Initialising only works out the paths; it does not create the data folder.
    EXPECT_FALSE(std::filesystem::exists(d->DOSSIER_DONNEES));

    EXPECT_EQ(config::reglage_nomme("PALIERS"), config::Reglage::PALIERS);
    EXPECT_FALSE(config::reglage_nomme("paliers"));
    EXPECT_EQ(config::nom(config::Reglage::JOURNAL_ACTIF), "JOURNAL_ACTIF");
}

TEST_F(Reglages, UnLecteurNeVoitJamaisUneEchelleAMoitieRemplacee) {
    // The two scales differ in length and share no code, so a mixture would show as unequal sizes
    // or as a first code without a threshold.
    const json trois = json::parse(R"([["A", 100, "a"], ["B", 10, "b"], ["C", 0, "c"]])");
    const json deux = json::parse(R"([["X", 5, "x"], ["Y", 0, "y"]])");
    std::atomic<bool> fini{false};
    std::atomic<int> incoherences{0};
    std::thread lecteur([&] {
        while (!fini) {
            // Both comparisons use this one handle; two calls to rangs() could straddle a
            // replacement and report a false mismatch.
            auto r = config::rangs();
            if (r->CODES.size() != r->paliers.size() || !r->seuil(r->CODES.front())) ++incoherences;
        }
    });
    for (int i = 0; i < 2000; ++i) config::appliquer(config::Reglage::PALIERS, i % 2 ? trois : deux);
    fini = true;
    lecteur.join();
    EXPECT_EQ(incoherences, 0);
}

// Un fil qui a déjà lu les réglages voit à sa lecture suivante la valeur qu'un autre fil vient
// d'appliquer, et le dossier d'une nouvelle initialisation.
TEST_F(Reglages, UnFilQuiADejaLuVoitLaValeurAppliqueeParUnAutre) {
    std::mutex verrou;
    std::condition_variable signal;
    // Even steps belong to the reader and odd ones to the main thread. They never touch the
    // settings at the same time, so each value read is predictable.
    int etape = 0;
    std::vector<std::int64_t> lus;
    std::vector<std::filesystem::path> racines;
    auto attendre = [&](int voulue) {
        std::unique_lock garde(verrou);
        // The predicate is tested before sleeping, so a step passed before the wait begins is not
        // missed.
        signal.wait(garde, [&] { return etape == voulue; });
    };
    auto passer = [&](int suivante) {
        std::lock_guard garde(verrou);
        etape = suivante;
        signal.notify_all();
    };
    std::thread lecteur([&] {
        for (int tour = 0; tour < 3; ++tour) {
            attendre(2 * tour);
            lus.push_back(config::entier(config::Reglage::JOURS_VUES));
            racines.push_back(config::dossiers()->RACINE);
            passer(2 * tour + 1);
        }
    });
    attendre(1);
    config::appliquer(config::Reglage::JOURS_VUES, 7);
    passer(2);
    attendre(3);
    tests::DossierTemporaire autre;
    config::initialiser(autre.chemin());
    passer(4);
    attendre(5);
    lecteur.join();
    // The reader sees the starting 60, then the applied 7, then 60 again, because initialising on
    // another root also resets the values.
    EXPECT_EQ(lus, (std::vector<std::int64_t>{60, 7, 60}));
    EXPECT_EQ(racines[0], racines[1]);
    EXPECT_EQ(racines[2], std::filesystem::weakly_canonical(autre.chemin()));
}
