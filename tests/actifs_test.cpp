/*
 * Tests the three kinds of files a user can drop into the collection: the favicon in ico/, the
 * logo in logo/ and the sounds in sons/. Small builders forge PNG, ICO and MP3 headers byte by
 * byte, so each refusal can be provoked by one wrong field. Pure checks on names and bytes run
 * without a fixture; the others write into a temporary collection and then ask the module what it
 * finds there. Files are often written straight to disk, bypassing the module, to show that it
 * judges the folder as it stands at the time of the call.
 */
#include <gtest/gtest.h>

#include <thread>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/favicon.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/sons.hpp"

using namespace tessilombe;
using namespace std::string_literals;
namespace fs = std::filesystem;
using tests::ecrire_fichier;

namespace {

// Little-endian: the lowest byte comes first. petit(278, 2) gives 0x16 then 0x01, since 278 is
// 0x0116. Keep octets at 4 or less, because shifting a 32-bit value by 32 is undefined.
std::string petit(std::uint32_t v, int octets) {
    std::string s;
    for (int i = 0; i < octets; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// Un PNG de 33 octets : signature, IHDR et ses dimensions, puis des zéros.
std::string png_favicon(std::uint32_t largeur, std::uint32_t hauteur) {
    // Signature, chunk length, IHDR tag and the two dimensions take 24 bytes; 9 zeros bring the
    // total to 33.
    return tests::entete_png(largeur, hauteur, 9);
}

// One directory entry as the test wants it announced. taille and decalage are written without
// being compared to the real data, which is how the broken files below are made.
struct Image {
    unsigned largeur, hauteur;
    std::uint32_t taille, decalage;
};
// Un ICO : en-tête, répertoire, puis `donnees` octets de données.
std::string ico_favicon(const std::vector<Image>& images, std::size_t donnees, int type = 1) {
    // The header takes 6 bytes and each entry 16, so data starts at 6 + 16 × n: 22 for one image,
    // 38 for two, 278 for seventeen. The offsets in the cases below come from this sum.
    std::string o =
        petit(0, 2) + petit(type, 2) + petit(static_cast<std::uint32_t>(images.size()), 2);
    for (const Image& i : images)
        o += std::string{static_cast<char>(i.largeur), static_cast<char>(i.hauteur), 0, 0} +
             petit(1, 2) + petit(32, 2) + petit(i.taille, 4) + petit(i.decalage, 4);
    o += std::string(donnees, 'd');
    return o;
}

class Actifs : public ::testing::Test {
  protected:
    // The collection is created without its schema, as these tests deal with files alone.
    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
    fs::path dossier(const char* nom) const { return collection_.racine() / nom; }
};

// --- Icône ---

TEST(Favicon, VerificationDesEnTetes) {
    // Both checkers return nullopt on success and otherwise the sentence shown to the user, so the
    // exact wording is part of what is tested.
    EXPECT_EQ(favicon::verifier_png(png_favicon(32, 32)), std::nullopt);
    // One byte short of the 33 that hold the whole IHDR chunk.
    EXPECT_EQ(favicon::verifier_png(png_favicon(32, 32).substr(0, 32)),
              "ce n'est pas une image PNG");
    EXPECT_EQ(favicon::verifier_png(png_favicon(16, 16)),
              "le PNG doit faire 32 × 32 pixels (celui-ci fait 16 × 16)");
    EXPECT_EQ(favicon::verifier_png(ico_favicon({{16, 16, 4, 22}}, 4)),
              "ce n'est pas une image PNG");

    struct Cas {
        std::string octets;
        std::optional<std::string> raison;
    };
    const std::string abime = "fichier .ico abîmé";
    // Each refused file differs from a good one in one respect. Seventeen images at offset 278
    // stay inside the file, so their number is the cause. Offset 21 overlaps the directory, which
    // ends at 22. A size of 5 from offset 22 ends at 27 in a file of 26 bytes. Cutting at 21 bytes
    // leaves less than a header and one entry.
    for (const Cas& cas : std::vector<Cas>{
             {ico_favicon({{16, 16, 4, 22}}, 4), std::nullopt},
             {ico_favicon({{16, 16, 4, 38}, {32, 32, 4, 42}}, 8), std::nullopt},
             {ico_favicon({{48, 48, 4, 22}}, 4),
              "le .ico doit contenir des images de 16 × 16 ou 32 × 32 pixels (celui-ci : 48 × 48)"},
             {ico_favicon({{0, 0, 4, 22}}, 4),
              "le .ico doit contenir des images de 16 × 16 ou 32 × 32 pixels (celui-ci : 256 × "
              "256)"},
             {ico_favicon({}, 16), abime},
             {ico_favicon(std::vector<Image>(17, {16, 16, 4, 278}), 4), abime},
             {ico_favicon({{16, 16, 4, 21}}, 4), abime},
             {ico_favicon({{16, 16, 0, 22}}, 4), abime},
             {ico_favicon({{16, 16, 5, 22}}, 4), abime},
             {ico_favicon({{16, 16, 4, 22}}, 4, 2), "ce n'est pas un fichier .ico"},
             {ico_favicon({{16, 16, 4, 22}}, 4).substr(0, 21), "ce n'est pas un fichier .ico"},
         })
        EXPECT_EQ(favicon::verifier_ico(cas.octets), cas.raison) << cas.raison.value_or("accepté");
    std::string deux_annoncees = ico_favicon({{16, 16, 4, 22}}, 4);
    // Byte 4 is the low byte of the image count. With two images announced the directory would end
    // at 38, past the 26 bytes of the file.
    deux_annoncees[4] = 2;
    EXPECT_EQ(favicon::verifier_ico(deux_annoncees), abime);
}

TEST_F(Actifs, FaviconTrouveeLienEtPhraseDuDemarrage) {
    EXPECT_EQ(favicon::lien_html(), "");
    EXPECT_EQ(favicon::diagnostic(),
              "Pas de favicon : dépose favicon.ico (16×16 ou 32×32) ou favicon.png (32×32) dans "
              "le dossier ico/.");
    // A 48 × 48 .ico is refused, so the search moves on to the PNG instead of giving up. The PNG
    // is found despite its mixed case, and its link keeps the spelling found on disk.
    ecrire_fichier(dossier("ico") / "favicon.ico", ico_favicon({{48, 48, 4, 22}}, 4));
    ecrire_fichier(dossier("ico") / "FAVICON.Png", png_favicon(32, 32));
    auto trouve = favicon::trouver();
    ASSERT_TRUE(trouve);
    EXPECT_EQ(trouve->type_mime, "image/png");
    std::string lien = favicon::lien_html();
    EXPECT_TRUE(
        lien.starts_with("<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" "
                         "href=\"/favicon?v="));
    EXPECT_TRUE(lien.ends_with("\">\n"));
    EXPECT_EQ(
        favicon::lien_html(favicon::Adresse::Relative),
        "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"../ico/FAVICON.Png\">\n");
    EXPECT_EQ(favicon::diagnostic(), "Favicon : ico/FAVICON.Png");

    // The PNG is still there and still valid: the .ico wins as soon as it is acceptable itself.
    ecrire_fichier(dossier("ico") / "favicon.ico", ico_favicon({{16, 16, 4, 22}}, 4));
    EXPECT_TRUE(
        favicon::lien_html().starts_with("<link rel=\"icon\" type=\"image/x-icon\" href=\""));

    // With both candidates refused, the diagnosis gives each reason, the .ico first.
    ecrire_fichier(dossier("ico") / "favicon.ico", std::string(favicon::TAILLE_MAX + 1, 'x'));
    ecrire_fichier(dossier("ico") / "FAVICON.Png", png_favicon(16, 16));
    EXPECT_EQ(favicon::trouver(), std::nullopt);
    EXPECT_EQ(favicon::diagnostic(),
              "Favicon non utilisé — favicon.ico ignoré : le fichier est trop volumineux (plus de "
              "256 Ko) ; FAVICON.Png ignoré : le PNG doit faire 32 × 32 pixels (celui-ci fait 16 × "
              "16)");
}

TEST_F(Actifs, FaviconDeTailleLimiteEtLiensIgnores) {
    ecrire_fichier(dossier("ico") / "cible.ico", ico_favicon({{16, 16, 4, 22}}, 4));
    // The link leads to a perfectly valid icon and favicon.png is a folder; both are passed over
    // as if absent, so the sentence is "Pas de favicon" and not a refusal.
    fs::create_symlink(dossier("ico") / "cible.ico", dossier("ico") / "favicon.ico");
    fs::create_directories(dossier("ico") / "favicon.png");
    EXPECT_EQ(favicon::diagnostic().substr(0, 15), "Pas de favicon ");
    // The link goes first, so that the next write creates a regular file under that name.
    fs::remove(dossier("ico") / "favicon.ico");
    // 22 bytes of header plus TAILLE_MAX - 22 of data make exactly TAILLE_MAX: the limit itself is
    // accepted, one byte more is not.
    ecrire_fichier(dossier("ico") / "favicon.ico",
                   ico_favicon({{16, 16, static_cast<std::uint32_t>(favicon::TAILLE_MAX - 22), 22}},
                               favicon::TAILLE_MAX - 22));
    EXPECT_TRUE(favicon::trouver());
}

// --- Logo ---

TEST(Logo, NomsEtChoix) {
    // Length limit counted with the extension: 76 + 4 = 80 characters pass, 77 + 4 = 81 do not.
    for (const std::string& nom : std::vector<std::string>{
             "logo.png", "Logo.PNG", "mon-logo (2).png", "été.webp", std::string(76, 'a') + ".png"})
        EXPECT_TRUE(logo::nom_valide(nom)) << nom;
    for (const std::string& nom :
         std::vector<std::string>{".png", "logo", "logo.ico", " logo.png", "logo.png ", "a/b.png",
                                  "logo.", std::string(77, 'a') + ".png"})
        EXPECT_FALSE(logo::nom_valide(nom)) << nom;
    EXPECT_TRUE(logo::choix_valide("auto"));
    EXPECT_TRUE(logo::choix_valide("aucun"));
    // The two keywords are compared with their exact case, unlike file extensions.
    EXPECT_FALSE(logo::choix_valide("AUTO"));
    EXPECT_FALSE(logo::choix_valide("Aucun"));
}

TEST_F(Actifs, LogoTrouveSelonLeChoix) {
    EXPECT_TRUE(logo::lister().empty());
    // The two fixed entries, "auto" and "aucun", are offered even when the folder is empty.
    EXPECT_EQ(logo::options().size(), 2u);
    ecrire_fichier(dossier("logo") / "logo.jpg", "j");
    ecrire_fichier(dossier("logo") / "logo.png", "p");
    ecrire_fichier(dossier("logo") / "mon-logo.webp", "w");
    // Three files compete and the automatic choice prefers logo.png to logo.jpg; mon-logo.webp has
    // to be asked for by name.
    EXPECT_EQ(logo::trouver(), dossier("logo") / "logo.png");
    EXPECT_EQ(logo::trouver("mon-logo.webp"), dossier("logo") / "mon-logo.webp");
    EXPECT_EQ(logo::trouver("aucun"), std::nullopt);
    EXPECT_EQ(logo::trouver("absent.png"), std::nullopt);
    EXPECT_EQ(logo::source(), "/logo");
    // The automatic choice depends on what else is in the folder, so each scenario starts from an
    // empty one.
    fs::remove_all(dossier("logo"));

    ecrire_fichier(dossier("logo") / "logo.svg", "s");
    ecrire_fichier(dossier("logo") / "logo.gif", "g");
    EXPECT_EQ(logo::trouver(), dossier("logo") / "logo.gif");
    fs::remove_all(dossier("logo"));

    ecrire_fichier(dossier("logo") / "logo.ico", "i");
    ecrire_fichier(dossier("logo") / "photo.png", "p");
    ecrire_fichier(dossier("logo") / "A.jpg", "a");
    ecrire_fichier(dossier("logo") / "b.png", "b");
    // Nothing here suits the automatic choice: logo.ico has a refused extension and the other
    // files have another base name. They can still be chosen by name, as the next line shows.
    EXPECT_EQ(logo::source(), std::nullopt);
    EXPECT_EQ(logo::trouver("photo.png"), dossier("logo") / "photo.png");
    // A valid name is not enough: a symbolic link is refused, which keeps the logo from serving a
    // file outside the folder.
    fs::create_symlink("/etc/hostname", dossier("logo") / "dehors.png");
    EXPECT_EQ(logo::trouver("dehors.png"), std::nullopt);
    auto options = logo::options();
    // Guards the four indexes read below; the folder holds more images than those two.
    ASSERT_GE(options.size(), 4u);
    EXPECT_EQ(options[0].first, "auto");
    EXPECT_EQ(options[1].first, "aucun");
    EXPECT_EQ(options[2].first, "A.jpg");
    EXPECT_EQ(options[3].first, "b.png");
}

// --- Sons ---

std::string mp3() {
    // 83 bytes, long enough to pass the minimum size; 63 bytes are refused further down as too
    // short.
    return "ID3" + std::string(80, 'x');
}

TEST(Sons, FamilleEtType) {
    struct Cas {
        std::string debut;
        std::optional<std::string_view> famille;
    };
    // The s suffix keeps the zero bytes inside the string; without it the text would stop after
    // "RIFF". The WAVE and AVI rows show that the tag at byte 8 decides. The ftyp literal is cut
    // in two because a hexadecimal escape swallows following hex digits, and f is one. After 0xFF
    // the second byte separates aac from mp3, so 0xFF alone has no family.
    for (const Cas& cas : std::vector<Cas>{{"ID3", "mp3"},
                                           {"OggS", "ogg"},
                                           {"RIFF\0\0\0\0WAVE"s, "wav"},
                                           {"RIFF\0\0\0\0AVI "s, std::nullopt},
                                           {"fLaC", "flac"},
                                           {"\0\0\0\x18"
                                            "ftypM4A"s,
                                            "mp4"},
                                           {"\x1A\x45\xDF\xA3", "webm"},
                                           {"\xFF\xF1", "aac"},
                                           {"\xFF\xFB", "mp3"},
                                           {"\xFF", std::nullopt},
                                           {"texte", std::nullopt}})
        EXPECT_EQ(sons::famille(cas.debut), cas.famille) << cas.debut;
    EXPECT_EQ(sons::type_mime("x.OPUS"), "audio/ogg");
    EXPECT_EQ(sons::type_mime("x.txt"), "application/octet-stream");
    EXPECT_EQ(sons::type_mime("x"), "application/octet-stream");
}

TEST(Sons, NomPropre) {
    // The folder part goes with either kind of slash, the extension is lowered, and a stem with
    // nothing left becomes "son". In "..__x...y--" the edges are trimmed and three inner dots
    // become two. A cleaned name is not yet an accepted one: enregistrer can still refuse it.
    for (auto [envoye, propre] : std::vector<std::pair<std::string, std::string>>{
             {"C:\\Musique\\Ma chanson.MP3", "Ma chanson.mp3"},
             {"piste #1 (remix).flac", "piste -1 (remix).flac"},
             {"", "son"},
             {"  ..__x...y--.ogg", "x..y.ogg"},
             {"/a/b/***.wav", "son.wav"}})
        EXPECT_EQ(sons::nom_propre(envoye), propre) << envoye;
}

TEST_F(Actifs, EnregistrerUnSon) {
    EXPECT_TRUE(sons::lister().empty());
    EXPECT_FALSE(sons::supprimer("a.mp3"));
    EXPECT_EQ(sons::enregistrer("C:\\Musique\\Ma chanson.MP3", mp3()), "Ma chanson.mp3");
    // Same name and same bytes return the existing file; different bytes take the next free
    // number, so no earlier sound is overwritten.
    EXPECT_EQ(sons::enregistrer("Ma chanson.mp3", mp3()), "Ma chanson.mp3");
    EXPECT_EQ(sons::enregistrer("Ma chanson.mp3", mp3() + "2"), "Ma chanson-2.mp3");
    EXPECT_EQ(sons::enregistrer("Ma chanson.mp3", mp3() + "3"), "Ma chanson-3.mp3");
    // The numbered copies come first because '-' sorts before '.'.
    EXPECT_EQ(sons::lister(),
              (std::vector<std::string>{"Ma chanson-2.mp3", "Ma chanson-3.mp3", "Ma chanson.mp3"}));
    // Walks the raw folder rather than lister(), to catch a working file left behind under another
    // extension.
    for (const fs::directory_entry& entree : fs::directory_iterator(dossier("sons")))
        EXPECT_EQ(entree.path().extension(), ".mp3");

    struct Cas {
        std::string nom, contenu, message;
    };
    const std::string format = "format non accepté : mp3, ogg, opus, wav, m4a, aac, flac ou webm";
    // Each row breaks one rule. ".mp3" has a name but no extension in the sense of a path. The
    // last two rows have valid content and a valid extension, so the name itself is refused: one
    // starts with a parenthesis, the other still holds two dots in a row once cleaned.
    for (const Cas& cas : std::vector<Cas>{
             {".mp3", mp3(), format},
             {"", mp3(), format},
             {"a.txt", mp3(), format},
             {"a.mp3", "ID3" + std::string(60, 'x'), "fichier vide ou trop court"},
             {"a.mp3", "RIFF\0\0\0\0WAVE"s + std::string(80, 'x'),
              "ce fichier n'est pas un son valide (son contenu ne correspond pas à son extension)"},
             {"a.aac", mp3(),
              "ce fichier n'est pas un son valide (son contenu ne correspond pas à son extension)"},
             {"(live).mp3", mp3(), "nom de fichier invalide"},
             {"a...b.mp3", mp3(), "nom de fichier invalide"},
         }) {
        try {
            sons::enregistrer(cas.nom, cas.contenu);
            // ADD_FAILURE notes the problem and lets the remaining rows run, where FAIL would
            // leave the test.
            ADD_FAILURE() << cas.nom;
        } catch (const sons::SonRefuse& refus) {
            EXPECT_EQ(refus.what(), cas.message) << cas.nom;
        }
    }
    EXPECT_EQ(sons::enregistrer("b.aac", "\xFF\xF1" + std::string(80, 'x')), "b.aac");
    EXPECT_EQ(sons::enregistrer("c.mp3", "\xFF\xFB" + std::string(80, 'x')), "c.mp3");
    EXPECT_TRUE(sons::supprimer("c.mp3"));
    EXPECT_FALSE(fs::exists(dossier("sons") / "c.mp3"));
}

TEST_F(Actifs, SonTropLourd) {
    try {
        // 3 + TAILLE_MAX - 2 is one byte over the limit. At that distance the rounded size reads
        // the same as the maximum, hence 60 Mo twice in the message.
        sons::enregistrer("a.mp3", "ID3" + std::string(sons::TAILLE_MAX - 2, 'x'));
        FAIL();
    } catch (const sons::SonRefuse& refus) {
        EXPECT_STREQ(refus.what(), "fichier trop lourd (60 Mo ; 60 Mo au maximum)");
    }
}

TEST_F(Actifs, PlafondDuDossierAussiPourLesCopiesNumerotees) {
    // Written directly to disk, since enregistrer would stop at the cap. Numbers from 1000 to 1249
    // all have four digits, so alphabetical order is also numeric order.
    for (int i = 0; i < 250; ++i)
        ecrire_fichier(dossier("sons") / ("s" + std::to_string(1000 + i) + ".mp3"), mp3());
    ecrire_fichier(dossier("sons") / "notes.txt", "x");
    fs::create_directories(dossier("sons") / "x.mp3");
    fs::create_symlink(dossier("sons") / "s1000.mp3", dossier("sons") / "lien.mp3");
    auto liste = sons::lister();
    // The list is cut at 200 names, s1000 to s1199. lien.mp3 would sort before s1000, so the first
    // name proves that the link was skipped.
    ASSERT_EQ(liste.size(), sons::NB_MAX);
    EXPECT_EQ(liste.front(), "s1000.mp3");
    EXPECT_EQ(liste.back(), "s1199.mp3");
    EXPECT_EQ(sons::chemin("lien.mp3"), std::nullopt);
    EXPECT_EQ(sons::chemin("x.mp3"), std::nullopt);

    const std::string plein = "trop de fichiers dans le dossier sons (200 au maximum)";
    // The second name exists with other bytes: it would need a numbered copy, which is a new file
    // and meets the same cap.
    for (const std::string& nom : std::vector<std::string>{"neuf.mp3", "s1000.mp3"}) {
        try {
            sons::enregistrer(nom, mp3() + "autre");
            ADD_FAILURE() << nom;
        } catch (const sons::SonRefuse& refus) {
            EXPECT_EQ(refus.what(), plein) << nom;
        }
    }
    EXPECT_EQ(sons::enregistrer("s1000.mp3", mp3()), "s1000.mp3") << "mêmes octets : rien à écrire";
}

TEST_F(Actifs, DeuxEnvoisSimultanesNeSEcrasentPas) {
    std::string a, b;
    // Each thread writes its own string, read after the joins. Either one may get x.mp3, so the
    // test asks for two different names and two files, not for a given winner.
    std::thread t1([&] { a = sons::enregistrer("x.mp3", mp3() + "a"); });
    std::thread t2([&] { b = sons::enregistrer("x.mp3", mp3() + "b"); });
    t1.join();
    t2.join();
    EXPECT_NE(a, b);
    EXPECT_EQ(sons::lister().size(), 2u);
}

}  // namespace
