// La réserve de cartes pré-tirées et son pré-chargeur : un travailleur de fond (« reserve »)
// prépare poliment des cartes d'avance pour qu'un paquet prenne les siennes sans attendre
// Wikipédia. Il travaille sous la moitié de la réserve visée, sur demande, ou tant qu'une
// ouverture rationnée attend une réserve complète ; ses requêtes partent en arrière-plan sous un
// plafond horaire tenu en base ; après un échec il attend, de plus en plus longtemps ; il cède
// toujours le passage à l'utilisateur.
//
// La réserve rationne aussi les ouvertures de paquets quand le réglage le demande (jetons qui se
// reconstituent avec le temps) et dit aux pages quand le prochain paquet sera prêt.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {
class Travailleur;
}

namespace tessilombe::base {
class Connexion;
}

namespace tessilombe::reserve {

// --- Constantes ----------------------------------------------------------------------------

inline constexpr horloge::Secondes DELAI_DEMARRAGE{15};  // du démarrage au premier tour
inline constexpr horloge::Secondes ATTENTE_REPOS{30};    // d'un travailleur qui n'a rien à faire
inline constexpr std::int64_t LOT_MAX = 20;              // cartes au plus par tour
inline constexpr double SEUIL_BAS = 0.5;  // seuil de remplissage, fraction de la cible
inline constexpr std::int64_t REQUETES_CYCLE_MIN = 3;
inline constexpr horloge::Secondes ATTENTE_ECHEC_BASE{300};
inline constexpr horloge::Secondes ATTENTE_ECHEC_MAX{14400};
inline constexpr horloge::Secondes RENOUVELLEMENT{3600};  // un stock vidé se refait en une heure
inline constexpr horloge::Secondes LATENCE_MIN{0.2};
inline constexpr horloge::Secondes ATTENTE_ENTRE_CYCLES{5};

// --- Le travailleur ------------------------------------------------------------------------

// Le travailleur « reserve », que la racine du programme possède, démarre et ferme : son fil
// fait les tours du module (rien ne démarre `demarrer_tours` tant que le fil d'avant vit).
commun::Travailleur travailleur();
// Au démarrage du serveur local : annonce la réserve dans la console quand le pré-chargement est
// allumé, puis lance le fil de `fil` (le travailleur du module).
void demarrer_avec_le_serveur(commun::Travailleur& fil);
// Demande l'arrêt et rend la main aussitôt ; un tour en cours finit à sa prochaine requête.
void arreter();
// Réveille le travailleur ; `Demande::Oui` demande aussi un remplissage, même au-dessus du seuil.
enum class Demande { Non, Oui };
void reveiller(Demande demande = Demande::Non);

// Une action de l'utilisateur qui attend Wikipédia (ouverture de paquet, recherche) : tant qu'un
// bloc est ouvert, les travailleurs de fond ne commencent aucun travail. Les blocs s'imbriquent ;
// chaque sortie réveille le travailleur.
class PrioriteUtilisateur {
  public:
    PrioriteUtilisateur();
    ~PrioriteUtilisateur();
    PrioriteUtilisateur(const PrioriteUtilisateur&) = delete;
    PrioriteUtilisateur& operator=(const PrioriteUtilisateur&) = delete;
};
// Blocs ouverts en ce moment ; lu sans verrou par les travailleurs de fond.
std::int64_t utilisateurs();

// --- Prendre et rendre des cartes -------------------------------------------------------------

// Au plus `nombre` cartes prises dans la réserve (complètes d'abord, puis les plus anciennes),
// sans requête ; vide quand le pré-chargement est éteint. Réveille le travailleur s'il en a pris.
// Dans une transaction ouverte sur `conn`, la prise n'est faite qu'à sa validation.
std::vector<Carte> prelever(base::Connexion& conn, std::int64_t nombre);
// Remet en réserve les cartes d'un paquet qui a échoué avant de les ranger ; rend le nombre remis.
// Ne lève jamais.
std::int64_t rendre(const std::vector<Carte>& articles) noexcept;
// Remet en réserve les cartes qu'un paquet avait prises sans les ranger ni les rendre (le
// programme s'est arrêté entre-temps) ; au démarrage seulement. Rend leur nombre.
std::int64_t reprendre_prises();
// Vide la réserve (demande de l'utilisateur) ; rend le nombre de cartes retirées.
std::int64_t vider();

// --- Taille de la réserve et jetons de paquets -------------------------------------------------

std::int64_t paquets_d_avance();   // paquets gardés prêts, capacité du stock de jetons (≥ 1)
horloge::Secondes delai_paquet();  // pour refaire un paquet du stock
std::int64_t cible();              // cartes à garder d'avance
std::int64_t seuil();              // seuil bas, en cartes (≥ 1)
bool bloque_actif();               // l'ouverture est rationnée par le stock
// Jetons disponibles à `maintenant` (rien : l'heure présente).
double jetons_disponibles(std::optional<horloge::InstantReel> maintenant = std::nullopt);
// Un jeton de moins après un paquet ouvert ; rien quand l'ouverture n'est pas rationnée. Lu et
// écrit sur `conn`, dans la transaction qui range le paquet : la lecture et l'écriture du stock
// ne se séparent pas.
void consommer_jeton(base::Connexion& conn,
                     std::optional<horloge::InstantReel> maintenant = std::nullopt);

// Cartes prêtes à ouvrir (avec leurs statistiques quand elles sont voulues), après la purge.
std::int64_t cartes_completes();
// Vrai quand la réserve est pleine et complète.
bool complete();

// --- État et textes ----------------------------------------------------------------------------

struct EtatReserve {
    bool actif = false;
    std::int64_t pretes = 0;
    std::int64_t cible = 0;
    std::int64_t seuil = 0;
    std::int64_t paquets_prets = 0;
    std::int64_t budget_utilise = 0;
    std::int64_t budget_max = 0;
    std::int64_t budget_attente = 0;
    bool en_cours = false;
    std::int64_t echecs = 0;
    std::string derniere_erreur;
    std::int64_t pause = 0;
    std::optional<std::string> plus_ancienne;
    std::optional<horloge::Instant> dernier_remplissage;
    std::int64_t preparees_total = 0;
    bool fil_actif = false;
    bool bloque_actif = false;
    std::int64_t paquets_cible = 0;
    std::int64_t delai_paquet = 0;
    std::optional<double> jetons;
};
// Les clés dans l'ordre des champs.
void to_json(nlohmann::ordered_json& j, const EtatReserve& e);
EtatReserve etat();
// La phrase d'état du panneau de la réserve.
std::string texte_statut(const EtatReserve& e);
// « 45 s », « 12 min », « 3 h 05 ».
std::string duree_lisible(horloge::Secondes duree);

// L'avancement du travail de préparation en cours.
struct AvancementTravail {
    horloge::Secondes reste{0};
    double progression = 0;
    std::int64_t gain = 0;
    std::string type;  // "tirage" ou "stats"
    std::string phase;
};
std::optional<AvancementTravail> reste_travail();

// --- Attentes et état de l'ouverture -----------------------------------------------------------

// L'attente jusqu'à ce que la réserve tienne `voulues` cartes complètes.
horloge::Secondes estimer_attente_cartes(
    std::int64_t voulues, std::optional<horloge::InstantReel> maintenant = std::nullopt);
// L'attente jusqu'aux cartes complètes d'un paquet.
horloge::Secondes estimer_attente_paquet(
    std::optional<horloge::InstantReel> maintenant = std::nullopt);
// L'attente jusqu'à une réserve pleine et complète.
horloge::Secondes estimer_attente(std::optional<horloge::InstantReel> maintenant = std::nullopt);

struct StatutOuverture {
    bool bloque = false;
    std::optional<std::int64_t> prets;
    std::int64_t capacite = 0;
    std::int64_t secondes = 0;
    std::int64_t minutes = 0;
    std::int64_t reste = 0;
    std::string texte;
    std::string raison;
    std::optional<double> progression;
    bool en_cours = false;
};
void to_json(nlohmann::ordered_json& j, const StatutOuverture& s);
// Peut-on ouvrir un paquet maintenant, et dans combien de temps le suivant.
StatutOuverture statut_ouverture(std::optional<horloge::InstantReel> maintenant = std::nullopt);

}  // namespace tessilombe::reserve
