// Assemblage d'une carte : les valeurs et les drapeaux du modèle « carte.html » tirés de la
// carte, de l'endroit où elle se montre, des réglages et des services du rendu. Les textes sont
// échappés par le modèle, les morceaux de HTML faits ici marqués comme tels ; chaque variante
// (vitrine, aperçu, recherche, visiteur, carte faite à la main, image sensible, calques full-art,
// entrée animée) allume ou éteint des sections du modèle.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/config/reglages_sensible.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

std::string paragraphe(const std::optional<std::string>& texte, std::string_view bouche_trou,
                       std::string_view classe) {
    if (!texte || *texte == bouche_trou) return "";
    return "<p class=\"" + std::string(classe) + "\">" + echapper_html(*texte) + "</p>";
}

std::string initiale(std::string_view titre) {
    auto points = unicode::decoder(unicode::rogner(titre));
    if (points.empty()) return "?";
    return unicode::majuscules(unicode::encoder(points[0]));
}

struct Boutons {
    std::string sensible, rafraichir, png, pdf, word;
};

// Le bouton sensible d'une carte révélée commence enfoncé.
std::string bouton_sensible(bool revelee) {
    std::string bouton(BOUTON_SENSIBLE);
    if (revelee) remplacer_premier(bouton, "aria-pressed=\"false\"", "aria-pressed=\"true\"");
    return bouton;
}

Boutons placer_boutons(const Carte& art, const Affichage& a, bool sensible, bool revelee) {
    Boutons boutons;
    int emplacement = 0;
    auto placer = [&](bool allume, std::string_view html, std::string_view classe) {
        return allume ? bouton_place(std::string(html), classe, ++emplacement) : std::string();
    };
    boutons.sensible =
        placer(sensible && config::FLOU_ICONE(), bouton_sensible(revelee), "carte__sensible");
    boutons.rafraichir = placer(config::ICONE_RAFRAICHIR() && !a.visiteur && !a.createur &&
                                    !a.recherche && !a.vitrine && !a.apercu_fullart && !art.fullart,
                                BOUTON_RAFRAICHIR, "carte__rafraichir");
    // Les exports ne se font que depuis sa propre collection.
    const bool exports = !a.visiteur && !a.createur && !a.vitrine && !a.apercu_fullart;
    boutons.png = placer(exports && config::ICONE_PNG(), BOUTON_PNG, "carte__sauver");
    boutons.pdf = placer(exports && config::ICONE_PDF(), BOUTON_PDF, "carte__pdf");
    boutons.word = placer(exports && config::ICONE_WORD(), BOUTON_WORD, "carte__word");
    return boutons;
}

}  // namespace

std::string fragments_cartes(const std::vector<Carte>& cartes) {
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    const auto themes = config::THEMES_PALIERS().get<theme::ThemesRangs>();
    Affichage affichage;
    affichage.themes = &themes;
    std::string html;
    for (std::size_t i = 0; i < cartes.size(); ++i)
        html += (i ? "\n" : "") + html_carte(cartes[i], modele, affichage);
    return html;
}

std::vector<Bandeau> categories_de_la_carte(const Carte& art) {
    std::vector<Bandeau> liste = art.categories;
    auto porte = [&](std::int64_t id) {
        return std::any_of(liste.begin(), liste.end(),
                           [&](const Bandeau& b) { return b.id == id; });
    };
    std::size_t position = !liste.empty() && liste.front().id == 0 ? 1 : 0;
    if (base::sans_illustration(art) && !porte(-3))
        liste.insert(liste.begin() + static_cast<std::ptrdiff_t>(position++),
                     base::bandeau_sans_illustration());
    if (base::animee(art) && !porte(-4))
        liste.insert(liste.begin() + static_cast<std::ptrdiff_t>(position), base::bandeau_animee());
    return liste;
}

