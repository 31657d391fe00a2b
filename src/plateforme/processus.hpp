// Lancer un programme sans l'attendre : ouvrir un fichier avec son application, ouvrir le
// navigateur. Jamais par un shell : les arguments passent tels quels, sans interprétation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plateforme {

// Lance `programme` (un chemin, ou un nom cherché dans PATH) avec ses arguments, détaché : sans
// console, entrées et sorties fermées, sans l'attendre. Lève std::system_error quand le
// programme est introuvable ou ne peut pas être lancé.
void lancer_detache(const std::filesystem::path& programme,
                    const std::vector<std::string>& arguments);

// Ouvre le fichier avec l'application que le système associe à son type, sans l'attendre
// (Windows : l'action « ouvrir » du shell ; POSIX : xdg-open). Lève std::system_error.
void ouvrir_avec_application(const std::filesystem::path& fichier);

}  // namespace plateforme

namespace plateforme {

// Nom du fichier du programme lui-même.
#ifdef _WIN32
inline constexpr const char* NOM_EXECUTABLE_PROGRAMME = "tessilombe.exe";
#else
inline constexpr const char* NOM_EXECUTABLE_PROGRAMME = "tessilombe";
#endif

// Fin de ligne d'un fichier texte pour les autres programmes du système.
#ifdef _WIN32
inline constexpr const char* FIN_DE_LIGNE = "\r\n";
#else
inline constexpr const char* FIN_DE_LIGNE = "\n";
#endif

// Un programme enfant que l'on surveille : lancé directement (jamais par un shell), entrée et
// sorties sur le périphérique nul, dans le dossier de travail donné ; sous Windows sans fenêtre
// de console (CREATE_NO_WINDOW). Détruire l'objet n'arrête pas l'enfant.
class ProcessusEnfant {
  public:
    // Lève std::system_error quand le système refuse de lancer le programme (fichier absent,
    // pas le droit de l'exécuter, pas un programme de ce système).
    ProcessusEnfant(const std::filesystem::path& programme,
                    const std::vector<std::string>& arguments,
                    const std::filesystem::path& dossier_travail);
    ~ProcessusEnfant();
    ProcessusEnfant(const ProcessusEnfant&) = delete;
    ProcessusEnfant& operator=(const ProcessusEnfant&) = delete;

    long pid() const;
    // Sans attendre : rien tant qu'il tourne, son code de sortie une fois fini.
    std::optional<int> etat();
    // Demande la fin (SIGTERM ; sous Windows, la fin immédiate avec le code 1).
    void terminer();
    // Attend la fin au plus `delai` ; faux quand il tourne encore.
    bool attendre(std::chrono::milliseconds delai);
    // Force la fin (SIGKILL ; sous Windows, comme terminer).
    void tuer();
    // Poignée du processus pour le système (Windows : HANDLE ; ailleurs, le pid).
    std::intptr_t poignee() const;

  private:
    struct Interne;
    std::unique_ptr<Interne> interne_;
};

// Sous Windows, met l'enfant dans l'objet de travail du programme, réglé pour tuer ses
// processus à sa fermeture : la poignée n'est jamais fermée, si bien que l'enfant meurt avec le
// programme, même tué depuis le gestionnaire des tâches. Vrai quand l'enfant y est ; ailleurs,
// faux sans rien faire. Ne lève jamais.
bool lier_a_notre_vie(const ProcessusEnfant& enfant) noexcept;

// Le chemin que la recherche de commandes du système trouve pour `nom` (les dossiers de PATH
// dans l'ordre ; sous Windows avec les extensions exécutables) ; rien sinon.
std::optional<std::filesystem::path> chercher_commande(const std::string& nom);

// Vrai quand le processus peut exécuter ce fichier (sous Windows, tout fichier existant).
bool executable(const std::filesystem::path& fichier);

// Le nom de la langue et du pays de l'utilisateur sous la forme « fr_FR » (sans codage) : celui
// du traitement des caractères, sinon la langue par défaut de l'utilisateur ; vide sinon.
std::string nom_locale();

// Dossier personnel de l'utilisateur (HOME ; sous Windows USERPROFILE) ; vide s'il est inconnu.
std::filesystem::path dossier_personnel();

}  // namespace plateforme
