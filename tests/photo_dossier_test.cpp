// Les fichiers du dossier profil (mise de côté, enregistrement, installation, suppression), le
// cadrage et sa formule, l'avatar et le carré partagé, sur un vrai dossier et une vraie base.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/photo.hpp"

namespace fs = std::filesystem;
namespace photo = tessilombe::photo;
namespace base = tessilombe::base;
using nlohmann::ordered_json;

namespace {

// Each test gets a new temporary collection. The photo functions receive no path, so the tests
// rely on them working in the `profil` folder of this collection.
class Photo : public ::testing::Test {
  protected:
    fs::path dossier() const { return collection_.racine() / "profil"; }
    // Creates the folder when needed. The stream is a temporary, closed at the end of the
    // statement, so the bytes are on disk before the next call. The name and the content are free
    // to disagree.
    void deposer(const std::string& nom, const std::string& octets) {
        fs::create_directories(dossier());
        std::ofstream(dossier() / nom, std::ios::binary) << octets;
    }
    // Sorted, because the order of a directory walk is not specified. Folders and links are listed
    // too, and a missing folder gives an empty list.
    std::vector<std::string> fichiers() const {
        std::vector<std::string> noms;
        if (!fs::exists(dossier())) return noms;
        for (const auto& entree : fs::directory_iterator(dossier()))
            noms.push_back(entree.path().filename().string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }
    // Moves the file's date back from its present value, which makes "the most recent" certain
    // without waiting.
    void vieillir(const std::string& nom, std::chrono::seconds age) {
        fs::last_write_time(dossier() / nom, fs::last_write_time(dossier() / nom) - age);
    }
    tests::CollectionTemporaire collection_;
};

const std::string PNG_PROFIL = tests::entete_png(800, 600, 16);
const std::string JPEG = tests::entete_jpeg(1000, 3000);

// The parameters are JSON values rather than numbers, so that a test can pass null, a boolean or a
// text.
ordered_json cadrage_json(ordered_json zoom, ordered_json x, ordered_json y, ordered_json ratio) {
    return {{"zoom", zoom}, {"x", x}, {"y", y}, {"ratio", ratio}};
}

// Only PhotoRefusee becomes a phrase; a disk error goes through, since it is not a refusal. Empty
// string when nothing was refused.
std::string refus(const std::function<void()>& action) {
    try {
        action();
    } catch (const photo::PhotoRefusee& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(Photo, RechercheDesFamilles) {
    EXPECT_FALSE(photo::trouver());  // pas de dossier
    // The suffix is recognised whatever its case. What follows must be ignored: a foreign suffix,
    // a partial file, an empty file, a folder, and a link even though it leads to a real photo.
    deposer("PROFILE.PNG", PNG_PROFIL);
    deposer("profile.txt", PNG_PROFIL);
    deposer("profile.png.partiel", PNG_PROFIL);
    deposer("profile.gif", "");  // vide
    fs::create_directories(dossier() / "profile.bmp");
    fs::create_symlink(dossier() / "PROFILE.PNG", dossier() / "profile.webp");
    EXPECT_EQ(photo::trouver(), dossier() / "PROFILE.PNG");
    deposer("profile.jpg", JPEG);
    // With two valid photos, the most recent wins. The 10 seconds settle the order even if both
    // were written within the same tick of the file clock.
    vieillir("PROFILE.PNG", std::chrono::seconds(10));
    EXPECT_EQ(photo::trouver(), dossier() / "profile.jpg");
    // Previews and shared squares have their own names: a profile photo never stands in for them.
    EXPECT_FALSE(photo::trouver_apercu());
    EXPECT_FALSE(photo::trouver_partage());
}

TEST_F(Photo, MiseDeCoteRemplaceLesApercusSeulement) {
    deposer("profile.jpg", JPEG);
    // Two older previews with other spellings and suffixes: both must go, or a later search could
    // find the wrong one.
    deposer("_apercu.JPG", JPEG);
    deposer("_APERCU.gif", JPEG);
    auto infos = photo::mettre_de_cote(JPEG);
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"_apercu.jpg", "profile.jpg"}));
    // The ratio is width over height to five decimals: 1000 / 3000 gives 0.33333. The version
    // changes from one run to the next, so it is copied from the result.
    ordered_json attendu = {{"ext", "jpg"},          {"largeur", 1000},
                            {"hauteur", 3000},       {"ratio", 0.33333},
                            {"taille", JPEG.size()}, {"version", infos.version}};
    // Equality of ordered_json also takes the order of the keys into account.
    EXPECT_EQ(ordered_json(infos), attendu);
    photo::mettre_de_cote(PNG_PROFIL);
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"_apercu.png", "profile.jpg"}));
    // The content is judged before anything is deleted, so a refused file leaves the previous
    // preview in place.
    EXPECT_FALSE(refus([] { photo::mettre_de_cote("pas une image"); }).empty());
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"_apercu.png", "profile.jpg"}));
    auto sans =
        photo::mettre_de_cote(std::string("\0\0\0\x1C", 4) + "ftypavif" + std::string(16, '\0'));
    // Unknown dimensions are written as null instead of being left out, and the ratio follows
    // them.
    EXPECT_TRUE(ordered_json(sans)["largeur"].is_null());
    EXPECT_TRUE(ordered_json(sans)["ratio"].is_null());
    photo::abandonner();
    photo::abandonner();  // rien à abandonner : rien ne se passe
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"profile.jpg"}));
}

