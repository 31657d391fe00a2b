// Le rang d'un article d'après ses vues moyennes, sur l'échelle courante des réglages.
#include "tessilombe/rarete.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tessilombe/config.hpp"

namespace tessilombe::rarete {

std::pair<std::string, std::string> classer(double vues_moyennes) {
    return classer(*config::rangs(), vues_moyennes);
}

// The first threshold reached wins, so the scale must run from highest to lowest: with 1000 then
// 100, 500 views take the second rank. A value below every threshold gets the last rank.
std::pair<std::string, std::string> classer(const config::Rangs& rangs, double vues_moyennes) {
    // Without this, `back()` below would read an empty list.
    if (rangs.paliers.empty()) throw std::logic_error("échelle des rangs vide");
    for (const config::Palier& palier : rangs.paliers)
        if (vues_moyennes >= palier.seuil) return {palier.code, palier.nom};
    const config::Palier& dernier = rangs.paliers.back();
    return {dernier.code, dernier.nom};
}

// Returns the total and the daily average; a page without "pageviews" gives zeros, not an error.
std::pair<std::int64_t, double> calculer_vues(const nlohmann::json& page) {
    if (!page.is_object()) throw std::invalid_argument("relevé de vues mal formé");
    auto jours = page.find("pageviews");
    if (jours == page.end()) return {0, 0.0};
    if (!jours->is_object()) throw std::invalid_argument("relevé de vues mal formé");
    std::int64_t total = 0;
    std::int64_t nombre = 0;
    for (const auto& vues : *jours) {
        // A null day is left out of the divisor as well: 10, null, 20 gives 30 and 15.0.
        if (vues.is_null()) continue;
        if (!vues.is_number_integer()) throw std::invalid_argument("nombre de vues mal formé");
        total += vues.get<std::int64_t>();
        ++nombre;
    }
    if (nombre == 0) return {0, 0.0};
    return {total, static_cast<double>(total) / static_cast<double>(nombre)};
}

}  // namespace tessilombe::rarete
