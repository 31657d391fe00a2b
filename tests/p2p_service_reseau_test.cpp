// Le nœud en marche, sur 127.0.0.1 : le fil du nœud avec son serveur de pairs (ou un serveur HTTP
// d'essai pour jouer un échec après la liaison), de faux pairs signés pour le bouche-à-oreille et
// les invitations, le faux port de contrôle de Tor (publication, progression, connexion perdue
// puis reprise), l'arrêt et le réveil pendant une passe, et le vrai Tor de Debian dans un espace
// de noms réseau.
#include "tessilombe/commun/essais.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_service.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/dossier_avec_reglages.hpp"
#include "outils/espace_reseau.hpp"
#include "outils/faux_tcp.hpp"
#include "outils/journal_actif.hpp"
#include "outils/programme.hpp"
#include "outils/saut.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/http.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace config = tessilombe::config;
namespace commun = tessilombe::commun;
namespace http = tessilombe::http;
namespace p2p_annuaire = tessilombe::p2p_annuaire;
namespace p2p_identite = tessilombe::p2p_identite;
using namespace tessilombe::p2p_service;
namespace essais_service = tessilombe::p2p_service::essais;
using namespace std::chrono_literals;
using tests::ClientTcp;
using tests::FauxTcp;

namespace {

// End of the message shown when the control port cannot be reached. Tests compare only the start
// and this end, since the cause in between is not fixed by them.
const std::string CONSEIL_FIN =
    "« CookieAuthentication 1 » (voir le README, partie « Partage et Tor »).";

// Un vrai serveur HTTP du programme, second exemplaire, à la place du serveur de pairs : il répond
// 404 à tout.
class ServeurDEssai : public ServeurPairs {
  public:
    // The base class members are all passed on to a real server, so the node can bind, serve and
    // stop it as it would its own. The handler reads the whole request before answering, and the
    // zero Content-Length tells the client that no body follows.
    ServeurDEssai(const std::string& hote, std::uint16_t port)
        : serveur_(hote, port, 1, http::Limites{.fils = 2}, [](http::Connexion& connexion) {
              connexion.lire_requete();
              connexion.ecrire_entete_reponse(404, {{"Content-Length", "0"}});
          }) {}
    std::uint16_t port() const override { return serveur_.port(); }
    void servir() override { serveur_.servir(); }
    void arreter() override { serveur_.arreter(); }

  private:
    http::Serveur serveur_;
};

// Counts by name instead of testing for presence, because the tests must also notice a second loop
// left running beside the new one.
std::size_t fils_nommes(const std::string& nom) {
    const auto vivants = commun::fils_vivants();
    return static_cast<std::size_t>(std::count(vivants.begin(), vivants.end(), nom));
}

// Un fil lève sa fin (que l'arrêt attend) juste avant de sortir, puis quitte le registre des
// fils : le temps, borné, de ces quelques instructions, bien en deçà du délai d'une requête.
std::size_t fils_restants(const std::string& nom) {
    // The result of the wait is not used: the count is read again afterwards. If the three seconds
    // run out, the caller gets the real number of remaining threads and its comparison with 0
    // fails with that number.
    tests::attendre_que([&] { return fils_nommes(nom) == 0; }, std::chrono::seconds(3));
    return fils_nommes(nom);
}

// --- Faux pair signé ---

struct RequeteRecue {
    std::string cible, nonce;
};

RequeteRecue lire_requete_recue(ClientTcp& client) {
    const std::string brute = client.lire_jusqua("\r\n\r\n");
    RequeteRecue requete;
    const auto espace = brute.find(' ');
    // The target lies between the first two spaces. For "GET /p2p/salut HTTP/1.0" they are at 3
    // and 14, so the text starts at 4 and has 14 - 3 - 1 = 10 characters.
    requete.cible = brute.substr(espace + 1, brute.find(' ', espace + 1) - espace - 1);
    const auto nonce = brute.find("X-QX-Nonce: ");
    // The header name with its colon and space is 12 characters long, and the nonce is the 32 that
    // follow. Without the header the nonce stays empty.
    if (nonce != std::string::npos) requete.nonce = brute.substr(nonce + 12, 32);
    return requete;
}

// Un autre collectionneur en mode local : chaque requête reçue est notée, puis `repondre` donne le
// statut et le corps, signés par sa clé (ou par `signataire` quand il est donné).
class FauxPairSigne {
  public:
    using Repondre = std::function<std::pair<int, std::string>(const std::string& cible)>;
    // A null repondre is meant for a pair used only for its identity, key and card. It must then
    // receive no request, as calling an empty std::function throws.
    FauxPairSigne(char octet, Repondre repondre)
        : identite_(std::string(32, octet)),
          repondre_(std::move(repondre)),
          serveur_([this](ClientTcp& client) { servir(client); }) {}

