// Le tirage pondéré contre le faux Wikipédia : fréquences des rangs sur beaucoup de tirages
// amorcés comparées aux poids, sources d'un titre et descente de l'échelle, lots au hasard et
// réserve de candidats, préparation et estimation des requêtes, paquet divin, réserve de fond.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/essais.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using tests::API;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

const Route TOP{"wikimedia.org", "/api/rest_v1/metrics/pageviews/top/*"};
const std::vector<std::string> CODES = {"L", "UR", "SR", "R", "PC", "C"};
constexpr int JOURS_FEVRIER = 28;  // le mois dernier de l'horloge des tests

// Des vues moyennes par jour qui classent à coup sûr au rang donné (échelle de départ).
double vues_du_rang(const std::string& code) {
    static const std::map<std::string, double> vues = {{"L", 20000}, {"UR", 3000}, {"SR", 700},
                                                       {"R", 100},   {"PC", 20},   {"C", 1}};
    return vues.at(code);
}

Json poids(std::map<std::string, double> non_nuls) {
    Json table = Json::object();
    for (const std::string& code : CODES)
        table[code] = non_nuls.contains(code) ? non_nuls[code] : 0;
    return table;
}

std::vector<std::string> titres_de(const std::vector<tirage::TitreTire>& tirages) {
    std::vector<std::string> titres;
    for (const auto& t : tirages) titres.push_back(t.titre);
    return titres;
}

class Tirage : public tests::AvecFauxWikipedia {
  protected:
    void SetUp() override {
        AvecFauxWikipedia::SetUp();
        wikipedia::vider_cache();
        tirage::reinitialiser_pool();
        tirage::essais::amorcer(20261215);
        horloge_ = horloge_manuelle();
        horloge_->regler(tests::mi_mars_2025());
        config::appliquer("MAX_ESSAIS", 1);
        // Des lots que le faux serveur donne en une seule réponse : un lot, une requête.
        config::appliquer("TAILLE_LOT", wikipedia::VUES_PAR_REPONSE);
        serveur().traiter(API, [this](const RequeteRecue& r) -> std::optional<ReponseScriptee> {
            if (r.parametre("generator") != "random") return std::nullopt;
            std::lock_guard garde(verrou_);
            if (pendant_lot_) pendant_lot_();
            if (lots_.empty()) return ReponseScriptee::json(200, {{"batchcomplete", ""}});
            ReponseScriptee reponse = lots_.front();
            lots_.erase(lots_.begin());
            return reponse;
        });
        serveur().traiter(TOP, [this](const RequeteRecue&) -> std::optional<ReponseScriptee> {
            std::lock_guard garde(verrou_);
            return reponse_top_;
        });
    }

    void TearDown() override {
        tirage::reinitialiser_pool();
        AvecFauxWikipedia::TearDown();
    }

    // La liste des plus vus : (titre, code du rang où ses vues du mois le classent).
    void top(const std::vector<std::pair<std::string, std::string>>& articles) {
        Json liste = Json::array();
        for (const auto& [titre, code] : articles)
            liste.push_back({{"article", titre}, {"views", vues_du_rang(code) * JOURS_FEVRIER}});
        std::lock_guard garde(verrou_);
        reponse_top_ = ReponseScriptee::json(200, {{"items", {{{"articles", liste}}}}});
    }
    void top_en_echec() {
        std::lock_guard garde(verrou_);
        reponse_top_ = ReponseScriptee::json(500, {});
    }

    // Le prochain lot au hasard : (titre, code du rang de ses vues).
    void lot(const std::vector<std::pair<std::string, std::string>>& articles) {
        Json pages = Json::object();
        int id = 1;
        for (const auto& [titre, code] : articles) {
            pages[std::to_string(id)] = {
                {"pageid", id},
                {"ns", 0},
                {"title", titre},
                {"pageviews", {{"2025-03-14", static_cast<int>(vues_du_rang(code))}}}};
            ++id;
        }
        std::lock_guard garde(verrou_);
        lots_.push_back(ReponseScriptee::json(200, {{"query", {{"pages", pages}}}}));
    }
    void lot_en_echec(int statut) {
        std::lock_guard garde(verrou_);
        lots_.push_back(ReponseScriptee::json(statut, {{"error", "non"}}));
    }

    std::size_t lots_demandes() {
        auto recues = tests::recues(serveur(), API);
        return static_cast<std::size_t>(std::count_if(
            recues.begin(), recues.end(),
            [](const RequeteRecue& r) { return r.parametre("generator") == "random"; }));
    }
    std::size_t tops_demandes() { return tests::recues(serveur(), TOP).size(); }

