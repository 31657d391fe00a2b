// Hasard cryptographique (RAND_bytes) et son écriture en hexadécimal.
#include "tessilombe/commun/aleatoire.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace tessilombe::commun {

std::string octets_aleatoires(std::size_t nombre) {
    // The string is sized first because RAND_bytes fills an existing buffer; a request for zero
    // bytes skips the call and returns an empty string.
    std::string octets(nombre, '\0');
    if (nombre > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(octets.data()),
                                 static_cast<int>(nombre)) != 1) {
        throw std::runtime_error("source de hasard indisponible");
    }
    return octets;
}

std::string hexadecimal(std::string_view octets) {
    static constexpr char CHIFFRES[] = "0123456789abcdef";
    std::string texte;
    texte.reserve(octets.size() * 2);
    // Reading each byte as unsigned keeps the shift between 0 and 15, so it can index the table:
    // 0xAF gives 10 then 15, written "af".
    for (unsigned char octet : octets) {
        texte += CHIFFRES[octet >> 4];
        texte += CHIFFRES[octet & 0x0F];
    }
    return texte;
}

}  // namespace tessilombe::commun
