// Assemblage d'une carte : les 32 valeurs du modèle « carte.html » tirées de la carte, des
// réglages et des services du rendu (textes échappés par le modèle, morceaux de HTML marqués
// comme tels ; la fin de la racine porte le style d'une carte faite à la main, les attributs des
// calques full-art et la marque de l'étoile absente ; le bouton sensible d'une carte révélée vient
// enfoncé), puis les retouches dans un ordre fixe (image sensible, marque de rafraîchissement des
// statistiques, pied d'une carte faite à la main, carte d'un autre collectionneur, résultat de
// recherche, copie de vitrine, calques full-art). Un attribut ajouté au début de la racine se
// place juste après « <article class="carte" » : le dernier ajouté passe devant les précédents.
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
#include "tessilombe/web.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

void retirer_stats_vides(std::string& html) {
    constexpr std::string_view VIDE = "<span class=\"carte__stats\"></span>";
    for (auto i = html.find(VIDE); i != std::string::npos; i = html.find(VIDE, i)) {
        auto debut = i;
        while (debut > 0 && std::isspace(static_cast<unsigned char>(html[debut - 1]))) --debut;
        html.erase(debut, i + VIDE.size() - debut);
        i = debut;
    }
}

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
                                    !a.recherche && !a.vitrine && !art.fullart,
                                BOUTON_RAFRAICHIR, "carte__rafraichir");
    boutons.png = placer(config::ICONE_PNG(), BOUTON_PNG, "carte__sauver");
    boutons.pdf = placer(config::ICONE_PDF(), BOUTON_PDF, "carte__pdf");
    boutons.word = placer(config::ICONE_WORD(), BOUTON_WORD, "carte__word");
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
    const auto [image, sans_image_hidden] = html_image(art);
    const bool sensible = !a.createur && sensible::carte_sensible(art);
    const bool revelee = sensible && sensible::reveles()->count(art.url) > 0;
    const Boutons boutons = placer_boutons(art, a, sensible, revelee);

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
    const bool source_web = perso && web::url_http(art.url).has_value();
    const bool stats_cartes = config::STATS_CARTES() && !perso;
    const std::string stats_etat = !stats_cartes               ? "aucune"
                                   : a.recherche || a.visiteur ? "aucune"
                                   : stats_completes(art)      ? "complet"
                                                               : "incomplet";

    // Les calques full-art, et les attributs qui ferment la racine : style d'une carte faite à la
    // main, calques dessinés, étoile absente (résultat de recherche, carte d'un autre).
    std::string calques;
    if (art.fullart && !a.createur && (!a.visiteur || art.fullart->pair))
        calques = fullart::html_calques(art.fullart, art.id ? std::to_string(*art.id) : art.titre);
    std::string fin_racine =
        style ? " style=\"" + echapper_html(theme::style_en_ligne(style->couleurs)) + "\"" : "";
    // Une copie de vitrine n'en porte aucun des deux.
    if (!calques.empty() && !a.vitrine) fin_racine += fullart::attributs_des_calques(*art.fullart);
    if (!a.createur && !a.vitrine && (a.recherche || a.visiteur))
        fin_racine += " data-sans-etoile=\"1\"";

    Valeurs valeurs = {
        {"motif", theme_rang.motif},
        {"reflet", theme_rang.reflet},
        {"id", art.id ? std::to_string(*art.id) : ""},
        {"favori_etat", art.favori ? "true" : "false"},
        {"favori_libelle", art.favori ? "Retirer des favoris" : "Ajouter aux favoris"},
        {"code", art.rarete},
        {"symbole", symbole},
        {"badge_long", unicode::nombre_de_points(symbole) > 3 ? " carte__badge--long" : ""},
        {"style_carte", Html{fin_racine}},
        {"categories", Html{categories::html_bandeaux(categories_de_la_carte(art))}},
        {"etiquette", Html{a.etiquette}},
        {"bouton_sensible", Html{boutons.sensible}},
        {"bouton_rafraichir", Html{boutons.rafraichir}},
        {"bouton_png", Html{boutons.png}},
        {"bouton_pdf", Html{boutons.pdf}},
        {"bouton_word", Html{boutons.word}},
        {"stats", Html{stats_cartes && !a.recherche ? html_stats(art) : ""}},
        {"stats_etat", stats_etat},
        {"rarete_nom", style ? style->palier : art.rarete_nom},
        {"titre", art.titre},
        {"titre_attr", art.titre},
        {"fichier", export_::nom_fichier(art)},
        {"initiale", initiale(art.titre)},
        {"image", Html{image}},
        {"sans_image_hidden", Html{sans_image_hidden}},
        {"description", Html{paragraphe(art.description, SANS_DESCRIPTION, "carte__description")}},
        {"intro", Html{paragraphe(art.intro, SANS_INTRO, "carte__intro")}},
        {"vues", vues_carte(art.vues_moyenne)},
        {"vues_titre", (nombre(static_cast<double>(art.vues_total)) + " vues sur " +
                        std::to_string(config::JOURS_VUES()) + " jours")},
        {"horodatage", Html{a.recherche ? "" : html_horodatage(art)}},
        {"qr_attr", svg_qr(art)},
        {"lien",
         Html{config::ICONE_LIEN() && !a.vitrine && (!perso || source_web) ? html_lien(art) : ""}},
    };
    std::string html = modele.remplir(valeurs);

    if (sensible)
        ajouter_a_la_racine(
            html, std::string(" data-sensible=\"1\" data-flou=\"") + (revelee ? "0" : "1") + "\"");
    if (art.id && !perso && !a.createur && !a.recherche && !a.vitrine && !a.visiteur &&
        !art.fullart && !art.supprime_le) {
        ajouter_a_la_racine(html, " data-maj-stats=\"1\"");
        remplacer_premier(html, "<footer class=\"carte__pied\">",
                          "<footer class=\"carte__pied\" title=\"Clic : mettre à jour les "
                          "statistiques de cette carte\">");
    }
    if (perso) html = pied_de_carte_personnalisee(std::move(html), art);
    if (a.visiteur) html = epurer_carte_visiteur(std::move(html));
    if (a.recherche) {
        retirer_stats_vides(html);
        remplacer_premier(html, "<footer class=\"carte__pied\">",
                          "<footer class=\"carte__pied carte__pied--vues\">");
    }
    if (a.vitrine) html = epurer_carte_de_vitrine(std::move(html));
    if (!calques.empty())
        remplacer_premier(html, "<div class=\"carte__corps\">",
                          calques + "<div class=\"carte__corps\">");
    if (a.createur) return epurer_apercu_createur(std::move(html));
    return html;
}

}  // namespace tessilombe::rendu
