/*
 * Turns nlohmann JSON values into text whose bytes depend only on the value and on a small set of
 * format choices. The public functions differ just in the Forme they pass to ecrire, which walks
 * the value recursively and appends to one shared output string. Strings and object keys both go
 * through ecrire_chaine, and reals through reel_court, so a change in either helper alters the
 * text of each form that uses it.
 */
#include "tessilombe/commun/json_canonique.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::commun {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void ecrire_u(std::string& sortie, unsigned valeur) {
    sortie += "\\u";
    for (int decalage = 12; decalage >= 0; decalage -= 4) sortie += HEX[(valeur >> decalage) & 0xF];
}

// The defaults are the canonical form, and the public functions name only the leading fields they
// change. Initialisation is by position, so reordering the fields would change what those calls
// mean.
struct Forme {
    enum class Cles { Triees, DansLeurOrdre } ordre = Cles::Triees;
    Separateurs separateurs = Separateurs::Espaces;
    NonAscii non_ascii = NonAscii::TelsQuels;
};

// Escapes quotes, backslashes and control characters. With TelsQuels, bytes from 0x80 up fall
// through to the default case and are copied unchanged, without any UTF-8 check here.
void ecrire_chaine(std::string& sortie, std::string_view texte,
                   NonAscii non_ascii = NonAscii::TelsQuels) {
    sortie += '"';
    for (std::size_t i = 0; i < texte.size();) {
        unsigned char c = static_cast<unsigned char>(texte[i]);
        if (c >= 0x80 && non_ascii == NonAscii::Echappes) {
            // This branch skips the ++i below, so the loop relies on point_suivant to move i past
            // the sequence it reads.
            char32_t point = unicode::point_suivant(texte, i);
            if (point >= 0x10000) {
                point -= 0x10000;
                ecrire_u(sortie, 0xD800 + (point >> 10));
                ecrire_u(sortie, 0xDC00 + (point & 0x3FF));
            } else {
                ecrire_u(sortie, point);
            }
            continue;
        }
        ++i;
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
                    ecrire_u(sortie, c);
                } else {
                    sortie += static_cast<char>(c);
                }
        }
    }
    sortie += '"';
}

// A template so that json and ordered_json share one writer. The same forme goes down to each
// nested value, so order, separators and escaping hold at every depth.
template <typename Json>
void ecrire(std::string& sortie, const Json& valeur, const Forme& forme = {}) {
    const char* virgule = forme.separateurs == Separateurs::Serres ? "," : ", ";
    const char* deux_points = forme.separateurs == Separateurs::Serres ? ":" : ": ";
    using Type = nlohmann::detail::value_t;
    switch (valeur.type()) {
        case Type::null:
        case Type::discarded: sortie += "null"; break;
        case Type::boolean: sortie += valeur.template get<bool>() ? "true" : "false"; break;
        case Type::number_integer: sortie += std::to_string(valeur.template get<std::int64_t>()); break;
        // Kept apart from signed integers because values above the int64 maximum would not survive
        // a read as int64.
        case Type::number_unsigned: sortie += std::to_string(valeur.template get<std::uint64_t>()); break;
        case Type::number_float: sortie += reel_court(valeur.template get<double>()); break;
        case Type::string:
            ecrire_chaine(sortie, valeur.template get_ref<const std::string&>(), forme.non_ascii);
            break;
        // Binary values have no JSON notation, so their content is dropped and null takes their
        // place.
        case Type::binary: sortie += "null"; break;
        case Type::array: {
            sortie += '[';
            bool premier = true;
            for (const auto& element : valeur) {
                if (!premier) sortie += virgule;
                premier = false;
                ecrire(sortie, element, forme);
            }
            sortie += ']';
            break;
        }
        case Type::object: {
            // Tri par octets UTF-8, c'est-à-dire par point de code.
            std::vector<const std::string*> cles;
            // Pointers avoid copying the keys; they stay valid because valeur is not modified
            // during the walk.
            for (auto it = valeur.begin(); it != valeur.end(); ++it) cles.push_back(&it.key());
            // The sort matters for ordered_json, which iterates in insertion order: {"b":1,"a":2}
            // comes out with "a" first. A default json object already iterates in sorted order.
            if (forme.ordre == Forme::Cles::Triees) {
                std::sort(cles.begin(), cles.end(),
                          [](const std::string* a, const std::string* b) { return *a < *b; });
            }
            sortie += '{';
            bool premier = true;
            for (const std::string* cle : cles) {
                if (!premier) sortie += virgule;
                premier = false;
                ecrire_chaine(sortie, *cle, forme.non_ascii);
                sortie += deux_points;
                ecrire(sortie, valeur.at(*cle), forme);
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

std::string json_canonique_serre(const nlohmann::json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur, Forme{Forme::Cles::Triees, Separateurs::Serres});
    return sortie;
}

std::string json_canonique_serre(const nlohmann::ordered_json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur, Forme{Forme::Cles::Triees, Separateurs::Serres});
    return sortie;
}

// Takes only ordered_json, since a plain json object no longer holds the insertion order to
// reproduce.
std::string json_ordonne(const nlohmann::ordered_json& valeur) {
    std::string sortie;
    ecrire(sortie, valeur, Forme{Forme::Cles::DansLeurOrdre});
    return sortie;
}

std::string json_ordonne(const nlohmann::ordered_json& valeur, Separateurs separateurs,
                         NonAscii non_ascii) {
    std::string sortie;
    ecrire(sortie, valeur, Forme{Forme::Cles::DansLeurOrdre, separateurs, non_ascii});
    return sortie;
}

std::string chaine_json(std::string_view texte) {
    std::string sortie;
    ecrire_chaine(sortie, texte);
    return sortie;
}

}  // namespace tessilombe::commun
