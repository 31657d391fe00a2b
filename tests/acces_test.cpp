/*
 * Checks who counts as a client of the local network or of this computer, the firewall command
 * shown to the user, and the self-test of the machine's own addresses. The first two tests run
 * tables of peer address plus HTTP headers through a yes/no function. The last one shares
 * process-wide state with the code it tests: a real server listens, its port is noted, the
 * addresses are probed, and the result is read back from a global record. That order matters,
 * since the probe takes no port argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/acces.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"

using namespace tessilombe;

namespace {

TEST(Acces, ClientDuReseauLocal) {
    struct Cas {
        const char* adresse;
        http::Entetes entetes;
        bool local;
    };
    const Cas cas[] = {
        {"127.0.0.1", {{"Host", "127.0.0.1:8765"}}, true},
        {"192.168.1.20", {{"Host", "192.168.1.5:8765"}}, true},
        {"10.1.2.3", {{"Host", "mon-pc:8765"}}, true},
        {"172.20.0.4", {{"Host", "mon-pc.local:8765"}}, true},
        {"169.254.3.3", {{"Host", "[fe80::1]:8765"}}, true},
        {"::1", {{"Host", "localhost:8765"}}, true},
        {"::ffff:192.168.0.9", {{"Host", "192.168.0.5"}}, true},
        {"fd12::5", {{"Host", "box.lan"}}, true},
        {"8.8.8.8", {{"Host", "192.168.1.5:8765"}}, false},
        {"172.32.0.1", {{"Host", "192.168.1.5:8765"}}, false},
        {"100.64.0.1", {{"Host", "192.168.1.5:8765"}}, false},
        // Sans relais, un nom de domaine public trahit un tunnel.
        {"127.0.0.1", {{"Host", "abc.tunnel.example"}}, false},
        // Relais : chaque client annoncé doit être lisible et local.
        {"127.0.0.1", {{"Host", "x"}, {"X-Forwarded-For", "192.168.1.7, 10.0.0.2"}}, true},
        {"127.0.0.1", {{"Host", "x"}, {"X-Forwarded-For", "192.168.1.7, 203.0.113.9"}}, false},
        {"127.0.0.1", {{"Host", "x"}, {"X-Forwarded-For", "inconnu"}}, false},
        {"127.0.0.1", {{"Host", "x"}, {"Forwarded", "for=\"[::1]:4711\";proto=http"}}, true},
        {"127.0.0.1", {{"Host", "x"}, {"Forwarded", "for=198.51.100.17"}}, false},
        {"127.0.0.1", {{"Host", "x"}, {"X-Real-IP", "10.0.0.8:5555"}}, true},
        // Un relais qui ne dit rien du client rend la requête étrangère.
        {"127.0.0.1", {{"Host", "x"}, {"Via", "1.1 proxy"}}, false},
        {"127.0.0.1", {{"Host", "x"}, {"Forwarded", "proto=https"}}, false},
        {"pas une adresse", {{"Host", "x"}}, false},
    };
    for (const auto& c : cas) {
        // The last header is printed because it is the one that tells the relay cases apart;
        // back() needs at least one header in each row.
        EXPECT_EQ(acces::client_du_reseau_local(c.adresse, c.entetes), c.local)
            << c.adresse << " " << c.entetes.back().first << ": " << c.entetes.back().second;
    }
}

TEST(Acces, ClientDeCetOrdinateur) {
    struct Cas {
        const char* adresse;
        http::Entetes entetes;
        bool ici;
    };
    // Stricter than the local network check: peer and Host must both be loopback, and a forwarding
    // header refuses the request even when it names 127.0.0.1.
    const Cas cas[] = {
        {"127.0.0.1", {{"Host", "127.0.0.1:8765"}}, true},
        {"127.0.0.1", {{"Host", "localhost:8765"}}, true},
        {"::1", {{"Host", "[::1]:8765"}}, true},
        {"127.0.0.1", {{"Host", "192.168.1.5:8765"}}, false},
        {"127.0.0.1", {{"Host", "tunnel.example"}}, false},
        {"127.0.0.1", {{"Host", "localhost:8765"}, {"X-Forwarded-For", "127.0.0.1"}}, false},
        {"192.168.1.20", {{"Host", "127.0.0.1:8765"}}, false},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(acces::client_de_cet_ordinateur(c.adresse, c.entetes), c.ici)
            << c.adresse << " " << c.entetes.front().second;
    }
}

TEST(Acces, LaCommandeDuPareFeuEstMontreeTelleQuelle) {
    EXPECT_EQ(acces::commande_pare_feu(8765),
              "netsh advfirewall firewall add rule name=\"Tessilombe 8765\" dir=in "
              "action=allow protocol=TCP localport=8765 profile=private,domain");
}

// Each check sits inside the loop, so a machine with no network passes with an empty list.
TEST(Acces, LesAdressesLocalesSontDesIPv4SansBoucleNiDoublon) {
    auto adresses = acces::adresses_locales();
    for (const auto& adresse : adresses) {
        EXPECT_FALSE(adresse.starts_with("127.")) << adresse;
        EXPECT_EQ(std::count(adresses.begin(), adresses.end(), adresse), 1) << adresse;
        EXPECT_EQ(std::count(adresse.begin(), adresse.end(), '.'), 3) << adresse;
    }
}

TEST(Acces, LeTestDuPareFeuNoteChaqueAdresseEtSonHeure) {
    tests::DossierTemporaire dossier;
    // Configuration is pointed at a temporary folder before the first read of the test record.
    config::initialiser(dossier.chemin());
    EXPECT_EQ(acces::TEST_PARE_FEU().ts, 0.0);
    EXPECT_FALSE(acces::TEST_PARE_FEU().en_cours);
    // Port 0 lets the system choose a free port, read back below with port().
    http::Serveur ecoute("0.0.0.0", 0, 1, {}, [](http::Connexion&) {});
    std::thread fil([&] { ecoute.servir(); });
    acces::noter_port(ecoute.port());
    acces::tester_adresses();
    auto test = acces::TEST_PARE_FEU();
    EXPECT_GT(test.ts, 0.0);
    EXPECT_FALSE(test.en_cours);
    ASSERT_EQ(test.adresses.size(), acces::adresses_locales().size());
    // Le serveur écoute toutes les interfaces : chacune de nos adresses répond.
    for (const auto& [adresse, repond] : test.adresses) EXPECT_TRUE(repond) << adresse;
    ecoute.arreter();
    fil.join();
    // The noted port outlives this test, so it goes back to 0 once the server is gone.
    acces::noter_port(0);
}

}  // namespace
