// Le nœud du partage sans son fil : l'état montré au Hall (clés, règle « prêt », attentes), les
// gardes du démarrage, les lignes du journal de chaque transition, et la fiche du nœud (nom de
// collection, heure toujours croissante, cache de 30 s, adresse publiée, rangement dans
// l'annuaire).
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/journal_actif.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite/essais.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/unicode.hpp"

namespace config = tessilombe::config;
namespace horloge = tessilombe::horloge;
namespace p2p_annuaire = tessilombe::p2p_annuaire;
namespace p2p_identite = tessilombe::p2p_identite;
using namespace tessilombe::p2p_service;
namespace essais_service = tessilombe::p2p_service::essais;

namespace {

// None of these tests gets a node thread going: the only calls to demarrer are refused. Each test
// instead sets the scene from outside, with settings through config::appliquer, a ready-made state
// through poser_etat and time through the journal's clock, then reads back etat(), ma_fiche() or
// the journal. Service, journal and clock are fresh for each test, but the settings and the
// Ed25519 switch are reached through free functions.
class NoeudSansFil : public ::testing::Test {
  protected:
    void SetUp() override { tessilombe::base::connexion(); }
    // Runs even when a test stops on a failed ASSERT, so the simulated absence of Ed25519 does not
    // carry over to the next test of the same process.
    void TearDown() override { p2p_identite::essais::simuler_ed25519_absent(false); }

    // Reads the clock that the tests move forward and back, so expected ages and card times are
    // computed on the same time base as the journal's.
    horloge::InstantReel maintenant() { return journal.horloge().maintenant(); }
    // Turns the outcome of a call into text. A call that throws nothing gives "(aucune erreur)",
    // so a missing exception appears as a readable mismatch in EXPECT_EQ instead of passing
    // unnoticed.
    std::string message_de(const std::function<void()>& fonction) {
        try {
            fonction();
        } catch (const std::exception& erreur) {
            return erreur.what();
        }
        return "(aucune erreur)";
    }

    // Declared before the service, hence destroyed after it: the journal and its clock still exist
    // while the service is being destroyed.
    tests::JournalActif journal;
    Service service;
};

}  // namespace

TEST_F(NoeudSansFil, UnNoeudNeufEstArreteEtSonEtatALesOnzeClesDansLOrdre) {
    // The comparison is on the dumped text of an ordered_json, so a moved key fails the test even
    // when all values are right. Absent values must appear as null, not be left out.
    EXPECT_EQ(nlohmann::ordered_json(service.etat()).dump(),
              R"({"etat":"arrete","message":"Le partage n'est pas activé.","onion":null,)"
              R"("adresse":null,"port":null,"bootstrap":null,"publie_le":null,"actif":false,)"
              R"("mode":"tor","pret":false,"attente":null})");
    // The node is neither started nor given a state here: actif and mode follow the settings at
    // the time etat() is called.
    config::appliquer(config::Reglage::P2P_ACTIF, true);
    config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
    const EtatNoeud etat = service.etat();
    EXPECT_TRUE(etat.actif);
    EXPECT_EQ(etat.mode, "local");
}

