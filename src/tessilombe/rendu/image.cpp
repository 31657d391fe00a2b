// L'image d'une carte avec son cadrage ; les boutons de côté sont dans le modèle de la carte.
#include "tessilombe/cadrage.hpp"
#include "tessilombe/rendu.hpp"

namespace tessilombe::rendu {

std::pair<std::string, std::string> html_image(const Carte& carte) {
    if (!carte.miniature) throw std::invalid_argument("carte sans miniature : " + carte.titre);
    if (*carte.miniature == SANS_IMAGE) return {"", ""};
    std::string image = "<img class=\"carte__image\" src=\"" + echapper_html(*carte.miniature) +
                        "\"" + cadrage::attributs(carte.cadrage) + " alt=\"" +
                        echapper_html(carte.titre) +
                        "\" loading=\"lazy\" decoding=\"async\" referrerpolicy=\"no-referrer\">";
    return {std::move(image), " hidden"};
}

}  // namespace tessilombe::rendu
