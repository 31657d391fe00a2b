// Les requêtes d'articles du module api : des réponses de Wikipédia aux cartes tirées. Liste des
// plus vus du mois dernier, lots aléatoires avec leurs vues, vues quotidiennes d'un article,
// détails des titres tirés (en série ou par le pipeline parallèle d'une ouverture de paquet),
// statistiques des cartes (modifications, liens entrants, langues) et durée prévue du pipeline.
//
// Tout ce que Wikipédia renvoie est douteux : une adresse passe `adresse_wikimedia`, un entier
// `entier_positif`, et une valeur manquante devient son bouche-trou ou rien, jamais un échec.
// Une page « missing » ou « invalid » ne devient jamais une carte.
//
// Les échéances sont des instants de l'horloge monotone du programme (`horloge::monotone()`).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

namespace tessilombe::commun {
class GroupeFils;
}

namespace tessilombe::wikipedia {

// ---------------------------------------------------------------------------------------------
// Types partagés

// Une page de `query.pages` d'une réponse de l'API Action (format 1), telle que reçue.
using PageWiki = nlohmann::ordered_json;

// Un article candidat : (titre avec des espaces, vues moyennes par jour).
using TitreVues = std::pair<std::string, double>;

// Une carte tirée avant ses détails, faite par le tirage pondéré.
struct TitreTire {
    std::string titre;      // avec des espaces, jamais de soulignés
    std::string code_tire;  // code du rang tiré ; vide : le rang de l'article
    std::string tire_le;    // heure locale du tirage avec son décalage, copiée dans la carte
};

// Vues d'un jour (« AAAAMMJJ ») d'un article.
using VuesParJour = std::map<std::string, std::int64_t>;
// Nombre de modifications d'une page, et vrai quand le service a plafonné son compte.
using Revisions = std::pair<std::int64_t, bool>;
// Nombre de langues d'un article par titre (tel que Wikipédia l'écrit, avec des espaces).
using LanguesParTitre = std::map<std::string, std::int64_t>;
// Taille d'une page en octets par titre, rien quand Wikipédia n'en donne pas d'utilisable.
using TaillesParTitre = std::map<std::string, std::optional<std::int64_t>>;

enum class Langues : bool { Sans, Avec };
enum class Statistiques : bool { Sans, Avec };

// Réponse de Wikipédia qui n'a pas la forme attendue ; ce n'est pas un échec de requête.
class ReponseMalformee : public Refus {
  public:
    explicit ReponseMalformee(const std::string& detail);
};

inline constexpr int MAX_SUITES = 12;     // requêtes au plus par groupe de titres (langues)
inline constexpr int RELECTURES_MAX = 8;  // relectures une à une des vues, au plus, par appel
// Le service ne donne les vues que de ce nombre de pages par réponse, le reste par « continue ».
inline constexpr int VUES_PAR_REPONSE = 5;

// ---------------------------------------------------------------------------------------------
// Carte d'une page

// Les paramètres de la requête de détails, sans sélection de pages (une nouvelle liste à chaque
// appel ; JOURS_VUES, TAILLE_MINIATURE et NB_PHRASES lus maintenant).
Parametres params_details();
// La valeur quand c'est un entier (pas un booléen) d'au moins 0.
std::optional<std::int64_t> entier_positif(const nlohmann::ordered_json& valeur);
// La carte tirée d'une page : rang d'après ses vues, `code_tire` (vide : ce rang) et `tire_le`.
Carte article(const PageWiki& page, std::string_view code_tire, std::string_view tire_le);
// La carte d'une page relue par `details_par_titres`, son rang venant de ses vues.
Carte article_depuis_page(const PageWiki& page, std::string_view tire_le);
// L'adresse montrée par la carte (miniature, sinon image) quand c'est un GIF.
std::optional<std::string> adresse_gif(const Carte& art);
// Clé d'ordre des résultats d'une recherche : l'`index` de la page, 0 sans index.
std::int64_t index_recherche(const PageWiki& page);

// ---------------------------------------------------------------------------------------------
// Détails par titres connus

// Une entrée par titre demandé (les 20 premiers, sans doublon, dans l'ordre) : la page où il
// mène après normalisation et redirections, ou rien (page absente, « missing » ou « invalid »).
// Deux titres qui mènent à la même page partagent la même page. Lève MaxLag, EchecRequete pour
// une autre erreur de l'API, et les échecs de la couche de requêtes.
using DetailsParTitre = std::vector<std::pair<std::string, std::shared_ptr<PageWiki>>>;
// `maxlag` part dans la requête en secondes entières (tronquées vers zéro).
DetailsParTitre details_par_titres(const std::vector<std::string>& titres,
                                   horloge::Secondes maxlag = std::chrono::seconds(5),
                                   int vues_de_secours = RELECTURES_MAX);

// ---------------------------------------------------------------------------------------------
// Vues

// Vrai quand la page n'a aucune vue : pas de relevé, ou aucun jour chiffré (0 est une vue).
bool vues_manquantes(const nlohmann::ordered_json& page);
// Vrai pour un article existant de l'espace principal, hors homonymie, sans aucune vue.
bool vues_a_relire(const nlohmann::ordered_json& page);
// Relit une à une les vues des pages qui en manquent, `maximum` au plus ; s'arrête en silence
// au premier échec. Rend le nombre de relectures qui ont eu une réponse.
int completer_vues(const std::vector<PageWiki*>& pages, int maximum = RELECTURES_MAX);
// Vues quotidiennes d'un article sur les JOURS_VUES jours qui finissent hier ; vide sur 404.
VuesParJour vues_article(const std::string& titre);

// TAILLE_LOT articles au hasard avec leurs vues moyennes ; les pages sans vue sont écartées et
// les vues des autres mémorisées. Les suites de la réponse sont suivies (MAX_SUITES requêtes au
// plus) : sans elles, seules VUES_PAR_REPONSE pages du lot auraient leurs vues.
std::vector<TitreVues> lot_aleatoire();
// Les requêtes que coûte un lot au hasard, suites comprises : celles du dernier lot demandé, sans
// dépasser ce que TAILLE_LOT et VUES_PAR_REPONSE laissent prévoir (seule valeur avant le premier).
// Pour les comptes à rebours, sans requête.
int requetes_par_lot();
// Mémorise les vues des pages (objet ou liste de pages) qui en ont, 800 titres au plus.
void memoriser_vues(const nlohmann::ordered_json& pages);
// Les vues mémorisées d'un titre exact, ou rien.
std::optional<nlohmann::ordered_json> vues_connues(const std::string& titre);

// ---------------------------------------------------------------------------------------------
// Liste des plus vus

// Le mois dernier de la langue LANGUE (ou le mois d'avant s'il n'est pas encore publié), gardé
// 6 heures. Les titres à deux-points et la page d'accueil de la langue sont écartés.
std::vector<TitreVues> charger_top_articles();
bool top_en_cache();
CleTop cle_top();
void vider_cache();
// Charge la liste en arrière-plan après `delai`, dans un fil de `groupe` (« top-prechauffage »,
// que la racine du programme possède, arrête et rejoint) ; rend la main aussitôt. Le futur dit
// quand le préchauffage est fini (ses échecs sont tus) ; l'arrêt du groupe coupe son attente.
std::shared_future<void> prechauffer_top(commun::GroupeFils& groupe,
                                         horloge::Secondes delai = std::chrono::seconds(8));

// ---------------------------------------------------------------------------------------------
// Statistiques d'un article

// Nombre de liens interlangues par titre (groupes de 50, suites suivies MAX_SUITES fois). Une
// page qui n'existe pas ou qui est une redirection (non suivie) est absente.
LanguesParTitre langues_wikipedia(const std::vector<std::string>& titres);
// Pose `nb_langues` sur les cartes dont le titre est connu de Wikipédia ; lève Refus, avant toute
// requête, pour une carte sans titre.
void ajouter_langues(std::vector<Carte>& articles);
// Taille en octets par titre (tel que Wikipédia l'écrit), rien quand la longueur n'est pas un
// entier d'au moins 0 ou que la page est une redirection (non suivie) ; une seule requête pour
// tous les titres (50 au plus). Une page qui n'existe pas est absente.
TaillesParTitre tailles(const std::vector<std::string>& titres);
// Nombre de modifications de la page (service REST de la langue LANGUE).
Revisions nb_revisions(const std::string& titre);
// Nombre d'articles qui renvoient à la page.
std::int64_t nb_liens_entrants(const std::string& titre);

// ---------------------------------------------------------------------------------------------
// Détails des titres tirés, en série

// Une carte par tirage dont le titre revient tel quel dans une réponse, dans l'ordre des tirages,
// par lots de LOT_DETAILS titres espacés de PAUSE ; les langues en plus quand STATS_CARTES.
std::vector<Carte> recuperer_details(const std::vector<TitreTire>& tirages,
                                     Statistiques avec_stats = Statistiques::Avec);

// ---------------------------------------------------------------------------------------------
// Statistiques des cartes (modifications et liens entrants)

// Requêtes qu'il faut encore : une par `nb_revisions` manquant, une par `nb_liens_entrants`.
int stats_manquantes_des(const std::vector<Carte>& articles);
// Vrai pour une réponse HTTP 400, 403 ou 404 : la page n'a pas cette statistique.
bool stats_en_erreur_definitive(const std::exception& erreur);
// Une requête à la fois (à appeler en mode arrière-plan) ; s'arrête au premier échec passager ou
// quand la requête suivante finirait après `echeance`. `rappel` reçoit les requêtes restantes
// après chaque requête. Rend le nombre de requêtes faites.
int completer_stats(std::vector<Carte>& articles, const std::function<void(int)>& rappel = {},
                    std::optional<horloge::Monotone> echeance = std::nullopt);

// Les deux statistiques en attente d'une carte.
struct StatsEnAttente {
    std::optional<Resultat<Revisions>> modifications;
    std::optional<Resultat<std::int64_t>> liens;
};

// Des statistiques en route sur un pool dont la suite est propriétaire.
class SuiteStats {
  public:
    SuiteStats(std::unique_ptr<Parallele> parallele, std::map<std::string, StatsEnAttente> futurs);
    // Range dans les cartes ce qui est arrivé, en attendant le reste jusqu'à `echeance`.
    int attendre(std::vector<Carte>& articles,
                 std::optional<horloge::Monotone> echeance = std::nullopt);
    // Ferme le pool : tâches pas commencées annulées, fils auxiliaires arrêtés.
    void fermer();

