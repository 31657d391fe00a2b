// Le nœud du partage entre collectionneurs : un seul objet par programme, que la racine du
// programme possède et donne aux tables des routes qui s'en servent, puis clôt et rejoint dans
// l'arrêt ordonné. Il tient une course du nœud à la fois (son fil « p2p », son serveur de pairs, la
// connexion au port de contrôle de Tor qui garde le service oignon publié), l'état que montre le
// Hall, et la fiche signée du nœud avec son cache de 30 secondes. Il fait aussi le
// bouche-à-oreille et l'ajout d'un collectionneur par invitation.
//
// Les opérations publiques ne lèvent rien pour un problème de réseau ou de Tor d'une course : il se
// lit dans l'état (un nom et une phrase française) et dans une ligne LOGICIEL du journal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tessilombe::p2p_service {

using p2p_identite::Fiche;

// Entre deux republications de la fiche par le fil du nœud.
inline constexpr std::chrono::seconds INTERVALLE_FICHE{600};
// Entre deux passes de bouche-à-oreille.
inline constexpr std::chrono::seconds INTERVALLE_GOSSIP{300};
// Après une publication oignon, le temps que les autres la voient.
inline constexpr std::chrono::seconds DELAI_PRET{90};
// Au moins ce temps entre deux essais de republier le service oignon tant que Tor manque.
inline constexpr std::chrono::seconds INTERVALLE_SURVEILLANCE{20};
// Attente entre deux passes de la boucle du nœud.
inline constexpr std::chrono::seconds ATTENTE_ENTRE_PASSES{15};
// Attente la plus longue du fil du nœud par `arreter`.
inline constexpr std::chrono::seconds ATTENTE_ARRET{5};
// Âge au-delà duquel la fiche du nœud est refaite.
inline constexpr std::chrono::seconds DUREE_CACHE_FICHE{30};
// Longueur affichée la plus grande du nom de collection de la fiche.
inline constexpr int COLLECTION_MAX = p2p_identite::COLLECTION_MAX;
// Pairs interrogés par une passe de bouche-à-oreille.
inline constexpr std::int64_t PAIRS_PAR_PASSE = 5;

// Les états du nœud (le schéma de `service.cpp`) ; en JSON, leur nom ("arrete", "en_ligne"…).
enum class Etat { Arrete, Demarrage, Serveur, EnLigne, Erreur, ErreurTor };
std::string_view nom(Etat etat);

// L'état du nœud pour le Hall : les sept clés de l'état tenu par le nœud, puis quatre calculées à
// l'appel. En JSON, une valeur absente est null.
struct EtatNoeud {
    Etat etat = Etat::Arrete;
    std::string message = "Le partage n'est pas activé.";
    std::optional<std::string> onion;
    std::optional<std::string> adresse;
    std::optional<std::int64_t> port;
    std::optional<std::int64_t> bootstrap;
    std::optional<horloge::InstantReel> publie_le;  // dernière publication oignon
    bool actif = false;
    std::string mode;
    bool pret = false;
    std::optional<std::string> attente;
};
void to_json(nlohmann::ordered_json& json, const EtatNoeud& etat);

// Le serveur de pairs tel que le nœud s'en sert : lié et à l'écoute dès sa création, servi par
// `servir` (qui rend la main après `arreter`, appelé de n'importe quel fil). Celui du programme
// est `p2p_serveur` ; les essais peuvent en donner un autre.
class ServeurPairs {
  public:
    virtual ~ServeurPairs() = default;
    virtual std::uint16_t port() const = 0;
    virtual void servir() = 0;
    virtual void arreter() = 0;
};

class Service;
// Crée le serveur de pairs du nœud sur (hôte, port) ; un port pris lève l'erreur du système.
using FabriqueServeur = std::function<std::unique_ptr<ServeurPairs>(
    Service& service, const std::string& hote, std::uint16_t port)>;

class Service {
  public:
    Service();
    ~Service();  // arrête la course en cours et rejoint ses fils
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // L'identité Ed25519 du nœud, créée au premier besoin ; ses erreurs passent telles quelles.
    std::shared_ptr<const p2p_identite::Identite> identite() const;
    EtatNoeud etat() const;

    // Lance une course quand le partage est allumé et qu'aucun fil du nœud n'est vivant ; vrai
    // quand une course a commencé.
    bool demarrer();
    // Termine la course en cours, quel que soit l'état : le serveur, le service oignon et la boucle
    // s'arrêtent ; attend le fil au plus ATTENTE_ARRET.
    void arreter();
    // Après le changement d'un réglage du partage : arrêt, puis démarrage si le partage est allumé.
    bool appliquer_reglages();
    // Republication de la fiche et bouche-à-oreille tout de suite.
    void reveiller();
    // Oublie la fiche gardée : la prochaine est refaite (et signée par l'identité du moment).
    void vider_cache();

    // La fiche du nœud, celle gardée tant qu'elle a moins de 30 s.
    Fiche ma_fiche();
    // Une fiche neuve, vérifiée puis rangée dans l'annuaire du nœud ; rend la fiche faite.
    Fiche publier_localement();

    // Une passe de bouche-à-oreille vers au plus `n` pairs ; rend le nombre de fiches reçues que
    // l'annuaire a prises. L'arrêt du programme (`clore`) coupe ses requêtes en vol.
    std::int64_t decouvrir(std::int64_t n = PAIRS_PAR_PASSE);
    // L'actualisation demandée par le Hall, sur le fil « hall-actualisation » : la fiche refaite,
    // puis une passe de bouche-à-oreille, leurs échecs tus (la page relit la liste). Une seule à
    // la fois : pendant qu'une tourne, ou une fois le nœud clos, rend faux sans rien lancer. Lève
    // std::system_error quand le fil ne peut pas démarrer.
    bool actualiser_en_fond();
    // Ajoute le collectionneur d'une invitation « qxp1:<identifiant>[@hôte:port] » ; rend sa fiche
    // vérifiée.
    Fiche ajouter_contact(const nlohmann::json& invitation);

    // Au lancement du programme, sur le fil « partage-demarrage » : Tor lancé quand le réglage le
    // demande (mode Tor), puis le nœud quand le partage est allumé, chacun dit dans la console.
    void lancer_au_demarrage();
    // À l'arrêt du programme : plus aucun démarrage ni aucun fil lancé par les groupes du nœud
    // (lancement, actualisation, nœud et son serveur), les requêtes d'un bouche-à-oreille demandé
    // hors du fil du nœud coupées, puis `arreter`.
    void clore();
    // À la fin de l'arrêt du programme : plus d'actualisation, celle en cours rejointe.
    void arreter_actualisation();
    // À la fin de l'arrêt du programme : attend la fin de tous les fils du nœud, ceux d'une course
    // qui a passé le délai d'arrêt compris.
    void rejoindre();

    struct Interne;

  private:
    friend struct Acces;
    std::unique_ptr<Interne> interne_;
};

}  // namespace tessilombe::p2p_service
