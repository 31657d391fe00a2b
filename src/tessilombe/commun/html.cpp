/*
 * Escapes text for HTML and converts it to and from percent-encoding. echapper_html only supplies
 * the string that echapper_html_dans appends to; the latter looks for the next byte to replace,
 * copies the run before it in one piece, then adds the replacement found through two tables that
 * must agree. Percent decoding has two stages, raw bytes first and UTF-8 repair second, and a
 * caller that wants the bytes can stop after the first.
 */
#include "tessilombe/commun/html.hpp"

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::commun {

namespace {

// Pour chaque octet, le rang de son remplacement dans REMPLACEMENTS, 0 s'il reste tel quel.
constexpr std::string_view REMPLACEMENTS[] = {"", "&amp;", "&lt;", "&gt;", "&quot;", "&#x27;"};
// Each rank is an index into REMPLACEMENTS, so the two orders must change together; entries left
// at 0 mean no replacement.
constexpr auto RANGS_A_ECHAPPER = [] {
    std::array<unsigned char, 256> rangs{};
    rangs['&'] = 1;
    rangs['<'] = 2;
    rangs['>'] = 3;
    rangs['"'] = 4;
    rangs['\''] = 5;
    return rangs;
}();

// The cast maps bytes from 0x80 up to indexes 128 to 255; where char is signed they would
// otherwise index before the table.
unsigned char rang_a_echapper(char c) {
    return RANGS_A_ECHAPPER[static_cast<unsigned char>(c)];
}

}  // namespace

std::string echapper_html(std::string_view texte) {
    std::string sortie;
    echapper_html_dans(sortie, texte);
    return sortie;
}

void echapper_html_dans(std::string& sortie, std::string_view texte) {
    // Les morceaux sans caractère à échapper sont recopiés d'un bloc, cherchés seize octets à la
    // fois quand le processeur le permet : un code QR de quelques kilo-octets en est fait presque
    // entièrement.
    const char* p = texte.data();
    const char* const fin = p + texte.size();
    const char* debut = p;
    // p already points into texte, so texte must not be a view of sortie: this call may move its
    // buffer.
    sortie.reserve(sortie.size() + texte.size());
#if defined(__SSE2__)
    const __m128i et = _mm_set1_epi8('&'), inf = _mm_set1_epi8('<'), sup = _mm_set1_epi8('>'),
                  guillemet = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\'');
#endif
    while (p < fin) {
#if defined(__SSE2__)
        // A block is loaded only while 16 bytes remain; the shorter tail goes byte by byte below.
        if (fin - p >= 16) {
            const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i trouves = _mm_or_si128(
                _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(bloc, et), _mm_cmpeq_epi8(bloc, inf)),
                    _mm_or_si128(_mm_cmpeq_epi8(bloc, sup), _mm_cmpeq_epi8(bloc, guillemet))),
                _mm_cmpeq_epi8(bloc, apostrophe));
            const auto masque = static_cast<unsigned>(_mm_movemask_epi8(trouves));
            if (masque == 0) {
                p += 16;
                continue;
            }
            // Bit k of the mask stands for byte k, so the trailing zeros are the bytes to skip:
            // for a block starting "ab<" p moves by 2 and the test below replaces the '<'.
            p += std::countr_zero(masque);
        }
#endif
        if (const unsigned char rang = rang_a_echapper(*p)) {
            sortie.append(debut, static_cast<std::size_t>(p - debut)).append(REMPLACEMENTS[rang]);
            debut = p + 1;
        }
        ++p;
    }
    sortie.append(debut, static_cast<std::size_t>(fin - debut));
}

std::string encoder_pourcent(std::string_view texte, std::string_view gardes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string sortie;
    sortie.reserve(texte.size());
    for (unsigned char c : texte) {
        bool garde = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     gardes.find(static_cast<char>(c)) != std::string_view::npos;
        if (garde) {
            sortie += static_cast<char>(c);
        } else {
            sortie += '%';
            sortie += HEX[c >> 4];
            sortie += HEX[c & 0xF];
        }
    }
    return sortie;
}

std::string pourcent_en_octets(std::string_view texte, Plus plus) {
    std::string octets;
    octets.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) {
        const char c = texte[i];
        if (c == '+' && plus == Plus::Espace) {
            octets += ' ';
            continue;
        }
        if (c == '%' && i + 2 < texte.size()) {
            const int haut = chiffre_hexa(texte[i + 1]);
            const int bas = chiffre_hexa(texte[i + 2]);
            if (haut >= 0 && bas >= 0) {
                octets += static_cast<char>(haut * 16 + bas);
                // With the loop's own ++i this passes the whole escape, and decoded bytes are not
                // read again: "%2541" gives "%41".
                i += 2;
                continue;
            }
        }
        octets += c;
    }
    return octets;
}

std::string decoder_pourcent(std::string_view texte, Plus plus) {
    // Repair waits for the whole decoding because one character may span several escapes, as
    // %C3%A9 does for é.
    return unicode::reparer(pourcent_en_octets(texte, plus));
}

}  // namespace tessilombe::commun
