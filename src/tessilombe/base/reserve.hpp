// Magasins de la préparation en avance : la réserve de cartes pré-tirées, le seau de jetons des
// ouvertures de paquets, le journal des requêtes d'arrière-plan (plafonds horaires), la file des
// cartes dont les statistiques manquent et l'écriture des statistiques dans les cartes.
//
// Fonctions sans état : chacune reçoit la connexion de l'appelant (`connexion_rapide`), ne l'ouvre
// ni ne la ferme ; chaque écriture est sa propre transaction immédiate (donc jamais appelée dans
// une autre), chaque lecture une seule instruction hors transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::base {

// --- Réserve de cartes pré-tirées ------------------------------------------------------------

// L'instant présent décalé de `decalage_secondes`, en UTC à la seconde : "2026-12-14T16:05:09Z".
// Largeur fixe : l'ordre des textes est celui des instants.
std::string instant_utc(std::int64_t decalage_secondes = 0);

// Range les articles tirés (sans `id`), tous avec la même heure de préparation ; rend le nombre
// de cartes ajoutées. Un article dont l'adresse est déjà en réserve (ou plus haut dans la liste)
// est laissé de côté ; un article que les règles de la table refusent (titre vide ou trop long,
// vues négatives...) aussi, sans empêcher les autres. Toute autre erreur annule toute la liste.
std::int64_t reserve_ajouter(Connexion& conn, const std::vector<Carte>& articles);
// Retire et rend au plus `nombre` cartes préparées depuis moins de `validite_jours` jours : les
// complètes d'abord, puis les plus anciennes. Une seule transaction : deux preneurs ne reçoivent
// jamais la même carte. `tire_le` est vide (l'ouverture donne l'heure du tirage) et `rarete_nom`
// suit les réglages du moment. Les cartes prises restent gardées à part jusqu'à ce qu'elles
// soient rangées (`reserve_prises_rangees`) ou rendues (`reserve_rendre`) ; un démarrage remet en
// réserve celles qu'un arrêt brutal a laissées là (`reserve_reprendre_prises`).
std::vector<Carte> reserve_prelever(Connexion& conn, std::int64_t nombre,
                                    std::int64_t validite_jours);
// Oublie les cartes prises de ces adresses : elles sont dans la collection. Sans transaction à
// elle : à appeler dans celle qui range les cartes.
void reserve_prises_rangees(Connexion& conn, const std::vector<Carte>& cartes);
// Remet en réserve des cartes prises (heure de préparation nouvelle, comme `reserve_ajouter`) et
// les oublie des prises, en une transaction ; rend le nombre de cartes remises.
std::int64_t reserve_rendre(Connexion& conn, const std::vector<Carte>& cartes);
// Remet en réserve, telles qu'elles étaient, les cartes prises qu'aucun paquet n'a rangées ni
// rendues (le programme s'est arrêté entre-temps) ; rend leur nombre. Au démarrage seulement :
// les cartes d'un paquet en cours reviendraient en réserve alors qu'il va les ranger.
std::int64_t reserve_reprendre_prises(Connexion& conn);
// Cartes prises, ni rangées ni rendues.
std::int64_t reserve_compter_prises(Connexion& conn);
// Retire les cartes préparées il y a plus de `validite_jours` jours ; rend leur nombre.
std::int64_t reserve_purger(Connexion& conn, std::int64_t validite_jours);
std::int64_t reserve_vider(Connexion& conn);
// Complète une carte de la réserve ; rien (ou un compte négatif) garde la valeur stockée, et le
// drapeau de plafond ne change qu'avec un nombre de modifications connu.
void reserve_maj_stats(Connexion& conn, std::int64_t identifiant,
                       std::optional<std::int64_t> nb_revisions, bool revisions_plafonnees,
                       std::optional<std::int64_t> nb_liens_entrants);

