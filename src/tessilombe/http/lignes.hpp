// Ce que les tables de routes des deux serveurs (local et de pairs) ont en commun : la ligne
// elle-même (méthode, chemin, gestionnaire, portes, correspondance, délai et corps), la façon dont
// son chemin se compare, et la recherche de la ligne d'une requête. Chaque serveur donne le genre
// de son gestionnaire et ses portes ; son aiguillage les lit dans le même ordre.
#pragma once

#include <chrono>
#include <cstddef>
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

// Une ligne d'une table de routes. `Gestion` : le gestionnaire que le serveur appelle, une fois
// les portes passées ; `Portes` : les drapeaux de portes de ce serveur, que son aiguillage vérifie.
template <class Gestion, class Portes>
struct Ligne {
    Methode methode;
    std::string_view chemin;  // sans la requête, ni décodé ni normalisé
    Gestion gestion;
    Portes portes{};
    Correspondance correspondance = Correspondance::Exacte;
    // Tête et corps de la requête depuis l'acceptation, pour une route qui dure plus que le délai
    // commun du serveur ; 0 : le délai commun.
    std::chrono::milliseconds delai{0};
    // Plus grand corps que la route accepte ; 0 : le serveur n'en lit aucun d'avance pour elle
    // (voir l'aiguillage de chaque serveur).
    std::size_t corps = 0;
};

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