    const p2p_identite::Identite& identite() const { return identite_; }
    std::string adresse() const { return serveur_.adresse(); }
    std::string invitation() const { return "qxp1:" + identite_.id() + "@" + adresse(); }
    // Sa fiche, faite maintenant, comme il l'annoncerait.
    p2p_identite::Fiche fiche(std::optional<std::int64_t> t = std::nullopt) const {
        p2p_identite::ValeursFiche valeurs;
        // The name comes from the first four characters of the identifier, so a test can recognise
        // whose card was stored.
        valeurs.collection = "Chez " + identite_.id().substr(0, 4);
        valeurs.transport = "local";
        valeurs.adresse = adresse();
        valeurs.t = t;
        return p2p_identite::creer_fiche(identite_, valeurs);
    }
    // Returns a copy taken under the lock, because the server's handler adds to the list while the
    // test reads it.
    std::vector<std::string> cibles() {
        std::lock_guard garde(verrou_);
        return cibles_;
    }
    // Counts requests since the pair was created, not since this call. After a restart, a test
    // therefore asks for 2 to wait for the second one. Returns false when the delay runs out.
    bool attendre_requetes(std::size_t n, std::chrono::milliseconds delai) {
        std::unique_lock garde(verrou_);
        return arrivee_.wait_for(garde, delai, [&] { return cibles_.size() >= n; });
    }
    // Not owned: the identity pointed to must outlive the requests served. Pointing it at another
    // pair's key produces replies that are well formed but signed by the wrong one.
    const p2p_identite::Identite* signataire = nullptr;

  private:
    void servir(ClientTcp& client) {
        const RequeteRecue requete = lire_requete_recue(client);
        {
            // The request is recorded and announced before repondre_ runs. A test can thus see it
            // arrive while the reply is still held back, which the stop, wake-up and restoration
            // tests depend on. The lock is released before the call, so a blocked reply does not
            // block cibles().
            std::lock_guard garde(verrou_);
            cibles_.push_back(requete.cible);
        }
        arrivee_.notify_all();
        const auto [statut, corps] = repondre_(requete.cible);
        if (statut == 0) {  // muet jusqu'à ce que l'autre côté coupe
            client.lire_tout();
            return;
        }
        const auto& signe = signataire ? *signataire : identite_;
        // The signature takes in the nonce received, the target and the body, so a reply is tied
        // to one precise request and cannot stand for another.
        client.ecrire("HTTP/1.0 " + http::ligne_etat(statut) +
                      "\r\nContent-Type: application/json" +
                      "\r\nContent-Length: " + std::to_string(corps.size()) + "\r\nX-QX-Sig: " +
                      p2p_identite::signer_reponse(signe, requete.nonce, requete.cible, corps) +
                      "\r\n\r\n" + corps);
    }

    p2p_identite::Identite identite_;
    Repondre repondre_;
    std::mutex verrou_;  // couvre cibles_
    std::condition_variable arrivee_;
    std::vector<std::string> cibles_;
    // Must remain the last member: its handler uses all the others, so it has to be built after
    // them and destroyed before them.
    FauxTcp serveur_;
};

// Takes raw JSON values instead of cards, which lets a test slip in altered cards or things that
// are not cards at all.
std::string fiches(const std::vector<nlohmann::json>& liste) {
    return nlohmann::json{{"fiches", liste}}.dump();
}

class NoeudEnMarche : public ::testing::Test {
  protected:
    void SetUp() override {
        tessilombe::base::connexion();
        config::appliquer(config::Reglage::P2P_ACTIF, true);
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        // Port 0 lets the system choose a free port. The real one is then read from etat().port.
        config::appliquer(config::Reglage::P2P_PORT, 0);
    }
    // Un serveur d'essai à la place du serveur de pairs, qui passe `apres_liaison` une fois lié.
    void remplacer_le_serveur() {
        essais_service::remplacer_serveur(
            service, [this](Service&, const std::string& hote, std::uint16_t port) {
                auto serveur = std::make_unique<ServeurDEssai>(hote, port);
                // The hook is read through the fixture at each server creation. A test can
                // therefore clear it between two starts without replacing the server again.
                if (apres_liaison) apres_liaison();
                return serveur;
            });
    }
    // Also runs after a failed ASSERT. Thread creation is allowed again first, then the node is
    // stopped and its threads joined while the fixture's members still exist.
    void TearDown() override {
        commun::essais::refuser_les_fils(false);
        service.arreter();
        service.rejoindre();
    }

    bool attendre(Etat etat) { return essais_service::attendre_etat(service, etat, 20s); }
    // Drops the first 38 bytes of each line and skips lines that have nothing after them, so tests
    // compare only the text that follows.
    std::vector<std::string> textes_du_journal() {
        std::vector<std::string> textes;
        for (const auto& ligne : journal.lignes())
            if (ligne.size() > 38) textes.push_back(ligne.substr(38));
        return textes;
    }
    // Looks for a whole text, not a fragment: a line with anything extra does not match.
    bool journal_contient(const std::string& texte) {
        const auto textes = textes_du_journal();
        return std::find(textes.begin(), textes.end(), texte) != textes.end();
    }
    // Un pair connu de l'annuaire, frais.
    void connaitre(const FauxPairSigne& pair) {
        auto conn = tessilombe::base::connexion_rapide();
        p2p_annuaire::fusionner(conn, pair.fiche(), "contact");
    }
    // Comparing the result with 0 requires a stored count: an empty optional is not equal to 0.
    std::optional<std::int64_t> echecs(const std::string& id) {
        auto conn = tessilombe::base::connexion_rapide();
        return conn.valeur<std::int64_t>("SELECT echecs FROM p2p_pairs WHERE id = ?", id);
    }

    // The journal and the hook come before the service, so both are still alive when the service
    // is destroyed.
    tests::JournalActif journal;
    std::function<void()> apres_liaison;
    Service service;
};

}  // namespace

// --- Fil du nœud ---

