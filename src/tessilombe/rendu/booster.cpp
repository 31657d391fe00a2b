// Le HTML du booster, le sachet qui ouvre un paquet : le sachet classique dessiné par la feuille
// de style d'après son style, ou l'image de paquet de l'utilisateur dans sa forme et son cadrage.
// Chaque booster finit par les particules de l'éclat. L'image est cherchée sur le disque à chaque
// appel : un style, un texte ou une image enregistrés se voient à la page suivante.
#include <charconv>

#include "tessilombe/booster.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/rendu/collection.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

// An absent logo and an empty address count alike. The functions below dereference `logo_src` only
// once this has returned true.
bool a_un_logo(const std::optional<std::string>& logo_src) {
    return logo_src && !logo_src->empty();
}

// Le plus court texte décimal qui relit le même réel, toujours avec un point : « 1.0 », « 1.3333 ».
std::string reel_court(double valeur) {
    // The longest text to_chars gives for a double in this form has 24 characters, so 32 always
    // suffice. It writes no terminating zero, which is why the string is built from the two
    // pointers.
    char tampon[32];
    auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, valeur);
    std::string texte(tampon, fin);
    // A whole number comes out bare, so 1 becomes "1.0", while 1.5 stays as it is. The exponent
    // form, such as 1e+30, is left alone because ".0" after it would no longer be a number.
    if (texte.find_first_of(".e") == std::string::npos) texte += ".0";
    return texte;
}

// The class is worked out from the raw text, before escaping, so entities such as &amp; do not
// change the choice.
std::string texte_booster(std::string_view texte) {
    return "<span class=\"booster__texte " + std::string(booster::classe_texte(texte)) + "\">" +
           echapper_html(texte) + "</span>";
}

// A logo takes precedence over the text. The preview writes both elements and hides one of them,
// so that the page can swap them in place through their data attributes; outside the preview only
// the chosen one is written.
std::string marque_classique(const std::optional<std::string>& logo_src, std::string_view texte,
                             Apercu apercu) {
    const bool logo = a_un_logo(logo_src);
    if (apercu == Apercu::Oui)
        return std::string(
                   "<img class=\"booster__logo\" alt=\"\" draggable=\"false\" "
                   "data-booster-logo") +
               (logo ? " src=\"" + echapper_html(*logo_src) + "\"" : " hidden") +
               "><span class=\"booster__texte " + std::string(booster::classe_texte(texte)) +
               "\" data-booster-texte" + (logo ? " hidden" : "") + ">" + echapper_html(texte) +
               "</span>";
    if (logo)
        return "<img class=\"booster__logo\" src=\"" + echapper_html(*logo_src) +
               "\" alt=\"\" draggable=\"false\">";
    return texte_booster(texte);
}

}  // namespace

// Gives nothing when the configured address yields no image name or when images::chemin finds
// nothing for that name. An image whose dimensions cannot be read still counts, with a ratio of
// 1.0, that is, a square.
std::optional<ImagePaquet> image_paquet() {
    const std::string adresse = config::BOOSTER_IMAGE();
    auto nom = images::nom_depuis_adresse(adresse);
    if (!nom || !images::chemin(*nom)) return std::nullopt;
    auto dimensions = images::dimensions_fichier(*nom);
    return ImagePaquet{
        adresse, dimensions ? images::ratio_borne(dimensions->largeur, dimensions->hauteur) : 1.0};
}

// Returns the body alone: the particles are added by html_booster, after the last body. `cache`
// puts `hidden` on the outer span, which hides the whole sachet while leaving it in the page.
std::string html_booster_classique(const std::optional<std::string>& logo_src,
                                   std::string_view texte, std::string_view theme_booster,
                                   Apercu apercu, Cache cache) {
    return std::string("<span class=\"paquet__corps\" data-variante=\"classique\"") +
           (cache == Cache::Oui ? " hidden" : "") + "><span class=\"booster\" data-booster=\"" +
           echapper_html(theme_booster) +
           "\"><span class=\"booster__crans booster__crans--haut\" "
           "aria-hidden=\"true\"></span><span "
           "class=\"booster__crans booster__crans--bas\" aria-hidden=\"true\"></span><span "
           "class=\"booster__marque\">" +
           marque_classique(logo_src, texte, apercu) +
           "</span><span class=\"paquet__reflet\" aria-hidden=\"true\"></span><span "
           "class=\"paquet__flash\" aria-hidden=\"true\"></span></span></span>";
}

