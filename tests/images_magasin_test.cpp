/*
 * Puts the image store through its rules with real files: what it refuses, how it names and finds
 * an image, what the purge deletes. An image goes in as bytes through enregistrer, which returns
 * an address; nom_depuis_adresse takes the name out of it, and chemin, lire and type_mime work
 * from that name. The tests share the configured image folder, so each builds its
 * CollectionTemporaire before touching the store. Only the purge test keeps the default schema,
 * because it adds cards to the database.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/images.hpp"

namespace fs = std::filesystem;
namespace images = tessilombe::images;
using tessilombe::images::ImageRefusee;

namespace {

// Turns a refusal into its message so that cases fit in a table; an empty string means the image
// was accepted, and therefore stored. Exceptions other than ImageRefusee pass through and fail the
// test.
std::string refus_de(const std::string& octets) {
    try {
        images::enregistrer(octets);
    } catch (const ImageRefusee& refus) {
        return refus.what();
    }
    return "";
}

// A well-formed name, 32 lowercase hexadecimal digits and an extension, that no enregistrer call
// here produced: it tests the form of a name apart from the presence of a file.
const std::string NOM_PNG = "0123456789abcdef0123456789abcdef.png";

}  // namespace

TEST(MagasinImages, RefusAvantToutEcritureSurLeDisque) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    const std::string format = "format d'image non accepté (JPEG, PNG, GIF ou WebP seulement)";
    struct Cas {
        std::string octets;
        std::string refus;
    };
    // The explicit length of 16 keeps the whole RIFF header, whose zero bytes would otherwise end
    // the string after 5. The size cases straddle the display rounding: one byte over the limit
    // still reads 5.0 Mo, while 6,000,000 / 1,048,576 = 5.72 reads 5.7.
    const Cas cas[] = {
        {"", "l'image est vide"},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", format},
        {"BM\x36\0\0\0", format},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), format},
        {"\xFF\xD8", format},
        {tests::entete_png(10, 10, images::TAILLE_MAX - 24 + 1),
         "l'image est trop lourde (5.0 Mo, 5 Mo au maximum)"},
        {tests::entete_png(10, 10, 6000000 - 24),
         "l'image est trop lourde (5.7 Mo, 5 Mo au maximum)"},
    };
    for (const Cas& c : cas) EXPECT_EQ(refus_de(c.octets), c.refus) << c.octets.substr(0, 12);
    // The folder itself must not exist: a refusal comes before any directory is created, not just
    // before the file is written.
    EXPECT_FALSE(fs::exists(tessilombe::config::dossier_images()));
}

TEST(MagasinImages, NomTireDuContenuFichierPriveJamaisReecrit) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    // Un PNG envoyé sous un nom en .jpg : seul le contenu compte, et la taille limite passe.
    std::string png = tests::entete_png(10, 10, images::TAILLE_MAX - 24);
    std::string adresse = images::enregistrer(png);
    ASSERT_TRUE(adresse.ends_with(".png"));
    std::optional<std::string> nom = images::nom_depuis_adresse(adresse);
    ASSERT_TRUE(nom);
    std::optional<fs::path> fichier = images::chemin(*nom);
    ASSERT_TRUE(fichier);
    EXPECT_EQ(tests::lire_fichier(*fichier), png);
    // The mask covers the owner, group and other bits, so equality demands exactly 0600: one extra
    // read bit for the group fails.
    EXPECT_EQ(fs::status(*fichier).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(images::type_mime(*nom), "image/png");

    // Ageing the file by two days makes a rewrite visible: storing the same bytes again must
    // return the same address and leave this date alone.
    auto ancienne = fs::last_write_time(*fichier) - std::chrono::hours(48);
    fs::last_write_time(*fichier, ancienne);
    EXPECT_EQ(images::enregistrer(png), adresse);
    EXPECT_EQ(fs::last_write_time(*fichier), ancienne);
    // One entry in the folder proves that the second call left neither a duplicate nor a temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(fichier->parent_path()), {}), 1);

    // A signature and a few bytes are enough here: enregistrer picks the extension from the first
    // bytes and does not require a decodable image.
    EXPECT_TRUE(images::enregistrer("GIF89a......").ends_with(".gif"));
    EXPECT_TRUE(images::enregistrer(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)).ends_with(".webp"));
    EXPECT_TRUE(images::enregistrer(tests::entete_jpeg(4, 4)).ends_with(".jpg"));
}

TEST(MagasinImages, AdressesLocalesEtFichiers) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    // Each address strays from the accepted form in one respect: letter case, extension, suffix,
    // path or host.
    const std::string sans_nom[] = {
        "/image/0123456789ABCDEF0123456789ABCDEF.png",
        "/image/0123456789abcdef0123456789abcdef.jpeg",
        "/image/" + NOM_PNG + "?v=1",
        "/image/" + NOM_PNG + "#a",
        "/image/../0123456789abcdef0123456789abcdef.png",
        "/images/" + NOM_PNG,
        "https://exemple.fr/image/" + NOM_PNG,
        "/image/",
    };
    for (const std::string& adresse : sans_nom)
        EXPECT_EQ(images::nom_depuis_adresse(adresse), std::nullopt) << adresse;

    // Extracting the name looks only at the text, so it succeeds without a file;
    // adresse_locale_valide and chemin also need the file on disk.
    EXPECT_EQ(images::nom_depuis_adresse("/image/" + NOM_PNG), NOM_PNG);
    EXPECT_FALSE(images::adresse_locale_valide("/image/" + NOM_PNG));
    EXPECT_EQ(images::chemin(NOM_PNG), std::nullopt);
    fs::create_directories(tessilombe::config::dossier_images() / NOM_PNG);
    EXPECT_EQ(images::chemin(NOM_PNG), std::nullopt);  // un dossier n'est pas une image
    EXPECT_THROW(images::type_mime("a.svg"), std::invalid_argument);
}

TEST(MagasinImages, PurgeGardeToutCeQuiSertEtLesImagesRecentes) {
    tests::CollectionTemporaire collection;
    // The clock is frozen so that the age limit can be tested to the second, however long the test
    // takes.
    auto horloge =
        std::make_shared<tessilombe::horloge::HorlogeManuelle>(std::chrono::system_clock::now());
    tessilombe::horloge::remplacer(horloge);
    // The destructor undoes the global replacement even if an exception leaves the test early;
    // otherwise later tests would inherit the frozen clock.
    struct Remise {
        ~Remise() { tessilombe::horloge::remplacer(nullptr); }
    } remise;

    // The seed becomes the image width, so the six contents differ and get six distinct names;
    // equal bytes would share one file.
    auto ranger = [](int graine) { return images::enregistrer(tests::entete_png(graine, 1)); };
    std::string paquet = ranger(1), corbeille = ranger(2), miniature = ranger(3), juste = ranger(4),
                vieille = ranger(5), carte = ranger(6);
    tessilombe::config::appliquer(tessilombe::config::Reglage::BOOSTER_IMAGE, paquet);

    auto conn = tessilombe::base::connexion_rapide();
    tessilombe::Carte a = tests::carte_de_ville("Lyon");
    a.image = corbeille;
    tessilombe::Carte b = tests::carte_de_ville("Nice");
    b.image = "https://upload.wikimedia.org/Nice.jpg";
    b.miniature = miniature;
    tessilombe::Carte c = tests::carte_de_ville("Metz");
    c.image = carte;
    for (tessilombe::Carte* carte_rangee : {&a, &b, &c})
        carte_rangee->tire_le = "2026-12-14T14:03:22+01:00";
    auto ids = tessilombe::base::ajouter_cartes(conn, {a, b, c});
    // Card a is only marked as deleted: its row still refers to the image, which the purge must
    // therefore keep.
    conn.executer("UPDATE cartes SET supprime_le = '2026-01-01T00:00:00+01:00' WHERE id = ?",
                  ids[0]);

    const fs::path dossier = tessilombe::config::dossier_images();
    std::ofstream(dossier / "notes.txt") << "à garder";
    const auto age = std::chrono::seconds(86400);
    // Dates a file 24 hours plus en_plus seconds before the frozen time, by the same clock the
    // purge is meant to follow.
    auto fixer = [&](const std::string& adresse, std::chrono::seconds en_plus) {
        fs::path fichier = *images::chemin(*images::nom_depuis_adresse(adresse));
        fs::last_write_time(
            fichier, std::chrono::file_clock::from_sys(horloge->maintenant() - age - en_plus));
    };
    for (const std::string& adresse : {paquet, corbeille, miniature, vieille, carte})
        fixer(adresse, std::chrono::seconds(10));
    // Nothing refers to juste either, but at exactly 86,400 seconds it stays; vieille, at 86,410,
    // goes. The limit is strict.
    fixer(juste, std::chrono::seconds(0));
    fs::last_write_time(dossier / "notes.txt", fs::file_time_type::clock::now() - age * 3);

    EXPECT_EQ(images::purger_orphelines(conn), 1);
    for (const std::string& adresse : {paquet, corbeille, miniature, juste, carte})
        EXPECT_TRUE(images::adresse_locale_valide(adresse)) << adresse;
    EXPECT_FALSE(images::adresse_locale_valide(vieille));
    EXPECT_TRUE(fs::exists(dossier / "notes.txt"));

    // A missing folder counts as nothing to purge, not as an error.
    fs::remove_all(dossier);
    EXPECT_EQ(images::purger_orphelines(conn), 0);
}

// Un fichier du dossier que le magasin n'aurait pas rangé (posé à la main, laissé par une ancienne
// version) n'est ni lu ni servi quand il est vide, plus lourd que la limite ou un lien ; un contenu
// d'un autre genre que son nom (un JPEG restauré sous « .png ») se lit tel quel.
TEST(MagasinImages, UnFichierVideTropLourdOuUnLienNEstPasLu) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::string plein = tests::png_reel(20, 20);
    // Zero bytes after the PNG bring it to exactly TAILLE_MAX, the largest size accepted; the
    // single "x" added below tips it over.
    plein += std::string(images::TAILLE_MAX - plein.size(), '\0');
    const std::string nom = *images::nom_depuis_adresse(images::enregistrer(plein));
    EXPECT_EQ(images::lire(nom), plein);

    const fs::path dossier = tessilombe::config::dossier_images();
    // Writes straight into the folder, bypassing the checks of enregistrer. The temporary stream
    // closes at the end of its statement, so the file is complete when the name is returned.
    auto poser = [&](const std::string& nom_pose, const std::string& octets) {
        std::ofstream(dossier / nom_pose, std::ios::binary) << octets;
        return nom_pose;
    };
    const std::string refuses[] = {
        poser("00000000000000000000000000000001.png", plein + "x"),
        poser("00000000000000000000000000000002.png", ""),
    };
    // Un lien mènerait hors du dossier, où qu'il pointe.
    const std::string lien = "00000000000000000000000000000004.png";
    // The target is a valid image in the same folder, so only being a link can explain the
    // refusal.
    fs::create_symlink(dossier / nom, dossier / lien);
    for (const std::string& refuse : {refuses[0], refuses[1], lien}) {
        EXPECT_EQ(images::lire(refuse), std::nullopt) << refuse;
        EXPECT_FALSE(images::adresse_locale_valide("/image/" + refuse)) << refuse;
    }
    const std::string jpeg = tests::jpeg_reel(20, 20);
    EXPECT_EQ(images::lire(poser("00000000000000000000000000000003.png", jpeg)), jpeg);
}
