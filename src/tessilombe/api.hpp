// La couche de requêtes vers Wikipédia et Wikimedia : toute requête du programme vers ces services
// passe par ici, et rien d'autre n'y passe. Elle tient les bonnes manières du programme : un
// User-Agent qui le nomme, une requête à la fois avec une pause entre deux (sauf le mode parallèle
// d'une ouverture de paquet), le ralentissement quand Wikipédia le demande, le refus pendant un
// import en lot, et les mesures de durée qui nourrissent les comptes à rebours.
//
// Le client HTTPS lui-même (libcurl) reste dans api/client_https.hpp ; cet en-tête n'en montre
// rien.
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

#include "tessilombe/refus.hpp"

namespace tessilombe::api {

// ---------------------------------------------------------------------------------------------
// Constantes

inline constexpr double TRAITEMENT =
    0.15;  // secondes de traitement des cartes, une fois par estimation
inline constexpr double DUREE_CACHE_TOP = 21600;  // fraîcheur de la liste des plus vus (6 h)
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

// Paramètres d'une requête, dans l'ordre où ils partent (valeurs déjà en texte).
using Parametres = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------------------------
// Échecs

// Échec d'une requête : réseau, statut d'erreur HTTP, réponse illisible, et les refus de la couche
// (ralentissement, budget épuisé). Qui attrape celui-ci les attrape tous.
class EchecRequete : public Refus {
  public:
    explicit EchecRequete(const std::string& phrase) : Refus(phrase, 502) {}
};

// Aucune réponse complète : connexion, nom d'hôte, certificat, délai, transfert coupé...
class EchecReseau : public EchecRequete {
  public:
    EchecReseau(std::string genre, std::string detail);
    // Nom court du genre d'échec, en français (« délai dépassé », « connexion »...).
    const std::string& genre() const { return genre_; }
    // Le message de libcurl, pour qui veut comprendre.
    const std::string& detail() const { return detail_; }

  private:
    std::string genre_;
    std::string detail_;
};

// Réponse de statut 400 à 599 ; elle porte la réponse pour que l'appelant lise son statut.
class ErreurHttp : public EchecRequete {
  public:
    ErreurHttp(long statut, std::string corps);
    long statut() const { return statut_; }
    const std::string& corps() const { return corps_; }

  private:
    long statut_;
    std::string corps_;
};

// Corps de réponse qui n'est pas du JSON.
class ErreurDecodage : public EchecRequete {
  public:
    using EchecRequete::EchecRequete;
};

// Wikipédia demande de ralentir (429 ou 503), ou un import en lot retient la requête.
class LimiteDebit : public EchecRequete {
  public:
    explicit LimiteDebit(double delai, const std::string& message = {});
    double delai() const { return delai_; }

  private:
    double delai_;
};

// Ralentissement reçu pendant des requêtes simultanées : le mode parallèle s'arrête.
class LimiteParallele : public EchecRequete {
  public:
    explicit LimiteParallele(double delai, const std::string& message = {});
    double delai() const { return delai_; }

  private:
    double delai_;
};

// Erreur « maxlag » de l'API : ses serveurs sont en retard, revenir après `delai` secondes.
class MaxLag : public EchecRequete {
  public:
    explicit MaxLag(double delai, const std::string& message = {});
    double delai() const { return delai_; }

