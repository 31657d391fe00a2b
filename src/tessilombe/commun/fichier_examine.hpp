// Ce que les règles des dossiers de l'utilisateur (images, sons) regardent d'un fichier, qu'il
// arrive par un envoi (un nom et des octets) ou qu'il soit sur le disque (une restauration) :
// le nom, la nature, la taille et les premiers octets. Chaque chemin a sa règle, tenue par le
// module du dossier ; toutes lisent un fichier de la même façon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessilombe::commun {

// Les premiers octets lus, qui suffisent à reconnaître le genre d'une image ou d'un son.
inline constexpr std::size_t DEBUT_EXAMINE = 16;

struct FichierExamine {
    std::string nom;
    // Un fichier ordinaire, pas un lien ni un dossier.
    bool ordinaire = false;
    std::uintmax_t taille = 0;
    std::string debut;  // au plus DEBUT_EXAMINE octets
};

// Un fichier du disque, sans suivre de lien ; une erreur de lecture passe.
FichierExamine examiner(const std::filesystem::path& fichier);
// Des octets reçus sous un nom.
FichierExamine examiner(std::string nom, std::string_view octets);

}  // namespace tessilombe::commun
