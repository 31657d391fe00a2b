// Trois vrais nœuds sur la boucle locale, en mode « local », chacun avec son dossier de programme
// et sa base : le nœud de l'essai (dans ce processus, client des deux autres) et deux nœuds lancés
// à part (noeud_essai) avec leur vrai serveur de pairs. Invitations, fiches des nœuds, bouche-à-oreille qui vérifie
// avant de fusionner (une fiche forgée est jetée), marques de l'annuaire après un échec.
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_service.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_transport.hpp"

namespace base = tessilombe::base;
namespace config = tessilombe::config;
namespace p2p_annuaire = tessilombe::p2p_annuaire;
namespace p2p_identite = tessilombe::p2p_identite;
using namespace std::chrono_literals;
using tessilombe::p2p_service::Service;

namespace {

std::string graine_hexa(char octet) {
    char paire[3];
    std::snprintf(paire, sizeof paire, "%02x", static_cast<unsigned char>(octet));
    std::string hexa;
    for (int i = 0; i < 32; ++i) hexa += paire;
    return hexa;
}

// Un autre collectionneur : un nœud seul (noeud_essai) dans son propre dossier et sa propre base,
// sa clé connue de l'essai. `preparer` reçoit la base de son dossier avant le lancement.
class AutreNoeud {
  public:
    explicit AutreNoeud(char octet, std::string port = "0",
                        const std::function<void(base::Connexion&)>& preparer = {})
        : identite(std::string(32, octet)), port_demande_(std::move(port)) {
        tests::ecrire_fichier(config::dossiers()->DOSSIER_DONNEES / "identite_p2p.key",
                              graine_hexa(octet) + "\n");
        if (preparer) {
            auto conn = base::connexion_rapide();
            preparer(conn);
        }
    }

    // Lance le nœud et attend qu'il soit en ligne ; rend son port (0 en cas d'échec).
    std::uint16_t lancer() {
        programme_.emplace(NOEUD_ESSAI_EXECUTABLE,
                           std::vector<std::string>{dossier_.racine().string(),
                                                    "P2P_ACTIF=true", "P2P_TRANSPORT=\"local\"",
                                                    "P2P_PORT=" + port_demande_, "JOURNAL_ACTIF=true"},
                           "/usr/bin:/bin");
        const std::string en_ligne = "nœud en ligne : ";
        const auto ligne = programme_->attendre_ligne(en_ligne, 60s);
        port = ligne ? static_cast<std::uint16_t>(std::stoi(ligne->substr(en_ligne.size()))) : 0;
        return port;
    }
    int arreter() {
        programme_->signaler(SIGTERM);
        return programme_->attendre_fin();
    }
    std::string console() { return programme_ ? programme_->console() : std::string(); }
    std::string invitation() const {
        return "qxp1:" + identite.id() + "@127.0.0.1:" + std::to_string(port);
    }
    p2p_identite::Fiche adresse() const {
        return {.id = identite.id(),
                .transport = "local",
                .adresse = "127.0.0.1:" + std::to_string(port)};
    }

    p2p_identite::Identite identite;
    std::uint16_t port = 0;

  private:
    tests::CollectionTemporaire dossier_;
    std::string port_demande_;
    std::optional<tests::ProgrammeLance> programme_;
};

// Le nœud de l'essai : ce processus, son dossier, en mode local sur un port libre.
class NoeudDeLEssai {
  public:
    NoeudDeLEssai() {
        config::appliquer(config::Reglage::P2P_ACTIF, true);
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        config::appliquer(config::Reglage::P2P_PORT, 0);
    }
    ~NoeudDeLEssai() {
        service.arreter();
        service.rejoindre();
    }
    std::optional<std::int64_t> echecs(const std::string& id) {
        auto conn = base::connexion_rapide();
        return conn.valeur<std::int64_t>("SELECT echecs FROM p2p_pairs WHERE id = ?", id);
    }
    std::optional<std::string> source(const std::string& id) {
        auto conn = base::connexion_rapide();
        return conn.valeur<std::string>("SELECT source FROM p2p_pairs WHERE id = ?", id);
    }