TEST_F(NoeudEnMarche, EnModeLocalLeNoeudEcouteSePublieEtSArreteSansLaisserDeFil) {
    ASSERT_TRUE(service.demarrer());
    EXPECT_FALSE(service.demarrer()) << "un second démarrage pendant que le fil vit";
    ASSERT_TRUE(attendre(Etat::EnLigne));
    const EtatNoeud etat = service.etat();
    // The setting asked for port 0, so the address to expect can only be built from the port the
    // state reports.
    ASSERT_TRUE(etat.port);
    const std::string adresse = "127.0.0.1:" + std::to_string(*etat.port);
    EXPECT_EQ(etat.adresse, adresse);
    EXPECT_TRUE(etat.pret);
    EXPECT_EQ(etat.message, "Nœud en ligne et joignable.");
    // Le serveur de pairs répond, signé, avec la fiche du nœud.
    const auto [statut, salut] = tessilombe::p2p_transport::appeler_json(
        {.id = service.identite()->id(), .transport = "local", .adresse = adresse}, "/p2p/salut");
    EXPECT_EQ(statut, 200);
    EXPECT_EQ(p2p_identite::verifier_fiche(salut["fiche"]).adresse, adresse);
    EXPECT_TRUE(journal_contient("Partage (Hall) : demarrage — Démarrage du nœud…"));
    EXPECT_TRUE(journal_contient("Partage (Hall) : serveur — Nœud à l'écoute (port " +
                                 std::to_string(*etat.port) + ")."));
    EXPECT_TRUE(journal_contient("Partage (Hall) : en_ligne — Nœud en ligne."));

    // La première passe range la fiche du nœud, avec l'adresse du port d'écoute.
    ASSERT_TRUE(essais_service::attendre_passes(service, 1, 20s));
    auto conn = tessilombe::base::connexion_rapide();
    const auto moi = p2p_annuaire::fiche_de(conn, service.identite()->id());
    ASSERT_TRUE(moi);
    EXPECT_EQ(moi->adresse, adresse);
    EXPECT_EQ(fils_nommes("p2p"), 1u);
    EXPECT_EQ(fils_nommes("p2p-serveur"), 1u);

    service.arreter();
    EXPECT_EQ(nom(service.etat().etat), "arrete");
    EXPECT_EQ(fils_restants("p2p"), 0u);
    EXPECT_EQ(fils_restants("p2p-serveur"), 0u);
    // The port comes from the copy of the state taken before the stop, since stopping clears it in
    // the service. The connection attempt must fail, which shows that the listening socket is gone
    // and not just the threads.
    EXPECT_THROW(
        tests::echanger(static_cast<std::uint16_t>(*etat.port), tests::requete_http("GET", "/", 0)),
        std::exception);
}

TEST_F(NoeudEnMarche, UnPortPrisArreteLeDemarrageSansAucunePasse) {
    // Holds its port for the whole test, so the node's attempt to listen there has to fail.
    FauxTcp occupe([](ClientTcp&) {});
    config::appliquer(config::Reglage::P2P_PORT, occupe.port());
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::Erreur));
    EXPECT_TRUE(service.etat().message.starts_with("Le nœud n'a pas pu démarrer : "))
        << service.etat().message;
    // The node is stopped before the counter is read, so no late pass can raise it afterwards: 0
    // is the final value.
    service.arreter();
    EXPECT_EQ(essais_service::passes(service), 0);
}

// Un démarrage qui échoue après avoir lié son serveur ne le laisse pas derrière lui : le
// démarrage suivant reprend le même port.
TEST_F(NoeudEnMarche, UnDemarrageRateApresLaLiaisonRelacheLePort) {
    // A fixed port is needed here. With port 0 the second start would get another one and succeed
    // even if the first server still held its own.
    const std::uint16_t port = tests::port_libre();
    config::appliquer(config::Reglage::P2P_PORT, port);
    // Thread creation starts failing only once the server is bound, which places the failure
    // exactly between the binding and the launch of a thread.
    apres_liaison = [] { commun::essais::refuser_les_fils(true); };
    remplacer_le_serveur();
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::Erreur));
    // Lifted only after the error state was seen, so the first start has already failed, and
    // before the next start, which needs its threads.
    commun::essais::refuser_les_fils(false);
    apres_liaison = nullptr;
    EXPECT_TRUE(service.etat().message.starts_with("Le nœud n'a pas pu démarrer : fil refusé"))
        << service.etat().message;

    // From the error state, applying the settings starts the node again. Reaching EnLigne on the
    // same port shows that the failed start had let go of it.
    ASSERT_TRUE(service.appliquer_reglages());
    ASSERT_TRUE(attendre(Etat::EnLigne));
    EXPECT_EQ(service.etat().port, port);
}

TEST_F(NoeudEnMarche, UnArretPendantUnePasseLaCoupeEtLeRedemarrageNeLaisseQuUneBoucle) {
    // Status 0 makes the pair keep the connection open without a reply, so the pass stays blocked
    // in its request for as long as the test needs.
    FauxPairSigne muet('\x31', [](const std::string&) {
        return std::pair<int, std::string>{0, ""};
    });
    // Stored before the start, so that the very first pass has a pair to question.
    connaitre(muet);
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(muet.attendre_requetes(1, 20s)) << "la première passe interroge le pair";
    EXPECT_EQ(muet.cibles().front(), "/p2p/pairs?n=100");

    // La requête en vol est coupée : le fil finit avant que l'arrêt rende la main.
    service.arreter();
    EXPECT_EQ(fils_restants("p2p"), 0u);
    EXPECT_EQ(echecs(muet.identite().id()), 0) << "l'arrêt n'est pas un échec du pair";
    EXPECT_EQ(nom(service.etat().etat), "arrete");

    ASSERT_TRUE(service.demarrer());
    // The list of requests is not reset by the restart, so the second entry comes from the new
    // loop. If the old loop had survived, the two counts below would be 2.
    ASSERT_TRUE(muet.attendre_requetes(2, 20s));
    EXPECT_EQ(fils_nommes("p2p"), 1u);
    EXPECT_EQ(fils_nommes("p2p-serveur"), 1u);
}