TEST_F(NoeudSansFil, LaRegleDePretSuitLeModeLAmorcageEtLAgeDeLaPublication) {
    struct Cas {
        std::string mode;
        Etat etat;
        // An empty value means that the progress is unknown, and it does not hold back readiness:
        // the tor row with no bootstrap and an age of 600 s is ready, while the one at 45 is not,
        // despite the same age.
        std::optional<std::int64_t> bootstrap;
        std::optional<double> age;  // secondes depuis la publication ; rien : pas de publication
        bool pret;
        std::optional<std::string> attente;
        std::string message;
    };
    // This text is placed in every injected state. It must come back unchanged while the node is
    // not ready, and give way to a "joignable" text once it is.
    const std::string publie =
        "Nœud démarré : Tor publie ton service (1 à 2 minutes avant d'être joignable).";
    const std::string joignable_tor = "Nœud en ligne et joignable via Tor.";
    // In tor mode the wait is 90 s minus the age, cut down to whole seconds. An age of 30.4 leaves
    // 59.6, shown as 59; 89 leaves 1; 89.5 leaves 0.5, which becomes 0, so the node is ready. No
    // publication counts as an age of 0, and an age of -10 gives 100. The direct and local rows
    // need neither bootstrap nor publication. The two error states are not ready and give no wait
    // text, since nothing is in progress.
    const std::vector<Cas> cas = {
        {"direct", Etat::EnLigne, {}, {}, true, {}, "Nœud en ligne et joignable."},
        {"local", Etat::EnLigne, {}, {}, true, {}, "Nœud en ligne et joignable."},
        {"tor", Etat::EnLigne, 45, 600, false, "Tor se connecte au réseau (45 %)…", publie},
        {"tor", Etat::EnLigne, 100, 30.4, false,
         "Ton service Tor vient d'être publié : encore environ 59 s avant qu'il soit visible des "
         "autres.",
         publie},
        {"tor", Etat::EnLigne, 100, 89, false,
         "Ton service Tor vient d'être publié : encore environ 1 s avant qu'il soit visible des "
         "autres.",
         publie},
        {"tor", Etat::EnLigne, 100, 89.5, true, {}, joignable_tor},
        {"tor", Etat::EnLigne, {}, 600, true, {}, joignable_tor},
        {"tor",
         Etat::EnLigne,
         {},
         {},
         false,
         "Ton service Tor vient d'être publié : encore environ 90 s avant qu'il soit visible des "
         "autres.",
         publie},
        // Horloge murale remise en arrière après la publication.
        {"tor", Etat::EnLigne, 100, -10, false,
         "Ton service Tor vient d'être publié : encore environ 100 s avant qu'il soit visible des "
         "autres.",
         publie},
        {"tor", Etat::Serveur, {}, {}, false, "Démarrage du nœud…", publie},
        {"direct", Etat::Demarrage, {}, {}, false, "Démarrage du nœud…", publie},
        {"tor", Etat::ErreurTor, 100, 600, false, {}, publie},
        {"direct", Etat::Erreur, {}, {}, false, {}, publie},
    };
    for (const Cas& c : cas) {
        config::appliquer(config::Reglage::P2P_TRANSPORT, c.mode);
        // A new state for each row, so that a bootstrap or publication time from the previous row
        // cannot leak into one that leaves them empty.
        EtatNoeud pose;
        pose.etat = c.etat;
        pose.message = publie;
        pose.bootstrap = c.bootstrap;
        // A negative age puts the publication in the future: -10 sets publie_le ten seconds after
        // the current time.
        if (c.age) pose.publie_le = maintenant() - horloge::Secondes(*c.age);
        essais_service::poser_etat(service, pose);
        const EtatNoeud etat = service.etat();
        const std::string quoi = c.mode + " " + std::string(nom(c.etat));
        EXPECT_EQ(etat.pret, c.pret) << quoi;
        EXPECT_EQ(etat.attente, c.attente) << quoi;
        EXPECT_EQ(etat.message, c.pret ? c.message : publie) << quoi;
    }
}

TEST_F(NoeudSansFil, LeDemarrageRefuseSansPartageOuSansEd25519EtLeDitUneFois) {
    // Comparing the last text would not reveal a repeated identical line, so the silence is
    // checked on the number of lines.
    const std::size_t avant = journal.lignes().size();
    EXPECT_FALSE(service.demarrer());
    EXPECT_EQ(journal.lignes().size(), avant) << "aucune ligne quand le partage est éteint";
    EXPECT_EQ(nom(service.etat().etat), "arrete");

    config::appliquer(config::Reglage::P2P_ACTIF, true);
    // Sharing is now on, so the refusal comes from the missing Ed25519. Unlike the first one, it
    // changes the state to erreur and leaves a journal line.
    p2p_identite::essais::simuler_ed25519_absent(true);
    EXPECT_FALSE(service.demarrer());
    const EtatNoeud etat = service.etat();
    EXPECT_EQ(nom(etat.etat), "erreur");
    EXPECT_TRUE(etat.message.starts_with("Le partage demande : ")) << etat.message;
    // La ligne du journal ne garde que les 160 premiers caractères du message ; l'état, tout.
    ASSERT_GT(tessilombe::unicode::nombre_de_points(etat.message), 160u);
    // The cut is counted in code points, so an accented letter is not split in the middle of its
    // bytes. The length check just above makes sure the message is really longer than 160; with a
    // shorter one this comparison would prove nothing about the cut.
    EXPECT_EQ(journal.dernier_texte(),
              "Partage (Hall) : erreur — " +
                  std::string(tessilombe::unicode::premiers_points(etat.message, 160)));
}

