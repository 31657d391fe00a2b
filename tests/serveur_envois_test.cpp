// Les envois sur le vrai serveur local (127.0.0.1, routes du programme) : des envois lents, plus
// nombreux que les fils de requête, laissent servir une petite requête JSON et finissent au délai
// de la requête ; un corps annoncé plus grand que ce que sa route accepte, ou envoyé sans passer
// les portes, est refusé sans être attendu.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;

namespace {

constexpr const char* JETON_ENVOIS = "JetonDesEnvoisLents0123";

void echo_court(serveur::Echange& echange) {
    auto valeur = echange.lire_json(echange.longueur(), 2000);
    if (!valeur) return;
    echange.repondre(200, {{"ok", true}});
}

const serveur::Route ROUTES_ENVOIS[] = {
    {serveur::Methode::Post, "/essai/echo", echo_court},
};

// Prise cliente vers 127.0.0.1, fermée à la destruction.
class PriseEnvoi {
  public:
    explicit PriseEnvoi(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket");
        try {
            tests::connecter_en_boucle(fd_, port);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    ~PriseEnvoi() { ::close(fd_); }
    PriseEnvoi(const PriseEnvoi&) = delete;
    PriseEnvoi& operator=(const PriseEnvoi&) = delete;

    int fd() const { return fd_; }

    // Faux quand le serveur a déjà fermé.
    bool envoyer(std::string_view octets) {
        while (!octets.empty()) {
            auto n = ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            octets.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Ce qui est arrivé, sans attendre ; `fin` posé quand le serveur a fermé (fin ou remise à
    // zéro).
    void relever() {
        char tampon[4096];
        for (;;) {
            auto n = ::recv(fd_, tampon, sizeof tampon, MSG_DONTWAIT);
            if (n > 0) {
                recu.append(tampon, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fin = true;
            return;
        }
    }

    std::string recu;
    bool fin = false;

  private:
    int fd_;
};

int statut_de(const std::string& brut) {
    if (brut.rfind("HTTP/1.0 ", 0) != 0 || brut.size() < 12) return 0;
    return std::stoi(brut.substr(9, 3));
}

class EnvoisServeur : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier_.chemin()); }
    void TearDown() override {
        if (!serveur_) return;
        serveur_->arreter();
        fil_.join();
    }

    void demarrer(std::chrono::milliseconds delai,
                  std::chrono::milliseconds grace = serveur::Options{}.grace_debit) {
        auto table = projet::routes_du_programme();
        table.ajouter(ROUTES_ENVOIS);
        serveur_ =
            serveur::creer_serveur(JETON_ENVOIS, {false, 0, 1, delai, grace}, std::move(table));
        fil_ = std::thread([this] { serveur_->servir(); });
    }

    std::uint16_t port() const { return serveur_->port(); }

    std::string tete_post(std::string_view chemin, std::uint64_t longueur, bool jeton = true) {
        std::string tete = "POST " + std::string(chemin) +
                           " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(longueur) + "\r\n";
        if (jeton) tete += std::string("X-Jeton: ") + JETON_ENVOIS + "\r\n";
        return tete + "\r\n";
    }

    tests::DossierTemporaire dossier_;
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

// Chaque envoi lent a un jeton valide et une taille admise : c'est la boucle qui l'attend, pas
// un fil de requête. Sans cela, les fils pris attendaient le délai des envois avant de servir la
// requête JSON.
TEST_F(EnvoisServeur,
       DesEnvoisLentsPlusNombreuxQueLesFilsLaissentServirLeJsonPuisFinissentAuDelai) {
    demarrer(3s);
    const std::size_t nombre = http::Limites{}.fils + 8;
    std::vector<std::unique_ptr<PriseEnvoi>> lents;
    for (std::size_t i = 0; i < nombre; ++i) {
        lents.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(lents.back()->envoyer(tete_post("/api/createur/image", 1024 * 1024) + "x"));
    }
    auto goutte = [&] {
        for (auto& lent : lents) {
            lent->relever();
            if (!lent->fin && !lent->envoyer("x")) lent->fin = true;
        }
    };
    goutte();

    PriseEnvoi json(port());
    ASSERT_TRUE(json.envoyer(
        tests::requete_http("POST", "/essai/echo", port(), {{"X-Jeton", JETON_ENVOIS}}, "{}")));
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (!json.fin && std::chrono::steady_clock::now() < limite) {
        pollfd attendu{json.fd(), POLLIN, 0};
        if (::poll(&attendu, 1, 100) > 0) {
            json.relever();
        } else {
            goutte();
        }
    }
    ASSERT_TRUE(json.fin);
    EXPECT_EQ(statut_de(json.recu), 200);
    EXPECT_NE(json.recu.find("{\"ok\":true}"), std::string::npos);
    // La réponse est arrivée avant qu'aucun envoi lent ne finisse.
    for (auto& lent : lents) {
        lent->relever();
        EXPECT_FALSE(lent->fin);
    }

    // Puis le délai de la requête les ferme, sans réponse, même s'ils envoient encore.
    auto encore_ouverts = [&] {
        std::size_t n = 0;
        for (const auto& lent : lents) n += lent->fin ? 0 : 1;
        return n;
    };
    while (encore_ouverts() > 0 && std::chrono::steady_clock::now() < limite) {
        std::vector<pollfd> attendus;
        for (const auto& lent : lents)
            if (!lent->fin) attendus.push_back({lent->fd(), POLLIN, 0});
        if (::poll(attendus.data(), attendus.size(), 100) == 0) goutte();
        for (auto& lent : lents)
            if (!lent->fin) lent->relever();
    }
    EXPECT_EQ(encore_ouverts(), 0u);
    for (const auto& lent : lents) EXPECT_EQ(lent->recu, "");
}

// Quarante importations de sauvegarde au goutte-à-goutte : chacune lit son corps sur son propre
// fil (une archive passe sur le disque, jamais par la boucle). Elles prenaient les 32 fils, et la
// page d'accueil attendait leur fin ; seule une part des fils va maintenant aux envois, les
// suivants sont refusés tout de suite, et la page répond pendant que les admis restent ouverts.
TEST_F(EnvoisServeur, DesImportsLentsPlusNombreuxQueLesFilsLaissentRepondreLaPageDAccueil) {
    tests::CollectionTemporaire collection;
    demarrer(10min, 10min);
    const std::size_t nombre = http::Limites{}.fils + 8;
    std::vector<std::unique_ptr<PriseEnvoi>> lents;
    for (std::size_t i = 0; i < nombre; ++i) {
        lents.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(
            lents.back()->envoyer(tete_post("/api/sauvegardes/importer", 1024 * 1024) + "PK"));
    }
    auto goutte = [&] {
        for (auto& lent : lents) {
            lent->relever();
            if (!lent->fin && lent->recu.empty() && !lent->envoyer("x")) lent->fin = true;
        }
    };
    PriseEnvoi accueil(port());
    ASSERT_TRUE(accueil.envoyer(tests::requete_http("GET", "/", port())));
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (!accueil.fin && std::chrono::steady_clock::now() < limite) {
        pollfd attendu{accueil.fd(), POLLIN, 0};
        if (::poll(&attendu, 1, 100) > 0) {
            accueil.relever();
        } else {
            goutte();
        }
    }
    ASSERT_TRUE(accueil.fin);
    EXPECT_EQ(statut_de(accueil.recu), 200);

    // Les refusés le sont tout de suite, en français ; les autres n'ont rien reçu et restent
    // ouverts.
    std::size_t ouverts = 0;
    for (auto& lent : lents) {
        lent->relever();
        if (lent->recu.empty()) {
            EXPECT_FALSE(lent->fin);
            ++ouverts;
            continue;
        }
        EXPECT_EQ(statut_de(lent->recu), 503);
        EXPECT_NE(
            lent->recu.find(R"({"erreur":"Trop d'envois en cours : réessaie dans un instant."})"),
            std::string::npos)
            << lent->recu;
    }
    EXPECT_GE(ouverts, 1u);
    EXPECT_LE(ouverts, http::Limites{}.fils / 2);
}

// Un corps qui n'arrive plus est coupé au débit minimum, bien avant son délai : celui d'une
// importation lue par son fil (deux heures) comme celui d'une image que lit la boucle (ici dix
// minutes). Aucune réponse : il n'y a plus personne à qui la faire.
TEST_F(EnvoisServeur, UnCorpsSousLeDebitMinimumEstCoupeAvantSonDelai) {
    demarrer(10min, 300ms);
    std::vector<std::unique_ptr<PriseEnvoi>> lents;
    for (const char* chemin : {"/api/sauvegardes/importer", "/api/createur/image"}) {
        lents.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(lents.back()->envoyer(tete_post(chemin, 1024 * 1024) + "x"));
    }
    const auto limite = std::chrono::steady_clock::now() + 60s;
    for (auto& lent : lents) {
        while (!lent->fin && std::chrono::steady_clock::now() < limite) {
            pollfd attendu{lent->fd(), POLLIN, 0};
            if (::poll(&attendu, 1, 100) > 0) lent->relever();
        }
        EXPECT_TRUE(lent->fin);
        EXPECT_EQ(lent->recu, "");
    }
    // Le fil de l'importation est rendu : une requête suivante est servie.
    auto reponse = tests::echanger(port(), tests::requete_http("POST", "/essai/echo", port(),
                                                               {{"X-Jeton", JETON_ENVOIS}}, "{}"));
    EXPECT_EQ(reponse.statut, 200);
}

// Toute route qui accepte plus que les petits corps toujours lus d'avance refuse un corps
// annoncé plus grand que sa taille sans l'attendre (seule la tête part) ; une requête sans jeton
// est refusée de même, sans que son corps, pourtant admis par la route, soit attendu.
TEST_F(EnvoisServeur, UnCorpsTropGrandOuSansJetonEstRefuseSansEtreAttendu) {
    demarrer(20s);
    std::size_t routes = 0;
    const auto table = projet::routes_du_programme();
    for (const auto& route : table.lignes()) {
        if (route.corps < http::Limites{}.prelecture) continue;
        ++routes;
        SCOPED_TRACE(std::string(route.chemin));
        auto reponse = tests::echanger(port(), tete_post(route.chemin, route.corps + 1),
                                       tests::FinEnvoi::GarderOuvert);
        EXPECT_TRUE(reponse.statut == 413 || reponse.statut == 400) << reponse.statut;
        EXPECT_NE(reponse.corps.find("\"erreur\""), std::string::npos);
    }
    EXPECT_GE(routes, 7u);  // les envois d'images, de sons, de photos et d'exports au moins

    auto sans_jeton = tests::echanger(port(), tete_post("/api/createur/image", 1024 * 1024, false),
                                      tests::FinEnvoi::GarderOuvert);
    EXPECT_EQ(sans_jeton.statut, 403);
    EXPECT_EQ(sans_jeton.corps, R"({"erreur":"jeton invalide"})");
}

}  // namespace
