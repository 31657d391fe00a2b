// L'apparence du propriétaire sur les cartes visitées : un visiteur voit les cartes d'un autre
// collectionneur comme leur propriétaire les voit (lettres, noms, motifs, reflets, couleurs et
// angles de ses rangs), même quand ses propres rangs sont réglés autrement. Ne travaille que sur
// des valeurs déjà validées ; rien d'autre du pair n'entre dans la carte ni dans la feuille.
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::p2p_client {

CarteDuPair& appliquer_apparence(CarteDuPair& art, const Apparence& apparence) {
    // Une carte faite à la main porte son propre style, jamais celui d'un rang.
    if (art.carte.personnalisee) return art;
    for (const RangApparence& rang : apparence.rangs) {
        if (rang.code != art.carte.rarete) continue;
        art.symbole = rang.symbole;
        art.theme = rang.theme;
        art.carte.rarete_nom = rang.nom;
        break;
    }
    return art;
}

std::string css_apparence(const Apparence& apparence) {
    // Un code répété garde la place de sa première apparition et prend le thème de la dernière.
    std::vector<std::pair<std::string, theme::ThemeRang>> par_code;
    for (const RangApparence& rang : apparence.rangs) {
        auto deja = std::find_if(par_code.begin(), par_code.end(),
                                 [&](const auto& entree) { return entree.first == rang.code; });
        if (deja != par_code.end())
            deja->second = rang.theme;
        else
            par_code.emplace_back(rang.code, rang.theme);
    }
    theme::ThemesRangs themes;
    for (auto& [code_rang, theme_rang] : par_code) themes.ajouter(code_rang, theme_rang);
    return theme::css_theme(themes, apparence.angles, config::ANGLES_SITE(),
                            config::COULEUR_ACCENT(), apparence.perso.theme);
}

}  // namespace tessilombe::p2p_client
