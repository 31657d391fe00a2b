#include "tessilombe/commun/json_canonique.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessilombe/commun/nombres.hpp"

namespace tessilombe::commun {

namespace {

void ecrire_chaine(std::string& sortie, std::string_view texte) {
    static constexpr char HEX[] = "0123456789abcdef";
    sortie += '"';
    for (unsigned char c : texte) {
        switch (c) {
            case '"': sortie += "\\\""; break;
            case '\\': sortie += "\\\\"; break;
            case '\n': sortie += "\\n"; break;
            case '\r': sortie += "\\r"; break;
            case '\t': sortie += "\\t"; break;
            case '\b': sortie += "\\b"; break;
            case '\f': sortie += "\\f"; break;
            default:
                if (c < 0x20) {
                    sortie += "\\u00";
                    sortie += HEX[c >> 4];
                    sortie += HEX[c & 0xF];
                } else {
                    sortie += static_cast<char>(c);
                }
        }
    }
    sortie += '"';
}

enum class Cles { Triees, DansLeurOrdre };

template <typename Json>
void ecrire(std::string& sortie, const Json& valeur, Cles ordre = Cles::Triees) {
    using Type = nlohmann::detail::value_t;
    switch (valeur.type()) {
        case Type::null:
        case Type::discarded: sortie += "null"; break;
        case Type::boolean: sortie += valeur.template get<bool>() ? "true" : "false"; break;
        case Type::number_integer: sortie += std::to_string(valeur.template get<std::int64_t>()); break;
        case Type::number_unsigned: sortie += std::to_string(valeur.template get<std::uint64_t>()); break;
        case Type::number_float: sortie += reel_court(valeur.template get<double>()); break;
        case Type::string: ecrire_chaine(sortie, valeur.template get_ref<const std::string&>()); break;
        case Type::binary: sortie += "null"; break;
        case Type::array: {
            sortie += '[';
            bool premier = true;
            for (const auto& element : valeur) {
                if (!premier) sortie += ", ";
                premier = false;
                ecrire(sortie, element, ordre);
            }
            sortie += ']';
            break;
        }
        case Type::object: {
            // Tri par octets UTF-8, c'est-à-dire par point de code.
            std::vector<const std::string*> cles;
            for (auto it = valeur.begin(); it != valeur.end(); ++it) cles.push_back(&it.key());
            if (ordre == Cles::Triees) {
                std::sort(cles.begin(), cles.end(),
                          [](const std::string* a, const std::string* b) { return *a < *b; });
            }
            sortie += '{';
            bool premier = true;
            for (const std::string* cle : cles) {
                if (!premier) sortie += ", ";
                premier = false;
                ecrire_chaine(sortie, *cle);
                sortie += ": ";
                ecrire(sortie, valeur.at(*cle), ordre);
            }
            sortie += '}';
            break;
        }
    }
}

}  // namespace

std::string json_canonique(const nlohmann::json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur);
    return sortie;
}

std::string json_canonique(const nlohmann::ordered_json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur);
    return sortie;
}

std::string json_ordonne(const nlohmann::ordered_json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur, Cles::DansLeurOrdre);
    return sortie;
}

std::string chaine_json(std::string_view texte) {
    std::string sortie;
    ecrire_chaine(sortie, texte);
    return sortie;
}

}  // namespace tessilombe::commun
