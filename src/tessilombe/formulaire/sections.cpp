// Les sections de la page de configuration, une par groupe du registre dans l'ordre de la page,
// et leur menu « Aller à ». Les groupes avancés portent une marque ; quand le client ne peut pas
// les voir, ils manquent aux sections comme au menu, et une dernière section le dit.
#include "tessilombe/formulaire.hpp"

namespace tessilombe::formulaire {

namespace {

// Looks `code` up by linear search and returns `sinon` when no entry matches, so each caller
// decides what a missing label looks like. The result is a view into the table or into `sinon`,
// and both must outlive it.
std::string_view libelle_de(std::span<const parametres::Libelle> table, std::string_view code,
                            std::string_view sinon) {
    for (const auto& l : table)
        if (l.code == code) return l.texte;
    return sinon;
}

// Goes through the whole registry and keeps the parameters of one group, so fields appear in
// registry order. Both `valeurs` and `defauts` must hold an entry for each parameter kept here,
// since `at` has no fallback.
std::string champs_du_groupe(const Sections& s, std::string_view code) {
    std::string html = "<div class=\"champs\">";
    for (const parametres::Param& p : parametres::PARAMETRES()) {
        if (p.groupe != code) continue;
        html += html_champ(p, s.valeurs.at(p.nom), s.defauts.at(p.nom), s.poste);
    }
    return html + "</div>";
}

// Le contenu d'un groupe avec ses blocs d'avant et d'après.
std::string contenu(const Sections& s, std::string_view code) {
    // The rank editor replaces the generic fields entirely: a parameter of this group gets no
    // automatic field and has to be handled by the editor itself.
    if (code == "raretes") return html_editeur_rangs(s.valeurs, s.defauts, s.apercu);
    std::string html = champs_du_groupe(s, code);
    if (code == "apparence")
        html = html_themes_site(s.valeurs.at("THEME_SITE"), s.valeurs.at("COULEUR_ACCENT")) + html;
    // The reserve block needs a state to show; without one the group falls back to its plain
    // fields.
    if (code == "reserve" && s.etat_reserve) html = html_reserve(*s.etat_reserve) + html;
    if (code == "paquets") html = html_godpack() + html + s.apercu_booster;
    if (code == "disposition") html = html_apercu_disposition() + html;
    // From here on, `+=` puts a block after the fields, while `block + html` puts it before them.
    if (code == "collection") html += html_editeur_categories(s.categories);
    if (code == "systeme")
        html += lecture_seule() + html_journal() + html_lot() + html_sauvegardes();
    if (code == "sons") html = html_sons() + html;
    if (code == "reseau") html = html_acces() + html;
    return html;
}

}  // namespace

std::string html_sections(const Sections& s) {
    std::string html;
    for (const auto& [code, titre] : parametres::GROUPES) {
        const bool avance = parametres::groupe_avance(code);
        // Skipped before `contenu` runs, so a hidden group leaves no heading, field or value in
        // the HTML.
        if (avance && !s.avance_visible) continue;
        // The escaped code builds the section's id, the heading's id and the `aria-labelledby`
        // that ties them together. The menu links to `#groupe-` plus the same code, so the prefix
        // must change in both functions at once.
        const std::string c = echapper_html(code);
        if (!html.empty()) html += "\n";
        html += "<section class=\"panneau" + std::string(avance ? " panneau--avance" : "") +
                "\" id=\"groupe-" + c + "\" tabindex=\"-1\" aria-labelledby=\"titre-" + c +
                "\"><h2 id=\"titre-" + c + "\">" + echapper_html(titre) +
                (avance ? " <span class=\"panneau__etiquette\">avancé</span>" : "") +
                "</h2><p class=\"panneau__resume\">" +
                echapper_html(libelle_de(parametres::GROUPES_EXPLICATION, code, "")) + "</p>" +
                contenu(s, code) + "</section>";
    }
    // The group names in this sentence are written by hand, not read from `GROUPES`: adding,
    // renaming or moving an advanced group means editing the text too.
    if (!s.avance_visible)
        html += std::string(html.empty() ? "" : "\n") +
                "<section class=\"panneau\" id=\"avance-masque\"><p class=\"panneau__resume\">Les "
                "réglages avancés (Wikipédia, Réserve, Hall des collections, Accès réseau, "
                "Système) ne sont visibles que depuis cet ordinateur et le réseau local.</p>"
                "</section>";
    return html;
}

// Takes the same visibility flag as `html_sections`; with a different value, the menu would link
// to sections absent from the page.
std::string html_navigation_sections(bool avance_visible) {
    // Two accumulators split the menu in one pass, each keeping the order of `GROUPES`.
    std::string ordinaires;
    std::string avances;
    for (const auto& groupe : parametres::GROUPES) {
        const bool avance = parametres::groupe_avance(groupe.code);
        if (avance && !avance_visible) continue;
        // A group without a short label shows its code, because a link needs visible text; the
        // section summary can fall back to an empty string instead.
        const std::string lien =
            "<li><a href=\"#groupe-" + echapper_html(groupe.code) + "\" data-section=\"" +
            echapper_html(groupe.code) + "\">" +
            echapper_html(libelle_de(parametres::GROUPES_COURTS, groupe.code, groupe.code)) +
            "</a></li>";
        (avance ? avances : ordinaires) += lien;
    }
    return "<nav class=\"config-nav\" id=\"config-nav\" aria-label=\"Aller à une section de la "
           "configuration\"><span class=\"config-nav__titre\">Aller à</span><ul "
           "class=\"config-nav__liste\">" +
           ordinaires +
           "</ul><span class=\"config-nav__titre config-nav__titre--avance\">Avancé</span><ul "
           "class=\"config-nav__liste config-nav__liste--avance\" aria-label=\"Réglages "
           "avancés\">" +
           avances + "</ul></nav>";
}

}  // namespace tessilombe::formulaire
