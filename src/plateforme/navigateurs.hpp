// Navigateurs capables d'ouvrir le programme dans une fenêtre d'application.
#pragma once

#include <filesystem>
#include <vector>

namespace plateforme {

// Navigateurs capables d'ouvrir une fenêtre d'application, dans l'ordre de préférence (Edge,
// puis Chrome, puis Chromium hors Windows) : seulement ceux qui sont installés.
std::vector<std::filesystem::path> navigateurs_application();

}  // namespace plateforme
