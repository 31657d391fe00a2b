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
// Ce que la sauvegarde emporte du dossier et que la restauration y remet, jugé dans cet ordre :
// un fichier ordinaire, pas un lien ; un nom d'archive (une lettre ASCII, un chiffre ou un
// caractère de À à ÿ, puis jusqu'à 80 de ceux-là, espace, « . », « _ » ou « - ») ; un suffixe
// de TYPES ; au plus TAILLE_MAX octets, taille lue en dernier. Ce nom n'est pas celui de
// nom_valide : la page ne propose pas tout ce qui s'archive, ni l'inverse. Le contenu n'est pas
// lu.
bool fichier_archivable(const std::filesystem::path& fichier);
bool choix_valide(std::string_view valeur);
std::vector<std::string> lister();
// Sans choix : « auto ».
std::optional<std::filesystem::path> trouver(std::optional<std::string_view> choix = std::nullopt);
// "/logo" quand la détection automatique trouve un fichier.
std::optional<std::string> source();
std::vector<std::pair<std::string, std::string>> options();

}  // namespace tessilombe::logo
