// Ce que les fichiers du module photo partagent : le verrou du dossier, la recherche et
// l'effacement d'une famille de fichiers, la mise en place d'un fichier neuf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::photo::interne {

// Couvre toute écriture, tout déplacement et tout effacement des fichiers du dossier profil ;
// jamais repris par qui le tient.
std::mutex& verrou();

// Le fichier le plus récent de la famille `prefixe` (nom sans suffixe, en minuscules).
std::optional<std::filesystem::path> trouver_famille(std::string_view prefixe);
// Efface chaque fichier de la famille, sauf `garde` (le fichier tout juste mis en place) ; au
// mieux : la première erreur arrête le passage en silence.
void effacer_famille(std::string_view prefixe,
                     const std::optional<std::filesystem::path>& garde = std::nullopt);

// Le verrou tenu par l'appelant : le dossier créé, `<prefixe>.<ext>` mis en place par `poser` (qui
// reçoit la cible), puis seulement les autres fichiers de la famille effacés. Un échec de `poser`
// laisse la famille telle qu'elle était. Rend la cible.
std::filesystem::path remplacer_famille(
    std::string_view prefixe, std::string_view ext,
    const std::function<void(const std::filesystem::path& cible)>& poser);
// `poser` qui écrit les octets sous `.partiel` puis les renomme sur la cible.
void ecrire_octets(const std::filesystem::path& cible, std::string_view octets);

// Nanosecondes depuis 1970 de la dernière écriture ; lève std::filesystem::filesystem_error.
std::int64_t version(const std::filesystem::path& fichier);
// Au plus `maximum` premiers octets ; rien pour une erreur du système.
std::optional<std::string> lire_tete(const std::filesystem::path& fichier, std::size_t maximum);
// Tout le fichier ; lève std::filesystem::filesystem_error.
std::string lire_tout(const std::filesystem::path& fichier);

}  // namespace tessilombe::photo::interne
