// Le serveur HTTP sous charge, sur 127.0.0.1 : connexions inactives et lentes en nombre, corps
// envoyés octet par octet, vidange après la réponse, descripteurs épuisés, arrêt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/saut.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/refus.hpp"

using namespace tessilombe;
using namespace std::chrono_literals;

namespace {

// Prise cliente, fermée à la destruction.
class Prise {
  public:
    Prise() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket");
    }
    ~Prise() {
        if (fd_ >= 0) ::close(fd_);
    }
    Prise(Prise&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}
    Prise(const Prise&) = delete;

    int fd() const { return fd_; }

    void connecter(std::uint16_t port) { tests::connecter_en_boucle(fd_, port); }

    void envoyer(std::string_view octets) {
        while (!octets.empty()) {
            auto n = ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            octets.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Tout ce qui arrive jusqu'à la fin d'envoi du serveur ; rien si elle n'est pas venue à temps.
    std::optional<std::string> lire_jusqu_a_la_fin(std::chrono::milliseconds attente = 20s) {
        std::string recu;
        auto limite = std::chrono::steady_clock::now() + attente;
        for (;;) {
            auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
                limite - std::chrono::steady_clock::now());
            if (reste.count() <= 0) return std::nullopt;
            pollfd attendu{fd_, POLLIN, 0};
            if (::poll(&attendu, 1, static_cast<int>(reste.count())) <= 0) continue;
            char tampon[4096];
            auto n = ::recv(fd_, tampon, sizeof tampon, 0);
            if (n <= 0) {
                fin_propre_ = n == 0;
                return recu;
            }
            recu.append(tampon, static_cast<std::size_t>(n));
        }
    }

    // La dernière lecture a fini sur la fin d'envoi du serveur, pas sur une remise à zéro.
    bool fin_propre() const { return fin_propre_; }

  private:
    int fd_;
    bool fin_propre_ = false;
};

int statut(const std::string& brut) {
    if (brut.rfind("HTTP/1.0 ", 0) != 0 || brut.size() < 12) return 0;
    return std::stoi(brut.substr(9, 3));
}

// Ce qu'a vu un client qui envoie ses octets un par un, au rythme d'un toutes les 20 ms.
struct Goutte {
    std::size_t envoyes = 0;
    bool refusee = false;  // le serveur a fermé : un envoi a échoué
    std::string recu;
};

// S'arrête quand le serveur a fermé ou quand tous les octets sont partis. Après la fin d'envoi
// du serveur, l'attente ne guette plus que la fermeture (POLLHUP, POLLERR).
Goutte goutte_a_goutte(Prise& prise, std::string_view octets) {
    Goutte goutte;
    bool fin_lue = false;
    while (goutte.envoyes < octets.size()) {
        if (::send(prise.fd(), octets.data() + goutte.envoyes, 1, MSG_NOSIGNAL) != 1) {
            goutte.refusee = true;
            return goutte;
        }
        ++goutte.envoyes;
        pollfd attendu{prise.fd(), static_cast<short>(fin_lue ? 0 : POLLIN), 0};
        if (::poll(&attendu, 1, 20) > 0 && (attendu.revents & POLLIN)) {
            char tampon[4096];
            auto n = ::recv(prise.fd(), tampon, sizeof tampon, MSG_DONTWAIT);
            if (n > 0) goutte.recu.append(tampon, static_cast<std::size_t>(n));
            if (n == 0) fin_lue = true;
        }
    }
    return goutte;
}

std::string tete_de_requete(std::uint16_t port, std::string_view methode = "GET",
                            std::string extra = "") {
    return std::string(methode) + " / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n" + extra + "\r\n";
}

void repondre_ok(http::Connexion& connexion) {
    connexion.lire_requete();
    connexion.ecrire_entete_reponse(200, {{"Content-Length", "2"}});
    connexion.ecrire("ok");
}

std::size_t fils_du_processus() {
    std::ifstream statut_processus("/proc/self/status");
    std::string ligne;
    while (std::getline(statut_processus, ligne)) {
        if (ligne.rfind("Threads:", 0) == 0) return std::stoul(ligne.substr(8));
    }
    return 0;
}

class ServeurHttp : public ::testing::Test {
  protected:
    void TearDown() override { arreter(); }

