// Les JPEG que le décodeur lirait passe par passe dans un tampon de l'image entière : le nombre de
// passes, leur travail et ce tampon se jugent sur les marqueurs, sans que la bibliothèque d'images
// ouvre le fichier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/essais.hpp"

namespace images = tessilombe::images;

namespace {

const std::string TROP_DE_CALCUL =
    "l'image demande trop de calcul pour être lue (JPEG en trop de passes) : enregistre-la de "
    "nouveau d'abord";

std::string trop_grande_de(int largeur, int hauteur) {
    return "l'image est trop grande (" + std::to_string(largeur) + " × " + std::to_string(hauteur) +
           " pixels) : réduis-la d'abord";
}

struct Verdict {
    std::string refus;  // vide : acceptée
    bool ouverte = false;
};

// La réduction d'une image reçue, et si la bibliothèque l'a ouverte.
Verdict juger(const std::string& octets) {
    const auto avant = images::essais::lectures_par_la_bibliotheque();
    Verdict verdict;
    try {
        images::reduire(octets);
    } catch (const images::ImageRefusee& refus) {
        verdict.refus = refus.what();
    }
    verdict.ouverte = images::essais::lectures_par_la_bibliotheque() != avant;
    return verdict;
}

struct SansDecodeur {
    SansDecodeur() { images::essais::simuler_sans_bibliotheque(true); }
    ~SansDecodeur() { images::essais::simuler_sans_bibliotheque(false); }
};

const std::vector<std::pair<int, int>> QUATRE_QUATRE_QUATRE = {{1, 1}, {1, 1}, {1, 1}};

}  // namespace

// 8000 × 5000 pixels en 2000 passes de quelques octets : le décodeur y passait 14 secondes avant
// que l'échéance ne puisse rien. Refusé sur ses marqueurs, avec ou sans bibliothèque.
TEST(JpegDecodage, TropDePassesRefuseSansOuvrirLeFichier) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    const std::string bombe = tests::jpeg_progressif(8000, 5000, 1, 2000);
    Verdict verdict = juger(bombe);
    EXPECT_EQ(verdict.refus, TROP_DE_CALCUL);
    EXPECT_FALSE(verdict.ouverte);
    EXPECT_THROW(images::enregistrer_paquet(bombe), images::ImageRefusee);
    {
        SansDecodeur sans;
        EXPECT_EQ(juger(bombe).refus, TROP_DE_CALCUL);
    }

    // 100 passes sont lues jusqu'au bout ; la 101e refuse l'image.
    images::essais::DureeReductionDesserree desserree;
    Verdict cent = juger(tests::jpeg_progressif(640, 480, 3, 100));
    EXPECT_EQ(cent.refus, "");
    EXPECT_TRUE(cent.ouverte);
    Verdict cent_une = juger(tests::jpeg_progressif(640, 480, 3, 101));
    EXPECT_EQ(cent_une.refus, TROP_DE_CALCUL);
    EXPECT_FALSE(cent_une.ouverte);
}

// Chaque passe reparcourt sa bande sur tous les blocs de sa composante : 100 passes de toute la
// bande sur 3200 × 2048 pixels gris font 638 771 200 coefficients, sous la borne ; une ligne de
// plus ajoute une rangée de blocs et la dépasse.
TEST(JpegDecodage, LeTravailDesPassesEstBorneSurLaTailleDeLImage) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    images::essais::DureeReductionDesserree desserree;
    Verdict sous = juger(tests::jpeg_progressif(3200, 2048, 1, 100));
    EXPECT_EQ(sous.refus, "");
    EXPECT_TRUE(sous.ouverte);
    Verdict au_dela = juger(tests::jpeg_progressif(3200, 2049, 1, 100));
    EXPECT_EQ(au_dela.refus, TROP_DE_CALCUL);
    EXPECT_FALSE(au_dela.ouverte);
}

// Deux octets par coefficient, 64 par bloc, chaque composante arrondie à l'unité de codage : un
// fichier de quelques centaines de Ko à quatre composantes demandait 320 Mo. La borne est celle de
// toute image décodée entière (192 Mo).
TEST(JpegDecodage, LeTamponDeCoefficientsEstBorneAvantToutDecodage) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    Verdict quatre = juger(tests::jpeg_progressif(8000, 5000, 4, 5));
    EXPECT_EQ(quatre.refus, trop_grande_de(8000, 5000));
    EXPECT_FALSE(quatre.ouverte);

    struct Cas {
        const char* nom;
        std::string octets;
        std::string refus;
    };
    const Cas cas[] = {
        {"4:4:4, 192 Mo tout juste",
         tests::marqueurs_jpeg(0xC2, 8192, 4096, QUATRE_QUATRE_QUATRE, 1), ""},
        {"4:4:4, une rangée de blocs de plus",
         tests::marqueurs_jpeg(0xC2, 8192, 4097, QUATRE_QUATRE_QUATRE, 1),
         trop_grande_de(8192, 4097)},
        {"4:2:0 de 8000 × 5000 (120 Mo)",
         tests::marqueurs_jpeg(0xC2, 8000, 5000, {{2, 2}, {1, 1}, {1, 1}}, 1), ""},
        // Le décodeur séquentiel d'une passe entrelacée rend l'image ligne par ligne.
        {"séquentiel entrelacé", tests::marqueurs_jpeg(0xC0, 8000, 5000, QUATRE_QUATRE_QUATRE, 3),
         ""},
        // Une passe par composante : le décodeur garde toute l'image, comme en progressif.
        {"séquentiel une composante par passe",
         tests::marqueurs_jpeg(0xC0, 8000, 5000, QUATRE_QUATRE_QUATRE, 1),
         trop_grande_de(8000, 5000)},
    };
    SansDecodeur sans;
    for (const Cas& c : cas) EXPECT_EQ(juger(c.octets).refus, c.refus) << c.nom;
}

// Le JPEG progressif que les logiciels écrivent (10 passes) se décode et se range comme avant, un
// segment d'application plein d'octets FF DA compris : seuls comptent les vrais débuts de passe.
TEST(JpegDecodage, UnJpegProgressifOrdinaireEstAccepte) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    images::essais::DureeReductionDesserree desserree;
    const std::string progressif = tests::jpeg_progressif_reel(640, 480);
    std::string faux_debuts = "\xFF\xEC";
    std::string contenu;
    for (int i = 0; i < 300; ++i) contenu += "\xFF\xDA\x00\x08";
    faux_debuts += {static_cast<char>((contenu.size() + 2) >> 8),
                    static_cast<char>((contenu.size() + 2) & 0xFF)};
    const std::string annote =
        progressif.substr(0, 2) + faux_debuts + contenu + progressif.substr(2);
    for (const std::string& octets : {progressif, annote}) {
        Verdict verdict = juger(octets);
        EXPECT_EQ(verdict.refus, "");
        EXPECT_TRUE(verdict.ouverte);
        images::ImagePaquet image = images::enregistrer_paquet(octets);
        EXPECT_EQ(image.largeur, 640);
        EXPECT_EQ(image.hauteur, 480);
        EXPECT_FALSE(image.reduite);
    }
}
