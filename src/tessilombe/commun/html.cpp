#include "tessilombe/commun/html.hpp"

#include "tessilombe/unicode.hpp"

namespace tessilombe::commun {

std::string echapper_html(std::string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (char c : texte) {
        switch (c) {
            case '&':
                sortie += "&amp;";
                break;
            case '<':
                sortie += "&lt;";
                break;
            case '>':
                sortie += "&gt;";
                break;
            case '"':
                sortie += "&quot;";
                break;
            case '\'':
                sortie += "&#x27;";
                break;
            default:
                sortie += c;
        }
    }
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

namespace {

int valeur_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decoder_pourcent(std::string_view texte) {
    std::string octets;
    octets.reserve(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) {
        if (texte[i] == '%' && i + 2 < texte.size()) {
            int haut = valeur_hexa(texte[i + 1]);
            int bas = valeur_hexa(texte[i + 2]);
            if (haut >= 0 && bas >= 0) {
                octets += static_cast<char>(haut * 16 + bas);
                i += 2;
                continue;
            }
        }
        octets += texte[i];
    }
    return unicode::reparer(octets);
}

}  // namespace tessilombe::commun
