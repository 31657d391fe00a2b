// Le style d'une carte faite à la main et ce qui le rend sûr : les codes de motif et de reflet
// qu'il peut prendre, la règle des couleurs "#rrggbb", le style par défaut et la porte
// `style_perso` par laquelle passe tout style rangé, relu ou reçu d'un pair. La carte le porte
// et le magasin le vérifie ; les couleurs calculées et les feuilles de style sont dans
// tessilombe/theme.hpp.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessilombe::valeurs {

// Une table code -> valeur qui garde l'ordre de ses entrées : celui des listes de choix et des
// feuilles de style. L'appartenance compare les codes exactement (casse comprise).
template <class Valeur>
class TableOrdonnee {
  public:
    using Entree = std::pair<std::string, Valeur>;

    TableOrdonnee() = default;
    TableOrdonnee(std::initializer_list<Entree> entrees) : entrees_(entrees) {}

    const Valeur* chercher(std::string_view code) const {
        for (const auto& [cle, valeur] : entrees_)
            if (cle == code) return &valeur;
        return nullptr;
    }
    bool contient(std::string_view code) const { return chercher(code) != nullptr; }
    void ajouter(std::string code, Valeur valeur) {
        entrees_.emplace_back(std::move(code), std::move(valeur));
    }
    std::size_t size() const { return entrees_.size(); }
    bool empty() const { return entrees_.empty(); }
    auto begin() const { return entrees_.begin(); }
    auto end() const { return entrees_.end(); }

  private:
    std::vector<Entree> entrees_;
};

// Code -> libellé français.
using Catalogue = TableOrdonnee<std::string>;

const Catalogue& MOTIFS();   // "aucun", "vagues", ... (6)
const Catalogue& REFLETS();  // "aucune", "balayage", ... (11)

// Vrai seulement pour un texte "#" suivi de six chiffres hexadécimaux (l'une ou l'autre casse).
bool couleur_valide(const nlohmann::json& valeur);
bool couleur_valide(std::string_view valeur);
inline bool couleur_valide(const std::string& valeur) {
    return couleur_valide(std::string_view(valeur));
}
inline bool couleur_valide(const char* valeur) {
    return couleur_valide(std::string_view(valeur));
}

// Le style d'une carte faite à la main : une apparence plus les lettres et le nom de palier
// imprimés sur la carte.
struct StylePerso {
    std::string motif;
    std::vector<std::string> couleurs;
    std::string reflet;
    std::string symbole;
    std::string palier;
    bool operator==(const StylePerso&) const = default;
};
// {"motif", "couleurs", "reflet", "symbole", "palier"} dans cet ordre.
void to_json(nlohmann::json& j, const StylePerso& style);
void to_json(nlohmann::ordered_json& j, const StylePerso& style);
void from_json(const nlohmann::json& j, StylePerso& style);

// Le plus de points de code dans les lettres et dans le nom de palier d'une carte faite à la main.
inline constexpr std::size_t SYMBOLE_PERSO_MAX = 5;
inline constexpr std::size_t PALIER_PERSO_MAX = 40;

// Le style par défaut d'une carte faite à la main.
const StylePerso& STYLE_PERSO_DEFAUT();

// Un style valide dans chaque champ, depuis un texte JSON, un objet déjà lu ou n'importe quelle
// autre valeur : chaque champ absent ou invalide prend celui de STYLE_PERSO_DEFAUT. Ne lève pas.
StylePerso style_perso(const nlohmann::json& brut);

}  // namespace tessilombe::valeurs

// Les mêmes noms sous le module qui s'en sert le plus.
namespace tessilombe::theme {
using valeurs::Catalogue;
using valeurs::couleur_valide;
using valeurs::MOTIFS;
using valeurs::PALIER_PERSO_MAX;
using valeurs::REFLETS;
using valeurs::style_perso;
using valeurs::STYLE_PERSO_DEFAUT;
using valeurs::StylePerso;
using valeurs::SYMBOLE_PERSO_MAX;
using valeurs::TableOrdonnee;
}  // namespace tessilombe::theme
