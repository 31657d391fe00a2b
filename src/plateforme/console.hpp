// Écho sur la console : la sortie standard, dans l'encodage que la console sait montrer.
#pragma once

#include <string>
#include <string_view>

namespace plateforme {

// Sous Windows, quand la sortie standard est une console, std::cout y écrit désormais en UTF-16
// (WriteConsoleW) : en octets, la console les lisait dans sa page de code et « Arrêt » devenait
// « ArrÃªt ». Vers un fichier ou un tube, et ailleurs, rien ne change (octets UTF-8).
void preparer_console() noexcept;

// Écrit la ligne (UTF-8) suivie d'un saut de ligne sur la sortie standard et la vide aussitôt :
// sous Windows par WriteConsoleW sur une console, en octets UTF-8 vers un fichier ou un tube ;
// sous POSIX, un caractère que l'encodage du terminal ne sait pas représenter devient « ? ».
// Sans sortie standard, ne fait rien ; ne lève jamais.
void afficher_ligne(std::string_view ligne) noexcept;

// La ligne UTF-8 récrite dans le jeu de caractères `jeu` (nom connu d'iconv, « ASCII »,
// « ISO-8859-1 »...), un « ? » pour chaque caractère que ce jeu ne représente pas. Lève
// std::system_error pour un jeu inconnu. POSIX seulement.
#ifndef _WIN32
std::string vers_jeu_de_caracteres(std::string_view ligne, const char* jeu);
#endif

}  // namespace plateforme
