// La pertinence d'un résultat : partir de l'ordre de Wikipédia et récompenser ce qu'une personne
// attend (le titre exact d'abord, puis un titre qui commence par le texte, puis un titre qui a
// tous les mots, puis les mots dans le sous-titre et l'introduction), et faire descendre les pages
// d'homonymie et les listes sous les vrais articles. Tout se compare sous une forme normalisée :
// minuscules sans accents, la ponctuation changée en espaces. Fonctions pures.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <sstream>

#include "tessilombe/recherche.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/valeurs/normaliser.hpp"
#include "tessilombe/web/motif.hpp"

namespace tessilombe::recherche {

namespace {

using web::interne::Mode;
using web::interne::Motif;

// Compiled once, on first use. `\w` accepts the underscore, which is why `norm` replaces it
// separately.
const Motif& ponctuation() {
    static const Motif motif("[^\\w\\s]", Mode::Texte);
    return motif;
}

// Matches a parenthesis closing the title: "Mercure (planète)" becomes "Mercure".
const Motif& precision_finale() {
    static const Motif motif("\\s*\\([^)]*\\)\\s*$", Mode::Texte);
    return motif;
}

std::vector<std::string> mots_de(const std::string& texte) {
    std::vector<std::string> mots;
    std::istringstream flux(texte);
    for (std::string mot; flux >> mot;) mots.push_back(mot);
    return mots;
}

// A placeholder counts as empty, so its words cannot earn points.
std::string sans_bouche_trou(const std::optional<std::string>& valeur,
                             std::string_view bouche_trou) {
    if (!valeur || *valeur == bouche_trou) return "";
    return norm(*valeur);
}

// Plain substring test, word boundaries ignored: "art" is found in "cartes".
bool contient(const std::string& texte, const std::string& morceau) {
    return texte.find(morceau) != std::string::npos;
}

// La place du titre : la seule part exclusive du score.
double part_du_titre(const std::string& q, const std::string& titre,
                     const std::string& sans_precision, const std::vector<std::string>& mots,
                     const std::set<std::string>& mots_titre) {
    // Tests go from the strongest match to the weakest and the first one wins, so their order
    // matters. `q` and `mots` must not be empty: an empty list would satisfy `all_of`, and the
    // caller returns before that.
    if (q == titre) return 120;
    if (q == sans_precision) return 100;
    // The added space demands a whole word: "paris" earns 70 on "paris saint germain" but 55 on
    // "parisien".
    if (titre.starts_with(q + " ") || sans_precision.starts_with(q + " ")) return 70;
    if (titre.starts_with(q) || sans_precision.starts_with(q)) return 55;
    // All words present as whole words, in any order; the next test accepts them inside longer
    // words.
    if (std::all_of(mots.begin(), mots.end(),
                    [&](const auto& m) { return mots_titre.contains(m); }))
        return 48;
    if (std::all_of(mots.begin(), mots.end(), [&](const auto& m) { return contient(titre, m); }))
        return 34;
    return 0;
}

}  // namespace

// Spaces are tightened last, because the two replacements before it can create runs of them:
// "l'art_nouveau" becomes "l art nouveau".
std::string norm(std::string_view texte) {
    std::string propre = categories::normaliser(texte);
    propre = ponctuation().remplacer(propre, " ");
    std::replace(propre.begin(), propre.end(), '_', ' ');
    return unicode::resserrer(propre);
}

double score_pertinence(const Carte& article, std::string_view texte, std::int64_t rang_wikipedia) {
    const std::string q = norm(texte);
    const std::vector<std::string> mots = mots_de(q);
    const double rang = static_cast<double>(rang_wikipedia);
    // A text with no word left, such as bare punctuation, keeps the received order.
    if (mots.empty()) return -rang;

    const std::string titre = norm(article.titre);
    const std::vector<std::string> liste_titre = mots_de(titre);
    const std::set<std::string> mots_titre(liste_titre.begin(), liste_titre.end());
    // The parenthesis is removed from the raw title, since `norm` would already have turned it
    // into spaces.
    const std::string sans_precision = norm(precision_finale().remplacer(article.titre, ""));
    const std::string sous = sans_bouche_trou(article.description, SANS_DESCRIPTION);
    const std::string intro = sans_bouche_trou(article.intro, SANS_INTRO);
    const std::vector<std::string> liste_sous = mots_de(sous);
    const std::vector<std::string> liste_intro = mots_de(intro);
    const std::set<std::string> mots_sous(liste_sous.begin(), liste_sous.end());
    const std::set<std::string> mots_intro(liste_intro.begin(), liste_intro.end());

    double score = part_du_titre(q, titre, sans_precision, mots, mots_titre);
    // These points add to the title's share. For "mercure", the title "Mercure (planète)" gets 100
    // + 12 before subtitle and introduction. A word typed twice counts twice.
    for (const std::string& mot : mots) {
        if (mots_titre.contains(mot))
            score += 12;
        else if (contient(titre, mot))
            score += 5;
        if (mots_sous.contains(mot)) score += 6;
        if (mots_intro.contains(mot)) score += 2;
    }
    // Rewards the words found together as typed; for a single word this would only count it again.
    if (mots.size() > 1) {
        if (contient(sous, q)) score += 8;
        if (contient(intro, q)) score += 4;
    }
    // The penalty is lighter when the text is exactly the title without its parenthesis: "Mercure
    // (homonymie)" scores 100 + 12 - 12 for "mercure", still below a real article of that name at
    // the same rank.
    if (contient(titre, "homonymie") || contient(sous, "homonymie"))
        score -= q == sans_precision ? 12 : 30;
    // The title is already normalised, so lowercase prefixes are enough; the final space keeps
    // longer words out.
    if (titre.starts_with("liste de ") || titre.starts_with("liste des ") ||
        titre.starts_with("list of "))
        score -= 14;
    // Ten places lower in the received order cost 8 points, so rank mostly separates similar
    // matches.
    return score - 0.8 * rang;
}

std::vector<Resultat> classer_par_pertinence(std::vector<Resultat> articles, std::string_view texte,
                                             double decalage) {
    // Each key pairs the negated score with the received index: an ascending sort puts the best
    // first and settles ties by received order.
    std::vector<std::pair<double, std::size_t>> cles;
    for (std::size_t i = 0; i < articles.size(); ++i)
        cles.emplace_back(
            -score_pertinence(articles[i].resultat.carte, texte, static_cast<std::int64_t>(i)), i);
    std::sort(cles.begin(), cles.end());
    // NaN and infinity become 0, and so does a negative offset on the next line; 20.9 becomes 20,
    // numbering the results 20, 21 and so on.
    const double entier = std::isfinite(decalage) ? std::trunc(decalage) : 0;
    const std::int64_t base = entier > 0 ? static_cast<std::int64_t>(entier) : 0;
    std::vector<Resultat> classes;
    classes.reserve(articles.size());
    for (std::size_t place = 0; place < cles.size(); ++place) {
        // Each index occurs once in `cles`, so no result is moved from twice.
        Resultat r = std::move(articles[cles[place].second]);
        r.resultat.pertinence = base + static_cast<std::int64_t>(place);
        classes.push_back(std::move(r));
    }
    return classes;
}

}  // namespace tessilombe::recherche
