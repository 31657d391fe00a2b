// La page du profil (GET /profil), dans le cadre commun des pages secondaires : la photo, la
// bio, le résumé de la collection et les vitrines avec leurs cartes.
#include <map>

#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/vitrines/routes.hpp"

namespace tessilombe::vitrines {

using rendu::cles_communes;
using rendu::cles_export;
using rendu::Html;
using rendu::html_bilan;
using rendu::html_bio;
using rendu::html_rangs_selecteur;
using rendu::html_tris_selecteur;
using rendu::html_vitrine;
using rendu::infos_profil;
using rendu::lire;
using rendu::Modele;
using rendu::remplir_page;
using rendu::source_logo;
using rendu::Valeurs;

// Builds the page in two stages: the block below reads from the database into local variables,
// then the HTML is put together from those copies and handed to remplir_page.
std::string page_profil(std::string_view jeton, const std::optional<std::string>& logo_src) {
    // Read once, so the query for the cards and the loop that draws the vitrines work with the
    // same count.
    const std::int64_t nb_vitrines = config::PROFIL_VITRINES();
    std::int64_t total = 0;
    std::map<std::string, std::int64_t> comptes;
    std::vector<categories::Categorie> liste_categories;
    std::map<std::int64_t, std::string> titres;
    std::map<base::Emplacement, Carte> cartes;
    std::int64_t corbeille = 0;
    std::int64_t exposees = 0;
    std::string avatar;
    {
        // conn lives only inside this block, so it is destroyed before the template is read and
        // the HTML is built. Whatever the rendering needs must therefore be copied into a variable
        // declared above.
        base::Connexion conn = base::connexion_rapide();
        total = base::compter(conn);
        comptes = base::compter_par_rang(conn);
        liste_categories = base::lister_categories(conn);
        titres = base::titres_vitrines(conn);
        cartes = base::cartes_des_vitrines(conn, nb_vitrines, config::PROFIL_EMPLACEMENTS());
        corbeille = base::compter_corbeille(conn);
        exposees = base::compter_carte_exposees(conn);
        // Called here rather than beside the other fragments because it needs the open connection.
        avatar = photo::html_avatar(conn);
    }
    const auto logo = source_logo(logo_src);
    // Loaded once, outside the loop, and shared by each vitrine.
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    std::string vitrines;
    if (nb_vitrines > 0) {
        // Vitrines are numbered from 1 with the last one included, the same range that
        // api_profil_titre accepts. With 3 vitrines, i takes 1, 2 and 3, and a newline goes before
        // the second and the third.
        for (std::int64_t i = 1; i <= nb_vitrines; ++i) {
            auto titre = titres.find(i);
            if (i > 1) vitrines += "\n";
            // A vitrine with no stored title is still drawn, with an empty one.
            vitrines += html_vitrine(i, titre == titres.end() ? "" : titre->second, cartes, modele);
        }
    } else {
        vitrines =
            "<p class=\"vide\" role=\"status\">Aucune vitrine pour l'instant : règle leur nombre "
            "dans la <a href=\"/configuration\">Configuration</a> (section « Page de profil "
            "»).</p>";
    }

    Valeurs v =
        cles_communes(jeton, logo, {"fullart.css", "selecteur.css", "profil.css"},
                      {"sensible.js", "disposition.js", "survol.js", "pied.js", "corbeille.js",
                       "apercu.js", "favoris.js", "exports.js", "profil.js", "photo.js"});
    v["titre_page"] = config::TITRE_SITE();
    v["titre_site"] = config::TITRE_SITE();
    v["bio"] = Html{html_bio()};
    // api_profil_carte returns the result of this same function after a change, so the line first
    // shown and its update keep one format.
    v["infos"] = infos_profil(total, exposees);
    v["actions"] = Html{navigation::html_actions("profil", corbeille)};
    v["photo_profil"] = Html{avatar};
    cles_export(v);
    v["langue"] = config::LANGUE();
    v["bilan"] = Html{html_bilan(total, comptes, liste_categories)};
    v["vitrines"] = Html{vitrines};
    v["rangs_selecteur"] = Html{html_rangs_selecteur()};
    v["tris_selecteur"] = Html{html_tris_selecteur()};
    return remplir_page("profil.html", v);
}

serveur::Reponse route_profil(serveur::Echange& echange) {
    // The page is built inside page_lue, through the lambda. Only the token is passed, so logo_src
    // keeps its default value.
    return rendu::page_lue([&] { return page_profil(echange.jeton()); });
}

}  // namespace tessilombe::vitrines
