// État d'une connexion, partagé entre son fil et le serveur qui peut la couper à l'arrêt.
// Réservé à la couche HTTP : c'est le seul endroit où les types de Beast apparaissent.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "tessilombe/http.hpp"

namespace tessilombe::http {

struct Connexion::Etat {
    explicit Etat(Limites l) : limites(l) {}

    // Chaque connexion a son propre contexte, que seul son fil fait tourner : les opérations
    // sont asynchrones pour porter un délai, mais l'appelant les voit bloquantes.
    boost::asio::io_context contexte;
    boost::beast::tcp_stream flux{contexte};
    boost::beast::flat_buffer tampon;  // octets lus au-delà des en-têtes
    Limites limites;
    std::string adresse;
    bool coupee = false;  // posée par le serveur à l'arrêt, lue par le fil de la connexion

    // Fin d'échange : on signale la fin d'envoi, puis on lit ce que le pair envoie encore un
    // court instant, pour qu'un corps non lu ne transforme pas la fermeture en « reset » qui
    // ferait perdre la réponse au pair.
    void terminer();
};

}  // namespace tessilombe::http
