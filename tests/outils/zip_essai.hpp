// Archives zip fabriquées pour les essais des sauvegardes : des membres écrits avec libzip, puis
// des octets retouchés (tailles annoncées, drapeaux, modes, noms) que libzip n'écrirait jamais.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tests {

struct MembreEssai {
    MembreEssai(std::string nom_, std::string octets_, bool compresse_ = false,
                std::optional<std::uint32_t> mode_ = std::nullopt)
        : nom(std::move(nom_)), octets(std::move(octets_)), compresse(compresse_), mode(mode_) {}
    std::string nom;
    std::string octets;
    bool compresse;
    std::optional<std::uint32_t> mode;  // mode Unix des attributs externes
    // Quand il passe la taille de `octets`, le membre se complète jusqu'à cette taille d'octets
    // faits à la volée, qui se compressent bien sans trahir une bombe (environ 1 pour 100) :
    // jamais en mémoire.
    std::uint64_t taille_generee = 0;
};

void ecrire_zip(const std::filesystem::path& fichier, const std::vector<MembreEssai>& membres);

// Le manifeste d'une sauvegarde du type donné, que `retouches` complètent ou remplacent.
std::string manifeste_essai(std::string_view type, const nlohmann::ordered_json& retouches =
                                                       nlohmann::ordered_json::object());

// Une archive qui passe l'inspection pour son type (membres requis présents), plus `autres`.
void ecrire_sauvegarde_essai(
    const std::filesystem::path& fichier, std::string_view type,
    std::vector<MembreEssai> autres = {},
    const nlohmann::ordered_json& retouches = nlohmann::ordered_json::object());

// Remplace chaque occurrence de `ancien` par `nouveau` (même longueur) dans le fichier.
void remplacer_octets(const std::filesystem::path& fichier, std::string_view ancien,
                      std::string_view nouveau);
// Écrit `octets` à `decalage` dans l'entrée `index` du répertoire central.
void retoucher_repertoire(const std::filesystem::path& fichier, std::size_t index,
                          std::size_t decalage, std::string_view octets);
// Ajoute au répertoire central `nombre` entrées de dossier vides (« images/dN/ ») et passe
// l'archive en Zip64 : bien plus rapide que libzip pour des centaines de milliers d'entrées.
void ajouter_dossiers(const std::filesystem::path& fichier, std::uint64_t nombre);
std::string u32(std::uint32_t valeur);
std::string u16(std::uint16_t valeur);

// Ce que donne la vraie commande unzip (« unzip -t » et « unzip -l ») : son code de sortie.
int unzip(std::string_view option, const std::filesystem::path& fichier);

// Les noms des membres dans l'ordre de l'archive, et l'un d'eux lu entier.
std::vector<std::string> noms_membres(const std::filesystem::path& fichier);
std::string lire_membre(const std::filesystem::path& fichier, const std::string& nom);

}  // namespace tests
