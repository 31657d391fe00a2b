// Les attributs de l'image d'une carte, tirés de son cadrage rendu sûr : des variables CSS que
// la feuille de style place, jamais un texte reçu recopié.
#include <cstdio>

#include "tessilombe/cadrage.hpp"

namespace tessilombe::cadrage {

namespace {

// « g » à six chiffres significatifs : 1.0 -> 1, 12.5 -> 12.5.
std::string nombre_g(double v) {
    char tampon[32];
    int n = std::snprintf(tampon, sizeof tampon, "%g", v);
    return std::string(tampon, static_cast<std::size_t>(n));
}

}  // namespace

std::string attributs(const std::optional<Cadrage>& cadrage) {
    auto c = propre(cadrage);
    if (!c) return "";
    if (c->ratio)
        return " data-cadre=\"1\" style=\"--cz:" + nombre_g(c->zoom) + ";--cx:" + nombre_g(c->x) +
               ";--cy:" + nombre_g(c->y) + ";--cr:" + nombre_g(*c->ratio) + "\"";
    return " style=\"--zi:" + nombre_g(c->zoom) + ";--xi:" + nombre_g(c->x) +
           "%;--yi:" + nombre_g(c->y) + "%\"";
}

}  // namespace tessilombe::cadrage
