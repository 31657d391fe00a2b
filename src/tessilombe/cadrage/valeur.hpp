// La valeur d'un cadrage, seule : ce que la carte porte et ce que le magasin range, sans les
// fonctions du cadrage (validation, attributs, clés d'image) que seuls leurs appelants incluent.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tessilombe::cadrage {

// Un cadrage : zoom 0.1 à 4, x et y 0 à 100 (comme `object-position`), et le rapport largeur /
// hauteur de l'image quand il est connu. Sans ratio (ancien cadrage), le zoom vaut au moins 1.
struct Cadrage {
    double zoom = 1.0;
    double x = 50.0;
    double y = 25.0;
    std::optional<double> ratio;
    bool operator==(const Cadrage&) const = default;
};

inline constexpr Cadrage DEFAUT{1.0, 50.0, 25.0, std::nullopt};

// {"zoom", "x", "y"[, "ratio"]} dans cet ordre.
void to_json(nlohmann::json& j, const Cadrage& c);
void to_json(nlohmann::ordered_json& j, const Cadrage& c);

}  // namespace tessilombe::cadrage
