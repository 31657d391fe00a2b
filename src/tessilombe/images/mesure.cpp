// Mesure d'une image par son en-tête, sans la décoder : 24 octets pour un PNG, les marqueurs
// jusqu'au début de trame pour un JPEG, 128 Kio au plus d'un fichier rangé. Les pages qui montrent
// l'image du paquet la mesurent ainsi à chaque construction.
#include <cmath>
#include <fstream>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/images.hpp"

namespace tessilombe::images {

namespace {

constexpr double RATIO_MIN = 0.2;
constexpr double RATIO_MAX = 5.0;

std::uint32_t grand_boutiste(std::string_view octets, std::size_t position, int taille) {
    std::uint32_t valeur = 0;
    for (int i = 0; i < taille; ++i)
        valeur = (valeur << 8) | static_cast<unsigned char>(octets[position + i]);
    return valeur;
}

// Marqueurs sans longueur : début d'image, TEM, redémarrages, et l'octet de remplissage FF.
bool sans_longueur(unsigned char marqueur) {
    return marqueur == 0xD8 || marqueur == 0x01 || (marqueur >= 0xD0 && marqueur <= 0xD7) ||
           marqueur == 0xFF;
}

// Un début de trame, quel que soit le codage : C0 à CF sauf DHT (C4), JPG (C8) et DAC (CC).
bool debut_de_trame(unsigned char marqueur) {
    return marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 &&
           marqueur != 0xCC;
}

std::optional<Dimensions> dimensions_jpeg(std::string_view octets) {
    std::size_t i = 2;
    while (i + 9 < octets.size()) {
        if (static_cast<unsigned char>(octets[i]) != 0xFF) {
            ++i;
            continue;
        }
        auto marqueur = static_cast<unsigned char>(octets[i + 1]);
        if (sans_longueur(marqueur)) {
            i += marqueur == 0xFF ? 1 : 2;
            continue;
        }
        std::uint32_t longueur = grand_boutiste(octets, i + 2, 2);
        if (debut_de_trame(marqueur))
            return Dimensions{grand_boutiste(octets, i + 7, 2), grand_boutiste(octets, i + 5, 2)};
        i += 2 + longueur;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Dimensions> dimensions(std::string_view octets) {
    if (octets.starts_with("\x89PNG\r\n\x1A\n") && octets.size() >= 24)
        return Dimensions{grand_boutiste(octets, 16, 4), grand_boutiste(octets, 20, 4)};
    if (octets.starts_with("\xFF\xD8\xFF")) return dimensions_jpeg(octets);
    return std::nullopt;
}

std::optional<Dimensions> dimensions_fichier(std::string_view nom) {
    std::optional<std::filesystem::path> fichier = chemin(nom);
    if (!fichier) return std::nullopt;
    std::ifstream flux(*fichier, std::ios::binary);
    if (!flux) return std::nullopt;
    std::string debut(LECTURE_ENTETE, '\0');
    flux.read(debut.data(), static_cast<std::streamsize>(debut.size()));
    if (flux.bad()) return std::nullopt;
    debut.resize(static_cast<std::size_t>(flux.gcount()));
    return dimensions(debut);
}

bool dimensions_permises(double largeur, double hauteur) {
    const double cote_min = double(COTE_MIN_PAQUET);
    return largeur >= cote_min && hauteur >= cote_min && largeur <= double(PIXELS_MAX) / hauteur;
}

double ratio_borne(std::int64_t largeur, std::int64_t hauteur) {
    if (largeur == 0 || hauteur == 0) return 1.0;
    double ratio = static_cast<double>(largeur) / static_cast<double>(hauteur);
    ratio = std::max(RATIO_MIN, std::min(RATIO_MAX, ratio));
    return commun::arrondi_pair_exact(ratio, 4);
}

}  // namespace tessilombe::images