std::string html_carte(const Carte& art, const Modele& modele, const Affichage& a) {
    const bool perso = art.personnalisee;
    const auto style = perso ? std::optional(theme::style_perso(
                                   art.style ? nlohmann::json(*art.style) : nlohmann::json()))
                             : std::nullopt;
    auto [image, sans_image_hidden] = html_image(art);
    const bool sensible = !a.createur && sensible::carte_sensible(art);
    const bool revelee = sensible && sensible::reveles()->count(art.url) > 0;
    Boutons boutons = placer_boutons(art, a, sensible, revelee);

    theme::ThemeRang theme_rang;
    if (style)
        theme_rang = {style->motif, style->couleurs, style->reflet};
    else if (a.theme_force)
        theme_rang = *a.theme_force;
    else if (a.themes)
        theme_rang = theme::theme_du_rang(*a.themes, art.rarete);
    else
        theme_rang =
            theme::theme_du_rang(config::THEMES_PALIERS().get<theme::ThemesRangs>(), art.rarete);
    const std::string symbole = style             ? style->symbole
                                : a.symbole_force ? *a.symbole_force
                                                  : config::symbole(art.rarete);
    const bool stats_cartes = config::STATS_CARTES() && !perso;
    const std::string stats_etat = !stats_cartes || a.recherche || a.visiteur || a.vitrine
                                       ? "aucune"
                                   : stats_completes(art) ? "complet"
                                                          : "incomplet";
    // Le clic sur le pied met à jour les statistiques d'une carte tirée de la collection.
    const bool maj_stats = art.id && !perso && !a.createur && !a.recherche && !a.vitrine &&
                           !a.visiteur && !a.apercu_fullart && !art.fullart && !art.supprime_le;

    // Les calques full-art, posés sous les textes ; une copie de vitrine n'en porte pas les
    // attributs.
    std::string calques;
    if (art.fullart && !a.createur && (!a.visiteur || art.fullart->pair))
        calques = fullart::html_calques(art.fullart, art.id ? std::to_string(*art.id) : art.titre);
    // La fin de la racine : style d'une carte faite à la main, calques dessinés, étoile absente
    // (résultat de recherche, carte d'un autre).
    std::string fin_racine =
        style ? " style=\"" + echapper_html(theme::style_en_ligne(style->couleurs)) + "\"" : "";
    if (!calques.empty() && !a.vitrine) fin_racine += fullart::attributs_des_calques(*art.fullart);
    if (!a.createur && !a.vitrine && (a.recherche || a.visiteur))
        fin_racine += " data-sans-etoile=\"1\"";

    std::string resultat_vues;
    if (a.resultat) {
        char vues[64];
        std::snprintf(vues, sizeof vues, "%.2f", a.resultat->vues);
        resultat_vues = vues;
    }

    // Chaque valeur se construit à sa place dans le dictionnaire, sans copie.
    Valeurs valeurs;
    valeurs.emplace("entree", Drapeau{a.entree.has_value()});
    valeurs.emplace("delai_entree", std::to_string(a.entree.value_or(0) * 55));
    valeurs.emplace("apercu", Drapeau{a.createur});
    valeurs.emplace("vitrine", Drapeau{a.vitrine});
    valeurs.emplace("resultat", Drapeau{a.resultat.has_value()});
    valeurs.emplace("resultat_vues", resultat_vues);
    valeurs.emplace("resultat_pertinence", std::to_string(a.resultat ? a.resultat->pertinence : 0));
    valeurs.emplace("a_completer", Drapeau{a.resultat && a.resultat->a_completer});
    valeurs.emplace("maj_stats", Drapeau{maj_stats});
    valeurs.emplace("sensible", Drapeau{sensible});
    valeurs.emplace("flou", revelee ? "0" : "1");
    const bool commandes = !a.createur && !a.apercu_fullart;
    valeurs.emplace("selection", Drapeau{commandes});
    valeurs.emplace("favori_bouton", Drapeau{commandes && !a.visiteur});
    valeurs.emplace("zoom", Drapeau{commandes});
    valeurs.emplace("bande_categories", Drapeau{!a.vitrine});
    valeurs.emplace("style_carte", Html{std::move(fin_racine)});
    valeurs.emplace("calques", Html{std::move(calques)});
    valeurs.emplace("pied", Drapeau{!a.vitrine});
    valeurs.emplace("pied_perso", Drapeau{perso});
    valeurs.emplace("pied_vues", Drapeau{a.recherche});
    valeurs.emplace("surnom", art.surnom);
    valeurs.emplace("motif", theme_rang.motif);
    valeurs.emplace("reflet", theme_rang.reflet);
    valeurs.emplace("id", art.id ? std::to_string(*art.id) : "");
    valeurs.emplace("favori_etat", art.favori ? "true" : "false");
    valeurs.emplace("favori_libelle", art.favori ? "Retirer des favoris" : "Ajouter aux favoris");
    valeurs.emplace("code", art.rarete);
    valeurs.emplace("symbole", symbole);
    valeurs.emplace("badge_long",
                    unicode::nombre_de_points(symbole) > 3 ? " carte__badge--long" : "");
    valeurs.emplace("categories", Html{categories::html_bandeaux(categories_de_la_carte(art))});
    valeurs.emplace("etiquette", Html{a.etiquette});
    valeurs.emplace("bouton_sensible", Html{std::move(boutons.sensible)});
    valeurs.emplace("bouton_rafraichir", Html{std::move(boutons.rafraichir)});
    valeurs.emplace("bouton_png", Html{std::move(boutons.png)});
    valeurs.emplace("bouton_pdf", Html{std::move(boutons.pdf)});
    valeurs.emplace("bouton_word", Html{std::move(boutons.word)});
    valeurs.emplace("stats", Html{stats_cartes && !a.recherche ? html_stats(art) : ""});
    valeurs.emplace("stats_etat", stats_etat);
    valeurs.emplace("rarete_nom", style ? style->palier : art.rarete_nom);
    valeurs.emplace("titre", art.titre);
    valeurs.emplace("titre_attr", art.titre);
    valeurs.emplace("fichier", export_::nom_fichier(art));
    valeurs.emplace("initiale", initiale(art.titre));
    valeurs.emplace("image", Html{std::move(image)});
    valeurs.emplace("sans_image_hidden", Html{std::move(sans_image_hidden)});
    valeurs.emplace("description",
                    Html{paragraphe(art.description, SANS_DESCRIPTION, "carte__description")});
    valeurs.emplace("intro", Html{paragraphe(art.intro, SANS_INTRO, "carte__intro")});
    valeurs.emplace("vues", vues_carte(art.vues_moyenne));
    valeurs.emplace("vues_titre", (nombre(static_cast<double>(art.vues_total)) + " vues sur " +
                                   std::to_string(config::JOURS_VUES()) + " jours"));
    valeurs.emplace("horodatage", Html{a.recherche && !perso ? "" : html_horodatage(art)});
    valeurs.emplace("qr_attr", svg_qr(art));
    // Le pied d'une carte faite à la main, fait de son surnom et de sa date, n'a pas de lien.
    valeurs.emplace(
        "lien",
        Html{config::ICONE_LIEN() && !a.vitrine && !a.createur && !perso ? html_lien(art) : ""});
    return modele.remplir(valeurs);
}

}  // namespace tessilombe::rendu