  private:
    double delai_;
};

// Plafond horaire de requêtes d'arrière-plan atteint.
class BudgetEpuise : public EchecRequete {
  public:
    using EchecRequete::EchecRequete;
};

// L'article n'existe plus, ou plus sous ce titre ; ce n'est pas un échec de requête.
class ArticleIntrouvable : public Refus {
  public:
    explicit ArticleIntrouvable(const std::string& phrase) : Refus(phrase, 404) {}
};

// Valeur refusée (adresse hors Wikimedia, fichier trop lourd, trop de redirections...).
class ValeurInvalide : public Refus {
  public:
    using Refus::Refus;
};

// ---------------------------------------------------------------------------------------------
// Modes du fil courant

// Mode arrière-plan d'un fil : partagé entre le bloc et la couche de requêtes du même fil.
struct ModeArrierePlan {
    double pause = 0;  // écart minimal entre la fin de la requête d'avant du fil et la suivante
    // Fin de la dernière requête du fil dans ce mode ; « jamais » (-inf) à l'entrée.
    double derniere = -std::numeric_limits<double>::infinity();
    std::function<void()> avant;  // crochet avant chaque requête (plafonds horaires), ou vide
    std::exception_ptr erreur;    // dernier échec de requête rencontré dans ce mode
    std::optional<double> pause_reseau;  // pause générale réduite à min(PAUSE, ceci)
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
    double ecart = 0.05;  // écart minimal entre deux départs de requêtes
    std::shared_ptr<Arret> arret;
    bool travailleur = false;  // vrai dans un fil auxiliaire du pool
};

// Ce que chaque fil garde pour lui ; un champ jamais écrit vaut sa valeur par défaut.
struct EtatDuFil {
    ModeArrierePlan* arriere = nullptr;  // le mode du bloc en cours, ou aucun
    std::optional<EtatParallele> parallele;
    bool lot = false;  // vrai dans le fil de travail de l'import en lot
};
EtatDuFil& local();

// ---------------------------------------------------------------------------------------------
// Crochets posés par d'autres sous-systèmes (lus à chaque usage ; une fonction vide remet le
// défaut)

// Vrai tant qu'un import en lot tourne ; par défaut, toujours faux.
void remplacer_bloque_par_lot(std::function<bool()> predicat);
// Écouteur des ralentissements (délai en secondes, après plafond) ; par défaut, aucun.
void remplacer_ecouteur_ralentissement(std::function<void(double)> ecouteur);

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
void mesures_zero();
MesuresRequetes mesures();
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
    double chargee_le = 0;                                 // secondes de l'horloge monotone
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
    OptionsArrierePlan(double pause_du_fil, std::function<void()> avant = {},
                       std::optional<double> reseau = std::nullopt)
        : pause(pause_du_fil), avant_requete(std::move(avant)), pause_reseau(reseau) {}
    double pause;
    std::function<void()> avant_requete;
    std::optional<double> pause_reseau;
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

// ---------------------------------------------------------------------------------------------
// Pool de requêtes parallèles

enum class Priorite : int { Urgente = 0, Normale = 1, Statistiques = 2 };

class TacheAnnulee : public std::runtime_error {
  public:
    TacheAnnulee() : std::runtime_error("tâche annulée avant d'avoir commencé") {}
};
class AttenteExpiree : public std::runtime_error {
  public:
    AttenteExpiree() : std::runtime_error("la tâche n'a pas fini à temps") {}
};

namespace detail {
// Issue d'une tâche, à un seul coup : en attente, en cours, puis valeur, échec ou annulation.
class EtatTache {
  public:
    virtual ~EtatTache() = default;
    bool marquer_en_cours();  // faux si la tâche a été annulée
    bool annuler();           // réussit seulement tant qu'elle attend
    bool finie() const;
    void executer();  // appelle la fonction et range sa valeur ou son échec
    void echouer(std::exception_ptr echec);
    // Attend la fin ; relance l'échec rangé, TacheAnnulee ou AttenteExpiree.
    void attendre(std::optional<std::chrono::nanoseconds> delai) const;

  protected:
    virtual void lancer() = 0;

  private:
    enum class Etat { EnAttente, EnCours, Valeur, Echec, Annulee };
    void conclure(Etat etat, std::exception_ptr echec);
    mutable std::mutex verrou_;  // couvre etat_ et echec_
    mutable std::condition_variable fin_;
    Etat etat_ = Etat::EnAttente;
    std::exception_ptr echec_;
};

template <class R>
class ValeurTache : public EtatTache {
  public:
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> valeur;
};

template <class R, class F>
class Tache final : public ValeurTache<R> {
  public:
    explicit Tache(F fonction) : fonction_(std::move(fonction)) {}

  protected:
    void lancer() override {
        if constexpr (std::is_void_v<R>) {
            fonction_();
            this->valeur.emplace(true);
        } else {
            this->valeur.emplace(fonction_());
        }
    }

