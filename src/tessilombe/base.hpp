// Cœur de la base de la collection : le fichier unique `data/collection.db`, ses connexions
// courtes, son schéma (version 21) et ses migrations, le contrôle au lancement avec récupération
// depuis une copie saine, les copies quotidiennes et les lignes de réglages stockées.
//
// Il n'y a pas de réserve de connexions : chaque requête, chaque étape d'un travail de fond ouvre
// la sienne (`connexion_rapide`, ou `connexion_lecture` pour lire seulement), qui se ferme à la fin
// de sa portée ; les écritures se font dans `transaction`. Seul le démarrage passe par
// `connexion`, qui contrôle le fichier en entier ; sa connexion reste ensuite ouverte, sans servir,
// jusqu'à l'arrêt (`garder_en_veille`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/sqlite.hpp"

namespace tessilombe::base {

// Version du schéma (en-tête `user_version`) et marque du programme (`application_id`).
inline constexpr int VERSION_SCHEMA = 21;
inline constexpr std::int64_t ID_APPLICATION = 1364611662;
// Le plus grand identifiant que la base donne à une carte ou à une catégorie : les pages lisent les
// identifiants en nombres JavaScript, exacts jusqu'à 2^53 - 1 seulement.
inline constexpr std::int64_t IDENTIFIANT_MAX = (std::int64_t{1} << 53) - 1;
// Nom du fichier de base des anciennes versions, renommé une fois en `collection.db`.
inline constexpr std::string_view ANCIEN_NOM_BASE = "tessilombe.db";

// Base écrite par une version plus récente du programme : on n'y touche pas.
class BaseTropRecente : public std::runtime_error {
  public:
    explicit BaseTropRecente(const std::string& message) : std::runtime_error(message) {}
};

// --- Connexions ------------------------------------------------------------------------------

// Connexion du programme, sans contrôle du fichier : WAL, attente des verrous 10 s, clés
// étrangères, fonctions SQL `norm`, `signature_carte`, `cle_image_sql`, collation `francais`.
Connexion connexion_rapide();
// La même, en lecture seule jusqu'à sa fermeture (PRAGMA query_only).
Connexion connexion_lecture();
// Ouverture complète du démarrage : contrôle d'intégrité et de la marque du fichier,
// récupération depuis la copie saine la plus récente quand le fichier est abîmé, puis
// migrations. Lève `BaseTropRecente`, `ErreurBase` si la base reste inutilisable, ou l'erreur du
// système de fichiers si les fichiers abîmés ne peuvent pas être déplacés.
Connexion connexion();

// Pose les index de lecture de la collection qui manquent (sans toucher la version du schéma).
void preparer_index(Connexion& conn);
// Garde `conn` ouverte, sans s'en servir, jusqu'à `fermer_connexion_de_veille` (une connexion
// déjà gardée est fermée). Tant qu'elle vit, aucune connexion courte n'est la dernière ouverte sur
// le fichier : sa fermeture ne récrit pas le journal WAL dans la base et n'efface ni -wal ni -shm,
// ce qui coûtait plusieurs synchronisations du disque à chaque requête.
void garder_en_veille(Connexion conn);
// Ferme la connexion gardée, s'il y en a une : à l'arrêt, après les travaux de fond.
void fermer_connexion_de_veille() noexcept;

// Renomme une base restée sous `ANCIEN_NOM_BASE` (et ses compagnons -wal, -shm) ; vrai si fait.
bool migrer_ancien_nom();

// Amène le fichier de `conn` à `VERSION_SCHEMA`, une version par transaction, puis écrit la
// marque du programme. Marche aussi sur une connexion nue (restauration d'une sauvegarde).
void migrer(Connexion& conn);

// Mots normalisés d'une recherche : les 100 premiers caractères, normalisés, 8 mots au plus.
std::vector<std::string> mots_recherche(std::string_view texte);

// Tables tenues par des déclencheurs depuis les cartes (comptes par rang, empreintes des
// signatures) : une restauration ne les recopie jamais, les déclencheurs les refont (casse
// indifférente, comme les noms de SQLite).
bool table_annexe(std::string_view nom);

// Nombre de cartes de la collection hors corbeille.
std::int64_t compter(Connexion& conn);

// --- Copies quotidiennes ---------------------------------------------------------------------

// Copies de `DOSSIER_SAUVEGARDES` (collection_*.db, tessilombe_*.db), la plus ancienne d'abord.
std::vector<std::filesystem::path> lister_sauvegardes();

enum class Forcer { Non, Oui };
// Copie complète de la base quand la collection a des cartes et que la dernière copie a l'âge
// voulu (`SAUVEGARDE_TOUS_LES_JOURS`), puis ne garde que `SAUVEGARDES_GARDEES` copies. Rend le
// chemin de la copie faite, ou rien.
std::optional<std::filesystem::path> sauvegarder(Connexion& conn, Forcer forcer = Forcer::Non);

// --- Lignes de réglages stockées (table `parametres`) -----------------------------------------

// Textes JSON tels que stockés ; ces fonctions ne décodent ni ne vérifient rien.
struct LigneParametre {
    std::string valeur;
    std::optional<std::string> defaut;
};
struct ParametreBrut {
    std::string cle;
    std::string valeur;
    std::optional<std::string> defaut;
};

std::optional<LigneParametre> lire_parametre_brut(Connexion& conn, std::string_view cle);
// Remplace les trois colonnes : sans `defaut`, la valeur de départ stockée devient NULL.
void ecrire_parametre_brut(Connexion& conn, std::string_view cle, std::string_view valeur_json,
                           std::optional<std::string> defaut_json = std::nullopt);
// Toutes les lignes dans une transaction, avec une seule date ; tout ou rien.
void ecrire_parametres_bruts(Connexion& conn, const std::vector<ParametreBrut>& lignes);
// Les mêmes lignes dans la transaction que l'appelant a ouverte sur `conn`.
void inscrire_parametres_bruts(Connexion& conn, const std::vector<ParametreBrut>& lignes);
// Clé -> valeur JSON décodée, par ordre des clés ; lève si une valeur stockée n'est pas du JSON.
nlohmann::ordered_json lister_parametres(Connexion& conn);

}  // namespace tessilombe::base
