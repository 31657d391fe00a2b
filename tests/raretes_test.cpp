/*
 * Checks how a rarity scale, a JSON list of rungs holding a code, a threshold and a name, becomes
 * tiers, grades a view count, is reduced to a signature and is compared with another scale. The
 * tests start from the default scale, altered copies of it or small hand-written ones, with the
 * configuration pointed at a temporary folder. Differences are checked as structures, then as JSON
 * text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/raretes.hpp"
#include "tessilombe/raretes/interne.hpp"

using namespace tessilombe;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

json echelle_de_depart() {
    return config::valeur_de_depart(config::Reglage::PALIERS);
}

// The scale is taken by value, so the caller's copy keeps its thresholds; a code that matches no
// rung gives back an unchanged scale.
json avec(json echelle, std::string_view code, json seuil) {
    for (json& barreau : echelle)
        if (barreau[0] == code) barreau[1] = seuil;
    return echelle;
}

}  // namespace

class Echelles : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    // Runs before the folder member is destroyed, so the configuration is initialised again while
    // that folder still exists.
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

TEST_F(Echelles, RangEtPositionSurUneEchelleDonnee) {
    auto paliers = config::rangs()->paliers;
    EXPECT_EQ(raretes::position(paliers, "SR"), 2u);
    EXPECT_EQ(raretes::position(paliers, "XYZ"), 6u);
    EXPECT_EQ(raretes::classer_avec(paliers, 500), "SR");
    // A threshold belongs to its own rung: 500 gives SR, while 499.99 falls to R.
    EXPECT_EQ(raretes::classer_avec(paliers, 499.99), "R");
    auto reels = raretes::interne::paliers_de(
        json::parse(R"([["A", 100.0, "a"], ["B", "50", "b"], ["C", 0.0, "c"]])"));
    auto entiers = raretes::interne::paliers_de(
        json::parse(R"([["A", 100, "a"], ["B", 50, "b"], ["C", 0, "c"]])"));
    for (int vues : {0, 49, 50, 99, 100, 1000})
        EXPECT_EQ(raretes::classer_avec(reels, vues), raretes::classer_avec(entiers, vues)) << vues;
    // The lowest rung catches what is below its own threshold: 3 is under 20 and still gives B.
    auto haut = raretes::interne::paliers_de(json::parse(R"([["A", 100, "a"], ["B", 20, "b"]])"));
    EXPECT_EQ(raretes::classer_avec(haut, 3), "B");
}

TEST_F(Echelles, LaSignatureIgnoreLesNoms) {
    json renommee = echelle_de_depart();
    renommee[0][2] = "Mythique";
    EXPECT_EQ(raretes::signature(renommee), raretes::signature(echelle_de_depart()));
    EXPECT_TRUE(raretes::changements(echelle_de_depart(), renommee).empty());
    // 50.0 and 50 are the same threshold, so no change is reported.
    EXPECT_TRUE(
        raretes::changements(echelle_de_depart(), avec(echelle_de_depart(), "R", 50.0)).empty());
    EXPECT_NE(raretes::signature(avec(echelle_de_depart(), "R", 100)),
              raretes::signature(echelle_de_depart()));
    EXPECT_THROW(raretes::signature(json::parse(R"([["A"]])")), std::invalid_argument);
}

TEST_F(Echelles, ChangementsAMontrerPourLaConfirmation) {
    using C = raretes::ChangementRang;
    EXPECT_EQ(raretes::changements(echelle_de_depart(), avec(echelle_de_depart(), "R", 100)),
              (std::vector<C>{{"R", "Rare", "modifie", 50.0, 100.0}}));

    json nouvelle = echelle_de_depart();
    nouvelle.insert(nouvelle.begin(), json::array({"E", 100000, "Exceptionnel"}));
    // The insertion at the front moved PC from index 4 to index 5.
    nouvelle.erase(nouvelle.begin() + 5);  // PC
    EXPECT_EQ(raretes::changements(echelle_de_depart(), nouvelle),
              (std::vector<C>{{"E", "Exceptionnel", "ajoute", std::nullopt, 100000.0},
                              {"PC", "Peu commun", "supprime", 10.0, std::nullopt}}));

    // Rungs are matched by code: PX keeps the threshold 10, yet the result is one addition and one
    // removal, not a modification.
    json renommage = echelle_de_depart();
    renommage[4] = json::array({"PX", 10, "Peu courant"});
    EXPECT_EQ(raretes::changements(echelle_de_depart(), renommage),
              (std::vector<C>{{"PX", "Peu courant", "ajoute", std::nullopt, 10.0},
                              {"PC", "Peu commun", "supprime", 10.0, std::nullopt}}));

    // Same rungs, swapped: a single "ordre" entry with empty code and name stands for the whole
    // move.
    json a = json::parse(R"([["A", 10, "a"], ["B", 0, "b"]])");
    json b = json::parse(R"([["B", 0, "b"], ["A", 10, "a"]])");
    auto ordre = raretes::changements(a, b);
    EXPECT_EQ(ordre, (std::vector<C>{{"", "", "ordre", std::nullopt, std::nullopt}}));
    EXPECT_EQ(ordered_json(ordre[0]).dump(),
              R"({"code":"","nom":"","genre":"ordre","avant":null,"apres":null})");
    EXPECT_EQ(ordered_json(C{"R", "Rare", "modifie", 50.0, 100.0}).dump(),
              R"({"code":"R","nom":"Rare","genre":"modifie","avant":50.0,"apres":100.0})");
}
