// La valeur d'un cadrage (taille et place de l'image dans son cadre) et ses règles, que la carte
// porte et que le magasin range et vérifie, avec la clé du fichier d'une adresse d'image que
// SQLite calcule pendant une requête (`cle_image_sql`). Fonctions pures, sans état ni stockage :
// appelables de partout. Les attributs que la page en tire sont dans tessilombe/cadrage.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::valeurs {

// Un cadrage : zoom 0.1 à 4, x et y 0 à 100 (comme `object-position`), et le rapport largeur /
// hauteur de l'image quand il est connu. Sans ratio (ancien cadrage), le zoom vaut au moins 1.
struct Cadrage {
    double zoom = 1.0;
    double x = 50.0;
    double y = 25.0;
    std::optional<double> ratio;
    bool operator==(const Cadrage&) const = default;
};

inline constexpr Cadrage CADRAGE_DEFAUT{1.0, 50.0, 25.0, std::nullopt};

// {"zoom", "x", "y"[, "ratio"]} dans cet ordre.
void to_json(nlohmann::json& j, const Cadrage& c);
void to_json(nlohmann::ordered_json& j, const Cadrage& c);

inline constexpr double ZOOM_MIN = 0.1;
inline constexpr double ZOOM_MAX = 4.0;
inline constexpr double RATIO_MIN = 0.05;
inline constexpr double RATIO_MAX = 20.0;
inline constexpr double RATIO_CADRE = 75.0 / 49.0;  // largeur / hauteur du cadre de la carte

// Vérifie, borne et arrondit (3 décimales, 4 pour le ratio) des valeurs venues d'une requête,
// d'un pair ou d'une ligne. Lève Refus avec la phrase qui nomme la première valeur fautive
// ("zoom invalide", "x hors limites (0.0 à 100.0)", ...). Un booléen ou un texte est refusé.
Cadrage valider(const nlohmann::json& zoom, const nlohmann::json& x, const nlohmann::json& y,
                const nlohmann::json& ratio);
Cadrage valider(double zoom, double x, double y, std::optional<double> ratio = std::nullopt);

// Le cadrage par défaut (zoom 1, x 50, y 25), à peu près ; le ratio ne compte pas.
bool est_defaut(double zoom, double x, double y);

// Un cadrage venu d'ailleurs rendu sûr ; rien pour un cadrage abîmé ou par défaut. Ne lève pas.
std::optional<Cadrage> propre(const nlohmann::json& cadrage);
std::optional<Cadrage> propre(const std::optional<Cadrage>& cadrage);

// Clé du fichier d'une adresse d'image : nom du fichier en minuscules, espaces en "_", la même
// pour l'image, ses vignettes et le rendu PNG d'un SVG ; vide quand l'adresse ne nomme aucun
// fichier.
std::string cle_image(std::string_view adresse);
// Nom affiché du fichier ("Pont de pierre.jpg"), rien quand l'adresse ne nomme aucun fichier.
std::optional<std::string> nom_fichier(std::string_view adresse);

}  // namespace tessilombe::valeurs

// Les mêmes noms sous le module qui s'en sert le plus.
namespace tessilombe::cadrage {
using valeurs::Cadrage;
inline constexpr Cadrage DEFAUT = valeurs::CADRAGE_DEFAUT;
using valeurs::cle_image;
using valeurs::est_defaut;
using valeurs::nom_fichier;
using valeurs::propre;
using valeurs::RATIO_CADRE;
using valeurs::RATIO_MAX;
using valeurs::RATIO_MIN;
using valeurs::valider;
using valeurs::ZOOM_MAX;
using valeurs::ZOOM_MIN;
}  // namespace tessilombe::cadrage
