// Cadre de la grille de la collection : barre de pagination, phrase sous le titre, pastilles des
// rangs, menus des catégories et du tri, barre de sélection. Tout texte venu des données ou des
// réglages est échappé ; les nombres s'écrivent en chiffres, sans séparateur de milliers.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/base/tris.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/theme.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

// French plural rule: zero and one both stay singular, so 0 gives "0 carte", 1 gives "1 carte" and
// 2 gives "2 cartes".
std::string pluriel(std::int64_t n) {
    return n > 1 ? "s" : "";
}

// Builds the links of one pagination bar around a shared base path. It keeps only a view of that
// path, so the text behind it must outlive the object; html_pagination uses it as a local for that
// reason.
struct Pagination {
    std::string_view chemin;

    // Page 1 keeps the bare path, so the first page has a single address. With "/" as path, 1
    // gives "/" and 3 gives "/?page=3". The path must not already carry a query string, since
    // "?page=" is appended as is.
    std::string adresse(std::int64_t n) const {
        return n == 1 ? std::string(chemin) : std::string(chemin) + "?page=" + std::to_string(n);
    }

    // Text and label go into the HTML without escaping, so they must be ready for it:
    // html_pagination passes only literals and digits.
    std::string element(std::int64_t n, std::string_view texte, std::string_view libelle,
                        bool courant = false, bool inactif = false) const {
        // An inactive arrow becomes a span with no address, hidden from screen readers. This is
        // what keeps page 0, or the page after the last, from ever being linked; the label and the
        // current-page flag are ignored here.
        if (inactif)
            return "<span class=\"pagination__lien pagination__lien--inactif\" "
                   "aria-hidden=\"true\">" +
                   std::string(texte) + "</span>";
        return "<a class=\"pagination__lien\" href=\"" + adresse(n) + "\" aria-label=\"" +
               std::string(libelle) + "\"" + (courant ? " aria-current=\"page\"" : "") + ">" +
               std::string(texte) + "</a>";
    }
};

// The label is written twice: data-nom holds it alone, while the visible text may add the count. A
// missing count leaves out the parentheses, whereas a count of zero shows "(0)".
std::string option(std::string_view valeur, std::string_view libelle, bool choisie,
                   std::optional<std::int64_t> compte) {
    std::string html = "<option value=\"" + echapper_html(valeur) + "\" data-nom=\"" +
                       echapper_html(libelle) + "\"" + (choisie ? " selected" : "") + ">" +
                       echapper_html(libelle);
    if (compte) html += " (" + std::to_string(*compte) + ")";
    return html + "</option>";
}

// A missing key or a value that is not an integer yields no count instead of an exception, and
// option() then shows the label alone.
std::optional<std::int64_t> compte_de(const nlohmann::ordered_json& comptes,
                                      const std::string& cle) {
    auto trouve = comptes.find(cle);
    if (trouve == comptes.end() || !trouve->is_number_integer()) return std::nullopt;
    return trouve->get<std::int64_t>();
}

}  // namespace

std::string html_pagination(std::int64_t page, std::int64_t pages, std::string_view chemin) {
    if (pages <= 1) return "";
    const Pagination barre{chemin};
    // The set sorts the numbers and drops duplicates when the window of two pages either side
    // overlaps the first or last page. Page 6 of 12 gives 1, 4, 5, 6, 7, 8, 12, shown as 1 … 4 5 6
    // 7 8 … 12.
    std::set<std::int64_t> numeros = {1, pages};
    for (std::int64_t n = std::max<std::int64_t>(1, page - 2); n <= std::min(pages, page + 2); ++n)
        numeros.insert(n);
    std::string html = "<nav class=\"pagination\" aria-label=\"Pagination de la collection\">";
    // Each arrow is switched off by an equality test, here with page 1 and below with the last
    // page, so the page is expected to lie between 1 and the page count.
    html += barre.element(page - 1, "‹", "Page précédente", false, page == 1);
    // Starting from zero makes the step to page 1 equal to one, so no ellipsis precedes it.
    std::int64_t precedent = 0;
    for (std::int64_t n : numeros) {
        if (n - precedent > 1)
            html += "<span class=\"pagination__points\" aria-hidden=\"true\">…</span>";
        html += barre.element(n, std::to_string(n), "Page " + std::to_string(n), n == page);
        precedent = n;
    }
    html += barre.element(page + 1, "›", "Page suivante", false, page == pages);
    return html + "</nav>";
}

