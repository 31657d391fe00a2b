// Première couche de l'encodeur : la table des blocs du niveau L, le choix de la plus petite
// version qui tient les octets, et les mots de données d'un unique segment en mode octet (sans
// ECI, sans mélange de modes). Tout compte est en octets UTF-8, jamais en caractères.
#include <algorithm>
#include <array>
#include <string>

#include "tessilombe/qr/interne.hpp"

namespace tessilombe::qr::interne {

namespace {

struct Ligne {
    int version;
    Groupe groupe;
};

// Lignes du niveau L de la table des caractéristiques de correction (versions 1 à 20).
constexpr std::array<Ligne, 29> BLOCS_L = {{
    {1, {1, 26, 19}},    {2, {1, 44, 34}},    {3, {1, 70, 55}},    {4, {1, 100, 80}},
    {5, {1, 134, 108}},  {6, {2, 86, 68}},    {7, {2, 98, 78}},    {8, {2, 121, 97}},
    {9, {2, 146, 116}},  {10, {2, 86, 68}},   {10, {2, 87, 69}},   {11, {4, 101, 81}},
    {12, {2, 116, 92}},  {12, {2, 117, 93}},  {13, {4, 133, 107}}, {14, {3, 145, 115}},
    {14, {1, 146, 116}}, {15, {5, 109, 87}},  {15, {1, 110, 88}},  {16, {5, 122, 98}},
    {16, {1, 123, 99}},  {17, {1, 135, 107}}, {17, {5, 136, 108}}, {18, {5, 150, 120}},
    {18, {1, 151, 121}}, {19, {3, 141, 113}}, {19, {4, 142, 114}}, {20, {3, 135, 107}},
    {20, {5, 136, 108}},
}};

constexpr int plus_grande_version() {
    int maximum = 0;
    for (const Ligne& ligne : BLOCS_L) maximum = std::max(maximum, ligne.version);
    return maximum;
}

constexpr std::array<std::uint8_t, 2> REMPLISSAGE = {236, 17};

// Suite de bits, le bit de poids fort de chaque champ d'abord.
class Bits {
  public:
    void ajouter(unsigned valeur, int largeur) {
        for (int i = largeur - 1; i >= 0; --i) bits_.push_back(((valeur >> i) & 1U) != 0);
    }
    int longueur() const { return static_cast<int>(bits_.size()); }
    Octets en_mots() const {
        Octets mots(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) mots[i / 8] |= static_cast<std::uint8_t>(0x80U >> (i % 8));
        }
        return mots;
    }

  private:
    std::vector<bool> bits_;
};

}  // namespace

const int VERSION_MAX = plus_grande_version();

std::vector<Groupe> blocs_l(int version) {
    std::vector<Groupe> groupes;
    for (const Ligne& ligne : BLOCS_L) {
        if (ligne.version == version) groupes.push_back(ligne.groupe);
    }
    if (groupes.empty())
        throw std::out_of_range("version QR hors table : " + std::to_string(version));
    return groupes;
}

int mots_de_donnees(int version) {
    int somme = 0;
    for (const Groupe& g : blocs_l(version)) somme += g.nombre * g.donnees;
    return somme;
}

int bits_compteur(int version) {
    return version <= 9 ? 8 : 16;
}

int choisir_version(std::string_view octets) {
    const auto n = static_cast<long long>(octets.size());
    for (int v = 1; v <= VERSION_MAX; ++v) {
        if (4 + bits_compteur(v) + 8 * n <= 8LL * mots_de_donnees(v)) return v;
    }
    throw TexteTropLong(std::to_string(n) + " octets : trop long pour un QR code");
}

Octets encoder(std::string_view octets, int version) {
    Bits bits;
    bits.ajouter(0b0100, 4);
    bits.ajouter(static_cast<unsigned>(octets.size()), bits_compteur(version));
    for (unsigned char octet : octets) bits.ajouter(octet, 8);
    const int capacite = 8 * mots_de_donnees(version);
    bits.ajouter(0, std::min(4, capacite - bits.longueur()));
    bits.ajouter(0, (8 - bits.longueur() % 8) % 8);
    Octets mots = bits.en_mots();
    for (std::size_t i = 0; mots.size() < static_cast<std::size_t>(mots_de_donnees(version)); ++i) {
        mots.push_back(REMPLISSAGE[i % 2]);
    }
    return mots;
}

}  // namespace tessilombe::qr::interne
