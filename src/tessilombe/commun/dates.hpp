// Dates locales au format ISO 8601 avec leur décalage ("2026-12-14T17:05:09+01:00"), et leur
// relecture. Un seul endroit écrit et lit ces textes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {

enum class Precision { Seconde, Milliseconde };

// "2026-12-14T17:05:09+01:00" (ou "2026-12-14T17:05:09.123+01:00" à la milliseconde).
std::string date_iso_locale(horloge::Instant instant, Precision precision = Precision::Seconde);

// L'heure locale d'un instant écrite selon `format` (celui de strftime : "%d/%m/%Y %H:%M:%S").
std::string date_locale(horloge::Instant instant, const char* format);

// L'heure locale actuelle, à la seconde : `date_iso_locale(horloge::maintenant())`.
std::string maintenant_iso();

// Relit "AAAA-MM-JJTHH:MM:SS", avec fraction de seconde et décalage ("+01:00", "Z") facultatifs ;
// sans décalage, l'heure est locale. Rien pour un texte d'une autre forme, une date impossible ou
// une date hors de ce qu'un instant représente (avant 1678 ou après 2261 environ).
std::optional<horloge::Instant> lire_date_iso(std::string_view texte);
// Une date ISO valide écrite selon `format` (strftime) avec l'heure telle qu'elle est écrite,
// sans passer par le fuseau de la machine ; rien pour un texte que `lire_date_iso` refuse.
std::optional<std::string> ecrire_date_telle_quelle(std::string_view texte, const char* format);

}  // namespace tessilombe::commun
