// Lecture des valeurs reçues de la page : « absente ou fausse », entiers stricts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace tessilombe::commun {

// Vrai pour null, false, 0, 0.0, le texte vide, la liste vide et l'objet vide.
bool vaut_faux(const nlohmann::json& valeur);

// Un entier JSON écrit comme tel : jamais un booléen, 2.0, 1e3 ni un texte ; au-delà de 64 bits
// signés, rien (le JSON lit 2^64 et plus comme un réel, 2^63 à 2^64-1 comme un non signé). Pour
// nlohmann::json comme pour ordered_json.
template <class Json>
std::optional<std::int64_t> entier_strict(const Json& valeur) {
    if (valeur.is_number_unsigned()) {
        auto nombre = valeur.template get<std::uint64_t>();
        if (nombre > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(nombre);
    }
    if (valeur.is_number_integer()) return valeur.template get<std::int64_t>();
    return std::nullopt;
}

// Profondeur d'imbrication au-delà de laquelle un JSON venu du dehors est refusé : la
// bibliothèque lit sans récursion, mais copie, écrit et détruit ses valeurs en récursion.
inline constexpr std::size_t PROFONDEUR_JSON_MAX = 64;

// Vrai quand le texte ouvre plus de `maximum` listes ou objets l'un dans l'autre (les chaînes et
// leurs échappements comptent pour rien) ; lu d'un trait, avant tout décodage.
bool json_trop_profond(std::string_view texte, std::size_t maximum = PROFONDEUR_JSON_MAX);

// Un texte non vide de chiffres décimaux ASCII qui tient dans 64 bits signés ; sinon rien.
std::optional<std::int64_t> entier_decimal(std::string_view texte);

}  // namespace tessilombe::commun
