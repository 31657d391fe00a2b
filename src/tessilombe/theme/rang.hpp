// L'apparence d'un rang, seule : la valeur que se passent les pages, les réglages et les pairs,
// sans les catalogues, les couleurs calculées ni les feuilles de style du thème.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tessilombe::theme {

// L'apparence d'un rang : motif (MOTIFS), trois couleurs (haut, bas, accent), reflet (REFLETS).
// Vide quand ses trois champs le sont.
struct ThemeRang {
    std::string motif;
    std::vector<std::string> couleurs;
    std::string reflet;
    bool empty() const { return motif.empty() && couleurs.empty() && reflet.empty(); }
    bool operator==(const ThemeRang&) const = default;
};
// {"motif", "couleurs", "reflet"} ; une clé absente laisse son champ vide, un type faux lève.
void to_json(nlohmann::json& j, const ThemeRang& theme);
void to_json(nlohmann::ordered_json& j, const ThemeRang& theme);
void from_json(const nlohmann::json& j, ThemeRang& theme);
void from_json(const nlohmann::ordered_json& j, ThemeRang& theme);

}  // namespace tessilombe::theme
