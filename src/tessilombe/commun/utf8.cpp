// Parcours UTF-8 par ICU : une suite invalide est sautée d'un seul bloc (la « plus grande
// sous-partie » d'Unicode), ce qui donne un seul U+FFFD par défaut comme les décodeurs usuels.
#include "tessilombe/commun/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tessilombe::commun {

namespace {

// Avance d'un caractère à partir de `i` ; rend le point de code, négatif pour une suite invalide.
UChar32 suivant(std::string_view texte, std::int64_t& i) {
    const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
    const auto n = static_cast<std::int64_t>(texte.size());
    UChar32 c;
    U8_NEXT(octets, i, n, c);
    return c;
}

}  // namespace

std::size_t nombre_caracteres(std::string_view texte) {
    std::size_t compte = 0;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(texte.size()); ++compte)
        suivant(texte, i);
    return compte;
}

std::string_view premiers_caracteres(std::string_view texte, std::size_t n) {
    std::int64_t i = 0;
    for (std::size_t compte = 0; compte < n && i < static_cast<std::int64_t>(texte.size());
         ++compte)
        suivant(texte, i);
    return texte.substr(0, static_cast<std::size_t>(i));
}

std::string utf8_repare(std::string_view octets) {
    std::string resultat;
    resultat.reserve(octets.size());
    std::int64_t i = 0;
    while (i < static_cast<std::int64_t>(octets.size())) {
        std::int64_t debut = i;
        if (suivant(octets, i) < 0) {
            resultat += "\xEF\xBF\xBD";
        } else {
            resultat.append(octets.substr(static_cast<std::size_t>(debut),
                                          static_cast<std::size_t>(i - debut)));
        }
    }
    return resultat;
}

}  // namespace tessilombe::commun
