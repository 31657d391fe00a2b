// Ce que l'ouverture garde entre deux requêtes : l'état de l'ouverture et sa remise à une seule
// page, le dernier paquet et le retrait de ses cartes pendant une heure ; et ce qu'elle compose :
// le paquet divin et les données de la page. Vraie base dans un dossier temporaire, horloge
// manuelle pour les bornes de temps.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// Drives the opening's shared state through its free functions and checks what each read gives
// back. A case moves the state with ouverture_debut, ouverture_duree and ouverture_fin, then reads
// it with etat_ouverture, where passing true also takes the waiting result away. Withdrawal cases
// first store real cards, because the last pack is known by database ids and by the instant it was
// noted. That state belongs to the process and not to the fixture, so it is cleared on both sides
// of each case.
Carte carte(std::string titre, std::string rarete = "C") {
    Carte c;
    c.url = "https://fr.wikipedia.org/wiki/" + titre;
    // The address has to be built before this move, which leaves titre unspecified; the thumbnail
    // below reads c.titre for the same reason.
    c.titre = std::move(titre);
    c.rarete = std::move(rarete);
    c.tire_le = "2026-03-01T10:00:00+01:00";
    c.langue = "fr";
    c.vues_moyenne = 3;
    c.vues_total = 90;
    c.miniature = "https://upload.wikimedia.org/320px-" + c.titre + ".jpg";
    return c;
}

class EtatPaquet : public ::testing::Test {
  protected:
    void SetUp() override {
        // Time starts at the real present, then moves only through avancer, so the limits can be
        // tested to the second without sleeping.
        horloge_ = std::make_shared<horloge::HorlogeManuelle>(std::chrono::system_clock::now());
        horloge::remplacer(horloge_);
        paquet::reinitialiser_etat();
    }
    void TearDown() override {
        paquet::reinitialiser_etat();
        // Takes the manual clock out again, so that later tests in the same binary do not run on a
        // frozen time.
        horloge::remplacer(nullptr);
    }
    void avancer(double secondes) { horloge_->avancer(horloge::Secondes(secondes)); }
    // Range des cartes comme le dernier paquet, ouvert maintenant.
    std::vector<std::int64_t> paquet_range(const std::vector<Carte>& cartes) {
        auto conn = base::connexion_rapide();
        auto ids = base::ajouter_cartes(conn, cartes);
        // The instant noted here starts the hour during which cards can be withdrawn. A second
        // call replaces the first pack as the last one, while its cards stay in the database.
        paquet::noter_dernier(ids, horloge::maintenant(), base::epoque_de_lecture());
        return ids;
    }
    std::int64_t nombre_de_cartes() {
        auto conn = base::connexion_rapide();
        // With no value to read the count is -1, which cannot be mistaken for an empty collection.
        return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes").value_or(-1);
    }

    // Built before SetUp and destroyed after TearDown, so the temporary database covers the whole
    // case.
    tests::CollectionTemporaire collection_;
    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
};

TEST_F(EtatPaquet, AuLancementRienNeTourneNiNAttend) {
    // Asking for the result when none is waiting adds no "donnees" key. Json is an ordered type,
    // so this equality fixes the order of the keys as well as their values.
    EXPECT_EQ(paquet::etat_ouverture(true), (Json{{"en_cours", false},
                                                  {"restant", 0.0},
                                                  {"ecoule", 0.0},
                                                  {"termine", false},
                                                  {"erreur", nullptr}}));
}

