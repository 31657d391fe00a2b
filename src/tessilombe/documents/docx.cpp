// Le DOCX d'une carte : un paquet ZIP de six entrées (quatre parties XML écrites à la main, sur
// une ligne, puis les deux JPEG rangés sans compression), une section pour les deux pages. La
// marge du haut place le haut du recto à mi-hauteur de ce qu'il laisse, et le verso, qui ouvre la
// page 2 sous la même marge, se tient à la même hauteur ; les marges gauche et droite égales
// centrent chaque image sur la largeur de la page.
//
// Les marges fixes (10 mm de côté, 5 mm en bas) feraient déborder une carte que la feuille admet :
// pour une telle carte seulement, elles se resserrent à ce que la carte laisse, et la marge du
// haut remonte s'il le faut, le même endroit gardé sur les deux pages.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "tessilombe/documents.hpp"
#include "tessilombe/documents/interne.hpp"

namespace tessilombe::documents {

namespace {

constexpr std::string_view NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";
constexpr std::string_view DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr std::string_view NS_IMAGE = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view NS_RELATIONS =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view TYPE_RELATIONS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::int64_t EMU_PAR_TWIP = 635;

std::int64_t twips(double mm) {
    return static_cast<std::int64_t>(std::nearbyint(mm * 1440 / MM_PAR_POUCE));
}

std::int64_t emu(double mm) {
    return static_cast<std::int64_t>(std::nearbyint(mm * 36000));
}

// Twips entiers que couvre une longueur en EMU, arrondis vers le haut.
std::int64_t twips_couverts(std::int64_t longueur_emu) {
    return (longueur_emu + EMU_PAR_TWIP - 1) / EMU_PAR_TWIP;
}

std::string types_de_contenu() {
    return std::string(DECLARATION) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
           "<Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/"
           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
}

std::string relation(std::string_view id, std::string_view type, std::string_view cible) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(TYPE_RELATIONS) +
           std::string(type) + "\" Target=\"" + std::string(cible) + "\"/>";
}

std::string relations(const std::string& contenu) {
    return std::string(DECLARATION) + "<Relationships xmlns=\"" + std::string(NS_RELATIONS) +
           "\">" + contenu + "</Relationships>";
}

struct Image {
    int numero;  // relation « rId<numero> » et identifiant de l'objet dessiné
    std::string_view nom;
    std::string_view description;
    std::int64_t cx;  // EMU
    std::int64_t cy;
    bool saut_de_page;
};

std::string paragraphe_image(const Image& image) {
    std::string id = std::to_string(image.numero);
    std::string cx = std::to_string(image.cx);
    std::string cy = std::to_string(image.cy);
    std::string nom(image.nom);
    return "<w:p><w:pPr>" + std::string(image.saut_de_page ? "<w:pageBreakBefore/>" : "") +
           "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"
           "<w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing>"
           "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
           "<wp:extent cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
           "<wp:docPr id=\"" +
           id + "\" name=\"" + nom + "\" descr=\"" + std::string(image.description) +
           "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/>"
           "</wp:cNvGraphicFramePr><a:graphic><a:graphicData uri=\"" +
           std::string(NS_IMAGE) + "\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + id + "\" name=\"" +
           nom + ".jpg\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId" + id +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
           "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
           cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
           "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

struct Marges {
    std::int64_t haut;
    std::int64_t cote;
    std::int64_t bas;
};

// Les marges fixes, resserrées seulement là où la plus grande des deux images ne tiendrait pas.
Marges marges(std::int64_t page_l, std::int64_t page_h, std::int64_t haut, std::int64_t largeur,
              std::int64_t hauteur) {
    Marges m{haut, twips(10), twips(5)};
    if (page_l - 2 * m.cote < largeur) m.cote = std::max<std::int64_t>(0, (page_l - largeur) / 2);
    if (m.haut + hauteur + m.bas > page_h) {
        m.bas = std::max<std::int64_t>(0, page_h - m.haut - hauteur);
        if (m.haut + hauteur > page_h) m.haut = std::max<std::int64_t>(0, page_h - hauteur);
    }
    return m;
}

std::string section(std::int64_t page_l, std::int64_t page_h, const Marges& m) {
    return "<w:sectPr><w:pgSz w:w=\"" + std::to_string(page_l) + "\" w:h=\"" +
           std::to_string(page_h) + "\"/><w:pgMar w:top=\"" + std::to_string(m.haut) +
           "\" w:right=\"" + std::to_string(m.cote) + "\" w:bottom=\"" + std::to_string(m.bas) +
           "\" w:left=\"" + std::to_string(m.cote) +
           "\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>";
}

// Le paquet ZIP écrit en mémoire par libzip.
class Paquet {
  public:
    Paquet() {
        zip_error_t erreur;
        zip_error_init(&erreur);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &erreur);
        if (!source_) echouer(zip_error_strerror(&erreur));
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &erreur);
        if (!archive_) {
            zip_source_free(source_);
            echouer(zip_error_strerror(&erreur));
        }
        zip_source_keep(source_);
    }
    ~Paquet() {
        if (archive_) zip_discard(archive_);
        zip_source_free(source_);
    }
    Paquet(const Paquet&) = delete;
    Paquet& operator=(const Paquet&) = delete;

