// Ce que les fichiers du module web partagent sans le montrer : le découpage générique d'une
// adresse (les formes de la RFC 3986, comme les découpeurs d'URL usuels).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::web::interne {

struct Decoupe {
    std::optional<std::string> schema;  // en minuscules
    std::optional<std::string> autorite;  // après « // », jusqu'au premier « / », « ? » ou « # »
    std::optional<std::string> infos;  // avant le dernier « @ » de l'autorité
    std::string hote;                  // en minuscules, sauf le suffixe de zone « %... »
    std::optional<long> port;          // rien : pas de port, ou un port vide
    std::string suite;                 // chemin, requête et fragment
};

// Rien quand le découpage échoue : crochets dépareillés, littéral entre crochets qui n'est ni
// IPv6 ni IPvFuture, port qui n'est pas fait de chiffres ASCII ou dépasse 65535, autorité non
// ASCII que la forme NFKC change en y faisant apparaître un séparateur.
std::optional<Decoupe> decouper(std::string_view texte);

// Le blanc des bouts d'une adresse : séparateurs Unicode (Zs, Zl, Zp), tabulation, sauts de
// ligne, U+000B, U+000C, U+001C à U+001F et U+0085.
bool blanc_adresse(char32_t point);
std::string rogner_adresse(std::string_view texte);

}  // namespace tessilombe::web::interne