// A filter that keeps every card reads like no filter at all. With 250 cards, a filtered count of
// 250 or none gives "250 cartes dans la collection", and 1 gives "1 carte affichée sur 250". The
// result is plain text, which generer_page passes without the Html wrapper.
std::string texte_infos(std::int64_t total, std::optional<std::int64_t> filtre) {
    std::string base = std::to_string(total) + " carte" + pluriel(total) + " dans la collection";
    if (filtre && *filtre != total)
        base = std::to_string(*filtre) + " carte" + pluriel(*filtre) + " affichée" +
               pluriel(*filtre) + " sur " + std::to_string(total);
    return base + " · Wikipédia (" + config::LANGUE() + ") · page du " +
           commun::date_locale(horloge::maintenant(), "%d/%m/%Y à %H:%M");
}

// Fallback used by generer_page when its caller supplies no rank counts. It counts only the cards
// it is given, and its favourites total then replaces the one supplied.
std::pair<ComptesRangs, std::int64_t> comptes_depuis(const std::vector<Carte>& articles) {
    ComptesRangs comptes;
    std::int64_t favoris = 0;
    for (const Carte& carte : articles) {
        ++comptes[carte.rarete];
        if (carte.favori) ++favoris;
    }
    return {comptes, favoris};
}

std::string html_resume(const ComptesRangs& comptes, std::int64_t nb_favoris,
                        const std::vector<std::string>& filtre_rangs, bool favoris_seulement) {
    if (comptes.empty()) return "";
    // L'échelle d'abord, puis les codes hors échelle par ordre des points de code (l'ordre de la
    // map).
    std::vector<std::string> codes = config::rangs()->CODES;
    // Without this pass, cards whose rank is absent from the configured scale would have no pill
    // to count or filter them.
    for (const auto& [code, nombre] : comptes)
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    std::vector<std::string> lignes;
    for (const auto& code : codes) {
        auto trouve = comptes.find(code);
        // A rank without cards gets no pill, even when it is part of the current filter.
        if (trouve == comptes.end() || trouve->second == 0) continue;
        bool presse =
            std::find(filtre_rangs.begin(), filtre_rangs.end(), code) != filtre_rangs.end();
        lignes.push_back(
            "        <li><button type=\"button\" class=\"pastille\" data-rarete=\"" +
            echapper_html(code) + "\" data-filtre=\"" + echapper_html(code) + "\" aria-pressed=\"" +
            (presse ? "true" : "false") + "\"><span class=\"pastille__code\">" +
            echapper_html(config::symbole(code)) + "</span><span class=\"pastille__rang\">" +
            echapper_html(config::nom_rang(code)) + " × <span class=\"pastille__n\">" +
            std::to_string(trouve->second) + "</span></span></button></li>");
    }
    // The favourites pill comes last and is written even at zero, unlike the rank pills.
    lignes.push_back(
        std::string("        <li><button type=\"button\" class=\"pastille pastille--favoris\" "
                    "data-filtre=\"favoris\" aria-pressed=\"") +
        (favoris_seulement ? "true" : "false") +
        "\"><span class=\"pastille__code\">★</span><span class=\"pastille__rang\">Favoris × <span "
        "id=\"nb-favoris\" class=\"pastille__n\">" +
        std::to_string(nb_favoris) + "</span></span></button></li>");
    std::string html;
    for (const auto& ligne : lignes) html += (html.empty() ? "" : "\n") + ligne;
    return html;
}

