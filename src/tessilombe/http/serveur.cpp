// Serveur HTTP synchrone : un fil accepte, chaque connexion a son fil, qui lit la requête, la
// traite et ferme. Les fils sont rejoints (jamais détachés) : ceux qui ont fini à chaque nouvelle
// connexion, tous à l'arrêt, après que le serveur a coupé les connexions encore ouvertes.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "tessilombe/http/interne.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

namespace tessilombe::http {

struct Serveur::Interne {
    struct Active {
        std::shared_ptr<Connexion::Etat> etat;
        std::thread fil;
        std::shared_ptr<std::atomic<bool>> finie;
    };

    net::io_context contexte;
    tcp::acceptor accepteur{contexte};
    Limites limites;
    Traitement traitement;
    std::uint16_t port = 0;

    std::mutex verrou;  // protège `connexions` et `arrete`
    std::list<Active> connexions;
    bool arrete = false;

    void ouvrir(const std::string& adresse, std::uint16_t premier, int nombre);
    void accepter();
    void lancer(std::shared_ptr<Connexion::Etat> etat);
    void ramasser();
    void tout_couper_et_attendre();
};

void Serveur::Interne::ouvrir(const std::string& adresse, std::uint16_t premier, int nombre) {
    auto ip = net::ip::make_address(adresse);
    for (int i = 0; i < nombre; ++i) {
        std::uint16_t essai = static_cast<std::uint16_t>(premier + i);
        beast::error_code erreur;
        accepteur.open(ip.is_v4() ? tcp::v4() : tcp::v6(), erreur);
        if (erreur) throw std::system_error(erreur, "ouverture de l'écoute");
#ifndef _WIN32
        // Sous POSIX, permet de relancer tout de suite après un arrêt ; sous Windows cette
        // option laisserait deux programmes écouter le même port.
        accepteur.set_option(tcp::acceptor::reuse_address(true), erreur);
#endif
        accepteur.bind(tcp::endpoint(ip, essai), erreur);
        if (!erreur) accepteur.listen(net::socket_base::max_listen_connections, erreur);
        if (!erreur) {
            port = accepteur.local_endpoint().port();
            return;
        }
        beast::error_code ignoree;
        accepteur.close(ignoree);
        if (erreur != net::error::address_in_use && erreur != net::error::access_denied) {
            throw std::system_error(erreur, "écoute sur " + adresse + ":" + std::to_string(essai));
        }
    }
    throw PortsOccupes("aucun port libre de " + std::to_string(premier) + " à " +
                       std::to_string(premier + nombre - 1));
}

void Serveur::Interne::accepter() {
    auto etat = std::make_shared<Connexion::Etat>(limites);
    accepteur.async_accept(etat->flux.socket(), [this, etat](beast::error_code erreur) {
        if (!accepteur.is_open()) return;
        if (!erreur) {
            lancer(etat);
        } else {
            // Plus de descripteurs libres, par exemple : on souffle avant de réessayer.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ramasser();
        accepter();
    });
}

void Serveur::Interne::lancer(std::shared_ptr<Connexion::Etat> etat) {
    beast::error_code erreur;
    auto distante = etat->flux.socket().remote_endpoint(erreur);
    if (erreur) return;  // le pair est déjà parti
    etat->adresse = distante.address().to_string();
    auto finie = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard garde(verrou);
    if (arrete) return;
    std::thread fil([this, etat, finie] {
        Connexion connexion(etat);
        try {
            traitement(connexion);
        } catch (...) {
            // Le traitement décide lui-même de ce qu'il journalise ; ici la connexion se ferme.
        }
        etat->terminer();
        *finie = true;
    });
    connexions.push_back({etat, std::move(fil), finie});
}

void Serveur::Interne::ramasser() {
    std::list<Active> finies;
    {
        std::lock_guard garde(verrou);
        for (auto it = connexions.begin(); it != connexions.end();) {
            auto suivante = std::next(it);
            if (*it->finie) finies.splice(finies.end(), connexions, it);
            it = suivante;
        }
    }
    for (auto& active : finies) active.fil.join();
}

void Serveur::Interne::tout_couper_et_attendre() {
    std::list<Active> restantes;
    {
        std::lock_guard garde(verrou);
        arrete = true;
        restantes.swap(connexions);
    }
    for (auto& active : restantes) {
        // Pointeur simple : un gestionnaire jamais lancé reste dans le contexte de la connexion,
        // qu'il ne doit pas garder en vie.
        net::post(active.etat->contexte, [etat = active.etat.get()] {
            etat->coupee = true;
            beast::error_code ignoree;
            etat->flux.socket().shutdown(tcp::socket::shutdown_both, ignoree);
            etat->flux.socket().close(ignoree);
        });
    }
    for (auto& active : restantes) active.fil.join();
}

Serveur::Serveur(const std::string& adresse, std::uint16_t premier_port, int nombre_de_ports,
                 Limites limites, Traitement traitement)
    : interne_(std::make_unique<Interne>()) {
    interne_->limites = limites;
    interne_->traitement = std::move(traitement);
    interne_->ouvrir(adresse, premier_port, nombre_de_ports);
}

Serveur::~Serveur() {
    interne_->tout_couper_et_attendre();
}

std::uint16_t Serveur::port() const {
    return interne_->port;
}

void Serveur::servir() {
    interne_->accepter();
    interne_->contexte.run();
    interne_->tout_couper_et_attendre();
}

void Serveur::arreter() {
    net::post(interne_->contexte, [interne = interne_.get()] {
        beast::error_code ignoree;
        interne->accepteur.close(ignoree);
    });
}

}  // namespace tessilombe::http
