// Où trouver Edge, Chrome et Chromium : sous Windows, dans les dossiers de programmes que donnent
// les variables d'environnement ; ailleurs, dans le PATH.
#include "plateforme/navigateurs.hpp"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace plateforme {

namespace {

#ifdef _WIN32
// An unset variable comes back as an empty string, which navigateurs_application takes as a root
// to skip.
std::wstring variable(const wchar_t* nom) {
    const wchar_t* valeur = _wgetenv(nom);
    return valeur ? valeur : L"";
}
#else
std::vector<fs::path> dossiers_du_path() {
    std::vector<fs::path> dossiers;
    const char* path = std::getenv("PATH");
    std::string texte = path ? path : "";
    std::size_t debut = 0;
    // Empty entries are dropped: for "/usr/bin::/bin" the first pass keeps 0 to 8, the second
    // finds ':' at 9 where it starts and adds nothing, the third keeps "/bin". Without a final ':'
    // the end of the text closes the last entry.
    while (debut < texte.size()) {
        std::size_t fin = texte.find(':', debut);
        if (fin == std::string::npos) fin = texte.size();
        if (fin > debut) dossiers.emplace_back(texte.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return dossiers;
}
#endif

}  // namespace

std::vector<fs::path> navigateurs_application() {
    std::vector<fs::path> candidats;
#ifdef _WIN32
    const std::wstring programmes_x86 = variable(L"ProgramFiles(x86)");
    const std::wstring programmes = variable(L"ProgramFiles");
    const std::wstring locaux = variable(L"LOCALAPPDATA");
    for (const auto& racine : {programmes_x86, programmes, locaux}) {
        if (!racine.empty()) {
            candidats.push_back(fs::path(racine) / L"Microsoft\\Edge\\Application\\msedge.exe");
        }
    }
    // 64-bit programs come first here, whereas the Edge loop starts with the x86 folder; the order
    // of insertion is the order of preference returned.
    for (const auto& racine : {programmes, programmes_x86, locaux}) {
        if (!racine.empty()) {
            candidats.push_back(fs::path(racine) / L"Google\\Chrome\\Application\\chrome.exe");
        }
    }
#else
    // The names form the outer loop, so a preferred browser late in the PATH still comes before a
    // lesser one found early.
    for (const char* nom : {"microsoft-edge", "microsoft-edge-stable", "google-chrome",
                            "google-chrome-stable", "chromium", "chromium-browser"}) {
        for (const auto& dossier : dossiers_du_path()) candidats.push_back(dossier / nom);
    }
#endif
    std::vector<fs::path> trouves;
    for (const auto& candidat : candidats) {
        // The error_code overload keeps an absent or unreadable candidate from throwing: it is
        // simply left out. Symbolic links are followed, so two names for one program can both be
        // listed.
        std::error_code ignoree;
        if (fs::is_regular_file(candidat, ignoree)) trouves.push_back(candidat);
    }
    return trouves;
}

}  // namespace plateforme
