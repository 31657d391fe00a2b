// Le texte de l'expression bâtie d'une liste de mots, exposé aux tests du filtre.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessilombe::sensible::interne {

// Rien quand la liste ne donne aucun mot utilisable.
std::optional<std::string> texte_du_motif(const std::vector<std::string>& mots);
// Nombre d'expressions préparées depuis le lancement (le cache n'en prépare qu'au changement).
std::size_t motifs_prepares();

}  // namespace tessilombe::sensible::interne
