// Les comptes de la collection que montrent les pages, le serveur et le nœud pair : en tout, par
// rang, favoris, corbeille, cartes partageables, par adresse d'article, sans catégorie, et les
// nombres du menu des catégories. Une lecture par compte, sur la connexion de l'appelant ; tous
// écartent la corbeille sauf `compter_corbeille`.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/valeurs/categorie.hpp"

namespace tessilombe::base {

// Code du rang -> nombre de cartes de ce rang ; un rang sans carte n'a pas d'entrée.
std::map<std::string, std::int64_t> compter_par_rang(Connexion& conn);
std::int64_t compter_favoris(Connexion& conn);
// Ce que voient les autres collectionneurs : hors cartes faites à la main.
std::int64_t compter_partageables(Connexion& conn);
std::int64_t compter_corbeille(Connexion& conn);
// Adresse d'article -> nombre de cartes, pour les adresses qui en ont ; IN de 500 au plus.
std::map<std::string, std::int64_t> compter_par_url(Connexion& conn,
                                                    const std::vector<std::string>& urls);
std::int64_t compter_sans_categorie(Connexion& conn);
// Les nombres du menu des catégories, dans cet ordre : "" (toute la collection), "-1" à "-4",
// puis l'id de chaque catégorie en décimal ; chacun vaut le total filtré de ce seul filtre.
nlohmann::ordered_json compteurs_categories(Connexion& conn);
// Les mêmes, avec les catégories que l'appelant vient de lire par `lister_categories`.
nlohmann::ordered_json compteurs_categories(Connexion& conn,
                                            const std::vector<categories::Categorie>& categories);

// Efface, en une transaction, chaque carte de la liste qui n'est pas à la corbeille (une carte
// à la corbeille ou un id inconnu restent tels quels) ; rend le nombre de cartes effacées.
std::int64_t supprimer_cartes_du_paquet(Connexion& conn, const std::vector<std::int64_t>& ids);

}  // namespace tessilombe::base
