// Compression gzip des réponses du serveur local qui se répètent beaucoup (les cartes d'une page
// redessinée), et le choix de l'envoyer d'après l'en-tête Accept-Encoding du navigateur.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

// Le texte compressé au format gzip (RFC 1952). std::runtime_error si zlib échoue.
std::string gzip(std::string_view texte);

// Vrai quand la valeur d'Accept-Encoding accepte gzip : le jeton « gzip » sans « q=0 », ou, quand
// gzip n'y est pas nommé, « * » sans « q=0 ».
bool accepte_gzip(std::string_view accept_encoding);

}  // namespace tessilombe::commun
