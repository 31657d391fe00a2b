// Un faux collectionneur sur 127.0.0.1 pour les essais du client : il répond à chaque requête
// « GET /p2p/… » ce que le script de l'essai donne pour ce chemin, signé de sa clé comme un vrai
// nœud (en-tête X-QX-Sig sur le nonce, le chemin et le corps), et note les chemins demandés.
// Sa fiche, signée elle aussi, s'inscrit dans l'annuaire de la collection courante en transport
// « local » : le réglage P2P_TRANSPORT doit valoir "local" pendant l'essai.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outils/faux_tcp.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tests {

struct ReponsePair {
    int statut = 200;
    std::string corps = "{}";
};

class FauxPairSigne {
  public:
    using Script = std::function<ReponsePair(const std::string& chemin)>;
    explicit FauxPairSigne(Script script, char graine = '\x33');

    const std::string& id() const { return identite_.id(); }
    // Range la fiche signée du pair dans l'annuaire de la collection courante.
    void inscrire() const;
    // Les chemins demandés, requête comprise, dans l'ordre.
    std::vector<std::string> chemins() const;
    void changer_script(Script script);

  private:
    void servir(ClientTcp& client);

    tessilombe::p2p_identite::Identite identite_;
    mutable std::mutex verrou_;  // protège script_ et chemins_
    Script script_;
    std::vector<std::string> chemins_;
    std::unique_ptr<FauxTcp> serveur_;
};

}  // namespace tests
