// Les filtres des fenêtres qui choisissent une carte (rangs et tri) et le menu des paliers du
// créateur, relus des réglages à chaque appel : une échelle changée se voit à la page suivante.
#include "tessilombe/base/tris.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::rendu {

// One button per code, in the order of CODES and all unpressed at first. The code travels in
// `data-rarete`, while the reader sees the symbol and finds the name in the title.
std::string html_rangs_selecteur(std::string_view id) {
    std::string html = "<ul class=\"selecteur__rangs\" id=\"" + echapper_html(id) +
                       "\" aria-label=\"Filtrer par rang\">";
    for (const auto& code : config::rangs()->CODES)
        html += "<li><button type=\"button\" class=\"selecteur__filtre\" data-rarete=\"" +
                echapper_html(code) + "\" aria-pressed=\"false\" title=\"" +
                echapper_html(config::nom_rang(code)) + "\"><span class=\"pastille__code\">" +
                echapper_html(config::symbole(code)) + "</span></button></li>";
    return html + "</ul>";
}

// The same id goes into the label's `for` and the select, which ties them together. "Pertinence"
// has an empty value and, being first with no option marked selected, is the browser's initial
// choice.
std::string html_tris_selecteur(std::string_view id) {
    std::string html = "<label class=\"outil outil--tri\" for=\"" + echapper_html(id) +
                       "\"><span>Trier</span><select id=\"" + echapper_html(id) +
                       "\"><option value=\"\">Pertinence</option>";
    // Each code listed in TRIS_SELECTEUR must be known to `tri_nomme`, whose result is
    // dereferenced directly.
    for (auto code : base::TRIS_SELECTEUR)
        html += "<option value=\"" + echapper_html(code) + "\">" +
                echapper_html(base::tri_nomme(code)->libelle) + "</option>";
    return html + "</select></label>";
}

// The hand-made tier is the option with the empty value; the others carry their code.
std::string options_paliers() {
    std::string html = "<option value=\"\" selected>" + echapper_html(config::PERSO_NOM()) + " (" +
                       echapper_html(config::PERSO_SYMBOLE()) + ") — thème de base</option>";
    // The name comes from the tier itself, the symbol from a lookup by its code.
    for (const auto& palier : config::rangs()->paliers)
        html += "<option value=\"" + echapper_html(palier.code) + "\">" +
                echapper_html(palier.nom) + " (" + echapper_html(config::symbole(palier.code)) +
                ")</option>";
    return html;
}

}  // namespace tessilombe::rendu
