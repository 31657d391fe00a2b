/*
 * Tests received JSON values for emptiness, gauges the nesting of raw JSON text and reads decimal
 * integers from text. The integer readers share one parser, which returns the number with a flag
 * saying whether it fitted; its two wrappers differ in refusing or keeping the bound when it did
 * not. Nothing is kept between calls.
 */
#include "tessilombe/commun/valeurs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tessilombe::commun {

bool vaut_faux(const nlohmann::json& valeur) {
    switch (valeur.type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::boolean:
            return !valeur.get<bool>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return valeur.get<double>() == 0.0;
        case nlohmann::json::value_t::string:
            return valeur.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return valeur.empty();
        // Binary and discarded values land here and count as present.
        default:
            return false;
    }
}

bool json_trop_profond(std::string_view texte, std::size_t maximum) {
    std::size_t profondeur = 0;
    bool dans_chaine = false;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        char c = texte[i];
        if (dans_chaine) {
            // Skipping the character after a backslash keeps an escaped quote from closing the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                dans_chaine = false;
        } else if (c == '"') {
            dans_chaine = true;
        } else if (c == '[' || c == '{') {
            // With a maximum of 2, "[[],[]]" passes because the first inner list closes before the
            // second opens, while "[[[" stops at its third bracket.
            if (++profondeur > maximum) return true;
        } else if ((c == ']' || c == '}') && profondeur > 0) {
            --profondeur;
        }
    }
    return false;
}

std::optional<EntierLu> lire_entier(std::string_view texte, Signe signe) {
    bool negatif = false;
    if (signe == Signe::Permis && !texte.empty() &&
        (texte.front() == '+' || texte.front() == '-')) {
        negatif = texte.front() == '-';
        texte.remove_prefix(1);
    }
    if (texte.empty()) return std::nullopt;
    // La valeur absolue, jusqu'à 2^63 pour un négatif : INT64_MIN s'écrit encore exactement.
    const std::uint64_t plafond =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negatif ? 1u : 0u);
    std::uint64_t absolu = 0;
    bool deborde = false;
    for (char c : texte) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto chiffre = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that absolu never wraps: at 922337203685477580 a positive
        // number still takes a 7, but an 8 overflows. The loop then goes on, because a later
        // non-digit must still reject the text.
        if (absolu > (plafond - chiffre) / 10)
            deborde = true;
        else if (!deborde)
            absolu = absolu * 10 + chiffre;
    }
    if (deborde) absolu = plafond;
    if (!negatif) return EntierLu{static_cast<std::int64_t>(absolu), !deborde};
    // Negating 2^63 as a signed value would overflow, so this bound is returned directly.
    if (absolu == plafond) return EntierLu{std::numeric_limits<std::int64_t>::min(), !deborde};
    return EntierLu{-static_cast<std::int64_t>(absolu), !deborde};
}

std::optional<std::int64_t> entier_decimal(std::string_view texte, Signe signe) {
    auto lu = lire_entier(texte, signe);
    if (!lu || !lu->exact) return std::nullopt;
    return lu->valeur;
}

std::optional<std::int64_t> entier_decimal_borne(std::string_view texte, Signe signe) {
    auto lu = lire_entier(texte, signe);
    if (!lu) return std::nullopt;
    return lu->valeur;
}

}  // namespace tessilombe::commun
