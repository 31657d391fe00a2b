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

}  // namespace tessilombe::commun
