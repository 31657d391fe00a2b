// Les pièces de l'en-tête et du pied de chaque page, le compte de la corbeille, les réglages
// d'impression lus par les scripts d'export et l'îlot de données de démonstration.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_export.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::rendu {

using config::Reglage;

// Returns the title size first, then the bio size, in whole pixels. A bio as large as the title or
// larger is brought down to one pixel under it: with a title of 20 and a bio of 24, the result is
// 20 and 19.
std::pair<std::int64_t, std::int64_t> tailles_titre() {
    std::int64_t titre = entier_tronque(Reglage::TITRE_TAILLE);
    std::int64_t bio = entier_tronque(Reglage::BIO_TAILLE);
    if (bio >= titre) bio = titre - 1;
    // The floor of 1 matters when the title itself is 1 or less, since the line above would then
    // give a bio of 0 or a negative size.
    return {titre, std::max<std::int64_t>(bio, 1)};
}

std::string style_entete() {
    auto [titre, bio] = tailles_titre();
    // The title and bio come from tailles_titre already adjusted, but the logo height is bounded
    // here, from 24 to 160 pixels.
    std::int64_t logo = std::clamp<std::int64_t>(entier_tronque(Reglage::LOGO_HAUTEUR), 24, 160);
    return "--titre-taille: " + std::to_string(titre) + "px; --bio-taille: " + std::to_string(bio) +
           "px; --logo-hauteur: " + std::to_string(logo) + "px";
}

// Three cases are kept apart: no value asks logo::source() for the site's logo, an empty string
// means that the page shows none, and other text is used as the address unchanged.
std::optional<std::string> source_logo(const std::optional<std::string>& logo_src) {
    if (!logo_src) return logo::source();
    if (logo_src->empty()) return std::nullopt;
    return logo_src;
}

// Does not look up a default: an absent value and an empty one both give no markup, so source_logo
// has to run first if the site's logo is wanted.
std::string html_logo_entete(const std::optional<std::string>& logo_src) {
    if (!logo_src || logo_src->empty()) return "";
    return "<a class=\"entete__logo\" href=\"/\" aria-label=\"Accueil\"><img src=\"" +
           echapper_html(*logo_src) + "\" alt=\"Logo\" draggable=\"false\"></a>";
}

std::string html_bio() {
    nlohmann::json brut = config::valeur(Reglage::BIO_SITE);
    // Trimming comes before the emptiness test, so a bio made only of blanks leaves no empty
    // paragraph. A setting that is not a string counts as empty.
    std::string texte = brut.is_string() ? unicode::rogner(brut.get<std::string>()) : "";
    if (texte.empty()) return "";
    return "<p class=\"entete__bio\">" + echapper_html(texte) + "</p>";
}

std::string html_pied_page() {
    if (!config::MENTION_AFFICHER()) return "";
    std::string wikipedia = "https://" + config::LANGUE() + ".wikipedia.org/";
    std::string mention = "Cartes tirées des articles de " +
                          identite::lien(wikipedia, "Wikipédia") + ", textes sous licence " +
                          identite::lien(identite::LIEN_LICENCE_TEXTES, "CC BY-SA 4.0",
                                         identite::TITRE_LICENCE_TEXTES) +
                          ". " + identite::lien(identite::LIEN_PROJET, std::string(identite::NOM)) +
                          " " + echapper_html(identite::VERSION) + ", logiciel libre (" +
                          identite::lien(identite::LIEN_LICENCE_PROGRAMME, "licence") + "), © " +
                          std::to_string(identite::ANNEE) + " " +
                          identite::lien(identite::LIEN_AUTEUR, std::string(identite::AUTEUR)) +
                          ".";
    return "<footer class=\"pied-page\" role=\"contentinfo\"><p>" + mention + "</p></footer>";
}

// Zero can also mean that the count could not be read: database and system errors are absorbed so
// that a page can still be built without it. Other exceptions pass through.
std::int64_t nb_corbeille() {
    try {
        base::Connexion conn = base::connexion_rapide();
        return std::max<std::int64_t>(base::compter_corbeille(conn), 0);
    } catch (const base::ErreurBase&) {
        return 0;
    } catch (const std::system_error&) {
        return 0;
    }
}

// The JSON library finds this function by its name and signature when impression() is converted in
// impression_html. The order of the assignments is the order of the keys in the text.
void to_json(nlohmann::ordered_json& j, const ReglagesImpression& r) {
    j = nlohmann::ordered_json::object();
    j["largeur_mm"] = r.largeur_mm;
    j["dpi"] = r.dpi;
    j["marge_mm"] = r.marge_mm;
    j["reperes"] = r.reperes;
    j["qr_mm"] = r.qr_mm;
}

ReglagesImpression impression() {
    ReglagesImpression r;
    double largeur = decimal(Reglage::IMPRESSION_LARGEUR_MM);
    r.largeur_mm = std::clamp(largeur, 30.0, 150.0);
    r.dpi = std::clamp<std::int64_t>(entier_tronque(Reglage::IMPRESSION_DPI), 72, 600);
    r.marge_mm = std::clamp(decimal(Reglage::IMPRESSION_MARGE_MM), 0.0, 30.0);
    r.reperes = config::IMPRESSION_REPERES();
    // Written as min then max because half the width can fall below 15, and std::clamp requires
    // its lower bound not to exceed the upper one. The floor wins: a width setting of 24 gives a
    // cap of 12, then a result of 15.
    r.qr_mm = std::max(std::min(decimal(Reglage::IMPRESSION_QR_MM), largeur / 2), 15.0);
    return r;
}

std::string impression_html() {
    nlohmann::ordered_json record = impression();
    return echapper_html(
        commun::json_ordonne(record, commun::Separateurs::Espaces, commun::NonAscii::Echappes));
}

std::string html_demo(const nlohmann::ordered_json& demo) {
    // Only null, an empty array or object and an empty string count as no data; false or 0 would
    // still be written.
    if (demo.is_null() || (demo.is_structured() && demo.empty()) ||
        (demo.is_string() && demo.get_ref<const std::string&>().empty()))
        return "";
    std::string texte =
        commun::json_ordonne(demo, commun::Separateurs::Espaces, commun::NonAscii::TelsQuels);
    std::string sur;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        // A closing script tag inside a JSON string would end the element early, so each "</" gets
        // a backslash before its slash. JSON reads an escaped slash as a plain one, so the parsed
        // data is unchanged.
        if (texte[i] == '<' && i + 1 < texte.size() && texte[i + 1] == '/') {
            sur += "<\\/";
            // Skips the slash, which was already written with its backslash.
            ++i;
        } else {
            sur += texte[i];
        }
    }
    return "<script type=\"application/json\" id=\"donnees-demo\">" + sur + "</script>";
}

}  // namespace tessilombe::rendu