    void demarrer(http::Limites limites, http::Serveur::Traitement traitement = repondre_ok,
                  http::Serveur::Preparation preparation = {}) {
        serveur_ = std::make_unique<http::Serveur>("127.0.0.1", 0, 1, limites,
                                                   std::move(traitement), std::move(preparation));
        fil_ = std::thread([this] { serveur_->servir(); });
    }

    // Arrête le serveur à la sortie du test, avant les variables que son traitement partage par
    // référence : déclarées avant ce garde, elles vivent jusqu'à ce que le dernier fil soit
    // rejoint.
    struct [[nodiscard]] ArretEnSortie {
        ServeurHttp& banc;
        ~ArretEnSortie() { banc.arreter(); }
    };
    ArretEnSortie arret_en_sortie() { return {*this}; }

    void arreter() {
        if (!serveur_) return;
        serveur_->arreter();
        fil_.join();
        serveur_.reset();
    }

    std::uint16_t port() const { return serveur_->port(); }

    int demander() {
        auto reponse = tests::echanger(port(), tete_de_requete(port()));
        return reponse.statut;
    }

    static http::Limites limites(std::chrono::milliseconds delai, std::size_t connexions = 10000,
                                 std::size_t fils = 4) {
        http::Limites limites;
        limites.delai = delai;
        limites.connexions = connexions;
        limites.fils = fils;
        return limites;
    }

    std::unique_ptr<http::Serveur> serveur_;
    std::thread fil_;
};

TEST_F(ServeurHttp, AuPlafondLesConnexionsMuettesFontPlaceEtUneRequeteEntiereEstServie) {
    // Le délai de la requête ne ferme rien pendant le test : seule l'éviction fait de la place.
    demarrer(limites(60s, 16));
    std::vector<Prise> muettes(40);
    for (auto& prise : muettes) {
        prise.connecter(port());
        prise.envoyer("G");
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(demander(), 200);
    // Évincées ou fermées par l'arrêt, toutes finissent sans réponse : aucun 503 de surcharge.
    arreter();
    for (auto& prise : muettes) {
        auto recu = prise.lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(*recu, "");
    }
}

// Au plafond, des requêtes refusées sans que leur corps soit lu, déjà répondues, ne font plus que
// le vider : elles font place à la page suivante comme celles qui attendent leur tête, au lieu de
// lui laisser le 503 de surcharge.
TEST_F(ServeurHttp, AuPlafondLesConnexionsQuiVidentLeurCorpsApresLeRefusFontPlace) {
    constexpr std::size_t PLAFOND = 8;
    auto l = limites(60s, PLAFOND);
    l.duree_vidange = 60s;  // seule l'éviction ferme une connexion en vidange pendant l'essai
    demarrer(l, [](http::Connexion& connexion) {
        if (connexion.lire_requete().methode == "POST") {
            connexion.ecrire_entete_reponse(403, {{"Content-Length", "0"}});
            return;
        }
        connexion.ecrire_entete_reponse(200, {{"Content-Length", "2"}});
        connexion.ecrire("ok");
    });
    std::vector<Prise> refusees(PLAFOND);
    for (auto& prise : refusees) {
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "POST", "Content-Length: 1000000\r\n") +
                      std::string(1024, 'x'));
        // La réponse et la fin d'envoi du serveur : la connexion ne fait plus que vider.
        auto recu = prise.lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        ASSERT_EQ(statut(*recu), 403);
    }
    EXPECT_EQ(demander(), 200);
    EXPECT_EQ(demander(), 200);
}

