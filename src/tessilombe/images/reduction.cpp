// L'image du paquet personnalisé : redressée selon son orientation EXIF (JPEG) et ramenée à 1200
// pixels de côté au plus (Lanczos), sinon rangée telle quelle, sans seconde compression. La limite
// de pixels se juge sur l'en-tête, avant tout décodage. La bibliothèque d'images (libvips) est
// facultative : cherchée à la première réduction, jamais au démarrage ; sans elle l'image est
// rangée comme reçue.
//
// L'image est lue d'un trait, du haut vers le bas, sauf un JPEG à redresser : lue au hasard, une
// grande image se décode d'abord entière (sur le disque au-delà de 100 Mo), et un PNG tout noir
// de 6000 × 6000 pixels occupait des minutes. Une réduction qui dure encore au-delà de quelques
// secondes est arrêtée et l'image refusée.
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessilombe/images.hpp"
#include "tessilombe/images/essais.hpp"
#include "tessilombe/images/interne.hpp"

namespace tessilombe::images {

namespace {

std::atomic<bool> sans_bibliotheque_simule{false};

std::atomic<std::chrono::milliseconds::rep> duree_essai{0};

constexpr std::chrono::milliseconds DUREE_MAX{5000};

std::chrono::milliseconds duree_permise() {
    auto essai = duree_essai.load();
    return essai > 0 ? std::chrono::milliseconds(essai) : DUREE_MAX;
}

// L'échéance d'une réduction, vérifiée à chaque avancée du calcul : dépassée, le calcul est tué
// et l'enregistrement échoue.
struct Echeance {
    std::chrono::steady_clock::time_point fin;
    std::atomic<bool> depassee{false};
};

void surveiller(VipsImage* image, VipsProgress*, void* donnee) {
    auto* echeance = static_cast<Echeance*>(donnee);
    if (std::chrono::steady_clock::now() < echeance->fin) return;
    echeance->depassee = true;
    vips_image_set_kill(image, TRUE);
}

class ImageTropLongue : public std::exception {};

// Les avertissements de libvips (« error in tile », « read gave 2 warnings », fin de fichier
// prématurée...) suivent une image abîmée que l'appel refuse de toute façon : c'est ce refus, en
// français, qui parvient à l'utilisateur. Écrits sur la console, ils n'y disaient rien qui serve.
// Les messages critiques (une faute dans la bibliothèque) gardent le traitement par défaut.
void taire_bibliotheque(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool bibliotheque_disponible() {
    static const bool prete = [] {
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          taire_bibliotheque, nullptr);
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

vips::VImage ouvrir(std::string_view octets, VipsAccess acces) {
    return vips::VImage::new_from_buffer(
        octets.data(), octets.size(), "",
        vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", acces));
}

std::pair<std::string, bool> reduire_avec_vips(std::string_view octets, int maxi) {
    std::optional<std::string> genre = type_image(octets);
    bool jpeg = genre == "jpg";
    // L'en-tête seul est lu ici ; le redressement demande un accès au hasard.
    vips::VImage image = ouvrir(octets, VIPS_ACCESS_RANDOM);
    bool tourne = jpeg && image.get_typeof(VIPS_META_ORIENTATION) != 0 &&
                  image.get_int(VIPS_META_ORIENTATION) != 1;
    if (!tourne) image = ouvrir(octets, VIPS_ACCESS_SEQUENTIAL);
    if (std::max(image.width(), image.height()) <= maxi && !tourne)
        return {std::string(octets), false};
    Echeance echeance{std::chrono::steady_clock::now() + duree_permise()};
    vips_image_set_progress(image.get_image(), TRUE);
    g_signal_connect(image.get_image(), "eval", G_CALLBACK(surveiller), &echeance);
    if (jpeg) image = image.autorot();
    if (std::max(image.width(), image.height()) > maxi) image = ramener(image, maxi);
    try {
        return {encoder(image, genre == "png"), true};
    } catch (const vips::VError&) {
        if (echeance.depassee) throw ImageTropLongue();
        throw;
    }
}

std::pair<std::string, bool> reduire_avec_bibliotheque(std::string_view octets, int maxi) {
    try {
        return reduire_avec_vips(octets, maxi);
    } catch (const vips::VError&) {
        throw ImageRefusee("image illisible ou corrompue");
    } catch (const ImageTropLongue&) {
        throw ImageRefusee("l'image demande trop de calcul pour être réduite : réduis-la d'abord");
    }
}

}  // namespace

void essais::simuler_sans_bibliotheque(bool sans) {
    sans_bibliotheque_simule = sans;
}

void essais::limiter_duree_reduction(std::chrono::milliseconds duree) {
    duree_essai = duree.count();
}

std::pair<std::string, bool> reduire(std::string_view octets, int maxi) {
    std::optional<Dimensions> taille = dimensions(octets);
    // Les côtés d'un en-tête vont jusqu'à 2^32 - 1 : leur produit ne tiendrait pas en 64 bits.
    if (taille && taille->largeur > 0 && taille->hauteur > PIXELS_MAX / taille->largeur)
        throw ImageRefusee("l'image est trop grande (" + std::to_string(taille->largeur) + " × " +
                           std::to_string(taille->hauteur) + " pixels) : réduis-la d'abord");
    if (!bibliotheque_disponible()) return {std::string(octets), false};
    return reduire_avec_bibliotheque(octets, maxi);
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
