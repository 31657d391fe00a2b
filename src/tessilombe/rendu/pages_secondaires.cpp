// Le cadre commun des pages secondaires (corbeille, recherche, profil, Hall, créateur), que
// chaque module construit chez lui : la base lue d'abord dans une connexion courte (refermée avant
// le reste), l'adresse du logo, le modèle relu sur le disque, puis le remplissage par clés
// nommées, les clés communes prises aux pièces de l'en-tête. Une valeur simple est échappée ; un
// fragment fait ici, la feuille de style et les scripts entrent tels quels.
#include "tessilombe/rendu/secondaires.hpp"

#include <algorithm>
#include <functional>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::rendu {

Reponse page_lue(const std::function<std::string()>& construire) {
    std::string html;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { html = construire(); });
    return Reponse::page(std::move(html));
}

void cles_export(Valeurs& v) {
    v["largeur_export"] =
        std::to_string(std::clamp<std::int64_t>(config::LARGEUR_EXPORT(), 300, 1800));
    v["impression"] = Html{impression_html()};
    v["export_categories"] = config::CATEGORIES_DANS_EXPORT() ? "1" : "0";
    v["style_halo"] = style_halo();
}

std::string remplir_page(std::string_view modele, const Valeurs& valeurs) {
    return Page(lire(config::dossiers()->DOSSIER_TEMPLATES, modele)).remplir(valeurs);
}

Valeurs cles_communes(std::string_view jeton, const std::optional<std::string>& logo,
                      const std::vector<std::string_view>& feuilles,
                      const std::vector<std::string_view>& scripts) {
    return {
        {"theme_site", config::THEME_SITE()},
        {"accent_mode", Html{accent_mode()}},
        {"effet_survol", config::EFFET_SURVOL()},
        {"anim_zoom", config::ANIMATION_ZOOM()},
        {"style_entete", style_entete()},
        {"logo_entete", Html{html_logo_entete(logo)}},
        {"jeton", jeton},
        {"pied_page", Html{html_pied_page()}},
        {"largeur_carte", std::to_string(config::LARGEUR_CARTE())},
        {"largeur_apercu", std::to_string(config::LARGEUR_APERCU())},
        {"css", Html{css_complet(feuilles)}},
        {"js", Html{js(scripts)}},
    };
}

}  // namespace tessilombe::rendu
