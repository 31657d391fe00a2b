// Base64 sûre et Base32, écrites par paquets de bits : un accumulateur reçoit les octets (ou les
// caractères) et rend les groupes de 6 ou 5 bits (ou les octets) dès qu'il en tient assez.
#include "tessilombe/commun/encodages.hpp"

#include <array>
#include <cstdint>

namespace tessilombe::commun {

namespace {

constexpr std::string_view ALPHABET_64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view ALPHABET_32 = "abcdefghijklmnopqrstuvwxyz234567";

// Octets vers caractères de `bits` bits chacun ; le dernier groupe incomplet est complété de zéros.
std::string encoder(std::string_view octets, std::string_view alphabet, int bits) {
    std::string texte;
    texte.reserve((octets.size() * 8 + bits - 1) / bits);
    std::uint32_t tampon = 0;
    int tenus = 0;
    const std::uint32_t masque = (1u << bits) - 1;
    for (unsigned char octet : octets) {
        tampon = (tampon << 8) | octet;
        tenus += 8;
        while (tenus >= bits) {
            tenus -= bits;
            texte += alphabet[(tampon >> tenus) & masque];
        }
    }
    if (tenus > 0) texte += alphabet[(tampon << (bits - tenus)) & masque];
    return texte;
}

constexpr std::array<std::int8_t, 256> table(std::string_view alphabet) {
    std::array<std::int8_t, 256> valeurs{};
    for (auto& valeur : valeurs) valeur = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        valeurs[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return valeurs;
}

// Caractères de `bits` bits vers octets ; les bits restants (moins d'un octet) sont ignorés. Un
// dernier caractère qui n'apporterait aucun bit d'un octet trahit une longueur impossible.
std::optional<std::string> decoder(std::string_view texte,
                                   const std::array<std::int8_t, 256>& valeurs, int bits) {
    std::string octets;
    octets.reserve(texte.size() * bits / 8);
    std::uint32_t tampon = 0;
    int tenus = 0;
    for (unsigned char c : texte) {
        const int valeur = valeurs[c];
        if (valeur < 0) return std::nullopt;
        tampon = ((tampon << bits) | static_cast<std::uint32_t>(valeur)) & 0xFFFF;
        tenus += bits;
        if (tenus >= 8) {
            tenus -= 8;
            octets += static_cast<char>((tampon >> tenus) & 0xFF);
        }
    }
    // Longueur impossible : un encodeur n'aurait jamais écrit ce dernier caractère.
    if ((octets.size() * 8 + bits - 1) / bits != texte.size()) return std::nullopt;
    return octets;
}

constexpr auto VALEURS_64 = table(ALPHABET_64);
constexpr auto VALEURS_32 = table(ALPHABET_32);

}  // namespace

std::string base64_url(std::string_view octets) {
    return encoder(octets, ALPHABET_64, 6);
}

std::optional<std::string> octets_base64_url(std::string_view texte) {
    return decoder(texte, VALEURS_64, 6);
}

std::string base32(std::string_view octets) {
    return encoder(octets, ALPHABET_32, 5);
}

std::optional<std::string> octets_base32(std::string_view texte) {
    return decoder(texte, VALEURS_32, 5);
}

}  // namespace tessilombe::commun
