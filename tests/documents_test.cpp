// Les documents à imprimer : lecture des en-têtes JPEG écrits à la main, taille sur papier, PDF
// octet par octet puis lu par qpdf et poppler, DOCX lu par zipinfo, xmllint et un LibreOffice
// sans écran qui le convertit (profil à lui dans un dossier temporaire, durée bornée).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/documents.hpp"
#include "tessilombe/refus.hpp"

namespace fs = std::filesystem;
namespace documents = tessilombe::documents;
namespace config = tessilombe::config;

namespace {

// Builds two bytes with the high one first, the order JPEG headers use: 744 is 0x02E8 and becomes
// 02 E8. Only the low 16 bits survive, so callers must stay at or below 65535.
std::string seize(unsigned valeur) {
    return {static_cast<char>(valeur >> 8), static_cast<char>(valeur & 0xFF)};
}

// Un segment : marqueur, longueur (elle-même comprise), contenu.
std::string segment(unsigned char marqueur, const std::string& contenu) {
    // The length field counts its own two bytes but not the marker, hence the + 2. A
    // three-component frame holds 15 bytes of content and therefore announces 17.
    return std::string("\xFF") + static_cast<char>(marqueur) + seize(contenu.size() + 2) + contenu;
}

// Height comes before width in a frame header. Each component then takes three filler bytes, so
// the size of the segment always agrees with the announced component count.
std::string trame(unsigned largeur, unsigned hauteur, int composantes, unsigned char sof = 0xC0) {
    return segment(sof, "\x08" + seize(hauteur) + seize(largeur) + static_cast<char>(composantes) +
                            std::string(3 * composantes, '\x11'));
}

// SOI, APP0, tables de quantification et de Huffman, puis la trame.
std::string jpeg(unsigned largeur, unsigned hauteur, int composantes = 3,
                 unsigned char sof = 0xC0) {
    // The explicit length 7 keeps the zero byte that follows JFIF, which a plain C string would
    // cut. APP0 thus holds 14 bytes and announces 16, with the low length byte at offset 5 of the
    // file. The frame comes last, which the tests rely on when they search for it or cut it.
    return "\xFF\xD8" + segment(0xE0, std::string("JFIF\0\1\1", 7) + std::string(7, '\0')) +
           segment(0xDB, std::string(65, '\x01')) + segment(0xC4, std::string(20, '\x02')) +
           trame(largeur, hauteur, composantes, sof);
}

// Turns a refusal into its message so that a table can hold accepted and refused cases side by
// side, with an empty string meaning that nothing was refused. Any other exception type passes
// through and fails the test.
std::string refus(const std::function<void()>& action) {
    try {
        action();
    } catch (const tessilombe::Refus& e) {
        return e.what();
    }
    return "";
}

// A code of -1 means there is no exit status: the pipe could not be opened, or the shell did not
// end normally.
struct Sortie {
    int code;
    std::string texte;
};

// La commande, sa sortie standard et son code de fin.
Sortie lancer(const std::string& commande) {
    Sortie sortie{-1, {}};
    // Standard error joins the same pipe, so the text printed with a failed assertion includes the
    // tool's own complaints. The command goes through the shell, which reports a missing program
    // as code 127.
    FILE* flux = popen((commande + " 2>&1").c_str(), "r");
    if (!flux) return sortie;
    char tampon[4096];
    std::size_t lus;
    while ((lus = std::fread(tampon, 1, sizeof tampon, flux)) > 0) sortie.texte.append(tampon, lus);
    // Called only after reading to the end: a child that writes more than the pipe can hold would
    // otherwise block and never finish.
    int etat = pclose(flux);
    sortie.code = WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
    return sortie;
}

// Les mots de chaque ligne de la sortie qui en compte au moins `minimum`.
std::vector<std::vector<std::string>> lignes(const std::string& texte, std::size_t minimum) {
    std::vector<std::vector<std::string>> resultat;
    std::istringstream flux(texte);
    for (std::string ligne; std::getline(flux, ligne);) {
        // Splitting on any run of blanks lets the tests address columns by index. The minimum
        // guarantees that those indexes exist, and drops shorter title or separator lines.
        std::istringstream mots(ligne);
        std::vector<std::string> champs;
        for (std::string mot; mots >> mot;) champs.push_back(mot);
        if (champs.size() >= minimum) resultat.push_back(champs);
    }
    return resultat;
}

// La valeur d'un champ « Nom: valeur » de pdfinfo.
std::string champ(const std::string& texte, const std::string& nom) {
    std::istringstream flux(texte);
    // The colon is part of the match, so asking for one name cannot pick a longer one that starts
    // the same way. An absent field gives an empty string, which fails the caller's comparison.
    for (std::string ligne; std::getline(flux, ligne);)
        if (ligne.starts_with(nom + ":")) {
            std::string valeur = ligne.substr(nom.size() + 1);
            return valeur.substr(valeur.find_first_not_of(' '));
        }
    return "";
}

void ecrire_octets(const fs::path& fichier, const std::string& octets) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an external tool opens it.
    std::ofstream(fichier, std::ios::binary) << octets;
}

