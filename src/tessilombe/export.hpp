// Exports des cartes : le nom de fichier d'une carte exportée, que la carte porte déjà dans la
// page (attribut de ses boutons d'export).
#pragma once

#include <string>
#include <string_view>

#include "tessilombe/carte.hpp"

namespace tessilombe::export_ {

// Le titre tel qu'il peut figurer dans un nom de fichier : blancs, guillemets, apostrophes et
// caractères interdits des noms de fichiers réduits à « _ », 100 points de code au plus,
// « article » quand il ne reste rien.
std::string nettoyer_titre(std::string_view titre);
// Lettres du rang, titre nettoyé et date du tirage (« %d%m%Y%H%M%S », l'heure présente sans date) :
// « L_Tour_Eiffel_13102026130835 ».
std::string nom_fichier(const Carte& art);

}  // namespace tessilombe::export_
