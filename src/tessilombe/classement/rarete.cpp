// Le rang d'un article d'après ses vues moyennes, sur l'échelle courante des réglages.
#include "tessilombe/classement.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::classement {

std::pair<std::string, std::string> classer(double vues_moyennes) {
    return classer(*config::rangs(), vues_moyennes);
}

std::pair<std::string, std::string> classer(const config::Rangs& rangs, double vues_moyennes) {
    // Without this check, back() on an empty list would be undefined behaviour.
    if (rangs.paliers.empty()) throw std::logic_error("échelle des rangs vide");
    // The first threshold reached wins, so the tiers must run from highest to lowest. With
    // thresholds 1000, 100 and 10, an average of 250 fails the first and takes the second; 4
    // reaches none and falls to the last tier.
    for (const config::Palier& palier : rangs.paliers)
        if (vues_moyennes >= palier.seuil) return {palier.code, palier.nom};
    const config::Palier& dernier = rangs.paliers.back();
    return {dernier.code, dernier.nom};
}

std::optional<std::int64_t> compte_du_jour(const nlohmann::json& vues) {
    if (auto entier = commun::entier_strict(vues)) return entier;
    if (!vues.is_number_float()) return std::nullopt;
    double reel = vues.get<double>();
    // Au-delà de 2^63, la conversion ne serait plus définie.
    if (!std::isfinite(reel) || reel != std::trunc(reel) || std::fabs(reel) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(reel);
}

std::pair<std::int64_t, double> calculer_vues(const nlohmann::json& page) {
    if (!page.is_object()) throw std::invalid_argument("relevé de vues mal formé");
    auto jours = page.find("pageviews");
    // A missing `pageviews` key means no views, but one that is present and not an object is an
    // error.
    if (jours == page.end()) return {0, 0.0};
    if (!jours->is_object()) throw std::invalid_argument("relevé de vues mal formé");
    std::int64_t total = 0;
    std::int64_t nombre = 0;
    for (const auto& vues : *jours) {
        // A null day is left out of the divisor as well: 10, null and 20 give a total of 30 over 2
        // days, so 15.0. Any other unreadable count rejects the whole record.
        if (vues.is_null()) continue;
        auto compte = compte_du_jour(vues);
        if (!compte) throw std::invalid_argument("nombre de vues mal formé");
        total += *compte;
        ++nombre;
    }
    // Also reached when every day is null; it avoids dividing by zero.
    if (nombre == 0) return {0, 0.0};
    return {total, static_cast<double>(total) / static_cast<double>(nombre)};
}

}  // namespace tessilombe::classement