std::string html_filtre_categorie(const std::vector<categories::Categorie>& categories,
                                  std::optional<std::int64_t> courante, std::int64_t nb_doublons,
                                  const nlohmann::ordered_json* compteurs) {
    // Works on a copy because missing counts are filled in below; a null pointer or a value that
    // is not an object starts from an empty object.
    nlohmann::ordered_json comptes =
        compteurs && compteurs->is_object() ? *compteurs : nlohmann::ordered_json::object();
    // Counts supplied by the caller win, and nb_doublons and nb_cartes only fill gaps. The other
    // fixed entries have no such fallback, so they show no number when their key is missing.
    if (!comptes.contains("-2")) comptes["-2"] = nb_doublons;
    for (const auto& categorie : categories) {
        auto cle = std::to_string(categorie.id);
        if (!comptes.contains(cle)) comptes[cle] = categorie.nb_cartes;
    }
    // No filter becomes the empty string, which is also the value of the first entry, so "Toutes
    // les catégories" is then selected. The same string serves as option value and as key into the
    // counts.
    const std::string choisie = courante ? std::to_string(*courante) : "";
    auto entree = [&](const std::string& valeur, std::string_view libelle) {
        return option(valeur, libelle, valeur == choisie, compte_de(comptes, valeur));
    };
    std::string html =
        "<label class=\"outil\" for=\"filtre-categorie\"><span>Catégorie</span><select "
        "id=\"filtre-categorie\">";
    html += entree("", "Toutes les catégories");
    html += entree("-1", "Sans catégorie");
    // Negative values are reserved for automatic categories, and each of these three appears only
    // while its setting is on. The numbers must match those tested by filtres_categorie_inactif.
    if (config::DOUBLONS_ACTIFS()) html += entree("-2", config::NOM_DOUBLONS());
    if (config::SANS_ILLUSTRATION_ACTIF()) html += entree("-3", config::NOM_SANS_ILLUSTRATION());
    if (config::ANIMEE_ACTIF()) html += entree("-4", config::NOM_ANIMEE());
    for (const auto& categorie : categories)
        html += entree(std::to_string(categorie.id), categorie.nom);
    return html + "</select></label>";
}

std::string html_tri(std::optional<std::string_view> courant) {
    // An absent or unknown sort code falls back to the default, so one option matches as long as
    // the default is listed in TRIS.
    std::string_view code = courant && base::tri_nomme(*courant) ? *courant : base::TRI_DEFAUT;
    std::string html =
        "<label class=\"outil outil--tri\" for=\"tri-collection\"><span>Trier</span><select "
        "id=\"tri-collection\" data-defaut=\"" +
        echapper_html(base::TRI_DEFAUT) + "\">";
    for (const auto& tri : base::TRIS)
        html += "<option value=\"" + echapper_html(tri.code) + "\"" +
                (tri.code == code ? " selected" : "") + ">" + echapper_html(tri.libelle) +
                "</option>";
    return html + "</select></label>";
}

// Lists only the categories received, adding none of the automatic ones. Each label's text colour
// is derived from the luminance of its background, to stay readable on whatever colour the
// category has.
std::string html_panneau_selection(const std::vector<categories::Categorie>& categories) {
    std::string liste;
    for (const auto& categorie : categories)
        liste +=
            "<label class=\"selection-categorie\"><input type=\"checkbox\" value=\"" +
            std::to_string(categorie.id) +
            "\" data-selection-categorie><span class=\"carte__categorie\" style=\"background: " +
            echapper_html(categorie.couleur) +
            "; color: " + std::string(theme::couleur_lisible(theme::luminance(categorie.couleur))) +
            "\">" + echapper_html(categorie.nom) + "</span></label>";
    if (categories.empty())
        liste =
            "<p class=\"barre-selection__vide\">Aucune catégorie : crée-en dans la page <a "
            "href=\"/configuration\">Configuration</a>.</p>";
    // The markup describes an empty selection: bar hidden, counter at "(0)", and the add, remove
    // and delete buttons disabled. These initial states have to agree with each other if one is
    // changed.
    return "<div class=\"barre-selection\" id=\"barre-selection\" role=\"region\" "
           "aria-label=\"Classer les cartes sélectionnées\" hidden><span "
           "class=\"barre-selection__compte\" id=\"selection-compte\" role=\"status\">Aucune carte "
           "sélectionnée</span><button type=\"button\" class=\"bouton-site\" "
           "id=\"selection-tout\">Tout sélectionner</button><button type=\"button\" "
           "class=\"bouton-site\" id=\"selection-aucun\">Tout désélectionner</button><details "
           "class=\"barre-selection__categories\" id=\"selection-categories\"><summary "
           "class=\"bouton-site\">Catégories <span "
           "id=\"selection-nb-categories\">(0)</span></summary><div "
           "class=\"barre-selection__liste\">" +
           liste +
           "</div></details><button type=\"button\" class=\"bouton-site bouton-site--principal\" "
           "id=\"selection-ajouter\" disabled>Ajouter</button><button type=\"button\" "
           "class=\"bouton-site\" id=\"selection-retirer\" disabled>Retirer</button><button "
           "type=\"button\" class=\"corbeille__supprimer\" id=\"selection-supprimer\" disabled "
           "title=\"Déplace les cartes cochées dans la corbeille (elles pourront être "
           "restaurées)\">Supprimer</button></div>";
}

}  // namespace tessilombe::rendu
