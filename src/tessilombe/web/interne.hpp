// Ce que les fichiers du module web partagent sans le montrer : le découpage générique d'une
// adresse (les formes de la RFC 3986, comme les découpeurs d'URL usuels), Windows-1252 écrit à
// la main, les références numériques de HTML5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/commun/ascii.hpp"

namespace tessilombe::web::interne {

struct Decoupe {
    std::optional<std::string> schema;  // en minuscules
    std::optional<std::string> autorite;  // après « // », jusqu'au premier « / », « ? » ou « # »
    std::optional<std::string> infos;  // avant le dernier « @ » de l'autorité
    std::string hote;                  // en minuscules, sauf le suffixe de zone « %... »
    std::optional<long> port;          // rien : pas de port, ou un port vide
    std::string chemin;
    std::optional<std::string> requete;   // après le premier « ? »
    std::optional<std::string> fragment;  // après le premier « # »
};

// Rien quand le découpage échoue : crochets dépareillés, littéral entre crochets qui n'est ni
// IPv6 ni IPvFuture, port qui n'est pas fait de chiffres ASCII ou dépasse 65535, autorité non
// ASCII que la forme NFKC change en y faisant apparaître un séparateur.
std::optional<Decoupe> decouper(std::string_view texte);

// --- Windows-1252 (à la main : strict, cinq octets non définis) ---

// Le point de code d'un octet en Windows-1252 ; rien pour 0x81, 0x8D, 0x8F, 0x90 et 0x9D.
std::optional<char32_t> depuis_cp1252(unsigned char octet);
// L'octet Windows-1252 d'un point de code ; rien quand ce jeu ne l'a pas.
std::optional<unsigned char> vers_cp1252(char32_t point);

// Référence RFC 3986 résolue contre une adresse de base ; rien quand l'une ou l'autre ne se
// découpe pas.
std::optional<std::string> resoudre(std::string_view base, std::string_view reference);

// Le texte d'une référence de caractère numérique selon HTML5 (nombres invalides remplacés ou
// retirés).
std::string caractere_numerique(std::uint64_t nombre);

// Le blanc des bouts d'une adresse : séparateurs Unicode (Zs, Zl, Zp), tabulation, sauts de
// ligne, U+000B, U+000C, U+001C à U+001F et U+0085.
bool blanc_adresse(char32_t point);
std::string rogner_adresse(std::string_view texte);

}  // namespace tessilombe::web::interne
