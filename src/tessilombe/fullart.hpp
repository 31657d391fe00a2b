// Les cartes full-art : deux calques PNG déposés par l'utilisateur dans les dossiers zuul et
// gozer, posés sur l'image de la carte sous ses textes, et jusqu'à trois effets animés. Le module
// tient les dossiers et la table des effets, les vérifications de tout ce qui entre (choix de la
// page, noms et images venus d'un pair), le dessin des calques sur une carte et leur échange.
//
// Rien n'est gardé : chaque appel relit les dossiers. Appelable de plusieurs fils à la fois.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"

namespace tessilombe::fullart {

inline constexpr std::uintmax_t TAILLE_MAX = 12582912;     // 12 Mio : plus grand calque listé
inline constexpr std::size_t TAILLE_RELAIS_MAX = 6291456;  // 6 Mio : plus grand PNG d'un pair
inline constexpr std::size_t EFFETS_MAX = 3;
inline constexpr std::size_t FICHIERS_MAX = 500;

struct Effet {
    std::string_view code;
    std::string_view libelle;
};

inline constexpr std::array<Effet, 12> EFFETS = {{
    {"holo", "Holographique"},
    {"paillettes", "Paillettes"},
    {"or", "Reflet doré"},
    {"prisme", "Prisme"},
    {"aurore", "Aurore boréale"},
    {"galaxie", "Galaxie"},
    {"eclair", "Éclair de lumière"},
    {"rayons", "Rayons arc-en-ciel"},
    {"braises", "Braises"},
    {"cristal", "Cristal"},
    {"chrome", "Chrome liquide"},
    {"neon", "Néon pulsé"},
}};
bool effet_connu(std::string_view code);

// "zuul" puis "gozer", chacun vers son dossier à la racine du programme.
std::vector<std::pair<std::string, std::filesystem::path>> DOSSIERS();

std::vector<std::string> lister(std::string_view genre);
std::optional<std::filesystem::path> chemin(std::string_view genre, std::string_view nom);

struct Choix {
    std::string zuul;
    std::string gozer;
    std::vector<std::string> effets;
    bool operator==(const Choix&) const = default;
};
// Le choix de la page nettoyé ; lève parametres::ValeurInvalide avec la phrase à montrer.
Choix valider(const nlohmann::json& zuul, const nlohmann::json& gozer,
              const nlohmann::json& effets);

bool nom_valide(const nlohmann::json& nom);
bool nom_valide(std::string_view nom);
bool png_valide(std::string_view octets, std::uint32_t largeur_max = 4000,
                std::uint32_t hauteur_max = 6000);

// --- Calques sur une carte ---

// Le générateur de Mersenne (MT19937) initialisé comme le code de référence de 2002
// (init_by_array), et ses tirages : 53 bits (genrand_res53), uniforme, entier par rejet.
class Mt19937 {
  public:
    explicit Mt19937(const std::vector<std::uint32_t>& cle);
    // La clé tirée du texte : ses octets UTF-8 suivis de leur SHA-512, lus comme un seul entier
    // grand-boutiste, coupé en mots de 32 bits depuis le poids faible.
    static Mt19937 depuis_texte(std::string_view texte);
    std::uint32_t suivant();
    double reel();
    double uniforme(double a, double b);
    std::int64_t entier(std::int64_t a, std::int64_t b);

  private:
    void initialiser(std::uint32_t graine);
    std::array<std::uint32_t, 624> etat_{};
    std::size_t indice_ = 625;
};

// graine|zuul|gozer, « None » pour une graine absente.
std::string texte_graine(const CalquesFullart& calques, const std::optional<std::string>& graine);
std::string particules(std::string_view code, Mt19937& hasard);
std::string html_calques(const std::optional<CalquesFullart>& calques,
                         const std::optional<std::string>& graine = std::nullopt);
// Rien quand `html_calques` ne dessine rien, sinon `attributs_des_calques`.
std::string attributs(const std::optional<CalquesFullart>& calques,
                      const std::optional<std::string>& graine = std::nullopt);
// Les attributs de la racine d'une carte dont les calques sont déjà dessinés : le dessin, qui relit
// les dossiers et tire les particules, n'est pas refait.
std::string attributs_des_calques(const CalquesFullart& calques);

// --- Échange avec les pairs ---

// {"zuul", "gozer", "effets"} des seuls calques présents ici et effets connus ; rien à partager.
std::optional<nlohmann::ordered_json> publique(const std::optional<CalquesFullart>& calques);
// La même forme, la présence d'un calque jugée par `present` : une liste de cartes lit chaque
// dossier une fois, au lieu d'une fois par carte.
using CalquePresent = std::function<bool(std::string_view genre, std::string_view nom)>;
std::optional<nlohmann::ordered_json> publique(const std::optional<CalquesFullart>& calques,
                                               const CalquePresent& present);
// Les calques reçus d'un pair rendus sûrs, avec son identifiant ; rien quand ils sont abîmés.
std::optional<CalquesFullart> depuis_pair(const nlohmann::json& donnee, std::string_view pair);
std::string adresse(std::string_view genre, std::string_view nom);
std::string adresse_relais(std::string_view pair, std::string_view genre, std::string_view nom);
// Appelé avec le nom d'un calque (sans « .png ») juste avant que son fichier soit créé.
using AvantCreation = std::function<void(const std::string& nom)>;
// Range un calque reçu et rend le nom sous lequel il est rangé ; jamais un autre fichier de même
// nom n'est écrasé. Lève parametres::ValeurInvalide avec la phrase à montrer.
std::string enregistrer_calque(std::string_view genre, std::string_view nom,
                               std::string_view octets, const AvantCreation& avant_creation = {});

}  // namespace tessilombe::fullart
