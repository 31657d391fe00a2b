// Le rafraîchissement des statistiques d'une carte contre le faux Wikipédia, par la route et ses
// portes : le garde, le rang qui monte ou descend, l'article sans vues, les modifications non
// relues (le drapeau de plafond gardé), le délai entre deux rafraîchissements et sa levée après
// un échec chez Wikipédia.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/fils_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/stats/essais.hpp"
#include "tessilombe/stats/routes.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
using tests::ReponseScriptee;

namespace {

// Each test starts with one stored card, Lyon, and a fake French Wikipedia that serves a single
// page for it. Requests go through the real route table, and time is driven by a manual clock, so
// the 30 second delay is tested without waiting.
class RafraichirStats : public tests::AvecFauxWikipedia {
  protected:
    // The parent goes first because the fake server must exist before a model is given to it, and
    // the database is opened before Lyon is stored. The memory of recent refreshes is outside the
    // fixture, so it is cleared here and again at the end.
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        base::connexion();
        horloge = horloge_manuelle();
        stats::essais::oublier_maj_stats();
        lyon = ranger("Lyon");
        // With 2500 views a day this page takes the card from R to UR. The other numbers are read
        // back one by one in the test of the rising rank.
        modele({{"title", "Lyon"},
                {"pageid", 7},
                {"vues_par_jour", 2500},
                {"length", 64000},
                {"langlinks", 40},
                {"edits", 900},
                {"backlinks", 120}});
    }
    void TearDown() override {
        stats::essais::oublier_maj_stats();
        AvecFauxWikipedia::TearDown();
    }

    // Replaces the whole model instead of adding to it, so a page that is not passed no longer
    // exists. A test makes Lyon disappear simply by giving Paris.
    void modele(Json page) { serveur().definir_modele({{"wikis", {{"fr", {{"pages", {page}}}}}}}); }
    std::int64_t ranger(const std::string& titre) {
        auto conn = base::connexion_rapide();
        return tests::ranger_ville(conn, titre);
    }
    // Reads the card afresh from the database, so the tests check what was written and not just
    // what the route replied. An empty result throws at this call.
    Carte relire(std::int64_t id) {
        auto conn = base::connexion_rapide();
        return base::cartes_par_identifiants(conn, {id}).at(0);
    }
    void sql(const std::string& texte) { base::connexion_rapide().executer(texte); }
    // Takes the raw body so that the guard test can send broken JSON or none at all. The overload
    // below builds a well-formed body from a card number.
    tests::ReponseMemoire rafraichir(const std::string& corps) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/cartes/stats";
        requete.corps = corps;
        return tests::aiguiller(requete, table);
    }
    tests::ReponseMemoire rafraichir(std::int64_t id) {
        return rafraichir(Json{{"id", id}}.dump());
    }
    // The message spells out the 30 seconds, so a change of the delay has to be carried over here
    // as well as into the clock steps of the tests.
    std::string attendre_encore() const {
        return "les statistiques de cette carte viennent d'être mises à jour : réessaie dans 30 "
               "secondes";
    }

    // The member shares its name with the namespace. This works because a name placed before :: is
    // looked up only among namespaces and types, and the same goes for the server() helper next to
    // the table's type below.
    std::shared_ptr<horloge::HorlogeManuelle> horloge;
    std::int64_t lyon = 0;
    serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
};