TEST_F(EtatPaquet, UnePageQuiRevientReprendLeCompteARebours) {
    paquet::ouverture_debut();
    EXPECT_EQ(paquet::etat_ouverture()["restant"], 0.0);  // rien de promis encore
    paquet::ouverture_duree(horloge::Secondes(12.5));
    avancer(5);
    auto etat = paquet::etat_ouverture();
    EXPECT_EQ(etat["en_cours"], true);
    // 12.5 s promised less 5 s elapsed leaves 7.5 s.
    EXPECT_NEAR(etat["restant"].get<double>(), 7.5, 1e-6);
    EXPECT_NEAR(etat["ecoule"].get<double>(), 5, 1e-6);
    // A negative duration must read as 0 remaining, never as a negative countdown.
    paquet::ouverture_duree(horloge::Secondes(-3));
    EXPECT_EQ(paquet::etat_ouverture()["restant"], 0.0);
}

TEST_F(EtatPaquet, LeResultatEstOffertATousEtRemisAUneSeulePage) {
    paquet::ouverture_debut();
    paquet::ouverture_fin(Json{{"cartes", "<p>"}, {"nombre", 1}}, std::nullopt,
                          base::epoque_de_lecture());
    // Reading without the argument leaves the result in place, so the second pass sees the same
    // thing as the first.
    for (int i = 0; i < 2; ++i) {
        auto etat = paquet::etat_ouverture();
        EXPECT_EQ(etat["termine"], true);
        EXPECT_FALSE(etat.contains("donnees"));
    }
    // Deux pages à la fois : une seule reçoit les données.
    Json premiere, seconde;
    std::thread autre([&] { seconde = paquet::etat_ouverture(true); });
    premiere = paquet::etat_ouverture(true);
    autre.join();
    // Two booleans that differ mean exactly one thread got the data; both or neither would fail.
    EXPECT_NE(premiere.contains("donnees"), seconde.contains("donnees"));
    Json donnees = premiere.contains("donnees") ? premiere["donnees"] : seconde["donnees"];
    // The handover puts "ok" in front of the fields given to ouverture_fin.
    EXPECT_EQ(donnees, (Json{{"ok", true}, {"cartes", "<p>"}, {"nombre", 1}}));
    EXPECT_EQ(paquet::etat_ouverture()["termine"], false);
}

TEST_F(EtatPaquet, UnEchecAttendAussiEtLaRemiseLEfface) {
    paquet::ouverture_debut();
    paquet::ouverture_fin(std::nullopt, "Wikipédia est injoignable (délai).",
                          base::epoque_de_lecture());
    auto etat = paquet::etat_ouverture(true);
    // A failure leaves "termine" false, so a page has to look at "erreur" to learn that the
    // opening ended.
    EXPECT_EQ(etat["termine"], false);
    EXPECT_EQ(etat["erreur"], "Wikipédia est injoignable (délai).");
    EXPECT_EQ(paquet::etat_ouverture()["erreur"], nullptr);
}

TEST_F(EtatPaquet, MarquerVuOuUneNouvelleOuvertureRetirentLeResultat) {
    paquet::ouverture_debut();
    paquet::ouverture_fin(Json{{"nombre", 1}}, std::nullopt, base::epoque_de_lecture());
    paquet::marquer_vu();
    EXPECT_EQ(paquet::etat_ouverture(true)["termine"], false);

    // A second result is recorded without a new start, so that the start on the next line is what
    // removes it.
    paquet::ouverture_fin(Json{{"nombre", 2}}, std::nullopt, base::epoque_de_lecture());
    paquet::ouverture_debut();
    EXPECT_EQ(paquet::etat_ouverture()["termine"], false);
}

TEST_F(EtatPaquet, LeResultatAttendMilleHuitCentsSecondesBorneComprise) {
    paquet::ouverture_debut();
    paquet::ouverture_fin(Json{{"nombre", 1}}, std::nullopt, base::epoque_de_lecture());
    avancer(1800);
    EXPECT_EQ(paquet::etat_ouverture()["termine"], true);
    // The advances add up: still offered at 1800 s, gone at 1801 s.
    avancer(1);
    EXPECT_EQ(paquet::etat_ouverture()["termine"], false);
}

