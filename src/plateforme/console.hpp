// Écho sur la console : la sortie standard, dans l'encodage que la console sait montrer.
#pragma once

#include <string>
#include <string_view>

namespace plateforme {

// Sous Windows, la console montre l'UTF-8 que le programme écrit (page de code 65001) au lieu de
// sa page OEM, qui rendait « Arrêt » en « ArrÃªt ». Ailleurs, rien.
void preparer_console() noexcept;

// Écrit la ligne (UTF-8) suivie d'un saut de ligne sur la sortie standard et la vide aussitôt.
// Un caractère que l'encodage de la console ne sait pas représenter devient « ? ». Sans sortie
// standard, ne fait rien ; ne lève jamais.
void afficher_ligne(std::string_view ligne) noexcept;

// La ligne UTF-8 récrite dans le jeu de caractères `jeu` (nom connu d'iconv, « ASCII »,
// « ISO-8859-1 »...), un « ? » pour chaque caractère que ce jeu ne représente pas. Lève
// std::system_error pour un jeu inconnu.
std::string vers_jeu_de_caracteres(std::string_view ligne, const char* jeu);

}  // namespace plateforme
