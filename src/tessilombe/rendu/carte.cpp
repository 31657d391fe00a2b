// Assemblage d'une carte : les valeurs et les drapeaux du modèle « carte.html » tirés de la
// carte, de l'endroit où elle se montre, des réglages et des services du rendu. Les textes sont
// échappés par le modèle, les morceaux de HTML faits ici marqués comme tels ; chaque variante
// (vitrine, aperçu, recherche, visiteur, carte faite à la main, image sensible, calques full-art,
// entrée animée) allume ou éteint des sections du modèle.
#include <algorithm>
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

// Gives an empty string when the text is missing or is just the placeholder, so the card gets no
// empty-looking paragraph. The text is escaped here because the result goes into the template as
// ready HTML; `classe` is not escaped, and callers pass literals.
std::string paragraphe(const std::optional<std::string>& texte, std::string_view bouche_trou,
                       std::string_view classe) {
    if (!texte || *texte == bouche_trou) return "";
    return "<p class=\"" + std::string(classe) + "\">" + echapper_html(*texte) + "</p>";
}

std::string initiale(std::string_view titre) {
    // Works on code points rather than bytes: the first letter of « Élan » takes two bytes in
    // UTF-8, and cutting at one byte would write broken text. A title with nothing left after
    // `rogner` shows « ? ».
    auto points = unicode::decoder(unicode::rogner(titre));
    if (points.empty()) return "?";
    return unicode::majuscules(unicode::encoder(points[0]));
}

// Each field holds finished HTML, or stays empty when its button is off, so the template can
// insert all five without further tests.
struct Boutons {
    std::string sensible, rafraichir, png, pdf, word;
};

// Le bouton sensible d'une carte révélée commence enfoncé.
std::string bouton_sensible(bool revelee) {
    // Works on its own string, so the shared constant keeps its unpressed state for the next card.
    std::string bouton(BOUTON_SENSIBLE);
    if (revelee) remplacer_premier(bouton, "aria-pressed=\"false\"", "aria-pressed=\"true\"");
    return bouton;
}

