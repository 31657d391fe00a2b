// Ce que les tables de routes des deux serveurs (local et de pairs) ont en commun : la méthode
// d'une ligne, la façon dont son chemin se compare, et la recherche de la ligne d'une requête.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tessilombe::http {

enum class Methode { Get, Post };
enum class Correspondance { Exacte, Prefixe };

// "GET" ou "POST" ; rien pour une autre méthode, qu'aucune ligne ne sert.
inline std::optional<Methode> methode_de(std::string_view texte) {
    if (texte == "GET") return Methode::Get;
    if (texte == "POST") return Methode::Post;
    return std::nullopt;
}

// La ligne exacte pour ce chemin, sinon celle du plus long préfixe ; nullptr sans ligne. Une
// ligne a ses membres `methode`, `chemin` et `correspondance`.
template <class Ligne>
const Ligne* trouver_ligne(std::span<const Ligne> lignes, Methode methode,
                           std::string_view chemin) {
    const Ligne* prefixe = nullptr;
    for (const Ligne& ligne : lignes) {
        if (ligne.methode != methode) continue;
        if (ligne.correspondance == Correspondance::Exacte) {
            if (ligne.chemin == chemin) return &ligne;
        } else if (chemin.starts_with(ligne.chemin) &&
                   (!prefixe || ligne.chemin.size() > prefixe->chemin.size())) {
            prefixe = &ligne;
        }
    }
    return prefixe;
}

}  // namespace tessilombe::http