// Image and ratio come from the caller, but shape, fit and content are read from the configuration
// at each call. The ratio goes into a CSS variable, which needs a decimal point whatever the
// locale; reel_court provides it. `image` may be empty, as when the preview has no image to show.
std::string html_booster_image(std::string_view image, double ratio,
                               const std::optional<std::string>& logo_src, std::string_view texte,
                               Apercu apercu, Cache cache) {
    return "<span class=\"paquet__corps paquet__corps--image\" data-variante=\"image\" "
           "data-forme=\"" +
           echapper_html(config::BOOSTER_FORME()) + "\" data-ajustement=\"" +
           echapper_html(config::BOOSTER_AJUSTEMENT()) +
           "\" style=\"--ratio: " + reel_court(ratio) + "\"" +
           (cache == Cache::Oui ? " hidden" : "") +
           "><span class=\"booster booster--image\"><img class=\"booster__fond\" src=\"" +
           echapper_html(image) + "\" alt=\"\" draggable=\"false\" data-booster-fond>" +
           marque_paquet_image(logo_src, texte, config::BOOSTER_IMAGE_CONTENU(), apercu) +
           "<span class=\"paquet__reflet\" aria-hidden=\"true\"></span><span "
           "class=\"paquet__flash\" aria-hidden=\"true\"></span></span></span>";
}

// Here `contenu` decides, unlike marque_classique where the presence of a logo does. In the
// preview both elements are written and each one that `contenu` does not name is hidden, so the
// page can change the choice without a reload.
std::string marque_paquet_image(const std::optional<std::string>& logo_src, std::string_view texte,
                                std::string_view contenu, Apercu apercu) {
    const bool logo = a_un_logo(logo_src);
    if (apercu == Apercu::Oui)
        return std::string(
                   "<span class=\"booster__marque booster__marque--image\" "
                   "data-booster-marque-image><img class=\"booster__logo\" alt=\"\" "
                   "draggable=\"false\" data-booster-logo-image") +
               (logo ? " src=\"" + echapper_html(*logo_src) + "\"" : "") +
               (contenu == "logo" ? "" : " hidden") + "><span class=\"booster__texte " +
               std::string(booster::classe_texte(texte)) + "\" data-booster-texte-image" +
               (contenu == "texte" ? "" : " hidden") + ">" + echapper_html(texte) +
               "</span></span>";
    if (contenu == "logo" && logo)
        return "<span class=\"booster__marque booster__marque--image\"><img "
               "class=\"booster__logo\" "
               "src=\"" +
               echapper_html(*logo_src) + "\" alt=\"\" draggable=\"false\"></span>";
    if (contenu == "texte")
        return "<span class=\"booster__marque booster__marque--image\">" + texte_booster(texte) +
               "</span>";
    // Reached for any other content, and for "logo" when there is none: the image then stays bare,
    // with no fallback to the text.
    return "";
}

