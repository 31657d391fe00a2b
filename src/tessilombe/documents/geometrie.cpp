// Ce que les deux écrivains partagent : la lecture de l'en-tête d'un JPEG (un saut de segment en
// segment jusqu'au premier en-tête de trame, sans jamais toucher aux données compressées) et la
// taille de la carte sur papier à la résolution d'impression.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/documents.hpp"
#include "tessilombe/documents/interne.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::documents {

namespace {

int seize_bits(std::string_view octets, std::size_t position) {
    return (static_cast<unsigned char>(octets[position]) << 8) |
           static_cast<unsigned char>(octets[position + 1]);
}

bool debut_de_trame(unsigned char marqueur) {
    return marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 &&
           marqueur != 0xCC;
}

}  // namespace

namespace interne {

Feuille feuille() {
    nlohmann::json papier = config::PAPIER_MM();
    return {papier.at(0).get<double>(), papier.at(1).get<double>()};
}

}  // namespace interne

EnteteJpeg lire_jpeg(std::string_view donnees) {
    if (!donnees.starts_with(SIGNATURE_JPEG)) throw Refus("l'image n'est pas un JPEG");
    std::size_t p = 2;
    const std::size_t n = donnees.size();
    while (p + 4 <= n) {
        if (static_cast<unsigned char>(donnees[p]) != 0xFF) throw Refus("JPEG illisible");
        unsigned char m = static_cast<unsigned char>(donnees[p + 1]);
        if (m == 0xFF) {
            p += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            p += 2;
            continue;
        }
        std::size_t longueur = static_cast<std::size_t>(seize_bits(donnees, p + 2));
        if (debut_de_trame(m)) {
            if (p + 10 > n) break;
            return {seize_bits(donnees, p + 7), seize_bits(donnees, p + 5),
                    static_cast<unsigned char>(donnees[p + 9])};
        }
        p += 2 + longueur;
    }
    throw Refus("JPEG sans dimensions");
}

std::pair<double, double> taille_mm(int largeur_px, int hauteur_px) {
    // La page dessine la carte à la résolution bornée comme ici : une valeur hors des bornes ne
    // peut venir que des valeurs de départ elles-mêmes.
    double dpi = double(std::clamp<std::int64_t>(config::IMPRESSION_DPI(), 72, 600));
    double larg = largeur_px * MM_PAR_POUCE / dpi;
    double haut = hauteur_px * MM_PAR_POUCE / dpi;
    interne::Feuille f = interne::feuille();
    if (larg > f.largeur - 4 || haut > f.hauteur - 4)
        throw Refus("la carte est trop grande pour la feuille");
    return {larg, haut};
}

std::array<ImagePreparee, 2> preparer(std::string_view recto, std::string_view verso) {
    std::array<ImagePreparee, 2> images;
    std::array<std::string_view, 2> faces{recto, verso};
    for (std::size_t i = 0; i < 2; ++i) {
        EnteteJpeg entete = lire_jpeg(faces[i]);
        if (entete.composantes != 1 && entete.composantes != 3)
            throw Refus("JPEG non pris en charge (couleurs)");
        taille_mm(entete.largeur, entete.hauteur);
        images[i] = {faces[i], entete.largeur, entete.hauteur, entete.composantes};
    }
    return images;
}

}  // namespace tessilombe::documents