TEST_F(RafraichirStats, LeGardeRefuseAvantToutDelaiEtSansRienDemander) {
    // Each refused card is ordinary except for what the guard must notice: one in the trash, one
    // in another language, one full-art and one made by hand.
    auto jetee = ranger("Nantes");
    {
        auto conn = base::connexion_rapide();
        base::mettre_a_la_corbeille(conn, {jetee});
    }
    auto anglaise = ranger("London");
    sql("UPDATE cartes SET langue = 'en' WHERE id = " + std::to_string(anglaise));
    auto figee = ranger("Brest");
    {
        auto conn = base::connexion_rapide();
        base::fullart_ecrire(conn, figee, "", "", {"holo"});
    }
    auto perso = ranger("Mon chat");
    sql("UPDATE cartes SET personnalisee = 1, rarete = 'PERSO' WHERE id = " +
        std::to_string(perso));
    {
        // The handmade card is made full-art too. It meets two reasons for refusal, and the
        // expected 400 shows that being handmade is tested before being frozen, which would give
        // 409.
        auto conn = base::connexion_rapide();
        base::fullart_ecrire(conn, perso, "", "", {"holo"});
    }
    // The second body is valid JSON of 9 characters padded with 492 spaces, 501 in total, so its
    // length is what gets it refused. The number 18446744073709551616 is 2 to the power 64, one
    // more than an unsigned 64-bit integer holds: it is valid JSON but not a valid card number.
    // Zero is a proper integer, so it gets as far as the lookup and ends in 404.
    const std::pair<std::string, std::pair<int, std::string>> cas[] = {
        {"", {400, "corps invalide"}},
        {R"({"id": 1})" + std::string(492, ' '), {400, "corps invalide"}},
        {"{\"id\": ", {400, "JSON invalide"}},
        {R"({"id": true})", {400, "carte invalide"}},
        {R"({"id": "1"})", {400, "carte invalide"}},
        {R"({"id": 1.0})", {400, "carte invalide"}},
        {R"({"id": 18446744073709551616})", {400, "carte invalide"}},
        {R"([1])", {400, "carte invalide"}},
        {R"({"id": 0})", {404, "carte inconnue"}},
        {Json{{"id", jetee}}.dump(), {404, "carte inconnue"}},
        {Json{{"id", perso}}.dump(),
         {400,
          "une carte créée à la main n'a pas d'article Wikipédia : il n'y a pas de "
          "statistiques à mettre à jour"}},
        {Json{{"id", figee}}.dump(),
         {409,
          "cette carte est full-art : figée dans le temps, ses statistiques ne changent "
          "plus"}},
        {Json{{"id", anglaise}}.dump(),
         {400,
          "cet article vient de Wikipédia en en : change la langue (réglage Wikipédia) pour "
          "mettre ses statistiques à jour"}},
    };
    for (const auto& [corps, attendu] : cas) {
        auto reponse = rafraichir(corps);
        EXPECT_EQ(reponse.statut, attendu.first) << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", attendu.second}})) << corps;
    }
    // Must stay ahead of the successful refresh below, which does send requests to the fake
    // server.
    EXPECT_TRUE(serveur().requetes().empty());
    // Aucun refus n'a lancé le délai.
    EXPECT_EQ(rafraichir(lyon).statut, 200);
}

TEST_F(RafraichirStats, DesVuesPlusNombreusesFontMonterLeRangEtDaterLaCarte) {
    auto avant = relire(lyon);
    auto reponse = rafraichir(lyon);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    EXPECT_EQ(tests::cles_de(corps),
              (std::vector<std::string>{"ok", "change", "carte", "etat", "vues_vues", "sens",
                                        "rang_avant", "rang_apres", "nom_rang_avant",
                                        "nom_rang_apres", "vues_avant", "vues_apres", "bandeaux",
                                        "doublons", "compteurs"}));
    EXPECT_EQ(corps["vues_vues"], true);
    EXPECT_EQ(corps["sens"], 1);
    EXPECT_EQ(corps["rang_avant"], "R");
    EXPECT_EQ(corps["rang_apres"], "UR");
    EXPECT_EQ(corps["nom_rang_apres"], "Ultra rare");
    // 64.5 is what the stored test card starts with, while 2500 comes from the model.
    EXPECT_EQ(corps["vues_avant"], 64.5);
    EXPECT_EQ(corps["vues_apres"], 2500.0);
    EXPECT_NE(corps["carte"].get<std::string>().find("<article class=\"carte\""),
              std::string::npos);

    auto apres = relire(lyon);
    EXPECT_EQ(apres.rarete, "UR");
    // The rank at the time of the draw stays R: a refresh moves the current rank and leaves that
    // trace alone.
    EXPECT_EQ(apres.rarete_tiree, "R");
    EXPECT_NE(apres.tire_le, avant.tire_le);
    EXPECT_EQ(apres.nb_langues, 40);
    EXPECT_EQ(apres.taille_octets, 64000);
    EXPECT_EQ(apres.nb_revisions, 900);
    EXPECT_EQ(apres.nb_liens_entrants, 120);
}

