// Casse ASCII seule, pour les textes des protocoles (noms de fichiers de programmes, chiffres
// hexadécimaux, codes de pays) où les autres lettres n'ont pas leur place.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

inline std::string minuscules_ascii(std::string_view texte) {
    std::string sortie(texte);
    for (char& c : sortie)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return sortie;
}

}  // namespace tessilombe::commun
