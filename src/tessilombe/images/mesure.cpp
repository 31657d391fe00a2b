// Mesure d'une image par son en-tête, sans la décoder : 24 octets pour un PNG, les marqueurs
// jusqu'au début de trame pour un JPEG, 128 Kio au plus d'un fichier rangé. Les pages qui montrent
// l'image du paquet la mesurent ainsi à chaque construction.
//
// La structure d'un JPEG se lit de même, marqueur après marqueur jusqu'à la fin d'image, avant que
// le décodeur ne le voie : le décodeur lit toutes les passes d'un JPEG progressif dans un tampon
// de coefficients de l'image entière avant de rendre un pixel, hors de portée de l'échéance des
// réductions. Les marqueurs se trouvent comme il les trouve, pour qu'aucune passe ne lui échappe.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/interne.hpp"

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

unsigned char octet_jpeg(std::string_view octets, std::size_t position) {
    return static_cast<unsigned char>(octets[position]);
}

// Marqueurs sans longueur : TEM, les marqueurs réservés (le décodeur les saute en cherchant un
// redémarrage), les redémarrages, le début d'image, l'octet de remplissage FF et FF 00, qui n'est
// pas un marqueur.
bool sans_longueur(unsigned char marqueur) {
    return marqueur < 0xC0 || (marqueur >= 0xD0 && marqueur <= 0xD8) || marqueur == 0xFF;
}

// Un début de trame, quel que soit le codage : C0 à CF sauf DHT (C4), JPG (C8) et DAC (CC).
bool debut_de_trame(unsigned char marqueur) {
    return marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 &&
           marqueur != 0xCC;
}

constexpr unsigned char DEBUT_DE_PASSE = 0xDA;
constexpr unsigned char FIN_D_IMAGE = 0xD9;

// Chaque segment d'un JPEG, son marqueur et son corps (coupé à la fin des octets), jusqu'à la fin
// d'image ou tant que `visiter` rend vrai. Les octets hors segment sont sautés : ceux d'une passe
// ne forment jamais un marqueur (FF 00, redémarrages), et le décodeur saute de même les octets
// étrangers entre deux marqueurs. Une seule lecture des octets, sans mémoire.
template <class Visiteur>
void parcourir_jpeg(std::string_view octets, Visiteur&& visiter) {
    std::size_t i = 2;
    while (i + 1 < octets.size()) {
        if (octet_jpeg(octets, i) != 0xFF) {
            ++i;
            continue;
        }
        unsigned char marqueur = octet_jpeg(octets, i + 1);
        if (marqueur == FIN_D_IMAGE) return;
        if (sans_longueur(marqueur)) {
            i += marqueur == 0xFF ? 1 : 2;
            continue;
        }
        if (i + 3 >= octets.size()) return;
        // Une longueur sous 2 ne couvre rien : le décodeur reprend juste après elle.
        std::size_t longueur = std::max<std::size_t>(grand_boutiste(octets, i + 2, 2), 2);
        if (!visiter(marqueur, octets.substr(i + 4, longueur - 2))) return;
        i += 2 + longueur;
    }
}

std::optional<Dimensions> dimensions_jpeg(std::string_view octets) {
    std::optional<Dimensions> taille;
    parcourir_jpeg(octets, [&](unsigned char marqueur, std::string_view corps) {
        if (!debut_de_trame(marqueur)) return true;
        if (corps.size() >= 6)
            taille = Dimensions{grand_boutiste(corps, 3, 2), grand_boutiste(corps, 1, 2)};
        return false;
    });
    return taille;
}

// Le plus grand facteur d'échantillonnage d'un JPEG.
constexpr int FACTEUR_MAX = 4;

// Les blocs de 8 × 8 d'une composante sur un côté, arrondis à l'unité de codage entière.
std::uint64_t blocs_arrondis(std::int64_t cote, int facteur, int facteur_max) {
    auto par_unite = static_cast<std::uint64_t>(8 * facteur_max);
    return (static_cast<std::uint64_t>(cote) + par_unite - 1) / par_unite *
           static_cast<std::uint64_t>(facteur);
}

