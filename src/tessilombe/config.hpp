// L'objet des réglages : le seul endroit où se lit chaque réglage, par son nom en majuscules, au
// moment où on en a besoin. Une valeur est remplacée d'un bloc (`appliquer`) et lue sans course
// de données : l'état entier est une valeur immuable publiée par un pointeur partagé atomique, si
// bien que `CODES`, `SEUILS` et `NOMS` apparaissent toujours ensemble, tirés du même `PALIERS`.
//
// Les noms sont vérifiés à la compilation : `config::PORT_SERVEUR()` (lecture typée, par l'en-tête
// de la section du réglage) ou `config::valeur(Reglage::PALIERS)` (valeur JSON, par
// config/reglages.hpp) ; `reglage_nomme("PALIERS")` pour les chemins qui reçoivent un nom en texte
// (page de configuration, synchronisation).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessilombe::config {

enum class Genre { Entier, Reel, Booleen, Texte, Json };

// Un réglage ; ses valeurs ne sont nommées (`Reglage::PALIERS`) que par
// tessilombe/config/reglages.hpp, pour que cet en-tête ne change pas quand un réglage s'ajoute.
enum class Reglage : std::uint16_t;

// Le rang des cartes faites à la main ; il n'est pas un palier de l'échelle.
inline constexpr std::string_view CODE_PERSO = "PERSO";

std::string_view nom(Reglage reglage);
Genre genre(Reglage reglage);
std::optional<Reglage> reglage_nomme(std::string_view nom);

// Dossiers et fichiers du programme, calculés une fois à la création des réglages.
struct Dossiers {
    std::filesystem::path RACINE;
    std::filesystem::path DOSSIER_STATIC;
    std::filesystem::path DOSSIER_TEMPLATES;
    std::filesystem::path DOSSIER_SORTIE;
    std::filesystem::path DOSSIER_EXPORT;
    std::filesystem::path DOSSIER_LOGO;
    std::filesystem::path DOSSIER_ICO;
    std::filesystem::path DOSSIER_SONS;
    std::filesystem::path DOSSIER_PROFIL;
    std::filesystem::path FICHIER_JOURNAL;
    std::filesystem::path DOSSIER_DONNEES;
    std::filesystem::path FICHIER_BASE;
    std::filesystem::path DOSSIER_SAUVEGARDES;
};

// Un barreau de l'échelle des rangs, tiré de `PALIERS`.
struct Palier {
    std::string code;
    double seuil = 0;  // vues moyennes par jour minimales (entier ou réel dans PALIERS)
    std::string nom;
};

// Les trois consultations du rang, toujours issues d'un même `PALIERS`.
struct Rangs {
    std::vector<Palier> paliers;  // ordre de l'échelle, le plus rare d'abord
    std::vector<std::string> CODES;
    std::optional<double> seuil(std::string_view code) const;
    std::optional<std::string> nom(std::string_view code) const;
};

// Crée les réglages avec leurs valeurs de départ pour ce dossier de programme (par défaut le
// dossier de l'exécutable). Les tests s'en servent pour travailler dans un dossier temporaire.
void initialiser(std::optional<std::filesystem::path> racine = std::nullopt);

std::shared_ptr<const Dossiers> dossiers();
std::shared_ptr<const Rangs> rangs();

// Valeur courante (copie) et valeur de départ du réglage.
nlohmann::json valeur(Reglage reglage);
nlohmann::json valeur_de_depart(Reglage reglage);
// Toutes les valeurs de départ, par nom, dans l'ordre de déclaration.
std::vector<std::pair<std::string, nlohmann::json>> valeurs_du_fichier();

// Le seul chemin par lequel une valeur atteint les réglages ; recalcule les rangs pour PALIERS.
// Lève std::invalid_argument pour un nom inconnu et pour un PALIERS dont un barreau n'est pas un
// triplet (code, seuil, nom) : dans ce cas rien n'a changé.
void appliquer(std::string_view nom, nlohmann::json valeur);
void appliquer(Reglage reglage, nlohmann::json valeur);

// Lectures typées ; un réglage réel accepte aussi une valeur entière.
std::int64_t entier(Reglage reglage);
double reel(Reglage reglage);
bool booleen(Reglage reglage);
std::string texte(Reglage reglage);

// Lettres d'un rang (`SYMBOLES_PALIERS`, sinon le code), nom d'un rang (`PERSO_NOM` pour
// CODE_PERSO, sinon `NOMS`, sinon le code), dossier du magasin d'images local.
std::string symbole(std::string_view code);
std::string nom_rang(std::string_view code);
std::filesystem::path dossier_images();

namespace detail {
template <Genre G> struct TypeDe;
template <> struct TypeDe<Genre::Entier> { using type = std::int64_t; };
template <> struct TypeDe<Genre::Reel> { using type = double; };
template <> struct TypeDe<Genre::Booleen> { using type = bool; };
template <> struct TypeDe<Genre::Texte> { using type = std::string; };
template <> struct TypeDe<Genre::Json> { using type = nlohmann::json; };
}  // namespace detail

// Un accesseur par réglage, config::PORT_SERVEUR(), config::PALIERS()..., déclaré par l'en-tête de
// sa section : tessilombe/config/reglages_<section>.hpp.

}  // namespace tessilombe::config
