// Listes de choix tirées du catalogue du booster ; chaque appel rend une table neuve, le
// catalogue lui-même ne change jamais.
#include "tessilombe/booster.hpp"

namespace tessilombe::booster {

Libelles choix_styles() {
    Libelles choix;
    for (const Style& style : THEMES) choix.emplace_back(style.code, style.libelle);
    choix.emplace_back(THEME_IMAGE, "Image personnalisée (à téléverser ci-dessous)");
    return choix;
}

Libelles choix_animations() {
    Libelles choix;
    for (const Animation& animation : ANIMATIONS)
        choix.emplace_back(animation.code, animation.libelle);
    return choix;
}

}  // namespace tessilombe::booster
