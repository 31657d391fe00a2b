// Les comptes de la collection que montrent les pages après un paquet (hors corbeille), et
// l'effacement pour de bon de cartes d'un paquet qu'on vient d'ouvrir.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"

namespace tessilombe::base {

// Code du rang -> nombre de cartes de ce rang.
std::map<std::string, std::int64_t> compter_par_rang(Connexion& conn);
std::int64_t compter_favoris(Connexion& conn);
// Efface, en une transaction, chaque carte de la liste qui n'est pas à la corbeille (une carte
// à la corbeille ou un id inconnu restent tels quels) ; rend le nombre de cartes effacées.
std::int64_t supprimer_cartes_du_paquet(Connexion& conn, const std::vector<std::int64_t>& ids);

}  // namespace tessilombe::base