    std::shared_ptr<horloge::HorlogeManuelle> horloge_;
    std::mutex verrou_;  // couvre ce qui suit, lu par le fil du faux serveur
    std::vector<ReponseScriptee> lots_;
    std::function<void()> pendant_lot_;  // appelé à chaque lot demandé
    std::optional<ReponseScriptee> reponse_top_;
    // Le groupe de la réserve de fond, propre au cas ; détruit le premier, il rejoint son fil.
    tirage::FilsCandidats candidats_;
};

// Un écart de plus de 4,5 écarts-types entre fréquence et probabilité n'arrive pratiquement
// jamais par hasard ; un tirage qui ignore les poids, lui, s'en écarte largement.
void frequences_conformes(const std::map<std::string, int>& comptes, int tirages,
                          const std::map<std::string, double>& poids) {
    double total = 0;
    for (const auto& [code, p] : poids) total += p;
    for (const std::string& code : CODES) {
        double p = poids.contains(code) ? poids.at(code) / total : 0;
        double observee = comptes.contains(code) ? comptes.at(code) : 0;
        double borne = 4.5 * std::sqrt(p * (1 - p) / tirages) * tirages;
        EXPECT_LE(std::abs(observee - p * tirages), borne) << code;
    }
}

}  // namespace

// --- Rangs tirés selon les poids
// ---------------------------------------------------------------------------

TEST_F(Tirage, LesRangsPreparesSuiventLesPoids) {
    const std::map<std::string, double> cas[] = {
        {{"L", 1}, {"UR", 4}, {"SR", 10}, {"R", 20}, {"PC", 30}, {"C", 35}},
        {{"L", 500}, {"C", 1.5}},
        {{"UR", 7}},
    };
    top_en_echec();
    for (const auto& poids_du_cas : cas) {
        config::appliquer("POIDS", poids(poids_du_cas));
        constexpr int N = 20000;
        tirage::PlanTirage plan = tirage::preparer(N);
        ASSERT_EQ(plan.codes.size(), static_cast<std::size_t>(N));
        std::map<std::string, int> comptes;
        for (const std::string& code : plan.codes) ++comptes[code];
        frequences_conformes(comptes, N, poids_du_cas);
    }
}

TEST_F(Tirage, LeTirageDesTitresTireSesRangsSelonLesPoidsEtLaGraineLesRejoue) {
    std::vector<std::pair<std::string, std::string>> articles;
    for (const std::string& code : CODES) articles.emplace_back("Article " + code, code);
    top(articles);
    const std::map<std::string, double> defaut = {{"L", 1},  {"UR", 4},  {"SR", 10},
                                                  {"R", 20}, {"PC", 30}, {"C", 35}};
    constexpr int N = 3000;
    std::map<std::string, int> comptes;
    for (int i = 0; i < N; ++i) {
        auto tirages = tirage::tirer_titres(1);
        ASSERT_EQ(tirages.size(), 1u);
        EXPECT_EQ(tirages[0].titre, "Article " + tirages[0].code_tire);
        ++comptes[tirages[0].code_tire];
    }
    frequences_conformes(comptes, N, defaut);
    EXPECT_EQ(tops_demandes(), 1u);  // la liste reste en mémoire d'un tirage à l'autre
    EXPECT_EQ(lots_demandes(), 0u);

    tirage::essais::amorcer(42);
    auto premier = tirage::preparer(50);
    tirage::essais::amorcer(42);
    EXPECT_EQ(tirage::preparer(50), premier);
}

// --- Estimation et préparation
// ---------------------------------------------------------------------------

