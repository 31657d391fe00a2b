// Les pièces du pied d'une carte, tirées de la `Carte` seule, sans base ni réseau : elles passent
// à chaque carte de chaque page et à chaque rafraîchissement des statistiques.
#include <cmath>

#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/web.hpp"

namespace tessilombe::rendu {

namespace {

using commun::echapper_html;

// Singular covers 0 and 1, as French does. `marque` lets verbs agree too: with "nt", 1 gives
// "pointe" and 3 gives "pointent".
std::string pluriel(std::int64_t n, std::string_view marque = "s") {
    return n > 1 ? std::string(marque) : "";
}

// The key "horloge" must stay in ICONES_STATS, because the iterator is dereferenced directly.
std::string icone_horloge() {
    return std::string(ICONES_STATS.find("horloge")->second);
}

// `substr` clamps its length, so an address shorter than the prefix, even an empty one, simply
// compares unequal.
bool adresse_http(std::string_view adresse) {
    return http::egal_sans_casse(adresse.substr(0, 7), "http://") ||
           http::egal_sans_casse(adresse.substr(0, 8), "https://");
}

}  // namespace

// Counts 1024 bytes to the Ko and writes a unit only for Mo: 51200 bytes give "50", while 1572864
// bytes are 1536 Ko and pass 1.5 to the " Mo" form. Callers must add "Ko" themselves.
std::string taille_ko(std::int64_t octets) {
    double ko = static_cast<double>(octets) / 1024;
    if (ko < 10) return commun::dixiemes_ou_entier(ko);
    // Rounding comes before the comparison, so 999.6 becomes 1000 and goes on to Mo instead of
    // showing "1000".
    double arrondi = std::nearbyint(ko);
    if (arrondi < 1000) return std::to_string(static_cast<std::int64_t>(arrondi));
    return commun::dixiemes_ou_entier(ko / 1024) + " Mo";
}

// The four figures always come out, in the same order; a missing one goes to `stat` as nullopt
// with a title saying it has not been fetched yet.
std::string html_stats(const Carte& art) {
    std::string html;
    if (art.nb_langues)
        html += stat("langues", nombre_compact(static_cast<double>(*art.nb_langues)),
                     std::to_string(*art.nb_langues) + " édition" + pluriel(*art.nb_langues) +
                         " de Wikipédia (langues disponibles)");
    else
        html += stat("langues", std::nullopt, "Langues disponibles : donnée pas encore récupérée");
    // The test is on the optional, not on the number: a count of 0 is shown as a real figure.
    if (auto n = art.nb_revisions) {
        auto texte = nombre_compact(static_cast<double>(*n));
        auto nombre_exact = nombre(static_cast<double>(*n));
        // A capped count is only a lower bound, hence the "+" and "ou plus".
        if (art.revisions_plafonnees)
            html +=
                stat("revisions", texte + "+", nombre_exact + " modifications de la page ou plus");
        else
            html += stat("revisions", texte,
                         nombre_exact + " modification" + pluriel(*n) + " de la page");
    } else {
        html += stat("revisions", std::nullopt,
                     "Modifications de la page : donnée pas encore récupérée");
    }
    if (auto n = art.nb_liens_entrants)
        html += stat("liens", nombre_compact(static_cast<double>(*n)),
                     nombre(static_cast<double>(*n)) + " page" + pluriel(*n) +
                         " de Wikipédia pointe" + pluriel(*n, "nt") + " vers cet article");
    else
        html += stat("liens", std::nullopt, "Liens entrants : donnée pas encore récupérée");
    if (auto n = art.taille_octets) {
        auto taille = taille_ko(*n);
        // The suffix tells which unit `taille_ko` chose, so that the title adds "Ko" only when the
        // text carries no unit.
        bool en_mo = taille.size() >= 2 && taille.ends_with("Mo");
        html += stat("taille", taille,
                     "Taille de l'article : " + taille + (en_mo ? " (" : " Ko (") +
                         nombre(static_cast<double>(*n)) + " octets)");
    } else {
        html += stat("taille", std::nullopt, "Taille de l'article : donnée pas encore récupérée");
    }
    return html;
}

std::string html_horodatage(const Carte& art) {
    // This first conversion is also the guard: `partie` dereferences its result unchecked, relying
    // on `tire_le` having been read here.
    auto complete = commun::ecrire_date_telle_quelle(art.tire_le, "%d/%m/%Y à %H:%M:%S");
    if (!complete) return "";
    auto partie = [&](const char* format) {
        return *commun::ecrire_date_telle_quelle(art.tire_le, format);
    };
    // An update of the statistics wins over the hand-made label, and an empty `stats_maj_le`
    // counts as absent.
    std::string libelle = art.stats_maj_le && !art.stats_maj_le->empty()
                              ? "Statistiques mises à jour"
                          : art.personnalisee ? "Créée"
                                              : "Tiré";
    // Le décalage UTC écrit après les secondes (et leur fraction éventuelle).
    std::string_view decalage = std::string_view(art.tire_le).substr(19);
    // From ".789+02:00" only "+02:00" is kept; a fraction with nothing after it leaves an empty
    // offset.
    if (decalage.starts_with('.')) {
        auto fin = decalage.find_first_not_of("0123456789", 1);
        decalage = fin == std::string_view::npos ? "" : decalage.substr(fin);
    }
    return "<time class=\"carte__horodatage\" datetime=\"" + partie("%Y-%m-%dT%H:%M:%S") +
           echapper_html(decalage) + "\" title=\"" + libelle + " le " + *complete + "\">" +
           icone_horloge() + "<span class=\"carte__horodatage-date\">" + partie("%d/%m") +
           "<span class=\"carte__horodatage-annee\">" + partie("/%y") + "</span></span> <span>" +
           partie("%H:%M:%S") + "</span></time>";
}

// Escaping alone would let a "javascript:" address through into the href, so any scheme other than
// http or https gives no link at all.
std::string html_lien(const Carte& art) {
    if (!adresse_http(art.url)) return "";
    return "<a class=\"carte__lien\" href=\"" + echapper_html(art.url) +
           "\" target=\"_blank\" rel=\"noopener noreferrer\" title=\"Lire l'article sur "
           "Wikipédia\" aria-label=\"Lire l'article sur Wikipédia\"><svg viewBox=\"0 0 24 24\" "
           "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.2\" stroke-linecap=\"round\" "
           "stroke-linejoin=\"round\" aria-hidden=\"true\"><path d=\"M14 4h6v6\"/><path d=\"M20 "
           "4l-9 9\"/><path d=\"M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 "
           "1-1h5\"/></svg></a>";
}

// Returns an owned copy, since the view may point into `calcule`, which dies with this call.
std::string svg_qr(const Carte& art) {
    std::string calcule;
    return std::string(svg_qr(art, calcule));
}

// The view points into `art.qr_svg` or `calcule`, so both must outlive it and stay unchanged while
// it is used. `calcule` is written only when the stored drawing is missing or refused.
std::string_view svg_qr(const Carte& art, std::string& calcule) {
    if (art.personnalisee && !web::url_http(art.url)) return "";
    // Le dessin rangé n'entre dans la page que s'il est celui de l'encodeur.
    if (!art.qr_svg.empty() && qr::dessin_conforme(art.qr_svg)) return art.qr_svg;
    calcule = qr::svg_article(art.url, art.titre);
    return calcule;
}

}  // namespace tessilombe::rendu
