// Cadrage de l'illustration d'une carte (taille et place de l'image dans son cadre) et clé du
// fichier d'une adresse d'image. Fonctions pures, sans état ni stockage : appelables de partout,
// y compris par SQLite pendant une requête (`cle_image_sql`).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/cadrage/valeur.hpp"

namespace tessilombe::cadrage {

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

// Le texte d'attributs de l'élément image de la carte (commence par une espace), vide pour un
// cadrage absent, abîmé ou par défaut.
std::string attributs(const std::optional<Cadrage>& cadrage);
inline std::string style(const std::optional<Cadrage>& cadrage) {
    return attributs(cadrage);
}

// Clé du fichier d'une adresse d'image : nom du fichier en minuscules, espaces en "_", la même
// pour l'image, ses vignettes et le rendu PNG d'un SVG ; vide quand l'adresse ne nomme aucun
// fichier.
std::string cle_image(std::string_view adresse);
// Nom affiché du fichier ("Pont de pierre.jpg"), rien quand l'adresse ne nomme aucun fichier.
std::optional<std::string> nom_fichier(std::string_view adresse);

}  // namespace tessilombe::cadrage