std::int64_t reserve_compter(Connexion& conn);
// Une carte est complète quand ses modifications et ses liens entrants sont connus.
enum class AvecStats { Oui, Non };
std::int64_t reserve_compter_completes(Connexion& conn, AvecStats avec_stats = AvecStats::Oui);
// `prepare_le` de la carte la plus ancienne ; rien pour une réserve vide.
std::optional<std::string> reserve_plus_ancienne(Connexion& conn);
// Valeurs manquantes : chaque carte compte 1 par compte inconnu (modifications, liens).
std::int64_t reserve_manques_stats(Connexion& conn);
std::int64_t reserve_compter_sans_stats(Connexion& conn);

struct CarteReserveSansStats {
    std::int64_t id = 0;
    std::string titre;
    std::optional<std::int64_t> nb_revisions;
    bool revisions_plafonnees = false;
    std::optional<std::int64_t> nb_liens_entrants;
    bool operator==(const CarteReserveSansStats&) const = default;
};
// Les cartes incomplètes, les plus anciennes d'abord.
std::vector<CarteReserveSansStats> reserve_sans_stats(Connexion& conn, std::int64_t limite = 20);
std::set<std::string> reserve_urls(Connexion& conn);

// --- Seau de jetons et journal des requêtes d'arrière-plan -----------------------------------

// Instants en secondes depuis 1970 (UTC), avec leur fraction, lus sur l'horloge murale.
struct Jetons {
    double jetons = 1000.0;
    double maj = 0.0;
};
// La ligne du seau ; (1000, 0) quand elle manque.
Jetons jetons_lire(Connexion& conn);
// Écrit le stock (jamais moins de 0, NaN compris) et son instant, dans la transaction ouverte
// s'il y en a une ; sans ligne, ne fait rien.
void jetons_ecrire(Connexion& conn, double jetons, double instant);

// Sources du journal : le pré-chargement de la réserve et les statistiques de fond.
inline constexpr std::string_view SOURCE_RESERVE = "reserve";
inline constexpr std::string_view SOURCE_STATS = "stats";
// Au-delà, une entrée du journal n'intéresse plus aucun plafond.
inline constexpr horloge::Secondes RETENTION_REQUETES{7200};

// Note une requête de `source` à l'instant présent, puis oublie les entrées de toutes les sources
// de plus de 7200 s, et celles datées après l'instant présent (horloge remise en arrière).
void reserve_noter_requete(Connexion& conn, std::string_view source = SOURCE_RESERVE);

struct RequetesRecentes {
    std::int64_t nombre = 0;
    std::optional<horloge::InstantReel> plus_ancienne;  // rien seulement quand `nombre` vaut 0
};
// Requêtes de `source` de la `fenetre` passée, bornes comprises ; une entrée datée dans le futur
// ne compte pas : un plafond ne se règle que sur ce qui a eu lieu.
RequetesRecentes reserve_requetes_recentes(Connexion& conn,
                                           horloge::Secondes fenetre = std::chrono::hours(1),
                                           std::string_view source = SOURCE_RESERVE);
// Les instants de cette même fenêtre, le plus ancien d'abord.
std::vector<horloge::InstantReel> reserve_instants(
    Connexion& conn, horloge::Secondes fenetre = std::chrono::hours(1),
    std::string_view source = SOURCE_RESERVE);

// Plafond horaire des requêtes d'un travailleur, compté dans ce journal sous sa source.
struct Budget {
    std::int64_t utilisees = 0;  // requêtes de la source dans les 3600 dernières secondes
    std::int64_t maxi = 0;
    horloge::Secondes attente{0};  // plafond atteint : avant qu'une place se libère (≥ 1 s)
};
Budget budget_horaire(Connexion& conn, std::string_view source, std::int64_t maxi);
// Le crochet d'avant-requête : faux quand le plafond est atteint (rien n'est noté), sinon note
// la requête. Une connexion courte à lui.
bool noter_requete_sous_plafond(std::string_view source, std::int64_t maxi);

// --- File des statistiques manquantes --------------------------------------------------------

// Une carte qui a échoué autant de fois sort de la file des statistiques.
inline constexpr std::int64_t STATS_ESSAIS_MAX = 3;