// Le bouche-à-oreille que le Hall demande sur son propre fil ne retient pas l'arrêt du programme :
// sa requête en vol est coupée, sans compter d'échec au pair.
TEST_F(NoeudEnMarche, LArretDuProgrammeCoupeUnBoucheAOreilleDemandeHorsDuNoeud) {
    FauxPairSigne muet('\x33', [](const std::string&) {
        return std::pair<int, std::string>{0, ""};
    });
    connaitre(muet);
    // Starts at -1, a value no count of learned cards can take, so the 0 read later really comes
    // from the interrupted call.
    std::int64_t appris = -1;
    // The node itself was never started: decouvrir runs entirely on the calling thread, here a
    // separate one because it will block on the silent pair.
    std::jthread hall([&] { appris = service.decouvrir(); });
    ASSERT_TRUE(muet.attendre_requetes(1, 20s));
    service.clore();
    // Joining first guarantees that appris has been written and is no longer touched when it is
    // read.
    hall.join();
    EXPECT_EQ(appris, 0);
    EXPECT_EQ(echecs(muet.identite().id()), 0) << "l'arrêt n'est pas un échec du pair";
    EXPECT_FALSE(service.demarrer()) << "après l'arrêt du programme, plus aucun démarrage";
    EXPECT_FALSE(service.actualiser_en_fond()) << "ni aucune actualisation du Hall";
}

// Un réveil qui arrive pendant une passe n'est pas perdu : la passe suivante part aussitôt et
// refait le bouche-à-oreille (sinon elle attendrait 15 s et ne le referait pas).
TEST_F(NoeudEnMarche, UnReveilPendantUnePasseDonneUnePasseDeSuite) {
    std::mutex verrou;
    std::condition_variable libere;
    // Acts as a gate for the replies. Once open it stays open, so the first request waits for the
    // test and the following ones are answered at once.
    bool ouvert = false;
    FauxPairSigne pair('\x32', [&](const std::string&) {
        std::unique_lock garde(verrou);
        libere.wait(garde, [&] { return ouvert; });
        return std::pair<int, std::string>{200, fiches({})};
    });
    connaitre(pair);
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(pair.attendre_requetes(1, 20s));
    // Sent while the pass is still held by the pair, which is the moment when a wake-up could be
    // swallowed by the end of the current pass.
    service.reveiller();
    {
        std::lock_guard garde(verrou);
        ouvert = true;
    }
    libere.notify_all();
    // Ten seconds is less than the ordinary wait of 15, so a second request within this time can
    // only come from the wake-up.
    EXPECT_TRUE(pair.attendre_requetes(2, 10s)) << "le réveil de la passe a été perdu";
    EXPECT_EQ(echecs(pair.identite().id()), 0);
}

// --- Bouche-à-oreille et invitations ---

TEST_F(NoeudEnMarche, LeBoucheAOreilleVerifieAvantDeFusionnerEtMarqueChaquePair) {
    // Never questioned: it only lends its identity and its signed card, which the source will hand
    // out.
    FauxPairSigne tiers('\x41', nullptr);
    const auto moi = service.identite();
    p2p_identite::ValeursFiche valeurs_moi;
    valeurs_moi.collection = "Fausse";
    valeurs_moi.transport = "tor";
    nlohmann::json forgee = tiers.fiche();
    forgee["collection"] = "Changée";  // la signature ne couvre plus ce texte
    // Five entries, one new pair: a number, an altered card, a valid one, the node's own card,
    // then the same valid pair again. The discovery must go through the whole mix without stopping
    // at the bad entries and count 1.
    const std::vector<nlohmann::json> reponse = {
        42, forgee, nlohmann::json(tiers.fiche()),
        nlohmann::json(p2p_identite::creer_fiche(*moi, valeurs_moi)),
        nlohmann::json(tiers.fiche())};
    FauxPairSigne source('\x42', [&](const std::string&) {
        return std::pair<int, std::string>{200, fiches(reponse)};
    });
    // This refusal and the malformed list further down are both properly signed. They teach
    // nothing, but they show that the pair is alive, so neither counts as a failure.
    FauxPairSigne refuse('\x43', [](const std::string&) {
        return std::pair<int, std::string>{429, R"({"erreur":"trop de requêtes, patiente"})"};
    });
    FauxPairSigne texte('\x44', [](const std::string&) {
        return std::pair<int, std::string>{200, R"({"fiches":"pas une liste"})"};
    });
    connaitre(source);
    connaitre(refuse);
    connaitre(texte);
    // Un pair parti : son port est fermé.
    std::string adresse_fermee = "127.0.0.1:" + std::to_string(tests::port_libre());
    const p2p_identite::Identite parti(std::string(32, '\x45'));
    p2p_identite::ValeursFiche valeurs_parti;
    valeurs_parti.collection = "Partie";
    valeurs_parti.transport = "local";
    valeurs_parti.adresse = adresse_fermee;
    auto conn = tessilombe::base::connexion_rapide();
    p2p_annuaire::fusionner(conn, p2p_identite::creer_fiche(parti, valeurs_parti), "contact");
    p2p_annuaire::marquer_vu(conn, parti.id());

    EXPECT_EQ(service.decouvrir(), 1);
    const auto appris = p2p_annuaire::fiche_de(conn, tiers.identite().id());
    ASSERT_TRUE(appris);
    EXPECT_EQ(appris->collection, tiers.fiche().collection);
    // The recorded source is the identifier of the pair that passed the card on, unlike "contact"
    // for a pair added directly.
    EXPECT_EQ(conn.valeur<std::string>("SELECT source FROM p2p_pairs WHERE id = ?",
                                       tiers.identite().id()),
              source.identite().id());
    EXPECT_FALSE(p2p_annuaire::fiche_de(conn, moi->id())) << "la fiche du nœud n'entre pas";
    for (FauxPairSigne* pair : {&source, &refuse, &texte}) {
        EXPECT_EQ(pair->cibles(), std::vector<std::string>{"/p2p/pairs?n=100"});
        EXPECT_EQ(echecs(pair->identite().id()), 0);
    }
    EXPECT_EQ(echecs(parti.id()), 1);
    // Cinq échecs de suite : le pair n'est plus choisi.
    for (int i = 0; i < 4; ++i) p2p_annuaire::marquer_echec(conn, parti.id());
    // Four remain to be contacted: source, refuse, texte and the newly learned tiers. The limit of
    // 10 is above that, so the missing fifth is due to its failures and not to the limit.
    EXPECT_EQ(p2p_annuaire::pairs_a_contacter(conn, 10, moi->id()).size(), 4u);
}

