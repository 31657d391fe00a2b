// État d'une connexion, partagé entre la boucle du serveur et le fil de sa requête.
// Réservé à la couche HTTP : c'est le seul endroit où les types de Beast apparaissent.
//
// Vie d'une connexion ; chaque phase a un seul propriétaire, qui seul touche à la prise :
//
// clang-format off
//   Tete (boucle) ──► Traitement (fil de requête) ──► Vidange (boucle) ──► fermée
//     │ délai de la requête, fin, erreur │ rien d'autre à lire    │ octets ou durée épuisés,
//     └──────────────────────────────────┴────────────────────────┴─ fin du pair ─► fermée
// clang-format on
//
// La phase Tete compte aussi le corps que la boucle lit avant la requête (ce que la préparation
// admet, ou sans elle la prélecture commune), sous le même délai et sous l'échéance du débit.
//
// La requête s'exécute sur le fil qui faisait tourner la boucle quand sa tête est arrivée ; la
// boucle passe alors à un autre fil si la requête dure. Le fil de la requête ferme lui-même une
// connexion dont la requête est lue jusqu'au bout et qui n'a plus rien en attente ; sinon la
// boucle vide ce que le pair envoie encore, puis ferme. Seule exception à la règle du
// propriétaire unique : à l'arrêt, la prise d'une requête en traitement est coupée (shutdown), ce
// qui réveille son fil sans toucher à l'objet prise ; le verrou du registre de la boucle sépare
// cette coupure de la fermeture par le fil.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/http.hpp"

namespace tessilombe::http {

using Horloge = std::chrono::steady_clock;

struct Connexion::Etat {
    enum class Phase { Tete, Traitement, Vidange };

    Etat(boost::asio::ip::tcp::socket s, const Limites& l)
        : prise(std::move(s)),
          limites(l),
          acceptee(Horloge::now()),
          fin_requete(acceptee + l.delai),
          echeance_debit(l.debit_minimum == 0 ? Horloge::time_point::max()
                                              : acceptee + l.grace_debit) {}

    // `octets` du corps viennent d'arriver : l'échéance du débit avance du temps qu'ils valent
    // au débit minimum, sans dépasser d'une fenêtre l'instant présent (ni, pendant la grâce, sa
    // fin). Une échéance déjà passée repart d'ici : le retard était celui du lecteur, pas du pair.
    void noter_corps(std::uint64_t octets, Horloge::time_point maintenant) {
        if (limites.debit_minimum == 0 || octets == 0) return;
        auto couverts = std::chrono::microseconds(octets * 1000000 / limites.debit_minimum);
        auto plafond = std::max(maintenant + limites.fenetre_debit, acceptee + limites.grace_debit);
        echeance_debit = std::min(std::max(echeance_debit, maintenant) + couverts, plafond);
    }

    boost::asio::ip::tcp::socket prise;
    boost::beast::flat_buffer tampon;  // octets lus au-delà des en-têtes
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> analyseur;
    std::optional<Requete> requete;  // tête déjà remise à la préparation, sur la boucle
    Limites limites;
    std::string adresse;
    Horloge::time_point acceptee;
    Horloge::time_point fin_requete;  // la tête et le corps doivent être arrivés avant
    // Le prochain octet du corps doit être arrivé avant (noter_corps) ; seul le propriétaire de
    // la phase en cours la touche.
    Horloge::time_point echeance_debit;
    Horloge::time_point fin_vidange;   // borne de la vidange après la réponse (boucle)
    std::uint64_t corps_lus = 0;       // octets du corps remis au traitement
    std::size_t reserve = 0;           // part de la prélecture prise par ce corps
    std::size_t part = 0;              // la part où elle est prise (indice, voir serveur.cpp)
    bool reserve_par_adresse = false;  // comptée aussi pour l'adresse du client
    bool sans_place = false;           // corps court admis, sans part : personne ne le lit
    std::string invalide;              // raison d'une tête illisible, vide sinon
    std::string tete_en_attente;       // en-têtes de réponse pas encore envoyés
    std::atomic<Phase> phase{Phase::Tete};
    std::atomic<bool> coupee{false};  // posée par l'arrêt du serveur
    bool perdue = false;              // délai ou erreur vus par le fil de la requête
    bool fermee = false;              // sous le verrou du registre de sa boucle
    std::size_t vidange_restante = 0;
    std::size_t boucle = 0;                            // indice de la boucle qui la porte
    std::list<std::shared_ptr<Etat>>::iterator place;  // dans le registre de cette boucle
};

// La ligne de requête et les en-têtes reçus, tels que les voit le traitement.
Requete requete_recue(const Connexion::Etat& etat);

// La ligne d'état, puis Server (quand `produit` n'est pas vide) et Date : le début de toute
// réponse, chaque ligne finie par CRLF.
std::string tete_de_reponse(int statut, std::string_view produit);

// Fin de requête, sur son fil : envoie les en-têtes encore en attente (une réponse sans corps).
void finir_reponse(Connexion::Etat& etat);

// Ce que la prise a reçu et que personne n'a lu, regardé sans rien consommer ni attendre :
// rien, des octets, ou la fin du pair (fin d'envoi ou remise à zéro, prise rompue).
enum class Recu { Rien, Octets, Fin };
Recu regarder(Connexion::Etat& etat);

}  // namespace tessilombe::http