TEST_F(RafraichirStats, DesVuesMoinsNombreusesLeFontDescendreEtUnRangDisparuNeDitRien) {
    // Three views a day bring the card from R down to C, hence a direction of -1.
    modele({{"title", "Lyon"}, {"pageid", 7}, {"vues_par_jour", 3}});
    auto bas = rafraichir(lyon).json();
    EXPECT_EQ(bas["sens"], -1);
    EXPECT_EQ(bas["rang_apres"], "C");

    auto autre = ranger("Lyon");  // même titre, autre date
    // ZZ is not a known rank, so there is nothing to compare UR with and the direction stays 0,
    // although the new rank is still written in the reply.
    sql("UPDATE cartes SET rarete = 'ZZ' WHERE id = " + std::to_string(autre));
    // The model is raised again because the one above still gives 3 views.
    modele({{"title", "Lyon"}, {"pageid", 7}, {"vues_par_jour", 2500}});
    auto inconnu = rafraichir(autre).json();
    EXPECT_EQ(inconnu["sens"], 0);
    EXPECT_EQ(inconnu["rang_avant"], "ZZ");
    EXPECT_EQ(inconnu["rang_apres"], "UR");
    // L'autre carte du même titre revient dans les bandeaux, jamais celle qui a changé.
    EXPECT_TRUE(inconnu["bandeaux"].contains(std::to_string(lyon)));
    EXPECT_FALSE(inconnu["bandeaux"].contains(std::to_string(autre)));
}

TEST_F(RafraichirStats, SansVuesLeRangLesVuesEtLaDateRestentLeResteSEcrit) {
    auto avant = relire(lyon);
    // The page has no daily average, and its two days of views are null and 0, so no usable figure
    // comes out. Length and languages are present and must be saved all the same.
    modele({{"title", "Lyon"},
            {"pageid", 7},
            {"length", 70000},
            {"langlinks", 41},
            {"pageviews", {{"2025-03-01", nullptr}, {"2025-03-02", 0}}}});
    auto corps = rafraichir(lyon).json();
    EXPECT_EQ(corps["vues_vues"], false);
    EXPECT_EQ(corps["sens"], 0);
    EXPECT_EQ(corps["rang_apres"], "R");
    EXPECT_EQ(corps["vues_apres"], corps["vues_avant"]);
    auto apres = relire(lyon);
    EXPECT_EQ(apres.tire_le, avant.tire_le);
    EXPECT_EQ(apres.vues_total, avant.vues_total);
    EXPECT_EQ(apres.rarete, "R");
    EXPECT_EQ(apres.taille_octets, 70000);
    EXPECT_EQ(apres.nb_langues, 41);
}

