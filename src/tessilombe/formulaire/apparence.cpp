// Deux blocs de l'apparence : les pastilles des palettes du site (chacune montre sa palette en
// petit ; celle en vigueur est enfoncée) et la maquette de la disposition de la page, que la
// feuille de style dessine d'après ses attributs et que le script tient à jour en direct.
#include <nlohmann/json.hpp>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_disposition.hpp"
#include "tessilombe/formulaire.hpp"

namespace tessilombe::formulaire {

namespace {

// Builds one palette button for html_themes_site. The colours travel as custom properties in the
// style attribute: they are joined raw, then escaped once as a whole when the attribute is
// written, so a quote inside a pattern cannot close it. Escaping the parts earlier as well would
// escape them twice.
std::string pastille(const std::string& code, const theme::PaletteSite& p,
                     const nlohmann::json& courant, const nlohmann::json& accent_perso) {
    // A palette without an accent, or with an empty one, shows the visitor's own accent instead.
    // That value goes through texte(), so a null would come out as the word None.
    std::string style = "--t-fond: " + p.fond + "; --t-texte: " + p.texte + "; --t-accent: " +
                        (p.accent && !p.accent->empty() ? *p.accent : texte(accent_perso));
    // The size goes with the pattern: without a pattern neither property is written, even if a
    // size is set. A pattern with no size gets auto.
    if (p.motif && !p.motif->empty())
        style += "; --t-motif: " + *p.motif +
                 "; --t-taille: " + (p.taille && !p.taille->empty() ? *p.taille : "auto");
    // The type is tested first because get<std::string>() throws on a JSON value that is not text.
    // A current value of another type simply leaves the button unpressed.
    const bool choisie = courant.is_string() && courant.get<std::string>() == code;
    return "<button type=\"button\" class=\"theme-site\" data-theme-choix=\"" +
           echapper_html(code) + "\" aria-pressed=\"" + (choisie ? "true" : "false") +
           "\" title=\"" + echapper_html(p.libelle) + "\" style=\"" + echapper_html(style) +
           "\"><span class=\"theme-site__apercu\"><span class=\"theme-site__ligne\"></span><span "
           "class=\"theme-site__ligne theme-site__ligne--courte\"></span><span "
           "class=\"theme-site__point\"></span></span><span class=\"theme-site__nom\">" +
           echapper_html(p.libelle) + "</span></button>";
}

// Repeats an empty element n times, as raw material for the style sheet: cases(1) gives one bare i
// element, and n at zero or below gives an empty text. The class is inserted without escaping, so
// pass literals as html_apercu_disposition does.
std::string cases(int n, std::string_view classe = "") {
    const std::string une =
        classe.empty() ? "<i></i>" : "<i class=\"" + std::string(classe) + "\"></i>";
    std::string html;
    for (int i = 0; i < n; ++i) html += une;
    return html;
}

}  // namespace

// Buttons follow the order of the palette table. If the current value matches no code, the group
// comes out with no button pressed.
std::string html_themes_site(const nlohmann::json& courant, const nlohmann::json& accent_perso) {
    std::string html =
        "<div class=\"themes-site\" id=\"themes-site\" role=\"group\" "
        "aria-label=\"Choisir le thème du site\">";
    for (const auto& [code, palette] : theme::PALETTES_SITE())
        html += pastille(code, palette, courant, accent_perso);
    return html + "</div>";
}

// Takes no values from the caller: the starting position of each part is read from config when the
// block is built. The choices live only in the data-* attributes of the outer element, while the
// inner markup is the same for any layout, so a new layout choice needs an attribute here and not
// another structure.
std::string html_apercu_disposition() {
    return "<div class=\"dispo-apercu\" id=\"dispo-apercu\" data-menu-pos=\"" +
           echapper_html(config::MENU_POSITION()) + "\" data-menu=\"" +
           echapper_html(config::MENU_STYLE()) + "\" data-barre=\"" +
           echapper_html(config::BARRE_OUTILS()) + "\" data-paquet=\"" +
           echapper_html(config::PAQUET_POSITION()) + "\" data-logo-align=\"" +
           echapper_html(config::LOGO_ALIGNEMENT()) + "\" data-titre-align=\"" +
           echapper_html(config::TITRE_ALIGNEMENT()) + "\" data-bio-align=\"" +
           echapper_html(config::BIO_ALIGNEMENT()) + "\" data-infos-align=\"" +
           echapper_html(config::INFOS_ALIGNEMENT()) +
           "\" role=\"img\" aria-label=\"Maquette de la page : l'emplacement du menu, de la barre "
           "d'outils et du paquet change selon vos choix\"><p class=\"dispo-apercu__legende\">"
           "Maquette en direct <small>(le cadre est l'écran : ce qui dépasse en bas demande de "
           "défiler)</small></p><div class=\"dispo-apercu__ecran\"><div "
           "class=\"dispo-apercu__page\"><div class=\"dispo-apercu__haut\"><div "
           "class=\"dispo-apercu__titre\"><i class=\"dispo-logo\"></i><span><b></b><b></b><b></b>"
           "</span></div><div class=\"dispo-apercu__menu\"><u></u>" +
           cases(6, "dispo-bouton") + "</div></div><div class=\"dispo-apercu__rangs\">" +
           cases(6, "dispo-pastille") + "</div><div class=\"dispo-apercu__bascule\">" + cases(1) +
           "</div><div class=\"dispo-apercu__barre\"><i class=\"dispo-champ\"></i>" +
           cases(3, "dispo-liste") +
           "<i class=\"dispo-curseur\"></i></div><div class=\"dispo-apercu__paquet\"><i "
           "class=\"dispo-sachet\"></i><span><b></b></span></div><div "
           "class=\"dispo-apercu__cartes\">" +
           cases(5, "dispo-carte") + "</div></div></div></div>";
}

}  // namespace tessilombe::formulaire
