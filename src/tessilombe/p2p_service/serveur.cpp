// Le serveur de pairs du programme, vu du nœud.
#include "tessilombe/p2p_serveur.hpp"
#include "tessilombe/p2p_service/interne.hpp"

namespace tessilombe::p2p_service {

namespace {

// Adapts a p2p_serveur::Serveur to the ServeurPairs interface: the wrapper is its sole owner and
// forwards each call to it. The factory below builds the server from a Service and a host and
// port.
class ServeurDuNoeud : public ServeurPairs {
  public:
    explicit ServeurDuNoeud(std::unique_ptr<p2p_serveur::Serveur> serveur)
        : serveur_(std::move(serveur)) {}
    std::uint16_t port() const override { return serveur_->port(); }
    void servir() override { serveur_->servir(); }
    void arreter() override { serveur_->arreter(); }

  private:
    std::unique_ptr<p2p_serveur::Serveur> serveur_;
};

}  // namespace

std::unique_ptr<ServeurPairs> serveur_de_pairs(Service& service, const std::string& hote,
                                               std::uint16_t port) {
    // The lambdas hold the service by reference, so it must outlive the server; each call queries
    // it again instead of using a value captured here.
    p2p_serveur::Noeud noeud{[&service] { return service.identite(); },
                             [&service] { return service.ma_fiche(); }};
    p2p_serveur::Options options;
    options.hote = hote;
    options.port = port;
    return std::make_unique<ServeurDuNoeud>(p2p_serveur::creer_serveur(std::move(noeud), options));
}

}  // namespace tessilombe::p2p_service
