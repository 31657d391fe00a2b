// Le créateur de cartes : une carte faite à la main (titre, sous-titre, description, surnom, un
// palier choisi parmi le palier personnalisé et les rangs, une image du magasin local et son
// cadrage, une adresse source). Ses champs sont nettoyés et vérifiés, strictement pour une
// création, avec indulgence pour l'aperçu ; la carte validée devient une `Carte` du rang
// personnalisé, sous la même forme pour l'aperçu et pour la collection. Une carte faite à la main
// porte son propre style, ne dépend d'aucun rang ensuite et n'est jamais tirée au hasard.
//
// Sans état : les réglages sont lus à chaque appel ; appelable de tous les fils sans verrou.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"
#include "tessilombe/valeurs/style_perso.hpp"

namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::createur {

inline constexpr std::size_t TITRE_MAX = 80;  // points de code, comme les deux suivants
inline constexpr std::size_t SOUS_TITRE_MAX = 120;
inline constexpr std::size_t SURNOM_MAX = 30;
inline constexpr std::array<std::string_view, 8> CHAMPS{
    "titre", "sous_titre", "description", "surnom", "theme_rang", "image", "source", "cadrage"};

// Une carte faite à la main après vérification : chaque champ validé ou à sa valeur de départ.
struct CartePerso {
    std::string titre;
    std::string sous_titre;
    std::string description;
    std::string surnom;
    std::optional<std::string> image;   // adresse locale dont le fichier existe
    std::optional<std::string> source;  // adresse http(s) sans ses blancs
    std::optional<cadrage::Cadrage> cadrage;
    theme::StylePerso style;
    bool operator==(const CartePerso&) const = default;
};
// {"titre", "sous_titre", "description", "surnom", "image", "source", "cadrage", "style"}.
void to_json(nlohmann::ordered_json& j, const CartePerso& carte);

// (texte nettoyé, "") ou (rien, message) ; le message commence par `nom`. Ne lève pas.
std::pair<std::optional<std::string>, std::string> nettoyer(const nlohmann::json& valeur,
                                                            std::size_t maxi, std::string_view nom,
                                                            bool obligatoire = false);
// Aucun caractère de catégorie C, sauf la jointure U+200D.
bool texte_sain(std::string_view texte);
// max(250, min(1500, 250 × NB_PHRASES)).
std::size_t limite_description();
// Le style du palier personnalisé tel que la configuration le règle.
theme::StylePerso style_de_base();

enum class Mode { Strict, Indulgent };

// Strict : (carte, {}) ou (rien, messages). Indulgent : toujours (carte, {}), les champs refusés
// à leur valeur de départ. Une demande qui n'est pas un objet de clés connues : (rien,
// {"demande invalide"}) dans les deux modes.
std::pair<std::optional<CartePerso>, std::vector<std::string>> valider(
    const nlohmann::json& donnees, Mode mode = Mode::Strict);

// La forme d'affichage d'une carte faite à la main, celle des cartes d'articles.
Carte article_pour_affichage(const CartePerso& carte,
                             std::optional<std::string> tire_le = std::nullopt,
                             std::optional<std::int64_t> identifiant = std::nullopt);

// Ajoute la carte (validée strictement) à la collection et rend son identifiant. Deux créations
// ne se confondent jamais, même d'une même source dans la même seconde.
std::int64_t creer(base::Connexion& conn, const CartePerso& carte);

}  // namespace tessilombe::createur