TEST_F(Tirage, EstimationDesRequetesDUnPaquet) {
    struct Cas {
        Json poids;
        bool stats;
        int nombre;
        int sans_top;  // liste des plus vus pas en mémoire
    };
    const Json peu_modestes =
        poids({{"L", 50}, {"UR", 30}, {"SR", 15}, {"R", 3}, {"PC", 1}, {"C", 1}});
    const Cas cas[] = {
        {config::valeur_de_depart(config::Reglage::POIDS), true, 5, 4},
        {config::valeur_de_depart(config::Reglage::POIDS), false, 5, 3},
        {config::valeur_de_depart(config::Reglage::POIDS), true, 0, 4},
        {peu_modestes, true, 13, 3},
        {peu_modestes, true, 14, 4},
        {peu_modestes, true, 0, 3},  // compté comme une carte
        {poids({}), true, 50, 3},    // des poids nuls ne comptent aucun lot
    };
    top({{"Paris", "L"}});
    for (const Cas& c : cas) {
        wikipedia::vider_cache();
        config::appliquer("POIDS", c.poids);
        config::appliquer("STATS_CARTES", c.stats);
        EXPECT_EQ(tirage::estimer_requetes(c.nombre), c.sans_top) << c.nombre;
        EXPECT_EQ(tirage::requetes_finales(), c.stats ? 2 : 1);
        wikipedia::charger_top_articles();
        EXPECT_EQ(tirage::estimer_requetes(c.nombre), c.sans_top - 1) << c.nombre;
    }
    // Un lot de 50 articles coûte ses suites : dix requêtes, à cinq pages vues par réponse.
    config::appliquer("POIDS", config::valeur_de_depart(config::Reglage::POIDS));
    config::appliquer("TAILLE_LOT", 50);
    EXPECT_EQ(tirage::estimer_requetes(5), 10 + 2);
}

TEST_F(Tirage, LaPreparationPrevoitUnLotQuandUnRangModesteManqueDeTitres) {
    struct Cas {
        const char* quoi;
        Json poids;
        double seuil_top;
        bool top_en_echec;
        std::vector<std::pair<std::string, std::string>> top;
        std::vector<std::string> pool_c;
        int lots;
    };
    const Cas cas[] = {
        {"rangs hauts servis par le top",
         poids({{"L", 1}}),
         200,
         false,
         {{"L1", "L"}, {"L2", "L"}},
         {},
         0},
        {"rang haut à court, descente vers un rang modeste vide",
         poids({{"L", 1}}),
         200,
         true,
         {},
         {},
         1},
        {"rang modeste, rien nulle part", poids({{"C", 1}}), 200, true, {}, {}, 1},
        {"besoin égal à l'offre", poids({{"C", 1}}), 200, false, {{"Top C", "C"}}, {"Pool C"}, 0},
        {"offre du top seule", poids({{"C", 1}}), 200, false, {{"Top C", "C"}}, {}, 1},
        {"offre de la réserve seule", poids({{"C", 1}}), 200, false, {}, {"a"}, 1},
        // Un titre compte une fois : pris dans la liste, ses doublons de la réserve sont perdus.
        {"la réserve ne tient que le titre de la liste",
         poids({{"C", 1}}),
         200,
         false,
         {{"Top C", "C"}},
         {"Top C", "Top C"},
         1},
        {"seuil égal au réglage : modeste",
         poids({{"SR", 1}}),
         500,
         false,
         {{"R1", "R"}, {"R2", "R"}},
         {},
         1},
        {"seuil au-dessus du réglage : le rang du dessous sert",
         poids({{"SR", 1}}),
         499,
         false,
         {{"R1", "R"}, {"R2", "R"}},
         {},
         0},
    };
    for (const Cas& c : cas) {
        wikipedia::vider_cache();
        tirage::reinitialiser_pool();
        config::appliquer("POIDS", c.poids);
        config::appliquer("SEUIL_TOP_UNIQUEMENT", c.seuil_top);
        if (c.top_en_echec)
            top_en_echec();
        else
            top(c.top);
        for (const std::string& titre : c.pool_c) tirage::pool()->ajouter("C", titre);
        tirage::PlanTirage plan = tirage::preparer(2);
        EXPECT_EQ(plan.codes.size(), 2u) << c.quoi;
        EXPECT_EQ(plan.lots, c.lots) << c.quoi;
    }
    EXPECT_EQ(lots_demandes(), 0u);

    serveur().vider_journal();
    wikipedia::vider_cache();
    tirage::PlanTirage vide = tirage::preparer(-3);
    EXPECT_EQ(vide, (tirage::PlanTirage{{}, 0}));
    EXPECT_EQ(tops_demandes(), 1u);
    Json texte = tirage::PlanTirage{{"C", "L"}, 1};
    EXPECT_EQ(texte.dump(), R"({"codes":["C","L"],"lots":1})");
}

// --- Sources d'un titre
// ---------------------------------------------------------------------------