TEST_F(ServeurHttp, LeRefusAuDelaDuPlafondEstUnJsonFrancaisSousLesEnTetesDuServeur) {
    // L'occupante est tenue dans son traitement : elle est comptée avant que la suivante arrive,
    // quelle que soit la boucle qui accepte chacune.
    std::mutex verrou;
    std::condition_variable signal;
    bool entree = false, liberee = false;
    auto arret = arret_en_sortie();
    auto l = limites(5s, 1);
    l.produit = "Essai";
    demarrer(l, [&](http::Connexion& connexion) {
        connexion.lire_requete();
        std::unique_lock garde(verrou);
        entree = true;
        signal.notify_all();
        signal.wait(garde, [&] { return liberee; });
    });
    Prise occupante;
    occupante.connecter(port());
    occupante.envoyer(tete_de_requete(port()));
    {
        std::unique_lock garde(verrou);
        signal.wait(garde, [&] { return entree; });
    }
    auto reponse = tests::echanger(port(), tete_de_requete(port()));
    {
        std::lock_guard garde(verrou);
        liberee = true;
        signal.notify_all();
    }
    EXPECT_EQ(reponse.statut, 503);
    // Sous la ligne d'état, les en-têtes de toute réponse du serveur.
    EXPECT_TRUE(
        reponse.brut.starts_with("HTTP/1.0 503 Service Unavailable\r\nServer: Essai\r\nDate: "))
        << reponse.brut;
    EXPECT_EQ(reponse.entetes["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(
        reponse.corps,
        R"({"erreur":"Le serveur a trop de connexions ouvertes : réessaie dans un instant."})");
}

// Deux fils, donc une seule boucle : le fil qui exécute une requête qui dure lâche sa boucle au
// second, qui sert les suivantes. Les deux fils pris, la suivante attend qu'un fil se libère.
TEST_F(ServeurHttp, UneRequeteQuiDureLacheSaBoucleEtLaSuivanteAttendUnFilLibre) {
    std::mutex verrou;
    std::condition_variable signal;
    int tenues = 0;
    bool liberees = false;
    auto arret = arret_en_sortie();
    demarrer(limites(5s, 10000, 2), [&](http::Connexion& connexion) {
        if (connexion.lire_requete().entete("X-Tenir")) {
            std::unique_lock garde(verrou);
            ++tenues;
            signal.notify_all();
            signal.wait(garde, [&] { return liberees; });
        }
        connexion.ecrire_entete_reponse(200, {{"Content-Length", "2"}});
        connexion.ecrire("ok");
    });
    auto tenir = [&](Prise& prise, int attendues) {
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "GET", "X-Tenir: 1\r\n"));
        std::unique_lock garde(verrou);
        signal.wait(garde, [&] { return tenues == attendues; });
    };
    std::vector<Prise> longues(2);
    tenir(longues[0], 1);
    EXPECT_EQ(demander(), 200);
    tenir(longues[1], 2);
    Prise suivante;
    suivante.connecter(port());
    suivante.envoyer(tete_de_requete(port()));
    pollfd attendu{suivante.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&attendu, 1, 300), 0);
    {
        std::lock_guard garde(verrou);
        liberees = true;
        signal.notify_all();
    }
    for (auto* prise : {&suivante, &longues[0], &longues[1]}) {
        auto recu = prise->lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(statut(*recu), 200);
    }
}

// Deux fils de requête seulement : si les têtes lentes en prenaient un, le client suivant
// attendrait qu'elles finissent.
TEST_F(ServeurHttp, DesTetesEnvoyeesOctetParOctetFinissentAuDelaiSansPrendreDeFil) {
    demarrer(limites(400ms, 10000, 2));
    std::string tete =
        tete_de_requete(port(), "GET", "X-Bourrage: " + std::string(200, 'a') + "\r\n");
    std::vector<Prise> lentes(6);
    for (auto& prise : lentes) prise.connecter(port());
    std::vector<Goutte> gouttes(lentes.size());
    std::vector<std::thread> fils;
    for (std::size_t i = 0; i < lentes.size(); ++i) {
        fils.emplace_back([&, i] { gouttes[i] = goutte_a_goutte(lentes[i], tete); });
    }
    EXPECT_EQ(demander(), 200);
    for (auto& fil : fils) fil.join();
    for (const auto& goutte : gouttes) {
        EXPECT_TRUE(goutte.refusee);
        EXPECT_LT(goutte.envoyes, tete.size());
        EXPECT_TRUE(goutte.recu.empty());
    }
}

// Un corps court est lu par la boucle, un long par le fil de la requête : l'un comme l'autre a le
// délai de la requête entière, pas un délai par lecture.
TEST_F(ServeurHttp, UnCorpsEnvoyeOctetParOctetFinitAuDelaiDeLaRequete) {
    std::atomic<int> perdues{0};
    auto arret = arret_en_sortie();
    demarrer(limites(300ms), [&](http::Connexion& connexion) {
        auto requete = connexion.lire_requete();
        try {
            connexion.lire_corps(std::stoul(*requete.entete("Content-Length")));
        } catch (const http::ConnexionPerdue&) {
            ++perdues;
            throw;
        }
        connexion.ecrire_entete_reponse(200, {{"Content-Length", "0"}});
    });
    for (std::size_t longueur : {std::size_t{150}, std::size_t{200 * 1024}}) {
        SCOPED_TRACE(longueur);
        Prise prise;
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "POST",
                                      "Content-Length: " + std::to_string(longueur) + "\r\n"));
        auto goutte = goutte_a_goutte(prise, std::string(150, 'x'));
        EXPECT_TRUE(goutte.refusee);
        EXPECT_TRUE(goutte.recu.empty());
    }
    arreter();
    EXPECT_EQ(perdues, 1);  // seul le long corps a atteint le fil de la requête
}

