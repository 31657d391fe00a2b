/*
 * Checks the JSON state built for the collection page and the banners shown for cards that share a
 * title. Each test gets its own temporary collection, fills it through ville, then calls the
 * rendering functions on the same connection. Stored filters and configuration switches change
 * between calls, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/page_collection.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;

class Etat : public ::testing::Test {
  protected:
    std::int64_t ville(const std::string& titre, std::string date = "2026-12-01T10:00:00+01:00") {
        return tests::ranger_ville(conn, titre, std::move(date));
    }

    // Declared before conn, so it is built first and destroyed last: the connection does not
    // outlive its collection.
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
};

TEST_F(Etat, LEtatDeLaCollectionSuitLesFiltresEnregistres) {
    config::appliquer("CARTES_PAR_PAGE", 5);
    for (int i = 0; i < 7; ++i)
        ville("Ville " + std::to_string(i),
              "2026-11-0" + std::to_string(i + 1) + "T10:00:00+01:00");
    ville("Lyon", "2026-12-01T10:00:00+01:00");
    ville("Lyon", "2026-12-02T10:00:00+01:00");
    auto etat = etat_collection(conn);
    std::vector<std::string> cles;
    for (const auto& [cle, v] : etat.items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"resume", "infos", "pagination", "total", "doublons",
                                              "compteurs"}));
    EXPECT_EQ(etat["total"], 9);
    // Both Lyon cards count as doubles, not just the extra copy.
    EXPECT_EQ(etat["doublons"], 2);
    EXPECT_NE(etat["pagination"].get<std::string>().find("aria-current=\"page\">1<"),
              std::string::npos);
    // Nine cards at five per page make two pages, so a request for page 40 is brought back to 2.
    EXPECT_NE(
        etat_collection(conn, 40)["pagination"].get<std::string>().find("aria-current=\"page\">2<"),
        std::string::npos);

    base::ecrire_parametre_brut(conn, "ui.filtre_categorie", "-2");
    auto doublons = etat_collection(conn);
    EXPECT_EQ(doublons["infos"].get<std::string>().rfind("2 cartes affichées sur 9 · ", 0), 0u);
    EXPECT_EQ(doublons["pagination"], "");
    // With the switch off, the stored -2 is ignored and the sentence counts all nine cards again,
    // yet the stored value must survive.
    config::appliquer("DOUBLONS_ACTIFS", false);
    EXPECT_EQ(
        etat_collection(conn)["infos"].get<std::string>().rfind("9 cartes dans la collection", 0),
        0u);
    EXPECT_EQ(base::lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "-2");
}

TEST_F(Etat, LesBandeauxDuMemeTitreEcartentLesExclusEtLaCorbeille) {
    auto a = ville("Lyon", "2026-12-01T10:00:00+01:00");
    auto b = ville("Lyon", "2026-12-02T10:00:00+01:00");
    auto c = ville("Lyon", "2026-12-03T10:00:00+01:00");
    ville("Paris");
    base::mettre_a_la_corbeille(conn, {c});
    auto bandeaux = bandeaux_meme_titre(conn, {"Lyon"}, {b});
    // Of the three Lyon cards, b is excluded by the caller and c is in the bin, which leaves only
    // a.
    EXPECT_EQ(bandeaux.size(), 1u);
    ASSERT_TRUE(bandeaux.contains(std::to_string(a)));
    EXPECT_NE(bandeaux[std::to_string(a)].get<std::string>().find("carte__categorie"),
              std::string::npos);
    EXPECT_TRUE(bandeaux_meme_titre(conn, {"Inconnu"}).empty());
}
