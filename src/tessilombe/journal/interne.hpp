// Ce que les fichiers du journal partagent entre eux.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "tessilombe/journal.hpp"

namespace tessilombe::journal::interne {

// Le verrou du journal, non récursif : couvre l'ajout et l'écho d'un lot de lignes, et la
// suppression des fichiers. Qui le tient n'écrit jamais d'entrée.
std::mutex& verrou();

// L'archive du journal : le même nom suivi de « .1 », dans le même dossier.
std::filesystem::path chemin_archive(const std::filesystem::path& fichier);

// " → 200 (12 ms)" : le statut et la durée arrondie au pair le plus proche. Lève
// std::domain_error pour une durée qui n'est pas un nombre fini.
std::string fin_de_ligne(int statut, Millisecondes duree);

// Un texte venu du dehors tel qu'il peut paraître dans le fichier et dans la console : la barre
// oblique inversée doublée, tabulation et sauts de ligne en \t \n \r, tout autre caractère non
// imprimable (contrôles, C1, marques de direction, séparateurs) en \xHH, \uHHHH ou \UHHHHHHHH,
// chaque octet d'UTF-8 invalide en \xHH.
std::string echappe(std::string_view brut);

// L'adresse où chaque valeur de la chaîne de requête dont le nom est privé devient « ••• ».
std::string masquer_chaine_de_requete(std::string_view adresse);

}  // namespace tessilombe::journal::interne
