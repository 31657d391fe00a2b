// Les envois sur le vrai serveur local (127.0.0.1, routes du programme) : des envois lents, plus
// nombreux que les fils de requête, laissent servir une petite requête JSON et sont coupés au
// débit minimum ; un envoi qui tient le débit est lu jusqu'au bout, au-delà du délai commun, et
// des importations lentes ne prennent pas les places des autres genres ni des routes JSON ; un
// corps annoncé plus grand que ce que sa route accepte, ou envoyé sans passer les portes, est
// refusé sans être attendu.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/sons.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;

namespace {

constexpr const char* JETON_ENVOIS = "JetonDesEnvoisLents0123";

serveur::Reponse echo_court(serveur::Echange& echange) {
    echange.json_du_corps(echange.longueur(), 2000);
    return nlohmann::ordered_json{{"ok", true}};
}

// Un envoi lu jusqu'au bout : sa réponse dit combien d'octets sont arrivés.
serveur::Reponse recevoir_envoi(serveur::Echange& echange) {
    const std::string corps = echange.lire_corps(static_cast<std::size_t>(echange.longueur()));
    return nlohmann::ordered_json{{"octets", corps.size()}};
}

constexpr std::size_t ENVOI_ESSAI_MAX = 512 * 1024;

const serveur::Route ROUTES_ENVOIS[] = {
    {serveur::Methode::Post, "/essai/echo", echo_court, serveur::Porte::EchecsJson},
    serveur::envoi("/essai/envoi", recevoir_envoi, ENVOI_ESSAI_MAX, serveur::Porte::EnvoiImage),
};

// Prise cliente vers 127.0.0.1, fermée à la destruction.
class PriseEnvoi {
  public:
    // `source` : l'adresse de boucle locale d'où part la connexion (un autre appareil, pour le
    // serveur qui écoute tout le réseau), sinon celle que choisit le système.
    explicit PriseEnvoi(std::uint16_t port, const char* source = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket");
        try {
            if (source) lier_a(source);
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
    void lier_a(const char* source) {
        sockaddr_in adresse{};
        adresse.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &adresse.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0)
            throw std::runtime_error(std::string("bind sur ") + source);
    }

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
                  std::chrono::milliseconds grace = serveur::Options{}.grace_debit,
                  std::chrono::milliseconds fenetre = serveur::Options{}.fenetre_debit) {
        serveur::Options options{false, 0, 1, delai, grace};
        options.fenetre_debit = fenetre;
        demarrer(options);
    }