// Bounds are inclusive, so a width is droite - gauche + 1. The page width takes part in the
// equality too: two equal frames also come from pages equally wide.
struct Cadre {
    int gauche, haut, droite, bas;
    int largeur_page;
    bool operator==(const Cadre&) const = default;
};

// Le rectangle des pixels non blancs de chaque page, rendue en gris à 50 points par pouce.
std::vector<Cadre> cadres_des_pages(const fs::path& pdf, const fs::path& dossier) {
    auto rendu = lancer("pdftoppm -r 50 -gray " + pdf.string() + " " + (dossier / "page").string());
    EXPECT_EQ(rendu.code, 0) << rendu.texte;
    std::vector<Cadre> cadres;
    // The tool numbers its images from 1, without zero padding below ten pages, so the first
    // missing number marks the end. The folder must hold no images from an earlier rendering, or
    // they would be counted as pages.
    for (int page = 1;; ++page) {
        fs::path fichier = dossier / ("page-" + std::to_string(page) + ".pgm");
        if (!fs::exists(fichier)) break;
        std::ifstream flux(fichier, std::ios::binary);
        std::string magie;
        int largeur = 0, hauteur = 0, maximum = 0;
        flux >> magie >> largeur >> hauteur >> maximum;
        // Exactly one whitespace byte separates the header from the pixels. Skipping more could
        // swallow a first pixel whose value happens to be a blank.
        flux.get();
        std::string pixels(static_cast<std::size_t>(largeur * hauteur), '\0');
        flux.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        // Starts inside out, so that the first dark pixel sets all four bounds at once. An
        // entirely white page keeps -1 on the right and at the bottom.
        Cadre c{largeur, hauteur, -1, -1, largeur};
        // Pixels are read as unsigned because white, 255, would be -1 as a signed char and count
        // as dark. Values of 200 and more are ignored, which leaves out the faintest edge
        // smoothing.
        for (int y = 0; y < hauteur; ++y)
            for (int x = 0; x < largeur; ++x)
                if (static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * largeur + x)]) <
                    200)
                    c = {std::min(c.gauche, x), std::min(c.haut, y), std::max(c.droite, x),
                         std::max(c.bas, y), largeur};
        cadres.push_back(c);
    }
    return cadres;
}

// Only the tests that need a configuration or files use this fixture; the header tests work on
// strings alone. They carry another suite name because GoogleTest does not let TEST and TEST_F
// share one.
class Documents : public ::testing::Test {
  protected:
    fs::path dossier() const { return travail_.chemin(); }
    tests::CollectionTemporaire collection_{tests::CollectionTemporaire::Schema::Non};
    tests::DossierTemporaire travail_;
};

}  // namespace