// Une restauration pendant que la passe attend un pair : ce qu'il répond ensuite n'entre pas
// dans l'annuaire restauré, ni sa marque de pair vu et les fiches qu'il donne, ni l'échec d'une
// réponse mal signée.
class NoeudEtRestauration : public NoeudEnMarche {
  protected:
    // Reads all columns of all rows as text, sorted by identifier, with NULL spelled out.
    // Comparing two such lists therefore reveals a changed mark or date as well as an added or
    // missing pair.
    static std::vector<nlohmann::json> annuaire() {
        auto conn = tessilombe::base::connexion_rapide();
        auto lignes = conn.preparer("SELECT * FROM p2p_pairs ORDER BY id");
        std::vector<nlohmann::json> toutes;
        while (lignes.avancer()) {
            nlohmann::json ligne = nlohmann::json::object();
            for (int i = 0; i < lignes.nombre_colonnes(); ++i)
                ligne[lignes.nom_colonne(i)] = lignes.texte_ou_rien(i).value_or("NULL");
            toutes.push_back(std::move(ligne));
        }
        return toutes;
    }
    // The order is the point of the test: snapshot, backup, start, wait until the pass is blocked
    // on the pair, restore, and only then let the reply go. What the pair sends thus belongs to a
    // base that has been replaced in the meantime.
    void passe_pendant_une_restauration(bool mal_signee) {
        FauxPairSigne tiers('\x72', nullptr);
        std::mutex verrou;
        std::condition_variable libere;
        bool ouvert = false;
        FauxPairSigne source('\x71', [&](const std::string&) {
            std::unique_lock garde(verrou);
            libere.wait(garde, [&] { return ouvert; });
            return std::pair<int, std::string>{200, fiches({nlohmann::json(tiers.fiche())})};
        });
        // The reply is then signed with the key of tiers while it was asked from source, so the
        // node must reject it as it would any failed exchange.
        if (mal_signee) source.signataire = &tiers.identite();
        connaitre(source);
        const auto sauvegarde = annuaire();
        ASSERT_EQ(sauvegarde.size(), 1u);
        const std::string nom = tessilombe::sauvegardes::creer("collection")["nom"];

        ASSERT_TRUE(service.demarrer());
        ASSERT_TRUE(source.attendre_requetes(1, 20s)) << "la passe a lu l'annuaire, attend le pair";
        // Read while the pass is still held by the pair. Waiting for one more therefore means
        // waiting for a pass that ends after the restoration.
        const std::int64_t passes = essais_service::passes(service);
        tessilombe::sauvegardes::restaurer(nom);
        {
            std::lock_guard garde(verrou);
            ouvert = true;
        }
        libere.notify_all();
        ASSERT_TRUE(essais_service::attendre_passes(service, passes + 1, 20s));
        // Equality of the whole table covers both variants: no row for tiers, no mark of a seen
        // pair and no added failure.
        EXPECT_EQ(annuaire(), sauvegarde);
    }
};

TEST_F(NoeudEtRestauration, LaReponseDUnPairNEntrePasDansLAnnuaireRestaure) {
    // Properly signed: without the restoration, the pair would be marked as seen and its card of
    // tiers would enter.
    passe_pendant_une_restauration(false);
}

TEST_F(NoeudEtRestauration, LEchecDUnPairNEstPasCompteDansLAnnuaireRestaure) {
    // Signed by the wrong key: without the restoration, a failure would be added to the pair.
    passe_pendant_une_restauration(true);
}

TEST_F(NoeudEnMarche, UneReponseDe250FichesNEnPrendQueLes200Premieres) {
    std::vector<nlohmann::json> liste;
    for (int k = 0; k < 250; ++k) {
        std::string graine(32, '\x50');
        // Each k gives a different seed, hence a different identity. The low byte alone is enough
        // up to 255, and the next line would keep seeds distinct beyond that; for k = 249 it
        // writes 0.
        graine[0] = static_cast<char>(k);
        graine[1] = static_cast<char>(k >> 8);
        p2p_identite::ValeursFiche valeurs;
        valeurs.collection = "C" + std::to_string(k);
        valeurs.transport = "tor";
        liste.push_back(p2p_identite::creer_fiche(p2p_identite::Identite(graine), valeurs));
    }
    FauxPairSigne source('\x51', [&](const std::string&) {
        return std::pair<int, std::string>{200, fiches(liste)};
    });
    connaitre(source);
    // All 250 cards are valid and from distinct pairs, so the 50 that are missing can only be due
    // to the limit on one reply.
    EXPECT_EQ(service.decouvrir(), 200);
}

