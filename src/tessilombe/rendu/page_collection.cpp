// Construction des pages de la collection et des paquets depuis un seul modèle, « page.html » :
// les quarante valeurs, dans l'ordre où elles se calculent, puis le cadre commun des pages (qui
// prend l'accueil du lancement). Modèles, feuille de style et scripts sont regardés à chaque page :
// un fichier modifié sur le disque se voit à la page suivante.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/rendu/page_collection.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

// La valeur entière d'un réglage (un réel coupé vers zéro, un texte de chiffres lu), bornée.
std::int64_t largeur(config::Reglage reglage, std::int64_t bas, std::int64_t haut) {
    nlohmann::json valeur = config::valeur(reglage);
    std::optional<std::int64_t> n;
    if (valeur.is_number_integer())
        n = valeur.get<std::int64_t>();
    else if (valeur.is_number_float())
        n = static_cast<std::int64_t>(valeur.get<double>());
    else if (valeur.is_string())
        // Des chiffres au-delà de 64 bits donnent la borne, que la ligne suivante ramène.
        n = commun::entier_decimal_borne(valeur.get_ref<const std::string&>(),
                                         commun::Signe::Refuse);
    if (!n)
        throw std::invalid_argument("réglage " + std::string(config::nom(reglage)) +
                                    " : nombre entier attendu");
    return std::max(bas, std::min(*n, haut));
}

// Sur la page des paquets, la barre des filtres n'est pas montrée : un filtre ou une recherche
// restés de la collection y sont dits, avec de quoi les effacer.
std::string html_filtres_actifs(const FiltresEnregistres& p) {
    std::vector<std::string> actifs;
    if (!p.recherche.empty())
        actifs.push_back("la recherche « " + echapper_html(p.recherche) + " »");
    if (const auto n = p.filtre_rangs.size())
        actifs.push_back(n > 1 ? std::to_string(n) + " rangs choisis" : "un rang choisi");
    if (p.favoris_seulement) actifs.push_back("les favoris seulement");
    if (p.categorie) actifs.push_back("une catégorie choisie");
    if (actifs.empty()) return "";
    std::string liste;
    for (std::size_t i = 0; i < actifs.size(); ++i)
        liste += (i == 0 ? "" : i + 1 == actifs.size() ? " et " : ", ") + actifs[i];
    return "<div class=\"filtres-actifs\" id=\"filtres-actifs\" role=\"status\"><p>Ta collection "
           "est filtrée par " +
           liste +
           " : elle ne montre pas toutes tes cartes.</p><button type=\"button\" "
           "class=\"bouton-site\" id=\"filtres-actifs-effacer\">Effacer les filtres</button></div>";
}

// La phrase d'une collection vide ; sur la page des paquets, le paquet est là, sous les yeux.
std::string texte_vide(bool paquets, bool booster) {
    if (!booster)
        return "Ta collection est vide : ajoute des cartes avec la page <a "
               "href=\"/recherche\">Recherche</a>.";
    if (paquets)
        return "Ta collection est vide : clique sur le paquet pour ouvrir ton premier paquet !";
    return "Ta collection est vide : ouvre ton premier paquet dans la page <a "
           "href=\"/paquets\">Paquets</a> !";
}

}  // namespace

