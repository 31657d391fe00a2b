// Les fonctions pures des images : clés et noms des fichiers, rendu d'un SVG, petite vignette,
// tests sur les titres, blocs d'une tête de GIF, nombre d'images des métadonnées, et l'ordre du
// sélecteur d'illustration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/gif_essai.hpp"
#include "tessilombe/wikipedia/images.hpp"

using namespace tessilombe;
using namespace tests::gif;
using Json = nlohmann::ordered_json;

namespace {

// No trailing slash here, so each case appends a path that starts with one; UP + "/" alone is the
// address without any file name.
const std::string UP = "https://upload.wikimedia.org";

// Builds a candidate whose full image and thumbnail are the same address. The name becomes empty
// when nom_fichier finds none, and the caller sets mineure itself: it is not deduced from the
// title. The sizes are non-zero so that an entry created by the selector, with sizes 0, can be
// told from a candidate.
ImageArticle image(std::string adresse, bool mineure = false) {
    return ImageArticle{.nom = wikipedia::nom_fichier(adresse).value_or(""),
                        .image = adresse,
                        .miniature = adresse,
                        .largeur = 800,
                        .hauteur = 600,
                        .mineure = mineure};
}

// Keeps the list order and its duplicates, so one comparison checks order, count and repetition
// together.
std::vector<std::string> adresses_de(const std::vector<ImageArticle>& liste) {
    std::vector<std::string> adresses;
    for (const auto& e : liste) adresses.push_back(e.image);
    return adresses;
}

}  // namespace

TEST(NomsDesImages, ClesEtNomsDesAdresses) {
    struct Cas {
        std::string adresse;
        std::string cle;
        std::optional<std::string> nom;
    };
    // The key is lower case with underscores, the name keeps its case and gets spaces. An original
    // and its plain thumbnail must share a key: "330px-Vieux_moulin.jpg" loses its width, and
    // "960px-Plan_du_port.svg.png" also loses the added ".png". Prefixes such as "page2-330px-"
    // stay in the key, although the name is still found. "grand-Rue.jpg" has no width, so its name
    // is the last segment as it stands.
    const Cas cas[] = {
        {UP + "/wikipedia/commons/4/4f/Vieux_moulin.jpg", "vieux_moulin.jpg", "Vieux moulin.jpg"},
        {UP + "/wikipedia/commons/thumb/4/4f/Vieux_moulin.jpg/330px-Vieux_moulin.jpg",
         "vieux_moulin.jpg", "Vieux moulin.jpg"},
        {UP + "/wikipedia/commons/thumb/7/7c/Plan_du_port.svg/960px-Plan_du_port.svg.png",
         "plan_du_port.svg", "Plan du port.svg"},
        {UP + "/wikipedia/commons/4/4f/Vieux%20moulin%20(1902).jpg", "vieux_moulin_(1902).jpg",
         "Vieux moulin (1902).jpg"},
        {UP + "/wikipedia/commons/thumb/a/a1/Registre.pdf/page2-330px-Registre.pdf.jpg",
         "page2-330px-registre.pdf.jpg", "Registre.pdf"},
        {UP + "/wikipedia/commons/thumb/a/a1/Rue.jpg/lossy-page1-330px-Rue.jpg",
         "lossy-page1-330px-rue.jpg", "Rue.jpg"},
        {UP + "/wikipedia/commons/thumb/a/a1/Rue.jpg/grand-Rue.jpg", "grand-rue.jpg",
         "grand-Rue.jpg"},
        {"", "", std::nullopt},
        {UP + "/", "", std::nullopt},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(wikipedia::cle_fichier(c.adresse), c.cle) << c.adresse;
        EXPECT_EQ(wikipedia::nom_fichier(c.adresse), c.nom) << c.adresse;
    }
}

