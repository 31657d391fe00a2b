// Les nombres d'une carte (groupés par trois, forme courte en « k » et « M », vues par jour),
// l'élément d'une statistique avec son icône, et l'échappement de toute valeur écrite dans une
// page. Fonctions pures.
#include <cmath>

#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/interne.hpp"

namespace tessilombe::rendu {

namespace {

// The drawing is inserted as markup, without escaping. The icon is hidden from screen readers
// because stat() puts the title in the aria-label of the surrounding element.
std::string envelopper_icone(std::string_view dessin) {
    return "<svg class=\"carte__stat-icone\" viewBox=\"0 0 24 24\" aria-hidden=\"true\">" +
           std::string(dessin) + "</svg>";
}

// Owns the icon texts that ICONES_STATS only points to, so it must stay unmodified and live as
// long as that map does.
const std::
    map<std::string_view, std::string>
        ICONES =
            {
                {"langues",
                 envelopper_icone(
                     R"(<circle cx="12" cy="12" r="9.5" fill="#d8ecff" stroke="#1f7ae0" stroke-width="1.8"/><ellipse cx="12" cy="12" rx="4.2" ry="9.5" fill="none" stroke="#1f7ae0" stroke-width="1.5"/><path d="M2.9 8.8h18.2M2.9 15.2h18.2M12 2.5v19" fill="none" stroke="#1f7ae0" stroke-width="1.5"/>)")},
                {"revisions",
                 envelopper_icone(
                     R"(<path d="M4.2 19.8l1-4.4L16.4 4.2a2.2 2.2 0 013.1 0l.3.3a2.2 2.2 0 010 3.1L8.6 18.8z" fill="#aab0ba" stroke="#4b5563" stroke-width="1.3" stroke-linejoin="round"/><path d="M14.7 5.9l3.4 3.4" stroke="#4b5563" stroke-width="1.3"/><path d="M4.2 19.8l1-4.4 3.4 3.4z" fill="#f3d2ad" stroke="#4b5563" stroke-width="1.2" stroke-linejoin="round"/><path d="M4.2 19.8l.65-2.9 2.25 2.25z" fill="#e5484d"/>)")},
                {"liens",
                 envelopper_icone(
                     R"(<path d="M10 13a5 5 0 007.54.54l3-3a5 5 0 00-7.07-7.07l-1.72 1.71" fill="none" stroke="#7e57c2" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"/><path d="M14 11a5 5 0 00-7.54-.54l-3 3a5 5 0 007.07 7.07l1.71-1.71" fill="none" stroke="#7e57c2" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"/>)")},
                {"taille", envelopper_icone(R"(<path d="M6 2.5h8.5L19 7v13.5a.5.5 0 01-.5.5h-12a.5.5 0 01-.5-.5z" fill="#e6dcfb" stroke="#7e57c2" stroke-width="1.6" stroke-linejoin="round"/><path d="M14.5 2.5V7H19" fill="#b9a5ef" stroke="#7e57c2" stroke-width="1.4" stroke-linejoin="round"/><path d="M8.5 11.2h7M8.5 14.2h7M8.5 17.2h4.5" stroke="#7e57c2" stroke-width="1.4" stroke-linecap="round"/>)")},
                {"horloge",
                 envelopper_icone(
                     R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="#b5651d" stroke-width="2"/><path d="M12 6.5V12l3.6 2.2" fill="none" stroke="#b5651d" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)")},
};

std::map<std::string_view, std::string_view, std::less<>> vues_des_icones() {
    std::map<std::string_view, std::string_view, std::less<>> vues;
    // The binding must remain a reference: with a copy, the stored view would point to a string
    // destroyed at the end of each turn.
    for (const auto& [cle, icone] : ICONES) vues.emplace(cle, icone);
    return vues;
}

}  // namespace

// Must stay below ICONES, because globals of one source file are initialised from top to bottom
// and this one reads the other. Initialisers of globals in other source files cannot count on it
// being ready.
const std::map<std::string_view, std::string_view, std::less<>> ICONES_STATS = vues_des_icones();

// Digits and a minus sign hold nothing to escape, so this overload lets numbers go through the
// same call as text.
std::string echapper_html(std::int64_t nombre) {
    return std::to_string(nombre);
}

std::string nombre(double valeur) {
    std::int64_t entier = commun::entier_arrondi_pair(valeur);
    // La valeur absolue en non signé : celle du plus petit entier ne tient pas en signé.
    auto absolu = static_cast<std::uint64_t>(entier);
    // Unsigned subtraction wraps around, which recovers the magnitude: -5 is stored as 2^64 - 5,
    // and 0 minus that gives 5.
    std::string chiffres = std::to_string(entier < 0 ? 0 - absolu : absolu);
    std::string groupe;
    for (std::size_t i = 0; i < chiffres.size(); ++i) {
        // A separator goes in wherever the number of digits left is a multiple of three. For
        // 1234567 that happens with 6 and then 3 digits left, giving groups of 1, 234 and 567.
        if (i > 0 && (chiffres.size() - i) % 3 == 0) groupe += ESPACE_MILLIERS;
        groupe += chiffres[i];
    }
    // The sign is added after grouping; counted as a character, it would put a separator right
    // behind the minus of -123456.
    return entier < 0 ? "-" + groupe : groupe;
}

std::string nombre_compact(double valeur) {
    // Cutting the decimals first keeps 999.7 at 999 instead of letting it round up to 1000 and
    // change form.
    std::int64_t n = commun::entier_arrondi_pair(std::trunc(valeur));
    if (n < 1000) return std::to_string(n);
    // The limits sit where rounding would change the form. 9949 is still 9.9 in tenths, while 9950
    // would round to 10.0 and so takes the whole-number form below.
    if (n < 9950) return commun::dixiemes_ou_entier(static_cast<double>(n) / 1000) + "k";
    // 999499 rounds to 999k, but 999500 would give 1000k, so it moves on to millions.
    if (n < 999500)
        return std::to_string(commun::entier_arrondi_pair(static_cast<double>(n) / 1000)) + "k";
    return commun::dixiemes_ou_entier(static_cast<double>(n) / 1000000) + "M";
}

std::string vues_carte(double vues_par_jour) {
    // Rounding before the comparison makes the limit apply to the number shown: 9999.6 becomes
    // 10000 and is written "10k", while 9999.4 stays in full as 9999 with its separator.
    std::int64_t entier = commun::entier_arrondi_pair(vues_par_jour);
    if (entier < 10000) return nombre(static_cast<double>(entier));
    return nombre_compact(static_cast<double>(entier));
}

// Écrite d'un trait dans un seul texte : quatre par carte, soixante cartes par page.
std::string stat(std::string_view genre, const std::optional<std::string>& texte,
                 std::string_view titre) {
    // An unknown kind is not an error: the statistic is written without an icon.
    auto icone = ICONES_STATS.find(genre);
    std::string html;
    // The title counts twice because it is written both as tooltip and as aria-label. This is an
    // estimate, and the string can still grow if escaping lengthens the title.
    html.reserve(160 + 2 * titre.size() + (texte ? texte->size() : 0) +
                 (icone != ICONES_STATS.end() ? icone->second.size() : 0));
    html += "<span class=\"carte__stat carte__stat--";
    html += genre;
    html += "\" title=\"";
    commun::echapper_html_dans(html, titre);
    html += "\" aria-label=\"";
    commun::echapper_html_dans(html, titre);
    html += "\">";
    if (icone != ICONES_STATS.end()) html += icone->second;
    if (texte) {
        html += "<b>";
        // Unlike the title, the text is written as it stands, so the caller must pass text ready
        // for HTML. An empty string counts as a value; only an absent one gives the dash.
        html += *texte;
        html += "</b>";
    } else {
        html += "<b class=\"carte__stat-vide\">–</b>";
    }
    html += "</span>";
    return html;
}

// One missing figure among the four is enough for the answer to be false.
bool stats_completes(const Carte& carte) {
    return carte.nb_langues && carte.taille_octets && carte.nb_revisions && carte.nb_liens_entrants;
}

}  // namespace tessilombe::rendu
