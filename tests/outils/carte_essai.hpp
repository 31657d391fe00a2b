// Une carte d'essai toute remplie (une ville de France au rang R), pour les tests qui rangent des
// cartes sans passer par Wikipédia ; chaque test retouche les champs qu'il regarde.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"

namespace tests {

tessilombe::Carte carte_de_ville(const std::string& titre);
// La ville rangée dans la collection avec cette date de tirage ; rend son id.
std::int64_t ranger_ville(tessilombe::base::Connexion& conn, const std::string& titre,
                          std::string tire_le = "2026-12-01T10:00:00+01:00");

// La carte rangée sous l'identifiant `id`, sans passer par le compteur de la base : une collection
// d'une ancienne version, ou restaurée, qui porte déjà de grands numéros.
void ranger_sous_identifiant(tessilombe::base::Connexion& conn, const tessilombe::Carte& carte,
                             std::int64_t id);

// Les titres des cartes de la collection dont le code QR rangé n'est pas celui que dessine
// l'adresse de leur article (qr::svg_article), octet pour octet.
std::vector<std::string> qr_autres_que_leur_adresse(tessilombe::base::Connexion& conn);

// Le nombre d'occurrences de `motif` dans `texte`, chevauchements compris.
std::size_t occurrences(const std::string& texte, const std::string& motif);

}  // namespace tests