TEST_F(NoeudSansFil, ArreterUnNoeudQuiNAJamaisTourneNoteArreteEtGardeAmorcageEtPublication) {
    // With no thread to stop, the call still goes through the transition to arrete and writes its
    // journal line.
    service.arreter();
    EXPECT_EQ(journal.dernier_texte(), "Partage (Hall) : arrete — Le partage n'est pas activé.");

    EtatNoeud pose;
    pose.etat = Etat::EnLigne;
    pose.onion = std::string(56, 'a') + ".onion";
    pose.port = 8766;
    pose.adresse = "127.0.0.1:8766";
    pose.bootstrap = 100;
    // The half second is deliberate in its effect: 1234.5 has an exact binary form, so equality
    // holds after the stop, and rounding to whole seconds would be seen.
    pose.publie_le = horloge::InstantReel(horloge::Secondes(1234.5));
    essais_service::poser_etat(service, pose);
    service.arreter();
    const EtatNoeud etat = service.etat();
    EXPECT_EQ(nom(etat.etat), "arrete");
    // The stop clears what described the listening node (onion, address, port) but leaves
    // bootstrap and publication time as they were.
    EXPECT_EQ(etat.onion, std::nullopt);
    EXPECT_EQ(etat.adresse, std::nullopt);
    EXPECT_EQ(etat.port, std::nullopt);
    EXPECT_EQ(etat.bootstrap, 100);
    EXPECT_EQ(etat.publie_le, horloge::InstantReel(horloge::Secondes(1234.5)));
    // L'arrêt demande aussi une passe complète au prochain fil.
    EXPECT_TRUE(essais_service::reveil_demande(service));
}

// --- Fiche du nœud ---

TEST_F(NoeudSansFil, LeNomDeCollectionVientDuTitreNettoyeResserreEtCoupe) {
    // Three emoji linked by two U+200D joiners: five code points that display as a single
    // character.
    const std::string famille = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The limit is 60 displayed characters. With 59 letters, a space and ten b, the cut falls just
    // after the space, which is then trimmed, leaving 59. With 59 letters and the family, the
    // family is the 60th character and stays whole, and "bc" goes. The last row drops U+200B and
    // U+202E, yet the joiners inside the family survive. A title with nothing visible gives "Ma
    // collection".
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"", "Ma collection"},
        {" \u00a0\t  ", "Ma collection"},
        {"  Mes   cartes\n préférées  ", "Mes cartes préférées"},
        {std::string(70, 'a'), std::string(60, 'a')},
        {std::string(59, 'a') + " " + std::string(10, 'b'), std::string(59, 'a')},
        {std::string(59, 'a') + famille + "bc", std::string(59, 'a') + famille},
        {"Cartes\u200b\u202e de Léa", "Cartes de Léa"},
    };
    for (const auto& [titre, nom] : cas) {
        config::appliquer(config::Reglage::TITRE_SITE, titre);
        // A card is kept for 30 seconds and the clock is not moved in this loop, so the cache is
        // emptied to have the card rebuilt from the title just set.
        service.vider_cache();
        EXPECT_EQ(service.ma_fiche().collection, nom) << titre;
    }
}