// Les blocs de chaque composante ; aucun quand le décodeur refuserait la trame de lui-même (côté
// nul, aucune composante, facteur hors de 1 à 4).
void compter_blocs(interne::StructureJpeg& structure) {
    int max_h = 0, max_v = 0;
    for (const interne::ComposanteJpeg& c : structure.composantes) {
        if (c.h < 1 || c.h > FACTEUR_MAX || c.v < 1 || c.v > FACTEUR_MAX) return;
        max_h = std::max(max_h, c.h);
        max_v = std::max(max_v, c.v);
    }
    if (structure.composantes.empty() || structure.taille.largeur <= 0 ||
        structure.taille.hauteur <= 0)
        return;
    for (interne::ComposanteJpeg& c : structure.composantes)
        c.blocs = blocs_arrondis(structure.taille.largeur, c.h, max_h) *
                  blocs_arrondis(structure.taille.hauteur, c.v, max_v);
    structure.trame_decodable = true;
}

// Le début de trame : précision, hauteur, largeur, nombre de composantes, puis trois octets par
// composante (numéro, facteurs d'échantillonnage, table).
void lire_trame(unsigned char marqueur, std::string_view corps, interne::StructureJpeg& structure) {
    structure.trame_lue = true;
    structure.progressif =
        marqueur == 0xC2 || marqueur == 0xC6 || marqueur == 0xCA || marqueur == 0xCE;
    if (corps.size() < 6) return;
    structure.taille = Dimensions{grand_boutiste(corps, 3, 2), grand_boutiste(corps, 1, 2)};
    std::size_t composantes = octet_jpeg(corps, 5);
    if (corps.size() < 6 + 3 * composantes) return;
    for (std::size_t c = 0; c < composantes; ++c) {
        unsigned char facteurs = octet_jpeg(corps, 6 + 3 * c + 1);
        structure.composantes.push_back(
            {octet_jpeg(corps, 6 + 3 * c), facteurs >> 4, facteurs & 0x0F, 0});
    }
    compter_blocs(structure);
}

// Un début de passe : nombre de composantes, deux octets par composante (numéro, tables), puis
// le premier et le dernier coefficient de sa bande. Chaque bloc de ses composantes y est
// reparcouru sur toute la bande ; le décodeur séquentiel ignore la bande et lit le bloc entier.
void lire_passe(std::string_view corps, interne::StructureJpeg& structure) {
    ++structure.passes;
    if (corps.empty()) return;
    std::size_t composantes = octet_jpeg(corps, 0);
    if (structure.passes == 1) structure.composantes_premiere_passe = composantes;
    if (corps.size() < 3 + 2 * composantes) return;
    int premier = octet_jpeg(corps, 1 + 2 * composantes);
    int dernier = octet_jpeg(corps, 2 + 2 * composantes);
    auto bande =
        static_cast<std::uint64_t>(structure.progressif ? std::max(1, dernier - premier + 1) : 64);
    for (std::size_t i = 0; i < composantes; ++i)
        for (const interne::ComposanteJpeg& c : structure.composantes)
            if (c.numero == octet_jpeg(corps, 1 + 2 * i))
                structure.coefficients_lus += c.blocs * bande;
}

}  // namespace

bool interne::StructureJpeg::coefficients_gardes() const {
    return progressif || (passes > 0 && composantes_premiere_passe < composantes.size());
}

std::optional<std::uint64_t> interne::StructureJpeg::tampon_coefficients() const {
    if (!trame_decodable) return std::nullopt;
    // 64 coefficients de deux octets par bloc.
    std::uint64_t octets = 0;
    for (const ComposanteJpeg& c : composantes) octets += c.blocs * 64 * 2;
    return octets;
}

interne::StructureJpeg interne::structure_jpeg(std::string_view octets, int passes_max) {
    StructureJpeg structure;
    if (!octets.starts_with("\xFF\xD8")) return structure;
    parcourir_jpeg(octets, [&](unsigned char marqueur, std::string_view corps) {
        if (debut_de_trame(marqueur) && !structure.trame_lue)
            lire_trame(marqueur, corps, structure);
        if (marqueur == DEBUT_DE_PASSE) lire_passe(corps, structure);
        return structure.passes <= passes_max;
    });
    return structure;
}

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
