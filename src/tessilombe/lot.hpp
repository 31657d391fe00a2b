// L'importation de cartes en lot : un fichier texte de titres (ou d'adresses) d'articles devient
// une tâche rangée en base (une ligne de tâche, une ligne par titre distinct), qu'un seul fil de
// travail, « importation-lot », demande à Wikipédia par lots de 20 titres, une requête à la fois
// avec une pause de courtoisie. Tout se range au fil de l'eau : une importation interrompue (par
// l'utilisateur, par Wikipédia, par une panne ou par la fermeture du programme) reprend où elle
// s'était arrêtée, dans ce lancement ou un autre. Tant que le fil vit (`actif`), toute autre
// requête vers Wikipédia est refusée. Le fil naît dans le groupe `FilsImportation`, que la racine
// du programme possède et prête aux requêtes ; les commandes qui le lancent le reçoivent.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::lot {

using Json = nlohmann::ordered_json;

inline constexpr int TAILLE_LOT = 20;
inline constexpr std::size_t MAX_OCTETS = 5000000;
inline constexpr std::size_t MAX_LIGNES = 200000;
inline constexpr std::size_t MAX_TITRES = 50000;
inline constexpr std::size_t LONGUEUR_TITRE_MAX = 255;  // points de code
inline constexpr horloge::Secondes PAUSE_MAX{10};
inline constexpr int AVERTISSEMENTS_MAX = 6;
inline constexpr int ECHECS_MAX = 3;
inline constexpr horloge::Secondes ATTENTE_RALENTISSEMENT{20};
inline constexpr horloge::Secondes ATTENTE_ECHEC{5};
inline constexpr horloge::Secondes ATTENTE_MAX{900};  // plus longue attente après un ralentissement

// États d'un titre (colonne `etat` de import_lot_titre).
enum EtatTitre : int {
    A_FAIRE = 0,
    IMPORTE = 1,
    POSSEDE = 2,
    INTROUVABLE = 3,
    IGNORE = 4,
    ERREUR = 5
};

// Une importation ne peut pas démarrer (ou continuer) : le message dit pourquoi (409).
class LotImpossible : public Refus {
  public:
    explicit LotImpossible(const std::string& phrase) : Refus(phrase, 409) {}
};

struct Compteurs {
    std::int64_t lignes = 0;
    std::int64_t vides = 0;
    std::int64_t invalides = 0;
    std::int64_t doublons = 0;
};

struct TitresLus {
    std::vector<std::string> titres;  // clés distinctes, dans l'ordre de leur première ligne
    Compteurs compteurs;
};

// --- Lecture du fichier et essai à blanc -------------------------------------------------------

// Le titre d'une ligne (première lettre pas encore mise en capitale), ou rien.
std::optional<std::string> nettoyer_ligne(std::string_view ligne);
// La clé d'un titre : sa première lettre en capitale complète (« ß » donne « SS »).
std::string cle_du_titre(std::string_view titre);
// Le texte entier du fichier (valeur JSON : tout autre chose qu'un texte est refusé) ; lève
// LotImpossible pour un fichier qui n'est pas un texte ou qui dépasse une limite.
TitresLus lire_titres(const Json& texte);
// Titres des cartes hors corbeille et pas faites à la main.
std::unordered_set<std::string> titres_possedes(base::Connexion& conn);
// Essai à blanc : aucune requête, aucune écriture, aucun verrou.
Json analyser(const Json& texte, bool ignorer_possedes = true);
// (requêtes, durée) prévues pour `nb_titres` titres.
std::pair<std::int64_t, horloge::Secondes> duree_estimee(
    std::int64_t nb_titres, std::optional<horloge::Secondes> pause = std::nullopt);

// --- La tâche ----------------------------------------------------------------------------------

// Le groupe du fil « importation-lot ». Son arrêt sert à deux choses : l'interruption demandée par
// l'utilisateur, que la création ou la reprise suivante baisse (`rouvrir`), et la fermeture du
// programme (`arreter`), que plus rien ne baisse.
class FilsImportation : public commun::GroupeFils {
  public:
    FilsImportation() : GroupeFils("importation-lot") {}
};

// Vrai tant que le fil de travail vit ; sans base ni verrou (chaque page, chaque requête).
bool actif();
// L'heure locale à la seconde avec son décalage (« 2026-12-14T16:05:09+01:00 »).
std::string maintenant();
// Le compte rendu de la fenêtre de progression (trois clés quand il n'y a pas d'importation).
Json etat();
// Crée la tâche et lance le fil dans `fils` ; rend `etat`. Une fois `fils` fermé, la tâche est
// créée sans fil : elle est dite interrompue au lancement suivant.
Json demarrer(FilsImportation& fils, const Json& texte, const Json& nom = "",
              bool ignorer_possedes = true);
Json reprendre(FilsImportation& fils);
// Demande l'arrêt (et attend au plus `attendre` secondes la fin du fil) ; rend `etat`.
Json interrompre(FilsImportation& fils, horloge::Secondes attendre = horloge::Secondes::zero());
// Efface la tâche et ses titres ; les cartes restent.
Json abandonner();

// Démarrage : une tâche restée « en_cours » (lancement fermé pendant le travail) devient
// interrompue. Les erreurs de base sont ignorées.
void initialiser();
// Fermeture : demande l'arrêt pour de bon et rend la main aussitôt ; une création ou une reprise
// qui arrive ensuite ne lance plus rien.
void arreter(FilsImportation& fils);
// Attend au plus `delai` la fin du fil lancé dans ce lancement ; vrai quand il a fini (ou
// qu'aucun n'a été lancé). L'arrêt ordonné s'en sert entre `arreter` et la coupure des requêtes
// vers Wikipédia : la requête en vol range sa réponse et la course finit « interrompu ». Une
// réponse plus lente est coupée, et la course finit de même ; `fils` est rejoint plus tard.
bool attendre_la_fin(horloge::Secondes delai);

// --- Routes ------------------------------------------------------------------------------------

// Les six routes JSON de la table du serveur : "/api/lot/analyser", "/api/lot/demarrer",
// "/api/lot/etat", "/api/lot/interrompre", "/api/lot/reprendre", "/api/lot/abandonner". Celles
// qui lancent ou arrêtent le fil le font dans `fils`.
std::vector<serveur::Route> routes(FilsImportation& fils);

}  // namespace tessilombe::lot
