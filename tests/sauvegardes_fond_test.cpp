// Une restauration au milieu du tour d'un travail de fond : le tour a lu les identifiants de ses
// cartes avant elle, attend Wikipédia pendant qu'elle passe, puis voudrait écrire. Dans la
// sauvegarde, les mêmes identifiants sont d'autres articles : rien de ce que le tour a lu ne
// doit tomber sur eux.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/gifs/essais.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/sauvegardes.hpp"
#include "tessilombe/stats/interne.hpp"

using namespace tessilombe;
using tests::ReponseScriptee;
using Json = nlohmann::ordered_json;
namespace sv = tessilombe::sauvegardes;

namespace {

using ReponseRetenue = std::optional<ReponseScriptee>;

// La première requête de `route` vers le faux Wikipédia retenue jusqu'à `liberer`, qui lui donne
// sa réponse (rien : celle du modèle).
class RequeteRetenue {
  public:
    RequeteRetenue(tests::FauxWikipedia& serveur, const tests::Route& route) {
        serveur.traiter(route, [this](const tests::RequeteRecue&) -> ReponseRetenue {
            if (prise_.exchange(true)) return std::nullopt;
            arrivee_.set_value();
            if (reponse_.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                return ReponseScriptee::json(503, {});
            return reponse_.get();
        });
    }
    ~RequeteRetenue() { liberer(ReponseScriptee::json(503, {})); }
    bool arrivee() {
        return arrivee_future_.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    void liberer(ReponseRetenue reponse = std::nullopt) {
        if (!libere_.exchange(true)) liberation_.set_value(std::move(reponse));
    }

  private:
    std::atomic<bool> prise_{false};
    std::atomic<bool> libere_{false};
    std::promise<void> arrivee_;
    std::future<void> arrivee_future_ = arrivee_.get_future();
    std::promise<ReponseRetenue> liberation_;
    std::shared_future<ReponseRetenue> reponse_ = liberation_.get_future().share();
};

class RestaurationPendantUnTour : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        base::connexion();
    }

    // Les cartes 1..n, « Autre i » dans la sauvegarde rendue, puis les articles `titres` (même
    // identifiant, autre article) dans la collection en cours, avec `changements` (SQL) en plus.
    // `colonnes` : d'autres valeurs des cartes de la sauvegarde (« url_image = ... »).
    std::string sauvegarder_puis_changer(const std::vector<std::string>& titres,
                                         const std::string& changements = "",
                                         const std::string& colonnes = "") {
        base::Connexion conn = base::connexion_rapide();
        for (std::size_t i = 1; i <= titres.size(); ++i)
            conn.executer(
                "INSERT INTO cartes (id, titre, rarete, rarete_tiree, tire_le, vues_moyenne, "
                "vues_total, url_article, langue, nb_langues, taille_octets, nb_revisions, "
                "nb_liens_entrants) VALUES (?, ?, 'R', 'R', '2026-03-01T14:05:09+01:00', 12.5, "
                "375, ?, 'fr', 3, 1000, 40, 7)",
                static_cast<std::int64_t>(i), "Autre " + std::to_string(i),
                "https://fr.wikipedia.org/wiki/Autre_" + std::to_string(i));
        if (!colonnes.empty()) conn.executer("UPDATE cartes SET " + colonnes);
        sauvegardees_ = cartes();
        const std::string nom = sv::creer("collection")["nom"];
        for (std::size_t i = 1; i <= titres.size(); ++i)
            conn.executer("UPDATE cartes SET titre = ?, url_article = ? WHERE id = ?",
                          titres[i - 1], "https://fr.wikipedia.org/wiki/" + titres[i - 1],
                          static_cast<std::int64_t>(i));
        if (!changements.empty()) conn.executer("UPDATE cartes SET " + changements);
        return nom;
    }

    // Les colonnes de chaque carte, dans l'ordre des identifiants.
    static std::vector<Json> cartes() {
        base::Connexion conn = base::connexion_rapide();
        auto lignes = conn.preparer("SELECT * FROM cartes ORDER BY id");
        std::vector<Json> toutes;
        while (lignes.avancer()) {
            Json ligne = Json::object();
            // Le QR se recalcule à la restauration : il suit l'article, pas le tour.
            for (int i = 0; i < lignes.nombre_colonnes(); ++i)
                if (lignes.nom_colonne(i) != "qr_svg")
                    ligne[lignes.nom_colonne(i)] = lignes.texte_ou_rien(i).value_or("NULL");
            toutes.push_back(std::move(ligne));
        }
        return toutes;
    }

    // Les cartes restaurées telles que la sauvegarde les a gardées, colonne par colonne.
    void verifier_restaurees() { EXPECT_EQ(cartes(), sauvegardees_); }

    std::vector<Json> sauvegardees_;
};

// Les vues quotidiennes que rend le service des vues par article.
ReponseScriptee vues_de_trente_jours(int par_jour) {
    Json items = Json::array();
    for (int i = 1; i <= 30; ++i)
        items.push_back(
            {{"timestamp", "202503" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "00"},
             {"views", par_jour}});
    return ReponseScriptee::json(200, {{"items", items}});
}

}  // namespace