TEST(DocumentsJpeg, LectureDesEnTetes) {
    std::string remplissage = jpeg(10, 20);
    // Gives FF FF FF C0: extra FF bytes before a marker are legal padding and must be skipped.
    // Searching from the end finds the frame, the last segment.
    remplissage.insert(remplissage.rfind("\xFF\xC0"), "\xFF\xFF");
    std::string longueur_fausse = jpeg(10, 20);
    longueur_fausse[5] = '\x20';  // APP0 annoncé trop long : on tombe hors d'un marqueur
    std::string coupe = jpeg(10, 20);
    // Removes the nine component bytes and the component count. The table entry cuts two more, the
    // width, so the frame stops after its height although its length still announces 17.
    coupe.resize(coupe.size() - 3 * 3 - 1);  // la trame perd ses derniers octets
    // A non-empty refus makes the loop skip attendu, which is why refused cases leave it empty.
    struct Cas {
        std::string nom;
        std::string octets;
        documents::EnteteJpeg attendu;
        std::string refus;
    };
    // The signature alone is recognised as a JPEG and fails later, for want of dimensions, unlike
    // the PNG. A zero width is read without a refusal here.
    const Cas cas[] = {
        {"png", tests::entete_png(10, 10), {}, "l'image n'est pas un JPEG"},
        {"FF D8 FF seuls", "\xFF\xD8\xFF", {}, "JPEG sans dimensions"},
        {"de base", jpeg(744, 1039), {744, 1039, 3}, ""},
        {"progressif", jpeg(300, 200, 3, 0xC2), {300, 200, 3}, ""},
        {"remplissage FF FF", remplissage, {10, 20, 3}, ""},
        {"gris", jpeg(10, 20, 1), {10, 20, 1}, ""},
        {"largeur nulle", jpeg(0, 20), {0, 20, 3}, ""},
        {"trame coupée", coupe.substr(0, coupe.size() - 2), {}, "JPEG sans dimensions"},
        {"longueur fausse", longueur_fausse, {}, "JPEG illisible"},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(refus([&] { documents::lire_jpeg(c.octets); }), c.refus) << c.nom;
        if (!c.refus.empty()) continue;
        auto lu = documents::lire_jpeg(c.octets);
        EXPECT_EQ(lu.largeur, c.attendu.largeur) << c.nom;
        EXPECT_EQ(lu.hauteur, c.attendu.hauteur) << c.nom;
        EXPECT_EQ(lu.composantes, c.attendu.composantes) << c.nom;
    }
}

TEST_F(Documents, TailleSurPapierEtPreparation) {
    const std::string grande = "la carte est trop grande pour la feuille";
    // These sizes sit on the limit. At 300 pixels per inch, 2433 pixels make 205.99 mm and 2434
    // make 206.08; 3460 make 292.95 mm and 3461 make 293.03. The card must therefore fit about 206
    // × 293 mm, which is 4 mm less than A4 each way.
    EXPECT_EQ(refus([] { documents::preparer(jpeg(2433, 3460), jpeg(10, 10)); }), "");
    EXPECT_EQ(refus([] { documents::preparer(jpeg(2434, 10), jpeg(10, 10)); }), grande);
    // The excess is now in the height of the verso, after the width of the recto above, so both
    // faces and both dimensions are covered.
    EXPECT_EQ(refus([] { documents::preparer(jpeg(10, 10), jpeg(10, 3461)); }), grande);
    EXPECT_EQ(refus([] { documents::preparer(jpeg(10, 10, 4), jpeg(10, 10)); }),
              "JPEG non pris en charge (couleurs)");
    EXPECT_EQ(refus([] { documents::preparer(jpeg(10, 10), tests::entete_png(1, 1)); }),
              "l'image n'est pas un JPEG");
    auto [larg, haut] = documents::taille_mm(744, 1050);
    // 744 / 300 × 25.4 = 62.992, and 1050 pixels are 3.5 inches, or 88.9 mm.
    EXPECT_NEAR(larg, 62.992, 0.001);
    EXPECT_DOUBLE_EQ(haut, 88.9);
}

