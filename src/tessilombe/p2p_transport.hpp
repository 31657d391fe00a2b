// Transport entre collectionneurs : adresses « hôte:port » et leur vérification, connexion par le
// proxy SOCKS5 de Tor, client du port de contrôle de Tor (authentification, service oignon,
// progression), et la requête signée vers un pair. Toute erreur est une TransportErreur ou une
// TorErreur (p2p_erreurs.hpp) dont le message est une phrase montrée telle quelle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/p2p_erreurs.hpp"

namespace tessilombe::http {
class Prise;
}
namespace tessilombe::p2p_identite {
class Identite;
struct Fiche;
}  // namespace tessilombe::p2p_identite

namespace tessilombe::p2p_transport {

using p2p::TorErreur;
using p2p::TransportErreur;

// Durées en secondes, fraction permise (un délai de 20,9 s s'annonce « 20 secondes »).
using Secondes = std::chrono::duration<double>;

// Une durée en millisecondes entières pour les attentes du réseau (0 pour une durée négative).
inline std::chrono::milliseconds en_millisecondes(Secondes duree) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duree < Secondes(0) ? Secondes(0)
                                                                                     : duree);
}

// Délai d'une requête qui ne passe pas par Tor, et délai par défaut des connexions.
inline constexpr Secondes DELAI{20};
// Délai d'une requête qui passe par Tor.
inline constexpr Secondes DELAI_TOR{75};
// Pause avant le second essai par Tor.
inline constexpr Secondes PAUSE_ENTRE_ESSAIS{2.0};
// Plafond par défaut du corps d'une réponse (8 Mio).
inline constexpr std::size_t TAILLE_REPONSE_MAX = 8388608;

// --- Mode de connexion ---

// Comment un nœud se joint : par son service oignon, à son adresse publique, ou sur la boucle
// locale (essais, plusieurs nœuds sur un ordinateur).
enum class Mode { Tor, Direct, Local };

// Le mode d'un texte de fiche ou de réglage : "tor", "local", et direct pour tout autre texte.
Mode mode_de(std::string_view texte);
// Le mode de ce nœud, d'après P2P_TRANSPORT lu à l'appel.
Mode mon_mode();

// --- Adresses ---

struct HotePort {
    std::string hote;  // sans les crochets d'une adresse IPv6
    std::uint16_t port = 0;
    bool operator==(const HotePort&) const = default;
};

// « hôte:port » : un nom (lettres, chiffres ASCII, « . », « _ », « - ») ou une adresse IPv6
// entre crochets, puis 1 à 5 chiffres décimaux (de toute écriture) de 1 à 65535. Lève
// TransportErreur « adresse « hôte:port » invalide ».
HotePort analyser_hote_port(std::string_view texte);

// Vrai quand l'adresse numérique (IPv4 ou IPv6, zone « %… » permise) pointe vers Internet : ni
// boucle, ni réseau privé, ni lien local, ni multidiffusion, ni plage réservée. Une adresse IPv4
// logée dans une IPv6 (::ffff:a.b.c.d, NAT64 64:ff9b::/96, 6to4 2002::/16) est jugée par son
// adresse IPv4. Faux pour un texte qui n'est pas une adresse.
bool adresse_publique(std::string_view ip);

enum class Local { Refuse, Autorise };

// Les adresses approuvées de `hote`, dans l'ordre du résolveur : toutes doivent être publiques.
// Avec Local::Autorise, rien n'est résolu ni vérifié (liste vide). Lève TransportErreur
// « hôte introuvable » ou « adresse de pair non publique : refusée ».
std::vector<std::string> verifier_hote_distant(const std::string& hote, std::uint16_t port,
                                               Local local = Local::Refuse);

// --- Ports de Tor ---

// Adresses où chercher les ports de Tor : celle du réglage, puis celle du navigateur Tor tant
// que le réglage vaut sa valeur par défaut. `genre` : "socks" ou "controle".
std::vector<std::string> candidats_tor(std::string_view genre, std::string_view valeur);

// Les proxys SOCKS à essayer, d'après P2P_TOR_SOCKS lu à l'appel ; lève TransportErreur quand le
// réglage n'est pas une adresse valide.
std::vector<HotePort> proxys_socks();