TEST_F(NoeudSansFil, LHeureDesFichesMonteToujoursEtLeCacheDureTrenteSecondes) {
    // Card times are whole seconds, hence the floor of the clock's value.
    const auto depart = static_cast<std::int64_t>(std::floor(horloge::en_secondes(maintenant())));
    const Fiche premiere = service.ma_fiche();
    EXPECT_EQ(premiere.t, depart);
    EXPECT_EQ(premiere.id, service.identite()->id());
    EXPECT_EQ(premiere.pseudo, std::nullopt);
    EXPECT_EQ(premiere.depuis, 0);
    EXPECT_EQ(premiere.cartes, 0);
    EXPECT_EQ(premiere.transport, "tor");
    EXPECT_EQ(premiere.adresse, std::nullopt);
    // Gardée 29,9 s : la même fiche, même signature.
    journal.horloge().avancer(horloge::Secondes(29.9));
    EXPECT_EQ(service.ma_fiche().sig, premiere.sig);
    journal.horloge().avancer(horloge::Secondes(0.1));
    // 29.9 + 0.1 reaches exactly 30 s, and at that limit the kept card is no longer used: the new
    // one carries depart + 30.
    const Fiche deuxieme = service.ma_fiche();
    EXPECT_EQ(deuxieme.t, depart + 30);
    // Dans la même seconde, chaque fiche refaite prend la seconde suivante.
    service.vider_cache();
    // The clock still reads depart + 30, a second already taken by the previous card, so the time
    // becomes the last one plus one.
    EXPECT_EQ(service.ma_fiche().t, depart + 31);
    // No vider_cache here: waking the node is enough to drop the kept card, as the next time,
    // depart + 32, shows.
    service.reveiller();
    EXPECT_EQ(service.ma_fiche().t, depart + 32);
    // Horloge remise une heure en arrière : l'heure continue de monter.
    journal.horloge().regler(journal.horloge().maintenant() - std::chrono::hours(1));
    service.vider_cache();
    // The clock now reads about depart + 30 - 3600, far below the last card's time, so last time
    // plus one wins again and gives depart + 33.
    EXPECT_EQ(service.ma_fiche().t, depart + 33);
    // Une fiche vaut pour la signature de son pair.
    EXPECT_NO_THROW(p2p_identite::verifier_fiche(
        nlohmann::json(premiere), journal.horloge().maintenant() + std::chrono::hours(1)));
}

// La fiche gardée décrit la collection où elle a été faite : une restauration la refait aussitôt,
// sans attendre ses 30 secondes.
TEST_F(NoeudSansFil, UneRestaurationRefaitLaFicheGardee) {
    {
        // The connection lives only inside this block and is released before the backup and the
        // restoration.
        auto conn = tessilombe::base::connexion_rapide();
        tests::ranger_ville(conn, "Lyon");
    }
    const std::string sauvegarde = tessilombe::sauvegardes::creer("collection")["nom"];
    // Deleting after the backup makes the two bases tell themselves apart: one card in the backup,
    // none in the live base. The count of the next cards then shows which one was described.
    tessilombe::base::connexion_rapide().executer("DELETE FROM cartes");
    const Fiche avant = service.ma_fiche();
    ASSERT_EQ(avant.cartes, 0);
    // Without this check that the card is really kept, the rebuild seen after the restoration
    // could be mere absence of a cache.
    ASSERT_EQ(service.ma_fiche().sig, avant.sig) << "gardée";

    tessilombe::sauvegardes::restaurer(sauvegarde);
    const Fiche apres = service.ma_fiche();
    EXPECT_EQ(apres.cartes, 1);
    // The test has not moved the clock, yet the rebuilt card must have a later time so that it can
    // supersede the previous one.
    EXPECT_GT(apres.t, avant.t);
    EXPECT_EQ(service.ma_fiche().sig, apres.sig) << "gardée de nouveau";
}