std::string generer_page(const std::vector<Carte>& articles, const DonneesPage& d) {
    const bool paquets = d.mode == Mode::Paquets;
    const auto logo_src = source_logo(d.logo_src);
    const auto dossier = config::dossiers()->DOSSIER_TEMPLATES;
    const Modele modele_carte(lire(dossier, "carte.html"));
    const Page modele_page(lire(dossier, "page.html"), FenetreLot::PendantUneImportation, d.icone);

    auto comptes = d.comptes;
    auto nb_favoris = d.nb_favoris;
    if (!comptes) std::tie(comptes, nb_favoris) = comptes_depuis(articles);
    base::PageCartes pagination;
    if (d.pagination) {
        pagination = *d.pagination;
    } else {
        const auto n = static_cast<std::int64_t>(articles.size());
        pagination.par_page = std::max<std::int64_t>(1, n);
        pagination.total_filtre = pagination.total = n;
    }
    const std::string infos = texte_infos(pagination.total, pagination.total_filtre);

    // Les cartes s'écrivent une à une à leur place dans la page, sans texte de toutes les cartes.
    // Elles se ressemblent : la première donne la taille de toutes, réservée avec la page.
    const auto themes = config::THEMES_PALIERS().get<theme::ThemesRangs>();
    auto carte = [&](std::string& sortie, std::size_t i) {
        Affichage affichage;
        affichage.themes = &themes;
        // L'entrée animée des nouvelles cartes.
        if (static_cast<std::int64_t>(i) < d.nouveau) affichage.entree = i;
        html_carte_dans(sortie, articles[i], modele_carte, affichage);
    };
    std::string premiere;
    if (!articles.empty()) carte(premiere, 0);
    Ecrivain cartes{(premiere.size() + 1) * articles.size() * 5 / 4, [&](std::string& sortie) {
                        for (std::size_t i = 0; i < articles.size(); ++i) {
                            if (i) sortie += '\n';
                            if (i == 0)
                                sortie += premiere;
                            else
                                carte(sortie, i);
                        }
                    }};
    const std::string pager = html_pagination(pagination.page, pagination.pages);
    const std::int64_t largeur_carte = largeur(config::Reglage::LARGEUR_CARTE, 120, 700);
    const std::int64_t largeur_apercu = largeur(config::Reglage::LARGEUR_APERCU, 240, 900);
    const std::int64_t largeur_export = largeur(config::Reglage::LARGEUR_EXPORT, 300, 1800);
    const bool booster = config::BOOSTER_AFFICHER();
    const auto& p = d.preferences;

    Valeurs valeurs = {
        {"titre_page", config::TITRE_SITE()},
        {"titre_site", config::TITRE_SITE()},
        {"style_entete", style_entete()},
        {"logo_entete", Html{html_logo_entete(logo_src)}},
        {"bio", Html{html_bio()}},
        {"theme_site", config::THEME_SITE()},
        {"accent_mode", Html{accent_mode()}},
        {"pied_page", Html{html_pied_page()}},
        {"effet_survol", config::EFFET_SURVOL()},
        {"anim_zoom", config::ANIMATION_ZOOM()},
        {"actions",
         Html{navigation::html_actions(paquets ? "paquets" : "collection", d.nb_corbeille)}},
        {"zone_paquet", Html{paquets && booster ? html_paquet(logo_src) : ""}},
        {"filtres_actifs", Html{paquets ? html_filtres_actifs(p) : ""}},
        {"donnees_demo",
         Html{d.demo && !d.demo->empty() ? html_demo(nlohmann::ordered_json(*d.demo)) : ""}},
        {"largeur_carte", std::to_string(largeur_carte)},
        {"largeur_apercu", std::to_string(largeur_apercu)},
        {"largeur_export", std::to_string(largeur_export)},
        {"impression", Html{impression_html()}},
        {"jeton", d.jeton},
        {"infos", infos},
        {"langue", config::LANGUE()},
        {"resume",
         Html{html_resume(*comptes, nb_favoris.value_or(0), p.filtre_rangs, p.favoris_seulement)}},
        {"vide_masque", pagination.total ? "hidden" : ""},
        {"aucun_masque", pagination.total && articles.empty() ? "" : "hidden"},
        {"page", std::to_string(pagination.page)},
        {"par_page", std::to_string(pagination.par_page)},
        {"export_categories", config::CATEGORIES_DANS_EXPORT() ? "1" : "0"},
        {"filtre_categorie", Html{html_filtre_categorie(d.categories, p.categorie, d.nb_doublons,
                                                        d.compteurs ? &*d.compteurs : nullptr)}},
        {"tri", Html{html_tri(p.tri)}},
        {"recherche", p.recherche},
        {"recherche_effacer_masque", p.recherche.empty() ? " hidden" : ""},
        {"classe_page", paquets ? "page--paquets" : "page--collection page--sans-paquet"},
        {"mode_page", paquets ? "paquets" : "collection"},
        {"style_halo", style_halo()},
        {"halo", std::to_string(HALO_DUREE)},
        {"vide_texte", Html{texte_vide(paquets, booster)}},
        {"panneau_selection", Html{html_panneau_selection(d.categories)}},
        {"pagination", Html{pager}},
    };
    // Les deux grands textes entrent dans les valeurs sans copie.
    valeurs.emplace("css", Html{paquets ? css_complet({"fullart.css", "paquets.css", "illustration.css"})
                                        : css_complet({"fullart.css", "illustration.css"})});
    valeurs.emplace(
        "js", Html{paquets ? js({"defilement.js", "sensible.js", "disposition.js", "godpack.js",
                                 "cadrage.js", "survol.js", "pied.js", "corbeille.js", "apercu.js",
                                 "favoris.js", "collection.js", "paquet.js", "exports.js"})
                           : js({"defilement.js", "sensible.js", "disposition.js", "cadrage.js",
                                 "survol.js", "pied.js", "corbeille.js", "apercu.js", "favoris.js",
                                 "collection.js", "exports.js"})});
    return modele_page.remplir(valeurs, {}, {{"cartes", std::move(cartes)}});
}

}  // namespace tessilombe::rendu
