// Pièces internes du cœur de la base, partagées entre ses fichiers (et ses tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tessilombe/base/sqlite.hpp"

namespace tessilombe::base::interne {

// Connexion du programme, réglée et munie des fonctions SQL. `Complet` contrôle d'abord le
// fichier (`verifier`), avant qu'aucun réglage ne l'ait touché.
enum class Controle { Aucun, Complet };
Connexion connecter(Controle controle = Controle::Aucun);
// Délai d'attente d'un verrou des connexions du programme (10 s) ; les tests le raccourcissent.
void regler_attente_verrou(std::chrono::milliseconds delai);

// Crée le dossier (et ses parents) puis le réserve au propriétaire.
void dossier(const std::filesystem::path& chemin);
// Droits du fichier ou du dossier ; un échec du système est sans conséquence.
void proteger(const std::filesystem::path& chemin, std::filesystem::perms droits);
inline constexpr auto DROITS_DOSSIER = std::filesystem::perms::owner_all;
inline constexpr auto DROITS_FICHIER =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Contrôle complet d'un fichier : intégrité rapide, puis marque du programme quand le schéma
// n'est pas vide. Lève une `ErreurBase` marquée « dommage ».
void verifier(Connexion& conn);

// Crée, quand il en manque un, les objets du fichier hors du schéma numéroté (compteurs,
// signatures stockées et leurs déclencheurs, index partiels), et les remplit depuis les cartes.
// Au démarrage, après les migrations ; la version du schéma n'en dit rien.
void assurer_annexes(Connexion& conn);

// Les bits de `situations_cartes`, tenus par les déclencheurs de base/annexes.cpp : ce qui met
// une carte hors corbeille à part de « sans catégorie ».
enum Situation : std::int64_t {
    SITUATION_ANIMEE = 1,
    SITUATION_SANS_ILLUSTRATION = 2,
    SITUATION_DOUBLON = 4,
    SITUATION_RANGEE = 8,
};

// Date et heure locales "AAAAMMJJ_HHMMSS" des noms de fichiers (copies, bases abîmées).
std::string horodatage();

// `chemin` suivi de `suffixe` ("-wal", "-shm", ".partiel"...).
std::filesystem::path avec_suffixe(const std::filesystem::path& chemin, std::string_view suffixe);

// Les migrations jusqu'à `version` seulement : les tests s'en servent pour fabriquer des bases
// des versions anciennes.
void migrer_jusqua(Connexion& conn, int version);

// Ce que rend la fonction SQL `norm` : la clé d'un texte, le texte vide pour toute autre valeur.
std::string normaliser_valeur(const Valeur& valeur);

// Fonctions SQL du magasin de cartes.
Valeur signature_carte(const std::vector<Valeur>& arguments);
Valeur cle_image_sql(const std::vector<Valeur>& arguments);

}  // namespace tessilombe::base::interne
