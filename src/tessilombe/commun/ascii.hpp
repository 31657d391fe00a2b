// Casse, blancs et chiffres hexadécimaux ASCII seuls, pour les textes des protocoles (noms de
// fichiers de programmes, empreintes, codes de pays, valeurs d'adresse) où les autres caractères
// n'ont pas leur place.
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

// Le texte sans les blancs ASCII (espace, \t, \r, \n, \v, \f) de ses deux bouts.
constexpr std::string_view sans_blancs_ascii(std::string_view texte) {
    constexpr std::string_view BLANCS = " \t\r\n\v\f";
    auto debut = texte.find_first_not_of(BLANCS);
    if (debut == std::string_view::npos) return {};
    return texte.substr(debut, texte.find_last_not_of(BLANCS) - debut + 1);
}

// La valeur d'un chiffre hexadécimal de l'une ou l'autre casse ; -1 pour un autre caractère.
constexpr int chiffre_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Un texte non vide de chiffres hexadécimaux en minuscules (0-9, a-f), comme les écrivent nos
// empreintes et nos noms de fichiers ; une majuscule n'en est pas un.
constexpr bool hexa_minuscules(std::string_view texte) {
    if (texte.empty()) return false;
    for (char c : texte)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace tessilombe::commun
