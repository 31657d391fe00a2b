// La navigation de l'en-tête, construite depuis la table des boutons ; la zone de la corbeille
// ne porte que des chiffres et des mots fixes, rien n'y est donc échappé.
#include "tessilombe/navigation.hpp"

#include <algorithm>

#include "tessilombe/commun/html.hpp"

namespace tessilombe::navigation {

namespace {

// The ids of the pages on which a button can be shown. "corbeille" is here although the button
// table has no row for it, so that the links still appear on that page. Keep this definition above
// the button table: both are built at run time in the order they are written, and the table copies
// from this list.
const std::vector<std::string_view> TOUTES = {"paquets",   "collection", "configuration",
                                              "recherche", "corbeille",  "profil",
                                              "createur",  "hall"};

// Copies the list in its own order, minus one id; an id that is not in it gives back all eight.
// The views point at string literals, so they outlive the returned vector.
std::vector<std::string_view> toutes_sauf(std::string_view page) {
    std::vector<std::string_view> pages;
    for (std::string_view p : TOUTES)
        if (p != page) pages.push_back(p);
    return pages;
}

// A macro rather than a constant, because only adjacent literals are joined by the compiler. It
// leaves the d attribute open: the rear bin closes it at once, while the front bin first appends
// its two strokes.
#define TESSILOMBE_CHEMIN_CORBEILLE                                                               \
    "M3 7h18M9 7V4.5c0-.3.2-.5.5-.5h5c.3 0 .5.2.5.5V7M5.5 7l.9 12.4c.1 1 .8 1.6 1.8 1.6h7.6c1 0 " \
    "1.7-.6 1.8-1.6L18.5 7"

}  // namespace

// Row order is display order. The first two buttons leave out their own page, so they disappear
// there, while the other five stay and get marked as current.
const std::vector<BoutonEntete> BOUTONS_ENTETE = {
    {"paquets", "Paquets", "\U0001F3B4", "/paquets", toutes_sauf("paquets")},
    {"collection", "Collection", "\u25A6", "/", toutes_sauf("collection")},
    {"profil", "Profil", "\u263A", "/profil", TOUTES},
    {"createur", "Créateur de cartes", "\u271A", "/createur", TOUTES},
    {"recherche", "Recherche", "\u2315", "/recherche", TOUTES},
    {"hall", "Hall des collections", "\u2B21", "/hall", TOUTES},
    {"configuration", "Configuration", "\u2699", "/configuration", TOUTES},
};

// Deux corbeilles : celle de derrière à demi opaque, celle de devant avec deux traits.
const std::string_view ICONE_CORBEILLE =
    "<svg class=\"corbeille__icone\" viewBox=\"0 0 28 26\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"1.9\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
    "aria-hidden=\"true\"><g opacity=\".5\" transform=\"translate(9 -1.2) scale(.78)\"><path "
    "d=\"" TESSILOMBE_CHEMIN_CORBEILLE
    "\"/></g><g transform=\"translate(-.5 2.2) scale(.95)\"><path d=\"" TESSILOMBE_CHEMIN_CORBEILLE
    "M10 11v6M14 11v6\"/></g></svg>";

const std::string_view ICONE_VALIDE =
    "<svg class=\"corbeille__valide\" viewBox=\"0 0 52 52\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"4\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
    "aria-hidden=\"true\"><circle class=\"corbeille__valide-cercle\" cx=\"26\" cy=\"26\" "
    "r=\"22\"/><path class=\"corbeille__valide-trait\" d=\"M15 27l8 8 15-17\"/></svg>";

// Zero and negative counts both read as empty. 1 gives "1 carte dans la corbeille." and 2 gives "2
// cartes dans la corbeille."
std::string texte_corbeille(std::int64_t nombre) {
    if (nombre <= 0) return "La corbeille est vide.";
    return std::to_string(nombre) + " carte" + (nombre > 1 ? "s" : "") + " dans la corbeille.";
}

// The element ids are fixed, so this block must appear only once in a page. The page name is only
// compared, never written into the markup.
std::string html_corbeille(std::int64_t nombre, std::string_view page_courante) {
    // Clamped once here so that the class, the data attribute, the label and the sentence agree:
    // -3 is shown as 0 everywhere.
    std::int64_t compte = std::max<std::int64_t>(nombre, 0);
    std::string n = std::to_string(compte);
    // With "profil", the restore flag is "1" and the emptying flag below is "0"; "corbeille" sets
    // both to "1".
    bool restauration =
        page_courante == "collection" || page_courante == "corbeille" || page_courante == "profil";
    // The parentheses around the plural are needed, since + binds tighter than ?:. A count of 3
    // gives "Corbeille : 3 cartes".
    std::string libelle =
        compte == 0 ? "Corbeille : vide" : "Corbeille : " + n + " carte" + (compte > 1 ? "s" : "");
    std::string html = "<div class=\"corbeille corbeille--";
    html += compte > 0 ? "pleine" : "vide";
    html += "\" id=\"corbeille-zone\" data-nombre=\"" + n + "\" data-recharge-restauration=\"";
    html += restauration ? "1" : "0";
    html += "\" data-recharge-vidage=\"";
    html += page_courante == "corbeille" ? "1" : "0";
    html +=
        "\"><button type=\"button\" class=\"bouton-site bouton-corbeille\" "
        "id=\"corbeille-bouton\" aria-haspopup=\"dialog\" aria-expanded=\"false\" "
        "aria-controls=\"corbeille-info\" aria-label=\"" +
        libelle + "\" title=\"Corbeille\">";
    html += ICONE_CORBEILLE;
    html += "<span class=\"corbeille__nombre\" id=\"corbeille-nombre\">(" + n +
            ")</span></button><div class=\"corbeille__info\" id=\"corbeille-info\" "
            "role=\"dialog\" aria-label=\"Corbeille\" hidden><p "
            "class=\"corbeille__titre\">Corbeille</p><p class=\"corbeille__etat\" "
            "id=\"corbeille-etat\" role=\"status\">";
    html += texte_corbeille(compte);
    html += "</p><div class=\"corbeille__actions\" id=\"corbeille-actions\"";
    // An empty bin hides the two buttons but keeps them in the markup, with their ids.
    html += compte > 0 ? "" : " hidden";
    html +=
        "><button type=\"button\" class=\"bouton-site bouton-site--principal\" "
        "id=\"corbeille-restaurer\">Restaurer tout</button><button type=\"button\" "
        "class=\"corbeille__supprimer\" id=\"corbeille-vider\">Supprimer "
        "définitivement</button></div><a "
        "class=\"corbeille__lien\" href=\"/corbeille\">Voir les cartes de la "
        "corbeille</a><div class=\"corbeille__succes\" id=\"corbeille-succes\" "
        "role=\"status\" hidden>";
    html += ICONE_VALIDE;
    html +=
        "<span id=\"corbeille-succes-texte\">La corbeille est vide !</span></div><p "
        "class=\"corbeille__erreur\" id=\"corbeille-erreur\" role=\"alert\" "
        "hidden></p></div></div>";
    return html;
}

std::string html_actions(std::string_view page_courante, std::int64_t corbeille) {
    std::string html =
        "<div class=\"menu-site\"><input type=\"checkbox\" id=\"menu-bascule\" "
        "class=\"menu-bascule__case\" aria-controls=\"menu-navigation\"><label "
        "for=\"menu-bascule\" class=\"bouton-site menu-bascule\" title=\"Afficher ou masquer le "
        "menu\"><span aria-hidden=\"true\">\u2630</span> <span>Menu</span></label><nav "
        "class=\"actions-site\" id=\"menu-navigation\" aria-label=\"Navigation du site\">";
    for (const BoutonEntete& bouton : BOUTONS_ENTETE) {
        // A page id absent from a button's list skips that button; an unknown page therefore gets
        // no link, only the menu and the bin.
        if (std::find(bouton.pages.begin(), bouton.pages.end(), page_courante) ==
            bouton.pages.end())
            continue;
        // Escaped once, then used both in the title attribute and as the visible text.
        std::string libelle = commun::echapper_html(bouton.libelle);
        html += "<a class=\"bouton-site\" href=\"" + commun::echapper_html(bouton.url) + "\"";
        if (bouton.id == page_courante) html += " aria-current=\"page\"";
        html += " title=\"" + libelle +
                "\"><span class=\"bouton-site__icone\" aria-hidden=\"true\">" +
                commun::echapper_html(bouton.icone) +
                "</span> <span class=\"bouton-site__texte\">" + libelle + "</span></a>";
    }
    // Added after the links, inside the nav, whatever the page; the raw count is passed on because
    // the callee clamps it.
    html += html_corbeille(corbeille, page_courante);
    html += "</nav></div>";
    return html;
}

}  // namespace tessilombe::navigation
