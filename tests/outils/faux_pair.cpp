/*
 * Plays a signed peer on top of FauxTcp. Each connection runs servir on the server's thread, which
 * reads one request, records its target, asks the script for an answer and sends it back signed.
 * The mutex guards the script and the recorded paths, which the test's thread may use meanwhile.
 */
#include "outils/faux_pair.hpp"

#include "tessilombe/base.hpp"
#include "tessilombe/p2p_annuaire.hpp"

namespace tests {

namespace identite = tessilombe::p2p_identite;

FauxPairSigne::FauxPairSigne(Script script, char graine)
    : identite_(std::string(32, graine)), script_(std::move(script)) {
    // Started last, because a connection may call servir as soon as the server exists. serveur_ is
    // also the last member declared, so it is destroyed first and its thread ends while the other
    // members are still alive.
    serveur_ = std::make_unique<FauxTcp>([this](ClientTcp& client) { servir(client); });
}

void FauxPairSigne::inscrire() const {
    identite::ValeursFiche valeurs;
    valeurs.pseudo = "Faux pair";
    valeurs.collection = "Collection du faux pair";
    valeurs.cartes = 3;
    valeurs.profil = true;
    valeurs.collection_ok = true;
    valeurs.transport = "local";
    valeurs.adresse = serveur_->adresse();
    identite::Fiche fiche = identite::creer_fiche(identite_, valeurs);
    auto conn = tessilombe::base::connexion_rapide();
    tessilombe::p2p_annuaire::fusionner(conn, fiche, std::nullopt,
                                        tessilombe::p2p_annuaire::Fusion::Forcee);
}

std::vector<std::string> FauxPairSigne::chemins() const {
    std::lock_guard garde(verrou_);
    return chemins_;
}

void FauxPairSigne::changer_script(Script script) {
    std::lock_guard garde(verrou_);
    script_ = std::move(script);
}

void FauxPairSigne::servir(ClientTcp& client) {
    std::string entete = client.lire_jusqua("\r\n\r\n");
    auto espace = entete.find(' ');
    // In "GET /p2p/x HTTP/1.0" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters are taken:
    // "/p2p/x".
    std::string cible = entete.substr(espace + 1, entete.find(' ', espace + 1) - espace - 1);
    std::string nonce;
    // The header name with its colon and space is 12 characters long, and the nonce is the 32 that
    // follow. Without the header, the answer is signed over an empty nonce.
    if (auto debut = entete.find("X-QX-Nonce: "); debut != std::string::npos)
        nonce = entete.substr(debut + 12, 32);
    ReponsePair reponse;
    {
        // The script runs with the lock held, so it must not call chemins or changer_script on
        // this peer: the mutex is not recursive and the thread would block itself.
        std::lock_guard garde(verrou_);
        chemins_.push_back(cible);
        reponse = script_(cible);
    }
    client.ecrire("HTTP/1.0 " + std::to_string(reponse.statut) + " X\r\nContent-Length: " +
                  std::to_string(reponse.corps.size()) + "\r\nX-QX-Sig: " +
                  identite::signer_reponse(identite_, nonce, cible, reponse.corps) + "\r\n\r\n" +
                  reponse.corps);
}

}  // namespace tests
