// La page de la corbeille (GET /corbeille), dans le cadre commun des pages secondaires : les
// cartes jetées, de la dernière à la première, page par page.
#include "tessilombe/base.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::collection {

using rendu::cles_communes;
using rendu::Html;
using rendu::html_cartes_corbeille;
using rendu::html_pagination;
using rendu::remplir_page;
using rendu::source_logo;
using rendu::Valeurs;

std::string page_corbeille(std::string_view jeton, std::int64_t page,
                           const std::optional<std::string>& logo_src) {
    base::PageCartes lue;
    {
        base::Connexion conn = base::connexion_rapide();
        lue = base::lister_corbeille_page(conn, page, config::CARTES_PAR_PAGE());
    }
    const auto logo = source_logo(logo_src);
    const std::int64_t total = lue.total;
    // Les scripts et les règles des cartes (le bouton ⟳ ouvre l'illustration) : une corbeille vide
    // s'en passe, et la page se recharge quand des cartes y arrivent.
    const bool cartes = !lue.cartes.empty();
    Valeurs v = cles_communes(
        jeton, logo,
        cartes ? std::vector<std::string_view>{"fullart.css", "illustration.css", "corbeille.css"}
               : std::vector<std::string_view>{"corbeille.css"},
        cartes ? std::vector<std::string_view>{"sensible.js", "disposition.js", "cadrage.js",
                                               "survol.js", "pied.js", "corbeille.js",
                                               "page_corbeille.js"}
               : std::vector<std::string_view>{"corbeille.js", "page_corbeille.js"});
    v["actions"] = Html{navigation::html_actions("corbeille", total)};
    v["langue"] = config::LANGUE();
    v["intro"] = navigation::texte_corbeille(total);
    v["page"] = std::to_string(lue.page);
    v["masque_contenu"] = total != 0 ? "" : "hidden";
    v["masque_vide"] = total != 0 ? "hidden" : "";
    v["pagination"] = Html{html_pagination(lue.page, lue.pages, "/corbeille")};
    v["cartes"] = Html{html_cartes_corbeille(lue.cartes)};
    return remplir_page("corbeille.html", v);
}

serveur::Reponse route_corbeille(serveur::Echange& echange) {
    auto texte = serveur::parametre(echange.parametres(), "page");
    std::int64_t page = texte ? serveur::entier_decimal(*texte).value_or(1) : 1;
    return rendu::page_lue([&] { return page_corbeille(echange.jeton(), page); });
}

}  // namespace tessilombe::collection
