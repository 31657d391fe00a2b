// HMAC-SHA256 d'OpenSSL (l'authentification par cookie sûr du port de contrôle de Tor).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "tessilombe/commun/secret.hpp"

namespace tessilombe::commun {

std::string hmac_sha256(std::string_view cle, std::string_view message) {
    unsigned char resume[EVP_MAX_MD_SIZE];
    unsigned int taille = 0;
    if (!HMAC(EVP_sha256(), cle.data(), static_cast<int>(cle.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), resume,
              &taille))
        throw std::runtime_error("HMAC-SHA256 indisponible");
    return std::string(reinterpret_cast<const char*>(resume), taille);
}

}  // namespace tessilombe::commun
