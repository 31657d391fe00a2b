#include "tessilombe/commun/html.hpp"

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

}  // namespace tessilombe::commun
