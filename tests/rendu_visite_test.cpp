// Les cartes et les vitrines d'un autre collectionneur telles que la visite les dessine : la
// pastille des articles déjà possédés (corbeille exceptée, jamais pour une carte faite à la main)
// et les vitrines en lecture seule, titres échappés et emplacements libres compris.
#include <gtest/gtest.h>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/rendu/secondaires.hpp"

using namespace tessilombe;
using tests::occurrences;

namespace {

// The id is cleared, as a peer's card has no row in the local base: the drawing has to find owned
// copies by something other than the id.
p2p_client::CarteDuPair visitee(const std::string& titre) {
    p2p_client::CarteDuPair carte{tests::carte_de_ville(titre), std::nullopt, std::nullopt};
    carte.carte.id.reset();
    return carte;
}

class VisiteDessinee : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection_;
};

}  // namespace

TEST_F(VisiteDessinee, LesCartesPortentLaPastilleDesArticlesDejaPossedes) {
    EXPECT_EQ(hall_api::html_visite_cartes({}), "");
    auto lyon = visitee("Lyon");
    auto nice = visitee("Nice");
    auto brest = visitee("Brest");
    auto perso = visitee("Ma carte");
    // The address is replaced after the build, and it is the one thing here that makes the card a
    // handmade one.
    perso.carte.url = "perso:visiteur";
    {
        // The inner block closes this connection before the drawing, which is passed no connection
        // and finds the collection by itself.
        base::Connexion conn = base::connexion_rapide();
        tests::ranger_ville(conn, "Lyon", "2026-12-01T10:00:00+01:00");
        // Three dates make three separate copies of Nice, hence the "×3" expected below.
        for (const char* date : {"2026-12-01T10:00:00+01:00", "2026-12-02T10:00:00+01:00",
                                 "2026-12-03T10:00:00+01:00"})
            tests::ranger_ville(conn, "Nice", date);
        base::mettre_a_la_corbeille(conn, {tests::ranger_ville(conn, "Brest")});
    }
    const std::string une = hall_api::html_visite_cartes({lyon});
    EXPECT_NE(une.find("title=\"Cet article est déjà dans ta collection (1 carte)\">✓ Dans ta "
                       "collection</div>"),
              std::string::npos);
    // Nice is passed twice and drawn twice, so a repeated card is not merged: five articles for
    // four different cards.
    const std::string html = hall_api::html_visite_cartes({nice, lyon, nice, brest, perso});
    EXPECT_EQ(occurrences(html, "<article class=\"carte\""), 5u);
    EXPECT_EQ(occurrences(html, "(3 cartes)\">✓ Dans ta collection ×3</div>"), 2u);
    // Two badges for Nice plus one for Lyon.
    EXPECT_EQ(occurrences(html, "carte__possede"), 3u);  // ni Brest à la corbeille, ni la perso
    EXPECT_EQ(occurrences(html, "carte__favori"), 0u);
}

TEST_F(VisiteDessinee, LesVitrinesSeLisentSansAction) {
    EXPECT_EQ(hall_api::html_visite_vitrines({}),
              "<p class=\"vide\" role=\"status\">Ce collectionneur n'a pas de vitrine.</p>");
    std::vector<p2p_client::Vitrine> vitrines(3);
    vitrines[0].titre = "Mes <b>villes</b> & \"d'été\"";
    vitrines[1].titre = "Sans case";
    // Two cards and three free slots, with no title set: this showcase feeds the counts below and
    // the fallback title.
    vitrines[2].emplacements = {visitee("Lyon"), std::nullopt, visitee("Nice"), std::nullopt,
                                std::nullopt};
    const std::string html = hall_api::html_visite_vitrines(vitrines);
    EXPECT_NE(html.find("<article class=\"vitrine\" data-vitrine=\"1\" style=\"--k: 1\"><header "
                        "class=\"vitrine__entete\"><h3 class=\"vitrine__titre "
                        "vitrine__titre--lecture\">Mes &lt;b&gt;villes&lt;/b&gt; &amp; "
                        "&quot;d&#x27;été&quot;</h3></header><div class=\"vitrine__ligne\"></div>"
                        "</article>"),
              std::string::npos);
    // An empty title is replaced by the showcase's rank counted from 1, so index 2 gives "Vitrine
    // 3".
    EXPECT_NE(html.find("<h3 class=\"vitrine__titre vitrine__titre--lecture "
                        "vitrine__titre--vide\">Vitrine 3</h3>"),
              std::string::npos);
    // --k follows the number of slots, 5 here, but the first showcase, which has none, still gets
    // 1 and not 0.
    EXPECT_NE(html.find("data-vitrine=\"3\" style=\"--k: 5\""), std::string::npos);
    EXPECT_EQ(occurrences(html, "Emplacement libre"), 3u);
    EXPECT_EQ(occurrences(html, "<article class=\"carte"), 2u);
    EXPECT_EQ(occurrences(html, "vitrine__retirer"), 0u);
    // Slots keep their order: the card in slot one comes before the free slot two.
    EXPECT_LT(html.find("Lyon"), html.find("Emplacement libre"));
}