TEST_F(RafraichirStats, UnCompteDeModificationsNonRelunePerdPasSonPlafond) {
    // The card starts at 1000 with the cap flag set, whereas the model offers 900 edits. Finding
    // 1000 afterwards therefore proves that the stored count was kept and not read again.
    sql("UPDATE cartes SET nb_revisions = 1000, revisions_plafonnees = 1 WHERE id = " +
        std::to_string(lyon));
    // Le service des modifications tombe : le compte n'est pas relu.
    serveur().toujours(tests::MODIFICATIONS, ReponseScriptee::texte(500, "panne"));
    ASSERT_EQ(rafraichir(lyon).statut, 200);
    auto apres = relire(lyon);
    EXPECT_EQ(apres.nb_revisions, 1000);
    EXPECT_TRUE(apres.revisions_plafonnees);

    // Sans statistiques complètes, seuls les détails sont demandés ; le plafond reste.
    horloge->avancer(std::chrono::seconds(30));
    // The scripted failure is removed and the journal emptied, so that the loop below sees just
    // the requests of the second refresh.
    serveur().oublier_scripts();
    serveur().vider_journal();
    config::appliquer("STATS_CARTES", false);
    ASSERT_EQ(rafraichir(lyon).statut, 200);
    // A request to any other host or path would mean that the full statistics were still being
    // fetched with the setting off.
    for (const auto& requete : serveur().requetes()) {
        EXPECT_EQ(requete.hote, "fr.wikipedia.org");
        EXPECT_EQ(requete.chemin, "/w/api.php");
    }
    EXPECT_TRUE(relire(lyon).revisions_plafonnees);
}

TEST_F(RafraichirStats, UneCarteSeRafraichitUneFoisParTrenteSecondes) {
    // Sans pause entre ses requêtes, le rafraîchissement n'avance pas l'horloge manuelle.
    config::appliquer("STATS_PAUSE_PAQUET", 0.0);
    // This success starts the delay, and the next request comes at the same instant of the manual
    // clock.
    ASSERT_EQ(rafraichir(lyon).statut, 200);
    auto refus = rafraichir(lyon);
    EXPECT_EQ(refus.statut, 429);
    EXPECT_EQ(refus.json(), Json({{"erreur", attendre_encore()}}));
    // At 29,999 ms the card is still refused, and one millisecond later, at exactly 30,000, it is
    // accepted, so the bound is inclusive. This also shows that a refused attempt does not restart
    // the delay.
    horloge->avancer(std::chrono::milliseconds(29999));
    EXPECT_EQ(rafraichir(lyon).statut, 429);
    horloge->avancer(std::chrono::milliseconds(1));
    EXPECT_EQ(rafraichir(lyon).statut, 200);
    // Un article disparu garde le délai.
    horloge->avancer(std::chrono::seconds(30));
    // Lyon is no longer in the model. The reply is still a success, with no change and a message,
    // and unlike a failure it uses up the delay.
    modele({{"title", "Paris"}, {"pageid", 8}, {"vues_par_jour", 10}});
    EXPECT_EQ(rafraichir(lyon).json(),
              Json({{"ok", true},
                    {"change", false},
                    {"message", "L'article n'existe plus sous ce titre sur Wikipédia."}}));
    EXPECT_EQ(rafraichir(lyon).statut, 429);
}

TEST_F(RafraichirStats, UnEchecChezWikipediaLaisseReessayerAussitot) {
    // A single 500 is scripted, so the retry that follows falls back on the model and succeeds
    // although the clock was not moved.
    serveur().scripter(tests::ROUTE_API_FR, {ReponseScriptee::texte(500, "panne")});
    auto panne = rafraichir(lyon);
    EXPECT_EQ(panne.statut, 502);
    EXPECT_EQ(panne.json(), Json({{"erreur", "Wikipédia ne répond pas pour le moment"}}));
    EXPECT_EQ(rafraichir(lyon).statut, 200);

    // The retry just above succeeded and started a delay, which has to run out before the slow
    // case can be tried.
    horloge->avancer(std::chrono::seconds(30));
    // This 429 has the same status as the card's own delay, so it is the message that tells them
    // apart. Once the lag is lifted, the card can be refreshed without moving the clock.
    serveur().definir_retard(30);
    auto lent = rafraichir(lyon);
    EXPECT_EQ(lent.statut, 429);
    EXPECT_EQ(
        lent.json(),
        Json({{"erreur", "Wikipédia demande de patienter : réessaie dans quelques minutes"}}));
    serveur().definir_retard(std::nullopt);
    EXPECT_EQ(rafraichir(lyon).statut, 200);
}

