// Les données de la page après un paquet ou un retrait (DonneesPaquet) : le HTML des cartes, les
// boutons des rangs, la phrase de la collection, les compteurs et la pagination.
//
// Le HTML vient ici d'un rendu simple, en attendant le rendu des pages et des cartes qui le
// remplacera : chaque valeur y est échappée, et la clé `cartes_donnees` porte les cartes
// elles-mêmes pour que la page puisse les dessiner.
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet/interne.hpp"

namespace tessilombe::paquet {

namespace {

using commun::echapper_html;

std::string fragments_cartes(const std::vector<Carte>& cartes) {
    std::string html;
    for (const auto& carte : cartes) {
        if (!html.empty()) html += "\n";
        html += "<article class=\"carte\" data-id=\"" + std::to_string(carte.id.value_or(0)) +
                "\" data-rarete=\"" + echapper_html(carte.rarete) +
                "\"><h3 class=\"carte__titre\">" + echapper_html(carte.titre) + "</h3></article>";
    }
    return html;
}

std::string html_resume(const Comptes& comptes, std::int64_t nb_favoris) {
    auto rangs = config::rangs();
    std::string html;
    for (const auto& code : rangs->CODES) {
        auto trouve = comptes.find(code);
        std::int64_t nombre = trouve == comptes.end() ? 0 : trouve->second;
        html += "<li data-rarete=\"" + echapper_html(code) + "\">" + echapper_html(code) + " " +
                echapper_html(rangs->nom(code).value_or(code)) + " ×" + std::to_string(nombre) +
                "</li>";
    }
    html += "<li data-favoris=\"1\">★ ×" + std::to_string(nb_favoris) + "</li>";
    return html;
}

std::string texte_infos(std::int64_t total) {
    return std::to_string(total) + " cartes · Wikipédia " + config::LANGUE() + " · " +
           commun::date_locale(horloge::maintenant(), "%d/%m/%Y à %H:%M");
}

std::string html_pagination(std::int64_t page, std::int64_t pages) {
    if (pages <= 1) return "";
    std::string html = "<nav class=\"pagination\">";
    for (std::int64_t n = 1; n <= pages; ++n) {
        html += n == page
                    ? "<span aria-current=\"page\">" + std::to_string(n) + "</span>"
                    : "<a href=\"?page=" + std::to_string(n) + "\">" + std::to_string(n) + "</a>";
    }
    return html + "</nav>";
}

std::string html_bandeaux(const Carte& carte) {
    std::string html;
    for (const auto& bandeau : carte.categories) {
        html += "<span class=\"bandeau\" data-categorie=\"" + std::to_string(bandeau.id) +
                "\" style=\"--couleur: " + echapper_html(bandeau.couleur) + "\">" +
                echapper_html(bandeau.nom) + "</span>";
    }
    return html;
}

nlohmann::ordered_json donnees_des_cartes(const std::vector<Carte>& cartes) {
    auto liste = nlohmann::ordered_json::array();
    for (const auto& carte : cartes) {
        nlohmann::ordered_json j = carte;
        j.erase("qr_svg");  // lourd, et la page le redemande avec la carte
        liste.push_back(std::move(j));
    }
    return liste;
}

}  // namespace

nlohmann::ordered_json bandeaux_meme_titre(base::Connexion& conn,
                                           const std::vector<std::string>& titres,
                                           const std::vector<std::int64_t>& exclure) {
    nlohmann::ordered_json bandeaux = nlohmann::ordered_json::object();
    if (titres.empty()) return bandeaux;
    auto cartes = base::cartes_meme_titre(conn, titres,
                                          std::set<std::int64_t>(exclure.begin(), exclure.end()));
    base::avec_categories(conn, cartes);
    for (const auto& carte : cartes) {
        if (carte.id) bandeaux[std::to_string(*carte.id)] = html_bandeaux(carte);
    }
    return bandeaux;
}

Figures lire_figures(base::Connexion& conn, const std::vector<Carte>& nouvelles,
                     const std::vector<std::int64_t>& exclure) {
    Figures figures;
    figures.comptes = base::compter_par_rang(conn);
    figures.nb_favoris = base::compter_favoris(conn);
    figures.total = base::compter(conn);
    figures.doublons = base::compter_doublons(conn);
    figures.compteurs = base::compteurs_categories(conn);
    std::vector<std::string> titres;
    for (const auto& carte : nouvelles) titres.push_back(carte.titre);
    figures.bandeaux = bandeaux_meme_titre(conn, titres, exclure);
    return figures;
}

nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles, const Figures& f) {
    return donnees_collection(nouvelles, f.comptes, f.nb_favoris, f.total, f.doublons, f.compteurs,
                              f.bandeaux);
}

nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles,
                                          const Comptes& comptes, std::int64_t nb_favoris,
                                          std::int64_t total, std::int64_t doublons,
                                          const nlohmann::ordered_json& compteurs,
                                          const nlohmann::ordered_json& bandeaux) {
    std::int64_t par_page = std::max<std::int64_t>(1, config::CARTES_PAR_PAGE());
    std::int64_t pages = std::max<std::int64_t>(1, (total + par_page - 1) / par_page);
    nlohmann::ordered_json donnees;
    donnees["cartes"] = fragments_cartes(nouvelles);
    donnees["resume"] = html_resume(comptes, nb_favoris);
    donnees["infos"] = texte_infos(total);
    donnees["nombre"] = nouvelles.size();
    donnees["total"] = total;
    donnees["doublons"] = doublons;
    donnees["compteurs"] = compteurs;
    donnees["bandeaux"] = bandeaux;
    donnees["pages"] = pages;
    donnees["par_page"] = par_page;
    donnees["pagination"] = html_pagination(1, pages);
    donnees["cartes_donnees"] = donnees_des_cartes(nouvelles);
    return donnees;
}

}  // namespace tessilombe::paquet
