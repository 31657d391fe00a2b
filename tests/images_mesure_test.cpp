/*
 * Checks how image sides are read from headers and how received bytes become a stored packet
 * image. Bytes built by the tests helpers go to images::dimensions or to
 * images::enregistrer_paquet, which either throws ImageRefusee, whose text refus_paquet returns,
 * or gives an address and sides that the tests compare with the file on disk. Tests that store
 * something open a CollectionTemporaire first. The switches in images::essais act from outside the
 * call, so a test sets them before storing and undoes them by scope or by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/essais.hpp"

namespace images = tessilombe::images;
using images::Dimensions;
using images::ImageRefusee;

namespace {

// Returns the refusal text, or an empty string when the image was accepted and stored, so
// comparing with a message also proves that a refusal took place. An exception of another type
// passes through and fails the test.
std::string refus_paquet(const std::string& octets) {
    try {
        images::enregistrer_paquet(octets);
    } catch (const ImageRefusee& refus) {
        return refus.what();
    }
    return "";
}

// Gives the sides as text so that a failed comparison prints 1200 × 16 in clear. An absent measure
// has its own word and cannot be mistaken for 0 × 0.
std::string cotes(const std::optional<Dimensions>& taille) {
    if (!taille) return "rien";
    return std::to_string(taille->largeur) + " × " + std::to_string(taille->hauteur);
}

// Keeps the simulation on for the length of a scope. The destructor turns it off even when an
// exception leaves the scope, otherwise the following tests would run without the library too.
struct SansBibliotheque {
    SansBibliotheque() { images::essais::simuler_sans_bibliotheque(true); }
    ~SansBibliotheque() { images::essais::simuler_sans_bibliotheque(false); }
};

}  // namespace

TEST(MesureImages, EnTetesPngEtJpeg) {
    std::string progressif = tests::entete_jpeg(640, 480, 0xC2);
    // Segments DHT, JPG et DAC sautés, octets de remplissage FF FF passés.
    std::string sautes = "\xFF\xD8";
    // These three markers sit among the start-of-frame codes C0 to CF but do not open a frame. The
    // length 7 counts its own two bytes. Taken for a frame, the segment would give a height of
    // 0x1000 and a width of 0x2003, that is 8195 × 4096 instead of 33 × 44. The explicit size is
    // needed because the literal begins with a zero byte.
    for (char marqueur : {'\xC4', '\xC8', '\xCC'}) {
        sautes += "\xFF";
        sautes += marqueur;
        sautes += std::string("\x00\x07\x00\x10\x00\x20\x03", 7);
    }
    sautes += "\xFF\xFF";
    // The first two bytes, the start-of-image marker, are dropped because the string already opens
    // with one.
    sautes += tests::entete_jpeg(33, 44).substr(2);
    std::string coupe = tests::entete_jpeg(33, 44);
    coupe.resize(24);

    // A fixed seed gives the same 200 bytes on each run, since the standard defines the output of
    // this generator.
    std::mt19937 hasard(7);
    std::string au_hasard(200, '\0');
    for (char& c : au_hasard) c = static_cast<char>(hasard());

    struct Cas {
        std::string octets;
        std::optional<Dimensions> attendu;
    };
    // A PNG states its sides in bytes 16 to 23, so 23 bytes lack the last byte of the height and
    // must give nothing rather than a partial value. Damage after the header does not matter: the
    // measure does not decode the pixels.
    const Cas cas[] = {
        {tests::entete_png(1000, 800), Dimensions{1000, 800}},
        {tests::entete_png(1000, 800, 50) + "abîmé", Dimensions{1000, 800}},
        {tests::entete_png(1000, 800).substr(0, 23), std::nullopt},
        {tests::entete_jpeg(8000, 5001), Dimensions{8000, 5001}},
        {progressif, Dimensions{640, 480}},
        {sautes, Dimensions{33, 44}},
        {coupe, std::nullopt},
        {"GIF89a\x10\x00\x10\x00\x00\x00\x00", std::nullopt},
        {"RIFF\x10\0\0\0WEBPVP8 \0\0\0\0\0\0\0\0\0\0\0\0", std::nullopt},
        {au_hasard, std::nullopt},
    };
    // The index names the case on failure, as the raw bytes would be unreadable.
    for (std::size_t i = 0; i < std::size(cas); ++i)
        EXPECT_EQ(images::dimensions(cas[i].octets), cas[i].attendu) << "cas " << i;
}

TEST(MesureImages, FichierRangeLuSurSesPremiersKio) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::string jpeg = tests::entete_jpeg(120, 90);
    auto nom = [](const std::string& adresse) { return *images::nom_depuis_adresse(adresse); };
    EXPECT_EQ(images::dimensions_fichier(nom(images::enregistrer(jpeg))), (Dimensions{120, 90}));

    // Un début de trame après 128 Kio de métadonnées n'est pas lu.
    std::string loin = "\xFF\xD8";
    // One segment takes 65536 bytes: 2 for the marker, then 0xFFFE = 65534 for the length field
    // and its 65532 bytes of filling. Three of them put the frame at about 192 Kio, well past the
    // part of the file that is read.
    for (int i = 0; i < 3; ++i) loin += "\xFF\xE1\xFF\xFE" + std::string(0xFFFC, 'x');
    loin += tests::entete_jpeg(120, 90).substr(2);
    // The same bytes are measured in full when they are in memory; the reading limit belongs to
    // dimensions_fichier alone.
    EXPECT_EQ(images::dimensions(loin), (Dimensions{120, 90}));
    EXPECT_EQ(images::dimensions_fichier(nom(images::enregistrer(loin))), std::nullopt);
    // A well-formed name with no file behind it gives an absent measure, not an exception.
    EXPECT_EQ(images::dimensions_fichier("0123456789abcdef0123456789abcdef.jpg"), std::nullopt);
}

TEST(MesureImages, RatioBorne) {
    struct Cas {
        std::int64_t largeur, hauteur;
        double ratio;
    };
    // A zero side gives 1.0 instead of a division by zero. The ratio is held between 0.2 and 5.0:
    // 1000 / 100 = 10 comes down to 5.0 and 100 / 1000 = 0.1 goes up to 0.2. It is rounded to four
    // decimals, so 4 / 3 must be 1.3333 and not the nearest double.
    const Cas cas[] = {{0, 100, 1.0},    {100, 0, 1.0},  {1000, 100, 5.0},
                       {100, 1000, 0.2}, {4, 3, 1.3333}, {3, 2, 1.5}};
    for (const Cas& c : cas)
        EXPECT_DOUBLE_EQ(images::ratio_borne(c.largeur, c.hauteur), c.ratio)
            << c.largeur << "×" << c.hauteur;
}

TEST(ImagePaquet, RefusAvantToutDecodage) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    const std::string pixels = "l'image est trop grande (8000 × 5001 pixels) : réduis-la d'abord";
    EXPECT_EQ(refus_paquet(tests::entete_jpeg(8000, 5001)), pixels);
    {
        // The same refusal without the library shows that the pixel count is judged on the header.
        // 8000 × 5001 is 40,008,000 pixels, just above the 40,000,000 accepted further down.
        SansBibliotheque sans;
        EXPECT_EQ(refus_paquet(tests::entete_jpeg(8000, 5001)), pixels);
    }
    // Des côtés dont le produit déborderait 64 bits.
    EXPECT_EQ(refus_paquet(tests::entete_png(4294967295u, 4294967295u, 8)),
              "l'image est trop grande (4294967295 × 4294967295 pixels) : réduis-la d'abord");
    // Here the product fits easily in 64 bits, but the side itself does not fit in a signed 32-bit
    // integer, where it would turn into -1 and slip under the limit.
    EXPECT_EQ(refus_paquet(tests::entete_png(4294967295u, 1, 8)),
              "l'image est trop grande (4294967295 × 1 pixels) : réduis-la d'abord");
    // 8000 × 5000 passe la limite : c'est le décodage qui échoue ensuite.
    EXPECT_EQ(refus_paquet(tests::entete_jpeg(8000, 5000)), "image illisible ou corrompue");
    // The first three bytes are those of a JPEG, so the format check lets the text through and the
    // failure comes later.
    EXPECT_EQ(refus_paquet("\xFF\xD8\xFF n'importe quoi"), "image illisible ou corrompue");
    EXPECT_EQ(refus_paquet(""), "l'image est vide");
    // A 10 × 10 image is also too small; getting the weight message shows that weight is judged
    // before the sides.
    EXPECT_EQ(refus_paquet(tests::entete_png(10, 10, images::TAILLE_MAX)),
              "l'image est trop lourde (5.0 Mo, 5 Mo au maximum)");
    // The second string is given its length of 16 because the zero bytes of its size field would
    // otherwise end it after five characters.
    for (const std::string& autre :
         {std::string("GIF89a\x01\x00\x01\x00"), std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)})
        EXPECT_EQ(refus_paquet(autre), "format non accepté pour le paquet : PNG ou JPEG seulement");
}

TEST(ImagePaquet, ReduiteRedresseeOuGardeeTelleQuelle) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    // Stays alive until the end of the test, because the large images below could exceed the usual
    // time limit on a slow machine.
    images::essais::DureeReductionDesserree desserree;
    // The sides, ratio, bands and format are those expected after storing, with the rotation
    // already applied.
    struct Cas {
        std::string nom;
        std::string octets;
        std::int64_t largeur, hauteur;
        double ratio;
        bool reduite;
        int bandes;
        std::string format;
    };
    // The long side is brought down to 1200: 3000 × 2000 is scaled by 0.4 and gives 1200 × 800.
    // Orientation 6 swaps the sides, so 1000 × 800 becomes 800 × 1000 and counts as reduced
    // although it was small enough, because its pixels had to be rewritten. Transparency keeps the
    // fourth band and the PNG format.
    const Cas cas[] = {
        {"PNG qui tient", tests::png_reel(1000, 800), 1000, 800, 1.25, false, 3, "png"},
        {"JPEG trop grand", tests::jpeg_reel(3000, 2000), 1200, 800, 1.5, true, 3, "jpg"},
        {"JPEG progressif trop grand", tests::jpeg_progressif_reel(3000, 2000), 1200, 800, 1.5,
         true, 3, "jpg"},
        {"PNG transparent", tests::png_reel(3000, 2000, true), 1200, 800, 1.5, true, 4, "png"},
        {"JPEG tourné d'un quart", tests::jpeg_reel(1000, 800, 6), 800, 1000, 0.8, true, 3, "jpg"},
        {"PNG de 16 × 16", tests::png_reel(16, 16), 16, 16, 1.0, false, 3, "png"},
        // Lus déjà réduits de moitié par le décodeur JPEG, puis ramenés au côté exact.
        {"JPEG très grand", tests::jpeg_reel(6000, 4000), 1200, 800, 1.5, true, 3, "jpg"},
        {"JPEG très grand et tourné", tests::jpeg_reel(6000, 4000, 6), 800, 1200, 0.6667, true, 3,
         "jpg"},
    };
    for (const Cas& c : cas) {
        images::ImagePaquet image = images::enregistrer_paquet(c.octets);
        EXPECT_EQ(image.largeur, c.largeur) << c.nom;
        EXPECT_EQ(image.hauteur, c.hauteur) << c.nom;
        EXPECT_DOUBLE_EQ(image.ratio, c.ratio) << c.nom;
        EXPECT_EQ(image.reduite, c.reduite) << c.nom;
        std::string rangee =
            tests::lire_fichier(*images::chemin(*images::nom_depuis_adresse(image.url)));
        // An image that already fits must be stored byte for byte, without being encoded again.
        if (!c.reduite) {
            EXPECT_EQ(rangee, c.octets) << c.nom;
        }
        // Decoding the stored file checks that the announced sides are those of the pixels and not
        // just values copied from the header.
        tests::ImageDecodee decodee = tests::decoder_image(rangee);
        EXPECT_EQ(decodee.largeur, c.largeur) << c.nom;
        EXPECT_EQ(decodee.hauteur, c.hauteur) << c.nom;
        EXPECT_EQ(decodee.bandes, c.bandes) << c.nom;
        EXPECT_EQ(decodee.format, c.format) << c.nom;
    }
    EXPECT_EQ(refus_paquet(tests::png_reel(15, 2000)),
              "image trop petite ou illisible (16 pixels au moins de chaque côté)");
}

TEST(ImagePaquet, SansBibliothequeRangeeCommeRecue) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    SansBibliotheque sans;
    std::string jpeg = tests::jpeg_reel(3000, 2000);
    images::ImagePaquet image = images::enregistrer_paquet(jpeg);
    EXPECT_EQ(image.largeur, 3000);
    EXPECT_EQ(image.hauteur, 2000);
    // Both sides exceed what a reduction would leave, yet the image is accepted: without the
    // library the original is stored and its sides come from the header.
    EXPECT_FALSE(image.reduite);
    EXPECT_EQ(tests::lire_fichier(*images::chemin(*images::nom_depuis_adresse(image.url))), jpeg);
    // Sans décodeur, un en-tête illisible se voit à la mesure.
    EXPECT_EQ(refus_paquet("\xFF\xD8\xFF n'importe quoi"),
              "image trop petite ou illisible (16 pixels au moins de chaque côté)");
}

// Un PNG de 105 Ko tout noir de 6000 × 6000 pixels : lu au hasard, il se décodait entier et
// occupait des minutes. Lu d'un trait, il se réduit en quelques secondes, ou s'arrête à la borne
// sur une machine chargée ; une borne minuscule l'arrête toujours.
TEST(ImagePaquet, UneReductionTropLongueEstArreteeEtRefusee) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::ifstream fichier(tests::dossier_sources() / "tests/fixtures/images/noir-6000x6000.png",
                          std::ios::binary);
    const std::string noir{std::istreambuf_iterator<char>(fichier), {}};
    // A file that could not be opened would give an empty string and a different refusal, so the
    // test stops here rather than compare the wrong message.
    ASSERT_EQ(noir.size(), 105048u);
    const std::string trop_longue =
        "l'image demande trop de calcul pour être réduite : réduis-la d'abord";
    // Both results are correct, depending on the speed of the machine; another refusal text is
    // not.
    std::string refus = refus_paquet(noir);
    EXPECT_TRUE(refus.empty() || refus == trop_longue) << refus;
    images::essais::limiter_duree_reduction(std::chrono::milliseconds(1));
    EXPECT_EQ(refus_paquet(noir), trop_longue);
    // Ends the one-millisecond limit before other tests reduce their own images.
    images::essais::limiter_duree_reduction(std::chrono::milliseconds(0));
}

// Une image coupée en route n'est lue qu'au décodage, par la bibliothèque d'images : le refus est
// celui du module, et la bibliothèque n'écrit rien sur la console (ses « error in tile » et
// autres avertissements y passaient).
TEST(ImagePaquet, UneImageCoupeeEstRefuseeSansMessageDeLaBibliotheque) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    // Two thirds of the bytes keep the header whole, so the checks made on it pass and the cut
    // shows at decoding.
    auto coupee = [](const std::string& octets) { return octets.substr(0, octets.size() * 2 / 3); };
    const std::pair<const char*, std::string> cas[] = {
        {"JPEG coupé", coupee(tests::jpeg_reel(3000, 2000))},
        {"PNG coupé", coupee(tests::png_reel(3000, 2000))},
        {"en-tête JPEG sans image", tests::entete_jpeg(3000, 2000)},
    };
    for (const auto& [nom, octets] : cas) {
        testing::internal::CaptureStderr();
        std::string refus = refus_paquet(octets);
        // The capture is closed before the assertions, since GoogleTest accepts one stderr capture
        // at a time and the next turn opens another.
        std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refus, "image illisible ou corrompue") << nom;
        EXPECT_EQ(console, "") << nom;
    }
}

// Une bande que la réduction ramènerait sous 16 pixels de côté est refusée sans que la
// bibliothèque l'ouvre.
TEST(ImagePaquet, UneBandeTropEtroiteApresReductionEstRefuseeSurSonEnTete) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    images::essais::DureeReductionDesserree desserree;
    const std::string trop_petite =
        "image trop petite ou illisible (16 pixels au moins de chaque côté)";
    // Scaled to a long side of 1200, these give 100 × 1200 / 100000 = 1.2 and 30 × 1200 / 2400 =
    // 15 pixels, both under 16, while the received short sides of 100 and 30 would have passed.
    for (const std::string& bande : {tests::png_bande(100000, 100, 8, 1), tests::png_reel(2400, 30),
                                     tests::jpeg_reel(30, 2400)}) {
        // The count is compared with its value just before the call, because it keeps growing from
        // one image to the next.
        auto lectures = images::essais::lectures_par_la_bibliotheque();
        EXPECT_EQ(refus_paquet(bande), trop_petite);
        EXPECT_EQ(images::essais::lectures_par_la_bibliotheque(), lectures);
    }
}

// Au bord, l'en-tête prévoit exactement les côtés que la réduction range : un JPEG lu réduit (au
// demi, au quart, au huitième) n'arrondit pas la proportion. 9700 × 126 lu au quart fait 2425 × 31,
// mais se range en 1200 × 16 comme ses 126 × 1200 / 9700 = 15,6 pixels le veulent.
TEST(ImagePaquet, LEnTetePrevoitLesCotesRangesAuBordDesSeizePixels) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    images::essais::DureeReductionDesserree desserree;
    const std::string trop_petite =
        "image trop petite ou illisible (16 pixels au moins de chaque côté)";
    struct Cas {
        const char* nom;
        std::string octets;
        Dimensions recue;  // redressée
        bool rangee;
    };
    // The short side is rounded to the nearest pixel. 125 × 1200 / 9700 = 15.46 gives 15 and is
    // refused, 126 gives 15.59, hence 16. In the same way 4850 wide turns between 62 (15.34) and
    // 63 (15.59), and 20000 wide between 258 (15.48) and 259 (15.54). 1250 × 16 is refused
    // although it has 16 pixels, since it would end at 15.36.
    const Cas cas[] = {
        {"JPEG 9700 × 125", tests::jpeg_reel(9700, 125), {9700, 125}, false},
        {"JPEG 9700 × 126", tests::jpeg_reel(9700, 126), {9700, 126}, true},
        {"JPEG 9700 × 127", tests::jpeg_reel(9700, 127), {9700, 127}, true},
        {"JPEG 9700 × 129", tests::jpeg_reel(9700, 129), {9700, 129}, true},
        {"JPEG 127 × 9700", tests::jpeg_reel(127, 9700), {127, 9700}, true},
        {"JPEG 9700 × 126 tourné", tests::jpeg_reel(9700, 126, 6), {126, 9700}, true},
        {"JPEG 4850 × 63, lu au demi", tests::jpeg_reel(4850, 63), {4850, 63}, true},
        {"JPEG 4850 × 62", tests::jpeg_reel(4850, 62), {4850, 62}, false},
        {"JPEG 20000 × 259, lu au huitième", tests::jpeg_reel(20000, 259), {20000, 259}, true},
        {"JPEG 20000 × 258", tests::jpeg_reel(20000, 258), {20000, 258}, false},
        {"PNG 9700 × 125", tests::png_reel(9700, 125), {9700, 125}, false},
        {"PNG 9700 × 126", tests::png_reel(9700, 126), {9700, 126}, true},
        {"PNG 2400 × 32", tests::png_reel(2400, 32), {2400, 32}, true},
        {"PNG 1250 × 16", tests::png_reel(1250, 16), {1250, 16}, false},
    };
    for (const Cas& c : cas) {
        // The forecast uses the upright sides alone; it is then compared with the table, with a
        // real reduction and with the stored packet, so that the three cannot drift apart.
        Dimensions prevue = images::essais::taille_rangee(c.recue);
        EXPECT_EQ(std::min(prevue.largeur, prevue.hauteur) >= images::COTE_MIN_PAQUET, c.rangee)
            << c.nom;
        // Ce que la réduction donne, sans le refus du paquet.
        EXPECT_EQ(cotes(images::dimensions(images::reduire(c.octets).first)), cotes(prevue))
            << c.nom;
        if (!c.rangee) {
            // Read after the direct call to reduire above, which may itself have opened the image
            // with the library.
            auto lectures = images::essais::lectures_par_la_bibliotheque();
            EXPECT_EQ(refus_paquet(c.octets), trop_petite) << c.nom;
            EXPECT_EQ(images::essais::lectures_par_la_bibliotheque(), lectures) << c.nom;
            continue;
        }
        images::ImagePaquet image = images::enregistrer_paquet(c.octets);
        EXPECT_EQ(cotes(Dimensions{image.largeur, image.hauteur}), cotes(prevue)) << c.nom;
        // Holds for each accepted case because its long side is above 1200.
        EXPECT_TRUE(image.reduite) << c.nom;
    }
}
