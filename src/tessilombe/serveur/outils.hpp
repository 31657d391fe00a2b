// Outils communs des gestionnaires de routes.
#pragma once

#include <string_view>

namespace tessilombe::serveur {

// Préfixes des échecs de stockage, suivis du texte de l'erreur elle-même.
inline constexpr std::string_view PREFIXE_ECRITURE = "écriture impossible : ";
inline constexpr std::string_view PREFIXE_LECTURE = "lecture impossible : ";
inline constexpr std::string_view PREFIXE_ENREGISTREMENT = "enregistrement impossible : ";
inline constexpr std::string_view PREFIXE_SUPPRESSION = "suppression impossible : ";
inline constexpr std::string_view PREFIXE_OPERATION = "opération impossible : ";
// Une exception imprévue qui sort d'un gestionnaire.
inline constexpr std::string_view PREFIXE_ERREUR_INTERNE = "erreur interne : ";

}  // namespace tessilombe::serveur