TEST_F(NoeudEnMarche, LInvitationAjouteLePairSigneEtRefuseLesAutres) {
    // The handler reads this by reference, so each step below changes the next reply by assigning
    // it. It is changed only between two calls, when no request is under way.
    std::pair<int, std::string> reponse;
    FauxPairSigne pair('\x61', [&](const std::string&) { return reponse; });
    FauxPairSigne autre('\x62', nullptr);
    auto message_de = [&](const std::string& invitation) -> std::string {
        try {
            service.ajouter_contact(invitation);
        } catch (const std::exception& erreur) {
            return erreur.what();
        }
        return "(aucune erreur)";
    };
    auto conn = tessilombe::base::connexion_rapide();
    // The pair starts out as forgotten, which lets the test check both sides: failed contacts
    // leave that mark, and the successful one at the end lifts it.
    p2p_annuaire::oublier_definitivement(conn, pair.identite().id());

    EXPECT_EQ(message_de("qxp1:" + service.identite()->id() + "@127.0.0.1:1"),
              "c'est ta propre invitation");
    EXPECT_TRUE(pair.cibles().empty());
    reponse = {429, R"({"erreur":"trop de requêtes, patiente"})"};
    EXPECT_EQ(message_de(pair.invitation()), "le pair n'a pas répondu normalement");
    reponse = {200, "{}"};
    EXPECT_EQ(message_de(pair.invitation()), "fiche mal formée");
    // Here the reply is signed by the right pair and the card is valid, but it belongs to someone
    // else: the identifier has to match the one in the invitation.
    reponse = {200, nlohmann::json{{"fiche", autre.fiche()}}.dump()};
    EXPECT_EQ(message_de(pair.invitation()), "la fiche n'est pas celle du pair attendu");
    // The opposite case: the right card, in a reply signed by another key.
    pair.signataire = &autre.identite();
    reponse = {200, nlohmann::json{{"fiche", pair.fiche()}}.dump()};
    EXPECT_EQ(message_de(pair.invitation()),
              "réponse non signée ou signature incorrecte : ignorée (ce n'est pas le bon pair)");
    EXPECT_TRUE(p2p_annuaire::est_oublie(conn, pair.identite().id()))
        << "un contact raté laisse l'oubli";
    // Four failures, four requests: refusing its own invitation asked this pair nothing, and no
    // failure was retried.
    EXPECT_EQ(pair.cibles(), std::vector<std::string>(4, "/p2p/salut"));

    pair.signataire = nullptr;
    // The spaces and the line break around the invitation, as left by a copy and paste, must not
    // prevent it from being read.
    const Fiche ajoutee = service.ajouter_contact("  " + pair.invitation() + "\n");
    EXPECT_EQ(ajoutee.id, pair.identite().id());
    EXPECT_FALSE(p2p_annuaire::est_oublie(conn, pair.identite().id()));
    EXPECT_EQ(conn.valeur<std::string>("SELECT source FROM p2p_pairs WHERE id = ?", ajoutee.id),
              "contact");
    EXPECT_EQ(echecs(ajoutee.id), 0);
}

// --- Tor : faux port de contrôle ---

namespace {

// Un faux port de contrôle : aucune authentification, ADD_ONION rend le service de la clé du nœud,
// la progression vaut 45. `couper` ferme la connexion à la prochaine commande.
class FauxControle {
  public:
    // Serves one connection as a loop of one command line, one reply. It ends, closing the
    // connection, when the line is incomplete because the node has hung up or when repondre gives
    // an empty text.
    explicit FauxControle(std::string service)
        : service_(std::move(service)), serveur_([this](ClientTcp& client) {
              while (true) {
                  std::string ligne = client.lire_jusqua("\r\n");
                  if (!ligne.ends_with("\r\n")) return;
                  ligne.resize(ligne.size() - 2);
                  std::string reponse = repondre(ligne);
                  if (reponse.empty()) return;
                  client.ecrire(reponse);
              }
          }) {}
    std::string adresse() const { return serveur_.adresse(); }
    int connexions() const { return serveur_.connexions(); }
    // Atomic, as is the counter below: the test uses them while the server's handler does too.
    std::atomic<bool> couper{false};
    std::atomic<int> publications{0};

  private:
    std::string repondre(const std::string& commande) {
        // The exchange reads and resets the flag in one step, so a single request to cut breaks a
        // single connection and the node's next one works normally.
        if (couper.exchange(false)) return "";
        if (commande.starts_with("PROTOCOLINFO"))
            return "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=NULL\r\n250 OK\r\n";
        if (commande.starts_with("ADD_ONION")) {
            ++publications;
            // In this protocol "250-" announces that more lines follow and "250 " ends the reply.
            // Without the final line the node would go on waiting.
            return "250-ServiceID=" + service_ + "\r\n250 OK\r\n";
        }
        if (commande.starts_with("GETINFO status/bootstrap-phase"))
            return "250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=45 TAG=conn "
                   "SUMMARY=\"x\"\r\n"
                   "250 OK\r\n";
        // Any other command, authentication included, is simply accepted.
        return "250 OK\r\n";
    }
    std::string service_;
    // Last member, so that it is built after the counters and the service name its handler uses,
    // and destroyed before them.
    FauxTcp serveur_;
};

}  // namespace

