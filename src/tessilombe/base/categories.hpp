// Les fonctions de la base pour les catégories : le magasin (liste avec les nombres de cartes,
// enregistrement d'une liste déjà vérifiée, catégories d'un lot de cartes) et les liens entre
// cartes et catégories, à la main ou par les metas. Chacune reçoit une connexion ouverte par
// l'appelant (`connexion_rapide`) hors transaction, et fait ses écritures dans la sienne.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/valeurs/categorie.hpp"

namespace tessilombe::base {

// Toutes les catégories, par ordre de création, chacune avec ses cartes hors corbeille.
std::vector<categories::Categorie> lister_categories(Connexion& conn);
// Les cartes hors corbeille d'une catégorie (0 pour une catégorie inconnue).
std::int64_t compter_cartes_categorie(Connexion& conn, std::int64_t categorie_id);

// Applique en une transaction une liste rendue propre par `verifier_categories` : suppressions
// (et remise à zéro du filtre de la collection qui nommait l'une d'elles), puis mises à jour et
// créations. Rend l'id de chaque entrée, dans l'ordre de la liste.
std::vector<std::int64_t> enregistrer_categories(
    Connexion& conn, const std::vector<categories::CategorieVerifiee>& categories,
    std::span<const std::int64_t> supprimees);

// Carte -> ses catégories (id, nom, couleur), par ordre de création ; une carte sans catégorie
// n'a pas de clé.
std::map<std::int64_t, std::vector<Bandeau>> categories_des_cartes(
    Connexion& conn, std::span<const std::int64_t> identifiants);

// Lie chaque carte à chaque catégorie ; rend le nombre de liens créés. Les ids qui ne désignent
// rien et les liens déjà là sont passés sans erreur.
std::int64_t assigner_categories(Connexion& conn, std::span<const std::int64_t> cartes,
                                 std::span<const std::int64_t> categories);
// Retire ces liens ; rend le nombre de liens retirés.
std::int64_t retirer_categories(Connexion& conn, std::span<const std::int64_t> cartes,
                                std::span<const std::int64_t> categories);

// La règle qui dit si des textes portent l'une des metas, que l'appelant donne : celle des
// catégories (`categories::metas_trouvees`), qui suit les réglages de la collection. Le troisième
// argument, rien ici, laisse le réglage décider du mot entier.
using ChercherMetas = bool (*)(const categories::TextesCarte&, std::span<const std::string>,
                               std::optional<bool>);

// Range des cartes qui viennent d'être stockées dans chaque catégorie dont une meta se trouve
// dans leurs textes ; rend le nombre de liens créés.
std::int64_t classer_automatiquement(Connexion& conn, std::span<const std::int64_t> cartes,
                                     ChercherMetas chercher);
// La même chose d'après `liste`, toutes les catégories telles que `lister_categories` vient de
// les lire dans la transaction ouverte de l'appelant : le nombre de cartes de chacune y gagne
// les liens créés, et la liste sert ensuite aux compteurs sans être relue.
std::int64_t classer_automatiquement(Connexion& conn, std::span<const std::int64_t> cartes,
                                     ChercherMetas chercher,
                                     std::vector<categories::Categorie>& liste);
// Range dans une catégorie toutes les cartes hors corbeille qui portent l'une de ses metas ;
// rend le nombre de cartes ajoutées.
std::int64_t classer_cartes_existantes(Connexion& conn, std::int64_t categorie,
                                       ChercherMetas chercher);

}  // namespace tessilombe::base