    void demarrer(const serveur::Options& options) {
        auto table = projet::routes_du_programme(tests::fils_du_programme());
        table.ajouter(ROUTES_ENVOIS);
        serveur_ = serveur::creer_serveur(JETON_ENVOIS, options, std::move(table));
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

    // Fait avancer des envois au pas : à chaque tour, `pas` octets de plus à chacun qui en a
    // encore à envoyer et n'a pas de réponse, puis une attente bornée de ce qui arrive ; jusqu'à
    // ce que `fini` dise vrai, ou la borne. La réponse d'un envoi arrive dès qu'il est lu.
    template <class Fini>
    void faire_avancer(std::vector<std::unique_ptr<PriseEnvoi>>& prises,
                       std::vector<std::size_t>& restes, std::size_t pas, Fini&& fini) {
        const auto limite = std::chrono::steady_clock::now() + 60s;
        while (!fini() && std::chrono::steady_clock::now() < limite) {
            std::vector<pollfd> attendus;
            for (std::size_t i = 0; i < prises.size(); ++i) {
                auto& prise = *prises[i];
                prise.relever();
                if (prise.fin) continue;
                attendus.push_back({prise.fd(), POLLIN, 0});
                if (!prise.recu.empty() || restes[i] == 0) continue;
                const std::size_t n = std::min(pas, restes[i]);
                if (!prise.envoyer(std::string(n, 'x'))) prise.fin = true;
                restes[i] -= n;
            }
            ::poll(attendus.data(), attendus.size(), 40);
        }
    }

    // Attend, au plus `borne`, que `combien` de ces prises aient reçu une réponse ; rend les
    // statuts reçus, dans l'ordre des prises (0 : rien encore).
    static std::vector<int> attendre_reponses(std::vector<std::unique_ptr<PriseEnvoi>>& prises,
                                              std::size_t combien, std::chrono::seconds borne) {
        std::vector<int> statuts(prises.size(), 0);
        tests::attendre_que(
            [&] {
                std::size_t repondues = 0;
                for (std::size_t i = 0; i < prises.size(); ++i) {
                    prises[i]->relever();
                    statuts[i] = statut_de(prises[i]->recu);
                    repondues += statuts[i] != 0;
                }
                return repondues >= combien;
            },
            borne);
        return statuts;
    }

    // L'enregistrement des réglages de l'utilisateur, depuis cet ordinateur avec le jeton : un
    // corps de 200 000 octets (le JSON, puis des espaces), qui n'arrive pas tout entier avec la
    // tête et que la boucle doit donc lire d'avance sur la part des corps courts.
    tests::ReponseHttp enregistrer_les_reglages() {
        std::string corps = R"({"valeurs":{"MUSIQUE_VOLUME":40}})";
        corps.resize(200000, ' ');
        return tests::echanger(port(), tests::requete_http("POST", "/api/configuration", port(),
                                                           {{"X-Jeton", JETON_ENVOIS}}, corps));
    }

    // Une requête entière depuis `source`, et ce qui en revient jusqu'à la fermeture.
    std::string echanger_depuis(const char* source, const std::string& requete) {
        std::vector<std::unique_ptr<PriseEnvoi>> seule;
        seule.push_back(std::make_unique<PriseEnvoi>(port(), source));
        if (!seule.back()->envoyer(requete)) return "";
        attendre_fermees(seule, 20s);
        return seule.back()->recu;
    }

    // Attend, au plus `borne`, que le serveur ferme chacune de ces prises.
    static void attendre_fermees(std::vector<std::unique_ptr<PriseEnvoi>>& prises,
                                 std::chrono::seconds borne) {
        const auto limite = std::chrono::steady_clock::now() + borne;
        for (auto& prise : prises) {
            while (!prise->fin && std::chrono::steady_clock::now() < limite) {
                pollfd attendu{prise->fd(), POLLIN, 0};
                if (::poll(&attendu, 1, 100) > 0) prise->relever();
            }
        }
    }

    tests::DossierTemporaire dossier_;
    std::unique_ptr<serveur::ServeurLocal> serveur_;
    std::thread fil_;
};

// Chaque envoi lent a un jeton valide et une taille admise : c'est la boucle qui l'attend, pas
// un fil de requête. Sans cela, les fils pris attendaient le délai des envois avant de servir la
// requête JSON.
TEST_F(EnvoisServeur,
       DesEnvoisLentsPlusNombreuxQueLesFilsLaissentServirLeJsonPuisSontCoupesAuDebit) {
    demarrer(3s, 2s);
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

    // Puis le débit minimum les ferme, sans réponse, même s'ils envoient encore.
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
// importation de 4 Gio lue par son fil (des dizaines d'heures) comme celui d'une image que lit
// la boucle (ici dix minutes). Aucune réponse : il n'y a plus personne à qui la faire.
TEST_F(EnvoisServeur, UnCorpsSousLeDebitMinimumEstCoupeAvantSonDelai) {
    demarrer(10min, 300ms);
    std::vector<std::unique_ptr<PriseEnvoi>> lents;
    for (auto [chemin, longueur] :
         {std::pair{"/api/sauvegardes/importer", std::uint64_t{4294967296}},
          std::pair{"/api/createur/image", std::uint64_t{1024 * 1024}}}) {
        lents.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(lents.back()->envoyer(tete_post(chemin, longueur) + "x"));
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

// Le délai commun d'une requête (ici 300 ms) ne coupe pas un envoi qui tient le débit : il est
// lu jusqu'au bout et reçoit sa réponse, si long soit-il ; à côté, un envoi de la même route qui
// tombe sous le débit est coupé, sans réponse. Avant, tout envoi sans délai propre finissait au
// délai commun (30 s) : un son de 40 Mio à 1 Mo/s n'arrivait jamais.
TEST_F(EnvoisServeur, UnEnvoiQuiTientLeDebitDepasseLeDelaiCommunUnEnvoiSousLeDebitEstCoupe) {
    constexpr auto DELAI_COMMUN = 300ms;
    demarrer(DELAI_COMMUN, 100ms);
    constexpr std::size_t TAILLE = 256 * 1024;
    std::vector<std::unique_ptr<PriseEnvoi>> prises;
    for (int i = 0; i < 2; ++i) {
        prises.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(prises.back()->envoyer(tete_post("/essai/envoi", TAILLE)));
    }
    // 8 Kio par tour de 40 ms au plus pour le premier (bien au-dessus de 16 Kio/s) ; 4 Kio puis
    // 100 octets par tour pour le second, bien au-dessous.
    std::vector<std::size_t> restes{TAILLE, 0};
    ASSERT_TRUE(prises[1]->envoyer(std::string(4096, 'x')));
    const auto debut = std::chrono::steady_clock::now();
    faire_avancer(prises, restes, 8 * 1024, [&] {
        if (!prises[1]->fin && !prises[1]->envoyer(std::string(100, 'x'))) prises[1]->fin = true;
        return prises[0]->fin && prises[1]->fin;
    });
    ASSERT_GT(std::chrono::steady_clock::now() - debut, DELAI_COMMUN);
    ASSERT_TRUE(prises[0]->fin);
    EXPECT_EQ(statut_de(prises[0]->recu), 200) << prises[0]->recu;
    EXPECT_NE(prises[0]->recu.find("{\"octets\":262144}"), std::string::npos) << prises[0]->recu;
    EXPECT_TRUE(prises[1]->fin);
    EXPECT_EQ(prises[1]->recu, "");
}

// Des importations au goutte-à-goutte, au-dessus du débit, plus nombreuses que les places des
// sauvegardes : elles prenaient les huit places de tous les envois, et l'enregistrement des
// réglages, la corbeille, un son, une image répondaient 503 tant qu'elles duraient. Les places
// sont maintenant par genre, et une route JSON n'en prend aucune : les réglages s'enregistrent
// et une image est reçue pendant que les archives arrivent ; les archives admises sont lues
// jusqu'au bout (une archive illisible : 400) bien après le délai commun, les autres sont
// refusées tout de suite.
TEST_F(EnvoisServeur, DesImportsLentsLaissentEnregistrerLesReglagesEtEnvoyerLesAutresGenres) {
    tests::CollectionTemporaire collection;
    constexpr auto DELAI_COMMUN = 300ms;
    demarrer(DELAI_COMMUN, 200ms);
    constexpr std::size_t TAILLE = 192 * 1024;
    constexpr std::size_t NOMBRE = 6;
    std::vector<std::unique_ptr<PriseEnvoi>> imports;
    for (std::size_t i = 0; i < NOMBRE; ++i) {
        imports.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(imports.back()->envoyer(tete_post("/api/sauvegardes/importer", TAILLE)));
    }
    std::vector<std::size_t> restes(NOMBRE, TAILLE);
    auto en_cours = [&] {
        std::size_t n = 0;
        for (auto& prise : imports) {
            prise->relever();
            n += prise->recu.empty() && !prise->fin;
        }
        return n;
    };
    // Les refus arrivent d'abord, et les admis ont déjà passé le délai commun.
    const auto debut = std::chrono::steady_clock::now();
    faire_avancer(imports, restes, 4 * 1024, [&] {
        return en_cours() <= 2 && std::chrono::steady_clock::now() - debut > 2 * DELAI_COMMUN;
    });
    ASSERT_EQ(en_cours(), 2u);

    auto reglages =
        tests::echanger(port(), tests::requete_http("POST", "/api/configuration", port(),
                                                    {{"X-Jeton", JETON_ENVOIS}},
                                                    R"({"valeurs":{"MUSIQUE_VOLUME":40}})"));
    EXPECT_EQ(reglages.statut, 200) << reglages.corps;
    auto image = tests::echanger(port(), tete_post("/api/createur/image", 16) + "pas une image...");
    EXPECT_NE(image.statut, 503) << image.corps;
    EXPECT_NE(image.statut, 0);
    EXPECT_EQ(en_cours(), 2u);

    faire_avancer(imports, restes, 4 * 1024, [&] { return en_cours() == 0; });
    std::size_t refusees = 0;
    for (const auto& prise : imports) {
        const int statut = statut_de(prise->recu);
        if (statut == 503) {
            ++refusees;
            EXPECT_NE(prise->recu.find("Trop d'envois en cours : réessaie dans un instant."),
                      std::string::npos);
        } else {
            EXPECT_EQ(statut, 400) << prise->recu;
        }
    }
    EXPECT_EQ(refusees, NOMBRE - 2);
}

// Toute route qui accepte plus que les petits corps qu'une ligne n'a pas à déclarer refuse un corps
// annoncé plus grand que sa taille sans l'attendre (seule la tête part) ; une requête sans jeton
// est refusée de même, sans que son corps, pourtant admis par la route, soit attendu.
TEST_F(EnvoisServeur, UnCorpsTropGrandOuSansJetonEstRefuseSansEtreAttendu) {
    demarrer(20s);
    std::size_t routes = 0;
    const auto table = projet::routes_du_programme(tests::fils_du_programme());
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

// Une inondation de petits corps que les portes refusent (sans jeton, ou sans route) : chacune
// des trois cents requêtes envoie 60 des 64 Kio qu'elle annonce, et reçoit son refus sur sa tête,
// sans que le serveur attende, ni garde, le reste de son corps.
TEST_F(EnvoisServeur, DesPetitsCorpsRefusesParLesPortesSontRefusesSurLaTeteSansEtreAttendus) {
    demarrer(20s);
    struct Cas {
        std::string_view chemin;
        bool jeton;
        int statut;
        std::string_view corps;
    };
    const Cas cas[] = {
        {"/api/configuration", false, 403, R"({"erreur":"jeton invalide"})"},
        {"/essai/echo", false, 403, R"({"erreur":"jeton invalide"})"},
        {"/api/inconnue", true, 404, R"({"erreur":"introuvable"})"},
    };
    constexpr std::size_t LONGUEUR = 64 * 1024;
    const std::string debut(60 * 1024, ' ');
    std::vector<std::unique_ptr<PriseEnvoi>> prises;
    for (std::size_t i = 0; i < 300; ++i) {
        const Cas& un = cas[i % std::size(cas)];
        prises.push_back(std::make_unique<PriseEnvoi>(port()));
        prises.back()->envoyer(tete_post(un.chemin, LONGUEUR, un.jeton) + debut);
    }
    attendre_fermees(prises, 30s);
    for (std::size_t i = 0; i < prises.size(); ++i) {
        const Cas& un = cas[i % std::size(cas)];
        SCOPED_TRACE(std::string(un.chemin));
        ASSERT_TRUE(prises[i]->fin);
        EXPECT_EQ(statut_de(prises[i]->recu), un.statut);
        EXPECT_TRUE(prises[i]->recu.ends_with(un.corps)) << prises[i]->recu;
    }
}

// Une inondation de connexions, qui ne tiennent ni jeton ni session, annoncent un corps et
// n'envoient rien. Lu d'avance jusqu'à 64 Kio sur la part des corps courts, il la remplissait, et
// l'enregistrement des réglages de l'utilisateur recevait 503. Le corps d'une connexion n'est plus
// que son code : plus long, il est refusé sans être lu ; sinon il n'a que la petite part des
// requêtes sans droit, qui refuse les suivantes tout de suite.
TEST_F(EnvoisServeur, UneInondationDeConnexionsLaisseEnregistrerLesReglages) {
    tests::CollectionTemporaire collection;
    // Ni le délai ni le débit ne ferment une connexion pendant l'essai : seules les parts comptent.
    serveur::Options options{false, 0, 1, 60s, 60s};
    options.prelecture_courts = 8 * 64 * 1024;
    options.prelecture_sans_droit = 4 * serveur::CORPS_CONNEXION_MAX;
    demarrer(options);
    std::vector<std::unique_ptr<PriseEnvoi>> connexions;
    for (auto [longueur, nombre] : {std::pair{std::uint64_t{64 * 1024}, 16},
                                    std::pair{std::uint64_t{serveur::CORPS_CONNEXION_MAX}, 8}}) {
        for (int i = 0; i < nombre; ++i) {
            connexions.push_back(std::make_unique<PriseEnvoi>(port()));
            ASSERT_TRUE(connexions.back()->envoyer(tete_post("/connexion", longueur, false)));
        }
    }
    // Les seize trop longues refusées, quatre des autres sans place : les quatre dernières
    // tiennent toute la part des requêtes sans droit.
    auto statuts = attendre_reponses(connexions, 20, 20s);
    EXPECT_EQ(std::count(statuts.begin(), statuts.begin() + 16, 400), 16);
    EXPECT_EQ(std::count(statuts.begin() + 16, statuts.end(), 503), 4);
    EXPECT_NE(connexions.front()->recu.find("Demande invalide."), std::string::npos);

    auto reglages = enregistrer_les_reglages();
    EXPECT_EQ(reglages.statut, 200) << reglages.corps;
}

// En mode réseau, un appareil du réseau local ne prend qu'un quart de chaque part. Sans code, ses
// connexions remplissaient la part des corps courts ; avec une session, ses enregistrements aussi.
// L'utilisateur de cet ordinateur enregistre encore ses réglages, et un autre appareil se connecte.
TEST_F(EnvoisServeur, UnAppareilDuReseauNePrendQuUnQuartDesParts) {
    tests::CollectionTemporaire collection;
    constexpr const char* CODE = "code-du-reseau-42";
    config::appliquer("ACCES_RESEAU", "reseau");
    config::appliquer("ACCES_CODE", commun::hacher_secret(CODE));
    // Ni le délai ni le débit ne ferment une connexion pendant l'essai : seules les parts comptent.
    serveur::Options options{true, 0, 1, 60s, 60s};
    options.prelecture_courts = 8 * 64 * 1024;
    options.prelecture_sans_droit = 8 * serveur::CORPS_CONNEXION_MAX;
    demarrer(options);
    constexpr const char* INONDEUR = "127.0.0.2";
    constexpr const char* AUTRE = "127.0.0.3";
    // Adressées au nom de l'ordinateur sur le réseau local, comme le fait un autre appareil.
    const std::string hote = "Host: 192.168.1.20:" + std::to_string(port()) + "\r\n";
    auto tete = [&](std::string_view chemin, std::uint64_t longueur, std::string extra) {
        return "POST " + std::string(chemin) + " HTTP/1.0\r\n" + hote +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(longueur) + "\r\n" + extra + "\r\n";
    };
    const std::string code = std::string("code=") + CODE;
    const std::string entree =
        echanger_depuis(INONDEUR, tete("/connexion", code.size(), "") + code);
    ASSERT_EQ(statut_de(entree), 303) << entree;
    const auto debut_cookie = entree.find("tessilombe_session=");
    ASSERT_NE(debut_cookie, std::string::npos);
    const std::string cookie =
        "Cookie: " + entree.substr(debut_cookie, entree.find(';', debut_cookie) - debut_cookie) +
        "\r\n";

    std::vector<std::unique_ptr<PriseEnvoi>> inondation;
    auto inonder = [&](std::string_view chemin, std::uint64_t longueur, const std::string& extra) {
        for (int i = 0; i < 8; ++i) {
            inondation.push_back(std::make_unique<PriseEnvoi>(port(), INONDEUR));
            ASSERT_TRUE(inondation.back()->envoyer(tete(chemin, longueur, extra)));
        }
    };
    // Sans code : huit connexions trop longues, refusées, et huit au plus long code, dont deux
    // tiennent le quart de la part sans droit et six reçoivent 503.
    inonder("/connexion", 64 * 1024, "");
    inonder("/connexion", serveur::CORPS_CONNEXION_MAX, "");
    auto statuts = attendre_reponses(inondation, 14, 20s);
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 400), 8);
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 503), 6);
    EXPECT_EQ(enregistrer_les_reglages().statut, 200);
    // L'autre appareil envoie son code après sa tête : la boucle lui a gardé de la place, et il
    // entre (le bon code : un essai manqué bloquerait son adresse pour l'essai suivant).
    std::vector<std::unique_ptr<PriseEnvoi>> autre;
    autre.push_back(std::make_unique<PriseEnvoi>(port(), AUTRE));
    ASSERT_TRUE(autre.back()->envoyer(tete("/connexion", code.size(), "")));
    ASSERT_TRUE(autre.back()->envoyer(code));
    attendre_fermees(autre, 20s);
    EXPECT_EQ(statut_de(autre.back()->recu), 303) << autre.back()->recu;

    // Avec sa session : huit enregistrements de 64 Kio annoncés, dont deux tiennent le quart de
    // la part des corps courts.
    inondation.clear();
    inonder("/api/configuration", 64 * 1024, cookie + "X-Jeton: " + JETON_ENVOIS + "\r\n");
    statuts = attendre_reponses(inondation, 6, 20s);
    EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 503), 6);
    EXPECT_EQ(enregistrer_les_reglages().statut, 200);
}