TEST(NomsDesImages, ClesDesTitresEtTestsDesNoms) {
    EXPECT_EQ(wikipedia::cle_titre("Fichier:Vieux moulin.jpg"), "vieux_moulin.jpg");
    EXPECT_EQ(wikipedia::cle_titre("File:Vieux_moulin.jpg"), "vieux_moulin.jpg");
    // Just the first prefix goes: the second colon belongs to the title and stays in the key.
    EXPECT_EQ(wikipedia::cle_titre("Fichier:Carte: 1850.png"), "carte:_1850.png");
    EXPECT_EQ(wikipedia::cle_titre("  Sans préfixe.JPG "), "sans_préfixe.jpg");
    // Blanks after the prefix and at the end are trimmed, and "É" becomes "é", so lowering the
    // case has to reach beyond ASCII.
    EXPECT_EQ(wikipedia::cle_titre("Image:  Écu.png  "), "écu.png");

    struct Cas {
        std::string titre;
        bool image;
        bool mineur;
    };
    // The two verdicts are independent: a title can be an image and still be minor. An empty title
    // after the prefix is no image, while a missing extension does not exclude a file.
    const Cas cas[] = {
        {"Fichier:Chant du coq.ogg", false, false}, {"File:Vue aerienne.TIFF", false, false},
        {"Fichier:Vieux moulin.jpg", true, false},  {"Fichier:Flag of Peru.svg", true, true},
        {"File:Stubborn goat.jpg", true, true},     {"Fichier:", false, false},
        {"Fichier:Sans extension", true, false},    {"Fichier:Commons-logo.svg", true, true},
        {"Fichier:Vidéo.webm ", true, false},  // ni rognée, ni exclue
    };
    for (const auto& c : cas) {
        EXPECT_EQ(wikipedia::fichier_image(c.titre), c.image) << c.titre;
        EXPECT_EQ(wikipedia::fichier_mineur(c.titre), c.mineur) << c.titre;
    }
}

TEST(NomsDesImages, RenduDesSvgEtPetiteVignette) {
    // The rendering address is built from the original by inserting "thumb" before the two hash
    // folders, then adding a last segment made of the width, the file name again and ".png".
    EXPECT_EQ(wikipedia::rendu_png_svg(UP + "/wikipedia/commons/7/7c/Plan_du_port.svg", 960),
              UP + "/wikipedia/commons/thumb/7/7c/Plan_du_port.svg/960px-Plan_du_port.svg.png");
    // A capital extension is accepted and copied unchanged into both places, since the file name
    // in the path must keep its case.
    EXPECT_EQ(wikipedia::rendu_png_svg(UP + "/wikipedia/fr/A/7C/Plan.SVG", 960),
              UP + "/wikipedia/fr/thumb/A/7C/Plan.SVG/960px-Plan.SVG.png");
    // The whole shape of the address must match: https, this host, two hash folders, an SVG name,
    // and nothing after it. A thumbnail, a query string or an extra folder gives nullopt rather
    // than an approximate address.
    for (std::string refusee :
         {UP + "/wikipedia/commons/thumb/7/7c/P.svg/960px-P.svg.png",
          std::string("http://upload.wikimedia.org/wikipedia/commons/7/7c/P.svg"),
          std::string("upload.wikimedia.org/wikipedia/commons/7/7c/P.svg"),
          UP + "/wikipedia/commons/7/7c/P.svg?x=1", UP + "/wikipedia/commons/7/7c/P.png",
          std::string("https://exemple.org/wikipedia/commons/7/7c/P.svg"),
          UP + "/wikipedia/commons/7/7c/en/P.svg"})
        EXPECT_EQ(wikipedia::rendu_png_svg(refusee, 960), std::nullopt) << refusee;

    const std::string base = UP + "/wikipedia/commons/thumb/4/4f/Vieux_moulin.jpg/";
    // Width 960 at the start of the last segment becomes 330; the 640 case below comes back
    // unchanged.
    EXPECT_EQ(wikipedia::vignette(base + "960px-Vieux_moulin.jpg"),
              base + "330px-Vieux_moulin.jpg");
    EXPECT_EQ(wikipedia::vignette(base + "640px-Vieux_moulin.jpg"),
              base + "640px-Vieux_moulin.jpg");
    // The replacement looks at the last segment alone and does not require "thumb" in the path. In
    // the next case the "x" before "960px-" is enough to prevent it.
    EXPECT_EQ(wikipedia::vignette(UP + "/wikipedia/commons/4/4f/960px-x.jpg"),
              UP + "/wikipedia/commons/4/4f/330px-x.jpg");
    EXPECT_EQ(wikipedia::vignette(base + "x960px-a.jpg"), base + "x960px-a.jpg");
}

