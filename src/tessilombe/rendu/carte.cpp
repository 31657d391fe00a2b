// Assemblage d'une carte : les 32 valeurs du modèle « carte.html » tirées de la carte, des
// réglages et des services du rendu, puis les retouches dans un ordre fixe (image sensible,
// marque de rafraîchissement des statistiques, pied d'une carte faite à la main, carte d'un autre
// collectionneur, résultat de recherche, copie de vitrine, calques full-art, marque de l'étoile).
// Un attribut ajouté à la racine se place juste après « <article class="carte" » : le dernier
// ajouté passe devant les précédents.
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

// Fin de la balise racine, seulement quand elle commence exactement par « <article class="carte" ».
void fermer_la_racine_avec(std::string& html, std::string_view attributs) {
    auto debut = html.find(RACINE_CARTE);
    if (debut == std::string::npos) return;
    auto fin = html.find('>', debut);
    if (fin != std::string::npos) html.insert(fin, attributs);
}

void retirer_stats_vides(std::string& html) {
    constexpr std::string_view VIDE = "<span class=\"carte__stats\"></span>";
    for (auto i = html.find(VIDE); i != std::string::npos; i = html.find(VIDE, i)) {
        auto debut = i;
        while (debut > 0 && std::isspace(static_cast<unsigned char>(html[debut - 1]))) --debut;
        html.erase(debut, i + VIDE.size() - debut);
        i = debut;
    }
}

// Le bouton sensible d'une carte révélée commence enfoncé.
void enfoncer_bouton_sensible(std::string& html) {
    auto debut = html.find("<button class=\"carte__sensible\"");
    if (debut == std::string::npos) return;
    auto fin = html.find('>', debut);
    auto attribut = html.find("aria-pressed=\"false\"", debut);
    if (attribut != std::string::npos && attribut < fin) html.replace(attribut + 14, 5, "true");
}

std::string paragraphe(const std::optional<std::string>& texte, std::string_view bouche_trou,
                       std::string_view classe) {
    if (!texte || *texte == bouche_trou) return "";
    return "<p class=\"" + std::string(classe) + "\">" + echapper_html(*texte) + "</p>";
}

std::string initiale(std::string_view titre) {
    auto points = unicode::decoder(unicode::rogner(titre));
    if (points.empty()) return "?";
    return echapper_html(unicode::majuscules(unicode::encoder(points[0])));
}

struct Boutons {
    std::string sensible, rafraichir, png, pdf, word;
};

Boutons placer_boutons(const Carte& art, const Affichage& a, bool sensible) {
    Boutons boutons;
    int emplacement = 0;
    auto placer = [&](bool allume, std::string_view html, std::string_view classe) {
        return allume ? bouton_place(std::string(html), classe, ++emplacement) : std::string();
    };
    boutons.sensible = placer(sensible && config::FLOU_ICONE(), BOUTON_SENSIBLE, "carte__sensible");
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
    const Boutons boutons = placer_boutons(art, a, sensible);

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

    Valeurs valeurs = {
        {"motif", echapper_html(theme_rang.motif)},
        {"reflet", echapper_html(theme_rang.reflet)},
        {"id", art.id ? std::to_string(*art.id) : ""},
        {"favori_etat", art.favori ? "true" : "false"},
        {"favori_libelle", art.favori ? "Retirer des favoris" : "Ajouter aux favoris"},
        {"code", echapper_html(art.rarete)},
        {"symbole", echapper_html(symbole)},
        {"badge_long", unicode::nombre_de_points(symbole) > 3 ? " carte__badge--long" : ""},
        {"style_carte",
         style ? " style=\"" + echapper_html(theme::style_en_ligne(style->couleurs)) + "\"" : ""},
        {"categories", categories::html_bandeaux(categories_de_la_carte(art))},
        {"etiquette", a.etiquette},
        {"bouton_sensible", boutons.sensible},
        {"bouton_rafraichir", boutons.rafraichir},
        {"bouton_png", boutons.png},
        {"bouton_pdf", boutons.pdf},
        {"bouton_word", boutons.word},
        {"stats", stats_cartes && !a.recherche ? html_stats(art) : ""},
        {"stats_etat", stats_etat},
        {"rarete_nom", echapper_html(style ? style->palier : art.rarete_nom)},
        {"titre", echapper_html(art.titre)},
        {"titre_attr", echapper_html(art.titre)},
        {"fichier", echapper_html(export_::nom_fichier(art))},
        {"initiale", initiale(art.titre)},
        {"image", image},
        {"sans_image_hidden", sans_image_hidden},
        {"description", paragraphe(art.description, SANS_DESCRIPTION, "carte__description")},
        {"intro", paragraphe(art.intro, SANS_INTRO, "carte__intro")},
        {"vues", vues_carte(art.vues_moyenne)},
        {"vues_titre", echapper_html(nombre(static_cast<double>(art.vues_total)) + " vues sur " +
                                     std::to_string(config::JOURS_VUES()) + " jours")},
        {"horodatage", a.recherche ? "" : html_horodatage(art)},
        {"qr_attr", echapper_html(svg_qr(art))},
        {"lien",
         config::ICONE_LIEN() && !a.vitrine && (!perso || source_web) ? html_lien(art) : ""},
    };
    std::string html = modele.remplir(valeurs);

    if (sensible) {
        const auto reveles = sensible::reveles();
        const bool revelee = reveles->count(art.url) > 0;
        ajouter_a_la_racine(
            html, std::string(" data-sensible=\"1\" data-flou=\"") + (revelee ? "0" : "1") + "\"");
        if (revelee) enfoncer_bouton_sensible(html);
    }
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
    if (art.fullart && !a.createur && (!a.visiteur || art.fullart->pair)) {
        const std::string graine = art.id ? std::to_string(*art.id) : art.titre;
        const std::string calques = fullart::html_calques(art.fullart, graine);
        if (!calques.empty()) {
            remplacer_premier(html, "<div class=\"carte__corps\">",
                              calques + "<div class=\"carte__corps\">");
            fermer_la_racine_avec(html, fullart::attributs_des_calques(*art.fullart));
        }
    }
    if (a.createur) return epurer_apercu_createur(std::move(html));
    if (a.recherche || html.find("class=\"carte__favori\"") == std::string::npos)
        fermer_la_racine_avec(html, " data-sans-etoile=\"1\"");
    return html;
}

}  // namespace tessilombe::rendu