// Ce qui manque à la prochaine carte : `base` pour la paire (langues, taille), demandée par lots ;
// `revisions` et `liens`, demandés carte par carte.
struct CarteACompleter {
    std::int64_t id = 0;
    std::string titre;
    bool base = false;
    bool revisions = false;
    bool liens = false;
    bool operator==(const CarteACompleter&) const = default;
};
struct CarteSansVues {
    std::int64_t id = 0;
    std::string titre;
    bool operator==(const CarteSansVues&) const = default;
};

// Cartes encore en file des statistiques (hors corbeille, non faites à la main, moins de 3 échecs,
// au moins une des quatre statistiques manquante).
std::int64_t stats_manquantes(Connexion& conn);
// La plus récente d'entre elles.
std::optional<CarteACompleter> prochaine_carte_a_completer(Connexion& conn);
// (id, titre) des plus récentes à qui manquent les langues ou la taille.
std::vector<std::pair<std::int64_t, std::string>> cartes_sans_base(Connexion& conn,
                                                                   std::int64_t limite = 20);
// Un échec de plus pour la carte ; sa transaction.
void noter_echec_stats(Connexion& conn, std::int64_t identifiant);
// Parmi les 200 cartes à 0 vue les plus récentes (hors corbeille, perso et full-art, de la langue
// des réglages), la première que l'appelant n'a pas déjà relue.
std::optional<CarteSansVues> prochaine_carte_sans_vues(
    Connexion& conn, const std::set<std::int64_t>& deja_verifiees = {});
// Toutes les cartes à 0 vue de ces mêmes conditions, sans limite.
std::int64_t compter_sans_vues(Connexion& conn);

// --- Écriture des statistiques d'une carte ---------------------------------------------------

// Les colonnes de statistiques qu'une carte reçoit une à une des travailleurs de fond.
enum class Statistique {
    NbLangues,
    TailleOctets,
    NbRevisions,
    RevisionsPlafonnees,
    NbLiensEntrants
};

// Une valeur donnée, dans l'ordre où l'appelant l'écrit. Un compte rien ou négatif s'écrit NULL
// (à refaire) ; le drapeau de plafond s'écrit 1 pour une valeur non nulle, 0 sinon (rien compris).
struct StatistiqueDonnee {
    Statistique nom;
    std::optional<std::int64_t> valeur;
};
// Écrit ces colonnes de la carte, qu'elle soit à la corbeille ou faite à la main, sans toucher à
// `stats_essais` ; une liste vide n'écrit rien (pas de transaction). Sa transaction.
void enregistrer_stats(Connexion& conn, std::int64_t identifiant,
                       const std::vector<StatistiqueDonnee>& valeurs);

// Valeurs relues pour une carte ; rien laisse la colonne telle quelle.
struct StatsRelues {
    std::optional<std::int64_t>
        vues_total{};  // vues et rang ne s'écrivent qu'avec les deux chiffres
    std::optional<double> vues_moyenne{};
    std::optional<std::string> rarete{};          // un texte vide ne change pas le rang
    std::optional<std::int64_t> taille_octets{};  // négatif : NULL
    std::optional<std::int64_t> nb_langues{};
    std::optional<std::int64_t> nb_revisions{};
    std::optional<bool> revisions_plafonnees{};  // seulement avec `nb_revisions`
    std::optional<std::int64_t> nb_liens_entrants{};
    // Des vues relues donnent aussi à la carte la date de cette mise à jour (à la seconde, locale,
    // sans décalage ; la seconde suivante libre si une carte du même article l'a déjà).
    bool maj_date = true;
};
// Écrit les valeurs relues et remet `stats_essais` à 0 ; vrai quand la ligne de la carte a été
// écrite, faux s'il n'y avait rien à écrire ou pour une carte inconnue, à la corbeille ou faite à
// la main. Sa transaction (les lectures du conflit de date la précèdent).
bool mettre_a_jour_stats_carte(Connexion& conn, std::int64_t identifiant,
                               const StatsRelues& valeurs);

// Relit les cartes des 200 premiers identifiants (corbeille et cartes perso comprises, sans
// catégories ni décor) pour redessiner leurs pieds ; sans ordre, un identifiant répété une fois.
std::vector<Carte> stats_de_cartes(Connexion& conn, const std::vector<std::int64_t>& identifiants);

}  // namespace tessilombe::base