TEST_F(Documents, PdfEcritOctetParOctet) {
    std::string pdf = documents::creer_pdf(jpeg(750, 1050), jpeg(750, 1050, 1));
    EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // The first line takes 9 bytes and the binary comment 6, so object 1 starts at 15.
    EXPECT_EQ(pdf.find("1 0 obj\n"), 15u);
    EXPECT_EQ(pdf.find("2 0 obj\n"), 64u);
    EXPECT_NE(pdf.find("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.890] "
                       "/Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>\nendobj\n"),
              std::string::npos);
    // In points, 750 pixels give 750 / 300 × 72 = 180 and 1050 give 252. The offsets centre the
    // card: (595.276 - 180) / 2 = 207.638 and (841.890 - 252) / 2 = 294.945. The length 50 leaves
    // out the line break before endstream.
    EXPECT_NE(pdf.find("4 0 obj\n<< /Length 50 >>\nstream\nq 180.000 0 0 252.000 207.638 294.945 "
                       "cm /Im1 Do Q\nendstream\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Width 750 /Height 1050 /ColorSpace /DeviceRGB"), std::string::npos);
    EXPECT_NE(pdf.find("/Width 750 /Height 1050 /ColorSpace /DeviceGray"), std::string::npos);
    // Chaque entrée de la table pointe sur le premier chiffre de l'en-tête de son objet.
    std::size_t xref = pdf.rfind("\nxref\n") + 1;
    std::string fin = pdf.substr(pdf.rfind("startxref\n"));
    EXPECT_EQ(fin, "startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    // Nine bytes of heading, then nine entries of exactly 20 bytes, for objects 0 to 8. The fixed
    // width is what lets a reader jump to an entry, so entry 1 starts at 29.
    std::string table = pdf.substr(xref, 20 * 9 + 9);
    EXPECT_EQ(table.substr(0, 29), "xref\n0 9\n0000000000 65535 f \n");
    for (int objet = 1; objet <= 8; ++objet) {
        std::string entree = table.substr(9 + 20 * static_cast<std::size_t>(objet), 20);
        EXPECT_EQ(entree.substr(10), " 00000 n \n");
        std::size_t position = std::stoul(entree.substr(0, 10));
        EXPECT_EQ(pdf.substr(position, std::to_string(objet).size() + 7),
                  std::to_string(objet) + " 0 obj\n");
    }
    // Done last, because the checks above expect A4. Letter paper gives 215.9 / 25.4 × 72 = 612
    // points by 792.
    config::appliquer("PAPIER_MM", nlohmann::json::array({215.9, 279.4}));
    EXPECT_NE(documents::creer_pdf(jpeg(750, 1050), jpeg(750, 1050)).find("[0 0 612.000 792.000]"),
              std::string::npos);
}

TEST_F(Documents, PdfLuParQpdfEtPoppler) {
    // Deux tailles différentes : les centres coïncident.
    ecrire_octets(dossier() / "carte.pdf",
                  documents::creer_pdf(tests::jpeg_reel(750, 1050), tests::jpeg_reel(600, 900)));
    auto controle = lancer("qpdf --check " + (dossier() / "carte.pdf").string());
    EXPECT_EQ(controle.code, 0) << controle.texte;
    auto infos = lancer("pdfinfo " + (dossier() / "carte.pdf").string());
    EXPECT_EQ(champ(infos.texte, "Pages"), "2") << infos.texte;
    EXPECT_EQ(champ(infos.texte, "Page size"), "595.276 x 841.89 pts (A4)") << infos.texte;
    auto cadres = cadres_des_pages(dossier() / "carte.pdf", dossier());
    ASSERT_EQ(cadres.size(), 2u);
    // The sum of two opposite edges is twice the centre, which avoids halves; a tolerance of 1 is
    // half a pixel.
    EXPECT_NEAR(cadres[0].gauche + cadres[0].droite, cadres[1].gauche + cadres[1].droite, 1);
    EXPECT_NEAR(cadres[0].haut + cadres[0].bas, cadres[1].haut + cadres[1].bas, 1);
    // À 50 points par pouce, une carte de 750 pixels à 300 en fait 125.
    EXPECT_NEAR(cadres[0].droite - cadres[0].gauche + 1, 125, 1);
}

TEST_F(Documents, DocxSesEntreesEtSonXml) {
    std::string recto = tests::jpeg_reel(750, 1050);
    std::string verso = tests::jpeg_reel(750, 1050);
    fs::path docx = dossier() / "carte.docx";
    ecrire_octets(docx, documents::creer_docx(recto, verso));
    auto liste = lancer("zipinfo " + docx.string());
    std::vector<std::string> noms;
    // With nine columns, column 5 is the compression method and column 8 the name. Method names
    // such as defN vary with the compression level, hence the reduction to a single word.
    for (const auto& champs : lignes(liste.texte, 9))
        if (champs[0].starts_with("-"))
            noms.push_back(champs[8] + " " +
                           (champs[5].starts_with("def") ? "deflate" : champs[5]));
    // The order of the entries is compared as well. The images are stored as they are, since JPEG
    // data is already compressed.
    EXPECT_EQ(noms, (std::vector<std::string>{
                        "[Content_Types].xml deflate", "_rels/.rels deflate",
                        "word/document.xml deflate", "word/_rels/document.xml.rels deflate",
                        "word/media/recto.jpg stor", "word/media/verso.jpg stor"}))
        << liste.texte;
    auto extraction = lancer("unzip -q " + docx.string() + " -d " + (dossier() / "x").string());
    ASSERT_EQ(extraction.code, 0) << extraction.texte;
    for (const char* partie : {"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                               "word/_rels/document.xml.rels"}) {
        // The quotes matter: without them the shell would treat the brackets of
        // [Content_Types].xml as a pattern.
        auto xml = lancer("xmllint --noout '" + (dossier() / "x" / partie).string() + "'");
        EXPECT_EQ(xml.code, 0) << partie << " " << xml.texte;
    }
    EXPECT_EQ(tests::lire_fichier(dossier() / "x/word/media/recto.jpg"), recto);
    EXPECT_EQ(tests::lire_fichier(dossier() / "x/word/media/verso.jpg"), verso);
    std::string document = tests::lire_fichier(dossier() / "x/word/document.xml");
    // The top margin centres the card vertically: 1050 pixels are 5040 twentieths of a point, and
    // (16838 - 5040) / 2 = 5899.
    EXPECT_NE(
        document.find("<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"5899\" "
                      "w:right=\"567\" w:bottom=\"283\" w:left=\"567\" w:header=\"0\" "
                      "w:footer=\"0\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>"),
        std::string::npos);
    // At 914400 units per inch, 750 pixels are 2.5 inches, or 2286000.
    EXPECT_NE(document.find("<wp:extent cx=\"2286000\" cy=\"3200400\"/>"), std::string::npos);
    // Equal first and last positions rule out a second page break, and the next check rules out
    // none at all.
    EXPECT_EQ(document.find("pageBreakBefore"), document.rfind("pageBreakBefore"));
    EXPECT_NE(document.find("<w:pPr><w:pageBreakBefore/><w:spacing"), std::string::npos);
    EXPECT_LT(document.find("Recto"), document.find("pageBreakBefore"));
}

TEST_F(Documents, DocxConvertiParLibreOfficeEnDeuxPagesALaMemePlace) {
    struct Cas {
        std::string nom;
        int largeur, hauteur;  // pixels à 300 points par pouce
    };
    // 750 × 1050 tient dans les marges fixes ; 2433 × 3460 est la plus grande carte admise.
    const Cas cas[] = {{"ordinaire", 750, 1050}, {"hors_des_marges", 2433, 3460}};
    for (const Cas& c : cas) {
        // One folder per case, so that the PDF and page images of the first are not taken for
        // those of the second. The LibreOffice profile sits one level up and serves both.
        fs::path sous_dossier = dossier() / c.nom;
        fs::create_directories(sous_dossier);
        fs::path docx = sous_dossier / "carte.docx";
        std::string image = tests::jpeg_reel(c.largeur, c.hauteur);
        ecrire_octets(docx, documents::creer_docx(image, image));
        auto conversion = lancer(
            "timeout 240 soffice --headless --norestore --nolockcheck "
            "-env:UserInstallation=file://" +
            (dossier() / "profil-libreoffice").string() + " --convert-to pdf --outdir " +
            sous_dossier.string() + " " + docx.string());
        ASSERT_EQ(conversion.code, 0) << conversion.texte;
        fs::path pdf = sous_dossier / "carte.pdf";
        auto infos = lancer("pdfinfo " + pdf.string());
        EXPECT_EQ(champ(infos.texte, "Pages"), "2") << c.nom << "\n" << infos.texte;
        // À sa taille réelle : 300 points par pouce dans le PDF rendu.
        auto images = lancer("pdfimages -list " + pdf.string());
        int vues = 0;
        // Column 12 is the horizontal resolution. The heading line is skipped because its third
        // word is not "image", and the count below fails if no row was examined.
        for (const auto& champs : lignes(images.texte, 14)) {
            if (champs[2] != "image") continue;
            ++vues;
            EXPECT_NEAR(std::stoi(champs[12]), 300, 1) << c.nom << "\n" << images.texte;
        }
        EXPECT_EQ(vues, 2) << images.texte;
        auto cadres = cadres_des_pages(pdf, sous_dossier);
        ASSERT_EQ(cadres.size(), 2u) << c.nom;
        EXPECT_EQ(cadres[0], cadres[1]) << c.nom;
        // Entière et centrée sur la largeur de la page (à 50 points par pouce, 6 pixels en font 1).
        EXPECT_NEAR(cadres[0].droite - cadres[0].gauche + 1, c.largeur / 6.0, 2) << c.nom;
        EXPECT_NEAR(cadres[0].bas - cadres[0].haut + 1, c.hauteur / 6.0, 2) << c.nom;
        // With inclusive bounds, a centred card satisfies gauche + droite = largeur_page - 1: on a
        // page 414 pixels wide, edges at 144 and 269 add up to 413.
        EXPECT_NEAR(cadres[0].gauche + cadres[0].droite, cadres[0].largeur_page - 1, 2) << c.nom;
    }
}
