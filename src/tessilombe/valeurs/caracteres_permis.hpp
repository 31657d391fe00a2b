// Règle des caractères des textes courts auxquels l'utilisateur donne une identité visible
// (titres de vitrine, lettres et nom du palier des cartes personnalisées). Le style d'une carte
// faite à la main la suit, et le magasin le vérifie : elle est au socle. Fonction pure, sans état.
#pragma once

#include <array>

namespace tessilombe::valeurs {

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

}  // namespace tessilombe::valeurs

// Les mêmes noms sous le module qui s'en sert le plus.
namespace tessilombe::profil {
using valeurs::caractere_permis;
using valeurs::COMPOSANTS_EMOJI;
using valeurs::PONCTUATION;
}  // namespace tessilombe::profil