TEST_F(NoeudSansFil, LAdressePublieeSuitLeTransportLeReglageEtLePortDEcoute) {
    struct Cas {
        std::string transport, reglage;
        std::optional<std::int64_t> port_ecoute;
        std::optional<std::string> adresse;  // rien : pas d'adresse ; "!" : erreur attendue
    };
    const std::vector<Cas> cas = {
        {"tor", "exemple.org:8766", {}, std::nullopt},
        {"direct", "exemple.org:8766", {}, "exemple.org:8766"},
        {"direct", "", {}, "!"},
        {"local", "", 8770, "127.0.0.1:8770"},
        {"local", "", {}, "127.0.0.1:8766"},
        {"local", "", 0, "127.0.0.1:8766"},
        {"local", "[::1]:9000", 8770, "[::1]:9000"},
    };
    for (const Cas& c : cas) {
        config::appliquer(config::Reglage::P2P_TRANSPORT, c.transport);
        config::appliquer(config::Reglage::P2P_ADRESSE_DIRECTE, c.reglage);
        EtatNoeud pose;
        pose.port = c.port_ecoute;
        // Done for each row, even one without a port, so that the 8770 of an earlier row does not
        // remain in the state.
        essais_service::poser_etat(service, pose);
        service.vider_cache();
        const std::string quoi = c.transport + " " + c.reglage;
        // An empty optional is not equal to "!", so the tor row goes on to the normal checks
        // below.
        if (c.adresse == "!") {
            EXPECT_EQ(message_de([&] { service.ma_fiche(); }),
                      "adresse publique manquante (réglage « Partage : adresse publique »)")
                << quoi;
            continue;
        }
        const Fiche fiche = service.ma_fiche();
        EXPECT_EQ(fiche.adresse, c.adresse) << quoi;
        EXPECT_EQ(fiche.transport, c.transport) << quoi;
    }
}

TEST_F(NoeudSansFil, UneFicheSansAdresseNePrendPasDHeure) {
    config::appliquer(config::Reglage::P2P_TRANSPORT, "direct");
    const auto depart = static_cast<std::int64_t>(std::floor(horloge::en_secondes(maintenant())));
    EXPECT_THROW(service.ma_fiche(), tessilombe::p2p_transport::TransportErreur);
    EXPECT_THROW(service.publier_localement(), tessilombe::p2p_transport::TransportErreur);
    config::appliquer(config::Reglage::P2P_ADRESSE_DIRECTE, "exemple.org:8766");
    // Neither failed attempt used up a second. Had each taken one, this first successful card
    // would carry depart + 2 instead of depart.
    EXPECT_EQ(service.ma_fiche().t, depart);
}

TEST_F(NoeudSansFil, LaPublicationLocaleRemplaceLaFicheDuNoeudMemePlusRecente) {
    auto conn = tessilombe::base::connexion_rapide();
    p2p_annuaire::definir_pseudo(conn, std::string("Léa"), 1000);
    const Fiche vue = service.ma_fiche();
    EXPECT_EQ(vue.pseudo, "Léa");
    EXPECT_EQ(vue.depuis, 1000);
    // Une fiche du nœud venue de plus tard (autre lancement, horloge en avance) est déjà rangée.
    p2p_identite::ValeursFiche valeurs;
    valeurs.collection = "Avant";
    valeurs.transport = "tor";
    // 1000 s ahead of the card just made, so by time alone this row would win over anything the
    // node can publish now.
    valeurs.t = vue.t + 1000;
    p2p_annuaire::fusionner(conn, p2p_identite::creer_fiche(*service.identite(), valeurs), "moi",
                            p2p_annuaire::Fusion::Forcee);

    const Fiche publiee = service.publier_localement();
    // Publishing makes a new card instead of reusing the one kept by ma_fiche, hence vue.t + 1. It
    // replaces the stored row although its time is 999 s lower.
    EXPECT_EQ(publiee.t, vue.t + 1);
    const auto rangee = p2p_annuaire::fiche_de(conn, service.identite()->id());
    ASSERT_TRUE(rangee);
    EXPECT_EQ(rangee->t, publiee.t);
    EXPECT_EQ(rangee->sig, publiee.sig);
    EXPECT_EQ(conn.valeur<std::string>("SELECT source FROM p2p_pairs WHERE id = ?", publiee.id),
              "moi");

    // Une adresse que la vérification refuse : rien n'est rangé.
    config::appliquer(config::Reglage::P2P_TRANSPORT, "direct");
    // 99999 is above 65535, the highest TCP port.
    config::appliquer(config::Reglage::P2P_ADRESSE_DIRECTE, "exemple.org:99999");
    EXPECT_EQ(message_de([&] { service.publier_localement(); }), "adresse invalide");
    // The row from the successful publication is still there, with its time untouched by the
    // refused one.
    EXPECT_EQ(p2p_annuaire::fiche_de(conn, publiee.id)->t, publiee.t);
}
