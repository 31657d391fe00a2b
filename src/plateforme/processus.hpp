// Lancer un programme sans l'attendre : ouvrir un fichier avec son application, ouvrir le
// navigateur. Jamais par un shell : les arguments passent tels quels, sans interprétation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plateforme {

// Lance `programme` (un chemin, ou un nom cherché dans PATH) avec ses arguments, détaché : sans
// console, entrées et sorties fermées, sans l'attendre. Lève std::system_error quand le
// programme est introuvable ou ne peut pas être lancé.
void lancer_detache(const std::filesystem::path& programme,
                    const std::vector<std::string>& arguments);

// Ouvre le fichier avec l'application que le système associe à son type, sans l'attendre
// (Windows : l'action « ouvrir » du shell ; POSIX : xdg-open). Lève std::system_error.
void ouvrir_avec_application(const std::filesystem::path& fichier);

}  // namespace plateforme
