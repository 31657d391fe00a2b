#include "tessilombe/commun/html.hpp"

#include <array>

#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::commun {

namespace {

// Pour chaque octet, le rang de son remplacement dans REMPLACEMENTS, 0 s'il reste tel quel.
constexpr std::string_view REMPLACEMENTS[] = {"", "&amp;", "&lt;", "&gt;", "&quot;", "&#x27;"};
constexpr auto RANGS_A_ECHAPPER = [] {
    std::array<unsigned char, 256> rangs{};
    rangs['&'] = 1;
    rangs['<'] = 2;
    rangs['>'] = 3;
    rangs['"'] = 4;
    rangs['\''] = 5;
    return rangs;
}();

unsigned char rang_a_echapper(char c) {
    return RANGS_A_ECHAPPER[static_cast<unsigned char>(c)];
}

}  // namespace

std::string echapper_html(std::string_view texte) {
    // La place exacte d'abord, puis les morceaux sans caractère à échapper recopiés d'un bloc :
    // un code QR de quelques kilo-octets en est fait presque entièrement.
    std::size_t taille = texte.size();
    for (char c : texte)
        if (const unsigned char rang = rang_a_echapper(c)) taille += REMPLACEMENTS[rang].size() - 1;
    std::string sortie;
    sortie.reserve(taille);
    std::size_t debut = 0;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (const unsigned char rang = rang_a_echapper(texte[i])) {
            sortie.append(texte.data() + debut, i - debut).append(REMPLACEMENTS[rang]);
            debut = i + 1;
        }
    }
    sortie.append(texte.data() + debut, texte.size() - debut);
    return sortie;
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
                i += 2;
                continue;
            }
        }
        octets += c;
    }
    return octets;
}

std::string decoder_pourcent(std::string_view texte, Plus plus) {
    return unicode::reparer(pourcent_en_octets(texte, plus));
}

}  // namespace tessilombe::commun