TEST_F(RestaurationPendantUnTour, LesStatistiquesLuesAvantNeVontPasSurLesCartesRestaurees) {
    const std::string nom = sauvegarder_puis_changer({"Lyon"},
                                                     "vues_total = 0, vues_moyenne = 0, "
                                                     "stats_essais = 2");
    stats::interne::remettre_a_zero();
    RequeteRetenue vues(serveur(), tests::VUES_ARTICLE);
    auto tour = std::async(std::launch::async, [] { return stats::interne::tour_de_boucle(); });
    ASSERT_TRUE(vues.arrivee()) << "le tour a lu sa carte et attend ses vues";
    EXPECT_EQ(sv::restaurer(nom)["nb_cartes"], 1);
    vues.liberer(vues_de_trente_jours(90000));
    EXPECT_EQ(tour.get(), horloge::Secondes(base::ATTENTE_RESTAURATION));
    verifier_restaurees();
    stats::interne::remettre_a_zero();
}

TEST_F(RestaurationPendantUnTour, LesVerdictsDesGifLusAvantNeVontPasSurLesCartesRestaurees) {
    const std::string gif = "https://upload.wikimedia.org/wikipedia/commons/1/1a/G.gif";
    const std::string nom = sauvegarder_puis_changer({"G"}, "url_image = '" + gif + "'");
    serveur().definir_modele(
        {{"wikis",
          {{"fr",
            {{"fichiers",
              {{"Fichier:G.gif",
                {{"mime", "image/gif"}, {"metadata", {{"frameCount", 4}}}}}}}}}}}});
    config::appliquer("RESERVE_PAUSE", 0.0);
    gifs::essais::remettre_a_zero();
    RequeteRetenue verification(serveur(), tests::API);
    auto tour = std::async(std::launch::async, [] { return gifs::tour_de_boucle(); });
    ASSERT_TRUE(verification.arrivee()) << "le lot a lu sa carte et attend son verdict";
    EXPECT_EQ(sv::restaurer(nom)["nb_cartes"], 1);
    verification.liberer();
    EXPECT_EQ(tour.get(), horloge::Secondes(base::ATTENTE_RESTAURATION));
    verifier_restaurees();
    gifs::essais::remettre_a_zero();
}

TEST_F(RestaurationPendantUnTour,
       LesStatistiquesDeLaReserveLuesAvantNeVontPasSurLaReserveRestauree) {
    serveur().definir_modele(
        {{"wikis",
          {{"fr",
            {{"pages",
              Json::array(
                  {{{"title", "Lyon"}, {"pageid", 1}, {"edits", 5000}, {"backlinks", 700}}})}}}}}});
    // La carte 1 de la réserve, « Autre 1 » dans la sauvegarde, « Lyon » ensuite : sans ses
    // modifications ni ses liens entrants, que le tour va demander.
    base::Connexion conn = base::connexion_rapide();
    Carte autre;
    autre.titre = "Autre 1";
    autre.rarete = "C";
    autre.url = "https://fr.wikipedia.org/wiki/Autre_1";
    autre.langue = "fr";
    ASSERT_EQ(base::reserve_ajouter(conn, {autre}), 1);
    auto lignes_de_reserve = [&conn] {
        auto lignes = conn.preparer("SELECT * FROM reserve ORDER BY id");
        std::vector<Json> toutes;
        while (lignes.avancer()) {
            Json ligne = Json::object();
            for (int i = 0; i < lignes.nombre_colonnes(); ++i)
                ligne[lignes.nom_colonne(i)] = lignes.texte_ou_rien(i).value_or("NULL");
            toutes.push_back(std::move(ligne));
        }
        return toutes;
    };
    const std::vector<Json> sauvegardee = lignes_de_reserve();
    ASSERT_EQ(sauvegardee.size(), 1u);
    const std::string nom = sv::creer("collection")["nom"];
    conn.executer(
        "UPDATE reserve SET titre = 'Lyon', url_article = "
        "'https://fr.wikipedia.org/wiki/Lyon' WHERE id = 1");
    config::appliquer("RESERVE_PAUSE", 0.0);
    reserve::interne::remettre_a_zero();
    RequeteRetenue modifications(serveur(), tests::MODIFICATIONS);
    auto tour = std::async(std::launch::async, [] { return reserve::interne::tour_de_boucle(); });
    ASSERT_TRUE(modifications.arrivee()) << "le tour a lu la carte et attend ses modifications";
    EXPECT_EQ(sv::restaurer(nom)["nb_cartes"], 0);
    modifications.liberer();
    EXPECT_EQ(tour.get(), horloge::Secondes(base::ATTENTE_RESTAURATION));
    EXPECT_EQ(lignes_de_reserve(), sauvegardee);
    reserve::interne::remettre_a_zero();
}