TEST_F(NoeudEnMarche, EnModeTorLeNoeudPublieSuitLAmorcageEtRepubliePresLaPerte) {
    config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    const std::string onion = service.identite()->onion();
    // The control port gives the service name without its ".onion" ending, hence the first 56
    // characters only.
    FauxControle tor(onion.substr(0, 56));
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, tor.adresse());
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::EnLigne));
    ASSERT_TRUE(essais_service::attendre_passes(service, 1, 20s));
    EtatNoeud etat = service.etat();
    EXPECT_EQ(etat.onion, onion);
    EXPECT_EQ(etat.bootstrap, 45);
    // Online does not mean ready: at 45 % the bootstrap rule still holds the node back, and the
    // wait text says so.
    EXPECT_FALSE(etat.pret);
    EXPECT_EQ(etat.attente, "Tor se connecte au réseau (45 %)…");
    EXPECT_EQ(etat.adresse, std::nullopt);
    EXPECT_TRUE(
        journal_contient("Partage (Hall) : en_ligne — Nœud démarré : Tor publie ton "
                         "service (1 à 2 minutes avant d'être joignable)."));

    // Tor ferme la connexion : la surveillance le voit, puis republie aussitôt.
    tor.couper = true;
    // The flag is raised before the wake-up, so the pass that follows sends its command into the
    // connection about to be cut, without waiting for the ordinary delay.
    service.reveiller();
    ASSERT_TRUE(essais_service::attendre_passes(service, 2, 20s));
    // The loss is looked for in the journal because the state no longer shows it: by the end of
    // the second pass the node is online again.
    const auto textes = textes_du_journal();
    const std::string perdu =
        "Partage (Hall) : erreur_tor — La connexion à Tor a été perdue : je réessaie toutes les "
        "20 secondes. Vérifie que Tor est toujours lancé.";
    const auto position = std::find(textes.begin(), textes.end(), perdu);
    ASSERT_NE(position, textes.end());
    // The very next line must be the return online, which shows that the republication did not
    // wait for another attempt. The check against the end comes first, since the iterator may not
    // be read there.
    EXPECT_TRUE(std::next(position) != textes.end() &&
                std::next(position)->starts_with("Partage (Hall) : en_ligne — Nœud démarré"));
    etat = service.etat();
    EXPECT_EQ(nom(etat.etat), "en_ligne");
    EXPECT_EQ(etat.onion, onion);
    // One publication and one connection at the start, one of each after the loss: no attempt was
    // repeated.
    EXPECT_EQ(tor.publications.load(), 2);
    EXPECT_EQ(tor.connexions(), 2);

    service.arreter();
    EXPECT_EQ(service.etat().onion, std::nullopt);
}

TEST_F(NoeudEnMarche, SansPortDeControleLeNoeudEcouteEtDitPourquoi) {
    config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    // A port just found free, where nothing listens, so the connection is refused.
    const std::string ferme = "127.0.0.1:" + std::to_string(tests::port_libre());
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, ferme);
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::ErreurTor));
    EtatNoeud etat = service.etat();
    EXPECT_TRUE(
        etat.message.starts_with("Tor : port de contrôle de Tor injoignable (" + ferme + ") : "))
        << etat.message;
    EXPECT_TRUE(etat.message.ends_with(CONSEIL_FIN)) << etat.message;
    // The peer server listens even though Tor cannot be reached: the port is known, but the node
    // is not ready.
    EXPECT_TRUE(etat.port);
    EXPECT_FALSE(etat.pret);
    EXPECT_EQ(etat.attente, std::nullopt);

    service.arreter();
    // An address that cannot be read leads to the same state as an unreachable port, with its own
    // message. The node was stopped first so that the new start takes up this setting.
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "pas-une-adresse");
    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::ErreurTor));
    EXPECT_TRUE(service.etat().message.starts_with(
        "Tor : adresse « hôte:port » invalide. Le nœud écoute mais personne ne peut te joindre : "
        "lance Tor puis réactive le partage."))
        << service.etat().message;
}

// --- Tor : le vrai, hors ligne, dans un espace de noms réseau de l'essai ---

