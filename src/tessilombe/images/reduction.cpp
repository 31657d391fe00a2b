// L'image du paquet personnalisé : redressée selon son orientation EXIF (JPEG) et ramenée à 1200
// pixels de côté au plus (Lanczos), sinon rangée telle quelle, sans seconde compression. La limite
// de pixels se juge sur l'en-tête, avant tout décodage. La bibliothèque d'images (libvips) est
// facultative : cherchée à la première réduction, jamais au démarrage ; sans elle l'image est
// rangée comme reçue.
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessilombe/images.hpp"
#include "tessilombe/images/interne.hpp"

namespace tessilombe::images {

namespace {

std::atomic<bool> sans_bibliotheque_simule{false};

bool bibliotheque_disponible() {
    static const bool prete = [] {
        if (VIPS_INIT("tessilombe") != 0) return false;
        // Pas de cache d'opérations : une image lue d'un tampon ne doit jamais survivre à ce
        // tampon.
        vips_cache_set_max(0);
        return true;
    }();
    return prete && !sans_bibliotheque_simule;
}

// Un tampon rendu par un enregistreur de libvips, libéré avec lui.
std::string octets_du_blob(VipsBlob* blob) {
    std::size_t taille = 0;
    const void* donnees = vips_blob_get(blob, &taille);
    std::string octets(static_cast<const char*>(donnees), taille);
    vips_area_unref(VIPS_AREA(blob));
    return octets;
}

// Le côté court en pixels entiers quand le côté long devient `maxi` ; jamais moins de 1.
int cote_proportionnel(int court, int long_, int maxi) {
    double cible = static_cast<double>(court) * maxi / long_;
    return std::max(1, static_cast<int>(std::nearbyint(cible)));
}

vips::VImage ramener(const vips::VImage& image, int maxi) {
    int largeur = image.width(), hauteur = image.height();
    int cible_l = largeur >= hauteur ? maxi : cote_proportionnel(largeur, hauteur, maxi);
    int cible_h = largeur >= hauteur ? cote_proportionnel(hauteur, largeur, maxi) : maxi;
    auto options = vips::VImage::option()
                       ->set("vscale", static_cast<double>(cible_h) / hauteur)
                       ->set("kernel", VIPS_KERNEL_LANCZOS3);
    double echelle = static_cast<double>(cible_l) / largeur;
    if (!image.has_alpha()) return image.resize(echelle, options);
    // La transparence se réduit prémultipliée, sinon les bords prennent la couleur du transparent.
    return image.premultiply().resize(echelle, options).unpremultiply().cast(image.format());
}

std::string encoder(vips::VImage image, bool png) {
    if (png)
        return octets_du_blob(image.pngsave_buffer(vips::VImage::option()->set("compression", 9)));
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.has_alpha()) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    return octets_du_blob(image.jpegsave_buffer(
        vips::VImage::option()->set("Q", 90)->set("optimize_coding", true)->set("strip", true)));
}

std::pair<std::string, bool> reduire_avec_vips(std::string_view octets, int maxi) {
    std::optional<std::string> genre = type_image(octets);
    bool jpeg = genre == "jpg";
    vips::VImage image =
        vips::VImage::new_from_buffer(octets.data(), octets.size(), "",
                                      vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    bool tourne = jpeg && image.get_typeof(VIPS_META_ORIENTATION) != 0 &&
                  image.get_int(VIPS_META_ORIENTATION) != 1;
    if (jpeg) image = image.autorot();
    if (std::max(image.width(), image.height()) <= maxi && !tourne)
        return {std::string(octets), false};
    if (std::max(image.width(), image.height()) > maxi) image = ramener(image, maxi);
    return {encoder(image, genre == "png"), true};
}

}  // namespace

void essais::simuler_sans_bibliotheque(bool sans) {
    sans_bibliotheque_simule = sans;
}

std::pair<std::string, bool> reduire(std::string_view octets, int maxi) {
    std::optional<Dimensions> taille = dimensions(octets);
    if (taille && taille->largeur * taille->hauteur > PIXELS_MAX)
        throw ImageRefusee("l'image est trop grande (" + std::to_string(taille->largeur) + " × " +
                           std::to_string(taille->hauteur) + " pixels) : réduis-la d'abord");
    if (!bibliotheque_disponible()) return {std::string(octets), false};
    try {
        return reduire_avec_vips(octets, maxi);
    } catch (const vips::VError&) {
        throw ImageRefusee("image illisible ou corrompue");
    }
}

void to_json(nlohmann::ordered_json& j, const ImagePaquet& image) {
    j = nlohmann::ordered_json{{"url", image.url},
                               {"largeur", image.largeur},
                               {"hauteur", image.hauteur},
                               {"ratio", image.ratio},
                               {"reduite", image.reduite}};
}

ImagePaquet enregistrer_paquet(std::string_view octets) {
    if (octets.empty()) throw ImageRefusee("l'image est vide");
    if (octets.size() > TAILLE_MAX) throw ImageRefusee(interne::message_trop_lourd(octets.size()));
    std::optional<std::string> genre = type_image(octets);
    if (genre != "png" && genre != "jpg")
        throw ImageRefusee("format non accepté pour le paquet : PNG ou JPEG seulement");
    auto [a_ranger, reduite] = reduire(octets, COTE_MAX_PAQUET);
    std::optional<Dimensions> taille = dimensions(a_ranger);
    if (!taille || std::min(taille->largeur, taille->hauteur) < COTE_MIN_PAQUET)
        throw ImageRefusee("image trop petite ou illisible (16 pixels au moins de chaque côté)");
    ImagePaquet image;
    image.url = enregistrer(a_ranger);
    image.largeur = taille->largeur;
    image.hauteur = taille->hauteur;
    image.ratio = ratio_borne(taille->largeur, taille->hauteur);
    image.reduite = reduite;
    return image;
}

}  // namespace tessilombe::images
