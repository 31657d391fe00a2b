// Ce que les fichiers du module thème partagent sans l'exposer au reste du programme.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessilombe::theme::interne {

// Une composante sRGB 0 à 255 en lumière linéaire, de 0 à 1.
double lineaire(int composante);
// La couleur du texte posé sur un fond de la couleur d'accent.
std::string_view accent_texte(std::string_view accent);
// "255, 211, 77" : les trois composantes d'une couleur, pour les variables --accent-rgb.
std::string composantes(std::string_view couleur);
// Les lignes jointes par un saut de ligne, avec un saut de ligne après la dernière.
std::string joindre_lignes(const std::vector<std::string>& lignes);

}  // namespace tessilombe::theme::interne
