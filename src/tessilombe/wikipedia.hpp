// La couche de requêtes vers Wikipédia et Wikimedia : toute requête du programme vers ces services
// passe par ici, et rien d'autre n'y passe. Elle tient les bonnes manières du programme : un
// User-Agent qui le nomme, une requête à la fois avec une pause entre deux (sauf le mode parallèle
// d'une ouverture de paquet), le ralentissement quand Wikipédia le demande, le refus pendant un
// import en lot, et les mesures de durée qui nourrissent les comptes à rebours.
//
// Le client HTTPS lui-même (libcurl) est le module https (https.hpp) ; cet en-tête n'en montre
// rien. Les échecs seuls sont dans wikipedia/erreurs.hpp, le pool de requêtes parallèles dans
// wikipedia/parallele.hpp, les coutures d'essai dans wikipedia/essais.hpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"

namespace tessilombe::wikipedia {

// ---------------------------------------------------------------------------------------------
// Constantes

inline constexpr double TRAITEMENT =
    0.15;  // secondes de traitement des cartes, une fois par estimation
// Fraîcheur de la liste des plus vus (6 h).
inline constexpr horloge::Secondes DUREE_CACHE_TOP{21600};
inline constexpr std::size_t CACHE_VUES_MAX = 800;
inline constexpr int LOT_DETAILS = 20;  // titres au plus par requête de détails

inline constexpr std::string_view DOMAINE_WIKIPEDIA = "wikipedia.org";
inline constexpr std::string_view DOMAINE_WIKIMEDIA = "wikimedia.org";
// Un hôte passe s'il finit par l'un d'eux : les sous-domaines, jamais le domaine nu.
inline constexpr std::array<std::string_view, 2> HOTES_AUTORISES = {".wikipedia.org",
                                                                    ".wikimedia.org"};
// Modèles d'adresses du service REST de Wikimedia ; la requête qui s'en sert les remplit.
inline constexpr std::string_view TOP_URL =
    "https://wikimedia.org/api/rest_v1/metrics/pageviews/top/{langue}.wikipedia/all-access/"
    "{annee}/{mois:02d}/all-days";
inline constexpr std::string_view URL_VUES_ARTICLE =
    "https://wikimedia.org/api/rest_v1/metrics/pageviews/per-article/{projet}/all-access/user/"
    "{titre}/daily/{debut}/{fin}";

// L'instant « jamais » de l'horloge monotone : un siècle avant son origine, plus loin dans le
// passé que toute pause ou tout écart, et assez près pour qu'une durée depuis lui reste
// représentable en nanosecondes.
inline constexpr horloge::Monotone JAMAIS{std::chrono::hours(-24 * 365 * 100)};

// Paramètres d'une requête, dans l'ordre où ils partent (valeurs déjà en texte).
using Parametres = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------------
// Modes du fil courant

// Mode arrière-plan d'un fil : partagé entre le bloc et la couche de requêtes du même fil.
struct ModeArrierePlan {
    // Écart minimal entre la fin de la requête d'avant du fil et la suivante.
    horloge::Secondes pause{0};
    // Fin de la dernière requête du fil dans ce mode ; JAMAIS à l'entrée.
    horloge::Monotone derniere = JAMAIS;
    std::function<void()> avant;  // crochet avant chaque requête (plafonds horaires), ou vide
    std::exception_ptr erreur;    // dernier échec de requête rencontré dans ce mode
    std::optional<horloge::Secondes> pause_reseau;  // pause générale réduite à min(PAUSE, ceci)
};

// L'arrêt d'un pool : levé une fois par le premier ralentissement, jamais baissé.
class Arret {
  public:
    bool est_leve() const { return leve_.load(); }
    // Lève l'arrêt et dit s'il l'était déjà, en une seule étape.
    bool lever() { return leve_.exchange(true); }

