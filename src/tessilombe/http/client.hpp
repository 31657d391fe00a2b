// Côté client de la couche HTTP : une prise TCP sortante dont chaque attente a son délai, et un
// échange HTTP/1.1 dessus. Aucun type de Boost ne sort d'ici.
#pragma once

#include "tessilombe/http.hpp"

namespace tessilombe::http {

struct RequeteSortante {
    std::string methode = "GET";
    std::string cible;  // chemin et requête, écrits tels quels
    std::string hote;   // valeur de l'en-tête Host
    Entetes entetes;    // après Host, Accept-Encoding et Content-Length, dans cet ordre
    std::optional<std::string> corps;
};

struct ReponseRecue {
    int statut = 0;
    Entetes entetes;
    std::string corps;
};

// Une prise TCP sortante, bloquante pour son fil, dont chaque attente (connexion à une adresse,
// envoi, réception) est bornée par son délai. Les erreurs sont des std::system_error ; un délai
// passé a le code std::errc::timed_out. `couper` peut venir d'un autre fil.
class Prise {
  public:
    explicit Prise(std::chrono::milliseconds delai);
    ~Prise();
    Prise(const Prise&) = delete;
    Prise& operator=(const Prise&) = delete;

    // Résout `hote` (toutes familles) puis essaie chaque adresse dans l'ordre, chacune avec
    // `delai_connexion` ; la dernière erreur passe à l'appelant.
    void connecter(const std::string& hote, std::uint16_t port,
                   std::chrono::milliseconds delai_connexion);
    // Les adresses numériques données, dans l'ordre, sans nouvelle résolution.
    void connecter_adresses(const std::vector<std::string>& adresses, std::uint16_t port,
                            std::chrono::milliseconds delai_connexion);
    std::chrono::milliseconds delai() const;
    // Borne toutes les attentes suivantes (connexion comprise) par une échéance commune : chacune
    // prend au plus son délai et au plus ce qui reste jusqu'à l'échéance, puis rend timed_out.
    void regler_echeance(std::chrono::steady_clock::time_point echeance);

    void envoyer(std::string_view octets);
    // Au plus `taille` octets ; 0 quand le pair a fermé la connexion.
    std::size_t recevoir(char* tampon, std::size_t taille);
    // Adresse numérique du pair connecté (sans crochets).
    std::string adresse_distante() const;

    // Envoie la requête sur la prise connectée et lit une réponse entière, le corps plafonné à
    // `maxi` octets : une longueur annoncée plus grande est refusée avant la lecture du corps
    // (ReponseTropGrande), comme un corps reçu plus long. Aucune redirection n'est suivie, aucun
    // codage de contenu défait. Lève std::system_error (réseau, délai) ou ReponseIllisible.
    ReponseRecue echanger(const RequeteSortante& requete, std::size_t maxi);

    // Coupe la connexion dans les deux sens, depuis n'importe quel fil : une attente en cours se
    // termine, toute opération suivante échoue. La prise est fermée dès qu'aucune opération ne
    // s'en sert plus. Sans effet la seconde fois ; ne lève jamais.
    void couper() noexcept;

    struct Interne;

  private:
    std::unique_ptr<Interne> interne_;
};

// Adresses numériques (IPv4 et IPv6, sans crochets, zone comprise) que le résolveur du système
// donne pour (hote, port), dans son ordre, répétitions comprises ; lève std::system_error.
std::vector<std::string> resoudre(const std::string& hote, std::uint16_t port);

// La réponse annoncée ou reçue dépasse le plafond du corps.
class ReponseTropGrande : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Ce qui est revenu n'est pas une réponse HTTP complète et lisible.
class ReponseIllisible : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Les octets exacts de la requête : ligne de requête HTTP/1.1, Host, Accept-Encoding: identity,
// Content-Length (avec un corps), puis les en-têtes donnés.
std::string ecrire_requete(const RequeteSortante& requete);

}  // namespace tessilombe::http