// La préparation fait lire par la boucle les corps qu'elle admet, tant que leur total tient :
// un tel corps qui n'arrive pas finit au délai sans que la requête ait commencé ; un corps plus
// grand que ce qu'elle admet, ou qui ne tient plus dans le total, part tout de suite au fil de sa
// requête (qui répond ici sans le lire). Chaque cas suit la fermeture du précédent : la part
// d'un corps fermé est rendue au total.
TEST_F(ServeurHttp, LaPreparationFaitLireParLaBoucleLesCorpsAdmisDansLeurTotal) {
    auto l = limites(300ms);
    l.prelecture_totale = 300 * 1024;
    demarrer(l, repondre_ok, [](const http::Requete& requete, const std::string&) {
        return http::LectureCorps{requete.entete("X-Admis") ? std::size_t{1024 * 1024} : 0};
    });
    struct Cas {
        std::size_t longueur;
        bool admis;
        bool attendu;  // le corps est attendu par la boucle
    };
    const Cas cas[] = {
        {200 * 1024, true, true},       {200 * 1024, true, true},   {400 * 1024, true, false},
        {2 * 1024 * 1024, true, false}, {200 * 1024, false, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::to_string(c.longueur) + (c.admis ? " admis" : ""));
        Prise prise;
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "POST",
                                      "Content-Length: " + std::to_string(c.longueur) + "\r\n" +
                                          (c.admis ? "X-Admis: 1\r\n" : "")));
        auto recu = prise.lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(statut(*recu), c.attendu ? 0 : 200);
    }
}

// Les corps courts ont leur part de la prélecture, à côté de celle des envois : un envoi qui
// prend presque toute la sienne ne renvoie pas un corps court au fil de sa requête ; de deux
// corps courts qui ne tiennent pas ensemble dans la leur, l'un est lu par la boucle, l'autre
// n'est attendu par personne (503 tout de suite, corps non lu), alors qu'un envoi sans place est
// lu par son fil. Chaque requête est ouverte une fois la précédente préparée.
TEST_F(ServeurHttp, LesCorpsCourtsOntLeurPartDeLaPrelectureEtSansPlaceNeSontPasAttendus) {
    auto l = limites(20s);
    l.prelecture_totale = 300 * 1024;
    l.prelecture_courts = 300 * 1024;
    std::atomic<int> preparees{0};
    auto arret = arret_en_sortie();
    demarrer(
        l,
        [](http::Connexion& connexion) {
            auto requete = connexion.lire_requete();
            int statut = 200;
            try {
                connexion.lire_corps(std::stoul(*requete.entete("Content-Length")));
            } catch (const Refus& refus) {
                statut = refus.statut();
            }
            connexion.ecrire_entete_reponse(statut, {{"Content-Length", "0"}});
        },
        [&](const http::Requete& requete, const std::string&) {
            ++preparees;
            return http::LectureCorps{1024 * 1024, {}, requete.entete("X-Court").has_value()};
        });
    constexpr std::size_t LONGUEUR = 200 * 1024;
    auto ouvrir = [&](bool court) {
        Prise prise;
        prise.connecter(port());
        const int avant = preparees.load();
        prise.envoyer(tete_de_requete(port(), "POST",
                                      "Content-Length: " + std::to_string(LONGUEUR) + "\r\n" +
                                          (court ? "X-Court: 1\r\n" : "")));
        EXPECT_TRUE(tests::attendre_que([&] { return preparees.load() > avant; }, 20s));
        return prise;
    };
    Prise envoi = ouvrir(false);
    Prise courts[] = {ouvrir(true), ouvrir(true)};
    pollfd attendus[] = {{courts[0].fd(), POLLIN, 0}, {courts[1].fd(), POLLIN, 0}};
    ASSERT_GT(::poll(attendus, 2, 20000), 0);
    const bool premier_refuse = (attendus[0].revents & POLLIN) != 0;
    auto refus = courts[premier_refuse ? 0 : 1].lire_jusqu_a_la_fin();
    ASSERT_TRUE(refus);
    EXPECT_EQ(statut(*refus), 503);

    // Un envoi qui ne tient plus dans la part des envois est lu par son fil ; le corps court
    // admis, puis l'envoi admis, arrivent à leur tour et sont servis.
    Prise envoi_sur_son_fil = ouvrir(false);
    for (Prise* prise : {&envoi_sur_son_fil, &courts[premier_refuse ? 1 : 0], &envoi}) {
        prise->envoyer(std::string(LONGUEUR, 'x'));
        auto recu = prise->lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(statut(*recu), 200);
    }
}