  private:
    std::atomic<bool> leve_{false};
};

// État parallèle d'un fil : chaque fil a sa copie, seul l'arrêt est partagé.
struct EtatParallele {
    horloge::Secondes ecart{0.05};  // écart minimal entre deux départs de requêtes
    std::shared_ptr<Arret> arret;
    bool travailleur = false;  // vrai dans un fil auxiliaire du pool
};

// Compteurs de requêtes d'une portée de mesures (wikipedia/mesures.cpp).
struct CompteursMesures;

// Ce que chaque fil garde pour lui ; un champ jamais écrit vaut sa valeur par défaut.
struct EtatDuFil {
    ModeArrierePlan* arriere = nullptr;  // le mode du bloc en cours, ou aucun
    std::optional<EtatParallele> parallele;
    bool lot = false;  // vrai dans le fil de travail de l'import en lot
    // Les mesures à part du travail en cours dans ce fil (et dans les fils de ses pools), ou
    // aucune : ses requêtes ne comptent alors que dans celles du programme.
    std::shared_ptr<CompteursMesures> mesures;
};
EtatDuFil& local();

// ---------------------------------------------------------------------------------------------
// Crochets posés par d'autres sous-systèmes (lus à chaque usage ; une fonction vide remet le
// défaut)

// Vrai tant qu'un import en lot tourne ; par défaut, toujours faux.
void remplacer_bloque_par_lot(std::function<bool()> predicat);
// Écouteur des ralentissements (le délai demandé, après plafond) ; par défaut, aucun.
using EcouteurRalentissement = std::function<void(horloge::Secondes)>;
void remplacer_ecouteur_ralentissement(EcouteurRalentissement ecouteur);

// ---------------------------------------------------------------------------------------------
// Requête polie

// Le User-Agent de toute requête : le programme et le contact du réglage CONTACT.
std::string agent();
// L'adresse de l'API Action de la Wikipédia de la langue LANGUE.
std::string url_api();
// GET poli ; rend la réponse JSON décodée. Lève les échecs de requête ; en arrière-plan, l'échec
// est d'abord rangé dans `erreur` du mode.
nlohmann::ordered_json requete(const std::string& url, const Parametres& params = {});
// `requete` sur l'API Action : rend `query.pages` (objet vide quand il manque).
nlohmann::ordered_json appeler_api(const Parametres& params);

// L'arrêt du programme : les échanges HTTPS en vol sont coupés, les pauses entre requêtes
// finissent, et toute requête suivante échoue aussitôt (EchecRequete « arrêt du programme en
// cours ») : une série de requêtes s'arrête à son prochain pas. Définitif pour le processus.
void couper_les_requetes();

// ---------------------------------------------------------------------------------------------
// Téléchargement gardé d'un fichier Wikimedia : au plus `max_octets` octets, au plus
// `max_redirections` redirections suivies, toutes vérifiées avant d'être demandées.
std::string telecharger(const std::string& url, std::int64_t max_octets, int max_redirections = 3);

// L'adresse telle quelle si c'est une adresse https sur un hôte de Wikipédia ou de Wikimedia.
std::optional<std::string> adresse_wikimedia(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Mesures

struct MesuresRequetes {
    std::int64_t requetes = 0;
    double moyenne = 0;
    double plus_lente = 0;
    std::int64_t simultanees_max = 0;
};
// Les mesures de la portée du fil quand il en a une, sinon celles de tout le programme.
void mesures_zero();
MesuresRequetes mesures();

// Un travail qui ne compte que ses propres requêtes (une ouverture de paquet) : tant que la portée
// vit, les requêtes de ce fil et des fils auxiliaires des pools qu'il ouvre sont comptées à part,
// et `mesures` lue dans ce fil ne voit qu'elles ; celles des autres fils (pré-chargement,
// statistiques de fond) n'y entrent jamais. À la fin, le fil retrouve la portée d'avant.
class PorteeMesures {
  public:
    PorteeMesures();
    ~PorteeMesures();
    PorteeMesures(const PorteeMesures&) = delete;
    PorteeMesures& operator=(const PorteeMesures&) = delete;

  private:
    std::shared_ptr<CompteursMesures> ancienne_;
};
// Durée estimée de `requetes` requêtes envoyées l'une après l'autre (pause : PAUSE par défaut).
double estimer_duree(std::int64_t requetes, std::optional<double> pause = std::nullopt);
// Durée moyenne courante d'une requête (0.5 au départ), et nombre de durées qui l'ont formée.
double latence();
std::int64_t nb_mesures();

// ---------------------------------------------------------------------------------------------
// Caches d'articles (leurs requêtes les remplissent)

struct CleTop {
    std::string langue;
    int annee = 0;
    int mois = 0;
    bool operator==(const CleTop&) const = default;
};
struct EntreeTop {
    horloge::Monotone chargee_le{};                        // sur l'horloge monotone
    std::vector<std::pair<std::string, double>> articles;  // titre, vues moyennes par jour
};
std::optional<EntreeTop> cache_top_lire(const CleTop& cle);
void cache_top_ranger(CleTop cle, EntreeTop entree);  // vide d'abord : une entrée au plus
void cache_top_vider();

// Vues par jour d'une page (objet « jour : nombre ou null »), gardées pour 800 titres au plus.
std::optional<nlohmann::ordered_json> cache_vues_lire(const std::string& titre);
void cache_vues_ranger(const std::string& titre, const nlohmann::ordered_json& vues);

// ---------------------------------------------------------------------------------------------
// Mode arrière-plan du fil courant

struct OptionsArrierePlan {
    OptionsArrierePlan(horloge::Secondes pause_du_fil, std::function<void()> avant = {},
                       std::optional<horloge::Secondes> reseau = std::nullopt)
        : pause(pause_du_fil), avant_requete(std::move(avant)), pause_reseau(reseau) {}
    horloge::Secondes pause;
    std::function<void()> avant_requete;
    std::optional<horloge::Secondes> pause_reseau;
};

namespace detail {
// Pose le mode à la construction et le retire à la destruction (sans remettre un mode d'avant).
class PorteeArrierePlan {
  public:
    explicit PorteeArrierePlan(OptionsArrierePlan options);
    ~PorteeArrierePlan();
    PorteeArrierePlan(const PorteeArrierePlan&) = delete;
    PorteeArrierePlan& operator=(const PorteeArrierePlan&) = delete;
    ModeArrierePlan& mode() { return mode_; }

  private:
    ModeArrierePlan mode_;
};
}  // namespace detail

// Exécute `bloc(ModeArrierePlan&)` avec les requêtes du fil en arrière-plan.
template <class Bloc>
decltype(auto) en_arriere_plan(OptionsArrierePlan options, Bloc&& bloc) {
    detail::PorteeArrierePlan portee(std::move(options));
    return std::forward<Bloc>(bloc)(portee.mode());
}

}  // namespace tessilombe::wikipedia
