#include "tessilombe/commun/valeurs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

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
            if (c == '\\')
                ++i;
            else if (c == '"')
                dans_chaine = false;
        } else if (c == '"') {
            dans_chaine = true;
        } else if (c == '[' || c == '{') {
            if (++profondeur > maximum) return true;
        } else if ((c == ']' || c == '}') && profondeur > 0) {
            --profondeur;
        }
    }
    return false;
}

std::optional<std::int64_t> entier_decimal(std::string_view texte) {
    if (texte.empty() ||
        !std::all_of(texte.begin(), texte.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t valeur = 0;
    auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), valeur);
    if (erreur != std::errc() || fin != texte.data() + texte.size()) return std::nullopt;
    return valeur;
}

}  // namespace tessilombe::commun
