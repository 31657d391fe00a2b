// Les chemins du build vus des essais : les sources du projet et les deux programmes qu'ils lancent.
// Un seul fichier, engendré par le build, les connaît : les autres fichiers d'essai ne dépendent
// pas du dossier du clone, et le cache de compilation les reprend d'un arbre de travail à l'autre.
#pragma once

#include <filesystem>

namespace tests {

const std::filesystem::path& dossier_sources();
const std::filesystem::path& executable_programme();
const std::filesystem::path& executable_faux_wikipedia();

}  // namespace tests
