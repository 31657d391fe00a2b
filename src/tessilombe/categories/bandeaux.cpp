// Les petits bandeaux colorés des catégories d'une carte : un `span` par catégorie visible, sur
// la couleur de la catégorie avec le texte le plus lisible, le nom coupé à la place d'un bandeau,
// puis un « +N » qui résume les autres. Aucune espace entre les balises : le gabarit en dépend.
#include <algorithm>

#include "tessilombe/categories.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::categories {

namespace {

// Longueur de coupe la plus courte d'un bandeau automatique (doublon, sans illustration...).
constexpr int COUPE_AUTOMATIQUE = 20;

std::string bandeau(const Bandeau& entree, int longueur_max) {
    const std::string texte(theme::couleur_lisible(theme::luminance(entree.couleur)));
    const int coupe = entree.automatique ? std::max(longueur_max, COUPE_AUTOMATIQUE) : longueur_max;
    return "<span class=\"carte__categorie\" style=\"background: " + entree.couleur +
           "; color: " + texte + "\" title=\"" +
           commun::echapper_html(entree.info.empty() ? entree.nom : entree.info) + "\">" +
           commun::echapper_html(tronquer(entree.nom, coupe)) + "</span>";
}

}  // namespace

std::string tronquer(std::string_view nom, int maximum) {
    std::u32string points = unicode::decoder(nom);
    if (points.size() <= static_cast<std::size_t>(std::max(maximum, 0))) return std::string(nom);
    points.resize(static_cast<std::size_t>(std::max(1, maximum - 1)));
    while (!points.empty() && unicode::espace_blanc(points.back())) points.pop_back();
    return unicode::encoder(points) + "…";
}

std::string html_bandeaux(std::span<const Bandeau> categories, std::optional<int> longueur_max,
                          std::optional<int> max_affichees) {
    if (categories.empty()) return "";
    const int coupe = longueur_max.value_or(static_cast<int>(config::CATEGORIE_LONGUEUR_MAX()));
    const auto visibles = static_cast<std::size_t>(
        std::max(0, max_affichees.value_or(static_cast<int>(config::CATEGORIES_MAX_SUR_CARTE()))));
    std::string html;
    std::string cachees;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (i < visibles) {
            html += bandeau(categories[i], coupe);
            continue;
        }
        if (i > visibles) cachees += ", ";
        cachees += categories[i].nom;
    }
    if (categories.size() > visibles) {
        html += "<span class=\"carte__categorie carte__categorie--plus\" title=\"" +
                commun::echapper_html(cachees) + "\">+" +
                std::to_string(categories.size() - visibles) + "</span>";
    }
    return html;
}

}  // namespace tessilombe::categories
