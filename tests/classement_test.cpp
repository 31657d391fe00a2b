/*
 * Checks how an average view count becomes a rarity code and label, and how a page-view record
 * becomes a total and an average. The ranking tests read the scale from the configuration, which
 * the fixture reloads from a temporary folder before each test. The view tests pass JSON straight
 * in and compare the returned pair.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/classement.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using nlohmann::json;

class Rang : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    // Runs before `dossier` is destroyed, so the configuration leaves the temporary folder while
    // that object still exists.
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

TEST_F(Rang, LeRangSuitLesSeuilsDeLEchelle) {
    // Pairs sit on either side of a threshold, which is inclusive: 10000 gives L, 9999.99 still
    // gives UR.
    struct Cas {
        double vues;
        const char* code;
    } cas[] = {{10000, "L"}, {9999.99, "UR"}, {2000, "UR"}, {500, "SR"}, {50, "R"},
               {49.9, "PC"}, {10, "PC"},      {9.99, "C"},  {0, "C"}};
    for (auto [vues, code] : cas) EXPECT_EQ(classement::classer(vues).first, code) << vues;
    EXPECT_EQ(classement::classer(10000), (std::pair<std::string, std::string>{"L", "Légendaire"}));
    EXPECT_EQ(classement::classer(0), (std::pair<std::string, std::string>{"C", "Commun"}));
}

TEST_F(Rang, SousTousLesSeuilsLeDernierPalierEtUneEchelleEnregistreeVautAussitot) {
    config::appliquer("PALIERS", json::parse(R"([["A", 100, "Haut"], ["B", 20.5, "Bas"]])"));
    // 3 is below the lowest threshold, 20.5, yet still gets the last tier.
    EXPECT_EQ(classement::classer(3), (std::pair<std::string, std::string>{"B", "Bas"}));
    EXPECT_EQ(classement::classer(20.5).first, "B");
    EXPECT_EQ(classement::classer(100.0).first, "A");
}

TEST_F(Rang, VuesTotalesEtMoyennesDUnReleve) {
    using Vues = std::pair<std::int64_t, double>;
    EXPECT_EQ(classement::calculer_vues(json::object()), (Vues{0, 0.0}));
    EXPECT_EQ(classement::calculer_vues(json{{"pageviews", {{"a", nullptr}, {"b", nullptr}}}}),
              (Vues{0, 0.0}));
    // A zero counts as a day but a null does not: 120 / 2 = 60, not 120 / 3 = 40.
    EXPECT_EQ(
        classement::calculer_vues(json{{"pageviews", {{"a", 120}, {"b", 0}, {"c", nullptr}}}}),
        (Vues{120, 60.0}));
    EXPECT_EQ(classement::calculer_vues(json{{"pageviews", {{"a", 3}, {"b", 4}}}}), (Vues{7, 3.5}));
    EXPECT_EQ(classement::calculer_vues(json{{"pageviews", {{"a", 41}}}, {"autre", 1}}),
              (Vues{41, 41.0}));
    EXPECT_THROW(classement::calculer_vues(json{{"pageviews", json::array()}}),
                 std::invalid_argument);
    // Un compte écrit en réel entier est le même nombre ; un réel à virgule n'est pas un compte.
    EXPECT_EQ(classement::calculer_vues(json{{"pageviews", {{"a", 3.0}, {"b", 4}}}}),
              (Vues{7, 3.5}));
    EXPECT_THROW(classement::calculer_vues(json{{"pageviews", {{"a", "3"}}}}),
                 std::invalid_argument);
    EXPECT_THROW(classement::calculer_vues(json{{"pageviews", {{"a", 2.5}}}}),
                 std::invalid_argument);
}
