// Fichiers que seul le propriétaire peut lire (la clé du nœud de partage), à part de
// plateforme.hpp : un seul module s'en sert.
#pragma once

#include <filesystem>
#include <string_view>

namespace plateforme {

// Écrit `contenu` dans `cible`, lisible et modifiable par le seul propriétaire (droits 600 sous
// POSIX ; sous Windows, les droits hérités du dossier privé qui le contient) : le fichier de
// travail `temporaire` reste d'une écriture interrompue est d'abord supprimé, puis recréé
// exclusivement avec ces droits, écrit, vidé sur le disque et renommé sur la cible, dont les
// droits sont reposés. Tout échec lève std::system_error ; le fichier de travail est alors retiré.
void ecrire_fichier_prive(const std::filesystem::path& cible,
                          const std::filesystem::path& temporaire, std::string_view contenu);

}  // namespace plateforme
