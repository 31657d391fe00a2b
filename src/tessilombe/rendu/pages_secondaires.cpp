// Les quatre pages secondaires du site et leurs routes. Toutes suivent le même cadre : la base lue
// d'abord dans une connexion courte (refermée avant le reste), l'adresse du logo, le modèle relu
// sur le disque, puis le remplissage par clés nommées, les clés communes prises aux pièces de
// l'en-tête. Une valeur simple est échappée ; un fragment fait ici, la feuille de style et les
// scripts entrent tels quels.
#include "tessilombe/rendu/secondaires.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/pages.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::rendu {

namespace {

// --- Routes ---

void route_corbeille(serveur::Echange& echange) {
    auto texte = serveur::parametre(echange.parametres(), "page");
    std::int64_t page = texte ? serveur::entier_decimal(*texte).value_or(1) : 1;
    repondre_page(echange, [&] { return page_corbeille(echange.jeton(), page); });
}

void route_recherche(serveur::Echange& echange) {
    repondre_page(echange, [&] { return page_recherche(echange.jeton()); });
}

void route_profil(serveur::Echange& echange) {
    repondre_page(echange, [&] { return page_profil(echange.jeton()); });
}

constexpr serveur::Route ROUTES[] = {
    {serveur::Methode::Get, "/corbeille", route_corbeille},
    {serveur::Methode::Get, "/recherche", route_recherche},
    {serveur::Methode::Get, "/profil", route_profil},
};

}  // namespace

void repondre_page(serveur::Echange& echange, const std::function<std::string()>& construire) {
    std::string html;
    serveur::travailler(serveur::PREFIXE_LECTURE, [&] { html = construire(); });
    echange.repondre(200, html, serveur::TYPE_HTML);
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

std::string renommer(std::string html, std::string_view ancien, std::string_view nouveau) {
    for (auto i = html.find(ancien); i != std::string::npos; i = html.find(ancien, i)) {
        html.replace(i, ancien.size(), nouveau);
        i += nouveau.size();
    }
    return html;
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
    Valeurs v =
        cles_communes(jeton, logo,
                      cartes ? std::vector<std::string_view>{"illustration.css", "corbeille.css"}
                             : std::vector<std::string_view>{"corbeille.css"},
                      cartes ? std::vector<std::string_view>{"sensible.js", "disposition.js",
                                                             "cadrage.js", "survol.js", "pied.js",
                                                             "corbeille.js", "page_corbeille.js"}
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

std::string page_recherche(std::string_view jeton, const std::optional<std::string>& logo_src) {
    const auto logo = source_logo(logo_src);
    Valeurs v =
        cles_communes(jeton, logo, {"recherche.css"},
                      {"sensible.js", "survol.js", "corbeille.js", "apercu.js", "recherche.js"});
    v["actions"] = Html{navigation::html_actions("recherche", nb_corbeille())};
    v["maximum"] = std::to_string(config::RECHERCHE_MAX_RESULTATS());
    v["par_page"] = std::to_string(config::RECHERCHE_MAX_RESULTATS());
    v["langue"] = config::LANGUE();
    return remplir_page("recherche.html", v);
}

std::string page_profil(std::string_view jeton, const std::optional<std::string>& logo_src) {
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
        base::Connexion conn = base::connexion_rapide();
        total = base::compter(conn);
        comptes = base::compter_par_rang(conn);
        liste_categories = base::lister_categories(conn);
        titres = base::titres_vitrines(conn);
        cartes = base::cartes_des_vitrines(conn, nb_vitrines, config::PROFIL_EMPLACEMENTS());
        corbeille = base::compter_corbeille(conn);
        exposees = base::compter_carte_exposees(conn);
        avatar = photo::html_avatar(conn);
    }
    const auto logo = source_logo(logo_src);
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    std::string vitrines;
    if (nb_vitrines > 0) {
        for (std::int64_t i = 1; i <= nb_vitrines; ++i) {
            auto titre = titres.find(i);
            if (i > 1) vitrines += "\n";
            vitrines += html_vitrine(i, titre == titres.end() ? "" : titre->second, cartes, modele);
        }
    } else {
        vitrines =
            "<p class=\"vide\" role=\"status\">Aucune vitrine pour l'instant : règle leur nombre "
            "dans la <a href=\"/configuration\">Configuration</a> (section « Page de profil "
            "»).</p>";
    }

    Valeurs v =
        cles_communes(jeton, logo, {"selecteur.css", "profil.css"},
                      {"sensible.js", "disposition.js", "survol.js", "pied.js", "corbeille.js",
                       "apercu.js", "favoris.js", "exports.js", "profil.js", "photo.js"});
    v["titre_page"] = config::TITRE_SITE();
    v["titre_site"] = config::TITRE_SITE();
    v["bio"] = Html{html_bio()};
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

std::span<const serveur::Route> routes_secondaires() {
    return ROUTES;
}

}  // namespace tessilombe::rendu