TEST_F(Tirage, UnRangEpuiseCedeAuRangDuDessousEnGardantLeCodeTire) {
    config::appliquer("MAX_LOTS", 2);
    top({{"Haut", "L"}, {"Moyen", "R"}});
    std::vector<int> annonces;
    auto tirages = tirage::tirer_titres(3, [&](int restantes) { annonces.push_back(restantes); },
                                        {}, {"SR", "L", "SR"});
    ASSERT_EQ(tirages.size(), 2u);  // la troisième carte n'a rien trouvé, jusqu'au rang C
    EXPECT_EQ(tirages[0].titre, "Moyen");
    EXPECT_EQ(tirages[0].code_tire, "SR");
    EXPECT_EQ(tirages[1].titre, "Haut");
    EXPECT_EQ(tirages[1].code_tire, "L");
    EXPECT_FALSE(tirages[0].tire_le.empty());
    // R, PC et C restent vides : la troisième carte les cherche chacun au hasard, MAX_LOTS lots
    // par recherche. Une annonce après la liste (l'estimation du paquet), puis une avant chaque
    // lot : sa requête et les deux qui finissent le tirage.
    EXPECT_EQ(lots_demandes(), 3u * 2u);
    EXPECT_EQ(annonces, std::vector<int>(1 + 3 * 2, 1 + 2));
}

TEST_F(Tirage, NiExclusNiDoublonEtLaReserveSePrendParLesPlusRecents) {
    config::appliquer("POIDS", poids({{"C", 1}}));
    config::appliquer("MAX_LOTS", 2);
    top({{"A", "C"}});
    auto reserve = tirage::pool();
    for (const char* titre : {"B", "A", "D", "Z"}) reserve->ajouter("C", titre);

    auto tirages = tirage::tirer_titres(4, {}, {"Z"});
    // « A » vient de la liste, « Z » est exclu, « A » déjà pris : les deux sortent de la réserve.
    EXPECT_EQ(titres_de(tirages), (std::vector<std::string>{"A", "D", "B"}));
    for (const auto& t : tirages) EXPECT_EQ(t.code_tire, "C");
    EXPECT_EQ(reserve->compter("C"), 0u);
    EXPECT_EQ(lots_demandes(), 2u);  // la quatrième carte : deux lots vides, puis rien
}

TEST_F(Tirage, LesCodesTiresDAvanceServentCarteParCarte) {
    config::appliquer("POIDS", poids({{"C", 1}}));
    top({{"L1", "L"}, {"L2", "L"}, {"C1", "C"}, {"C2", "C"}, {"C3", "C"}});
    struct Cas {
        int nombre;
        std::vector<std::string> codes_tires;
        std::vector<std::string> attendus;
    };
    const Cas cas[] = {
        {3, {"L", "XX"}, {"L", "C", "C"}},  // code inconnu, puis liste trop courte : les poids
        {1, {"L", "L", "L"}, {"L"}},        // les codes en trop sont ignorés
        {2, {}, {"C", "C"}},
    };
    for (const Cas& c : cas) {
        auto tirages = tirage::tirer_titres(c.nombre, {}, {}, c.codes_tires);
        std::vector<std::string> codes;
        for (const auto& t : tirages) codes.push_back(t.code_tire);
        EXPECT_EQ(codes, c.attendus);
    }
    EXPECT_TRUE(tirage::tirer_titres(0).empty());

    // La liste des plus vus se prend à des places au hasard, pas dans son ordre.
    std::set<std::string> vus;
    for (int i = 0; i < 30; ++i) vus.insert(tirage::tirer_titres(1).at(0).titre);
    EXPECT_EQ(vus, (std::set<std::string>{"C1", "C2", "C3"}));
}