    // Les octets doivent vivre jusqu'à `fermer`.
    void ajouter(const char* nom, std::string_view octets, std::int32_t compression) {
        zip_source_t* s = zip_source_buffer(archive_, octets.data(), octets.size(), 0);
        if (!s) echouer(zip_strerror(archive_));
        zip_int64_t index = zip_file_add(archive_, nom, s, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(s);
            echouer(zip_strerror(archive_));
        }
        auto i = static_cast<zip_uint64_t>(index);
        // Une date fixe : les mêmes images donnent le même document.
        if (zip_set_file_compression(archive_, i, compression, 0) != 0 ||
            zip_file_set_dostime(archive_, i, 0, (1 << 5) | 1, 0) != 0)
            echouer(zip_strerror(archive_));
    }

    std::string fermer() {
        if (zip_close(archive_) != 0) echouer(zip_strerror(archive_));
        archive_ = nullptr;
        zip_stat_t etat;
        if (zip_source_stat(source_, &etat) != 0 || zip_source_open(source_) != 0)
            echouer("lecture du paquet");
        std::string octets(static_cast<std::size_t>(etat.size), '\0');
        zip_int64_t lus = zip_source_read(source_, octets.data(), etat.size);
        zip_source_close(source_);
        if (lus != static_cast<zip_int64_t>(etat.size)) echouer("lecture du paquet");
        return octets;
    }

  private:
    [[noreturn]] static void echouer(const std::string& detail) {
        throw std::runtime_error("écriture du document impossible : " + detail);
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
};

}  // namespace

std::string creer_docx(std::string_view recto, std::string_view verso) {
    std::array<ImagePreparee, 2> faces = preparer(recto, verso);
    interne::Feuille feuille = interne::feuille();
    const std::int64_t page_l = twips(feuille.largeur);
    const std::int64_t page_h = twips(feuille.hauteur);
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> NOMS{
        {{"Recto", "Recto de la carte"}, {"Verso", "Verso de la carte"}}};

    std::string paragraphes;
    std::int64_t plus_large = 0;
    std::int64_t plus_haute = 0;
    double haut_recto = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        auto [largeur_mm, hauteur_mm] = taille_mm(faces[i].largeur_px, faces[i].hauteur_px);
        if (i == 0) haut_recto = hauteur_mm;
        Image image{int(i) + 1,      NOMS[i].first,   NOMS[i].second,
                    emu(largeur_mm), emu(hauteur_mm), i == 1};
        plus_large = std::max(plus_large, twips_couverts(image.cx));
        plus_haute = std::max(plus_haute, twips_couverts(image.cy));
        paragraphes += paragraphe_image(image);
    }
    Marges m =
        marges(page_l, page_h, twips((feuille.hauteur - haut_recto) / 2), plus_large, plus_haute);
    std::string document = std::string(DECLARATION) + "<w:document " + std::string(NS) +
                           "><w:body>" + paragraphes + section(page_l, page_h, m) +
                           "</w:body></w:document>";
    std::string relations_paquet =
        relations(relation("rId1", "officeDocument", "word/document.xml"));
    std::string relations_document = relations(relation("rId1", "image", "media/recto.jpg") +
                                               relation("rId2", "image", "media/verso.jpg"));
    std::string types = types_de_contenu();

    Paquet paquet;
    paquet.ajouter("[Content_Types].xml", types, ZIP_CM_DEFLATE);
    paquet.ajouter("_rels/.rels", relations_paquet, ZIP_CM_DEFLATE);
    paquet.ajouter("word/document.xml", document, ZIP_CM_DEFLATE);
    paquet.ajouter("word/_rels/document.xml.rels", relations_document, ZIP_CM_DEFLATE);
    paquet.ajouter("word/media/recto.jpg", faces[0].donnees, ZIP_CM_STORE);
    paquet.ajouter("word/media/verso.jpg", faces[1].donnees, ZIP_CM_STORE);
    return paquet.fermer();
}

}  // namespace tessilombe::documents