  private:
    F fonction_;
};
}  // namespace detail

// Résultat en attente d'une tâche soumise au pool.
template <class R>
class Resultat {
  public:
    explicit Resultat(std::shared_ptr<detail::ValeurTache<R>> etat) : etat_(std::move(etat)) {}
    R obtenir() const { return lire(std::nullopt); }
    R obtenir(std::chrono::nanoseconds delai) const { return lire(delai); }
    bool annuler() const { return etat_->annuler(); }
    bool finie() const { return etat_->finie(); }

  private:
    R lire(std::optional<std::chrono::nanoseconds> delai) const {
        etat_->attendre(delai);
        if constexpr (!std::is_void_v<R>) return *etat_->valeur;
    }
    std::shared_ptr<detail::ValeurTache<R>> etat_;
};

// `simultanes` requêtes à la fois, le fil qui soumet compris : simultanes − 1 fils auxiliaires
// prennent les tâches par priorité ; les départs de requêtes sont espacés d'au moins `ecart`.
class Parallele {
  public:
    Parallele(double simultanes, double ecart);
    ~Parallele();  // ferme le pool s'il ne l'est pas, puis rejoint ses fils
    Parallele(const Parallele&) = delete;
    Parallele& operator=(const Parallele&) = delete;

    // Soumet `fonction()` ; sans fil auxiliaire, ou une fois fermé, elle tourne tout de suite ici.
    template <class F>
    auto soumettre(F&& fonction, Priorite priorite = Priorite::Normale) {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto tache = std::make_shared<detail::Tache<R, std::decay_t<F>>>(std::forward<F>(fonction));
        deposer(tache, static_cast<int>(priorite));
        return Resultat<R>(std::move(tache));
    }
    // Annule les tâches pas encore prises et arrête les fils (30 s d'attente au plus chacun).
    void fermer();

    int simultanes() const;
    double ecart() const;
    const std::shared_ptr<Arret>& arret() const;
    // L'état que reçoit un fil mis en mode parallèle par ce pool (travailleur faux).
    EtatParallele etat() const;
    std::size_t nombre_de_fils() const;

  private:
    struct Coeur;
    void deposer(std::shared_ptr<detail::EtatTache> tache, int priorite);
    std::unique_ptr<Coeur> coeur_;
};

namespace detail {
// Crée le pool des réglages, met le fil en mode parallèle ; à la sortie remet l'état d'avant
// puis ferme le pool.
class PorteeParallele {
  public:
    PorteeParallele(std::optional<double> simultanes, std::optional<double> ecart);
    ~PorteeParallele();
    PorteeParallele(const PorteeParallele&) = delete;
    PorteeParallele& operator=(const PorteeParallele&) = delete;
    Parallele& pool() { return pool_; }

  private:
    Parallele pool_;
    std::optional<EtatParallele> ancien_;
};
}  // namespace detail

// Exécute `bloc(Parallele&)` en mode parallèle (PAQUET_SIMULTANEES et PAQUET_ECART par défaut).
template <class Bloc>
decltype(auto) en_parallele(std::optional<double> simultanes, std::optional<double> ecart,
                            Bloc&& bloc) {
    detail::PorteeParallele portee(simultanes, ecart);
    return std::forward<Bloc>(bloc)(portee.pool());
}
template <class Bloc>
decltype(auto) en_parallele(Bloc&& bloc) {
    return en_parallele(std::nullopt, std::nullopt, std::forward<Bloc>(bloc));
}

// ---------------------------------------------------------------------------------------------
// Pour les tests : délais raccourcis et retour à l'état du démarrage.
namespace essais {
struct Delais {
    std::chrono::milliseconds requete{15000};         // connexion et chaque attente de données
    std::chrono::milliseconds telechargement{20000};  // idem pour un téléchargement
    std::chrono::milliseconds total_requete{60000};   // tout un échange de la requête polie
    std::chrono::milliseconds total_telechargement{120000};  // tout un téléchargement
};
void regler_delais(const Delais& delais);
Delais delais();
// Temps, mesures, caches et crochets reviennent à leurs valeurs du démarrage.
void reinitialiser();
}  // namespace essais

}  // namespace tessilombe::api