// --- Abandon ---

// Un abandon demandé d'un autre fil (l'arrêt du nœud) : les connexions inscrites sont coupées
// aussitôt, celles qui s'inscrivent ensuite le sont dès leur inscription. Une attente du réseau en
// cours se termine alors en erreur, au lieu d'aller au bout de son délai.
class Abandon {
  public:
    class Inscription {
      public:
        Inscription(Inscription&& autre) noexcept;
        Inscription& operator=(Inscription&&) = delete;
        ~Inscription();

      private:
        friend class Abandon;
        Inscription(Abandon* abandon, std::uint64_t numero) : abandon_(abandon), numero_(numero) {}
        Abandon* abandon_;
        std::uint64_t numero_;
    };

    // `couper` est appelée au plus une fois, sous le verrou de l'abandon, jamais après la fin de
    // l'inscription qu'elle rend.
    Inscription inscrire(std::function<void()> couper);
    void abandonner() noexcept;
    bool abandonne() const noexcept;
    // Attend `duree` à l'horloge du programme, ou moins si l'abandon vient entre-temps ; vrai
    // quand il est venu.
    bool patienter(Secondes duree) const;

  private:
    struct Etat {
        std::map<std::uint64_t, std::function<void()>> coupures;
        std::uint64_t suivant = 0;
        bool abandonne = false;
    };
    // Les coupures inscrites et l'abandon : une coupure s'appelle sous ce verrou, si bien qu'elle
    // ne vient jamais après la fin de son inscription.
    commun::SousVerrou<Etat> etat_;
    mutable std::condition_variable signal_;  // réveille `patienter` à l'abandon
};

// --- Connexions vers un pair ---

// Une connexion HTTP vers un pair, pas encore établie : `connecter` l'établit (directement ou
// par le proxy SOCKS de Tor), puis la requête part sur `prise`.
class ConnexionPair {
  public:
    virtual ~ConnexionPair();
    ConnexionPair(const ConnexionPair&) = delete;
    ConnexionPair& operator=(const ConnexionPair&) = delete;

    virtual void connecter() = 0;
    // La prise du moment ; elle ne change que sur le fil de la connexion.
    http::Prise& prise();
    // Coupe la prise du moment, d'un autre fil ; une prise qui la remplace ensuite l'est aussi.
    void couper() noexcept;
    const std::string& hote() const { return hote_; }
    std::uint16_t port() const { return port_; }
    Secondes delai() const { return delai_; }
    // L'échéance de tout l'échange : aucune attente de la connexion (proxys, SOCKS, requête,
    // réponse) ne va au-delà, quel que soit le délai de chacune.
    void fixer_echeance(std::chrono::steady_clock::time_point echeance);

  protected:
    ConnexionPair(std::string hote, std::uint16_t port, Secondes delai);
    std::string hote_;
    std::uint16_t port_;
    Secondes delai_;
    std::optional<std::chrono::steady_clock::time_point> echeance_;
    // Pour un essai qui change de prise (proxy suivant) pendant qu'un autre fil peut couper.
    void remplacer_prise();

  private:
    struct PriseCourante {
        std::unique_ptr<http::Prise> prise;
        bool coupee = false;
    };
    // La prise du moment et la coupure demandée, qu'une prise remplaçante reçoit aussi.
    commun::SousVerrou<PriseCourante> courante_;
};

// TCP direct, aux seules adresses approuvées quand il y en a (jamais de seconde résolution).
class ConnexionDirecte : public ConnexionPair {
  public:
    ConnexionDirecte(std::string hote, std::uint16_t port, Secondes delai,
                     std::vector<std::string> adresses = {});
    void connecter() override;

  private:
    std::vector<std::string> adresses_;
};

// Par le proxy SOCKS5 de Tor (sans authentification, CONNECT par nom : c'est Tor qui résout).
// Chaque proxy est essayé dans l'ordre ; lève TorErreur.
class ConnexionSocks : public ConnexionPair {
  public:
    ConnexionSocks(std::string hote, std::uint16_t port, std::vector<HotePort> proxys,
                   Secondes delai = DELAI);
    void connecter() override;

  private:
    std::vector<HotePort> proxys_;
};

