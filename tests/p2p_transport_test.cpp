// Transport entre pairs : adresses « hôte:port » et plages publiques, tunnel SOCKS5 contre un faux
// proxy, client du port de contrôle contre un faux Tor (lignes coupées, UTF-8 invalide, plafond de
// 64 Kio, SERVERHASH faux, cookies de 31 et 33 octets). Tout sur 127.0.0.1.
#include "tessilombe/p2p_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_tcp.hpp"
#include "outils/faux_tor.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace config = tessilombe::config;
namespace commun = tessilombe::commun;
namespace p2p_identite = tessilombe::p2p_identite;
using namespace tessilombe::p2p_transport;
using tests::ClientTcp;
using tests::FauxTcp;

namespace {

// Returns the text of the TransportErreur thrown by the callable, or "(aucune erreur)" when it
// returns normally. Since no expected error text equals that marker, one EXPECT_EQ checks both
// that something was thrown and what it says. Any other exception type passes through and fails
// the test.
template <class Fonction>
std::string message_de(Fonction&& fonction) {
    try {
        fonction();
    } catch (const TransportErreur& erreur) {
        return erreur.what();
    }
    return "(aucune erreur)";
}

// The temporary directory is a member, so it exists before SetUp points the configuration at it
// and is destroyed after TearDown has called initialiser() again without a path. Tests that call
// config::appliquer use this fixture, or RequetePair built on it.
class AvecReglages : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

}  // namespace

// --- Adresses ---

TEST(AdressesPairs, LesTextesHotePortSeLisentOuSontRefuses) {
    // An empty `attendu` means that the text must be refused with an exception.
    struct Cas {
        std::string texte;
        std::optional<HotePort> attendu;
    };
    // The port takes one to five digits and must lie between 1 and 65535: "00080" reads as 80,
    // while "000080" has the same value but six digits and is refused. Digits from other scripts
    // count, so U+0669 U+0660 U+0665 U+0660 reads as 9, 0, 5, 0, that is 9050. An IPv6 address
    // needs brackets, because in "::1:9050" nothing marks where the host ends. The host is checked
    // for form alone here: "a..b" passes and fails later, when it is resolved.
    const std::vector<Cas> cas = {
        {"127.0.0.1:9050", HotePort{"127.0.0.1", 9050}},
        {"[::1]:9050", HotePort{"::1", 9050}},
        {"exemple.org:00080", HotePort{"exemple.org", 80}},
        {"a..b:80", HotePort{"a..b", 80}},
        {"[:]:80", HotePort{":", 80}},
        {"h:65535", HotePort{"h", 65535}},
        {"h:\u0669\u0660\u0665\u0660", HotePort{"h", 9050}},  // chiffres arabes-indiens
        {"::1:9050", std::nullopt},
        {"h:0", std::nullopt},
        {"h:65536", std::nullopt},
        {"h:99999", std::nullopt},
        {"h:000080", std::nullopt},
        {"", std::nullopt},
        {" h:80", std::nullopt},
        {"h:80 ", std::nullopt},
        {"h", std::nullopt},
        {"h:", std::nullopt},
        {":80", std::nullopt},
        {"[]:80", std::nullopt},
        {"[::1:80", std::nullopt},
        {"h\u00e9:80", std::nullopt},
        {"h:8\u00b2", std::nullopt},  // un exposant n'est pas un chiffre décimal
        {"h:+80", std::nullopt},
    };
    for (const Cas& c : cas) {
        if (c.attendu) {
            EXPECT_EQ(analyser_hote_port(c.texte), *c.attendu) << c.texte;
        } else {
            EXPECT_EQ(message_de([&] { analyser_hote_port(c.texte); }),
                      "adresse « hôte:port » invalide")
                << c.texte;
        }
    }
}

TEST(AdressesPairs, SeulesLesAdressesDInternetSontPubliques) {
    const std::vector<std::pair<std::string, bool>> cas = {
        {"8.8.8.8", true},           {"1.1.1.1", true},
        {"0.1.2.3", false},          {"10.0.0.1", false},
        {"100.64.0.1", false},       {"100.128.0.1", true},
        {"127.0.0.1", false},        {"169.254.1.1", false},
        {"172.16.0.1", false},       {"172.32.0.1", true},
        {"192.0.0.7", false},        {"192.0.0.8", true},
        {"192.0.0.170", false},      {"192.0.0.171", false},
        {"192.0.2.1", false},        {"192.168.1.1", false},
        {"198.18.0.1", false},       {"198.51.100.1", false},
        {"203.0.113.1", false},      {"224.0.0.1", false},
        {"255.255.255.255", false},  {"::", false},
        {"::1", false},              {"100::1", false},
        {"2001::1", false},          {"2001:db8::1", false},
        {"fc00::1", false},          {"fd12::1", false},
        {"fe80::1%12", false},       {"fe80::1", false},
        {"ff02::1", false},          {"fec0::1", true},
        {"2606:4700::1111", true},   {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        // NAT64 et 6to4 mènent à l'adresse IPv4 qu'ils portent.
        {"64:ff9b::c0a8:101", false},  {"64:ff9b::808:808", true},
        {"2002:c0a8:101::1", false},   {"2002:808:808::1", true},
        {"2002::1", false},  // 6to4 de 0.0.0.0
        {"pas-une-adresse", false},
    };
    for (const auto& [ip, publique] : cas) EXPECT_EQ(adresse_publique(ip), publique) << ip;
}

TEST(AdressesPairs, LaVerificationResoutUneFoisEtRendCeQuElleAApprouve) {
    // The result is the list of addresses that passed the check. A caller that connects to these,
    // and does not resolve the name again, reaches exactly what was approved.
    EXPECT_EQ(verifier_hote_distant("8.8.8.8", 80), std::vector<std::string>{"8.8.8.8"});
    EXPECT_EQ(message_de([] { verifier_hote_distant("127.0.0.1", 80); }),
              "adresse de pair non publique : refusée");
    EXPECT_EQ(message_de([] { verifier_hote_distant("::ffff:192.168.0.1", 80); }),
              "adresse de pair non publique : refusée");
    EXPECT_EQ(message_de([] { verifier_hote_distant("a..b", 80); }), "hôte introuvable");
    // A DNS label holds at most 63 characters, so a label of 64 cannot be resolved and must end in
    // the ordinary "not found" message.
    EXPECT_EQ(message_de([] { verifier_hote_distant(std::string(64, 'a') + ".org", 80); }),
              "hôte introuvable");
    // The name itself looks harmless; the refusal comes from the loopback address it resolves to.
    // The check therefore applies to the result of the resolution, not to the text.
    EXPECT_EQ(message_de([] { verifier_hote_distant("localhost", 80); }),
              "adresse de pair non publique : refusée");
    // En mode local, ni résolution ni vérification.
    EXPECT_TRUE(verifier_hote_distant("127.0.0.1", 80, Local::Autorise).empty());
    // The .invalid domain is reserved and does not resolve, so an empty list without an exception
    // shows that no lookup took place.
    EXPECT_TRUE(verifier_hote_distant("nom.introuvable.invalid", 80, Local::Autorise).empty());
}

TEST_F(AvecReglages, LesCandidatsDeTorAjoutentLeNavigateurTorAuReglageParDefautSeulement) {
    // The second candidate is added on an exact match with the default text. "localhost:9050"
    // normally names the same proxy, yet it stays alone, because a setting changed by the user is
    // taken as written.
    EXPECT_EQ(candidats_tor("socks", "127.0.0.1:9050"),
              (std::vector<std::string>{"127.0.0.1:9050", "127.0.0.1:9150"}));
    EXPECT_EQ(candidats_tor("controle", "127.0.0.1:9051"),
              (std::vector<std::string>{"127.0.0.1:9051", "127.0.0.1:9151"}));
    EXPECT_EQ(candidats_tor("socks", "localhost:9050"), std::vector<std::string>{"localhost:9050"});
    EXPECT_EQ(candidats_tor("socks", "127.0.0.1:9150"), std::vector<std::string>{"127.0.0.1:9150"});
    EXPECT_EQ(proxys_socks(),
              (std::vector<HotePort>{{"127.0.0.1", 9050}, {"127.0.0.1", 9150}}));
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "localhost:9050");
    EXPECT_EQ(proxys_socks(), (std::vector<HotePort>{{"localhost", 9050}}));
    // Applying a malformed address raises nothing; the error appears when proxys_socks() parses
    // the setting.
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "localhost");
    EXPECT_EQ(message_de([] { proxys_socks(); }), "adresse « hôte:port » invalide");
}

