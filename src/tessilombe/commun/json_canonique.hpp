// Texte JSON canonique : la même valeur donne toujours les mêmes octets (clés triées, ", " et
// ": ", caractères non ASCII tels quels, réels entiers avec ".0"). Les réglages enregistrés, les
// fiches signées et les valeurs du journal passent tous par cet écrivain : un octet qui change
// d'une version à l'autre remettrait à zéro un réglage de l'utilisateur au lancement suivant.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tessilombe::commun {

std::string json_canonique(const nlohmann::json& valeur);
std::string json_canonique(const nlohmann::ordered_json& valeur);

// La même écriture, les clés dans leur ordre (lignes d'un flux d'évènements).
std::string json_ordonne(const nlohmann::ordered_json& valeur);

// Les formes des textes lus par les pages : séparateurs "," et ":" sans blanc (attributs
// data-*), ou ", " et ": " ; caractères non ASCII tels quels, ou en \uXXXX (paires de
// substitution au-delà du plan de base). Les clés restent dans leur ordre.
enum class Separateurs { Espaces, Serres };
enum class NonAscii { TelsQuels, Echappes };
std::string json_ordonne(const nlohmann::ordered_json& valeur, Separateurs separateurs,
                         NonAscii non_ascii);

// Le texte canonique serré : clés triées, "," et ":" sans blanc, non ASCII tel quel (les octets
// que signent les pairs du réseau de partage).
std::string json_canonique_serre(const nlohmann::json& valeur);
std::string json_canonique_serre(const nlohmann::ordered_json& valeur);

// Une chaîne JSON entre guillemets, échappée comme dans le texte canonique.
std::string chaine_json(std::string_view texte);

}  // namespace tessilombe::commun