// Un petit corps (64 Kio au plus) n'est plus lu d'avance sans condition : la préparation juge la
// tête d'abord. Trois cents requêtes qu'elle refuse, chacune avec 60 des 64 Kio de son corps,
// reçoivent leur réponse sans que la boucle attende le reste ; les petits corps admis comptent
// sur la part des corps courts (de quoi en tenir quatre) : les deux de trop reçoivent 503 tout
// de suite, corps non lu, et les quatre autres, une fois finis, sont servis.
TEST_F(ServeurHttp, LesPetitsCorpsNeSontLusDAvanceQuApresLaTeteEtSurLaPartDesCorpsCourts) {
    constexpr std::size_t LONGUEUR = 64 * 1024, ENVOYES = 60 * 1024;
    auto l = limites(20s);
    l.prelecture_courts = 4 * LONGUEUR;
    auto arret = arret_en_sortie();
    demarrer(
        l,
        [](http::Connexion& connexion) {
            auto requete = connexion.lire_requete();
            int statut = 403;
            if (requete.entete("X-Admis")) {
                try {
                    connexion.lire_corps(LONGUEUR);
                    statut = 200;
                } catch (const Refus& refus) {
                    statut = refus.statut();
                }
            }
            connexion.ecrire_entete_reponse(statut, {{"Content-Length", "0"}});
        },
        [](const http::Requete& requete, const std::string&) {
            if (!requete.entete("X-Admis")) return http::LectureCorps{};
            return http::LectureCorps{LONGUEUR, {}, true};
        });
    auto ouvrir = [&](bool admis) {
        Prise prise;
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "POST",
                                      "Content-Length: " + std::to_string(LONGUEUR) + "\r\n" +
                                          (admis ? "X-Admis: 1\r\n" : "")) +
                      std::string(ENVOYES, 'x'));
        return prise;
    };
    std::vector<Prise> refusees;
    for (int i = 0; i < 300; ++i) refusees.push_back(ouvrir(false));
    for (auto& prise : refusees) {
        auto recu = prise.lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        ASSERT_EQ(statut(*recu), 403);
    }

    std::vector<Prise> admises;
    for (int i = 0; i < 6; ++i) admises.push_back(ouvrir(true));
    std::vector<pollfd> attendus;
    for (auto& prise : admises) attendus.push_back({prise.fd(), POLLIN, 0});
    auto repondues = [&] {
        ::poll(attendus.data(), attendus.size(), 0);
        return std::count_if(attendus.begin(), attendus.end(),
                             [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
    };
    ASSERT_TRUE(tests::attendre_que([&] { return repondues() >= 2; }, 20s));
    ASSERT_EQ(repondues(), 2);
    for (std::size_t i = 0; i < admises.size(); ++i) {
        const bool sans_place = (attendus[i].revents & POLLIN) != 0;
        if (!sans_place) admises[i].envoyer(std::string(LONGUEUR - ENVOYES, 'x'));
        auto recu = admises[i].lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(statut(*recu), sans_place ? 503 : 200);
    }
}

TEST_F(ServeurHttp, LaVidangeApresLaReponseEstBorneeDansLeTemps) {
    demarrer(limites(5s));
    Prise prise;
    prise.connecter(port());
    prise.envoyer(tete_de_requete(port(), "POST", "Content-Length: 10000000\r\n"));
    // Au plus 10 s de gouttes : bien plus que la vidange permise.
    auto goutte = goutte_a_goutte(prise, std::string(500, 'x'));
    EXPECT_TRUE(goutte.refusee);
    EXPECT_EQ(statut(goutte.recu), 200);
}

// La réponse arrive entière, que le fil de la requête ferme lui-même (requête lue jusqu'au bout)
// ou que la boucle vide d'abord ce qui reste : fermer sur des octets non lus ferait un « reset »
// qui emporterait la réponse chez le client.
TEST_F(ServeurHttp, LaReponseArriveEntiereQueLaRequeteSoitLueJusquAuBoutOuNon) {
    demarrer(limites(5s), [](http::Connexion& connexion) {
        auto requete = connexion.lire_requete();
        if (requete.entete("X-Lire")) {
            connexion.lire_corps(std::stoul(requete.entete("Content-Length").value()));
        }
        connexion.ecrire_entete_reponse(200, {{"Content-Length", "2"}});
        connexion.ecrire("ok");
    });
    struct Cas {
        const char* nom;
        std::string entetes;
        std::string suite;
    };
    const std::string petit(100, 'x'), gros(100 * 1024, 'x');
    const Cas cas[] = {
        {"sans corps", "", ""},
        {"petit corps lu", "X-Lire: 1\r\nContent-Length: 100\r\n", petit},
        {"gros corps lu", "X-Lire: 1\r\nContent-Length: 102400\r\n", gros},
        {"petit corps non lu", "Content-Length: 100\r\n", petit},
        {"gros corps non lu", "Content-Length: 102400\r\n", gros},
        {"octets après la requête", "", "GET / HTTP/1.0\r\n\r\n"},
    };
    for (const auto& un : cas) {
        SCOPED_TRACE(un.nom);
        Prise prise;
        prise.connecter(port());
        prise.envoyer(tete_de_requete(port(), "POST", un.entetes) + un.suite);
        auto recu = prise.lire_jusqu_a_la_fin();
        ASSERT_TRUE(recu);
        EXPECT_EQ(statut(*recu), 200);
        EXPECT_TRUE(recu->ends_with("\r\n\r\nok"));
        EXPECT_TRUE(prise.fin_propre());
    }
}

TEST_F(ServeurHttp, SansDescripteurLibreLAcceptationAttendEtReprend) {
    demarrer(limites(5s));
    // Une première réponse : le serveur a fini de lancer ses fils avant la pénurie.
    ASSERT_EQ(demander(), 200);
    rlimit avant{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &avant), 0);
    Prise patiente;  // créée avant la pénurie : se connecter ne demande plus de descripteur
    std::string tete = tete_de_requete(port());
    rlimit penurie = avant;
    // Aucun nouveau numéro de descripteur permis, même là où une fermeture vient de faire un trou ;
    // 1 et non 0, sans quoi poll refuse lui aussi. Le 0 doit donc être pris.
    if (::fcntl(0, F_GETFD) < 0) {
        ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
    }
    penurie.rlim_cur = 1;
    // Pendant la pénurie, rien qui ouvre un descripteur, pas même une assertion.
    int limitee = ::setrlimit(RLIMIT_NOFILE, &penurie);
    patiente.connecter(port());
    patiente.envoyer(tete);
    // Le serveur ne peut pas l'accepter tant que dure la pénurie ; il ne doit pas en mourir.
    pollfd attendu{patiente.fd(), POLLIN, 0};
    int pendant = ::poll(&attendu, 1, 300);
    int retablie = ::setrlimit(RLIMIT_NOFILE, &avant);
    ASSERT_EQ(limitee, 0);
    ASSERT_EQ(retablie, 0);
    EXPECT_EQ(pendant, 0);
    auto recu = patiente.lire_jusqu_a_la_fin();
    ASSERT_TRUE(recu);
    EXPECT_EQ(statut(*recu), 200);
    EXPECT_EQ(demander(), 200);
}

