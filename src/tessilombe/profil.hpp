// Règle des caractères des textes courts auxquels l'utilisateur donne une identité visible
// (titres de vitrine, lettres et nom du palier des cartes personnalisées) et nettoyage du titre
// d'une vitrine. Fonctions pures, sans état : appelables de n'importe quel fil.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tessilombe::profil {

// Le plus de points de code dans un titre de vitrine.
inline constexpr std::size_t TITRE_MAX = 40;

// Les 27 signes de ponctuation permis, dans l'ordre des points de code.
inline constexpr std::array<char32_t, 27> PONCTUATION{
    U'!', U'#',      U'%',      U'&',      U'\'',     U'(',      U')',      U'*',      U'+',
    U',', U'-',      U'.',      U'/',      U':',      U';',      U'?',      U'@',      U'_',
    U'~', U'\u00ab', U'\u00b7', U'\u00bb', U'\u2013', U'\u2014', U'\u2019', U'\u2022', U'\u2026'};

// Ce dont les emoji sont faits : jointure, sélecteurs de variante 15 et 16, touche de clavier.
inline constexpr std::array<char32_t, 4> COMPOSANTS_EMOJI{U'\u200D', U'\uFE0E', U'\uFE0F',
                                                          U'\u20E3'};

// Lettres de toutes les écritures, chiffres, espace simple, ponctuation courante et emoji avec
// leurs composants ; refuse contrôles, chevrons, guillemets droits, monnaies, signes
// mathématiques (sauf + et ~), caractères invisibles ou de direction.
bool caractere_permis(char32_t caractere);

// Le titre propre, ou rien et la phrase de refus (vide en cas de succès). Un titre propre vide
// est un succès : il efface le titre de la vitrine.
struct TitreNettoye {
    std::optional<std::string> titre;
    std::string erreur;
};

// `texte` est la valeur reçue pour le titre, de n'importe quel type. Ne lève jamais.
TitreNettoye nettoyer_titre(const nlohmann::json& texte);

}  // namespace tessilombe::profil
