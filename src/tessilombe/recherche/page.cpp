// La page de la recherche (GET /recherche), dans le cadre commun des pages secondaires ; ses
// résultats viennent ensuite par l'api de la recherche.
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::recherche {

using rendu::cles_communes;
using rendu::cles_export;
using rendu::Html;
using rendu::nb_corbeille;
using rendu::remplir_page;
using rendu::source_logo;
using rendu::Valeurs;

namespace {

// Le script d'export vient avec les boutons d'export des résultats, qui exportent alors comme dans
// la collection ; sans eux la page s'en passe.
std::vector<std::string_view> scripts_recherche() {
    std::vector<std::string_view> scripts{"sensible.js", "survol.js", "corbeille.js", "apercu.js"};
    if (config::ICONE_PNG() || config::ICONE_PDF() || config::ICONE_WORD())
        scripts.push_back("exports.js");
    scripts.push_back("recherche.js");
    return scripts;
}

}  // namespace

std::string page_recherche(std::string_view jeton, const std::optional<std::string>& logo_src) {
    const auto logo = source_logo(logo_src);
    Valeurs v = cles_communes(jeton, logo, {"recherche.css"}, scripts_recherche());
    v["actions"] = Html{navigation::html_actions("recherche", nb_corbeille())};
    v["maximum"] = std::to_string(config::RECHERCHE_MAX_RESULTATS());
    v["par_page"] = std::to_string(config::RECHERCHE_MAX_RESULTATS());
    v["langue"] = config::LANGUE();
    cles_export(v);
    return remplir_page("recherche.html", v);
}

serveur::Reponse route_page(serveur::Echange& echange) {
    return rendu::page_lue([&] { return page_recherche(echange.jeton()); });
}

}  // namespace tessilombe::recherche