// The order of the calls to `placer` decides the slots, numbered from 1. With the first two
// buttons off and PNG and PDF on, PNG gets slot 1 and PDF slot 2.
Boutons placer_boutons(const Carte& art, const Affichage& a, bool sensible, bool revelee) {
    Boutons boutons;
    int emplacement = 0;
    auto placer = [&](bool allume, std::string_view html, std::string_view classe) {
        // The counter advances only in the branch of a button that is on, so a hidden button
        // leaves no gap in the row.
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

// --- Remplissage à la chaîne ---

Valeurs ValeursPlates::en_valeurs() const {
    Valeurs valeurs;
    // The kind of each entry picks the type stored, and that type carries the difference between
    // text still to be escaped and HTML to insert as is. Losing it would escape markup or let raw
    // text through.
    for (const Entree& e : entrees_) {
        const std::string cle(e.cle);
        if (e.sorte == Sorte::Drapeau)
            valeurs.emplace(cle, Drapeau{e.garde});
        else if (e.sorte == Sorte::Texte)
            valeurs.emplace(cle, e.contenu());
        else
            valeurs.emplace(cle, Html{std::string(e.contenu())});
    }
    return valeurs;
}

// `suivante` belongs to the caller and carries over from one lookup to the next. When keys are
// asked for in the order they were added, each is found at the first comparison. An unknown key
// gives null and leaves the cursor where it was.
const ValeursPlates::Entree* ValeursPlates::trouver(std::string_view cle,
                                                    std::size_t& suivante) const {
    // En avant depuis la suivante, puis en arrière : une clé que le modèle écrit deux fois se
    // retrouve quelques entrées plus tôt.
    const std::size_t n = entrees_.size();
    auto trouvee = [&](std::size_t i) {
        suivante = i + 1;
        return &entrees_[i];
    };
    // With the cursor at 5 and the key at index 2, this pass finds nothing from 5 on; the next one
    // tries 4, 3, then 2, and the cursor becomes 3.
    for (std::size_t i = suivante; i < n; ++i)
        if (entrees_[i].cle == cle) return trouvee(i);
    // `min` keeps the index inside the list if the cursor lies past its end. The test comes before
    // the decrement, so the unsigned index stops at 0 instead of wrapping round.
    for (std::size_t i = std::min(suivante, n); i-- > 0;)
        if (entrees_[i].cle == cle) return trouvee(i);
    return nullptr;
}

std::string fragments_cartes(const std::vector<Carte>& cartes) {
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    // Read once for the whole batch. `affichage` keeps only a pointer to this local, which must
    // therefore outlive the loop.
    const auto themes = config::THEMES_PALIERS().get<theme::ThemesRangs>();
    Affichage affichage;
    affichage.themes = &themes;
    std::string html;
    for (std::size_t i = 0; i < cartes.size(); ++i) {
        if (i) html += '\n';
        html_carte_dans(html, cartes[i], modele, affichage);
    }
    return html;
}

std::vector<Bandeau> categories_de_la_carte(const Carte& art) {
    // A copy, so the automatic banners never end up in the card itself.
    std::vector<Bandeau> liste = art.categories;
    auto porte = [&](std::int64_t id) {
        return std::any_of(liste.begin(), liste.end(),
                           [&](const Bandeau& b) { return b.id == id; });
    };
    // A leading banner with id 0 keeps first place and the automatic ones go right after it. A
    // card with banners 0 and 7 that earns both gets 0, no illustration, animated, 7.
    std::size_t position = !liste.empty() && liste.front().id == 0 ? 1 : 0;
    // `position` advances only when this banner is really inserted, which puts the animated one
    // just behind it, or in its place when it is absent.
    if (base::sans_illustration(art) && !porte(-3))
        liste.insert(liste.begin() + static_cast<std::ptrdiff_t>(position++),
                     base::bandeau_sans_illustration());
    if (base::animee(art) && !porte(-4))
        liste.insert(liste.begin() + static_cast<std::ptrdiff_t>(position), base::bandeau_animee());
    return liste;
}

void html_carte_dans(std::string& sortie, const Carte& art, const Modele& modele,
                     const Affichage& a) {
    const bool perso = art.personnalisee;
    const auto style = perso ? std::optional(theme::style_perso(
                                   art.style ? nlohmann::json(*art.style) : nlohmann::json()))
                             : std::nullopt;
    auto [image, sans_image_hidden] = html_image(art);
    // The creator's preview is never treated as sensitive, and `revelee` can be true only for a
    // sensitive card, whose revealed state is looked up by its url.
    const bool sensible = !a.createur && sensible::carte_sensible(art);
    const bool revelee = sensible && sensible::reveles()->count(art.url) > 0;
    Boutons boutons = placer_boutons(art, a, sensible, revelee);

    // The first source available wins: the handmade card's own style, the theme imposed by the
    // caller, the themes shared by the page, then the setting read for this card alone.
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
    // A handmade card has no statistics, whatever the setting says; both the state below and the
    // footer block depend on this.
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
    // On another collector's card the layers are drawn only if `pair` is set. They are identified
    // by the card's id, or by its title when it has none.
    if (art.fullart && !a.createur && (!a.visiteur || art.fullart->pair))
        calques = fullart::html_calques(art.fullart, art.id ? std::to_string(*art.id) : art.titre);
    // La fin de la racine : style d'une carte faite à la main, calques dessinés, étoile absente
    // (résultat de recherche, carte d'un autre).
    std::string fin_racine =
        style ? " style=\"" + echapper_html(theme::style_en_ligne(style->couleurs)) + "\"" : "";
    // Tests the layers actually drawn, not `art.fullart`, so the root never announces layers that
    // the conditions above left out. Each piece added to `fin_racine` starts with a space, since
    // they follow one another inside the same tag.
    if (!calques.empty() && !a.vitrine) fin_racine += fullart::attributs_des_calques(*art.fullart);
    if (!a.createur && !a.vitrine && (a.recherche || a.visiteur))
        fin_racine += " data-sans-etoile=\"1\"";

    std::string resultat_vues;
    if (a.resultat) {
        char vues[64];
        // Two fixed decimals, so 12.5 gives « 12.50 »; `snprintf` never writes past the buffer.
        std::snprintf(vues, sizeof vues, "%.2f", a.resultat->vues);
        resultat_vues = vues;
    }

    // Les valeurs dans l'ordre du modèle, les textes de la carte pris sans copie.
    ValeursPlates valeurs;
    // Values passed with `texte` are not copied: the strings behind them, such as `resultat_vues`,
    // `id` or `symbole`, must stay alive and unchanged until the template is filled. Temporaries
    // go through `texte_garde`.
    valeurs.drapeau("entree", a.entree.has_value());
    // Card 3 of the entrance waits 3 × 55 = 165 ms. Without an entrance the value is 0 and the
    // flag above is off.
    valeurs.texte_garde("delai_entree", std::to_string(a.entree.value_or(0) * 55));
    valeurs.drapeau("apercu", a.createur);
    valeurs.drapeau("vitrine", a.vitrine);
    valeurs.drapeau("resultat", a.resultat.has_value());
    valeurs.texte("resultat_vues", resultat_vues);
    valeurs.texte_garde("resultat_pertinence",
                        std::to_string(a.resultat ? a.resultat->pertinence : 0));
    valeurs.drapeau("a_completer", a.resultat && a.resultat->a_completer);
    valeurs.drapeau("maj_stats", maj_stats);
    valeurs.drapeau("sensible", sensible);
    valeurs.texte("flou", revelee ? "0" : "1");
    const std::string id = art.id ? std::to_string(*art.id) : "";
    valeurs.texte("id", id);
    valeurs.texte("code", art.rarete);
    valeurs.texte("motif", theme_rang.motif);
    valeurs.texte("reflet", theme_rang.reflet);
    valeurs.texte("stats_etat", stats_etat);
    valeurs.texte_garde("fichier", export_::nom_fichier(art));
    valeurs.texte("titre_attr", art.titre);
    // Declared outside the call because the returned view may point into it; it has to last until
    // the filling at the end.
    std::string qr_calcule;
    valeurs.texte("qr_attr", svg_qr(art, qr_calcule));
    valeurs.html("style_carte", std::move(fin_racine));
    // Visitors keep selection and zoom but lose the favourite button.
    const bool commandes = !a.createur && !a.apercu_fullart;
    valeurs.drapeau("selection", commandes);
    valeurs.drapeau("favori_bouton", commandes && !a.visiteur);
    valeurs.texte("favori_etat", art.favori ? "true" : "false");
    valeurs.texte("favori_libelle", art.favori ? "Retirer des favoris" : "Ajouter aux favoris");
    valeurs.drapeau("zoom", commandes);
    valeurs.html("bouton_sensible", std::move(boutons.sensible));
    valeurs.html("bouton_rafraichir", std::move(boutons.rafraichir));
    valeurs.html("bouton_png", std::move(boutons.png));
    valeurs.html("bouton_pdf", std::move(boutons.pdf));
    valeurs.html("bouton_word", std::move(boutons.word));
    // Counts code points, not bytes: « ★★★ » is nine bytes but three points, so it keeps the
    // normal badge; a fourth point makes it long.
    valeurs.texte("badge_long",
                  unicode::nombre_de_points(symbole) > 3 ? " carte__badge--long" : "");
    valeurs.texte("symbole", symbole);
    valeurs.texte("rarete_nom", style ? style->palier : art.rarete_nom);
    valeurs.html("image", std::move(image));
    valeurs.html("sans_image_hidden", std::move(sans_image_hidden));
    valeurs.texte_garde("initiale", initiale(art.titre));
    valeurs.drapeau("bande_categories", !a.vitrine);
    valeurs.html("categories", categories::html_bandeaux(categories_de_la_carte(art)));
    valeurs.html_vue("etiquette", a.etiquette);
    // Moved only now, since the root attributes had to test `calques` for emptiness earlier.
    valeurs.html("calques", std::move(calques));
    valeurs.texte("titre", art.titre);
    valeurs.html("description",
                 paragraphe(art.description, SANS_DESCRIPTION, "carte__description"));
    valeurs.html("intro", paragraphe(art.intro, SANS_INTRO, "carte__intro"));
    valeurs.drapeau("pied", !a.vitrine);
    valeurs.drapeau("pied_perso", perso);
    valeurs.texte("surnom", art.surnom);
    // A search result carries no timestamp, except for a handmade card, whose footer needs its
    // date.
    valeurs.html("horodatage", a.recherche && !perso ? "" : html_horodatage(art));
    valeurs.drapeau("pied_vues", a.recherche);
    valeurs.texte_garde("vues_titre", nombre(static_cast<double>(art.vues_total)) + " vues sur " +
                                          std::to_string(config::JOURS_VUES()) + " jours");
    valeurs.texte_garde("vues", vues_carte(art.vues_moyenne));
    valeurs.html("stats", stats_cartes && !a.recherche ? html_stats(art) : "");
    // Le pied d'une carte faite à la main, fait de son surnom et de sa date, n'a pas de lien.
    valeurs.html("lien",
                 config::ICONE_LIEN() && !a.vitrine && !a.createur && !perso ? html_lien(art) : "");
    // The only write to `sortie`, made last: if a service throws while the values are being
    // gathered, the page text already there is untouched.
    modele.remplir_dans(sortie, valeurs);
}

std::string html_carte(const Carte& art, const Modele& modele, const Affichage& a) {
    // Starts from a fresh string, so an exception leaves the caller with no partial card.
    std::string html;
    html_carte_dans(html, art, modele, a);
    return html;
}

}  // namespace tessilombe::rendu