TEST_F(Tirage, LesLotsAuHasardRangentTousLeursRangsEtRognentChaqueListe) {
    config::appliquer("POIDS", poids({{"C", 1}}));
    top({});
    auto reserve = tirage::pool();
    for (int i = 0; i < 90; ++i) reserve->ajouter("PC", "p" + std::to_string(i));
    lot({{"Haut", "SR"}, {"Moyen", "R"}, {"Moyen", "R"}});  // rien de C : un second lot
    lot({{"Bas 1", "C"}, {"Bas 2", "C"}});
    std::vector<int> annonces;
    config::appliquer("STATS_CARTES", false);

    auto tirages = tirage::tirer_titres(1, [&](int r) { annonces.push_back(r); });
    EXPECT_EQ(titres_de(tirages), std::vector<std::string>{"Bas 2"});
    EXPECT_EQ(lots_demandes(), 2u);
    // Avant chaque lot, sa requête et celle des détails qui finit le tirage.
    EXPECT_EQ(annonces, (std::vector<int>{tirage::estimer_requetes(1), 1 + 1, 1 + 1}));
    EXPECT_EQ(reserve->titres("SR"), std::vector<std::string>{"Haut"});
    EXPECT_EQ(reserve->titres("R"), (std::vector<std::string>{"Moyen", "Moyen"}));
    EXPECT_EQ(reserve->titres("C"), std::vector<std::string>{"Bas 1"});
    auto pc = reserve->titres("PC");
    ASSERT_EQ(pc.size(), tirage::POOL_MAX_PAR_RANG);
    EXPECT_EQ(pc.front(), "p10");

    // SR n'est pas modeste : ses titres de la réserve ne servent jamais.
    auto haut = tirage::tirer_titres(1, {}, {}, {"SR"});
    EXPECT_EQ(titres_de(haut), std::vector<std::string>{"Moyen"});
    EXPECT_EQ(reserve->titres("SR"), std::vector<std::string>{"Haut"});
}

TEST_F(Tirage, UnRangSansTitreApresMaxLotsNeCoutePlusRienDansLeMemeTirage) {
    config::appliquer("POIDS", poids({{"C", 1}}));
    config::appliquer("MAX_LOTS", 2);
    top({});
    lot({{"R1", "R"}});
    lot({{"R2", "R"}});
    EXPECT_TRUE(tirage::tirer_titres(3).empty());
    EXPECT_EQ(lots_demandes(), 2u);
    EXPECT_EQ(tirage::pool()->titres("R"), (std::vector<std::string>{"R1", "R2"}));
}

// Un lot qui remet dans la réserve un titre déjà pris n'a rien trouvé : la recherche continue,
// et s'arrête dès qu'un lot ne rapporte que des titres déjà connus (les suivants rapporteraient
// les mêmes) ; le rang est alors épuisé pour le tirage, au lieu d'un lot inutile par carte.
TEST_F(Tirage, UnLotSansTitreNeufNeRelancePasLeHasardPourChaqueCarte) {
    struct Cas {
        const char* quoi;
        std::vector<std::vector<std::pair<std::string, std::string>>> lots;
        std::vector<std::string> titres;
        std::size_t demandes;
    };
    const Cas cas[] = {
        {"le hasard tari", {{{"C1", "C"}}, {{"C1", "C"}}, {{"C1", "C"}}}, {"C1"}, 2},
        {"un titre pris n'est pas une trouvaille",
         {{{"C1", "C"}}, {{"C1", "C"}, {"P1", "PC"}}, {{"C2", "C"}}, {{"C2", "C"}}},
         {"C1", "C2"},
         4},
    };
    config::appliquer("POIDS", poids({{"C", 1}}));
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.quoi);
        tirage::reinitialiser_pool();
        serveur().vider_journal();
        top({});
        for (const auto& l : c.lots) lot(l);
        EXPECT_EQ(titres_de(tirage::tirer_titres(5)), c.titres);
        EXPECT_EQ(lots_demandes(), c.demandes);
        std::lock_guard garde(verrou_);
        lots_.clear();
    }
}

TEST_F(Tirage, LesPertesDeSourceVontALaConsoleEtLeTirageContinue) {
    config::appliquer("POIDS", poids({{"L", 1}}));
    top_en_echec();
    tirage::pool()->ajouter("PC", "Village");
    lot_en_echec(500);
    std::vector<int> annonces;

    testing::internal::CaptureStdout();
    auto tirages = tirage::tirer_titres(2, [&](int r) { annonces.push_back(r); });
    std::string console = testing::internal::GetCapturedStdout();

    // L, UR, SR n'ont que la liste ; R a lancé un lot qui échoue, et plus rien n'est cherché.
    ASSERT_EQ(tirages.size(), 0u);
    EXPECT_NE(console.find("(Top des articles les plus vus indisponible : les rangs élevés seront "
                           "introuvables.)\n"),
              std::string::npos);
    EXPECT_NE(console.find("  (Recherche aléatoire interrompue : "), std::string::npos);
    EXPECT_EQ(lots_demandes(), 1u);
    // La liste manquée n'annonce rien ; le lot s'annonce avec les requêtes qui finissent le tirage.
    EXPECT_EQ(annonces,
              std::vector<int>{wikipedia::requetes_par_lot() + tirage::requetes_finales()});
    EXPECT_EQ(tirage::pool()->compter("PC"), 1u);

    // Sans échec de lot, la carte L descend jusqu'au premier rang modeste qui a un titre.
    config::appliquer("POIDS", poids({{"L", 1}, {"UR", 1}}));
    testing::internal::CaptureStdout();
    tirages = tirage::tirer_titres(1, {}, {}, {"L"});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(tirages.size(), 1u);
    EXPECT_EQ(tirages[0].titre, "Village");
    EXPECT_EQ(tirages[0].code_tire, "L");
}

