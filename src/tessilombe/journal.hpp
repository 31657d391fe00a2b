// Journal d'activité : une ligne datée par événement dans journal.log et sur la console, quand
// le réglage JOURNAL_ACTIF est allumé (il est éteint par défaut). Toute fonction d'écriture
// s'appelle de n'importe quel fil, ne lève jamais, et ne coûte qu'une lecture du réglage quand
// le journal est éteint. L'écrivain ne masque rien : les lignes de requête (requete, reseau)
// retirent elles-mêmes les valeurs privées ; tout autre appelant compose un texte sans secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::journal {

// L'ouverture demandée avant tout journal : un état, pas une panne du système.
inline constexpr std::string_view PAS_DE_JOURNAL = "il n'y a pas encore de journal";

// Un fichier plus grand que cette taille est archivé (journal.log.1) avant l'écriture suivante.
inline constexpr std::uintmax_t TAILLE_MAX = 20971520;
// Largeur de la colonne du niveau.
inline constexpr std::size_t LARGEUR_NIVEAU = 9;

// Fixe le début de session (le lancement du programme), imprimé dans chaque en-tête.
void initialiser();
horloge::Instant session_debut();

// Vrai quand le réglage JOURNAL_ACTIF est allumé à cet instant.
bool actif() noexcept;
// Le fichier du journal, relu dans les réglages à chaque appel.
std::filesystem::path chemin();

// Une entrée au niveau donné ; les sauts de ligne du texte donnent des lignes de suite.
void ecrire(std::string_view niveau, std::string_view texte) noexcept;
void humain(std::string_view texte) noexcept;
void logiciel(std::string_view texte) noexcept;
void systeme(std::string_view texte) noexcept;
void erreur(std::string_view texte) noexcept;
// Entrée ERREUR avec le type et le message de l'exception (à appeler dans le bloc catch).
void erreur(std::string_view texte, const std::exception& exception) noexcept;
// Une panne qui ne doit passer sans trace nulle part (une erreur imprévue d'une requête) : entrée
// ERREUR au journal allumé, qui l'affiche aussi ; journal éteint, la même ligne sur la console
// seule. Le texte ne porte que la phrase de l'appelant et l'exception, jamais une demande.
void panne(std::string_view texte) noexcept;
void panne(std::string_view texte, const std::exception& exception) noexcept;
// Le nom propre de la classe d'une exception, sans espace de noms ("invalid_argument").
std::string nom_du_type(const std::exception& exception);

// Une durée comptée en millisecondes, fraction comprise : la forme des durées du journal.
using Millisecondes = std::chrono::duration<double, std::milli>;

// Ligne d'une requête du navigateur, une fois la réponse écrite. `demande` : les champs JSON
// décodés du corps (ordre du corps conservé), ou nullptr. `requete_url` : la chaîne de requête
// sans « ? ».
void requete(std::string_view methode, std::string_view chemin_url, int statut, Millisecondes duree,
             std::string_view type_contenu = {}, const nlohmann::ordered_json* demande = nullptr,
             std::string_view requete_url = {}) noexcept;
// Vrai quand cette requête ne reçoit pas de ligne (suivis automatiques des pages, fichiers).
bool bruyant(std::string_view methode, std::string_view chemin_url,
             std::string_view type_contenu = {}, int statut = 200);
// Vrai quand un nom de champ désigne une valeur privée (code, jeton, secret, contact...).
bool sensible(std::string_view cle);
// Le texte des champs d'une requête, valeurs privées masquées et longues valeurs résumées.
std::string resumer_parametres(std::string_view chemin_url, const nlohmann::ordered_json* demande);

// Paramètres d'une requête Wikipédia, dans leur ordre (le type de la couche de requêtes).
using ParametresRequete = std::vector<std::pair<std::string, std::string>>;
// Ligne WIKIPEDIA d'une réponse reçue de Wikipédia ou de Wikimedia ; `duree_s` en secondes.
void reseau(std::string_view url, const ParametresRequete& params, int statut,
            double duree_s) noexcept;

// État du fichier, pour le bloc du journal de la page de configuration.
struct EtatJournal {
    bool ok = true;
    bool actif = false;
    std::string chemin;
    bool existe = false;  // vrai quand le fichier a au moins un octet
    std::int64_t taille = 0;
    std::int64_t lignes = 0;  // comptées jusqu'à LIGNES_COMPTEES_JUSQUA octets, 0 au-delà
    std::string session;      // début de session, "28/10/2026 22:15:03"
};
void to_json(nlohmann::ordered_json& json, const EtatJournal& etat);
inline constexpr std::int64_t LIGNES_COMPTEES_JUSQUA = 5000000;

// Ce qu'une lecture a rendu : le texte (UTF-8 réparé), la position à redonner la fois suivante,
// la taille du fichier au début de la lecture, et si la lecture est repartie de l'octet 0 (le
// journal a été supprimé, archivé ou raccourci depuis la position donnée).
struct Lecture {
    std::string texte;
    std::int64_t position = 0;
    std::int64_t taille = 0;
    bool repart = false;
};
inline constexpr std::int64_t LECTURE_MAX = 150000;

// Résultat d'une opération qui peut échouer pour l'utilisateur : le message est une phrase.
struct Resultat {
    bool ok = true;
    std::string message;
};

// Aucune de ces opérations ne prend de chemin : elles ne touchent que le journal et son archive.
EtatJournal etat();
// Lit depuis la position `depuis` (-1 : la fin du fichier), au plus `maximum` octets sauf après
// un redépart ; hors d'un redépart, un texte coupé commence au début d'une ligne. Lève
// std::system_error quand le fichier, mesuré, ne peut plus être ouvert ou lu.
Lecture lire(std::int64_t depuis = -1, std::int64_t maximum = LECTURE_MAX);
// Supprime le journal et son archive ; le journal allumé recommence aussitôt par son en-tête.
Resultat supprimer();
// Ouvre le journal avec l'application que le système associe à son type, sans l'attendre.
Resultat ouvrir_dans_le_systeme();

}  // namespace tessilombe::journal
