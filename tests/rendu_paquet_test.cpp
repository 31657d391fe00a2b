/*
 * Checks the HTML written for the card pack area, from the opening button and its waiting block to
 * the booster picture and the mark laid over it. Each test changes settings through
 * config::appliquer, renders again and looks for exact fragments of the result. The settings are
 * shared by the whole test and are never passed to the rendering calls, so a step sees what the
 * steps before it set, and its checks depend on that order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/booster.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/rendu/collection.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;
using tests::occurrences;

class Paquet : public ::testing::Test {
  protected:
    // Une image de paquet rangée dans le magasin d'images, désignée par BOOSTER_IMAGE.
    void image_de_paquet(std::uint32_t largeur, std::uint32_t hauteur) {
        const std::string nom = "0123456789abcdef0123456789abcdef.png";
        // A header carrying the dimensions is enough, because the tests look at the width to
        // height ratio and not at the pixels. The name is the same for each call, so a second call
        // replaces the first image and the next render has to show the new ratio.
        tests::ecrire_fichier(config::dossier_images() / nom, tests::entete_png(largeur, hauteur));
        config::appliquer("BOOSTER_IMAGE", "/image/" + nom);
    }
    tests::CollectionTemporaire collection;
};

TEST_F(Paquet, LeBlocDAttenteMontreLeDelaiEtEchappeLaRaison) {
    reserve::StatutOuverture statut;
    // 725 seconds is 12 × 60 + 5, so the three duration fields describe the same delay.
    statut.secondes = 725;
    statut.minutes = 12;
    statut.reste = 5;
    statut.raison = "Wikipédia <lent> & co";
    auto html = html_attente_paquet(statut);
    // rfind with position 0 can match at index 0 and nowhere else, so this means "starts with".
    EXPECT_EQ(html.rfind("<div class=\"paquet__attente\" id=\"paquet-attente\" role=\"timer\" "
                         "aria-live=\"off\" data-secondes=\"725\">",
                         0),
              0u);
    // The seconds are padded to two digits, 5 giving 05, while the reason below is escaped with
    // its accents kept.
    EXPECT_NE(html.find("<b id=\"paquet-attente-minutes\">12</b> min <b "
                        "id=\"paquet-attente-secondes\">05</b> s"),
              std::string::npos);
    EXPECT_NE(html.find(">Wikipédia &lt;lent&gt; &amp; co</span></div>"), std::string::npos);
    // A default status has no delay to show: the block is still written, but hidden and with 0
    // seconds.
    EXPECT_NE(html_attente_paquet({}).find("aria-live=\"off\" hidden data-secondes=\"0\""),
              std::string::npos);
    // The agreement follows the number of ready packs, not the capacity: 0 and 1 take the
    // singular, 2 the plural.
    EXPECT_EQ(texte_stock(0, 3), "0 paquet prêt sur 3");
    EXPECT_EQ(texte_stock(1, 10), "1 paquet prêt sur 10");
    EXPECT_EQ(texte_stock(2, 3), "2 paquets prêts sur 3");
}

TEST_F(Paquet, LeHaloEclaircitChaqueComposanteArrondieAuPair) {
    // The light shade fits a move of 55 % towards 255 for each component: 213 + 0.55 × 42 = 236.1
    // gives ec, and 74 + 0.55 × 181 = 173.55 gives ae.
    EXPECT_EQ(style_halo(),
              "--halo-duree: 0s; --halo-couleur: #ffd54a; --halo-clair: #ffecae; --halo-rgb: 255, "
              "213, 74");
    // The components 5, 25 and 245 each land on a half: 142.5, 151.5 and 250.5. Ties go to the
    // even neighbour, hence 142, 152 and 250; plain rounding up would give 143 and 251.
    config::appliquer("HALO_COULEUR", "#0519f5");
    EXPECT_NE(style_halo().find("--halo-clair: #8e98fa"), std::string::npos);  // 142, 152, 250
    config::appliquer("HALO_COULEUR", "rouge");
    EXPECT_ANY_THROW(style_halo());
}

TEST_F(Paquet, LaZoneSuitLeStatutDeLaReserve) {
    auto libre = html_paquet(std::nullopt);
    EXPECT_EQ(
        libre.rfind("<section class=\"zone-paquet\" aria-label=\"Ouvrir un paquet de cartes\">"
                    "<button type=\"button\" id=\"paquet\" class=\"paquet\" "
                    "data-animation=\"secousse\" data-animations=\"{&quot;secousse&quot;:",
                    0),
        0u);
    // data-bloque tells whether opening is refused right now and data-bloque-actif whether the
    // limit is switched on. The three states of this test are 0 and 0 here, 1 and 1 with nothing
    // ready, then 0 and 1 when the reserve cannot be read.
    EXPECT_NE(libre.find("data-decompte=\"1\" data-bloque=\"0\" data-bloque-actif=\"0\" "
                         "data-fenetre=\"1\" data-libelle=\"Ouvrir un paquet de 5 cartes\" "
                         "data-nombre-cartes=\"5\" data-capacite=\"10\" aria-label=\"Ouvrir un "
                         "paquet de 5 cartes\">"),
              std::string::npos);
    // Without the limit the counter element remains, with no text, and the waiting block is left
    // out altogether.
    EXPECT_NE(libre.find("<span id=\"paquet-prets\"></span>"), std::string::npos);
    EXPECT_EQ(libre.find("id=\"paquet-attente\""), std::string::npos);
    EXPECT_NE(libre.find("id=\"paquet-decompte\""), std::string::npos);
    EXPECT_NE(libre.find("</section><div class=\"fenetre-paquet\""), std::string::npos);

    // Rationnée et sans rien de prêt : bloquée, avec le bloc d'attente.
    config::appliquer("RESERVE_BLOQUER_OUVERTURE", true);
    config::appliquer("NOMBRE_CARTES_PAQUET", 10);
    auto bloquee = html_paquet(std::nullopt);
    EXPECT_NE(bloquee.find("data-bloque=\"1\" data-bloque-actif=\"1\""), std::string::npos);
    EXPECT_NE(bloquee.find("data-libelle=\"Ouvrir un paquet de 10 cartes\""), std::string::npos);
    // The fragment stops before the delay, which is not fixed by the test.
    EXPECT_NE(bloquee.find("aria-label=\"Paquet indisponible : prochain paquet dans "),
              std::string::npos);
    EXPECT_NE(bloquee.find(" aria-disabled=\"true\">"), std::string::npos);
    EXPECT_NE(bloquee.find("<span id=\"paquet-prets\"> · 0 paquet prêt sur 3</span>"),
              std::string::npos);
    EXPECT_NE(bloquee.find("id=\"paquet-attente\""), std::string::npos);

    // La réserve qui ne répond pas (base sans tables) : le statut de repli, rien de bloqué.
    std::filesystem::remove(collection.fichier_base());
    // The limit is still switched on from the step above, so the waiting block is written but
    // hidden, and a failed read of the reserve leaves the pack open.
    auto repli = html_paquet(std::nullopt);
    EXPECT_NE(repli.find("data-bloque=\"0\" data-bloque-actif=\"1\""), std::string::npos);
    EXPECT_NE(repli.find("data-capacite=\"0\""), std::string::npos);
    EXPECT_NE(repli.find("<span id=\"paquet-prets\"></span>"), std::string::npos);
    EXPECT_NE(repli.find("aria-live=\"off\" hidden data-secondes=\"0\""), std::string::npos);

    config::appliquer("BOOSTER_LEGENDE", false);
    config::appliquer("PAQUET_FENETRE", false);
    auto reserve = html_paquet(std::nullopt);
    EXPECT_EQ(reserve.rfind("<section class=\"zone-paquet zone-paquet--reserve\"", 0), 0u);
    // The window is gone from the markup; the data-fenetre attribute does not contain this text,
    // so it cannot cause a false match.
    EXPECT_EQ(reserve.find("fenetre-paquet"), std::string::npos);
    EXPECT_NE(reserve.find("data-fenetre=\"0\""), std::string::npos);
}

TEST_F(Paquet, LeBoosterPrendLImageDuPaquetQuandElleExiste) {
    config::appliquer("BOOSTER_THEME", "image");
    // The image theme is asked for while no image exists yet, so the rendering falls back to the
    // classic variant.
    auto sans_image = html_booster(std::nullopt, "BOOSTER", "image");
    EXPECT_NE(sans_image.find("data-variante=\"classique\"><span class=\"booster\" "
                              "data-booster=\"classique\">"),
              std::string::npos);
    EXPECT_NE(sans_image.find("<span class=\"booster__texte booster__texte--xl\">BOOSTER</span>"),
              std::string::npos);
    EXPECT_NE(sans_image.find("<span class=\"paquet__particules\""), std::string::npos);

    image_de_paquet(1200, 900);
    // The assertion stops the test here if the image is not found, since the next line reads
    // through the optional.
    ASSERT_TRUE(image_paquet());
    // 1200 / 900 is rounded to four decimals, the same figure that goes into the style attribute.
    EXPECT_DOUBLE_EQ(image_paquet()->ratio, 1.3333);
    auto avec_image = html_booster("/logo", "<B&>", "image");
    // Outside the preview a single variant is written, so neither the classic one nor a hidden
    // element may appear.
    EXPECT_EQ(avec_image.find("data-variante=\"classique\""), std::string::npos);
    EXPECT_NE(avec_image.find("data-variante=\"image\" data-forme=\"image\" "
                              "data-ajustement=\"recadrer\" style=\"--ratio: 1.3333\"><span"),
              std::string::npos);
    EXPECT_EQ(avec_image.find(" hidden"), std::string::npos);

    // The preview writes both variants and hides the one not chosen. The text is present too,
    // hidden while a logo is given.
    auto apercu = html_booster("/logo", "<B&>", "classique", Apercu::Oui);
    EXPECT_NE(apercu.find("data-variante=\"classique\"><span"), std::string::npos);
    EXPECT_NE(apercu.find("style=\"--ratio: 1.3333\" hidden>"), std::string::npos);
    EXPECT_NE(apercu.find("data-booster-texte hidden>&lt;B&amp;&gt;</span>"), std::string::npos);
    EXPECT_EQ(html_apercu_booster(std::nullopt).find("id=\"paquet-image-retirer\" hidden"),
              std::string::npos);

    config::appliquer("BOOSTER_IMAGE", "");
    auto apercu_vide = html_booster(std::nullopt, "x", "classique", Apercu::Oui);
    // The hidden image variant is written even without an image, with the neutral ratio 1.0.
    EXPECT_NE(apercu_vide.find("style=\"--ratio: 1.0\" hidden><span class=\"booster "
                               "booster--image\"><img class=\"booster__fond\" src=\"\""),
              std::string::npos);
    EXPECT_NE(html_apercu_booster(std::nullopt).find("id=\"paquet-image-retirer\" hidden"),
              std::string::npos);
    // The preview holds several variants but must carry the particles once.
    EXPECT_EQ(occurrences(html_apercu_booster(std::nullopt), "paquet__particules"), 1u);
}

TEST_F(Paquet, LesRapportsDeLImageSontBornesEtLaMarqueSuitLeContenu) {
    // 2000 / 100 is 20 and is brought down to 5.0; 100 / 2000 is 0.05 and is brought up to 0.2;
    // 1200 / 900 lies between the bounds and is kept.
    for (auto [l, h, texte] : std::vector<std::tuple<int, int, std::string>>{
             {2000, 100, "5.0"}, {100, 2000, "0.2"}, {1200, 900, "1.3333"}}) {
        image_de_paquet(l, h);
        EXPECT_NE(html_booster(std::nullopt, "x", "image").find("--ratio: " + texte + "\""),
                  std::string::npos)
            << l << "x" << h;
    }
    // Nothing is written, not even the wrapping element, when the logo is asked for but missing or
    // when the kind of content is unknown.
    EXPECT_EQ(marque_paquet_image(std::nullopt, "x", "logo", Apercu::Non), "");
    EXPECT_EQ(marque_paquet_image("/logo", "x", "rien", Apercu::Non), "");
    EXPECT_EQ(marque_paquet_image("/logo", "x", "logo", Apercu::Non),
              "<span class=\"booster__marque booster__marque--image\"><img class=\"booster__logo\" "
              "src=\"/logo\" alt=\"\" draggable=\"false\"></span>");
    EXPECT_EQ(marque_paquet_image(std::nullopt, "Un très long texte", "texte", Apercu::Non),
              "<span class=\"booster__marque booster__marque--image\"><span class=\"booster__texte "
              "booster__texte--m\">Un très long texte</span></span>");
}