TEST_F(Tirage, UneEchelleEnregistreePendantUnLotNeFaitPasEchouerLeTirage) {
    config::appliquer("POIDS", poids({{"C", 1}}));
    top({});
    Json autre =
        Json::array({Json::array({"L", 10000, "Légendaire"}), Json::array({"Z", 0, "Zéro"})});
    lot({{"Bas", "C"}});
    pendant_lot_ = [autre] {
        config::appliquer("PALIERS", autre);
        config::appliquer("POIDS", Json{{"L", 1}, {"Z", 1}});
    };

    auto tirages = tirage::tirer_titres(1);
    pendant_lot_ = nullptr;
    ASSERT_EQ(tirages.size(), 1u);
    EXPECT_EQ(tirages[0].titre, "Bas");
    EXPECT_EQ(tirages[0].code_tire, "C");
    auto nouvelle = tirage::pool();  // la nouvelle échelle repart d'une réserve vide
    EXPECT_EQ(nouvelle->comptes(), (std::map<std::string, std::size_t>{{"L", 0}, {"Z", 0}}));
}

// --- Paquet divin
// ---------------------------------------------------------------------------

TEST_F(Tirage, LePaquetDivinProposeLesPlusHautsMelangesPuisLesAutresDansLOrdre) {
    std::vector<std::pair<std::string, std::string>> longue;
    for (int i = 0; i < 70; ++i) longue.emplace_back("T" + std::to_string(i), i < 3 ? "L" : "R");
    top(longue);
    const std::pair<int, std::size_t> tailles[] = {{0, 8},  {1, 9},   {2, 10},  {4, 12},
                                                   {5, 15}, {10, 30}, {20, 60}, {-2, 6}};
    for (const auto& [nombre, attendu] : tailles)
        EXPECT_EQ(tirage::tirer_godpack(nombre).size(), attendu) << nombre;

    std::vector<int> annonces;
    auto candidats = tirage::tirer_godpack(1, [&](int r) { annonces.push_back(r); });
    EXPECT_EQ(annonces, std::vector<int>{tirage::estimer_requetes(1)});
    std::vector<std::string> hauts;
    for (int i = 0; i < 3; ++i) hauts.push_back(candidats[static_cast<std::size_t>(i)].titre);
    std::sort(hauts.begin(), hauts.end());
    EXPECT_EQ(hauts, (std::vector<std::string>{"T0", "T1", "T2"}));
    for (std::size_t i = 3; i < candidats.size(); ++i)
        EXPECT_EQ(candidats[i].titre, "T" + std::to_string(i));
    for (const auto& c : candidats) {
        EXPECT_EQ(c.code_tire, "L");
        EXPECT_EQ(c.tire_le, candidats[0].tire_le);
    }

    // Le mélange des plus hauts change d'un appel à l'autre.
    std::set<std::string> premiers;
    for (int i = 0; i < 30; ++i) premiers.insert(tirage::tirer_godpack(1).front().titre);
    EXPECT_EQ(premiers.size(), 3u);
    EXPECT_EQ(tops_demandes(), 1u);
    EXPECT_EQ(lots_demandes(), 0u);
}

