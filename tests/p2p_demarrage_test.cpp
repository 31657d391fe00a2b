// Au démarrage du vrai programme, l'identifiant du nœud est noté dans l'annuaire : quand la clé a
// changé depuis le dernier lancement, l'ancien identifiant est oublié pour de bon.
#include <gtest/gtest.h>

#include <signal.h>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/projet/demarrage.hpp"

using namespace tessilombe;

TEST(P2PDemarrage, LeProgrammeNoteSonIdentifiantEtOublieLAncien) {
    tests::CollectionTemporaire collection(tests::CollectionTemporaire::Schema::Non);
    std::filesystem::create_directories(collection.racine() / "bin");  // aucun navigateur
    testing::internal::CaptureStdout();
    projet::ouvrir_au_demarrage();
    testing::internal::GetCapturedStdout();
    const std::uint16_t port = tests::port_libre();
    const p2p_identite::Identite ancienne(std::string(32, 'a'));
    const p2p_identite::Identite actuelle(std::string(32, 'b'));
    {
        auto conn = base::connexion_rapide();
        for (auto [cle, valeur] :
             {std::pair<const char*, std::string>{"OUVRIR_NAVIGATEUR", "false"},
              {"PORT_SERVEUR", std::to_string(port)}}) {
            auto ligne = base::lire_parametre_brut(conn, cle);
            base::ecrire_parametre_brut(conn, cle, valeur, ligne ? ligne->defaut : std::nullopt);
        }
        p2p_identite::ValeursFiche valeurs;
        valeurs.transport = "tor";
        p2p_annuaire::fusionner(conn, p2p_identite::creer_fiche(ancienne, valeurs), "moi");
        p2p_annuaire::suivre_mon_identifiant(conn, ancienne.id());
    }
    // La graine de « actuelle » : 32 octets 0x62.
    std::string hexa;
    for (int i = 0; i < 32; ++i) hexa += "62";
    tests::ecrire_fichier(collection.donnees() / "identite_p2p.key", hexa + "\n");

    tests::ProgrammeLance programme(collection.racine(), (collection.racine() / "bin").string());
    ASSERT_TRUE(programme.attendre_ligne("Serveur local : ")) << programme.console();
    // Le serveur ne répond qu'une fois les crochets du démarrage passés.
    const auto reponse = tests::echanger(port, tests::requete_http("GET", "/", port));
    EXPECT_EQ(reponse.statut, 200);
    programme.signaler(SIGTERM);
    EXPECT_EQ(programme.attendre_fin(), 0) << programme.console();

    auto conn = base::connexion_rapide();
    EXPECT_EQ(conn.valeur<std::string>("SELECT dernier_id FROM p2p_moi"), actuelle.id());
    EXPECT_TRUE(p2p_annuaire::est_oublie(conn, ancienne.id()));
    EXPECT_FALSE(p2p_annuaire::fiche_de(conn, ancienne.id()));
}
