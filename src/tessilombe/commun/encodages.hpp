// Écritures textuelles d'octets : Base64 sûre pour les adresses (RFC 4648 §5, « - » et « _ ») et
// Base32 (RFC 4648 §6) en minuscules, toutes deux sans « = » de remplissage. Une seule écriture de
// chaque, pour les jetons, les identifiants de pairs, les adresses oignon et les signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::commun {

// Base64 sûre pour les adresses, sans « = ».
std::string base64_url(std::string_view octets);
// Les octets d'un texte de l'alphabet sûr, sans « = » ; rien pour un autre caractère ou une
// longueur impossible (reste 1 de la division par 4). Les bits inutilisés du dernier caractère
// sont ignorés, comme le font les décodeurs usuels.
std::optional<std::string> octets_base64_url(std::string_view texte);

// Base32 en minuscules (« a » à « z », « 2 » à « 7 »), sans « = ».
std::string base32(std::string_view octets);
// Les octets d'un texte de l'alphabet Base32 en minuscules, sans « = » ; rien pour un autre
// caractère ou une longueur impossible (reste 1, 3 ou 6 de la division par 8). Les bits
// inutilisés du dernier caractère sont ignorés.
std::optional<std::string> octets_base32(std::string_view texte);

}  // namespace tessilombe::commun