TEST_F(Tirage, LePaquetDivinSansHautRangLiseTropCourteOuIndisponible) {
    top({{"Un", "R"}, {"Deux", "PC"}, {"Trois", "C"}});
    auto candidats = tirage::tirer_godpack(5);
    EXPECT_EQ(titres_de(candidats), (std::vector<std::string>{"Un", "Deux", "Trois"}));
    EXPECT_EQ(candidats[2].code_tire, "L");

    std::vector<std::pair<std::string, std::string>> hauts;
    for (int i = 0; i < 40; ++i) hauts.emplace_back("H" + std::to_string(i), "L");
    hauts.emplace_back("Bas", "C");
    wikipedia::vider_cache();
    top(hauts);
    std::set<std::string> vus;
    for (int essai = 0; essai < 5; ++essai)
        for (const auto& c : tirage::tirer_godpack(3)) {
            EXPECT_NE(c.titre, "Bas");
            vus.insert(c.titre);
        }
    EXPECT_GT(vus.size(), 9u);  // une sélection au hasard, pas toujours les mêmes

    wikipedia::vider_cache();
    top_en_echec();
    int annonces = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(tirage::tirer_godpack(5, [&](int) { ++annonces; }).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(annonces, 0);
}

// --- Réserve de candidats
// ---------------------------------------------------------------------------

TEST_F(Tirage, LaReserveRepartVideQuandLesCodesOuLesSeuilsChangent) {
    const Json depart = config::valeur_de_depart(config::Reglage::PALIERS);
    auto echelle = [&](auto changer) {
        Json paliers = depart;
        changer(paliers);
        return paliers;
    };
    struct Cas {
        const char* quoi;
        Json paliers;
        bool videe;
    };
    const Cas cas[] = {
        {"seuil de R", echelle([](Json& p) { p[3][1] = 60; }), true},
        {"code de R", echelle([](Json& p) { p[3][0] = "RR"; }), true},
        {"barreau ajouté", echelle([](Json& p) {
             p.insert(p.begin() + 4, Json{"X", 30, "X"});
         }),
         true},
        {"barreau retiré", echelle([](Json& p) { p.erase(2); }), true},
        {"barreaux échangés", echelle([](Json& p) { std::swap(p[0], p[1]); }), true},
        {"nom d'un rang", echelle([](Json& p) { p[3][2] = "Assez rare"; }), false},
        {"seuil 50 écrit 50.0", echelle([](Json& p) { p[3][1] = 50.0; }), false},
    };
    for (const Cas& c : cas) {
        config::appliquer("PALIERS", depart);
        tirage::reinitialiser_pool();
        auto avant = tirage::pool();
        avant->ajouter("C", "Gardé ?");
        config::appliquer("PALIERS", c.paliers);
        auto apres = tirage::pool();
        EXPECT_EQ(apres->compter("C"), c.videe ? 0u : 1u) << c.quoi;
        EXPECT_EQ(apres == avant, !c.videe) << c.quoi;
        for (const std::string& code : config::rangs()->CODES)
            EXPECT_TRUE(apres->comptes().contains(code)) << c.quoi << " " << code;
        // Qui tient l'ancienne carte la garde, mais ce qu'il y ajoute ne revient pas à la réserve.
        avant->ajouter("C", "Tardif");
        EXPECT_EQ(avant->compter("C"), 2u);
        EXPECT_EQ(tirage::pool()->compter("C"), c.videe ? 0u : 2u) << c.quoi;
    }
    tirage::reinitialiser_pool();
    tirage::pool()->ajouter("C", "x");
    config::appliquer("POIDS", poids({{"C", 1}}));
    EXPECT_EQ(tirage::pool()->compter("C"), 1u);  // les poids ne font pas partie de l'échelle

    tirage::reinitialiser_pool();
    EXPECT_EQ(tirage::pool()->comptes(),
              (std::map<std::string, std::size_t>{
                  {"L", 0}, {"UR", 0}, {"SR", 0}, {"R", 0}, {"PC", 0}, {"C", 0}}));
}

TEST_F(Tirage, TailleModesteEtAjoutSiPlace) {
    auto reserve = tirage::pool();
    for (int i = 0; i < 10; ++i) reserve->ajouter("SR", "s" + std::to_string(i));
    for (int i = 0; i < 5; ++i) reserve->ajouter("C", "c" + std::to_string(i));
    EXPECT_EQ(tirage::taille_pool_modeste(), 5u);
    config::appliquer("SEUIL_TOP_UNIQUEMENT", 500);
    EXPECT_EQ(tirage::taille_pool_modeste(), 15u);

    EXPECT_FALSE(reserve->ajouter_si_place("C", "c3"));
    EXPECT_TRUE(reserve->ajouter_si_place("C", "C3"));  // comparaison exacte des textes
    for (int i = 0; reserve->compter("PC") < tirage::POOL_MAX_PAR_RANG; ++i)
        EXPECT_TRUE(reserve->ajouter_si_place("PC", "p" + std::to_string(i)));
    EXPECT_FALSE(reserve->ajouter_si_place("PC", "encore"));
    EXPECT_EQ(reserve->compter("PC"), tirage::POOL_MAX_PAR_RANG);
}

TEST_F(Tirage, DesFilsQuiPrennentEnMemeTempsNeRecoiventJamaisLeMemeTitre) {
    auto reserve = tirage::pool();
    constexpr int N = 4000;
    for (int i = 0; i < N; ++i) reserve->ajouter("C", std::to_string(i));
    std::vector<std::vector<std::string>> pris(4);
    {
        std::vector<std::jthread> fils;
        for (auto& miens : pris)
            fils.emplace_back([&reserve, &miens] {
                while (auto titre = reserve->prendre_le_plus_recent("C")) miens.push_back(*titre);
            });
    }
    std::set<std::string> tous;
    std::size_t total = 0;
    for (const auto& miens : pris) {
        tous.insert(miens.begin(), miens.end());
        total += miens.size();
    }
    EXPECT_EQ(total, static_cast<std::size_t>(N));
    EXPECT_EQ(tous.size(), static_cast<std::size_t>(N));
}

// --- Réserve de fond
// ---------------------------------------------------------------------------

TEST_F(Tirage, LaReserveDeFondDemandeUnLotSousLaCibleEtRienAuDela) {
    struct Cas {
        int modestes;
        std::size_t lots;
    };
    for (const Cas& c : {Cas{29, 1}, Cas{30, 0}}) {
        tirage::reinitialiser_pool();
        serveur().vider_journal();
        for (int i = 0; i < c.modestes; ++i) tirage::pool()->ajouter("R", "r" + std::to_string(i));
        for (int i = 0; i < 80; ++i) tirage::pool()->ajouter("SR", "s" + std::to_string(i));
        lot({{"r3", "R"}, {"Neuf R", "R"}, {"Plein", "SR"}, {"Haut", "L"}, {"Neuf R", "R"}});
        tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.0)).wait();
        EXPECT_EQ(lots_demandes(), c.lots) << c.modestes;
        if (c.lots == 0) continue;
        auto reserve = tirage::pool();
        EXPECT_EQ(reserve->compter("R"), 30u);  // « r3 » déjà là, « Neuf R » une fois
        EXPECT_EQ(reserve->titres("R").back(), "Neuf R");
        EXPECT_EQ(reserve->compter("SR"), 80u);
        EXPECT_EQ(reserve->titres("L"), std::vector<std::string>{"Haut"});
    }
}