// Une rafale puis le silence : deux importations qui envoient 4 Mio d'un coup (l'avance de
// quatre minutes au débit minimum) puis se taisent, et une image qui en fait autant sur la
// boucle. La moyenne depuis l'acceptation les gardait ouvertes des minutes, les deux places des
// sauvegardes prises ; le silence les coupe maintenant une fenêtre après leur dernier octet, et
// une importation suivante trouve sa place.
TEST_F(EnvoisServeur, UneRafaleSuivieDUnSilenceEstCoupeeSansAttendreQueLaMoyenneTombe) {
    tests::CollectionTemporaire collection;
    demarrer(10min, 100ms, 300ms);
    const std::string rafale(4 * 1024 * 1024, 'x');
    std::vector<std::unique_ptr<PriseEnvoi>> muettes;
    for (auto [chemin, longueur] :
         {std::pair{"/api/sauvegardes/importer", std::uint64_t{4294967296}},
          std::pair{"/api/sauvegardes/importer", std::uint64_t{4294967296}},
          std::pair{"/api/createur/image", std::uint64_t{images::TAILLE_MAX}}}) {
        muettes.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(muettes.back()->envoyer(tete_post(chemin, longueur) + rafale));
    }
    // Bien moins que les quatre minutes que valait la rafale.
    attendre_fermees(muettes, 30s);
    for (const auto& muette : muettes) {
        EXPECT_TRUE(muette->fin);
        EXPECT_EQ(muette->recu, "");
    }
    auto suivante = tests::echanger(port(), tete_post("/api/sauvegardes/importer", 8) + "PKpaszip");
    EXPECT_EQ(suivante.statut, 400) << suivante.corps;
}