TEST_F(Photo, UneEcritureOuUnRenommageQuiEchoueGardeLAnciennePhoto) {
    auto conn = base::connexion_rapide();
    deposer("profile.jpg", JPEG);
    photo::mettre_de_cote(PNG_PROFIL);
    // Un dossier sous le nom de la cible : le renommage échoue.
    fs::create_directories(dossier() / "profile.png" / "plein");
    // The bytes are PNG, so the target is profile.png, and a folder that is not empty cannot be
    // replaced by a file. The error is a disk error, not a PhotoRefusee.
    EXPECT_THROW(photo::enregistrer(conn, cadrage_json(1, 50, 50, nullptr)), std::system_error);
    // The old photo may only be deleted after the rename has succeeded. The preview stays as well,
    // so the user can save again without choosing the image anew.
    EXPECT_EQ(photo::trouver(), dossier() / "profile.jpg");
    EXPECT_TRUE(photo::trouver_apercu());
    // Un dossier sous le nom du fichier partiel : l'écriture échoue.
    fs::remove_all(dossier() / "profile.png");
    fs::create_directories(dossier() / "profile.png.partiel" / "plein");
    tests::DossierTemporaire source;
    // PNG bytes under a .jpeg name, in a folder outside the collection.
    std::ofstream(source.chemin() / "photo.jpeg", std::ios::binary) << PNG_PROFIL;
    EXPECT_THROW(photo::installer_depuis(source.chemin() / "photo.jpeg"), std::system_error);
    EXPECT_EQ(photo::trouver(), dossier() / "profile.jpg");
    fs::remove_all(dossier() / "profile.png.partiel");
    // Le contenu décide du suffixe ; l'ancienne photo part une fois la nouvelle en place.
    EXPECT_EQ(photo::installer_depuis(source.chemin() / "photo.jpeg"), dossier() / "profile.png");
    // Installing from a path does not go through the preview, which is left as it was.
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"_apercu.png", "profile.png"}));
}

TEST_F(Photo, EnregistrerPuisRecadrerPuisSupprimer) {
    auto conn = base::connexion_rapide();
    EXPECT_EQ(refus([&] { photo::enregistrer(conn, cadrage_json(1, 50, 50, nullptr)); }),
              "aucune image choisie (elle a peut-être expiré) : choisis-la de nouveau");
    deposer("profile.gif", JPEG);
    // The unusual spelling of the suffix is normalised on saving, where the file becomes
    // profile.jpg.
    deposer("_apercu.JPEG", tests::entete_jpeg(800, 600));
    // The ratio sent, 1.5, differs on purpose from that of the 800 × 600 file: the state returned
    // must follow the file.
    photo::EtatPhoto etat = photo::enregistrer(conn, cadrage_json(1.5, 50, 25, 1.5));
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"profile.jpg"}));
    EXPECT_TRUE(etat.existe);
    EXPECT_EQ(etat.nom, "profile.jpg");
    EXPECT_DOUBLE_EQ(etat.ratio, 800.0 / 600.0);  // lu dans le fichier
    EXPECT_GT(etat.version, 0);
    // Saving used up the preview, so a second save has nothing left to take.
    EXPECT_EQ(refus([&] { photo::enregistrer(conn, cadrage_json(1, 50, 50, nullptr)); }),
              "aucune image choisie (elle a peut-être expiré) : choisis-la de nouveau");
    etat = photo::recadrer(conn, cadrage_json(2, 0, 100, nullptr));
    EXPECT_EQ(etat.zoom, 2.0);
    // The preference holds the ratio that was sent, not the one read from the file, and a
    // reframing with a null ratio leaves it unchanged.
    EXPECT_EQ(tessilombe::parametres::lire_preference(conn, "profil.photo_ratio", 0), 1.5);
    etat = photo::supprimer(conn);
    EXPECT_TRUE(fichiers().empty());
    // Deletion also resets the framing: without a photo, the state returns to its default values
    // instead of keeping zoom 2 and position 0, 100.
    EXPECT_EQ(ordered_json(etat), (ordered_json{{"existe", false},
                                                {"nom", nullptr},
                                                {"zoom", 1.0},
                                                {"x", 50.0},
                                                {"y", 50.0},
                                                {"ratio", 1.0},
                                                {"version", 0}}));
    EXPECT_EQ(refus([&] { photo::recadrer(conn, cadrage_json(1, 50, 50, nullptr)); }),
              "il n'y a pas de photo de profil");
}

