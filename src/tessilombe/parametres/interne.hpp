// Ce que les fichiers du module se partagent pour bâtir le registre : les tables de choix, les
// décodeurs et vérificateurs propres à quelques lignes, et les lignes de chaque section.
#pragma once

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/parametres.hpp"

namespace tessilombe::parametres::interne {

using nlohmann::json;

// Les points de code d'une valeur texte en UTF-8 valide ; rien pour toute autre valeur.
std::optional<std::u32string> points_de(const json& v);
// Sans l'espace blanc des deux bouts.
std::u32string_view sans_blancs(std::u32string_view points);
// La valeur d'un entier JSON (ni réel ni booléen) qui tient dans un int64 ; rien sinon.
std::optional<std::int64_t> entier_de(const json& v);

// Une table de choix à textes, dans l'ordre donné.
std::shared_ptr<const TableChoix> table(
    std::initializer_list<std::pair<std::string_view, std::string_view>> entrees);

// La table de choix d'un catalogue d'un autre module, prise telle qu'elle est à la construction.
template <class Catalogue>
std::shared_ptr<const TableChoix> table_de(const Catalogue& catalogue) {
    auto choix = std::make_shared<TableChoix>();
    for (const auto& [code, libelle] : catalogue)
        choix->push_back({std::string(code), std::string(libelle)});
    return choix;
}

// Décodeurs de lignes : chacun rend une valeur qu'il ne sait pas traiter telle quelle, sauf
// ceux qui lèvent ValeurIndecodable (échelle, apparence perso, paire, code d'accès).
json rogner(const json& v);
json minuscules(const json& v);
json decoder_taille_paquet(const json& v);
json decoder_paliers(const json& v);
json decoder_perso_theme(const json& v);

// Copie d'une apparence de rang, couleurs en minuscules (les autres clés telles quelles, pour que
// le vérificateur refuse celles de trop) ; lève ValeurIndecodable pour ce qui n'est pas une table.
enum class Couleurs { Requises, Facultatives };
json apparence_decodee(const json& t, Couleurs couleurs);
json decoder_paire(const json& v);

// Code d'accès : un code tapé devient son texte haché ; un texte haché (relu de la base, d'une
// sauvegarde) passe tel quel ; le vide efface le code.
json decoder_code_acces(const json& v);
bool code_acces_garde(const json& v);
json afficher_code_acces(const json& v);

bool taille_paquet(const json& v);

std::vector<Param> lignes_identite();
std::vector<Param> lignes_apparence();
std::vector<Param> lignes_disposition();
std::vector<Param> lignes_paquets();
std::vector<Param> lignes_raretes();
std::vector<Param> lignes_collection();
std::vector<Param> lignes_recherche();
std::vector<Param> lignes_sensible();
std::vector<Param> lignes_profil();
std::vector<Param> lignes_export();
std::vector<Param> lignes_sons();
std::vector<Param> lignes_wikipedia();
std::vector<Param> lignes_reserve();
std::vector<Param> lignes_partage();
std::vector<Param> lignes_reseau();
std::vector<Param> lignes_systeme();
std::vector<Param> lignes_journal();

}  // namespace tessilombe::parametres::interne