TEST_F(RafraichirStats, DeDeuxDemandesSimultaneesUneSeulePasse) {
    // One promise says that the first refresh has reached Wikipedia, the other lets it go on. They
    // are held by shared pointers because the handler given to the server keeps its own hold on
    // what it uses.
    auto arrivee = std::make_shared<std::promise<void>>();
    auto depart = std::make_shared<std::promise<void>>();
    // A shared future can be waited on several times, which is needed because the handler may run
    // for more than one request.
    auto attente = depart->get_future().share();
    serveur().traiter(
        tests::ROUTE_API_FR,
        [arrivee, attente](const tests::RequeteRecue&) -> std::optional<ReponseScriptee> {
            try {
                arrivee->set_value();
            } catch (const std::future_error&) {
                // Déjà dit : une requête suivante du même rafraîchissement.
            }
            attente.wait();
            return std::nullopt;
        });
    // The launch policy is given explicitly: a deferred task would not start before get(), and the
    // wait on the next line would never end.
    auto premiere = std::async(std::launch::async, [&] { return rafraichir(lyon); });
    arrivee->get_future().wait();
    // The first refresh is held inside its request, so this refusal shows that the delay is taken
    // at the start and not on success. If the second one got through, it would block in the same
    // handler before the release below.
    EXPECT_EQ(rafraichir(lyon).json(), Json({{"erreur", attendre_encore()}}));
    depart->set_value();
    EXPECT_EQ(premiere.get().statut, 200);
}

// Le délai ne vaut que dans la collection où la carte a été rafraîchie : après une restauration,
// la carte restaurée qui porte le même numéro est un autre article, qui se rafraîchit aussitôt.
TEST_F(RafraichirStats, UneRestaurationLaisseRafraichirLaCarteRestaureeDeMemeNumero) {
    // Without pauses the manual clock stands still, so the delay cannot run out by itself between
    // the steps below.
    config::appliquer("STATS_PAUSE_PAQUET", 0.0);
    // Two pages are needed at once, so the model is set directly instead of through the one-page
    // helper.
    serveur().definir_modele(
        {{"wikis",
          {{"fr",
            {{"pages",
              {{{"title", "Lyon"}, {"pageid", 7}, {"vues_par_jour", 2500}},
               {{"title", "Marseille"}, {"pageid", 8}, {"vues_par_jour", 4000}}}}}}}}});
    const std::string id = std::to_string(lyon);
    // The row becomes Marseille, is backed up, then turns back into Lyon. The backup thus holds a
    // different article under the same card number.
    sql("UPDATE cartes SET titre = 'Marseille', url_article = "
        "'https://fr.wikipedia.org/wiki/Marseille' WHERE id = " +
        id);
    const std::string sauvegarde = sauvegardes::creer("collection")["nom"];
    sql("UPDATE cartes SET titre = 'Lyon', url_article = 'https://fr.wikipedia.org/wiki/Lyon' "
        "WHERE id = " +
        id);
    ASSERT_EQ(rafraichir(lyon).statut, 200);
    // Confirms that the delay is running before the restore; without it, the later 200 would prove
    // nothing.
    ASSERT_EQ(rafraichir(lyon).statut, 429);

    sauvegardes::restaurer(sauvegarde);
    ASSERT_EQ(relire(lyon).titre, "Marseille");
    auto apres = rafraichir(lyon);
    EXPECT_EQ(apres.statut, 200) << apres.corps;
    // 4000 is Marseille's figure and 2500 Lyon's, so this shows that the restored article was the
    // one looked up.
    EXPECT_EQ(relire(lyon).vues_moyenne, 4000);
    EXPECT_EQ(rafraichir(lyon).statut, 429) << "le délai vaut de nouveau pour la carte restaurée";
}

}  // namespace