// Outside the preview a single body is written. In the preview both are, classic first, with
// exactly one visible, so that a change of style only has to toggle them.
std::string html_booster(const std::optional<std::string>& logo_src, std::string_view texte,
                         std::string_view theme_booster, Apercu apercu) {
    // The comparison must come before `theme_booster` is overwritten below, or the image style
    // would be forgotten.
    const bool style_image = theme_booster == booster::THEME_IMAGE;
    // L'image est cherchée une fois : le sachet la montre, l'aperçu la garde sous la main.
    const auto image = style_image || apercu == Apercu::Oui ? image_paquet() : std::nullopt;
    // True only with both the style and a file, so `image` can be dereferenced wherever this
    // holds. In the preview `image` may be set while this is false: the classic style is chosen
    // but an uploaded image exists.
    const bool personnalise = style_image && image;
    // Sans image sur le disque, le sachet violet tient la place de l'image personnalisée.
    if (style_image) theme_booster = "classique";
    const auto& particules = booster::particules_html();
    if (apercu == Apercu::Non) {
        if (personnalise)
            return html_booster_image(image->adresse, image->ratio, logo_src, texte) + particules;
        return html_booster_classique(logo_src, texte, theme_booster) + particules;
    }
    const Cache image_cachee = personnalise ? Cache::Non : Cache::Oui;
    // Without an image the second body is still written, as a hidden shell with an empty source
    // and a square ratio, so the page has an element to fill after an upload.
    const std::string autre =
        image ? html_booster_image(image->adresse, image->ratio, logo_src, texte, Apercu::Oui,
                                   image_cachee)
              : html_booster_image("", 1.0, logo_src, texte, Apercu::Oui, Cache::Oui);
    // The two hidden states are opposites. Image style with a file: classic hidden, image shown.
    // Image style without a file: classic shown under the "classique" theme, image hidden. Any
    // other style: classic shown under its own theme, image hidden.
    return html_booster_classique(logo_src, texte, theme_booster, Apercu::Oui,
                                  personnalise ? Cache::Oui : Cache::Non) +
           autre + particules;
}

// The remove button depends on the image being found, not merely on an address being configured.
// The animations travel as JSON inside an attribute, so they are escaped: a raw quote would end
// the attribute early. Text, theme and animation come from the saved configuration, so the preview
// opens on the current settings.
std::string html_apercu_booster(const std::optional<std::string>& logo_src) {
    return std::string(
               "<div class=\"booster-televersement\" id=\"paquet-image\"><p "
               "class=\"booster-televersement__titre\">Ton propre paquet <small>(image PNG ou "
               "JPEG)</small></p><div class=\"booster-televersement__ligne\"><label "
               "class=\"bouton-site\" for=\"paquet-image-fichier\">📁 Choisir une "
               "image…</label><input type=\"file\" id=\"paquet-image-fichier\" class=\"sr-only\" "
               "accept=\"image/png,image/jpeg\"><button type=\"button\" class=\"bouton-site\" "
               "id=\"paquet-image-retirer\"") +
           (image_paquet() ? "" : " hidden") +
           ">Retirer l'image</button><span class=\"booster-televersement__etat\" "
           "id=\"paquet-image-etat\" role=\"status\" aria-live=\"polite\"></span></div><p "
           "class=\"booster-televersement__aide\">5 Mo au plus ; une très grande image est réduite "
           "automatiquement. Après le téléversement, le style « Image personnalisée » est choisi "
           "pour toi : règle ensuite la forme (proportions de l'image, rectangle, carré, rond), le "
           "cadrage et ce qu'on place dessus (rien, le logo ou le texte). Les animations "
           "d'ouverture s'adaptent à ton image.</p></div><div class=\"booster-apercu\" "
           "id=\"booster-apercu\" data-animations=\"" +
           echapper_html(booster::json_animations()) +
           "\"><div class=\"paquet paquet--apercu\" id=\"booster-apercu-paquet\" "
           "data-animation=\"" +
           echapper_html(config::BOOSTER_ANIMATION()) +
           "\"><span class=\"paquet__lueur\" aria-hidden=\"true\"></span>" +
           html_booster(logo_src, config::BOOSTER_TEXTE(), config::BOOSTER_THEME(), Apercu::Oui) +
           "</div><div class=\"booster-apercu__texte\"><p>Aperçu : change le style, le texte ou le "
           "logo ci-dessus, tout se met à jour ici.</p><button type=\"button\" "
           "class=\"bouton-site\" id=\"booster-tester\">▶ Tester l'animation</button></div></div>";
}

}  // namespace tessilombe::rendu
