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
//
// La mémoire est bornée autant que le temps : un JPEG se lit déjà réduit (1/2, 1/4, 1/8) quand il
// est bien plus grand que voulu ; une image que la bibliothèque doit garder entière pour la
// décoder (PNG entrelacé, GIF, WebP) est refusée quand ce tampon dépasserait 192 Mo, et toute
// autre quand les bandes de lignes entières que son décodage tient à la fois les dépasseraient
// (une bande très large et très basse : tout format, d'après l'en-tête PNG ou JPEG avant
// d'attendre une place, puis d'après celui que la bibliothèque lit) ; l'image du paquet que la
// réduction ramènerait sous 16 pixels de côté est refusée sur son en-tête. Ni cache d'opérations
// ni de fichiers, deux fils de calcul par réduction, et deux réductions au plus à la fois. Un PNG
// entrelacé de 16 bits RGBA de 6324 × 6324 pixels (320 Mo décodé pour 317 Ko reçus) faisait
// monter le programme à plus de 600 Mo, huit à la fois à près de 4 Go ; après coup, les tas sont
// rendus au système.
//
// Un JPEG progressif se lit passe par passe dans un tampon de coefficients de l'image entière (2
// octets par coefficient), avant tout pixel et donc avant toute échéance : un fichier de 220 Ko
// en 2000 passes occupait 14 secondes, un de 235 Ko à quatre composantes 416 Mo. Ses marqueurs se
// lisent d'abord, sans la bibliothèque : au-delà de 100 passes, de seize parcours des coefficients
// de la plus grande image permise ou de 192 Mo de coefficients, il est refusé sans être décodé.
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>

#include "plateforme/memoire.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/essais.hpp"
#include "tessilombe/images/interne.hpp"

