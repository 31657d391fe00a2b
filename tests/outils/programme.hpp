// Le programme construit, lancé pour de vrai dans un dossier de programme temporaire : on y lit
// ses lignes de console et on lui envoie des signaux. Le dossier du programme étant celui de son
// exécutable, l'exécutable est copié dans le dossier temporaire.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessilombe::base {
class Connexion;
}

namespace tests {

// Huit articles des rangs modestes pour le faux Wikipédia : le tirage en direct d'un paquet les
// trouve par un lot au hasard, puis demande leurs détails (une requête qui porte « titles »).
nlohmann::ordered_json modele_articles_modestes();

// Écrit un réglage dans la base d'un dossier de programme avant son lancement, en gardant le
// défaut enregistré.
void regler_parametre(tessilombe::base::Connexion& conn, const char* cle,
                      const std::string& valeur);

// Un autre exécutable du programme, copié dans le dossier sous `nom`, et comment le lancer : le
// programme Windows passe par Wine.
struct Lancement {
    std::filesystem::path executable;
    std::string nom;
    std::vector<std::string> devant;         // programme et arguments qui précèdent l'exécutable
    std::vector<std::string> environnement;  // « NOM=valeur », à la place de ceux de l'essai
};

// Un faux xdg-open dans `dossier`/bin, qui note l'adresse reçue dans le fichier rendu : aucun vrai
// navigateur ne s'ouvre. Le dossier bin sert de PATH au programme lancé.
std::filesystem::path faux_navigateur(const std::filesystem::path& dossier);

class ProgrammeLance {
  public:
    // `path` : le PATH du programme (un dossier de faux programmes : jamais de vrai navigateur).
    ProgrammeLance(const std::filesystem::path& dossier, const std::string& path);
    // Un autre exécutable des essais, tel quel, avec ses arguments.
    ProgrammeLance(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments, const std::string& path);
    // Le programme de `lancement` dans le dossier de programme `dossier`.
    ProgrammeLance(const std::filesystem::path& dossier, const std::string& path,
                   const Lancement& lancement);
    ~ProgrammeLance();
    ProgrammeLance(const ProgrammeLance&) = delete;
    ProgrammeLance& operator=(const ProgrammeLance&) = delete;

    // La première ligne de console qui commence par `debut`, attendue au plus `delai`.
    std::optional<std::string> attendre_ligne(
        const std::string& debut, std::chrono::seconds delai = std::chrono::seconds(60));
    // La première ligne qui contient `morceau` (une ligne du journal, par exemple), parmi celles
    // écrites après les `apres` premiers octets de la console.
    std::optional<std::string> attendre_contenu(
        const std::string& morceau, std::chrono::seconds delai = std::chrono::seconds(60),
        std::size_t apres = 0);
    void signaler(int signal);
    // Code de sortie (ou 128 + le signal qui l'a tué).
    int attendre_fin();
    std::string console();
    pid_t pid() const { return pid_; }

  private:
    void lancer(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::string& path, const std::vector<std::string>& environnement = {});
    std::optional<std::string> attendre(const std::function<bool(const std::string& ligne)>& voulue,
                                        std::chrono::seconds delai, std::size_t apres = 0);
    pid_t pid_ = -1;
    int code_fin_ = -1;  // celui du premier attendre_fin, rendu aux suivants
    int sortie_ = -1;
    std::thread lecteur_;
    std::mutex verrou_;  // protège texte_
    std::condition_variable arrivee_;
    std::string texte_;
    bool fini_ = false;
};

}  // namespace tests