// --- SOCKS5 ---

namespace {

// Un faux proxy qui lit la salutation et la demande, note la demande et répond `reponse`, puis
// relaie une réponse HTTP du « pair ».
struct FauxProxy {
    // Plays one SOCKS5 exchange per connection: `choix` answers the greeting, `reponse` answers
    // the request, and `ensuite` answers the HTTP request sent through the opened tunnel. An empty
    // `reponse` makes a proxy that goes silent after the greeting, and an empty `ensuite` closes
    // the connection right after the SOCKS reply.
    explicit FauxProxy(std::string choix, std::string reponse = {}, std::string ensuite = {})
        : serveur([this, choix, reponse, ensuite](ClientTcp& client) {
              salutation = client.lire(3);
              client.ecrire(choix);
              if (reponse.empty()) {
                  // Reading on keeps the connection open without answering. Returning here would
                  // close it, and the client would report a closed proxy in place of a timeout.
                  client.lire_tout();
                  return;
              }
              // The fifth byte of a request by name is the length of that name, so the rest is the
              // name plus two bytes of port. For an onion name of 62 characters the second read
              // takes 64 bytes.
              std::string tete = client.lire(5);
              demande = tete + client.lire(static_cast<unsigned char>(tete[4]) + 2);
              client.ecrire(reponse);
              if (!ensuite.empty()) {
                  requete = client.lire_jusqua("\r\n\r\n");
                  client.ecrire(ensuite);
              }
          }) {}
    std::string salutation, demande, requete;
    // The server is declared last because its handler writes to the strings above: they must be
    // built before it starts and destroyed after it stops.
    FauxTcp serveur;
};

// The connection is built inside the callable, so an error from the constructor is caught just
// like one from connecter().
std::string echec_socks(const std::string& hote, std::vector<HotePort> proxys,
                        Secondes delai = tessilombe::p2p_transport::DELAI) {
    return message_de([&] {
        ConnexionSocks connexion(hote, 80, std::move(proxys), delai);
        connexion.connecter();
    });
}

}  // namespace

