// Ce que les fichiers du module fullart partagent.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessilombe::fullart {

std::optional<std::filesystem::path> dossier_du_genre(std::string_view genre);
// Le nom d'un calque (sans « .png », casse de l'extension indifférente), rien pour un autre
// fichier.
std::optional<std::string> nom_de_calque(const std::filesystem::path& fichier);
// Nul, faux, zéro, texte, liste ou objet vide : comme absent.
bool vide_au_sens_large(const nlohmann::json& valeur);
// La première occurrence de chaque code garde sa place.
std::vector<std::string> sans_doublons(const std::vector<std::string>& codes);

}  // namespace tessilombe::fullart