// Des sons et des images lents prennent toute la prélecture des envois ; quarante
// enregistrements de réglages arrivent ensuite, lentement eux aussi. Ils étaient lus sur les
// fils de requête, faute de place, et la page d'accueil attendait qu'un fil se libère. Les
// corps des routes qui ne sont pas des envois ont leur propre part : la boucle les lit, la page
// répond pendant qu'ils arrivent, et un réglage enfin arrivé est enregistré.
TEST_F(EnvoisServeur, DesEnvoisLentsQuiPrennentLaPrelectureLaissentLesReglagesALaBoucle) {
    tests::CollectionTemporaire collection;
    demarrer(10min, 10min);
    std::vector<std::unique_ptr<PriseEnvoi>> lents;
    auto ouvrir = [&](std::string_view chemin, std::uint64_t longueur, std::string_view debut) {
        lents.push_back(std::make_unique<PriseEnvoi>(port()));
        return lents.back()->envoyer(tete_post(chemin, longueur) + std::string(debut));
    };
    // 4 × 60 Mio + 3 × 5 Mio : il reste moins de 1 Mio aux envois.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ouvrir("/api/sons/televerser", sons::TAILLE_MAX, "x"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ouvrir("/api/createur/image", images::TAILLE_MAX, "x"));
    const std::string reglage = R"({"valeurs":{"MUSIQUE_VOLUME":40}})";
    constexpr std::size_t LONGUEUR_REGLAGE = 400000;
    const std::size_t premier = lents.size();
    for (std::size_t i = 0; i < http::Limites{}.fils + 8; ++i)
        ASSERT_TRUE(ouvrir("/api/configuration", LONGUEUR_REGLAGE, reglage));

    // Plusieurs pages de suite : les boucles ne servent pas les connexions dans l'ordre, et la
    // première peut passer avant que les réglages ne soient tous là.
    for (int i = 0; i < 4; ++i) {
        std::vector<std::unique_ptr<PriseEnvoi>> accueil;
        accueil.push_back(std::make_unique<PriseEnvoi>(port()));
        ASSERT_TRUE(accueil.back()->envoyer(tests::requete_http("GET", "/", port())));
        attendre_fermees(accueil, 20s);
        ASSERT_TRUE(accueil.back()->fin);
        EXPECT_EQ(statut_de(accueil.back()->recu), 200);
    }
    for (auto& lent : lents) {
        lent->relever();
        EXPECT_FALSE(lent->fin);
    }

    // Le reste d'un réglage (des espaces, que le JSON permet) : il est servi.
    auto& fini = *lents[premier];
    ASSERT_TRUE(fini.envoyer(std::string(LONGUEUR_REGLAGE - reglage.size(), ' ')));
    std::vector<std::unique_ptr<PriseEnvoi>> attendue;
    attendue.push_back(std::move(lents[premier]));
    attendre_fermees(attendue, 20s);
    EXPECT_EQ(statut_de(attendue.front()->recu), 200) << attendue.front()->recu;
}