// The bound address in the SOCKS reply has a variable length and must be consumed exactly. If the
// client left even one byte of it in the socket, that byte would come before "HTTP/1.0" and the
// status line could not be read.
TEST(Socks5, LeTunnelSauteLAdresseLieeEtLaisseLaReponseDuPairDansLaPrise) {
    // Réponse de type 3 (nom de 10 octets) : 1 + 10 + 2 octets après la tête.
    FauxProxy proxy(std::string("\x05\x00", 2),
                    std::string("\x05\x00\x00\x03\x0a", 5) + "0123456789" + "\x1f\x90",
                    "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string onion(56, 'a');
    // Nothing listens on the first address, so its connection is refused and the client must go on
    // to the second.
    ConnexionSocks connexion(onion + ".onion", 80, {{"127.0.0.1", tests::port_libre()},
                                                    {"127.0.0.1", proxy.serveur.port()}});
    connexion.connecter();
    tessilombe::http::RequeteSortante requete;
    requete.cible = "/p2p/salut";
    requete.hote = onion + ".onion";
    auto reponse = connexion.prise().echanger(requete, 100);
    EXPECT_EQ(reponse.statut, 200);
    EXPECT_EQ(reponse.corps, "ok");
    // These literals contain zero bytes, so their length is passed explicitly; without it the
    // string would stop at the first zero. The greeting is version 5, one method offered, method 0
    // (no authentication).
    EXPECT_EQ(proxy.salutation, std::string("\x05\x01\x00", 3));
    // The host is sent as a name (type 3), which leaves its resolution to the proxy. 0x3e is 62,
    // the 56 characters plus the 6 of ".onion", and the port 80 is written high byte first as 00
    // 50.
    EXPECT_EQ(proxy.demande,
              std::string("\x05\x01\x00\x03\x3e", 5) + onion + ".onion" + std::string("\x00\x50", 2));
    EXPECT_TRUE(proxy.requete.starts_with("GET /p2p/salut HTTP/1.1\r\nHost: " + onion + ".onion\r\n"));
}

// SOCKS5 defines address types 1, 3 and 4. For any other type, such as 5 here, the client is
// expected to skip no address and read just the two bytes of port. Were it to wait for more, both
// sides would be stuck, since the proxy is itself waiting for the HTTP request.
TEST(Socks5, UneReponseDeType5NeLaisseLireQueLePort) {
    FauxProxy proxy(std::string("\x05\x00", 2), std::string("\x05\x00\x00\x05\x00\x50", 6),
                    "HTTP/1.0 204 No Content\r\n\r\n");
    ConnexionSocks connexion("pair.example", 8766, {{"127.0.0.1", proxy.serveur.port()}});
    connexion.connecter();
    tessilombe::http::RequeteSortante requete;
    requete.cible = "/p2p/x";
    requete.hote = "pair.example:8766";
    EXPECT_EQ(connexion.prise().echanger(requete, 10).statut, 204);
    // 8766 is 0x223e (34 × 256 + 62), so the last two bytes of the request are 22 3e.
    EXPECT_EQ(proxy.demande.substr(proxy.demande.size() - 2), std::string("\x22\x3e", 2));
}

TEST(Socks5, ChaqueRefusDuProxyASonMessage) {
    struct Cas {
        std::string choix, reponse, message;
    };
    // The refusal code is the second byte of the reply, and an unknown one such as 0xf2 (242) gets
    // the general word "erreur". A reply whose first byte is 4 fails even though its code is 0.
    // Each reply stops after four bytes, so the client must judge the code before it reads any
    // address. In the first row, 0xff means that no offered method is accepted, and the exchange
    // ends there.
    const std::vector<Cas> cas = {
        {std::string("\x05\xff", 2), "", "le proxy SOCKS refuse la connexion sans authentification"},
        {std::string("\x05\x00", 2), std::string("\x05\x04\x00\x01", 4),
         "Tor n'a pas pu joindre ce pair (code SOCKS 4 : hôte inaccessible)"},
        {std::string("\x05\x00", 2), std::string("\x05\xf2\x00\x01", 4),
         "Tor n'a pas pu joindre ce pair (code SOCKS 242 : erreur)"},
        {std::string("\x05\x00", 2), std::string("\x04\x00\x00\x01", 4),
         "Tor n'a pas pu joindre ce pair (code SOCKS 0 : erreur)"},
        {std::string("\x05\x00", 2), std::string("\x05\x06\x00\x01", 4),
         "Tor n'a pas pu joindre ce pair (code SOCKS 6 : délai dépassé)"},
    };
    for (const Cas& c : cas) {
        FauxProxy proxy(c.choix, c.reponse);
        EXPECT_EQ(echec_socks("pair.example", {{"127.0.0.1", proxy.serveur.port()}}), c.message);
    }
    // Le proxy ferme après la salutation.
    FauxTcp ferme([](ClientTcp& client) { client.lire(3); });
    EXPECT_EQ(echec_socks("pair.example", {{"127.0.0.1", ferme.port()}}),
              "échec SOCKS : connexion fermée par le proxy");
}

// The length of the name travels in a single byte, so 255 is the largest that fits. At 256 that
// byte would wrap to 0, which is why the name must be refused. The first proxy sends a complete
// type 1 reply: four bytes of head, four of address and two of port.
TEST(Socks5, UnNomDe255OctetsPartEtUnDe256EstRefuse) {
    FauxProxy proxy(std::string("\x05\x00", 2), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    ConnexionSocks connexion(std::string(255, 'n'), 80, {{"127.0.0.1", proxy.serveur.port()}});
    EXPECT_NO_THROW(connexion.connecter());
    FauxProxy autre(std::string("\x05\x00", 2), std::string("\x05\x00\x00\x01", 4));
    EXPECT_EQ(echec_socks(std::string(256, 'n'), {{"127.0.0.1", autre.serveur.port()}}),
              "nom d'hôte invalide");
}

TEST(Socks5, SansProxyLeMessageNommeChaqueAdresseEssayee) {
    const auto p1 = tests::port_libre(), p2 = tests::port_libre();
    const std::string message = echec_socks("pair.example", {{"127.0.0.1", p1}, {"127.0.0.1", p2}});
    // The addresses appear in the order in which they were tried. Just the start of the message is
    // compared, so text may follow it.
    EXPECT_TRUE(message.starts_with(
        "proxy SOCKS de Tor injoignable (127.0.0.1:" + std::to_string(p1) +
        ", 127.0.0.1:" + std::to_string(p2) + ") : connexion refusée. Tor est-il lancé ?"))
        << message;
}

TEST(Socks5, UnProxyMuetDonneLeMessageDuDelaiEnSecondesEntieres) {
    FauxProxy muet(std::string("\x05\x00", 2));  // accepte la méthode, puis ne répond plus
    // The delay shown is cut to whole seconds, not rounded: 1.9 gives "1 secondes".
    EXPECT_EQ(echec_socks("pair.example", {{"127.0.0.1", muet.serveur.port()}}, Secondes(1.9)),
              "Tor n'a pas pu joindre ce collectionneur en 1 secondes. La première connexion via "
              "Tor peut prendre jusqu'à une minute (son service oignon met 1 à 2 minutes à devenir "
              "visible après son démarrage) : réessaie dans un instant.");
}

// --- Port de contrôle ---

namespace {

// Un faux port de contrôle : à chaque commande reçue, `repondre` donne les octets à renvoyer
// (vide : fermer). Les commandes reçues sont notées.
class FauxPortDeControle {
  public:
    using Repondre = std::function<std::string(const std::string& commande)>;
    // One connection may carry many commands, so the handler loops until the client leaves or the
    // callback returns an empty reply. A command is noted before its reply is sent: once the
    // client has its answer, commandes() already contains the command. The lock covers the list
    // alone, and the callback runs outside it.
    explicit FauxPortDeControle(Repondre repondre)
        : repondre_(std::move(repondre)), serveur_([this](ClientTcp& client) {
              while (true) {
                  std::string ligne = client.lire_jusqua("\r\n");
                  // A line without its CR LF means that the connection ended first. The partial
                  // command is dropped and not recorded.
                  if (!ligne.ends_with("\r\n")) return;
                  ligne.resize(ligne.size() - 2);
                  {
                      std::lock_guard verrou(verrou_);
                      commandes_.push_back(ligne);
                  }
                  std::string reponse = repondre_(ligne);
                  if (reponse.empty()) return;
                  client.ecrire(reponse);
              }
          }) {}
    std::uint16_t port() const { return serveur_.port(); }
    // Returns a copy made under the lock, because the handler may still add commands while a test
    // reads the list.
    std::vector<std::string> commandes() {
        std::lock_guard verrou(verrou_);
        return commandes_;
    }

  private:
    Repondre repondre_;
    std::mutex verrou_;
    std::vector<std::string> commandes_;
    // Declared last for the sake of its handler, which uses the callback, the lock and the list:
    // the server must start after they exist and stop before they go.
    FauxTcp serveur_;
};

// Reads two hexadecimal digits per byte, so "2a07" gives the bytes 0x2a and 0x07, and a nonce of
// 64 digits gives 32 bytes. The input is expected to have an even number of digits.
std::string hex_en_octets(const std::string& hex) {
    std::string octets;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        octets += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return octets;
}

}  // namespace

TEST(PortDeControle, LesReponsesSeLisentJusquALaLigneFinale) {
    struct Cas {
        std::string octets;
        std::vector<std::string> textes;  // vide : erreur attendue
        std::string erreur;
    };
    // After the three digits of the code, "-" and "+" announce more lines and a space marks the
    // last one; any other character makes the line unreadable. The limit of 65536 bytes includes
    // the line ending: 65534 characters plus CR LF make 65536 and are read as a (malformed) line,
    // while 65535 plus CR LF make 65537 and are too long. Each invalid byte becomes one U+FFFD,
    // hence two of them for ff fe.
    const std::vector<Cas> cas = {
        {"250-A\r\n250-B\r\n250 OK\r\n", {"A", "B", "OK"}, ""},
        {"250 OK\r\n", {"OK"}, ""},
        {"250+X\r\n250 OK\r\n", {"X", "OK"}, ""},
        {"650-evenement\r\n250 OK\r\n", {"evenement", "OK"}, ""},
        {"250 \xff\xfe\r\n", {"\xef\xbf\xbd\xef\xbf\xbd"}, ""},
        {"515 Authentication failed\r\n", {}, "Tor a répondu 515 Authentication failed"},
        {"250\r\n", {}, "réponse de contrôle illisible"},
        {"25x OK\r\n", {}, "réponse de contrôle illisible"},
        {"OK\r\n", {}, "réponse de contrôle illisible"},
        {"250*OK\r\n", {}, "réponse de contrôle illisible"},
        {"250-A\r\n", {}, "Tor a fermé la connexion de contrôle"},
        {std::string(65536, 'x'), {}, "Tor a fermé la connexion de contrôle"},  // encore attendu
        {std::string(65537, 'x'), {}, "réponse de contrôle trop longue"},
        {std::string(65534, 'x') + "\r\n", {}, "réponse de contrôle illisible"},
        {std::string(65535, 'x') + "\r\n", {}, "réponse de contrôle trop longue"},
    };
    for (const Cas& c : cas) {
        // Le faux Tor répond puis ferme : une réponse inachevée finit à la fermeture.
        FauxTcp faux([&](ClientTcp& client) {
            // The command is read before the reply is sent and the connection closed. Closing a
            // TCP socket with unread data can reset the connection, and the client could then lose
            // the reply.
            client.lire_jusqua("\r\n");
            client.ecrire(c.octets);
        });
        TorControle controle("127.0.0.1", faux.port(), Secondes(5));
        if (c.textes.empty())
            EXPECT_EQ(message_de([&] { controle.commande("GETINFO x"); }), c.erreur) << c.octets.substr(0, 20);
        else
            EXPECT_EQ(controle.commande("GETINFO x"), c.textes) << c.octets;
    }
}

TEST(PortDeControle, UneLigneArriveeEnMorceauxEstRendueEntiere) {
    FauxTcp serveur([](ClientTcp& client) {
        client.lire_jusqua("\r\n");
        // The cuts fall inside a word and between CR and LF. The client must keep what it has
        // received and look for the line ending across several reads.
        client.ecrire("250-pre");
        client.ecrire("mier\r");
        client.ecrire("\n250 OK\r\n");
        // The connection stays open, so the result has to come from recognising the final line and
        // not from the end of the stream.
        client.lire_tout();
    });
    TorControle controle("127.0.0.1", serveur.port(), Secondes(5));
    EXPECT_EQ(controle.commande("GETINFO x"), (std::vector<std::string>{"premier", "OK"}));
}

TEST(PortDeControle, UnTorMuetOuAbsentDonneLesMessagesDeConnexion) {
    FauxTcp muet([](ClientTcp& client) { client.lire_tout(); });
    // The fake accepts the connection, so the constructor succeeds and the short delay runs out
    // later, inside commande(). With nobody listening, as in the second half of the test, the
    // constructor itself throws.
    TorControle controle("127.0.0.1", muet.port(), Secondes(0.3));
    EXPECT_TRUE(message_de([&] { controle.commande("GETINFO x"); })
                    .starts_with("connexion de contrôle de Tor perdue : "));
    const auto libre = tests::port_libre();
    EXPECT_TRUE(message_de([&] { TorControle("127.0.0.1", libre); })
                    .starts_with("port de contrôle de Tor injoignable (127.0.0.1:" +
                                 std::to_string(libre) + ") : "));
}

// The message expected here differs from the "injoignable" one: the address is refused for what it
// is, not because the connection failed. An address of the local network and an IPv4 address
// written in IPv6 form are refused too, while the name "localhost" is accepted.
TEST(PortDeControle, SeuleUneAdresseDeBouclageRecoitLaConnexion) {
    // Le nœud y envoie sa clé secrète : une autre machine n'a rien à recevoir.
    for (const char* hote : {"8.8.8.8", "192.168.1.10", "::ffff:10.0.0.1"})
        EXPECT_TRUE(message_de([&] { TorControle(hote, 9051, Secondes(0.3)); })
                        .starts_with("le port de contrôle de Tor doit être sur cet ordinateur"))
            << hote;
    FauxPortDeControle faux([](const std::string&) { return "250 OK\r\n"; });
    EXPECT_NO_THROW(TorControle("localhost", faux.port()).commande("GETINFO x"));
}

TEST(PortDeControle, FermerDeuxFoisEstSansEffetEtLaCommandeSuivanteEchoue) {
    FauxPortDeControle faux([](const std::string&) { return "250 OK\r\n"; });
    TorControle controle("127.0.0.1", faux.port());
    controle.fermer();
    controle.fermer();
    EXPECT_TRUE(message_de([&] { controle.commande("GETINFO x"); })
                    .starts_with("connexion de contrôle de Tor perdue : "));
}

TEST(PortDeControle, FermerDepuisUnAutreFilReveilleUneCommandeQuiAttend) {
    // The closing thread sleeps on this flag until the fake has received the command. Without it,
    // fermer() could run before the command was sent, and the test would no longer cover a command
    // that is waiting for its reply.
    std::atomic<bool> recue{false};
    FauxTcp muet([&](ClientTcp& client) {
        client.lire_jusqua("\r\n");
        recue = true;
        recue.notify_all();
        client.lire_tout();
    });
    // The delay is a full minute, so a command that returns promptly owes it to fermer() and not
    // to the timeout.
    TorControle controle("127.0.0.1", muet.port(), Secondes(60));
    std::thread fermeur([&] {
        recue.wait(false);
        controle.fermer();
    });
    const std::string message = message_de([&] { controle.commande("GETINFO x"); });
    // The thread is joined before the checks. message_de has already caught the error, so this
    // line is reached, and destroying a thread that was not joined would end the whole program.
    fermeur.join();
    // Selon que la coupure arrive pendant la réception ou juste avant.
    EXPECT_TRUE(message == "Tor a fermé la connexion de contrôle" ||
                message.starts_with("connexion de contrôle de Tor perdue : "))
        << message;
}

namespace {

// Un faux Tor qui offre `methodes` (et le cookie `chemin_cookie`) et joue l'échange du cookie
// sûr avec `cookie` ; `hash_faux` envoie un SERVERHASH qui ne prouve rien.
FauxPortDeControle::Repondre faux_tor(std::string methodes, std::string chemin_cookie,
                                      std::string cookie, bool hash_faux = false) {
    // Everything is captured by copy, because the callback outlives this function and its
    // parameters: it is kept and called by FauxPortDeControle.
    return [=](const std::string& commande) -> std::string {
        if (commande == "PROTOCOLINFO 1") {
            std::string ligne = "250-AUTH METHODS=" + methodes;
            if (!chemin_cookie.empty()) ligne += " COOKIEFILE=\"" + chemin_cookie + "\"";
            return "250-PROTOCOLINFO 1\r\n" + ligne + "\r\n250-VERSION Tor=\"0.4.9\"\r\n250 OK\r\n";
        }
        if (commande.starts_with("AUTHCHALLENGE SAFECOOKIE ")) {
            // 25 is the length of "AUTHCHALLENGE SAFECOOKIE ", so what remains is the client nonce
            // in hexadecimal. The hash is computed on its bytes, not on its digits.
            const std::string nonce_client = hex_en_octets(commande.substr(25));
            // A fixed nonce lets the test recompute the proof expected from the client. The same
            // 32 bytes of 0x07 are written again in that test, so the two must change together.
            const std::string nonce_serveur(32, '\x07');
            // The constant text is the HMAC key, and the message is the cookie, the client nonce
            // and the server nonce, in that order. The client's proof uses the same message under
            // another key, so neither side can send back the other's proof as its own.
            std::string hash = commun::hexadecimal(commun::hmac_sha256(
                "Tor safe cookie authentication server-to-controller hash",
                cookie + nonce_client + nonce_serveur));
            // 64 zeros have the form of a SHA-256 result, so the refusal must come from comparing
            // the value and not from its length.
            if (hash_faux) hash = std::string(64, '0');
            // The hash is sent in capitals, so the client must accept either case. The cast to
            // unsigned char is needed because std::toupper is undefined for negative values.
            for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return "250 AUTHCHALLENGE SERVERHASH=" + hash +
                   " SERVERNONCE=" + commun::hexadecimal(nonce_serveur) + "\r\n";
        }
        // Any AUTHENTICATE is accepted without looking at its argument. The tests must therefore
        // check the recorded command to know what the client sent.
        if (commande.starts_with("AUTHENTICATE")) return "250 OK\r\n";
        return "510 Unrecognized command\r\n";
    };
}

}  // namespace

TEST(PortDeControle, LAuthentificationPrefereLeCookieSurEtVerifieQueTorLeConnait) {
    tests::DossierTemporaire dossier;
    const std::string cookie = commun::octets_aleatoires(32);
    const auto fichier = dossier.chemin() / "control_auth_cookie";
    tests::ecrire_fichier(fichier, cookie);

    {  // COOKIE et SAFECOOKIE offerts : le cookie sûr, la preuve du client calculée sur le nonce.
        FauxPortDeControle faux(faux_tor("COOKIE,SAFECOOKIE", fichier.string(), cookie));
        TorControle controle("127.0.0.1", faux.port());
        controle.authentifier();
        auto commandes = faux.commandes();
        // The three commands are PROTOCOLINFO, AUTHCHALLENGE and AUTHENTICATE. A fatal check is
        // used because the lines below index into the list.
        ASSERT_EQ(commandes.size(), 3u);
        const std::string nonce_client = hex_en_octets(commandes[1].substr(25));
        EXPECT_EQ(commandes[2],
                  "AUTHENTICATE " + commun::hexadecimal(commun::hmac_sha256(
                                        "Tor safe cookie authentication controller-to-server hash",
                                        cookie + nonce_client + std::string(32, '\x07'))));
    }
    {  // Un SERVERHASH faux : rien n'est envoyé ensuite.
        FauxPortDeControle faux(faux_tor("COOKIE,SAFECOOKIE", fichier.string(), cookie, true));
        TorControle controle("127.0.0.1", faux.port());
        EXPECT_EQ(message_de([&] { controle.authentifier(); }),
                  "Tor ne s'est pas authentifié correctement (SERVERHASH incorrect)");
        // The exchange stops after PROTOCOLINFO and AUTHCHALLENGE, so neither the cookie nor a
        // proof derived from it follows a wrong hash.
        EXPECT_EQ(faux.commandes().size(), 2u);
    }
    {  // Un faux qui sait le chemin mais pas le contenu du cookie ne le prouve pas non plus.
        FauxPortDeControle faux(
            faux_tor("COOKIE,SAFECOOKIE", fichier.string(), std::string(32, 'z')));
        TorControle controle("127.0.0.1", faux.port());
        EXPECT_EQ(message_de([&] { controle.authentifier(); }),
                  "Tor ne s'est pas authentifié correctement (SERVERHASH incorrect)");
    }
    {  // COOKIE seul : le cookie en hexadécimal.
        FauxPortDeControle faux(faux_tor("COOKIE", fichier.string(), cookie));
        TorControle("127.0.0.1", faux.port()).authentifier();
        EXPECT_EQ(faux.commandes().back(), "AUTHENTICATE " + commun::hexadecimal(cookie));
    }
    {  // NULL seul : AUTHENTICATE sans argument.
        FauxPortDeControle faux(faux_tor("NULL", "", ""));
        TorControle("127.0.0.1", faux.port()).authentifier();
        EXPECT_EQ(faux.commandes().back(), "AUTHENTICATE");
    }
}

TEST(PortDeControle, UnCookieIllisibleOuDeMauvaiseTailleArreteLAuthentification) {
    tests::DossierTemporaire dossier;
    const std::string non_pris = "authentification de Tor non prise en charge ici (seuls « aucune » "
                                 "et le cookie le sont ; configure CookieAuthentication 1 dans torrc)";
    struct Cas {
        std::string methodes, contenu, message;
        bool fichier = true;
    };
    // With 31 and 33 bytes both refused, the cookie must be exactly 32 bytes long. In the third
    // row the file does not exist: the error is reported even though NULL is offered as well, so a
    // cookie that cannot be read does not fall back to no authentication. In the last row COOKIE
    // is offered without a path, which counts as an unsupported method.
    const std::vector<Cas> cas = {
        {"COOKIE", std::string(31, 'c'), "cookie d'authentification de Tor invalide"},
        {"COOKIE,SAFECOOKIE", std::string(33, 'c'), "cookie d'authentification de Tor invalide"},
        {"NULL,COOKIE", "", "cookie d'authentification de Tor illisible : "},
        {"HASHEDPASSWORD", std::string(32, 'c'), non_pris},
        {"COOKIE", "", non_pris, false},
    };
    int i = 0;
    for (const Cas& c : cas) {
        // Each case has its own file name. If a name were reused, the row that expects an
        // unreadable cookie would find the file left by the row before it.
        const auto fichier = dossier.chemin() / ("cookie" + std::to_string(i++));
        if (!c.contenu.empty()) tests::ecrire_fichier(fichier, c.contenu);
        FauxPortDeControle faux(faux_tor(c.methodes, c.fichier ? fichier.string() : "", c.contenu));
        TorControle controle("127.0.0.1", faux.port());
        EXPECT_TRUE(message_de([&] { controle.authentifier(); }).starts_with(c.message)) << c.methodes;
    }
}

TEST(PortDeControle, LeCheminDuCookieAuxBarresDoubleesEstOuvertAvecDesBarresSimples) {
    tests::DossierTemporaire dossier;
    const auto fichier = dossier.chemin() / "a\\b";
    tests::ecrire_fichier(fichier, std::string(32, 'c'));
    // The path is announced inside a quoted string, where a backslash is written twice. The first
    // backslash of the path is doubled here, and the client must undo this to find the file.
    std::string double_barre = fichier.string();
    double_barre.replace(double_barre.find('\\'), 1, "\\\\");
    FauxPortDeControle faux(faux_tor("COOKIE", double_barre, std::string(32, 'c')));
    TorControle("127.0.0.1", faux.port()).authentifier();
    EXPECT_EQ(faux.commandes().back(), "AUTHENTICATE " + commun::hexadecimal(std::string(32, 'c')));
}

TEST(PortDeControle, PublierEnvoieLaCleEtExigeLAdresseDeCetteCle) {
    const tessilombe::p2p_identite::Identite identite(std::string(32, '\x2a'));
    // Tor gives the service name without ".onion", hence the 56 characters. The callback below
    // captures this variable by reference, so assigning to it later in the test changes what the
    // fake announces.
    std::string service = identite.onion().substr(0, 56);
    FauxPortDeControle faux([&](const std::string& commande) -> std::string {
        if (commande.starts_with("ADD_ONION")) return "250-ServiceID=" + service + "\r\n250 OK\r\n";
        return "250 OK\r\n";
    });
    TorControle controle("127.0.0.1", faux.port());
    EXPECT_EQ(controle.publier(identite, 8766), identite.onion());
    const std::string commande = faux.commandes().back();
    const std::string debut = "ADD_ONION ED25519-V3:", fin = " Flags=DiscardPK Port=80,127.0.0.1:8766";
    // The extended key is 64 bytes long. In base64 that makes 21 groups of three bytes plus one
    // byte left over, so 22 × 4 = 88 characters ending in "==". The command maps port 80 of the
    // service to the local port given to publier().
    ASSERT_EQ(commande.size(), debut.size() + 88 + fin.size()) << commande;
    EXPECT_TRUE(commande.starts_with(debut));
    EXPECT_TRUE(commande.ends_with("==" + fin));
    // Tor annonce une autre adresse, ou aucune : abandon.
    for (const std::string& autre : {std::string(56, 'c'), std::string()}) {
        service = autre;
        EXPECT_EQ(message_de([&] { controle.publier(identite, 8766); }),
                  "Tor a publié une autre adresse que celle de ta clé : abandon");
    }
}

TEST(PortDeControle, LaProgressionSeLitDansLaValeurDeSaCle) {
    struct Cas {
        std::string reponse;
        int progression;
        std::string erreur;
    };
    // A progression of -1 marks a row that must fail. A value without PROGRESS counts as 0, but a
    // missing key is an error. In the fourth row the expected key appears inside the value of
    // another one, so searching the whole line for its name would wrongly find 5.
    const std::vector<Cas> cas = {
        {"250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=100 TAG=done\r\n250 OK\r\n", 100, ""},
        {"250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=0 TAG=starting\r\n250 OK\r\n", 0, ""},
        {"250-status/bootstrap-phase=NOTICE BOOTSTRAP\r\n250 OK\r\n", 0, ""},
        {"250-autre=status/bootstrap-phase=PROGRESS=5\r\n250 OK\r\n", -1,
         "Tor n'a pas donné « status/bootstrap-phase »"},
        {"250 OK\r\n", -1, "Tor n'a pas donné « status/bootstrap-phase »"},
    };
    for (const Cas& c : cas) {
        FauxPortDeControle faux([&](const std::string&) { return c.reponse; });
        TorControle controle("127.0.0.1", faux.port());
        if (c.progression >= 0)
            EXPECT_EQ(controle.progression(), c.progression) << c.reponse;
        else
            EXPECT_EQ(message_de([&] { controle.progression(); }), c.erreur);
        EXPECT_EQ(faux.commandes().back(), "GETINFO status/bootstrap-phase");
    }
}

// --- Requête signée ---

namespace {

namespace identite_ = tessilombe::p2p_identite;

struct Requete {
    std::string cible, nonce, brute;
};

Requete lire_requete(ClientTcp& client) {
    Requete requete;
    requete.brute = client.lire_jusqua("\r\n\r\n");
    auto espace = requete.brute.find(' ');
    // The target lies between the first two spaces. In "GET /p2p/x HTTP/1.1" these are at 3 and
    // 10, so the length is 10 - 3 - 1 = 6.
    requete.cible = requete.brute.substr(espace + 1, requete.brute.find(' ', espace + 1) - espace - 1);
    auto nonce = requete.brute.find("X-QX-Nonce: ");
    // 12 is the length of "X-QX-Nonce: ", and 32 is the number of digits the client sends. Without
    // the header the nonce stays empty.
    if (nonce != std::string::npos) requete.nonce = requete.brute.substr(nonce + 12, 32);
    return requete;
}

// Each value other than Bonne is one way for the signature to be wrong. Absente leaves the header
// out, Vide sends it without a value, and the others sign something different from what was asked
// or sent.
enum class Signature { Bonne, Absente, Vide, AutreCle, AutreNonce, AutreChemin, CorpsChange };

// Ce que répond le faux pair.
struct Scenario {
    // The defaults describe a correct, signed reply, so a test names just the fields it changes.
    // Designated initialisers must follow the order of declaration, which fixes the order of these
    // fields.
    int statut = 200;
    std::string corps = R"({"ok":true})";
    Signature signature = Signature::Bonne;
    std::string entetes{};                  // en-têtes en plus, chacun fini par CR LF
    std::optional<std::string> longueur{};  // Content-Length annoncé ; rien : la vraie
    bool sans_longueur = false;
    bool muet = false;
    // The announced length still counts the whole body, so a cut reply looks like a connection
    // lost on the way. The default npos sends everything.
    std::size_t coupe = std::string::npos;  // n'envoie que ces octets du corps, puis ferme
    bool goutte = false;  // la tête, puis un octet du corps toutes les 50 ms, sans fin
};

const identite_::Identite& identite_du_pair() {
    static const identite_::Identite identite(std::string(32, '\x11'));
    return identite;
}

// La réponse HTTP/1.0 du faux pair à `requete`.
std::string repondre(const Scenario& s, const Requete& requete) {
    static const identite_::Identite autre(std::string(32, '\x22'));
    // These are copies for the signature alone. The switch alters one of them, or the signer,
    // while the reply further down is built from the untouched s.corps. With CorpsChange, for
    // instance, the signature covers the body plus a space, but the body is sent without it.
    std::string nonce = requete.nonce, cible = requete.cible, corps = s.corps;
    const identite_::Identite* signataire = &identite_du_pair();
    switch (s.signature) {
    case Signature::AutreCle: signataire = &autre; break;
    case Signature::AutreNonce: nonce = std::string(32, '0'); break;
    case Signature::AutreChemin: cible += "?x=1"; break;
    case Signature::CorpsChange: corps += " "; break;
    default: break;
    }
    std::string octets = "HTTP/1.0 " + std::to_string(s.statut) + " X\r\n";
    // Without a Content-Length, an HTTP/1.0 body ends when the connection closes, so the client
    // cannot know its size in advance.
    if (!s.sans_longueur)
        octets += "Content-Length: " + s.longueur.value_or(std::to_string(s.corps.size())) + "\r\n";
    if (s.signature == Signature::Vide) octets += "X-QX-Sig: \r\n";
    if (s.signature != Signature::Absente && s.signature != Signature::Vide)
        octets += "X-QX-Sig: " + identite_::signer_reponse(*signataire, nonce, cible, corps) + "\r\n";
    return octets + s.entetes + "\r\n" + s.corps.substr(0, s.coupe);
}

// Un faux pair signé : chaque connexion prend le scénario suivant (le dernier se répète).
class FauxPair {
  public:
    explicit FauxPair(std::vector<Scenario> scenarios)
        : scenarios_(std::move(scenarios)), serveur_([this](ClientTcp& client) { servir(client); }) {}
    explicit FauxPair(Scenario scenario) : FauxPair(std::vector<Scenario>{std::move(scenario)}) {}

    // La fiche d'un pair en mode local à cette adresse.
    p2p_identite::Fiche fiche(const std::string& transport = "local") const {
        return {
            .id = identite_du_pair().id(), .transport = transport, .adresse = serveur_.adresse()};
    }
    int connexions() const { return serveur_.connexions(); }
    std::vector<Requete> requetes() {
        std::lock_guard verrou(verrou_);
        return requetes_;
    }
    // Sert une connexion déjà ouverte (par le faux proxy SOCKS).
    void servir(ClientTcp& client) {
        Requete requete = lire_requete(client);
        Scenario s;
        {
            std::lock_guard verrou(verrou_);
            requetes_.push_back(requete);
            // The request has just been added, so its index is the number of requests minus one,
            // capped at the last scenario. With two scenarios, the third connection takes min(2,
            // 1) = 1. The list must hold at least one scenario.
            s = scenarios_[std::min(requetes_.size() - 1, scenarios_.size() - 1)];
        }
        if (s.muet) {
            client.lire_tout();
            return;
        }
        if (s.goutte) {
            client.ecrire("HTTP/1.0 200 X\r\nContent-Length: 1000000\r\n\r\n");
            // Writes one byte, then waits up to 50 ms for the client to leave. A million bytes at
            // that pace would take more than thirteen hours, so in practice it is the client that
            // ends the exchange.
            do client.ecrire(" ");
            while (!client.attendre_le_client(std::chrono::milliseconds(50)));
            return;
        }
        client.ecrire(repondre(s, requete));
    }

  private:
    std::vector<Scenario> scenarios_;
    std::mutex verrou_;
    std::vector<Requete> requetes_;
    FauxTcp serveur_;
};

class RequetePair : public AvecReglages {
  protected:
    void SetUp() override {
        // The base class must come first: it initialises the configuration in which the local mode
        // is then set.
        AvecReglages::SetUp();
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    }
};

const std::string SIGNATURE_REFUSEE =
    "réponse non signée ou signature incorrecte : ignorée (ce n'est pas le bon pair)";

}  // namespace

TEST_F(RequetePair, UneReponseSigneeRevientAvecSonStatutEtLaRequeteALaFormeAttendue) {
    FauxPair pair(Scenario{.statut = 404, .corps = R"({"erreur":"absent"})"});
    auto [statut, objet] = appeler_json(pair.fiche(), "/p2p/profil?x=1");
    EXPECT_EQ(statut, 404);
    EXPECT_EQ(objet, nlohmann::json({{"erreur", "absent"}}));
    const Requete recue = pair.requetes().at(0);
    // The whole request is compared, including the order of its headers. The nonce changes from
    // one request to the next, so the expected text borrows the one received, and its form is
    // checked separately just below.
    EXPECT_EQ(recue.brute, "GET /p2p/profil?x=1 HTTP/1.1\r\nHost: " + *pair.fiche().adresse +
                               "\r\nAccept-Encoding: identity\r\nX-QX-Nonce: " + recue.nonce +
                               "\r\nConnection: close\r\nUser-Agent: Tessilombe-P2P/1\r\n\r\n");
    EXPECT_EQ(recue.nonce.size(), 32u);
    EXPECT_EQ(recue.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Une redirection signée est une réponse comme une autre : Location n'est pas suivi.
    FauxPair redirige(Scenario{.statut = 302, .corps = "{}", .entetes = "Location: /p2p/ailleurs\r\n"});
    EXPECT_EQ(requete(redirige.fiche(), "/p2p/x").statut, 302);
    EXPECT_EQ(redirige.connexions(), 1);
}

TEST_F(RequetePair, UneReponseMalSigneeEstJeteeSansSecondEssai) {
    for (Signature signature : {Signature::Absente, Signature::Vide, Signature::AutreCle,
                                Signature::AutreNonce, Signature::AutreChemin, Signature::CorpsChange}) {
        // The status, the length and the body are all correct here. The signature is thus the one
        // thing that can cause the refusal, and its six faults must give the same message.
        FauxPair pair(Scenario{.signature = signature});
        EXPECT_EQ(message_de([&] { requete(pair.fiche(), "/p2p/salut"); }), SIGNATURE_REFUSEE);
        EXPECT_EQ(pair.connexions(), 1);
    }
    // Même par Tor : jamais réessayé (voir aussi les essais par le faux proxy plus bas).
}

TEST_F(RequetePair, LeCorpsEstPlafonneAvantEtPendantSaLecture) {
    const std::size_t maxi = 1000;
    const std::string plein(maxi, 'x');
    struct Cas {
        Scenario scenario;
        std::string message;  // vide : accepté
    };
    // A body of exactly 1000 bytes passes and one of 1001 does not, with or without an announced
    // length. Leading zeros are accepted: "0000001000" is 1000. In the last two rows the
    // connection closes with no body, so a client that tried to read it would report an
    // unreachable peer and not a reply that is too large.
    const std::vector<Cas> cas = {
        {Scenario{.corps = plein}, ""},
        {Scenario{.corps = plein, .sans_longueur = true}, ""},
        {Scenario{.corps = plein + "x", .sans_longueur = true}, "réponse trop volumineuse"},
        {Scenario{.corps = plein + "x"}, "réponse trop volumineuse"},
        {Scenario{.corps = plein, .longueur = "0000001000"}, ""},
        // Annoncé trop grand : refusé sans que le corps soit attendu (il n'arrive jamais).
        {Scenario{.corps = "", .longueur = "1001", .coupe = 0}, "réponse trop volumineuse"},
        {Scenario{.corps = "", .longueur = "99999999999", .coupe = 0}, "réponse trop volumineuse"},
    };
    for (const Cas& c : cas) {
        FauxPair pair(c.scenario);
        OptionsRequete options;
        options.maxi = maxi;
        options.delai = Secondes(30);
        std::string message = message_de([&] { requete(pair.fiche(), "/p2p/image", options); });
        EXPECT_EQ(message, c.message.empty() ? "(aucune erreur)" : c.message)
            << c.scenario.longueur.value_or("-");
    }
}

TEST_F(RequetePair, UnCorpsQuiNEstPasUnObjetJsonEstRefuse) {
    // Valid JSON that is not an object is "invalide"; text that cannot be parsed is "illisible".
    // The last row is well-formed JSON, but its 100 nested arrays exceed the accepted depth. Every
    // body is correctly signed, so it gets as far as the parser.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"[]", "réponse du pair invalide"},
        {"null", "réponse du pair invalide"},
        {"\"texte\"", "réponse du pair invalide"},
        {"", "réponse du pair illisible"},
        {"{\"a\":\"\xff\"}", "réponse du pair illisible"},
        {"{} x", "réponse du pair illisible"},
        {std::string(100, '[') + std::string(100, ']'), "réponse du pair illisible"},
    };
    for (const auto& [corps, message] : cas) {
        FauxPair pair(Scenario{.corps = corps});
        EXPECT_EQ(message_de([&] { appeler_json(pair.fiche(), "/p2p/salut"); }), message) << corps;
    }
}

TEST_F(RequetePair, UnCheminHorsDuProtocoleNeDonneAucuneConnexion) {
    FauxPair pair(Scenario{});
    // The path must start with "/p2p/", final slash included and in lower case.
    for (const char* chemin : {"/p2p", "/P2P/salut", "p2p/salut", ""})
        EXPECT_EQ(message_de([&] { requete(pair.fiche(), chemin); }), "chemin invalide") << chemin;
    EXPECT_EQ(pair.connexions(), 0);
}

TEST_F(RequetePair, LeModeDuNoeudDecideQuiPeutEtreJoint) {
    FauxPair pair(Scenario{});
    config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    EXPECT_EQ(message_de([&] { requete(pair.fiche("local"), "/p2p/salut"); }),
              "ce pair est en mode local : joignable seulement depuis un nœud en mode local");
    auto mal_ecrite = pair.fiche("local");
    mal_ecrite.adresse = "127.0.0.1";
    // The node is still in "tor" mode here, and yet the complaint is about the address: its form
    // is checked before the transport mode is.
    EXPECT_EQ(message_de([&] { requete(mal_ecrite, "/p2p/salut"); }), "adresse « hôte:port » invalide");
    // Un pair direct sur cet ordinateur ou le réseau local n'est joint qu'en mode local.
    for (const char* mode : {"tor", "direct", "autre"})  {
        // A mode the node does not know, such as "autre", is as strict as the known ones: local
        // addresses open up for "local" alone.
        config::appliquer(config::Reglage::P2P_TRANSPORT, mode);
        EXPECT_EQ(message_de([&] { requete(pair.fiche("direct"), "/p2p/salut"); }),
                  "adresse de pair non publique : refusée") << mode;
    }
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    EXPECT_EQ(requete(pair.fiche("direct"), "/p2p/salut").statut, 200);
    // The single connection is the one that succeeded just above. The earlier refusals were
    // therefore decided before anything was opened to the peer.
    EXPECT_EQ(pair.connexions(), 1);
}

TEST_F(RequetePair, UnPairDirectInjoignableEstDemandeUneSeuleFois) {
    const p2p_identite::Fiche fiche = {
        .id = identite_du_pair().id(),
        .transport = "local",
        .adresse = "127.0.0.1:" + std::to_string(tests::port_libre())};
    EXPECT_TRUE(message_de([&] { requete(fiche, "/p2p/salut"); }).starts_with("pair injoignable : "));
    // The default body has 11 bytes, and 11 is what the reply announces. The peer closes after 3,
    // and in direct mode this is not tried again.
    FauxPair coupe(Scenario{.coupe = 3});
    EXPECT_TRUE(message_de([&] { requete(coupe.fiche(), "/p2p/salut"); }).starts_with("pair injoignable : "));
    EXPECT_EQ(coupe.connexions(), 1);
    FauxPair muet(Scenario{.muet = true});
    OptionsRequete options;
    options.delai = Secondes(0.3);
    EXPECT_TRUE(message_de([&] { requete(muet.fiche(), "/p2p/salut", options); })
                    .starts_with("pair injoignable : "));
}

// Chaque attente reçoit son octet bien avant le délai : seule l'échéance de tout l'échange arrête
// un pair qui répond goutte à goutte, en direct comme par Tor (sans second essai : c'est un délai).
TEST_F(RequetePair, UnPairQuiRepondGoutteAGoutteEstCoupeALEcheanceDeToutLEchange) {
    FauxPair lent(Scenario{.goutte = true});
    OptionsRequete options;
    // At one byte every 50 ms, about twenty bytes arrive within this second, far from the million
    // announced. A delay restarted at each read would not run out.
    options.delai = Secondes(1);
    EXPECT_EQ(message_de([&] { requete(lent.fiche(), "/p2p/salut", options); }),
              "pair injoignable : délai dépassé");
    EXPECT_EQ(lent.connexions(), 1);
}

namespace {

// Un faux proxy SOCKS devant le faux pair : chaque connexion suit le code SOCKS suivant de la
// liste (0 : le tunnel s'ouvre et le faux pair répond), le dernier se répète.
class FauxTor {
  public:
    // Building this object also changes the node's settings: it selects "tor" mode and makes this
    // proxy the SOCKS address. It therefore belongs in a test whose fixture resets the
    // configuration.
    FauxTor(std::vector<int> codes, std::vector<Scenario> scenarios)
        : codes_(std::move(codes)), pair_(std::move(scenarios)), proxy_([this](ClientTcp& client) {
              client.lire(3);
              client.ecrire(std::string("\x05\x00", 2));
              std::string tete = client.lire(5);
              if (tete.size() < 5) return;
              demandes_.push_back(client.lire(static_cast<unsigned char>(tete[4])));
              client.lire(2);
              // The name has just been recorded, so the number of names minus one is the index of
              // this attempt, capped at the last code. With {6, 0}, the first attempt gets 6 and
              // the later ones 0.
              int code = codes_[std::min(demandes_.size() - 1, codes_.size() - 1)];
              // The reply has ten bytes: version, code, a reserved zero, address type 1, four
              // bytes of address and two of port. The explicit length of 8 keeps the zeros of the
              // last part.
              client.ecrire(std::string("\x05") + static_cast<char>(code) + std::string("\x00\x01\0\0\0\0\0\0", 8));
              // The pair answers on the connection already opened by the proxy, not through its
              // own server. Its requetes() sees these exchanges, but its connexions() does not
              // count them.
              if (code == 0) pair_.servir(client);
          }) {
        config::appliquer(config::Reglage::P2P_TOR_SOCKS, proxy_.adresse());
        config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    }
    FauxPair& pair() { return pair_; }
    std::vector<std::string> demandes() const { return demandes_; }

  private:
    std::vector<int> codes_;
    std::vector<std::string> demandes_;
    FauxPair pair_;
    FauxTcp proxy_;
};

}  // namespace

TEST_F(RequetePair, UnPairTorQuiEchoueUneFoisEstRedemandeAvecUnNouveauNonce) {
    FauxTor tor({6, 0}, {Scenario{.corps = R"({"n":2})"}});
    // The record has no address: for a "tor" peer the onion name is derived from its identifier,
    // as the names recorded by the proxy show.
    const p2p_identite::Fiche fiche = {.id = identite_du_pair().id(), .transport = "tor"};
    auto [statut, objet] = appeler_json(fiche, "/p2p/salut");
    EXPECT_EQ(statut, 200);
    EXPECT_EQ(objet["n"], 2);
    EXPECT_EQ(tor.demandes(), (std::vector<std::string>(2, identite_du_pair().onion())));
    // The proxy received two requests but the pair one, because code 6 stopped the first attempt
    // before any HTTP was sent.
    ASSERT_EQ(tor.pair().requetes().size(), 1u);
    EXPECT_TRUE(tor.pair().requetes()[0].brute.find("Host: " + identite_du_pair().onion() + "\r\n") !=
                std::string::npos);
}

TEST_F(RequetePair, ParTorLaSecondeErreurEstRendueEtLaSignatureJamaisReessayee) {
    {
        // The two attempts fail with different codes, so the message shows which error is
        // reported: 6, from the second.
        FauxTor tor({4, 6}, {Scenario{}});
        const p2p_identite::Fiche fiche = {.id = identite_du_pair().id(), .transport = "tor"};
        EXPECT_EQ(message_de([&] { requete(fiche, "/p2p/salut"); }),
                  "Tor n'a pas pu joindre ce pair (code SOCKS 6 : délai dépassé)");
        EXPECT_EQ(tor.demandes().size(), 2u);
    }
    {
        FauxTor tor({0}, {Scenario{.coupe = 2}, Scenario{}});
        const p2p_identite::Fiche fiche = {.id = identite_du_pair().id(), .transport = "tor"};
        // Coupée en route : réessayée ; les deux essais ont des nonces différents.
        EXPECT_EQ(requete(fiche, "/p2p/salut").statut, 200);
        auto requetes = tor.pair().requetes();
        ASSERT_EQ(requetes.size(), 2u);
        EXPECT_NE(requetes[0].nonce, requetes[1].nonce);
    }
    {
        FauxTor tor({0}, {Scenario{.signature = Signature::AutreCle}});
        const p2p_identite::Fiche fiche = {
            .id = identite_du_pair().id(), .transport = "direct", .adresse = "8.8.8.8:8766"};
        EXPECT_EQ(message_de([&] { requete(fiche, "/p2p/salut"); }), SIGNATURE_REFUSEE);
        // A single request to the proxy shows that a wrong signature is not tried again. It also
        // shows that a "direct" peer with a public address is reached through the proxy when the
        // node is in "tor" mode.
        EXPECT_EQ(tor.demandes(), std::vector<std::string>{"8.8.8.8"});
    }
}

// --- Le faux Tor des essais à deux programmes, contre le vrai client ---

// Le faux Tor tire l'adresse de la clé reçue comme Tor : elle est celle que le nœud calcule de sa
// graine (sinon le nœud abandonne la publication). Par le cookie sûr, puis par le proxy, une
// requête atteint le port local du service ; un oignon retiré, ou tout autre nom, est refusé.
TEST(FauxTorDesEssais, PublieLAdresseDeLaCleEtMeneSonOignonAuPortLocal) {
    for (char octet : {'\x01', '\x2a', '\xfe'}) {
        const identite_::Identite identite(std::string(32, octet));
        auto publique = tests::publique_de_cle_etendue(identite.cle_etendue_tor());
        // A fatal check, because the optional is dereferenced on the next lines.
        ASSERT_TRUE(publique);
        EXPECT_EQ(*publique, identite.pub());
        EXPECT_EQ(tests::onion_de_publique(*publique) + ".onion", identite.onion());
    }

    tests::DossierTemporaire dossier;
    // Carries the withdrawal notice from the control server's handler to the test. A promise
    // accepts one value, so this relies on a single service being withdrawn.
    std::promise<std::string> retrait;
    tests::OptionsControle options{std::string(32, 'k'), dossier.chemin() / "cookie",
                                   [&](const std::string& ligne) {
                                       if (ligne.starts_with("retiré ")) retrait.set_value(ligne);
                                   }};
    tests::ecrire_fichier(options.fichier_cookie, *options.cookie);
    tests::ServicesOignon services;
    FauxTcp controle([&](ClientTcp& c) { tests::servir_controle(c, services, options); },
                     "127.0.0.1", tests::Parallele{});
    FauxTcp socks([&](ClientTcp& c) { tests::servir_socks(c, services); }, "127.0.0.1",
                  tests::Parallele{});
    FauxTcp pair([](ClientTcp& c) {
        c.lire_jusqua("\r\n\r\n");
        c.ecrire("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    const identite_::Identite identite(std::string(32, '\x07'));
    // Opens a new tunnel for each call and returns the body. An error from the proxy leaves
    // through connecter() as a TransportErreur, which message_de can catch.
    auto demander = [&](const std::string& hote) {
        ConnexionSocks connexion(hote, 80, {{"127.0.0.1", socks.port()}}, Secondes(5));
        connexion.connecter();
        tessilombe::http::RequeteSortante requete;
        requete.cible = "/p2p/salut";
        requete.hote = hote;
        return connexion.prise().echanger(requete, 100).corps;
    };
    {
        TorControle tor("127.0.0.1", controle.port());
        tor.authentifier();
        // Authentication must come before publication, and publication before the request through
        // the proxy, which finds the local port in the `services` table shared by both fakes.
        EXPECT_EQ(tor.publier(identite, pair.port()), identite.onion());
        EXPECT_EQ(tor.progression(), 100);
        EXPECT_EQ(demander(identite.onion()), "ok");
        EXPECT_EQ(message_de([&] { demander(std::string(56, 'a') + ".onion"); }),
                  "Tor n'a pas pu joindre ce pair (code SOCKS 4 : hôte inaccessible)");
        EXPECT_EQ(message_de([&] { demander("example.org"); }),
                  "Tor n'a pas pu joindre ce pair (code SOCKS 2 : refusé)");
        tor.fermer();
    }
    // La connexion de contrôle fermée, le service éphémère disparaît.
    auto retire = retrait.get_future();
    // The withdrawal happens on the server's side after fermer() has returned, so the test has to
    // wait for it. The check is fatal because get() would otherwise block without limit if the
    // notice never came.
    ASSERT_EQ(retire.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(retire.get(), "retiré " + identite.onion().substr(0, 56));
    EXPECT_FALSE(services.port_local(identite.onion().substr(0, 56), 80));
    // Sans le bon cookie, rien n'est publié.
    tests::OptionsControle autre{std::string(32, 'x'), options.fichier_cookie, {}};
    FauxTcp exigeant([&](ClientTcp& c) { tests::servir_controle(c, services, autre); }, "127.0.0.1",
                     tests::Parallele{});
    TorControle refuse("127.0.0.1", exigeant.port());
    EXPECT_EQ(message_de([&] { refuse.authentifier(); }),
              "Tor ne s'est pas authentifié correctement (SERVERHASH incorrect)");
}
