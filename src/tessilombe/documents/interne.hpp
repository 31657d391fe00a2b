// Ce que partagent les écrivains de documents : la feuille réglée et l'écriture des nombres.
#pragma once

#include <string>

namespace tessilombe::documents::interne {

struct Feuille {
    double largeur = 0;  // millimètres
    double hauteur = 0;
};
Feuille feuille();

}  // namespace tessilombe::documents::interne
