// Le style d'une carte faite à la main, seul : la valeur que la carte porte, sans les catalogues,
// les couleurs ni les feuilles de style du thème, que seuls leurs appelants incluent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tessilombe::theme {

// Le style d'une carte faite à la main : une apparence plus les lettres et le nom de palier
// imprimés sur la carte.
struct StylePerso {
    std::string motif;
    std::vector<std::string> couleurs;
    std::string reflet;
    std::string symbole;
    std::string palier;
    bool operator==(const StylePerso&) const = default;
};
// {"motif", "couleurs", "reflet", "symbole", "palier"} dans cet ordre.
void to_json(nlohmann::json& j, const StylePerso& style);
void to_json(nlohmann::ordered_json& j, const StylePerso& style);
void from_json(const nlohmann::json& j, StylePerso& style);

}  // namespace tessilombe::theme
