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

// --- Entiers écrits en texte ---
//
// Un seul lecteur pour toutes les valeurs d'adresse, d'en-tête et de texte JSON : des chiffres
// décimaux ASCII (zéros de tête permis), précédés d'un « + » ou d'un « - » quand le signe est
// permis, et rien d'autre, pas même un blanc (l'appelant les ôte, commun::sans_blancs_ascii).
// Une seule règle de débordement : un nombre que 64 bits signés ne tiennent pas donne la borne de
// son côté, marquée inexacte ; l'appelant choisit la borne (un numéro de page, un compte ramené
// ensuite dans ses limites) ou le refus (un identifiant, une longueur).

enum class Signe { Refuse, Permis };

struct EntierLu {
    std::int64_t valeur;
    bool exact;  // faux : le texte dépassait 64 bits signés, `valeur` est la borne
};

std::optional<EntierLu> lire_entier(std::string_view texte, Signe signe);

// La valeur exacte ; au-delà de 64 bits signés, rien.
std::optional<std::int64_t> entier_decimal(std::string_view texte, Signe signe = Signe::Refuse);
// La valeur, ou la borne de son côté au-delà de 64 bits signés.
std::optional<std::int64_t> entier_decimal_borne(std::string_view texte,
                                                 Signe signe = Signe::Permis);

}  // namespace tessilombe::commun
