/*
 * Serves the program's complete route table from a thread of the test and sends it requests over
 * real connections. The constructor creates the server before starting the thread that serves it,
 * and poster and obtenir then talk to the port it reports.
 */
#include "outils/serveur_programme.hpp"

#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"

namespace tests {

ServeurDuProgramme::ServeurDuProgramme(tessilombe::projet::FilsDuProgramme& fils,
                                       std::chrono::seconds delai)
    : local_(tessilombe::serveur::creer_serveur(
          JETON, {false, 0, 1, delai, tessilombe::serveur::GRACE_DEBIT},
          tessilombe::projet::routes_du_programme(fils))),
      fil_([this] { local_->servir(); }) {}

ServeurDuProgramme::~ServeurDuProgramme() {
    // The server is stopped before the join, which would otherwise wait for servir indefinitely.
    local_->arreter();
    fil_.join();
}

std::uint16_t ServeurDuProgramme::port() const {
    return local_->port();
}

ReponseHttp ServeurDuProgramme::poster(const std::string& chemin, const std::string& corps,
                                       Jeton jeton, std::chrono::milliseconds delai) {
    std::vector<std::pair<std::string, std::string>> entetes = {
        {"Content-Type", "application/json"}};
    // Jeton::Sans leaves the header out entirely, to exercise a request without a token.
    if (jeton == Jeton::Avec) entetes.emplace_back("X-Jeton", JETON);
    return echanger(port(), requete_http("POST", chemin, port(), entetes, corps),
                    FinEnvoi::DemiFermeture, delai);
}

ReponseHttp ServeurDuProgramme::obtenir(const std::string& cible) {
    return echanger(port(), requete_http("GET", cible, port()));
}

}  // namespace tests
