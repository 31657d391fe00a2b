// Hasard cryptographique et ses écritures courantes : jetons de page, identifiants de session,
// identifiant de lancement. Tout tirage qui protège quelque chose passe par ici (OpenSSL).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessilombe::commun {

// `nombre` octets tirés de la source cryptographique ; lève std::runtime_error si elle échoue.
std::string octets_aleatoires(std::size_t nombre);

// Chiffres hexadécimaux en minuscules, deux par octet.
std::string hexadecimal(std::string_view octets);

}  // namespace tessilombe::commun
