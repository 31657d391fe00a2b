// Les catégories de l'utilisateur telles que le magasin les range et les relit, et les textes
// d'une carte où chercher leurs metas. Leurs limites, leur vérification et la règle de recherche
// des metas sont dans tessilombe/categories.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::valeurs {

inline constexpr int NB_METAS = 5;
// La couleur d'une nouvelle catégorie, et d'une catégorie restaurée dont la couleur ne se lit pas.
inline constexpr std::string_view COULEUR_PAR_DEFAUT = "#6f55ee";

using Metas = std::array<std::string, NB_METAS>;

// Une catégorie stockée ; `nb_cartes` compte ses cartes hors corbeille.
struct Categorie {
    std::int64_t id = 0;
    std::string nom{};
    std::string cle{};
    std::string couleur{};
    Metas metas{};
    std::int64_t nb_cartes = 0;
};
// Clés dans l'ordre où les pages les lisent.
void to_json(nlohmann::ordered_json& j, const Categorie& c);
void to_json(nlohmann::json& j, const Categorie& c);

// Une entrée de la liste, vérifiée et prête pour le magasin ; pas d'id pour une nouvelle.
struct CategorieVerifiee {
    std::optional<std::int64_t> id;
    std::string nom;
    std::string cle;
    std::string couleur;  // en minuscules
    Metas metas;          // rognées, complétées de textes vides
};

// Les textes d'une carte où chercher les metas ; un texte vide n'est pas cherché.
struct TextesCarte {
    std::string_view titre{};
    std::string_view description{};  // le sous-titre
    std::string_view intro{};
};

}  // namespace tessilombe::valeurs

// Les mêmes noms sous le module qui s'en sert le plus.
namespace tessilombe::categories {
using valeurs::Categorie;
using valeurs::CategorieVerifiee;
using valeurs::COULEUR_PAR_DEFAUT;
using valeurs::Metas;
using valeurs::NB_METAS;
using valeurs::TextesCarte;
}  // namespace tessilombe::categories