// --- Requête signée vers un pair ---

// `fiche` : la fiche vérifiée du pair, ou une fiche provisoire dont seuls `id`, `transport` et
// `adresse` sont remplis (seuls lus ici).
struct OptionsRequete {
    std::string methode = "GET";
    std::optional<std::string> corps;
    std::size_t maxi = TAILLE_REPONSE_MAX;
    // Rien : DELAI_TOR par Tor, DELAI sinon. C'est le temps de tout l'échange (essais, pause,
    // connexion, envoi, réponse entière), et la borne de chacune de ses attentes.
    std::optional<Secondes> delai;
    // Coupe la requête en vol quand il est demandé ; une requête abandonnée lève TransportErreur.
    Abandon* abandon = nullptr;
};

struct ReponsePair {
    int statut = 0;
    std::string corps;
};

// La connexion d'un essai, d'après le transport du pair et le nôtre (P2P_TRANSPORT lu à
// l'appel) : SOCKS5 vers son adresse oignon ou son nom, ou TCP direct vers ses seules adresses
// vérifiées publiques (toutes permises en mode local).
std::unique_ptr<ConnexionPair> ouvrir_connexion(const p2p_identite::Fiche& fiche,
                                                Secondes delai = DELAI);

// Une requête vers un pair sous "/p2p/", rendue seulement quand sa réponse est signée par la clé
// de ce pair pour cette requête (nonce, chemin, corps). Par Tor, un échec de connexion a droit à
// un second essai, avec un nouveau nonce, après PAUSE_ENTRE_ESSAIS, si l'échéance de l'échange
// le permet encore ; un abandon coupe aussi la pause. Le statut n'est pas jugé.
ReponsePair requete(const p2p_identite::Fiche& fiche, std::string_view chemin,
                    const OptionsRequete& options = {});

// La même, le corps lu comme un objet JSON (UTF-8 strict).
std::pair<int, nlohmann::json> appeler_json(const p2p_identite::Fiche& fiche,
                                            std::string_view chemin,
                                            const OptionsRequete& options = {});
// La même, les membres de chaque objet gardés dans l'ordre du texte reçu.
std::pair<int, nlohmann::ordered_json> appeler_json_ordonne(const p2p_identite::Fiche& fiche,
                                                            std::string_view chemin,
                                                            const OptionsRequete& options = {});

// --- Port de contrôle de Tor ---

// Client minimal du port de contrôle : lignes terminées par CR LF, réponses « 250 » lues
// jusqu'à la ligne finale, tampon plafonné à 64 Kio. Un seul fil à la fois passe des commandes ;
// `fermer` peut venir d'un autre fil. Le service oignon publié vit tant que la connexion reste
// ouverte. L'hôte doit être une adresse de bouclage : la clé secrète du nœud passe par là.
class TorControle {
  public:
    TorControle(const std::string& hote, std::uint16_t port, Secondes delai = DELAI);
    ~TorControle();
    TorControle(const TorControle&) = delete;
    TorControle& operator=(const TorControle&) = delete;

    // Les textes des lignes de la réponse (sans leurs quatre premiers caractères), la finale
    // comprise ; TorErreur si son code n'est pas 250.
    std::vector<std::string> commande(std::string_view ligne);
    // Aucune authentification, sinon le cookie sûr (SAFECOOKIE, préféré dès que Tor l'offre :
    // Tor y prouve qu'il connaît le cookie), sinon le cookie ; jamais de mot de passe.
    void authentifier();
    // Publie le service oignon du nœud avec sa clé étendue (jamais écrite ni montrée ailleurs)
    // et vérifie que Tor annonce bien l'adresse de cette clé ; rend cette adresse.
    std::string publier(const p2p_identite::Identite& identite, int port_local,
                        int port_virtuel = 80);
    // Valeur de GETINFO `cle`.
    std::string info(std::string_view cle);
    // Progression de l'amorçage de Tor (0 à 100), 0 sans « PROGRESS= ».
    int progression();
    void fermer() noexcept;

  private:
    void envoyer(std::string_view ligne);
    std::string ligne();

    std::unique_ptr<http::Prise> prise_;
    std::string tampon_;
};

}  // namespace tessilombe::p2p_transport
