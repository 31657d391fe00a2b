// Le vrai programme tué net (kill -9) pendant le tirage en direct d'un paquet qui avait pris des
// cartes à la réserve : au lancement suivant, ces cartes sont de nouveau en réserve.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/carte_essai.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/projet/demarrage.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// Runs the real program twice on one collection folder, killing it the first time and restarting
// it the second, and reads the database from the test process in between. The fake server blocks
// the requests for card details on a shared future, and a promise reports the first one to arrive.
// The kill therefore lands after the cards have left the reserve and before the pack is stored.
// The helpers find the port on the console and the token in the home page, both needed to ask for
// the pack.
std::int64_t compter(const char* sql) {
    auto conn = base::connexion_rapide();
    return conn.valeur<std::int64_t>(sql).value_or(-1);
}

std::uint16_t port_du_serveur(tests::ProgrammeLance& programme) {
    const std::string prefixe = "Serveur local : http://127.0.0.1:";
    auto ligne = programme.attendre_ligne(prefixe);
    // 0 stands for a start line that never came; the test checks for it before using the port.
    if (!ligne) return 0;
    return static_cast<std::uint16_t>(std::stoi(ligne->substr(prefixe.size())));
}

std::string jeton_de_la_page(std::uint16_t port) {
    auto page = tests::echanger(port, tests::requete_http("GET", "/", port)).corps;
    const std::string marque = "<meta name=\"jeton\" content=\"";
    auto debut = page.find(marque);
    if (debut == std::string::npos) return {};
    debut += marque.size();
    return page.substr(debut, page.find('"', debut) - debut);
}

// Relâche les requêtes retenues par le faux serveur avant qu'il ne s'arrête, même en cas d'échec.
struct Relache {
    std::promise<void>& promesse;
    // A promise can be fulfilled only once, and a second set_value would throw out of this
    // destructor and end the test binary, so nothing else may release it.
    ~Relache() { promesse.set_value(); }
};

}  // namespace

TEST(PaquetInterrompu, LesCartesPrisesALaReserveReviennentApresUnArretBrutal) {
    std::promise<void> liberer;
    // Shared, because several server threads may wait on it at once.
    std::shared_future<void> libere = liberer.get_future().share();
    std::promise<void> details_demandes;
    std::atomic<bool> premiere{true};
    tests::FauxWikipedia faux;
    // Declared after faux, hence destroyed before it: the blocked handlers are let go before the
    // server is torn down.
    Relache relache{liberer};
    faux.definir_modele(tests::modele_articles_modestes());
    faux.traiter({"fr.wikipedia.org", "/w/api.php"},
                 [&](const tests::RequeteRecue& requete) -> std::optional<tests::ReponseScriptee> {
                     if (!requete.parametre("titles")) return std::nullopt;
                     // The exchange lets only the first request fulfil the promise; a second
                     // attempt would throw.
                     if (premiere.exchange(false)) details_demandes.set_value();
                     libere.wait();
                     return std::nullopt;
                 });
    faux.installer_environnement();

    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::filesystem::create_directories(collection.racine() / "bin");  // aucun navigateur
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    {
        auto conn = base::connexion_rapide();
        // A divine pack takes nothing from the reserve, so it must not come up here.
        tests::regler_parametre(conn, "GODPACK_UN_SUR", "0");
        tests::regler_parametre(conn, "OUVRIR_NAVIGATEUR", "false");
        tests::regler_parametre(conn, "PORT_SERVEUR", std::to_string(tests::port_libre()));
        std::vector<Carte> cartes;
        for (const char* ville : {"Arles", "Brest", "Caen"})
            cartes.push_back(tests::carte_de_ville(ville));
        // Three cards do not fill a pack, which forces live requests for the rest and leads the
        // opening to the blocked point.
        ASSERT_EQ(base::reserve_ajouter(conn, cartes), 3);
    }
    const std::string path = (collection.racine() / "bin").string();

    {
        tests::ProgrammeLance programme(collection.racine(), path);
        auto port = port_du_serveur(programme);
        ASSERT_NE(port, 0) << programme.console();
        auto jeton = jeton_de_la_page(port);
        ASSERT_FALSE(jeton.empty());
        // Sent from another thread, since the answer cannot come while the details are held.
        auto paquet = std::async(std::launch::async, [port, jeton] {
            return tests::echanger(
                port, tests::requete_http("POST", "/api/paquet", port, {{"X-Jeton", jeton}}),
                tests::FinEnvoi::DemiFermeture, std::chrono::seconds(120));
        });
        ASSERT_EQ(details_demandes.get_future().wait_for(std::chrono::seconds(120)),
                  std::future_status::ready)
            << programme.console();
        EXPECT_EQ(compter("SELECT COUNT(*) FROM reserve"), 0);  // le paquet a pris les trois
        // Seen from another process, so the taking is already committed and can survive the kill.
        EXPECT_EQ(compter("SELECT COUNT(*) FROM reserve_prises"), 3);

        programme.signaler(SIGKILL);
        // A death by signal is reported as 128 plus its number, so 137 for SIGKILL.
        EXPECT_EQ(programme.attendre_fin(), 128 + SIGKILL);
        EXPECT_EQ(paquet.get().statut, 0);  // aucune réponse : le programme est mort avant
    }
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 0);

    tests::ProgrammeLance relance(collection.racine(), path);
    EXPECT_TRUE(relance.attendre_ligne(
        "Réserve de cartes : 3 cartes d'un paquet interrompu remises en réserve."))
        << relance.console();
    // Unlike SIGKILL, this signal can be handled, and the program is expected to stop in order
    // with code 0.
    relance.signaler(SIGTERM);
    EXPECT_EQ(relance.attendre_fin(), 0) << relance.console();
    EXPECT_EQ(compter("SELECT COUNT(*) FROM reserve"), 3);
    // La table des prises est défaite une fois reprise.
    EXPECT_EQ(compter("SELECT COUNT(*) FROM sqlite_master WHERE name = 'reserve_prises'"), 0);
}
