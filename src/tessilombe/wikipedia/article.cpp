// D'une page de l'API Action à une carte tirée. Rien ici n'envoie de requête ni ne garde d'état :
// chaque champ manquant a son repli (bouche-trou, rien, 0 vue, adresse construite) et chaque
// adresse refusée par la garde des hôtes Wikimedia compte comme manquante.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/classement.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Lives as long as the program because champ hands out references to it.
const Json RIEN;

// Returns a reference into objet, or the shared null, so the caller must keep objet alive. Since
// null is not an object, calls can be nested: a missing outer field gives null again instead of an
// exception.
const Json& champ(const Json& objet, const char* nom) {
    if (!objet.is_object()) return RIEN;
    auto trouve = objet.find(nom);
    return trouve == objet.end() ? RIEN : *trouve;
}

// Tests the type first because get would throw on a number or on null.
std::optional<std::string> texte_de(const Json& valeur) {
    if (valeur.is_string()) return valeur.get<std::string>();
    return std::nullopt;
}

// A missing source and a refused one both come back empty, which lets article chain its fallbacks
// with value_or.
std::optional<std::string> source_autorisee(const Json& page, const char* image) {
    auto source = texte_de(champ(champ(page, image), "source"));
    if (!source) return std::nullopt;
    return adresse_wikimedia(*source);
}

std::string adresse_construite(const std::string& titre) {
    return "https://" + config::LANGUE() + "." + std::string(DOMAINE_WIKIPEDIA) + "/wiki/" +
           interne::encoder_titre(titre, interne::NON_RESERVES_ET_BARRE);
}

}  // namespace

ReponseMalformee::ReponseMalformee(const std::string& detail)
    : Refus("réponse de Wikipédia inattendue : " + detail) {}

// The properties asked for here are the ones article reads: pageimages for both pictures, info
// with inprop=url for length and fullurl, extracts for the introduction, pageviews for the rank.
// Dropping one raises no error; the cards just show the fallback.
Parametres params_details() {
    return {{"action", "query"},
            {"format", "json"},
            {"prop", "pageimages|description|info|extracts|pageviews"},
            {"pvipdays", std::to_string(config::JOURS_VUES())},
            {"piprop", "original|thumbnail"},
            {"pithumbsize", std::to_string(config::TAILLE_MINIATURE())},
            {"inprop", "url"},
            {"exintro", "1"},
            {"explaintext", "1"},
            {"exsentences", std::to_string(config::NB_PHRASES())},
            {"exlimit", "max"}};
}

std::optional<std::int64_t> entier_positif(const Json& valeur) {
    auto entier = commun::entier_strict(valeur);
    return entier && *entier >= 0 ? entier : std::nullopt;
}

Carte article(const PageWiki& page, std::string_view code_tire, std::string_view tire_le) {
    auto [total, moyenne] = interne::vues_de(page);
    // The rank comes from the daily mean, not from the total.
    auto [code, nom] = classement::classer(moyenne);

    Carte carte;
    carte.rarete = code;
    carte.rarete_nom = nom;
    // The drawn rank can differ from the rank the views give; both are kept on the card.
    carte.rarete_tiree = code_tire.empty() ? code : std::string(code_tire);
    carte.tire_le = std::string(tire_le);
    carte.vues_total = total;
    carte.vues_moyenne = moyenne;
    auto titre = texte_de(champ(page, "title"));
    carte.titre = titre && !titre->empty() ? *titre : "sans titre";
    carte.description =
        texte_de(champ(page, "description")).value_or(std::string(SANS_DESCRIPTION));
    // Trimmed before the emptiness test, so that an extract made only of blanks also gets the
    // placeholder.
    std::string intro = unicode::rogner(texte_de(champ(page, "extract")).value_or(""));
    carte.intro = intro.empty() ? std::string(SANS_INTRO) : intro;
    carte.image = source_autorisee(page, "original").value_or(std::string(SANS_IMAGE));
    // Needs carte.image to be set already. It holds at least the placeholder by then, so
    // dereferencing it is valid.
    carte.miniature = source_autorisee(page, "thumbnail").value_or(*carte.image);
    carte.taille_octets = entier_positif(champ(page, "length"));
    auto adresse = texte_de(champ(page, "fullurl"));
    auto autorisee = adresse ? adresse_wikimedia(*adresse) : std::nullopt;
    // Uses carte.titre, so the title must be filled in first.
    carte.url = autorisee ? *autorisee : adresse_construite(carte.titre);
    carte.langue = config::LANGUE();
    return carte;
}

