// Le vrai programme au milieu d'un lot de son importation. Tué net (kill -9) : au lancement
// suivant, la tâche est dite interrompue, et sa reprise finit l'import sans rien perdre ni
// ranger deux fois. Arrêté (SIGTERM) : la requête en vol range sa réponse avant la coupure des
// requêtes vers Wikipédia, et la tâche finit interrompue.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include "outils/attente.hpp"
#include "outils/client_http.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/programme.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/travailleur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

class ProgrammeTue : public tests::AvecFauxWikipedia {
  protected:
    // Lance le programme dans `dossier_` et lit son port et le jeton de ses pages.
    void lancer() {
        programme_ = std::make_unique<tests::ProgrammeLance>(dossier_.chemin(),
                                                             (dossier_.chemin() / "bin").string());
        auto adresse = programme_->attendre_ligne("Serveur local : ");
        ASSERT_TRUE(adresse) << programme_->console();
        const std::string prefixe = "Serveur local : http://127.0.0.1:";
        port_ = static_cast<std::uint16_t>(std::stoi(adresse->substr(prefixe.size())));
        auto page = tests::echanger(port_, tests::requete_http("GET", "/", port_));
        const std::string meta = "<meta name=\"jeton\" content=\"";
        auto debut = page.corps.find(meta);
        ASSERT_NE(debut, std::string::npos) << page.corps.substr(0, 400);
        debut += meta.size();
        jeton_ = page.corps.substr(debut, page.corps.find('"', debut) - debut);
    }
    Json poster(const std::string& chemin, const Json& corps = Json::object()) {
        auto reponse = tests::echanger(
            port_, tests::requete_http("POST", chemin, port_, {{"X-Jeton", jeton_}}, corps.dump()));
        EXPECT_EQ(reponse.statut, 200) << chemin << " " << reponse.corps;
        return Json::parse(reponse.corps, nullptr, false);
    }
    std::int64_t compter(const std::string& sql) {
        auto conn = base::Connexion::ouvrir(dossier_.chemin() / "data/collection.db",
                                            base::Ouverture::Existante);
        return *conn.valeur<std::int64_t>(sql);
    }

    // « Titre 0 » à « Titre 44 » au faux Wikipédia ; rend le fichier qui les nomme.
    std::string quarante_cinq_titres() {
        Json pages = Json::array();
        std::string fichier;
        for (int i = 0; i < 45; ++i) {
            pages.push_back({{"title", "Titre " + std::to_string(i)}, {"vues_par_jour", 12}});
            fichier += "Titre " + std::to_string(i) + "\n";
        }
        serveur().definir_modele({{"wikis", {{"fr", {{"pages", pages}}}}}});
        return fichier;
    }

    tests::DossierTemporaire dossier_;
    std::unique_ptr<tests::ProgrammeLance> programme_;
    std::uint16_t port_ = 0;
    std::string jeton_;
};

bool lot_de_titres(const tests::RequeteRecue& r) {
    auto titres = r.parametre("titles");
    return r.parametre("ppprop") && !r.parametre("continue") && titres &&
           titres->starts_with("Titre ");
}

}  // namespace

TEST_F(ProgrammeTue, UnKillAuMilieuDUnLotNeRangeRienDeuxFoisNiNePerdRien) {
    const std::string fichier = quarante_cinq_titres();
    auto arrivee = std::make_shared<commun::Evenement>();
    auto reprise = std::make_shared<commun::Evenement>();
    auto numero = std::make_shared<std::atomic<int>>(0);
    serveur().traiter(tests::API, [=](const tests::RequeteRecue& r) {
        if (lot_de_titres(r) && ++*numero == 2) {
            arrivee->lever();
            reprise->attendre(std::chrono::seconds(600));
        }
        return std::optional<tests::ReponseScriptee>();
    });
    tests::faux_navigateur(dossier_.chemin());

    lancer();
    Json depart = poster("/api/lot/demarrer", {{"texte", fichier}, {"ignorer_possedes", false}});
    EXPECT_TRUE(depart["actif"].get<bool>());
    ASSERT_TRUE(arrivee->attendre(std::chrono::seconds(600)));
    programme_->signaler(SIGKILL);
    EXPECT_EQ(programme_->attendre_fin(), 128 + SIGKILL);
    reprise->lever();
    EXPECT_EQ(compter("SELECT COUNT(*) FROM import_lot WHERE etat = 'en_cours'"), 1);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM import_lot_titre WHERE etat = 1"), 20);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 20);

    lancer();
    Json e = poster("/api/lot/etat");
    EXPECT_EQ(e["etat"], "interrompu");
    EXPECT_EQ(e["message"], "Interrompue par la fermeture du programme : tu peux la reprendre.");
    EXPECT_EQ(e["restantes"], 25);
    EXPECT_TRUE(poster("/api/lot/reprendre")["actif"].get<bool>());
    // La fin se lit sur la route de l'état, comme la fenêtre de progression la lit.
    EXPECT_TRUE(tests::attendre_que([&] { return !poster("/api/lot/etat")["actif"].get<bool>(); }));
    e = poster("/api/lot/etat");
    EXPECT_EQ(e["etat"], "termine");
    EXPECT_EQ(e["importes"], 45);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 45);
    EXPECT_EQ(compter("SELECT COUNT(DISTINCT url_article) FROM cartes"), 45);
    programme_->signaler(SIGTERM);
    EXPECT_EQ(programme_->attendre_fin(), 0);
}

// La dernière requête du premier lot (la suite des vues de ses cinq derniers titres) est en vol
// quand l'arrêt commence, et sa réponse n'arrive qu'une fois la porte du serveur fermée : le lot
// est rangé avant que les requêtes vers Wikipédia ne soient coupées, et la course finit sur la
// phrase d'une interruption.
TEST_F(ProgrammeTue, UnArretPendantUneRequeteDuLotRangeSaReponseEtFinitInterrompu) {
    const std::string fichier = quarante_cinq_titres();
    auto arrivee = std::make_shared<commun::Evenement>();
    auto reprise = std::make_shared<commun::Evenement>();
    serveur().traiter(tests::API, [=](const tests::RequeteRecue& r) {
        if (r.parametre("pvipcontinue") == "15" && !arrivee->est_leve()) {
            arrivee->lever();
            reprise->attendre(std::chrono::seconds(600));
        }
        return std::optional<tests::ReponseScriptee>();
    });
    tests::faux_navigateur(dossier_.chemin());

    lancer();
    poster("/api/lot/demarrer", {{"texte", fichier}, {"ignorer_possedes", false}});
    ASSERT_TRUE(arrivee->attendre(std::chrono::seconds(600)));
    programme_->signaler(SIGTERM);
    const bool arret = programme_->attendre_ligne("Arrêt de Tessilombe").has_value();
    reprise->lever();
    ASSERT_TRUE(arret) << programme_->console();
    EXPECT_EQ(programme_->attendre_fin(), 0) << programme_->console();
    auto conn = base::Connexion::ouvrir(dossier_.chemin() / "data/collection.db",
                                        base::Ouverture::Existante);
    EXPECT_EQ(conn.valeur<std::string>("SELECT etat FROM import_lot"), "interrompu");
    EXPECT_EQ(conn.valeur<std::string>("SELECT message FROM import_lot"),
              "Interrompue : tu peux la reprendre quand tu veux.");
    EXPECT_EQ(compter("SELECT COUNT(*) FROM import_lot_titre WHERE etat = 1"), 20)
        << "le lot en vol est rangé";
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 20);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM import_lot_titre WHERE etat = 0"), 25);
}
