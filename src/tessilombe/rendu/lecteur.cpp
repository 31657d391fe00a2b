// La page du lecteur de musique : tant que la musique joue, chaque page ouverte comme document
// entier est montrée dans un cadre plein écran de cette page, qui reste en place (et la musique
// avec elle) pendant qu'on va de page en page dans le cadre. Le serveur l'appelle par le
// crochet branché ici, sans dépendre de ce module.
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/favicon.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/politique.hpp"

namespace tessilombe::rendu {

bool musique_dans_le_lecteur() {
    return reglages_sons().musique.actif;
}

std::string page_lecteur(std::string_view adresse, std::string_view jeton) {
    std::string titre = echapper_html(config::TITRE_SITE());
    std::string page = "<!DOCTYPE html>\n";
    // Le lecteur ne prend ni ne montre jamais l'accueil : la page du cadre s'en charge.
    // La fenêtre de l'importation couvre aussi le lecteur pendant une importation.
    const bool importation = serveur::importation_en_cours();
    page += "<html lang=\"fr\" " + attributs_disposition(Accueil::Non, importation) +
            " data-theme=\"" + echapper_html(config::THEME_SITE()) + "\" data-accent=\"" +
            echapper_html(accent_mode()) + "\" data-survol=\"" +
            echapper_html(config::EFFET_SURVOL()) + "\" data-anim-zoom=\"" +
            echapper_html(config::ANIMATION_ZOOM()) + "\">\n";
    page += "<head>\n<meta charset=\"utf-8\">\n" + favicon::lien_html() + "\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"color-scheme\" content=\"dark light\">\n";
    page += "<title>" + titre + "</title>\n";
    page += "<style>" + css_complet() + "\n";
    page += "html, body { height: 100%; margin: 0; background: var(--page-fond); }\n";
    page +=
        ".lecteur__cadre { display: block; width: 100%; height: 100%; border: 0; background: "
        "var(--page-fond); }</style>\n";
    page += "</head>\n";
    page += "<body class=\"lecteur\" data-jeton=\"" + echapper_html(jeton) + "\">\n";
    page += "<iframe id=\"cadre\" class=\"lecteur__cadre\" src=\"" + echapper_html(adresse) +
            "\" title=\"" + titre +
            "\" allow=\"clipboard-read; clipboard-write; fullscreen\"></iframe>\n";
    std::string script = "\n";
    script += importation ? js({"lot.js", "cadre.js"}) : js({"cadre.js"});
    script += '\n';
    serveur::permettre_script(script);
    page += "<script>" + script + "</script>\n</body>\n</html>\n";
    return page;
}

void brancher_lecteur() {
    serveur::brancher_lecteur({musique_dans_le_lecteur, page_lecteur});
}

}  // namespace tessilombe::rendu