TEST_F(Tirage, LaReserveDeFondNeLanceQuUnFilALaFoisEtCompteApresSonDelai) {
    for (int i = 0; i < 25; ++i) tirage::pool()->ajouter("C", "c" + std::to_string(i));
    auto premier = tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.3));
    auto second = tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.0));
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    for (int i = 0; i < 5; ++i) tirage::pool()->ajouter("C", "d" + std::to_string(i));
    horloge_->avancer(std::chrono::milliseconds(300));  // le délai, compté dès l'appel
    premier.wait();
    EXPECT_EQ(lots_demandes(), 0u);  // la réserve a atteint la cible pendant le délai

    // Un délai négatif ou un import en lot : rien n'est ajouté, rien n'est écrit, on peut relancer.
    tirage::reinitialiser_pool();
    lot({{"Bas", "C"}});
    testing::internal::CaptureStdout();
    tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(-1.0)).wait();
    wikipedia::remplacer_bloque_par_lot([] { return true; });
    tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.0)).wait();
    wikipedia::remplacer_bloque_par_lot({});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tirage::taille_pool_modeste(), 0u);
    EXPECT_EQ(lots_demandes(), 0u);

    tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.0)).wait();
    EXPECT_EQ(tirage::pool()->titres("C"), std::vector<std::string>{"Bas"});
}

// L'arrêt du programme arrête le groupe avant de le rejoindre : un remplissage demandé ensuite
// ne lance aucun fil, que personne ne rejoindrait, et n'empêche pas celui d'un autre groupe.
TEST_F(Tirage, UnRemplissageDemandeApresLArretDeSonGroupeNeLanceAucunFil) {
    lot({{"Bas", "C"}});
    candidats_.arreter();
    auto ecarte = tirage::remplir_pool_en_fond(candidats_, horloge::Secondes(0.0));
    EXPECT_EQ(ecarte.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(candidats_.en_cours(), 0u);
    candidats_.rejoindre();
    EXPECT_EQ(lots_demandes(), 0u);

    tirage::FilsCandidats autre;
    tirage::remplir_pool_en_fond(autre, horloge::Secondes(0.0)).wait();
    EXPECT_EQ(tirage::pool()->titres("C"), std::vector<std::string>{"Bas"});
}
