// Aller-retour signé vers un pair local (transport direct, boucle locale) : requêtes par seconde
// d'appeler_json, et la part du temps prise par la signature (côté pair) et sa vérification.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "outils/dossier_temporaire.hpp"
#include "outils/faux_tcp.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_transport.hpp"

using namespace tessilombe;

namespace {

const p2p_identite::Identite& identite_du_pair() {
    // Built on the first call and shared afterwards, so the id placed in the fiche and the key
    // that signs the replies belong to the same identity.
    static const p2p_identite::Identite cle(std::string(32, '\x33'));
    return cle;
}

const std::string CORPS = R"({"pseudo":"Alice","cartes":1234,"collection":"Ma collection"})";

// Un pair qui signe chaque réponse, comme le serveur de pairs.
void servir(tests::ClientTcp& client) {
    const std::string tete = client.lire_jusqua("\r\n\r\n");
    const auto espace = tete.find(' ');
    // The target lies between the first two spaces: in "GET /p2p/salut HTTP/1.0" they are at 3 and
    // 14, so 10 characters are taken from index 4.
    const std::string cible = tete.substr(espace + 1, tete.find(' ', espace + 1) - espace - 1);
    const auto position = tete.find("X-QX-Nonce: ");
    // 12 is the length of "X-QX-Nonce: ", and the next 32 characters are the nonce; without that
    // header the reply is signed over an empty nonce.
    const std::string nonce = position == std::string::npos ? "" : tete.substr(position + 12, 32);
    client.ecrire(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(CORPS.size()) + "\r\nX-QX-Sig: " +
        p2p_identite::signer_reponse(identite_du_pair(), nonce, cible, CORPS) + "\r\n\r\n" + CORPS);
}

void BM_AllerRetourSigne(benchmark::State& etat) {
    tests::DossierTemporaire dossier;
    config::initialiser(dossier.chemin());
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    tests::FauxTcp pair(servir);
    const p2p_identite::Fiche fiche = {
        .id = identite_du_pair().id(), .transport = "local", .adresse = pair.adresse()};
    const auto debut_boucle = std::chrono::steady_clock::now();
    for (auto _ : etat) {
        auto reponse = p2p_transport::appeler_json(fiche, "/p2p/salut");
        if (reponse.first != 200) etat.SkipWithError("réponse inattendue");
        benchmark::DoNotOptimize(reponse);
    }
    etat.SetItemsProcessed(etat.iterations());
    // Wall time per call, taken by hand because the share below needs it as a number; the minimum
    // of 1 avoids a division by zero.
    const double par_requete =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - debut_boucle).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(etat.iterations(), 1));

    // Le même travail cryptographique seul : une signature et sa vérification par aller-retour.
    const std::string nonce(32, 'a');
    // Runs after the measured loop, so these 200 rounds stay out of the benchmark's own time.
    const int tours = 200;
    const auto debut = std::chrono::steady_clock::now();
    for (int i = 0; i < tours; ++i) {
        auto signature =
            p2p_identite::signer_reponse(identite_du_pair(), nonce, "/p2p/salut", CORPS);
        benchmark::DoNotOptimize(p2p_identite::verifier_reponse(identite_du_pair().id(), nonce,
                                                                "/p2p/salut", CORPS, signature));
    }
    const double crypto =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count() / tours;
    etat.counters["requetes_par_s"] =
        benchmark::Counter(static_cast<double>(etat.iterations()), benchmark::Counter::kIsRate);
    etat.counters["us_signature_verification"] = crypto * 1e6;
    // Both terms are seconds per round trip: 200 µs of crypto in a 1000 µs call gives 0.2.
    etat.counters["part_signature"] = crypto / par_requete;
    // Leaves the temporary folder's configuration before that folder is destroyed on return.
    config::initialiser();
}
// Real time counts the waiting on the socket, which the CPU time of the calling thread would miss;
// the rate counter is divided by it too.
BENCHMARK(BM_AllerRetourSigne)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
