/*
 * Runs a peer server on its own thread for a test and lets the test steer the record it serves.
 * Requests reach FicheReglable::faire through the node's callback, where they can be held, made to
 * fail or answered with the current values. The free functions build raw requests, send them, read
 * header names from the reply and have signatures checked by a separate Python script. A test that
 * holds requests calls retenir first, then attendre_appels, then liberer.
 */
#include "outils/serveur_pairs_essai.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/refus.hpp"

namespace tests {

namespace p2p_identite = tessilombe::p2p_identite;
namespace p2p_serveur = tessilombe::p2p_serveur;

namespace {

std::string hexadecimal(std::string_view octets) {
    static constexpr char CHIFFRES[] = "0123456789abcdef";
    std::string texte;
    // Read as unsigned so that bytes above 127 do not give a negative index: the byte 0xAB becomes
    // "ab".
    for (unsigned char c : octets) {
        texte += CHIFFRES[c >> 4];
        texte += CHIFFRES[c & 15];
    }
    return texte;
}

}  // namespace

FicheReglable::FicheReglable(std::shared_ptr<const p2p_identite::Identite> identite)
    : identite_(std::move(identite)) {
    valeurs.pseudo = "Alice";
    valeurs.depuis = 1700000000;
    valeurs.collection = "Ma collection Wikipédia";
    valeurs.cartes = 42;
    valeurs.transport = "local";
    valeurs.adresse = "127.0.0.1:9";
}

p2p_identite::Fiche FicheReglable::faire() {
    {
        // The lock covers only the hold, so several calls can build their record at once. valeurs
        // is read outside it and must not be changed while a call is in progress.
        std::unique_lock verrou(verrou_);
        if (retenue_) {
            ++en_attente_;
            // Wakes attendre_appels, which shares signal_ with the held calls; each waiter
            // therefore tests its own condition again.
            signal_.notify_all();
            signal_.wait(verrou, [&] { return !retenue_; });
            --en_attente_;
        }
    }
    // Tested after the hold, so a failure switched on while a call is waiting applies to that
    // call. panne_refus has no effect unless en_panne is set.
    if (en_panne && panne_refus) throw tessilombe::Refus("adresse publique manquante", 503);
    if (en_panne) throw std::runtime_error("adresse publique manquante");
    return p2p_identite::creer_fiche(*identite_, valeurs);
}

void FicheReglable::retenir() {
    std::lock_guard verrou(verrou_);
    retenue_ = true;
}

// Waits with no time limit, so at least `nombre` calls must really arrive while the hold is on.
void FicheReglable::attendre_appels(int nombre) {
    std::unique_lock verrou(verrou_);
    signal_.wait(verrou, [&] { return en_attente_ >= nombre; });
}

void FicheReglable::liberer() {
    {
        std::lock_guard verrou(verrou_);
        retenue_ = false;
    }
    signal_.notify_all();
}

ServeurPairsEssai::ServeurPairsEssai(p2p_serveur::Options options)
    : identite_(std::make_shared<p2p_identite::Identite>(std::string(32, '\x5a'))),
      fiche_(std::make_unique<FicheReglable>(identite_)) {
    // Replaces any clock the caller put in the options, so that horloge() controls the one the
    // server receives.
    options.horloge = horloge_.fonction();
    p2p_serveur::Noeud noeud{[this] { return identite_; }, [this] { return fiche_->faire(); }};
    serveur_ = p2p_serveur::creer_serveur(std::move(noeud), std::move(options));
    // Started last, because the thread uses serveur_ as soon as it runs.
    fil_ = std::thread([this] { serveur_->servir(); });
}

ServeurPairsEssai::~ServeurPairsEssai() {
    // Held calls are released first; otherwise a request still waiting in faire could never
    // finish. The join must come before the members are destroyed, since the thread uses serveur_.
    fiche_->liberer();
    serveur_->arreter();
    fil_.join();
}

std::string requete_pair(std::string_view methode, std::string_view cible, std::string_view nonce,
                         const std::vector<std::pair<std::string, std::string>>& entetes,
                         std::string_view corps) {
    std::string texte = std::string(methode) + " " + std::string(cible) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!nonce.empty()) texte += "X-QX-Nonce: " + std::string(nonce) + "\r\n";
    for (const auto& [nom, valeur] : entetes) texte += nom + ": " + valeur + "\r\n";
    return texte + "\r\n" + std::string(corps);
}

ReponseHttp demander(std::uint16_t port, std::string_view methode, std::string_view cible,
                     std::string_view nonce,
                     const std::vector<std::pair<std::string, std::string>>& entetes,
                     std::string_view corps) {
    return echanger(port, requete_pair(methode, cible, nonce, entetes, corps));
}

std::vector<std::string> noms_des_entetes(const ReponseHttp& reponse) {
    std::vector<std::string> noms;
    auto fin = reponse.brut.find("\r\n\r\n");
    // Skips the status line. In "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n" debut is 17 and fin 21; "A" is
    // taken, debut becomes 23 and the loop stops.
    auto debut = reponse.brut.find("\r\n") + 2;
    while (debut < fin) {
        auto ligne_fin = reponse.brut.find("\r\n", debut);
        noms.push_back(reponse.brut.substr(debut, reponse.brut.find(':', debut) - debut));
        debut = ligne_fin + 2;
    }
    return noms;
}

std::vector<bool> verifier_hors_programme(const std::vector<SignatureAVerifier>& signatures) {
    DossierTemporaire dossier;
    const auto entree = dossier.chemin() / "cas.jsonl";
    const auto sortie = dossier.chemin() / "verdicts.txt";
    {
        // The inner block closes the file, and so flushes it, before the command reads it.
        std::ofstream cas(entree);
        for (const auto& s : signatures) {
            // Target and body travel in hexadecimal because they are raw bytes, and dump() throws
            // on invalid UTF-8.
            cas << nlohmann::json{{"id", s.id},
                                  {"nonce", s.nonce},
                                  {"cible", hexadecimal(s.cible)},
                                  {"corps", hexadecimal(s.corps)},
                                  {"sig", s.signature}}
                       .dump()
                << "\n";
        }
    }
    const std::string commande =
        "/usr/bin/python3 '" +
        (tests::dossier_sources() / "tests/outils/verifier_signature.py").string() + "' < '" +
        entree.string() + "' > '" + sortie.string() + "'";
    if (std::system(commande.c_str()) != 0) throw std::runtime_error("vérification impossible");
    std::vector<bool> verdicts;
    std::ifstream lignes(sortie);
    // One verdict per output line, in the script's order; anything other than exactly "ok" counts
    // as false.
    for (std::string ligne; std::getline(lignes, ligne);) verdicts.push_back(ligne == "ok");
    return verdicts;
}

}  // namespace tests
