// Catégories de l'utilisateur : leurs limites, la vérification de la liste envoyée par la page de
// configuration, la règle de recherche des metas dans les textes d'une carte, et les bandeaux
// colorés qui montrent les catégories d'une carte. Rien ici ne touche la base (voir
// base/categories.hpp) ; tout se compare par la clé `normaliser`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/valeurs/categorie.hpp"
#include "tessilombe/valeurs/normaliser.hpp"

namespace tessilombe::categories {

inline constexpr int LONGUEUR_NOM_MAX = 40;
inline constexpr int LONGUEUR_META_MAX = 40;
inline constexpr int NB_CATEGORIES_MAX = 60;

// Categorie (et son JSON), CategorieVerifiee et TextesCarte : valeurs/categorie.hpp.

// Messages d'une entrée, par champ (nom, couleur, metas), dans cet ordre.
using MessagesEntree = std::vector<std::pair<std::string, std::string>>;

struct Verification {
    std::vector<CategorieVerifiee> propres;  // vide dès qu'une entrée a un message
    // Position de l'entrée dans la liste (à partir de 0) -> ses messages ; vide si tout va.
    std::map<int, MessagesEntree> erreurs;
};

// Vérifie la liste `demandees` (JSON de la page) contre les catégories stockées, avec les ids
// `supprimees` (une liste JSON d'entiers) du même enregistrement. Ne lit que ses arguments.
Verification verifier_categories(const nlohmann::json& demandees,
                                 const std::map<std::int64_t, Categorie>& existantes,
                                 const nlohmann::json& supprimees);
Verification verifier_categories(const nlohmann::json& demandees,
                                 const std::map<std::int64_t, Categorie>& existantes);

// Vrai quand une meta se trouve dans l'un des textes que les réglages META_DANS_* laissent
// chercher, en mot entier ou n'importe où (`mot_entier`, sinon le réglage META_MOT_ENTIER).
bool metas_trouvees(const TextesCarte& textes, std::span<const std::string> metas,
                    std::optional<bool> mot_entier = std::nullopt);

// Les bandeaux HTML des catégories d'une carte (les siennes et ses bandeaux automatiques), les
// `max_affichees` premières visibles et les autres résumées en « +N ». Sans argument, les
// réglages CATEGORIE_LONGUEUR_MAX et CATEGORIES_MAX_SUR_CARTE. Une entrée visible dont la couleur
// n'est pas « #rrggbb » fait échouer l'appel (std::invalid_argument).
std::string html_bandeaux(std::span<const Bandeau> categories,
                          std::optional<int> longueur_max = std::nullopt,
                          std::optional<int> max_affichees = std::nullopt);

// `nom` tel quel s'il a au plus `maximum` caractères, sinon coupé et fini par « … ».
std::string tronquer(std::string_view nom, int maximum);

}  // namespace tessilombe::categories