// The verdict has three states. True needs a complete second image descriptor, false needs the end
// marker to be reached with at most one image, and nullopt means the bytes do not allow a
// decision.
TEST(TeteDeGif, VerdictDesBlocs) {
    const std::string image = descripteur() + donnees_image();
    struct Cas {
        const char* quoi;
        std::string octets;
        wikipedia::Verdict verdict;
    };
    // Colour tables must be skipped by their exact size, or their bytes would be read as blocks.
    // The low three bits n of the flags give 3 × 2^(n+1) bytes: 0xF7 gives 3 × 256 = 768, 0x80
    // gives 6, and the local 0x81 gives 12. In the last case a sub-block announces 0x40 = 64 bytes
    // but 3 follow, so the answer stays undecided.
    const Cas cas[] = {
        {"rien", "", std::nullopt},
        {"douze octets", std::string("GIF89a") + std::string(6, '\0'), std::nullopt},
        {"autre version", tete().replace(3, 3, "90a") + FIN, std::nullopt},
        {"signature en minuscules", tete().replace(0, 3, "gif") + FIN, std::nullopt},
        {"aucune image puis la fin", tete() + FIN, false},
        {"GIF87a aussi", tete(0x00, "GIF87a") + controle() + image + FIN, false},
        {"table globale de 768 octets", tete(0xF7) + std::string(768, 'x') + image + FIN, false},
        {"table globale de 6 octets", tete(0x80) + std::string(6, 'x') + image + FIN, false},
        {"table globale trop courte", tete(0xF7) + std::string(700, 'x') + image + FIN,
         std::nullopt},
        {"une image", tete() + image + FIN, false},
        {"extensions et boucle, une image", tete() + application() + controle() + image + FIN,
         false},
        {"deux images", tete() + image + image + FIN, true},
        {"second descripteur entier", tete() + image + descripteur(), true},
        {"second descripteur coupé", tete() + image + descripteur().substr(0, 9), std::nullopt},
        {"table locale sautée",
         tete() + descripteur(0x81) + std::string(12, 'c') + donnees_image() + image, true},
        {"octet inconnu", tete() + std::string(1, '\0') + image + image, std::nullopt},
        {"coupé dans les données", tete() + image.substr(0, image.size() - 2), std::nullopt},
        {"image sans fin de fichier", tete() + image, std::nullopt},
        {"sous-bloc trop long", tete() + descripteur() + "\x02\x40" + "abc", std::nullopt},
    };
    for (const auto& c : cas) EXPECT_EQ(wikipedia::gif_anime_octets(c.octets), c.verdict) << c.quoi;
}

TEST(TeteDeGif, NombreDImagesDesMetadonnees) {
    struct Cas {
        Json info;
        std::optional<std::int64_t> nombre;
    };
    // Metadata comes either as a list of name/value pairs or as a plain object. In a list, entries
    // that are not objects are passed over and the first frameCount wins: 7, not 1. A number is
    // truncated, 2.9 giving 2, but a boolean or the text "12" is not taken as a number.
    const Cas cas[] = {
        {{{"metadata", Json::array({{{"name", "width"}, {"value", 3}},
                                    {{"name", "frameCount"}, {"value", 12}}})}},
         12},
        {{{"metadata", {{"frameCount", 1}}}}, 1},
        {{{"metadata", {{"frameCount", true}}}}, std::nullopt},
        {{{"metadata", {{"frameCount", 2.9}}}}, 2},
        {{{"metadata", {{"frameCount", "12"}}}}, std::nullopt},
        {{{"metadata", Json::array({{{"name", "loopCount"}, {"value", 0}}})}}, std::nullopt},
        {{{"metadata", Json::array({{{"name", "frameCount"}}})}}, std::nullopt},
        {{{"metadata", Json::array({"texte", 3, {{"name", "frameCount"}, {"value", 4}}})}}, 4},
        {{{"metadata", Json::array({{{"name", "frameCount"}, {"value", 7}},
                                    {{"name", "frameCount"}, {"value", 1}}})}},
         7},
        {{{"mime", "image/gif"}}, std::nullopt},
        {{{"metadata", nullptr}}, std::nullopt},
    };
    for (const auto& c : cas)
        EXPECT_EQ(wikipedia::nombre_images_gif(c.info), c.nombre) << c.info.dump();
}