Carte article_depuis_page(const PageWiki& page, std::string_view tire_le) {
    return article(page, "", tire_le);
}

std::optional<std::string> adresse_gif(const Carte& art) {
    const auto& miniature = art.miniature;
    // The thumbnail wins whenever it is usable. A GIF image with a PNG thumbnail therefore returns
    // nothing, since the thumbnail is what gets tested.
    const auto& montree =
        miniature && !miniature->empty() && *miniature != SANS_IMAGE ? miniature : art.image;
    if (!montree || !base::est_gif(*montree)) return std::nullopt;
    return montree;
}

std::int64_t index_recherche(const PageWiki& page) {
    const Json& index = champ(page, "index");
    // Only a JSON integer counts; the text "3" or the number 3.0 gives 0 like a missing index.
    if (index.is_number_integer()) return index.get<std::int64_t>();
    return 0;
}

namespace interne {

std::string encoder_titre(std::string_view titre, std::string_view gardes) {
    std::string souligne(titre);
    // Done before percent-encoding, which would otherwise meet the spaces themselves and not the
    // underscores of a Wikipedia address.
    std::replace(souligne.begin(), souligne.end(), ' ', '_');
    return commun::encoder_pourcent(souligne, gardes);
}

std::string joindre_titres(const std::vector<std::string>& titres, std::size_t debut,
                           std::size_t nombre) {
    std::string joints;
    if (debut >= titres.size()) return joints;
    // Compares by subtraction so that a huge nombre cannot overflow debut + nombre; the test above
    // keeps the subtraction from wrapping. With 45 titles, debut 40 and nombre 20, 5 remain and
    // fin is 45.
    std::size_t fin = titres.size() - debut > nombre ? debut + nombre : titres.size();
    for (std::size_t i = debut; i < fin; ++i) joints += (i == debut ? "" : "|") + titres[i];
    return joints;
}

std::string espaces_pour_soulignes(std::string texte) {
    std::replace(texte.begin(), texte.end(), '_', ' ');
    return texte;
}

std::chrono::year_month_day aujourd_hui() {
    // Going through text yields the calendar day of the local time zone, which can differ from the
    // UTC day around midnight. The eight digits are then read back by position, "07" becoming 7.
    std::string texte = commun::date_locale(horloge::maintenant(), "%Y%m%d");
    int annee = 0;
    unsigned mois = 0, jour = 0;
    std::from_chars(texte.data(), texte.data() + 4, annee);
    std::from_chars(texte.data() + 4, texte.data() + 6, mois);
    std::from_chars(texte.data() + 6, texte.data() + 8, jour);
    return std::chrono::year{annee} / std::chrono::month{mois} / std::chrono::day{jour};
}

std::optional<long> statut_http(const std::exception& erreur) {
    // The pointer form of the cast gives null for another exception type, so a failure that
    // carries no HTTP status returns nothing instead of throwing.
    if (auto http = dynamic_cast<const ErreurHttp*>(&erreur)) return http->statut();
    return std::nullopt;
}

// Rebuilds the day table with only the days that have a usable count. A null day is left out and
// not entered as 0, and a page without views hands calculer_vues an empty table.
std::pair<std::int64_t, double> vues_de(const Json& page) {
    nlohmann::json jours = nlohmann::json::object();
    const Json& vues = champ(page, "pageviews");
    if (vues.is_object())
        for (auto it = vues.begin(); it != vues.end(); ++it)
            if (auto compte = classement::compte_du_jour(it.value())) jours[it.key()] = *compte;
    return classement::calculer_vues(nlohmann::json{{"pageviews", jours}});
}

nlohmann::ordered_json en_releve(const VuesParJour& vues) {
    nlohmann::ordered_json releve = nlohmann::ordered_json::object();
    // The map yields its days in ascending order and ordered_json keeps insertion order, so the
    // record comes out chronological for keys written year, month, day.
    for (const auto& [jour, nombre] : vues) releve[jour] = nombre;
    return releve;
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