TEST_F(ServeurHttp, LArretCoupeLesConnexionsOuvertesEtRejointChaqueFil) {
    auto fils_avant = fils_du_processus();
    std::mutex verrou;
    std::condition_variable signal;
    int en_lecture = 0;
    std::vector<std::string> fins;
    auto arret = arret_en_sortie();
    demarrer(limites(60s, 10000, 2), [&](http::Connexion& connexion) {
        connexion.lire_requete();
        {
            std::lock_guard garde(verrou);
            ++en_lecture;
            signal.notify_all();
        }
        char octet;
        try {
            connexion.lire(&octet, 1);
        } catch (const http::ConnexionPerdue& erreur) {
            std::lock_guard garde(verrou);
            fins.emplace_back(erreur.what());
        }
    });
    // Deux requêtes occupent les deux fils, une troisième attend son tour, une quatrième n'a
    // rien envoyé.
    std::vector<Prise> clients(4);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].connecter(port());
        if (i < 3) clients[i].envoyer(tete_de_requete(port()));
    }
    {
        std::unique_lock attente(verrou);
        signal.wait(attente, [&] { return en_lecture == 2; });
    }
    arreter();
    EXPECT_EQ(fins, (std::vector<std::string>(2, "connexion coupée par l'arrêt du serveur")));
    for (auto& client : clients) EXPECT_TRUE(client.lire_jusqu_a_la_fin(1s));
    EXPECT_EQ(fils_du_processus(), fils_avant);
}