namespace tessilombe::images {

namespace {

std::atomic<bool> sans_bibliotheque_simule{false};

std::atomic<std::chrono::milliseconds::rep> duree_essai{0};

std::atomic<std::uint64_t> lectures_bibliotheque{0};

const std::string ILLISIBLE = "image illisible ou corrompue";

std::string trop_grande(std::int64_t largeur, std::int64_t hauteur) {
    return "l'image est trop grande (" + std::to_string(largeur) + " × " + std::to_string(hauteur) +
           " pixels) : réduis-la d'abord";
}

// Un PNG commence par son bloc IHDR de 13 octets, aux côtés non nuls : sans lui, les « côtés »
// lus aux octets 16 à 23 ne sont que du bruit (une signature suivie de « AAAA… » se disait
// trop grande de 1094795585 × 1094795585 pixels).
bool entete_png_lisible(std::string_view octets) {
    if (octets.size() < 24 || octets.substr(8, 8) != std::string_view("\0\0\0\x0DIHDR", 8))
        return false;
    std::optional<Dimensions> taille = dimensions(octets);
    return taille && taille->largeur > 0 && taille->hauteur > 0;
}

constexpr std::chrono::milliseconds DUREE_MAX{5000};
constexpr int FILS_DE_CALCUL = 2;
// Le plus grand tampon qu'une image gardée entière pour son décodage peut demander : un PNG
// entrelacé RGBA de 8 bits à la limite de pixels (160 Mo) passe, le même en 16 bits non.
constexpr std::uint64_t TAMPON_MAX = 192ull * 1024 * 1024;
// Les passes d'un JPEG : l'écriture progressive ordinaire en fait 10 pour une image en couleurs
// (18 à quatre composantes), les logiciels de photo de 3 à 5 ; libjpeg-turbo donne à ses propres
// outils une borne du nombre de passes contre ces fichiers. 100, dix fois l'ordinaire, bornent ce
// que chaque passe coûte en plus de ses coefficients.
constexpr int PASSES_MAX = 100;
// Chaque passe reparcourt les blocs de ses composantes sur toute sa bande : seize parcours de
// chaque coefficient de la plus grande image permise. L'écriture ordinaire en fait de 3 (gris) à
// 12 (quatre composantes) ; une passe de raffinement de toute la bande refaite 100 fois sur 8000
// × 5000 pixels en faisait 99 et occupait le décodeur de 4 à 8 secondes, avant toute échéance.
constexpr std::uint64_t COEFFICIENTS_LUS_MAX = 16ull * PIXELS_MAX;

// Les marqueurs d'un JPEG, avant que la bibliothèque ne le voie : ses passes, le travail qu'elles
// demandent et le tampon de coefficients que son décodage tiendrait.
void controler_jpeg(std::string_view octets) {
    interne::StructureJpeg structure = interne::structure_jpeg(octets, PASSES_MAX);
    if (structure.passes > PASSES_MAX || structure.coefficients_lus > COEFFICIENTS_LUS_MAX)
        throw ImageRefusee(
            "l'image demande trop de calcul pour être lue (JPEG en trop de passes) : "
            "enregistre-la de nouveau d'abord");
    if (!structure.coefficients_gardes()) return;
    std::optional<std::uint64_t> tampon = structure.tampon_coefficients();
    if (tampon && *tampon > TAMPON_MAX)
        throw ImageRefusee(trop_grande(structure.taille.largeur, structure.taille.hauteur));
}

// Le décodage de ces images passe par un tampon de l'image entière : un PNG entrelacé (octet 28
// de l'en-tête), un GIF, un WebP.
bool decodee_entiere(std::string_view octets) {
    std::optional<std::string> genre = type_image(octets);
    if (genre == "png") return octets.size() > 28 && octets[28] != 0;
    return genre == "gif" || genre == "webp";
}

// Ce qu'une image décodée occupe, ligne par ligne.
struct Forme {
    std::int64_t largeur = 0;
    std::int64_t hauteur = 0;
    std::uint64_t octets_par_pixel = 0;
};

// Les autres images se décodent par bandes de lignes entières, que la bibliothèque demande par
// tuiles de 128 lignes : la lecture dans l'ordre garde les bandes que ses fils de calcul
// demandent, de toute la largeur, et chaque étape quelques lignes de plus. Mesuré sur des PNG de
// 200 000 pixels de large, la mémoire suit la hauteur jusqu'à 200 lignes (323 Mo en RGBA de
// 16 bits), puis plafonne vers 600 lignes ; une bande de 10 000 000 × 4 pixels en RGB (120 Mo
// décodés pour 155 Ko reçus) montait à 740 Mo pour son seul contrôle, à plus de 4 Go pour sa
// réduction.
constexpr std::uint64_t LIGNES_TENUES = 5 * 128;
constexpr std::uint64_t LIGNES_EN_PLUS = 24;

std::uint64_t memoire_du_decodage(const Forme& forme, bool entiere) {
    auto largeur = static_cast<std::uint64_t>(forme.largeur);
    auto hauteur = static_cast<std::uint64_t>(forme.hauteur);
    std::uint64_t lignes = entiere ? hauteur : std::min(hauteur, LIGNES_TENUES) + LIGNES_EN_PLUS;
    return largeur * forme.octets_par_pixel * lignes;
}

// Les côtés sont déjà bornés par PIXELS_MAX : le produit tient en 64 bits.
void borner_memoire(const Forme& forme, bool entiere) {
    if (memoire_du_decodage(forme, entiere) > TAMPON_MAX)
        throw ImageRefusee(trop_grande(forme.largeur, forme.hauteur));
}

// Les octets d'un pixel décodé d'après l'en-tête d'un PNG (profondeur à l'octet 24, genre de
// couleurs à l'octet 25) ou la trame d'un JPEG ; rien pour un en-tête qui ne le dit pas.
std::optional<std::uint64_t> octets_par_pixel(std::string_view octets,
                                              const std::optional<std::string>& genre) {
    if (genre == "png" && octets.size() > 25) {
        std::uint64_t echantillon = static_cast<unsigned char>(octets[24]) == 16 ? 2 : 1;
        switch (static_cast<unsigned char>(octets[25])) {
            case 0:
                return echantillon;
            case 2:
                return 3 * echantillon;
            case 3:
                return 4;  // palette : RGB, RGBA avec sa transparence
            case 4:
                return 2 * echantillon;
            case 6:
                return 4 * echantillon;
            default:
                return std::nullopt;
        }
    }
    if (genre == "jpg") {
        std::size_t composantes = interne::structure_jpeg(octets, 0).composantes.size();
        if (composantes > 0) return composantes;
    }
    return std::nullopt;
}

// Ce que l'en-tête dit, sans rien décoder, avec ou sans bibliothèque : la mémoire que son
// décodage prendrait se juge ici, avant d'attendre une place de décodage.
void controler_entete(std::string_view octets) {
    std::optional<std::string> genre = type_image(octets);
    if (genre == "png" && !entete_png_lisible(octets)) throw ImageRefusee(ILLISIBLE);
    std::optional<Dimensions> taille = dimensions(octets);
    // Les côtés d'un en-tête vont jusqu'à 2^32 - 1 : leur produit ne tiendrait pas en 64 bits.
    if (taille && taille->largeur > 0 && taille->hauteur > PIXELS_MAX / taille->largeur)
        throw ImageRefusee(trop_grande(taille->largeur, taille->hauteur));
    if (genre == "jpg") controler_jpeg(octets);
    std::optional<std::uint64_t> pixel = octets_par_pixel(octets, genre);
    if (taille && pixel)
        borner_memoire({taille->largeur, taille->hauteur, *pixel}, decodee_entiere(octets));
}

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

bool bibliotheque_disponible() {
    static const bool prete = [] {
        interne::messages_au_journal();
        if (VIPS_INIT("tessilombe") != 0) return false;
        // Pas de cache d'opérations : une image lue d'un tampon ne doit jamais survivre à ce
        // tampon, ni garder sa mémoire après la réduction.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // Chaque fil de calcul tient ses propres tampons de lignes.
        vips_concurrency_set(FILS_DE_CALCUL);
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

// Le plus grand facteur de lecture réduite d'un JPEG qui garde son côté long d'au moins deux
// fois `maxi` : la réduction finale reste celle du filtre de Lanczos.
std::int64_t reduction_jpeg(std::int64_t cote_long, int maxi) {
    std::int64_t reduction = 1;
    while (reduction < 8 && cote_long / (reduction * 2) >= 2 * maxi) reduction *= 2;
    return reduction;
}

// Le côté court en pixels entiers quand le côté long devient `maxi` ; jamais moins de 1.
int cote_proportionnel(std::int64_t court, std::int64_t long_, int maxi) {
    double cible = static_cast<double>(court) * maxi / static_cast<double>(long_);
    return std::max(1, static_cast<int>(std::nearbyint(cible)));
}

// Les côtés de l'image rangée, tirés des côtés reçus : le côté long devient `maxi`, le court sa
// longueur proportionnelle. L'en-tête suffit à les connaître. Une lecture réduite d'un JPEG
// arrondit ses côtés : une proportion prise sur eux perdait un pixel (9700 × 126 lu au quart,
// 2425 × 31, donnait 1200 × 15 au lieu de 1200 × 16).
Dimensions taille_rangee(Dimensions recue, int maxi) {
    if (std::max(recue.largeur, recue.hauteur) <= maxi) return recue;
    if (recue.largeur >= recue.hauteur)
        return {maxi, cote_proportionnel(recue.hauteur, recue.largeur, maxi)};
    return {cote_proportionnel(recue.largeur, recue.hauteur, maxi), maxi};
}

vips::VImage ramener(const vips::VImage& image, Dimensions cible) {
    auto options = vips::VImage::option()
                       ->set("vscale", static_cast<double>(cible.hauteur) / image.height())
                       ->set("kernel", VIPS_KERNEL_LANCZOS3);
    double echelle = static_cast<double>(cible.largeur) / image.width();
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

// `reduction` : le facteur de lecture réduite d'un JPEG (1, 2, 4 ou 8).
vips::VImage ouvrir(std::string_view octets, VipsAccess acces, int reduction = 1) {
    ++lectures_bibliotheque;
    auto options = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", acces);
    if (reduction > 1) options->set("shrink", reduction);
    return vips::VImage::new_from_buffer(octets.data(), octets.size(), "", options);
}

// Sur l'en-tête que la bibliothèque a lu, avant tout pixel : les côtés de tout format, et la
// mémoire de son décodage, entier ou par bandes.
void controler_ouverte(const vips::VImage& image, std::string_view octets) {
    std::int64_t largeur = image.width(), hauteur = image.height();
    if (hauteur > PIXELS_MAX / std::max<std::int64_t>(largeur, 1))
        throw ImageRefusee(trop_grande(largeur, hauteur));
    auto pixel = static_cast<std::uint64_t>(image.bands()) *
                 static_cast<std::uint64_t>(vips_format_sizeof(image.format()));
    borner_memoire({largeur, hauteur, pixel}, decodee_entiere(octets));
}

// Le travail de la bibliothèque sous une échéance : dépassée, le calcul est tué et l'image est
// refusée pour ce qu'elle coûte, pas comme illisible.
template <class Travail>
auto sous_echeance(vips::VImage& image, Travail&& travail) {
    Echeance echeance{std::chrono::steady_clock::now() + duree_permise()};
    vips_image_set_progress(image.get_image(), TRUE);
    g_signal_connect(image.get_image(), "eval", G_CALLBACK(surveiller), &echeance);
    try {
        return travail();
    } catch (const vips::VError&) {
        if (echeance.depassee)
            throw ImageRefusee(
                "l'image demande trop de calcul pour être réduite : réduis-la d'abord");
        throw;
    }
}

// Toute l'image lue d'un trait, sans rien garder : une image coupée ou abîmée lève VError.
void decoder_entier(std::string_view octets) {
    vips::VImage image = ouvrir(octets, VIPS_ACCESS_SEQUENTIAL);
    controler_ouverte(image, octets);
    sous_echeance(image, [&] { return image.avg(); });
}

std::pair<std::string, bool> reduire_avec_vips(std::string_view octets, int maxi) {
    std::optional<std::string> genre = type_image(octets);
    bool jpeg = genre == "jpg";
    // L'en-tête seul est lu ici ; le redressement demande un accès au hasard.
    vips::VImage image = ouvrir(octets, VIPS_ACCESS_RANDOM);
    controler_ouverte(image, octets);
    int orientation = jpeg && image.get_typeof(VIPS_META_ORIENTATION) != 0
                          ? image.get_int(VIPS_META_ORIENTATION)
                          : 1;
    bool tourne = orientation != 1;
    Dimensions recue{image.width(), image.height()};
    std::int64_t cote_long = std::max(recue.largeur, recue.hauteur);
    if (cote_long <= maxi && !tourne) {
        decoder_entier(octets);
        return {std::string(octets), false};
    }
    // Les orientations 5 à 8 échangent largeur et hauteur.
    if (orientation >= 5 && orientation <= 8) std::swap(recue.largeur, recue.hauteur);
    Dimensions cible = taille_rangee(recue, maxi);
    int reduction = jpeg ? static_cast<int>(reduction_jpeg(cote_long, maxi)) : 1;
    if (!tourne || reduction > 1)
        image = ouvrir(octets, tourne ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL, reduction);
    vips::VImage sortie = image;
    return sous_echeance(image, [&] {
        if (jpeg) sortie = sortie.autorot();
        if (cote_long > maxi) sortie = ramener(sortie, cible);
        return std::pair<std::string, bool>{encoder(sortie, genre == "png"), true};
    });
}

// Les décodages qui peuvent tenir beaucoup de mémoire passent deux par deux ; les suivants
// attendent leur place un temps borné (les envois ne prennent qu'une part des fils de requête).
constexpr int DECODAGES_SIMULTANES = 2;
constexpr std::chrono::seconds ATTENTE_DECODAGE{30};
std::counting_semaphore<DECODAGES_SIMULTANES> places_de_decodage{DECODAGES_SIMULTANES};

template <class Travail>
auto avec_la_bibliotheque(Travail&& travail) {
    if (!places_de_decodage.try_acquire_for(ATTENTE_DECODAGE))
        throw ImageRefusee("trop d'images en cours de traitement : réessaie dans un instant", 503);
    struct Sortie {
        ~Sortie() {
            places_de_decodage.release();
            plateforme::rendre_memoire_libre();
        }
    } sortie;
    try {
        return travail();
    } catch (const vips::VError&) {
        throw ImageRefusee(ILLISIBLE);
    }
}

std::pair<std::string, bool> reduire_avec_bibliotheque(std::string_view octets, int maxi) {
    return avec_la_bibliotheque([&] { return reduire_avec_vips(octets, maxi); });
}

}  // namespace

void essais::simuler_sans_bibliotheque(bool sans) {
    sans_bibliotheque_simule = sans;
}

void essais::limiter_duree_reduction(std::chrono::milliseconds duree) {
    duree_essai = duree.count();
}

std::uint64_t essais::lectures_par_la_bibliotheque() {
    return lectures_bibliotheque;
}

Dimensions essais::taille_rangee(Dimensions recue, int maxi) {
    return images::taille_rangee(recue, maxi);
}

std::pair<std::string, bool> reduire(std::string_view octets, int maxi) {
    controler_entete(octets);
    if (!bibliotheque_disponible()) return {std::string(octets), false};
    return reduire_avec_bibliotheque(octets, maxi);
}

namespace {

const std::string TROP_PETITE =
    "image trop petite ou illisible (16 pixels au moins de chaque côté)";

// Une bande que la réduction ramènerait sous COTE_MIN_PAQUET pixels de côté est refusée sur son
// en-tête : la décoder pour la refuser ensuite prenait la mémoire et le temps de toute sa
// largeur.
std::pair<std::string, bool> reduire_pour_le_paquet(std::string_view octets) {
    controler_entete(octets);
    if (!bibliotheque_disponible()) return {std::string(octets), false};
    std::optional<Dimensions> taille = dimensions(octets);
    if (taille) {
        Dimensions rangee = taille_rangee(*taille, COTE_MAX_PAQUET);
        if (std::min(rangee.largeur, rangee.hauteur) < COTE_MIN_PAQUET)
            throw ImageRefusee(TROP_PETITE);
    }
    return reduire_avec_bibliotheque(octets, COTE_MAX_PAQUET);
}

}  // namespace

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
    auto [a_ranger, reduite] = reduire_pour_le_paquet(octets);
    std::optional<Dimensions> taille = dimensions(a_ranger);
    if (!taille || std::min(taille->largeur, taille->hauteur) < COTE_MIN_PAQUET)
        throw ImageRefusee(TROP_PETITE);
    ImagePaquet image;
    image.url = enregistrer(a_ranger);
    image.largeur = taille->largeur;
    image.hauteur = taille->hauteur;
    image.ratio = ratio_borne(taille->largeur, taille->hauteur);
    image.reduite = reduite;
    return image;
}

}  // namespace tessilombe::images
