// Le rangement des exports dans le dossier de leur rang : contrôle du nom, du chemin (un dossier
// de rang lié ailleurs est refusé), corps des documents, et les deux routes du programme.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/refus.hpp"

namespace fs = std::filesystem;
namespace export_ = tessilombe::export_;
namespace config = tessilombe::config;

namespace {

// Enough for a PNG here: the export tests look at names, paths and signatures, and none of them
// displays the image.
const std::string PNG_EXPORTE = tests::entete_png(10, 10, 20);

// An empty result means the export was accepted. Only the message is kept, so a test that also
// needs the status has to catch the refusal itself.
std::string refus_d_export(const std::function<void()>& action) {
    try {
        action();
    } catch (const tessilombe::Refus& e) {
        return e.what();
    }
    return "";
}

// Lays out the body that the document export expects: the recto's size on four bytes, high byte
// first, then the two images. The verso needs no size because it is whatever remains. For "a" and
// "b" the result is 00 00 00 01, then a, then b.
std::string corps_document(const std::string& recto, const std::string& verso) {
    std::uint32_t r = static_cast<std::uint32_t>(recto.size());
    std::string corps = {static_cast<char>(r >> 24), static_cast<char>(r >> 16),
                         static_cast<char>(r >> 8), static_cast<char>(r)};
    return corps + recto + verso;
}

class Exports : public ::testing::Test {
  protected:
    // Only builds the path. Tests that place something there themselves must create the folder
    // first.
    fs::path exports() const { return collection_.racine() / "Export"; }
    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
};

}  // namespace

TEST_F(Exports, DossiersPrepares) {
    export_::preparer_dossiers();
    for (const char* dossier : {"Export/L", "Export/UR", "Export/SR", "Export/R", "Export/PC",
                                "Export/C", "logo", "ico", "profil"})
        EXPECT_TRUE(fs::is_directory(collection_.racine() / dossier)) << dossier;
    // This folder is not prepared in advance; it appears with the first export to that rank, as
    // the next test shows.
    EXPECT_FALSE(fs::exists(exports() / "PERSO"));
}

TEST_F(Exports, NomsRefusesOuAdmis) {
    struct Cas {
        std::string code;
        std::string nom;
        std::string phrase;
    };
    // The order of the checks shows in the cases that break several rules: an unknown rank wins
    // over an empty name, and a malformed name such as .L_x wins over the wrong prefix. The length
    // limit is 200 with the prefix: 2 + 198 passes, 2 + 199 does not. The prefix includes the
    // underscore, so Lx is refused.
    const Cas cas[] = {
        {"XX", "", "rang inconnu"},
        {"L", "", "nom de fichier invalide"},
        {"L", "L_" + std::string(198, 'a'), ""},
        {"L", "L_" + std::string(199, 'a'), "nom de fichier invalide"},
        {"L", ".L_x", "nom de fichier invalide"},
        {"L", "L_x\n", "nom de fichier invalide"},
        {"L", "L_a/b", "nom de fichier invalide"},
        {"L", "L_l'été ×", ""},
        {"L", "Lx", "le nom de fichier doit commencer par les lettres du rang"},
        {"L", "R_x", "le nom de fichier doit commencer par les lettres du rang"},
        {"PERSO", "PERSO_x", ""},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(refus_d_export([&] { export_::enregistrer(c.code, c.nom, PNG_EXPORTE); }),
                  c.phrase)
            << c.code << " " << c.nom;
    EXPECT_TRUE(fs::exists(exports() / "PERSO" / "PERSO_x.png"));
    EXPECT_EQ(refus_d_export([] { export_::enregistrer("L", "L_x", tests::entete_jpeg(1, 1)); }),
              "l'image n'est pas un PNG");
    // The 24 bytes subtracted are the header's share, which brings the image exactly to the limit.
    // It is accepted, and a single extra byte below is refused.
    std::string juste = tests::entete_png(1, 1, export_::TAILLE_MAX - 24);
    EXPECT_EQ(export_::enregistrer("L", "L_x", juste), exports() / "L" / "L_x.png");
    // Trop grande, elle est refusée avec le statut du refus de la route (413), pas 400.
    try {
        export_::enregistrer("L", "L_x", juste + "!");
        // Without this line the test would pass silently if no exception were thrown.
        ADD_FAILURE() << "image trop volumineuse acceptée";
    } catch (const tessilombe::Refus& refus) {
        EXPECT_EQ(std::string(refus.what()), "image trop volumineuse");
        EXPECT_EQ(refus.statut(), 413);
    }
    // Les lettres changées : le nom de l'ancienne page est refusé, le nouveau dossier fait.
    config::appliquer(
        "SYMBOLES_PALIERS",
        {{"L", "LEG"}, {"UR", "UR"}, {"SR", "SR"}, {"R", "R"}, {"PC", "PC"}, {"C", "C"}});
    EXPECT_EQ(refus_d_export([] { export_::enregistrer("L", "L_x", PNG_EXPORTE); }),
              "le nom de fichier doit commencer par les lettres du rang");
    // The rank is still requested by its code L, but both the folder and the prefix follow the
    // configured letters.
    EXPECT_EQ(export_::enregistrer("L", "LEG_x", PNG_EXPORTE), exports() / "LEG" / "LEG_x.png");
    // No partial file may remain beside the finished export.
    EXPECT_FALSE(fs::exists(exports() / "L" / "L_x.png.partiel"));
}

TEST_F(Exports, CheminsQuiSortentDuDossierDuRang) {
    tests::DossierTemporaire ailleurs;
    fs::create_directories(exports());
    // Here the rank folder itself is the link, so a check of the file name alone would not notice
    // that the export leaves the tree.
    fs::create_directory_symlink(ailleurs.chemin(), exports() / "R");
    EXPECT_EQ(refus_d_export([] { export_::enregistrer("R", "R_x", PNG_EXPORTE); }),
              "chemin invalide");
    fs::create_directories(exports() / "C");
    std::ofstream(ailleurs.chemin() / "cible.png") << "à garder";
    // Second form: the folder is real, but the target file is a link. Writing through it would
    // replace the contents of cible.png.
    fs::create_symlink(ailleurs.chemin() / "cible.png", exports() / "C" / "C_x.png");
    EXPECT_EQ(refus_d_export([] { export_::enregistrer("C", "C_x", PNG_EXPORTE); }),
              "chemin invalide");
    EXPECT_EQ(tests::lire_fichier(ailleurs.chemin() / "cible.png"), "à garder");
    // Only cible.png is there, so the refused export through the linked folder left neither an
    // image nor a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(ailleurs.chemin()), fs::directory_iterator()),
              1);
}

