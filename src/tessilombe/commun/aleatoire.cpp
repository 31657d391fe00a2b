// Hasard cryptographique (RAND_bytes) et ses écritures en base64 sûre et en hexadécimal.
#include "tessilombe/commun/aleatoire.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace tessilombe::commun {

std::string octets_aleatoires(std::size_t nombre) {
    std::string octets(nombre, '\0');
    if (nombre > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(octets.data()),
                                 static_cast<int>(nombre)) != 1) {
        throw std::runtime_error("source de hasard indisponible");
    }
    return octets;
}

std::string base64_url(std::string_view octets) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string texte;
    texte.reserve((octets.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= octets.size(); i += 3) {
        unsigned bloc = static_cast<unsigned char>(octets[i]) << 16 |
                        static_cast<unsigned char>(octets[i + 1]) << 8 |
                        static_cast<unsigned char>(octets[i + 2]);
        for (int decalage = 18; decalage >= 0; decalage -= 6) {
            texte += ALPHABET[(bloc >> decalage) & 0x3F];
        }
    }
    std::size_t reste = octets.size() - i;
    if (reste > 0) {
        unsigned bloc = static_cast<unsigned char>(octets[i]) << 16;
        if (reste == 2) bloc |= static_cast<unsigned char>(octets[i + 1]) << 8;
        texte += ALPHABET[(bloc >> 18) & 0x3F];
        texte += ALPHABET[(bloc >> 12) & 0x3F];
        if (reste == 2) texte += ALPHABET[(bloc >> 6) & 0x3F];
    }
    return texte;
}

std::string hexadecimal(std::string_view octets) {
    static constexpr char CHIFFRES[] = "0123456789abcdef";
    std::string texte;
    texte.reserve(octets.size() * 2);
    for (unsigned char octet : octets) {
        texte += CHIFFRES[octet >> 4];
        texte += CHIFFRES[octet & 0x0F];
    }
    return texte;
}

}  // namespace tessilombe::commun