    tests::CollectionTemporaire collection;
    Service service;
};

std::string message_du_noeud(const std::function<void()>& fonction) {
    try {
        fonction();
    } catch (const std::exception& erreur) {
        return erreur.what();
    }
    return "(aucune erreur)";
}

}  // namespace

TEST(TroisNoeuds, InvitationFichesEtBoucheAOreilleEntreVraisNoeuds) {
    // C a un port fixé d'avance : B le connaît avant de démarrer, comme après un ancien échange.
    // Chaque nœud a son dossier ; celui de l'essai vient en dernier (les réglages du processus).
    const std::uint16_t port_c = tests::port_libre();
    AutreNoeud c('\x0c', std::to_string(port_c));
    p2p_identite::ValeursFiche valeurs_c;
    valeurs_c.collection = "Ancienne fiche de C";
    valeurs_c.transport = "local";
    valeurs_c.adresse = "127.0.0.1:" + std::to_string(port_c);
    const p2p_identite::Fiche fiche_c = p2p_identite::creer_fiche(c.identite, valeurs_c);
    // Une ligne forgée dans l'annuaire de B (posée à la main, sans vérification) : B la donne
    // telle quelle, le nœud de l'essai doit la jeter.
    const p2p_identite::Identite faussaire(std::string(32, '\x0f'));
    p2p_identite::ValeursFiche valeurs_f;
    valeurs_f.collection = "Forgée";
    valeurs_f.transport = "tor";
    p2p_identite::Fiche forgee = p2p_identite::creer_fiche(faussaire, valeurs_f);
    forgee.cartes = 999;  // hors de la signature
    AutreNoeud b('\x0b', "0", [&](base::Connexion& conn) {
        p2p_annuaire::fusionner(conn, fiche_c, "contact");
        p2p_annuaire::fusionner(conn, forgee, "contact");
    });
    NoeudDeLEssai a;
    ASSERT_TRUE(c.lancer()) << c.console();
    ASSERT_TRUE(b.lancer()) << b.console();
    // Le nœud de l'essai n'interroge ici que quand l'essai le lui demande : son fil ne tourne pas.

    // Sa propre invitation est refusée sans rien demander.
    EXPECT_EQ(message_du_noeud([&] {
                  a.service.ajouter_contact("qxp1:" + a.service.identite()->id() + "@127.0.0.1:1");
              }),
              "c'est ta propre invitation");

    // Invitation de B : sa fiche signée, telle que son nœud la fait.
    const p2p_identite::Fiche fiche_b = a.service.ajouter_contact(b.invitation());
    EXPECT_EQ(fiche_b.id, b.identite.id());
    EXPECT_EQ(fiche_b.adresse, "127.0.0.1:" + std::to_string(b.port));
    EXPECT_EQ(fiche_b.transport, "local");
    EXPECT_EQ(fiche_b.collection, "Ma collection Wikipédia");
    EXPECT_EQ(a.source(b.identite.id()), "contact");

    // Bouche-à-oreille : B donne la fiche de C et la fiche forgée ; seule la première entre.
    EXPECT_EQ(a.service.decouvrir(), 1);
    {
        auto conn = base::connexion_rapide();
        const auto appris = p2p_annuaire::fiche_de(conn, c.identite.id());
        ASSERT_TRUE(appris);
        EXPECT_EQ(a.source(c.identite.id()), b.identite.id());
        EXPECT_FALSE(p2p_annuaire::fiche_de(conn, faussaire.id()));
    }
    // C est maintenant interrogé lui aussi ; puis C s'arrête et compte un échec, B reste vu.
    EXPECT_EQ(c.arreter(), 0) << c.console();
    a.service.decouvrir();
    EXPECT_EQ(a.echecs(c.identite.id()), 1);
    EXPECT_EQ(a.echecs(b.identite.id()), 0);

    // L'échantillon de B commence par sa propre fiche, signée par son nœud.
    const auto [statut, reponse] =
        tessilombe::p2p_transport::appeler_json(b.adresse(), "/p2p/pairs?n=100");
    EXPECT_EQ(statut, 200);
    ASSERT_TRUE(reponse.contains("fiches") && reponse["fiches"].is_array() &&
                !reponse["fiches"].empty())
        << reponse.dump();
    EXPECT_EQ(p2p_identite::verifier_fiche(reponse["fiches"][0]).id, b.identite.id());
}
