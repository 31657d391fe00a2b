// Le logo du site : un fichier image du dossier logo, reconnu au seul suffixe de son nom (jamais
// à ses octets, jamais à sa taille : les appelants appliquent TAILLE_MAX). Un choix est « auto »
// (le fichier nommé logo au meilleur suffixe), « aucun », ou le nom d'un fichier du dossier.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/commun/fichier_examine.hpp"

namespace tessilombe::logo {

struct TypeLogo {
    std::string_view suffixe;
    std::string_view type_mime;
};

// Par ordre de priorité de la détection automatique.
inline constexpr std::array<TypeLogo, 9> TYPES = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".bmp", "image/bmp"},
    {".avif", "image/avif"},
}};

inline constexpr std::uintmax_t TAILLE_MAX = 31457280;
inline constexpr std::string_view AUTO = "auto";
inline constexpr std::string_view AUCUN = "aucun";

std::filesystem::path dossier();
bool nom_valide(std::string_view nom);
// La règle du dossier du logo, la même pour la restauration et la sauvegarde qui l'emporte : un
// nom valide, un fichier ordinaire (pas un lien), au plus TAILLE_MAX octets. Le contenu d'un logo
// n'est pas lu.
bool fichier_admis(const commun::FichierExamine& fichier);
bool choix_valide(std::string_view valeur);
std::vector<std::string> lister();
// Sans choix : « auto ».
std::optional<std::filesystem::path> trouver(std::optional<std::string_view> choix = std::nullopt);
// "/logo" quand la détection automatique trouve un fichier.
std::optional<std::string> source();
std::vector<std::pair<std::string, std::string>> options();

}  // namespace tessilombe::logo