// La fermeture ferme la porte d'abord ; la requête en traitement qui répond pendant le délai
// arrive entière, celle qui n'a pas fini à son terme est coupée, et la fermeture rend la main
// sans attendre la fin de son fil.
TEST_F(ServeurHttp, LaFermetureLaisseRepondreLesRequetesEnTraitementPuisCoupeLesAutres) {
    std::mutex verrou;
    std::condition_variable signal;
    int en_traitement = 0;
    bool relachee = false;
    std::vector<std::string> fins;
    auto arret = arret_en_sortie();
    demarrer(limites(60s, 10000, 4), [&](http::Connexion& connexion) {
        const std::string cible = connexion.lire_requete().cible;
        if (cible == "/") return repondre_ok(connexion);
        std::unique_lock garde(verrou);
        ++en_traitement;
        signal.notify_all();
        if (cible == "/lente") {
            signal.wait(garde, [&] { return relachee; });
            garde.unlock();
            connexion.ecrire_entete_reponse(200, {{"Content-Length", "4"}});
            connexion.ecrire("fini");
            return;
        }
        garde.unlock();
        char octet;
        try {
            connexion.lire(&octet, 1);
        } catch (const http::ConnexionPerdue& erreur) {
            std::lock_guard fin(verrou);
            fins.emplace_back(erreur.what());
        }
        signal.notify_all();
    });
    auto requete = [this](std::string_view cible) {
        return "GET " + std::string(cible) +
               " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n";
    };
    Prise lente, muette;
    lente.connecter(port());
    lente.envoyer(requete("/lente"));
    muette.connecter(port());
    muette.envoyer(requete("/muette"));
    {
        std::unique_lock attente(verrou);
        signal.wait(attente, [&] { return en_traitement == 2; });
    }
    std::thread fermeture([this] { serveur_->fermer(2s); });
    EXPECT_TRUE(tests::attendre_que([&] {
        try {
            Prise essai;
            essai.connecter(port());
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    })) << "la porte se ferme pendant que les requêtes travaillent";
    {
        std::lock_guard garde(verrou);
        relachee = true;
    }
    signal.notify_all();
    auto recu = lente.lire_jusqu_a_la_fin();
    ASSERT_TRUE(recu);
    EXPECT_EQ(statut(*recu), 200);
    EXPECT_TRUE(recu->ends_with("\r\n\r\nfini")) << *recu;
    EXPECT_TRUE(lente.fin_propre());
    fermeture.join();
    {
        // « fermer » coupe la connexion muette sans attendre le fil qui la traite : sa fin
        // s'attend ici.
        std::unique_lock garde(verrou);
        EXPECT_TRUE(signal.wait_for(garde, 10s, [&] { return !fins.empty(); }));
        EXPECT_EQ(fins, std::vector<std::string>{"connexion coupée par l'arrêt du serveur"});
    }
    EXPECT_TRUE(muette.lire_jusqu_a_la_fin(1s));
}

TEST(LimiteDescripteurs, LaLimiteSoupleMonteJusquALaLimiteDure) {
    rlimit avant{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &avant), 0);
    if (avant.rlim_max != RLIM_INFINITY && avant.rlim_max <= 256)
        SAUTER_OU_ECHOUER() << "limite dure des descripteurs trop basse pour la relever";
    rlimit basse = avant;
    basse.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &basse), 0);
    EXPECT_EQ(plateforme::limite_descripteurs(), 256u);
    auto obtenue = plateforme::relever_limite_descripteurs();
    rlimit apres{};
    ::getrlimit(RLIMIT_NOFILE, &apres);
    EXPECT_EQ(obtenue, apres.rlim_cur);
    EXPECT_EQ(apres.rlim_cur, avant.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : avant.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &avant);
}

}  // namespace