    std::unique_ptr<Parallele> parallele;
    std::map<std::string, StatsEnAttente> futurs;  // par titre de carte ; fixé à la construction
};

// Soumet à un nouveau pool (PAQUET_SIMULTANEES, PAQUET_ECART) les statistiques manquantes.
SuiteStats lancer_stats(const std::vector<Carte>& articles);
// Range dans `art` les résultats arrivés avant `echeance` ; une valeur déjà là n'est jamais
// écrasée. Rend le nombre de statistiques rangées (0 à 2).
int ranger_stats(Carte& art, const std::optional<Resultat<Revisions>>& futur_modifications,
                 const std::optional<Resultat<std::int64_t>>& futur_liens,
                 std::optional<horloge::Monotone> echeance);
// Toutes les requêtes soumises d'abord en mode parallèle, puis rangées jusqu'à `echeance`.
int completer_stats_rapide(std::vector<Carte>& articles,
                           std::optional<horloge::Monotone> echeance = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Pipeline parallèle d'une ouverture de paquet

// Cartes prêtes (vues, rang, langues) et statistiques encore en route, dont le pool reste ouvert
// jusqu'au `fermer` de la suite.
std::pair<std::vector<Carte>, SuiteStats> recuperer_paquet_rapide(
    const std::vector<TitreTire>& tirages, Langues avec_langues = Langues::Avec,
    Statistiques avec_statistiques = Statistiques::Avec);
// Le même pipeline, puis la vérification des GIF, l'attente des statistiques jusqu'à `echeance`
// et la fermeture du pool.
std::vector<Carte> recuperer_details_rapide(
    const std::vector<TitreTire>& tirages, Langues avec_langues = Langues::Avec,
    Statistiques avec_statistiques = Statistiques::Avec,
    std::optional<horloge::Monotone> echeance = std::nullopt);
// La vérification des GIF animés des cartes, posée par cette fonctionnalité ; aucune par défaut.
void remplacer_marqueur_gifs(std::function<void(std::vector<Carte>&)> marqueur);
// Vérifie les GIF des cartes par le marqueur posé ; sans marqueur, ne change rien.
void marquer_gifs(std::vector<Carte>& cartes);

// Durée prévue du pipeline, sans requête : (sans les statistiques, avec les statistiques).
std::pair<double, double> simuler_pipeline(double duree, double simultanes, double ecart,
                                           Langues langues = Langues::Avec, double relectures = 0,
                                           double stats = 0);

}  // namespace tessilombe::wikipedia
