// Les réglages de rang : l'échelle, les poids du tirage, les lettres, les apparences, le palier
// des cartes faites à la main, et la règle qui tient les quatre premiers à un seul jeu de codes.
// Fonctions pures : une valeur d'un genre inattendu est refusée, jamais une exception.
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tessilombe/parametres/interne.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/profil.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::parametres {

namespace verificateurs {

using interne::points_de;
using interne::sans_blancs;

namespace {

// Shared ceiling: paliers applies it to the rungs, and table_de_rangs applies it to the weights,
// letters and appearances, so a table keyed by rank can be as long as the longest ladder.
constexpr std::size_t RANGS_MAX = 12;

template <class Catalogue>
bool code_du_catalogue(const Catalogue& catalogue, const json& v) {
    // The type test must come first: get_ref throws on a value that is not a string, and && stops
    // before reaching it.
    return v.is_string() && catalogue.contient(v.get_ref<const std::string&>());
}

// Une lettre ou un chiffre au sens d'Unicode : catégorie L*, ou une valeur numérique.
bool lettre_ou_chiffre(char32_t c) {
    return unicode::groupe(c) == 'L' || unicode::type_numerique(c) != unicode::TypeNumerique::Aucun;
}

// Common entry test for the tables keyed by rank code. An empty object is refused here, so the
// loops that follow have at least one entry to examine.
bool table_de_rangs(const json& v) {
    return v.is_object() && !v.empty() && v.size() <= RANGS_MAX;
}

}  // namespace

// Each rung is an array [code, threshold, name], listed from the highest threshold down to 0.
// Thresholds 100, 10, 0 pass; 100, 100, 0 fails because equal neighbours are refused, and 100, 10
// fails because the last rung must be 0.
bool paliers(const json& v) {
    static const Verificateur seuil_valide = nombre(0, 1000000000);
    if (!v.is_array() || v.size() < 2 || v.size() > RANGS_MAX) return false;
    std::set<std::string> codes;
    // Points into v rather than copying the threshold. It stays null only until the first rung has
    // been read.
    const json* precedent = nullptr;
    for (const json& barreau : v) {
        if (!barreau.is_array() || barreau.size() != 3) return false;
        const json& seuil = barreau[1];
        if (!code(barreau[0]) || !seuil_valide(seuil)) return false;
        auto nom = points_de(barreau[2]);
        if (!nom) return false;
        std::size_t longueur = sans_blancs(*nom).size();
        if (longueur < 1 || longueur > 40) return false;
        // insert reports false for a code already seen. The comparison is exact, so "A" and "a"
        // are two different codes here, unlike the letters in symboles.
        if (!codes.insert(barreau[0].get<std::string>()).second) return false;
        if (precedent && !(precedent->get<double>() > seuil.get<double>())) return false;
        precedent = &seuil;
    }
    // The minimum of two rungs checked at the top guarantees that precedent is not null here.
    return precedent->get<double>() == 0;
}

// A single weight may be 0, but not all of them: {"A": 0, "B": 5} passes, {"A": 0} fails. Whether
// the codes match the ladder is left to etat_coherent.
bool poids(const json& v) {
    static const Verificateur poids_valide = nombre(0, 1000000);
    if (!table_de_rangs(v)) return false;
    bool un_positif = false;
    for (const auto& [code_rang, poids_rang] : v.items()) {
        if (!code(code_rang) || !poids_valide(poids_rang)) return false;
        un_positif = un_positif || poids_rang.get<double>() > 0;
    }
    return un_positif;
}

bool symboles(const json& v) {
    // Les lettres nomment un dossier sous Windows : ni deux rangs qui ne diffèrent que par la
    // casse, ni un nom de périphérique réservé.
    static const std::set<std::string> RESERVES = {"aux", "prn", "con", "nul"};
    if (!table_de_rangs(v)) return false;
    std::set<std::string> vus;
    for (const auto& [code_rang, lettres] : v.items()) {
        if (!code(code_rang)) return false;
        auto points = points_de(lettres);
        // The limit is one to three code points, not bytes, so an accented letter stored as one
        // code point counts as one.
        if (!points || points->empty() || points->size() > 3) return false;
        for (char32_t c : *points)
            if (!lettre_ou_chiffre(c)) return false;
        // Both tests below use the case-folded form: "Ab" and "aB" give the same key, so the
        // second is refused, and "CON" is caught by the lower-case entry "con".
        std::string cle = unicode::plier_casse(lettres.get_ref<const std::string&>());
        if (RESERVES.contains(cle) || !vus.insert(cle).second) return false;
    }
    return true;
}

bool themes(const json& v) {
    if (!table_de_rangs(v)) return false;
    for (const auto& [code_rang, t] : v.items()) {
        if (!code(code_rang) || !t.is_object() || t.size() != 3) return false;
        // Size 3 plus the presence of these three keys means there is no extra key. The presence
        // test must also precede t["motif"], since operator[] on a const json requires the key to
        // exist.
        if (!t.contains("motif") || !t.contains("couleurs") || !t.contains("reflet")) return false;
        if (!code_du_catalogue(theme::MOTIFS(), t["motif"])) return false;
        if (!code_du_catalogue(theme::REFLETS(), t["reflet"])) return false;
        const json& couleurs = t["couleurs"];
        if (!couleurs.is_array() || couleurs.size() != 3) return false;
        for (const json& c : couleurs)
            if (!theme::couleur_valide(c)) return false;
    }
    return true;
}

// Builds a new table and leaves v untouched. Only the outer type is tested here, and the rank
// codes are copied without a check; the yes-or-no answer on codes and key sets comes from themes.
json decoder_themes(const json& v) {
    if (!v.is_object()) throw ValeurIndecodable("les apparences ne sont pas une table");
    json decodees = json::object();
    for (const auto& [code_rang, t] : v.items())
        decodees[code_rang] = interne::apparence_decodee(t, interne::Couleurs::Requises);
    return decodees;
}

bool theme_unique(const json& v) {
    // Wraps the lone appearance in a one-entry table so that it goes through the same checks as
    // the full set. The key "X" only has to satisfy code.
    return themes(json{{"X", v}});
}

bool symbole_perso(const json& v) {
    auto points = points_de(v);
    if (!points || points->empty() || points->size() > theme::SYMBOLE_PERSO_MAX) return false;
    // The plain space is refused separately from caractere_permis, and the length above is taken
    // on the raw text. nom_perso differs on both points.
    for (char32_t c : *points)
        if (c == U' ' || !profil::caractere_permis(c)) return false;
    return true;
}

bool nom_perso(const json& v) {
    auto points = points_de(v);
    if (!points) return false;
    std::size_t longueur = sans_blancs(*points).size();
    if (longueur < 1 || longueur > theme::PALIER_PERSO_MAX) return false;
    // The length was measured on the trimmed text, but this loop covers the whole text, including
    // what surrounds it.
    for (char32_t c : *points)
        if (!profil::caractere_permis(c)) return false;
    return true;
}

}  // namespace verificateurs

// Compares only the sets of codes; the values are left to the verifiers above. When it returns
// false, synchroniser puts the whole group of rank settings back to the starting values.
bool etat_coherent(const nlohmann::json& paliers, const nlohmann::json& poids,
                   const nlohmann::json& themes, const nlohmann::json& symboles) {
    using nlohmann::json;
    if (!paliers.is_array()) return false;
    std::set<std::string> codes;
    for (const json& barreau : paliers) {
        if (!barreau.is_array() || barreau.empty() || !barreau[0].is_string()) return false;
        codes.insert(barreau[0].get<std::string>());
    }
    auto memes_codes = [&codes](const json& table) {
        // Object keys are unique, so equal size plus every key being known proves the two sets
        // identical. For a ladder A, B, C, a table with A, B fails on size and one with A, B, D
        // fails on D.
        if (!table.is_object() || table.size() != codes.size()) return false;
        for (const auto& [code_rang, valeur] : table.items())
            if (!codes.contains(code_rang)) return false;
        return true;
    };
    return memes_codes(poids) && memes_codes(themes) && memes_codes(symboles);
}

}  // namespace tessilombe::parametres