TEST(Selecteur, ChaqueFichierUneFoisLesMineuresALaFin) {
    const std::string a = UP + "/wikipedia/commons/1/1a/A.jpg";
    const std::string a_vignette = UP + "/wikipedia/commons/thumb/1/1a/A.jpg/330px-A.jpg";
    const std::string b = UP + "/wikipedia/commons/2/2b/B.jpg";
    const std::string drapeau = UP + "/wikipedia/commons/3/3c/Flag_of_X.svg";
    // The minor flag comes first and the same file appears twice, as original and as thumbnail, so
    // sorting and merging both have something to do.
    const std::vector<ImageArticle> candidats = {image(drapeau, true), image(a), image(a_vignette),
                                                 image(b)};

    // With no current, main or previous image, the first address of each file is kept and the
    // minor one goes last.
    auto seuls = wikipedia::fusionner_images(candidats);
    EXPECT_EQ(adresses_de(seuls), (std::vector<std::string>{a, b, drapeau}));
    EXPECT_FALSE(seuls[0].actuelle || seuls[0].principale || seuls[0].precedente);

    // L'image actuelle est aussi la principale : une entrée, les deux marques, à sa place.
    auto marquees =
        wikipedia::fusionner_images(candidats, wikipedia::PaireImage{b, std::nullopt}, b);
    EXPECT_EQ(adresses_de(marquees), (std::vector<std::string>{b, a, drapeau}));
    EXPECT_TRUE(marquees[0].actuelle && marquees[0].principale);

    // Une carte qui montre le drapeau : son entrée reste parmi les mineures, à la fin ; une
    // principale mineure remonte, sauf quand elle est l'image actuelle.
    auto drapeau_actuel =
        wikipedia::fusionner_images(candidats, wikipedia::PaireImage{drapeau, {}}, drapeau);
    EXPECT_EQ(drapeau_actuel.back().image, drapeau);
    EXPECT_TRUE(drapeau_actuel.back().actuelle && drapeau_actuel.back().principale);
    auto drapeau_principal =
        wikipedia::fusionner_images(candidats, wikipedia::PaireImage{drapeau, {}}, a);
    // Matching goes by file, not by exact address: the current image is given as a, yet the
    // leading entry carries a_vignette. The main image follows it.
    EXPECT_EQ(adresses_de(drapeau_principal), (std::vector<std::string>{a_vignette, drapeau, b}));
    // Moving up as the main image also clears the minor mark.
    EXPECT_FALSE(drapeau_principal[1].mineure);

    // Une image actuelle hors des candidats : nommée d'après son fichier, tailles 0.
    const std::string ailleurs = UP + "/wikipedia/commons/9/9z/Ancienne_vue.png";
    // The last argument is a previous pair with no address, which must not add an entry ahead of
    // the current image.
    auto nouvelle = wikipedia::fusionner_images(candidats, {}, ailleurs, std::nullopt,
                                                wikipedia::PaireImage{std::nullopt, std::nullopt});
    EXPECT_EQ(nouvelle[0].nom, "Ancienne vue.png");
    EXPECT_EQ(nouvelle[0].miniature, ailleurs);
    EXPECT_EQ(nouvelle[0].largeur, 0);
    // With neither a candidate nor a file name in the address, the entry still needs a label, so a
    // fixed one is used.
    auto sans_nom = wikipedia::fusionner_images({}, {}, std::string(UP + "/"));
    EXPECT_EQ(sans_nom[0].nom, "image actuelle");

    // La précédente reçoit sa marque, même quand elle n'est pas parmi les candidats.
    auto precedente =
        wikipedia::fusionner_images(candidats, {}, a, {}, wikipedia::PaireImage{ailleurs, {}});
    // The order is current, previous, then the rest: a comes first and the added image takes index
    // 1.
    EXPECT_EQ(adresses_de(precedente)[1], ailleurs);
    EXPECT_TRUE(precedente[1].precedente);
    EXPECT_EQ(precedente[1].nom, "Ancienne vue.png");
}

TEST(Selecteur, LesImagesVuesAvantNeDisparaissentPas) {
    const std::string a = UP + "/wikipedia/commons/1/1a/A.jpg";
    const std::string a_vignette = UP + "/wikipedia/commons/thumb/1/1a/A.jpg/330px-A.jpg";
    const std::string b = UP + "/wikipedia/commons/2/2b/B.jpg";
    // The first list is kept as it is, even its repeated a. From the second list an entry is added
    // only if its file is new: a_vignette is the same file as a, the second b repeats the first,
    // and UP + "/" has no key, so b alone is added.
    auto liste = wikipedia::reunir_images({image(a), image(a)},
                                          {image(a_vignette), image(b), image(b), image(UP + "/")});
    EXPECT_EQ(adresses_de(liste), (std::vector<std::string>{a, a, b}));
}
