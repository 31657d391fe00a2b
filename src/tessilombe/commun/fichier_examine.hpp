// Ce que la règle d'admission d'un dossier de l'utilisateur (images, logo, sons) regarde d'un
// fichier, qu'il arrive par un envoi (un nom et des octets) ou qu'il soit sur le disque (une
// restauration, la sauvegarde qui l'emporte) : chaque module juge la même description, si bien
// qu'un fichier reçoit le même verdict par tous les chemins.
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