TEST_F(Exports, CorpsDesDocuments) {
    struct Cas {
        std::string format;
        std::string nom;
        std::string corps;
        std::string phrase;
    };
    // The first case breaks every rule and shows that the format is examined first; PDF in
    // capitals is unknown too. Three bytes cannot hold the size field, hence a different message
    // from the case that announces a recto of 9 bytes and supplies only 5.
    const Cas cas[] = {
        {"odt", "pas bon", "", "format inconnu"},
        {"PDF", "L_x", corps_document("a", "b"), "format inconnu"},
        {"docx", "R_x", corps_document("a", "b"),
         "le nom de fichier doit commencer par les lettres du rang"},
        {"pdf", "L_x", "abc", "données invalides"},
        {"pdf", "L_x", corps_document("", "verso"), "recto ou verso manquant"},
        {"pdf", "L_x", corps_document("recto", ""), "recto ou verso manquant"},
        {"pdf", "L_x", std::string("\0\0\0\x09", 4) + "recto", "recto ou verso manquant"},
        {"pdf", "L_x", corps_document(PNG_EXPORTE, tests::entete_jpeg(1, 1)),
         "l'image n'est pas un JPEG"},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(
            refus_d_export([&] { export_::enregistrer_document(c.format, "L", c.nom, c.corps); }),
            c.phrase)
            << c.format << " " << c.nom;
    // The refusals must come before the file is created, since several cases use this very name.
    EXPECT_FALSE(fs::exists(exports() / "L" / "L_x.pdf"));
}

TEST_F(Exports, RoutesDuProgramme) {
    auto table = tessilombe::projet::routes_du_programme(tests::fils_du_programme());
    // The announced length is independent of the body, which lets a case declare more than it
    // sends. With nullopt, no length is added here.
    auto poster = [&](std::string cible, std::string corps, std::optional<std::string> longueur) {
        tests::RequeteMemoire requete;
        requete.cible = std::move(cible);
        requete.corps = std::move(corps);
        if (longueur) requete.entetes.push_back({"Content-Length", *longueur});
        return tests::aiguiller(requete, table);
    };
    auto vide = poster("/export?rarete=L&fichier=L_x", "", "0");
    EXPECT_EQ(vide.statut, 400);
    EXPECT_EQ(vide.json()["erreur"], "corps vide");
    // 41943041 is 40 × 1024 × 1024 + 1. The refusal rests on the header alone, and the count of
    // bytes read must stay at zero.
    auto lourd = poster("/export-document?rarete=L&fichier=L_x&format=pdf", "", "41943041");
    EXPECT_EQ(lourd.statut, 413);
    EXPECT_EQ(lourd.json()["erreur"], "image trop volumineuse");
    EXPECT_EQ(lourd.octets_lus, 0u);
    // Three bytes arrive out of the fifty announced, so the body ends early and must not be saved
    // as if complete.
    EXPECT_EQ(poster("/export?rarete=L&fichier=L_x", "abc", "50").json()["erreur"],
              "envoi interrompu");

    auto png = poster("/export?rarete=L&fichier=L_Tour%20Eiffel", PNG_EXPORTE, std::nullopt);
    EXPECT_EQ(png.statut, 200) << png.corps;
    // The %20 of the address has become a space in the file name, and the path returned is
    // relative to the collection's root.
    EXPECT_EQ(png.json(), (nlohmann::ordered_json{{"fichier", "Export/L/L_Tour Eiffel.png"}}));
    std::string jpeg = tests::jpeg_reel(100, 140);
    auto docx = poster("/export-document?rarete=C&fichier=C_x&format=docx",
                       corps_document(jpeg, jpeg), std::nullopt);
    EXPECT_EQ(docx.json(), (nlohmann::ordered_json{{"fichier", "Export/C/C_x.docx"}}));
    // A missing fichier parameter gets the same answer as an empty name.
    EXPECT_EQ(poster("/export?rarete=L", PNG_EXPORTE, std::nullopt).json()["erreur"],
              "nom de fichier invalide");
    // Un dossier de rang qui ne peut pas être créé : une erreur d'écriture.
    fs::create_directories(exports());
    // An ordinary file occupies the folder's name, so the folder cannot be created. This is a
    // failure of the server's disk and not of the request, hence 500 rather than 400.
    std::ofstream(exports() / "SR") << "un fichier";
    auto echec = poster("/export?rarete=SR&fichier=SR_x", PNG_EXPORTE, std::nullopt);
    EXPECT_EQ(echec.statut, 500);
    // Only the fixed beginning is compared, so the test does not depend on the wording of the
    // detail after it.
    EXPECT_TRUE(echec.json()["erreur"].get<std::string>().starts_with("écriture impossible : "));
}