TEST_F(EtatPaquet, LeDernierPaquetSeRetireUneHeureBorneComprise) {
    auto ids = paquet_range({carte("Alpha"), carte("Beta")});
    avancer(3600);
    auto donnees = paquet::retirer_du_paquet(Json{ids[0], ids[0]});
    EXPECT_EQ(donnees["retirees"], 2);  // un id donné deux fois compte deux fois
    EXPECT_EQ(donnees["nombre"], 1);
    EXPECT_EQ(donnees["total"], 1);
    EXPECT_EQ(nombre_de_cartes(), 1);  // effacée pour de bon, pas à la corbeille
    EXPECT_EQ(paquet::dernier().ids, std::vector<std::int64_t>{ids[1]});
    // 3601 s after the pack was noted. ids[1] is still in the pack, so only its age can cause the
    // refusal.
    avancer(1);
    EXPECT_THROW(paquet::retirer_du_paquet(Json{ids[1]}), paquet::PaquetInvalide);
}

TEST_F(EtatPaquet, LesRefusDuRetraitNEffacentRien) {
    // The inner catch checks the message and the outer macro checks the type. Without the rethrow,
    // the macro would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                // Json{1} builds the list [1], not the number 1: the list is well formed, and what
                // is lacking is a recent pack.
                paquet::retirer_du_paquet(Json{1});
            } catch (const paquet::PaquetInvalide& e) {
                EXPECT_STREQ(e.what(), "aucun paquet récent dont on puisse retirer des cartes");
                throw;
            }
        },
        paquet::PaquetInvalide);

    // The next call makes this pack an old one: its card still exists in the database but no
    // longer belongs to the last pack.
    auto ancien = paquet_range({carte("Ancien")});
    auto ids = paquet_range({carte("Alpha"), carte("Beta")});
    Json vingt_et_un = Json::array();
    // Each entry is a valid id of the last pack, so the length of 21 is the only ground for
    // refusal.
    for (int i = 0; i < 21; ++i) vingt_et_un.push_back(ids[0]);
    struct Cas {
        Json ids;
        std::string message;
    };
    const std::string invalide = "liste de cartes invalide";
    const std::string etrangere = "ces cartes ne font pas partie du dernier paquet";
    // The shape is judged strictly: an id written as text, a boolean and 1.0 are all refused. In
    // the mixed list, one foreign id is enough to refuse the whole request, including the id that
    // does belong to the pack.
    for (const auto& cas : std::vector<Cas>{{Json::array(), invalide},
                                            {nullptr, invalide},
                                            {vingt_et_un, invalide},
                                            {Json{std::to_string(ids[0])}, invalide},
                                            {Json{true}, invalide},
                                            {Json{1.0}, invalide},
                                            // au-delà de 64 bits : jamais replié en négatif
                                            {Json::parse("[18446744073709551615]"), invalide},
                                            {Json{ids[0], ancien[0]}, etrangere},
                                            {Json{9999}, etrangere}}) {
        try {
            paquet::retirer_du_paquet(cas.ids);
            // Reached only if the call accepted the list; the failure prints which one.
            ADD_FAILURE() << cas.ids.dump();
        } catch (const paquet::PaquetInvalide& e) {
            EXPECT_EQ(e.what(), cas.message) << cas.ids.dump();
        }
    }
    // Ancien, Alpha and Beta: no refused list erased part of its cards.
    EXPECT_EQ(nombre_de_cartes(), 3);
    EXPECT_EQ(paquet::dernier().ids, ids);
}

TEST_F(EtatPaquet, ToutRetirerVideLePaquetEtLeRetraitSuivantEstRefuse) {
    auto ids = paquet_range({carte("Alpha"), carte("Beta")});
    auto donnees = paquet::retirer_du_paquet(Json{ids[0], ids[1]});
    EXPECT_EQ(donnees["nombre"], 0);
    // An emptied pack gives an empty string and an empty object, not null.
    EXPECT_EQ(donnees["cartes"], "");
    EXPECT_EQ(donnees["bandeaux"], Json::object());
    EXPECT_THROW(paquet::retirer_du_paquet(Json{ids[0]}), paquet::PaquetInvalide);
}