TEST(PhotoCadrage, ValeursRefuseesEtArrondies) {
    struct Cas {
        // Each value is JSON so that wrong types can be tried; `refus` holds the name of the field
        // expected in the phrase.
        ordered_json zoom, x, y, ratio;
        std::string refus;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infini = std::numeric_limits<double>::infinity();
    // Only numbers are accepted: true, "50" and null are refused, though null is allowed for the
    // ratio. NaN and infinity need their own check, as NaN makes every ordered comparison false.
    // 4.0001 would round to 4 but is refused, so the limits apply before rounding. When zoom and x
    // are both wrong, the zoom is named.
    const Cas cas[] = {
        {true, 50, 50, nullptr, "zoom"}, {1, false, 50, nullptr, "x"},
        {1, 50, "50", nullptr, "y"},     {4.0001, 50, 50, nullptr, "zoom"},
        {1, -0.01, 50, nullptr, "x"},    {1, 100.01, 50, nullptr, "x"},
        {nan, 50, 50, nullptr, "zoom"},  {1, infini, 50, nullptr, "x"},
        {1, 50, 50, 0.04, "ratio"},      {0, -1, 50, nullptr, "zoom"},
        {1, 50, nullptr, nullptr, "y"},  {1, 50, 50, ordered_json::array(), "ratio"},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(refus([&] { photo::cadrage_valide(c.zoom, c.x, c.y, c.ratio); }),
                  "positionnement invalide (" + c.refus + ")")
            << c.zoom << " " << c.x << " " << c.y << " " << c.ratio;
    // Three decimals for the zoom, two for the position, five for the ratio.
    auto c = photo::cadrage_valide(1.23456, 33.333, 66.666, 1.333333);
    EXPECT_EQ(c.zoom, 1.235);
    EXPECT_EQ(c.x, 33.33);
    EXPECT_EQ(c.y, 66.67);
    EXPECT_EQ(c.ratio, 1.33333);
    // The limits themselves are accepted, and a null ratio stays absent instead of taking a
    // default value.
    auto bornes = photo::cadrage_valide(1, 0, 100, nullptr);
    EXPECT_EQ(bornes.zoom, 1.0);
    EXPECT_FALSE(bornes.ratio);
    EXPECT_EQ(photo::cadrage_valide(1.0005, 0.125, 50, nullptr).zoom, 1.0);
    // 0.125 is exact in binary, hence a true tie: it goes to the even digit, 0.12, where rounding
    // half up would give 0.13.
    EXPECT_EQ(photo::cadrage_valide(4.0, 0.125, 50, nullptr).x, 0.12);
}

TEST(PhotoCadrage, PlaceDeLImage) {
    struct Cas {
        double zoom, x, y;
        std::optional<double> ratio;
        std::string style;
    };
    // The short side fills the frame and the zoom multiplies both. In the first case, the width is
    // 100 × 1.5 × 1.5 = 225 and the height 150; the overflow of 125 and 50 is then shifted by x =
    // 50 % and y = 25 %, giving -62.5 and -12.5. Below a ratio of 1 the height grows instead: 200
    // / 0.8 = 250. A missing or out-of-range ratio counts as 1. A zero shift is written without a
    // minus sign.
    const Cas cas[] = {
        {1.5, 50, 25, 1.5, "width:225.000%;height:150.000%;left:-62.500%;top:-12.500%"},
        {1, 50, 50, 0.5, "width:100.000%;height:200.000%;left:0.000%;top:-50.000%"},
        {1, 50, 50, std::nullopt, "width:100.000%;height:100.000%;left:0.000%;top:0.000%"},
        {2, 0, 0, 1, "width:200.000%;height:200.000%;left:0.000%;top:0.000%"},
        {2, 100, 100, 0.8, "width:200.000%;height:250.000%;left:-100.000%;top:-150.000%"},
        {1, 50, 50, 0, "width:100.000%;height:100.000%;left:0.000%;top:0.000%"},
        {1, 50, 50, 25, "width:100.000%;height:100.000%;left:0.000%;top:0.000%"},
        {1, 50, 50, 0.01, "width:100.000%;height:100.000%;left:0.000%;top:0.000%"},
    };
    for (const Cas& c : cas) EXPECT_EQ(photo::style(c.zoom, c.x, c.y, c.ratio), c.style);
}

TEST_F(Photo, AvatarEtCarrePartage) {
    auto conn = base::connexion_rapide();
    // Without a photo data-partage is 1: there is no square to produce. It drops to 0 once a photo
    // is saved without its square.
    EXPECT_EQ(photo::html_avatar(conn),
              "<div class=\"profil-photo\" id=\"profil-photo\" data-existe=\"0\" data-zoom=\"1\" "
              "data-x=\"50\" data-y=\"50\" data-ratio=\"1.00000\" data-version=\"0\" "
              "data-partage=\"1\"><button type=\"button\" class=\"profil-photo__bouton\" "
              "id=\"profil-photo-modifier\" aria-label=\"Ajouter une photo de profil\" "
              "title=\"Ajouter une photo de profil\"><span class=\"profil-photo__cercle "
              "profil-photo__cercle--vide\"><span class=\"profil-photo__plus\" "
              "aria-hidden=\"true\"></span><span class=\"profil-photo__libelle\">Photo de "
              "profil</span></span></button></div>");
    std::string carre = tests::entete_png(512, 512, 100);
    // A square only makes sense beside a photo, so a valid one is refused here.
    EXPECT_EQ(refus([&] { photo::enregistrer_partage(conn, carre); }),
              "il n'y a pas de photo de profil");
    photo::mettre_de_cote(PNG_PROFIL);
    auto etat = photo::enregistrer(conn, cadrage_json(1.5, 50, 25, nullptr));
    std::string avatar = photo::html_avatar(conn);
    EXPECT_NE(avatar.find("data-ratio=\"1.33333\""), std::string::npos);
    EXPECT_NE(avatar.find("data-partage=\"0\""), std::string::npos);
    // With no ratio sent, that of the 800 × 600 file is used: 150 × 1.33333 gives a width of 200
    // %, and x = 50 moves the overflow of 100 by half. The version in the address makes the
    // browser ask for the image again when it changes.
    EXPECT_NE(avatar.find("<img class=\"profil-photo__image\" src=\"/profil-photo?v=" +
                          std::to_string(etat.version) +
                          "\" alt=\"Photo de profil\" style=\"width:200.000%;height:150.000%;"
                          "left:-50.000%;top:-12.500%\" draggable=\"false\"></span><span "
                          "class=\"profil-photo__crayon\" aria-hidden=\"true\">✎</span>"),
              std::string::npos);
    EXPECT_FALSE(photo::partage_pour_le_hall());

    const std::string taille = "la version partagée est vide ou trop lourde (400 Ko au maximum)";
    const std::string cotes = "dimensions refusées (de 64 à 1024 pixels de côté)";
    struct Cas {
        std::string octets;
        std::string phrase;
    };
    // An empty square and one that is a byte too heavy share the same phrase. GIF is refused here
    // although it is accepted as a profile photo. The sides 63 and 1025 frame the range on both
    // ends, and 64 × 1024 passes: the image does not have to be square.
    const Cas cas[] = {
        {"", taille},
        {tests::entete_png(1024, 1024, photo::PARTAGE_MAX + 1 - 24), taille},
        {"GIF89a" + std::string(20, '\x40'),
         "la version partagée doit être une image png, jpg ou webp"},
        {tests::entete_png(63, 63), cotes},
        {tests::entete_png(1025, 1025), cotes},
        {tests::entete_png(64, 1024), ""},
        {tests::entete_png(1024, 1024, photo::PARTAGE_MAX - 24), ""},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(refus([&] { photo::enregistrer_partage(conn, c.octets); }), c.phrase);
    // The accepted cases of the loop left a PNG square behind; this JPEG must replace it, not sit
    // beside it.
    photo::enregistrer_partage(conn, tests::entete_jpeg(200, 100));
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"profile.png", "profile_partage.jpg"}));
    // The signature joins the version, zoom, x, y and ratio. The square is up to date as long as
    // these match the ones it was made for.
    EXPECT_EQ(photo::signature_actuelle(conn), std::to_string(etat.version) + "|1.5|50|25|1.33333");
    EXPECT_TRUE(photo::partage_a_jour(conn));
    auto remis = photo::partage_pour_le_hall();
    // Stops the test here if nothing is returned, as the next lines read through the optional.
    ASSERT_TRUE(remis);
    EXPECT_EQ(remis->octets, tests::entete_jpeg(200, 100));
    EXPECT_EQ(remis->type_mime, "image/jpeg");
    EXPECT_EQ(remis->empreinte.size(), 16u);
    EXPECT_NE(photo::html_avatar(conn).find("data-partage=\"1\""), std::string::npos);

    // Revenue d'une sauvegarde (le fichier réécrit), puis recadrée : le carré ne correspond plus,
    // mais reste remis aux pairs jusqu'au suivant, plutôt qu'aucune photo.
    const fs::path photo_actuelle = *photo::trouver();
    fs::last_write_time(photo_actuelle,
                        fs::last_write_time(photo_actuelle) - std::chrono::hours(24));
    // Being up to date and being handed out are two separate questions: the old date breaks the
    // match, yet the same square, with the same fingerprint, still goes out.
    EXPECT_FALSE(photo::partage_a_jour(conn));
    ASSERT_TRUE(photo::partage_pour_le_hall());
    EXPECT_EQ(photo::partage_pour_le_hall()->empreinte, remis->empreinte);
    // A new framing gives a second reason for the mismatch, and the bytes handed out still do not
    // change.
    photo::recadrer(conn, cadrage_json(2, 50, 25, nullptr));
    EXPECT_FALSE(photo::partage_a_jour(conn));
    ASSERT_TRUE(photo::partage_pour_le_hall());
    EXPECT_EQ(photo::partage_pour_le_hall()->octets, remis->octets);
    // Sans la photo (ôtée à la main), son carré n'est plus remis.
    fs::rename(photo_actuelle, dossier() / "ailleurs.bin");
    EXPECT_FALSE(photo::partage_pour_le_hall());
    // Put back so that the deletion below has a photo to delete.
    fs::rename(dossier() / "ailleurs.bin", photo_actuelle);
    photo::supprimer(conn);
    EXPECT_FALSE(photo::partage_a_jour(conn));
    EXPECT_FALSE(photo::partage_pour_le_hall());
    // The default "?" tells a preference that was emptied from one that was never written.
    EXPECT_EQ(tessilombe::parametres::lire_preference(conn, "profil.photo_partagee", "?"), "");
}

TEST_F(Photo, PurgeDUnApercuOublie) {
    // Starts from the real time because the file dates come from the system, not from this clock.
    auto horloge =
        std::make_shared<tessilombe::horloge::HorlogeManuelle>(std::chrono::system_clock::now());
    tessilombe::horloge::remplacer(horloge);
    photo::mettre_de_cote(PNG_PROFIL);
    auto ecrit = fs::last_write_time(dossier() / "_apercu.png");
    // The limit is counted from the file's own date, converted from the file clock to the system
    // clock. At exactly 86400 seconds, one day, the preview is still kept.
    horloge->regler(std::chrono::file_clock::to_sys(ecrit) + std::chrono::seconds(86400));
    photo::purger_apercu_ancien();
    EXPECT_TRUE(photo::trouver_apercu());
    // One millisecond past the day is enough: the comparison is strict.
    horloge->avancer(std::chrono::milliseconds(1));
    photo::purger_apercu_ancien();
    EXPECT_FALSE(photo::trouver_apercu());
    // Undoes the replacement made above; otherwise later tests in the same process would run on
    // this stopped clock.
    tessilombe::horloge::remplacer(nullptr);
}