TEST_F(NoeudEnMarche, AvecLeVraiTorLeServiceEstPublieEtSaPerteSeVoit) {
    std::string raison;
    // In its own network namespace the test can use Tor's fixed ports without meeting a Tor of the
    // machine, and it has no way out to the network, which is why the bootstrap stays at 0.
    if (!tests::entrer_espace_reseau(raison))
        SAUTER_OU_ECHOUER() << "espace de noms réseau impossible, vrai Tor non essayé : " << raison;
    if (!std::filesystem::exists("/usr/bin/tor"))
        SAUTER_OU_ECHOUER() << "tor absent (scripts/installer-dependances)";
    config::appliquer(config::Reglage::P2P_TRANSPORT, "tor");
    config::appliquer(config::Reglage::P2P_TOR_SOCKS, "127.0.0.1:9050");
    config::appliquer(config::Reglage::P2P_TOR_CONTROLE, "127.0.0.1:9051");
    config::appliquer(config::Reglage::P2P_TOR_EXECUTABLE, "/usr/bin/tor");
    config::appliquer(config::Reglage::TOR_PAYS, "");
    // The test launches Tor itself, outside the service, so that it can also stop it alone while
    // the node goes on running.
    tessilombe::p2p_tor::lancer();

    ASSERT_TRUE(service.demarrer());
    ASSERT_TRUE(attendre(Etat::EnLigne)) << service.etat().message;
    ASSERT_TRUE(essais_service::attendre_passes(service, 1, 60s));
    EtatNoeud etat = service.etat();
    EXPECT_EQ(etat.onion, service.identite()->onion());
    // 0 is a progress that was really read, distinct from the empty value expected once the
    // connection is lost.
    EXPECT_EQ(etat.bootstrap, 0) << "hors ligne, l'amorçage ne part pas";
    EXPECT_EQ(etat.attente, "Tor se connecte au réseau (0 %)…");

    // Tor s'arrête : la connexion est perdue, et le nouvel essai dit qu'aucun port ne répond.
    tessilombe::p2p_tor::arreter();
    // Tor is already stopped when the node wakes, so this pass meets both the lost connection and
    // a failed new attempt.
    service.reveiller();
    ASSERT_TRUE(essais_service::attendre_passes(service, 2, 60s));
    etat = service.etat();
    EXPECT_EQ(nom(etat.etat), "erreur_tor");
    // The message names 9151 as well as the 9051 of the setting.
    EXPECT_TRUE(etat.message.starts_with(
        "Tor : port de contrôle de Tor injoignable (127.0.0.1:9051, 127.0.0.1:9151) : "))
        << etat.message;
    EXPECT_EQ(etat.onion, std::nullopt);
    EXPECT_EQ(etat.bootstrap, std::nullopt);
    // The state already carries the message of the failed new attempt, so the loss itself can only
    // be found in the journal.
    EXPECT_TRUE(journal_contient(
        "Partage (Hall) : erreur_tor — La connexion à Tor a été perdue : je réessaie toutes les "
        "20 secondes. Vérifie que Tor est toujours lancé."));
}

// --- Le programme tué pendant que son nœud tourne ---

// Le vrai programme, en mode Tor contre le faux port de contrôle, est tué (SIGKILL) pendant que
// son service est publié : au lancement suivant, le port du nœud se reprend, le service est publié
// de nouveau sur une nouvelle connexion, l'état repart de zéro et la base est saine.
TEST(NoeudDuProgrammeTue, AuLancementSuivantLaBaseEstSaineEtLeNoeudRepartDeZero) {
    const std::string graine(32, '\x0d');
    const p2p_identite::Identite identite(graine);
    // Built once, outside the two launches, so its counter adds up the publications of both. It
    // needs the service name in advance, which is possible because the test chooses the key.
    FauxControle tor(identite.onion().substr(0, 56));
    // The same fixed port serves both launches: the second one proves that the killed process left
    // nothing holding it.
    const std::uint16_t port = tests::port_libre();
    tests::DossierAvecReglages dossier({{"P2P_ACTIF", "true"},
                                        {"P2P_PORT", std::to_string(port)},
                                        {"P2P_TOR_CONTROLE", "\"" + tor.adresse() + "\""}});
    std::string hexa;
    // "0d" repeated 32 times is the hexadecimal form of the seed above. Written before the launch,
    // it gives the program the identity the test knows.
    for (int i = 0; i < 32; ++i) hexa += "0d";
    tests::ecrire_fichier(dossier.racine() / "data" / "identite_p2p.key", hexa + "\n");
    const std::string ecoute =
        "Partage (Hall) : serveur — Nœud à l'écoute (port " + std::to_string(port) + ").";
    const std::string publie = "Partage (Hall) : en_ligne — Nœud démarré : Tor publie ton service";
    {
        tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
        ASSERT_TRUE(programme.attendre_contenu(ecoute)) << programme.console();
        ASSERT_TRUE(programme.attendre_contenu(publie)) << programme.console();
        // SIGKILL cannot be caught, so none of the orderly stop takes place: the node, its
        // connection to the control port and the base are left as they were.
        programme.signaler(SIGKILL);
        // The end by signal is reported as 128 plus its number, here 128 + 9 = 137.
        EXPECT_EQ(programme.attendre_fin(), 128 + SIGKILL);
    }
    // Same folder, so same base, key and settings. The console is that of this new process, so the
    // lines awaited below cannot come from the first launch.
    tests::ProgrammeLance programme(dossier.racine(), dossier.bin());
    ASSERT_TRUE(programme.attendre_contenu(ecoute)) << programme.console();
    ASSERT_TRUE(programme.attendre_contenu(publie)) << programme.console();
    // One publication per launch, which shows that the second process published the service
    // itself.
    EXPECT_EQ(tor.publications.load(), 2);
    EXPECT_EQ(programme.console().find("Partage (Hall) : erreur"), std::string::npos)
        << programme.console();
    // Le serveur de pairs du programme relancé répond, signé par la même clé (l'essai le joint en
    // mode local, sur la boucle locale).
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    const auto [statut, salut] = tessilombe::p2p_transport::appeler_json(
        {.id = identite.id(), .transport = "local", .adresse = "127.0.0.1:" + std::to_string(port)},
        "/p2p/salut");
    EXPECT_EQ(statut, 200);
    EXPECT_EQ(salut["fiche"]["id"], identite.id());
    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();
    // Opened once the program has ended, and read-only, so that the check does not alter what it
    // inspects. The integrity check answers "ok" when SQLite finds nothing wrong.
    auto conn = tessilombe::base::Connexion::ouvrir(dossier.fichier_base(),
                                                    tessilombe::base::Ouverture::LectureSeule);
    EXPECT_EQ(conn.valeur<std::string>("PRAGMA integrity_check"), "ok");
}