TEST_F(EtatPaquet, UnRetraitNEcrasePasLePaquetOuvertPendantLui) {
    auto ancien = paquet::dernier();
    auto ids = paquet_range({carte("Nouveau")});
    // The instant read before the new pack stands for a withdrawal begun on the earlier one. It no
    // longer matches the last pack, so the empty list must not be written over the new ids.
    paquet::remplacer_ids_dernier(ancien.instant, {});
    EXPECT_EQ(paquet::dernier().ids, ids);
}

TEST_F(EtatPaquet, LePaquetDivinPrendDAbordLesVraisPuisLesAutresDansLeurOrdre) {
    auto titres = [](const std::vector<Carte>& cartes) {
        std::vector<std::string> t;
        for (const auto& c : cartes) t.push_back(c.titre);
        return t;
    };
    // Of the three places, b and d come first as the real L cards, then a as the first of the
    // others; c and e are left out.
    auto choisis = paquet::composer_godpack(
        {carte("a", "C"), carte("b", "L"), carte("c", ""), carte("d", "L"), carte("e", "R")}, 3);
    EXPECT_EQ(titres(choisis), (std::vector<std::string>{"b", "d", "a"}));
    for (const auto& c : choisis) {
        EXPECT_EQ(c.rarete, "L");
        // The drawn rank is rewritten too, so a, which came in as C, keeps no trace of its former
        // rank in these fields.
        EXPECT_EQ(c.rarete_tiree, "L");
        EXPECT_EQ(c.rarete_nom, "Légendaire");
        EXPECT_EQ(c.vues_total, 90);  // les vues restent les siennes
    }
    EXPECT_EQ(titres(paquet::composer_godpack({carte("a", "L"), carte("b", "L")}, 1)),
              std::vector<std::string>{"a"});
    // With fewer candidates than places the pack is simply shorter; no card is repeated to fill
    // it.
    EXPECT_EQ(paquet::composer_godpack({carte("a")}, 5).size(), 1u);
}

TEST_F(EtatPaquet, LaChanceDuPaquetDivinSuitSonReglage) {
    // 0 turns the divine pack off and 1 means one in one, the two settings whose outcome does not
    // depend on chance.
    config::appliquer("GODPACK_UN_SUR", 0);
    EXPECT_FALSE(paquet::godpack_tire());
    config::appliquer("GODPACK_UN_SUR", 1);
    EXPECT_TRUE(paquet::godpack_tire());
}

TEST_F(EtatPaquet, LesPagesDeLaCollectionSeComptentParVingtCinq) {
    for (auto [total, pages] :
         std::vector<std::pair<int, int>>{{0, 1}, {25, 1}, {26, 2}, {50, 2}, {51, 3}}) {
        // The card list is empty here, so the page count can come only from the total: 25 gives 1,
        // 26 gives 2, and 0 still gives one page.
        auto donnees =
            paquet::donnees_collection({}, {}, 0, total, 0, Json::object(), Json::object());
        EXPECT_EQ(donnees["pages"], pages) << total;
        EXPECT_EQ(donnees["par_page"], 25);
    }
    auto donnees = paquet::donnees_collection({carte("<b>")}, {{"C", 1}}, 0, 1, 0, Json::object(),
                                              Json::object());
    std::vector<std::string> cles;
    for (const auto& [cle, valeur] : donnees.items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"cartes", "resume", "infos", "nombre", "total",
                                              "doublons", "compteurs", "bandeaux", "pages",
                                              "par_page", "pagination"}));
    // The title "<b>" must not reach the page as a raw tag.
    EXPECT_EQ(donnees["cartes"].get<std::string>().find("<b>"), std::string::npos);
}

}  // namespace
