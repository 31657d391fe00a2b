// Les erreurs du système et de SQLite dites en français. L'utilisateur ne lit jamais « Connection
// refused » ni « database or disk is full » : un seul endroit traduit leurs codes en phrases, que
// les deux serveurs, le transport entre pairs et la couche Windows reprennent ; le texte technique
// d'origine reste à qui le journalise.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace tessilombe::commun {

// « plus de place sur le disque », « fichier ou dossier introuvable », « accès refusé »,
// « connexion refusée », « délai dépassé »… ; « erreur du système (code N) » pour un code sans
// phrase. Codes POSIX, Windows et Winsock, et ceux de std::filesystem.
std::string phrase_systeme(const std::error_code& code);

// Le disque plein ou le quota atteint, sous POSIX comme sous Windows.
bool plus_de_place(const std::error_code& code);

// La phrase d'un code de SQLite (étendu ou primaire) qui tient au disque, aux droits, à la
// mémoire ou à une autre opération en cours ; rien pour les autres (contrainte, abandon voulu…),
// dont le message est le nôtre.
std::optional<std::string> phrase_sqlite(int code);

}  // namespace tessilombe::commun