// Le délai d'un envoi suit la longueur qu'il annonce, au plus celui de sa ligne ; une archive
// annoncée petite n'a plus les 72 heures de la plus grande archive admise.
TEST(DelaiDesEnvois, LeDelaiSuitLaLongueurAnnonceeSousLePlafondDeLaLigne) {
    const auto table = projet::routes_du_programme(tests::fils_du_programme());
    auto ligne = [&](std::string_view chemin) {
        const auto* route = table.trouver(serveur::Methode::Post, chemin);
        if (!route) throw std::runtime_error("route absente");
        return *route;
    };
    struct Cas {
        std::string_view chemin;
        std::int64_t longueur;
        std::chrono::milliseconds attendu;
    };
    const Cas cas[] = {
        {"/api/sauvegardes/importer", 1024 * 1024, serveur::GRACE_DEBIT + 64s},
        {"/api/sauvegardes/importer", 0, serveur::GRACE_DEBIT},
        {"/api/sauvegardes/importer", -5, serveur::GRACE_DEBIT},
        {"/api/sauvegardes/importer", std::numeric_limits<std::int64_t>::max(),
         serveur::delai_envoi(sauvegardes::TAILLE_MAX_IMPORT)},
        {"/api/sons/televerser", 16 * 1024, serveur::GRACE_DEBIT + 1s},
        {"/api/sons/televerser", sons::TAILLE_MAX * 2, serveur::delai_envoi(sons::TAILLE_MAX)},
        {"/api/configuration", 400000, 0ms},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.chemin) + " " + std::to_string(c.longueur));
        EXPECT_EQ(serveur::delai_de_la_requete(ligne(c.chemin), c.longueur), c.attendu);
    }
}

}  // namespace
