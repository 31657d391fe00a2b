#include "outils/images_essai.hpp"

#include <vips/vips8>

#include <stdexcept>

#include "tessilombe/images.hpp"

namespace tests {

namespace {

void ajouter_grand_boutiste(std::string& octets, std::uint32_t valeur, int taille) {
    for (int i = taille - 1; i >= 0; --i) octets += static_cast<char>((valeur >> (8 * i)) & 0xFF);
}

void initialiser_vips() {
    static const bool pret = VIPS_INIT("tests") == 0;
    if (!pret) throw std::runtime_error("libvips indisponible");
    vips_cache_set_max(0);
}

std::string du_blob(VipsBlob* blob) {
    std::size_t taille = 0;
    const void* donnees = vips_blob_get(blob, &taille);
    std::string octets(static_cast<const char*>(donnees), taille);
    vips_area_unref(VIPS_AREA(blob));
    return octets;
}

vips::VImage unie(int largeur, int hauteur, bool alpha) {
    initialiser_vips();
    std::vector<double> couleur = {200, 80, 40};
    if (alpha) couleur.push_back(128);
    return (vips::VImage::black(largeur, hauteur,
                                vips::VImage::option()->set("bands", alpha ? 4 : 3)) +
            couleur)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

std::string entete_png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t bourrage) {
    std::string octets = "\x89PNG\r\n\x1A\n";
    ajouter_grand_boutiste(octets, 13, 4);
    octets += "IHDR";
    ajouter_grand_boutiste(octets, largeur, 4);
    ajouter_grand_boutiste(octets, hauteur, 4);
    octets += std::string(bourrage, '\0');
    return octets;
}

std::string entete_jpeg(std::uint16_t largeur, std::uint16_t hauteur, unsigned char marqueur) {
    std::string octets = "\xFF\xD8";
    octets += "\xFF\xE0";  // APP0 de 16 octets
    ajouter_grand_boutiste(octets, 16, 2);
    octets += "JFIF";
    octets += std::string(10, '\0');
    octets += '\xFF';
    octets += static_cast<char>(marqueur);
    ajouter_grand_boutiste(octets, 17, 2);
    octets += '\x08';
    ajouter_grand_boutiste(octets, hauteur, 2);
    ajouter_grand_boutiste(octets, largeur, 2);
    octets += std::string(10, '\0');
    return octets;
}

std::string png_reel(int largeur, int hauteur, bool alpha) {
    return du_blob(unie(largeur, hauteur, alpha).pngsave_buffer());
}

std::string jpeg_reel(int largeur, int hauteur, int orientation) {
    vips::VImage image = unie(largeur, hauteur, false).copy();
    if (orientation != 1) image.set(VIPS_META_ORIENTATION, orientation);
    return du_blob(image.jpegsave_buffer());
}

std::string gif_reel(int largeur, int hauteur) {
    return du_blob(unie(largeur, hauteur, false).gifsave_buffer());
}

std::string webp_reel(int largeur, int hauteur) {
    return du_blob(unie(largeur, hauteur, false).webpsave_buffer());
}

ImageDecodee decoder_image(const std::string& octets) {
    initialiser_vips();
    vips::VImage image = vips::VImage::new_from_buffer(octets.data(), octets.size(), "");
    return ImageDecodee{image.width(), image.height(), image.bands(),
                        tessilombe::images::type_image(octets).value_or("")};
}

void message_glib(const std::string& domaine, NiveauGlib niveau, const std::string& texte,
                  FormeGlib forme) {
    constexpr GLogLevelFlags NIVEAUX[] = {G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING,
                                          G_LOG_LEVEL_MESSAGE, G_LOG_LEVEL_INFO, G_LOG_LEVEL_DEBUG};
    const GLogLevelFlags drapeau = NIVEAUX[static_cast<int>(niveau)];
    if (forme == FormeGlib::Structuree)
        g_log_structured(domaine.c_str(), drapeau, "MESSAGE", "%s", texte.c_str());
    else
        g_log(domaine.c_str(), drapeau, "%s", texte.c_str());
}

}  // namespace tests
