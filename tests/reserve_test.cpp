/*
 * Checks the card reserve, a database table where prepared cards wait until they are drawn. Cards
 * go in through reserve_ajouter, come out through reserve_prelever, and are then held aside until
 * they are filed in the collection, handed back or recovered at the next start. The fixture gives
 * its tests a temporary collection, one connection and a hand-driven clock that starts at DEPART,
 * so ages and preparation dates are exact to the second. The concurrency test at the end does
 * without the fixture and opens one connection per thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/horloge.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using namespace std::chrono_literals;
using tests::CollectionTemporaire;

namespace {

// 2027-01-15T08:00:00Z
constexpr auto DEPART = std::chrono::sys_seconds(1800000000s);

// A card with both statistics the reserve looks at, revisions and incoming links. Its address
// follows from the title, so two calls with the same title give duplicates for the reserve.
Carte article(const std::string& titre) {
    Carte a = tests::carte_de_ville(titre);
    a.rarete_tiree = "SR";
    a.tire_le = "2027-01-15T09:00:00+01:00";
    a.nb_langues = 40;
    a.taille_octets = 52000;
    return a;
}

// One missing count is enough for the reserve to treat the card as incomplete.
Carte incomplet(const std::string& titre) {
    Carte a = article(titre);
    a.nb_liens_entrants.reset();
    return a;
}

std::vector<std::string> titres(const std::vector<Carte>& cartes) {
    std::vector<std::string> t;
    for (const Carte& c : cartes) t.push_back(c.titre);
    return t;
}

// The member order matters: the temporary collection must exist before conn opens, and conn,
// declared last, closes before the collection goes away.
class Reserve : public ::testing::Test {
  protected:
    void SetUp() override { horloge::remplacer(horloge_); }
    void TearDown() override { horloge::remplacer(nullptr); }

    // The caller passes only the SELECT part; the table and the title filter are added here.
    // Callers wrap nullable columns in COALESCE, because in SQL a NULL joined with || makes the
    // whole text NULL.
    std::optional<std::string> texte(const std::string& sql, const std::string& titre) {
        return conn.valeur<std::string>(sql + " FROM reserve WHERE titre = ?", titre);
    }

    // Kept as a shared pointer so that a test can still move the clock forward after SetUp has
    // handed it over.
    std::shared_ptr<horloge::HorlogeManuelle> horloge_ =
        std::make_shared<horloge::HorlogeManuelle>(DEPART);
    CollectionTemporaire collection;
    Connexion conn = connexion_rapide();
};

}  // namespace

TEST_F(Reserve, UnArticleRangePuisPrisRevientAvecSesBoucheTrous) {
    EXPECT_EQ(instant_utc(), "2027-01-15T08:00:00Z");
    EXPECT_EQ(instant_utc(-86400 * 7), "2027-01-08T08:00:00Z");

    // Placeholder texts, an empty intro and a missing image all mean "nothing here" and must be
    // stored as NULL, not as text.
    Carte nu = article("Arles");
    nu.description = "no-description";
    nu.intro = "";
    nu.image.reset();
    nu.miniature = "no-image";
    // Each gap has its own fallback: the thumbnail takes the image, the language becomes fr, the
    // rarity R, and a negative count becomes unknown.
    Carte sans_miniature = article("Brest");
    sans_miniature.miniature.reset();
    sans_miniature.langue.clear();
    sans_miniature.rarete_tiree.clear();
    sans_miniature.nb_langues = -4;
    sans_miniature.revisions_plafonnees = true;
    ASSERT_EQ(reserve_ajouter(conn, {nu, sans_miniature}), 2);

    EXPECT_EQ(texte("SELECT COALESCE(description, 'NULL') || COALESCE(intro, 'NULL')", "Arles"),
              "NULLNULL");
    EXPECT_EQ(texte("SELECT COALESCE(url_image, url_miniature, 'NULL')", "Arles"), "NULL");
    EXPECT_EQ(texte("SELECT url_miniature", "Brest"), *sans_miniature.image);
    EXPECT_EQ(texte("SELECT langue || rarete_tiree", "Brest"), "frR");
    EXPECT_EQ(texte("SELECT prepare_le", "Brest"), "2027-01-15T08:00:00Z");
    EXPECT_EQ(texte("SELECT COALESCE(nb_langues, 'NULL')", "Brest"), "NULL");

    // Asks for five cards at most seven days old and gets the two there are.
    std::vector<Carte> prises = reserve_prelever(conn, 5, 7);
    ASSERT_EQ(titres(prises), (std::vector<std::string>{"Arles", "Brest"}));
    const Carte& a = prises[0];
    // The card leaves without the identifier of its reserve row, and its draw date is dropped as
    // well: it came in with one and comes out with an empty text.
    EXPECT_FALSE(a.id);
    EXPECT_EQ(a.description, "no-description");
    // The intro went in empty and comes back as the placeholder, since both are the same NULL in
    // the table.
    EXPECT_EQ(a.intro, "no-intro");
    EXPECT_EQ(a.image, "no-image");
    EXPECT_EQ(a.miniature, "no-image");
    EXPECT_EQ(a.tire_le, "");
    EXPECT_EQ(a.rarete_nom, "Rare");
    EXPECT_EQ(a.rarete_tiree, "SR");
    const Carte& b = prises[1];
    EXPECT_EQ(b.miniature, b.image);
    EXPECT_EQ(b.rarete_tiree, "R");
    EXPECT_EQ(b.vues_moyenne, 64.5);
    EXPECT_EQ(b.vues_total, 3870);
    EXPECT_EQ(b.nb_langues, std::nullopt);
    EXPECT_EQ(b.taille_octets, 52000);
    EXPECT_TRUE(b.revisions_plafonnees);
    EXPECT_EQ(reserve_compter(conn), 0);
}

TEST_F(Reserve, UneAdresseDejaRangeeNEstNiRemplaceeNiComptee) {
    Carte premiere = incomplet("Lyon");
    ASSERT_EQ(reserve_ajouter(conn, {premiere}), 1);
    // Moving the clock makes an overwrite visible: a replaced row would carry 09:00:00Z.
    horloge_->avancer(1h);
    // Only the title changes here, the address stays that of Lyon, and the address is what decides
    // on a duplicate.
    Carte doublon = article("Lyon");
    doublon.titre = "Lyon (ville)";
    // Three cards offered, one counted: the first collides with the stored row, the second Nice
    // with the first one in the same call.
    EXPECT_EQ(reserve_ajouter(conn, {doublon, article("Nice"), article("Nice")}), 1);
    EXPECT_EQ(reserve_compter(conn), 2);
    EXPECT_EQ(texte("SELECT prepare_le", "Lyon"), "2027-01-15T08:00:00Z");
    // The duplicate knew its incoming links, yet the stored row does not borrow them.
    EXPECT_EQ(texte("SELECT COALESCE(nb_liens_entrants, 'NULL')", "Lyon"), "NULL");
    EXPECT_EQ(reserve_ajouter(conn, {}), 0);
}

TEST_F(Reserve, UnArticleRefuseParLaTableNEmpechePasLesAutres) {
    Carte trop_long = article("Metz");
    trop_long.titre = std::string(501, 'x');
    Carte vues_negatives = article("Nancy");
    vues_negatives.vues_total = -1;
    Carte sans_adresse = article("Pau");
    sans_adresse.url.clear();
    Carte langue_courte = article("Sète");
    langue_courte.langue = "f";
    // The two valid cards stand between refused ones, so a refusal may neither stop the batch nor
    // undo what was inserted before it.
    EXPECT_EQ(reserve_ajouter(conn, {trop_long, article("Caen"), vues_negatives, sans_adresse,
                                     langue_courte, article("Dax")}),
              2);
    EXPECT_EQ(reserve_urls(conn), (std::set<std::string>{"https://fr.wikipedia.org/wiki/Caen",
                                                         "https://fr.wikipedia.org/wiki/Dax"}));
}

TEST_F(Reserve, LesCompletesSortentDAbordPuisLesPlusAnciennes) {
    reserve_ajouter(conn, {incomplet("Ancienne")});
    horloge_->avancer(24h);
    reserve_ajouter(conn, {article("Seconde"), article("Premiere")});  // même heure : par id
    horloge_->avancer(1h);
    reserve_ajouter(conn, {article("Recente"), incomplet("Derniere")});

    // Both were prepared at the same second, so insertion order decides; alphabetical order would
    // give Premiere first.
    EXPECT_EQ(titres(reserve_prelever(conn, 2, 7)),
              (std::vector<std::string>{"Seconde", "Premiere"}));
    // Recente comes first because it is complete, although Ancienne is 25 hours older. Age only
    // ranks cards within the same group.
    EXPECT_EQ(titres(reserve_prelever(conn, 10, 7)),
              (std::vector<std::string>{"Recente", "Ancienne", "Derniere"}));
}

TEST_F(Reserve, LaValiditeSeCompteALaSecondeEtSurDesJoursEntiers) {
    reserve_ajouter(conn, {article("Perimee")});
    horloge_->avancer(1s);
    reserve_ajouter(conn, {article("Juste")});
    horloge_->avancer(7 * 24h);  // « Juste » a exactement 7 jours

    // Même avant toute purge, la carte périmée n'est jamais prise.
    EXPECT_EQ(reserve_compter(conn), 2);
    // A count of zero or less takes nothing, rather than meaning no limit.
    EXPECT_TRUE(reserve_prelever(conn, 0, 7).empty());
    EXPECT_TRUE(reserve_prelever(conn, -3, 7).empty());
    // Perimee is seven days and one second old, Juste exactly seven days: the limit itself is
    // still valid.
    EXPECT_EQ(titres(reserve_prelever(conn, 5, 7)), (std::vector<std::string>{"Juste"}));
    reserve_ajouter(conn, {article("Fraiche")});

    // Juste has already been taken, so the purge finds only Perimee; the second call has nothing
    // left to delete.
    EXPECT_EQ(reserve_purger(conn, 7), 1);
    EXPECT_EQ(reserve_purger(conn, 7), 0);
    // Fraiche is now the oldest: 08:00:00 plus one second plus seven days.
    EXPECT_EQ(reserve_plus_ancienne(conn), "2027-01-22T08:00:01Z");
    EXPECT_EQ(reserve_vider(conn), 1);
    EXPECT_EQ(reserve_vider(conn), 0);
    EXPECT_EQ(reserve_plus_ancienne(conn), std::nullopt);
}

TEST_F(Reserve, PrendreRienNOuvreAucuneTransaction) {
    reserve_ajouter(conn, {article("Lyon")});
    Transaction en_cours(conn);  // une prise ouvrirait la sienne et échouerait
    // The empty result is already checked elsewhere; what counts here is that no exception comes
    // out.
    EXPECT_TRUE(reserve_prelever(conn, 0, 7).empty());
}

// An unknown or negative count leaves its column alone, and the capped flag is written only
// together with a valid revision count.
TEST_F(Reserve, CompleterUneCarteNeToucheQueCeQuiEstConnu) {
    struct Cas {
        const char* nom;
        std::optional<std::int64_t> revisions;
        bool plafond;
        std::optional<std::int64_t> liens;
        const char* attendu;  // revisions|plafond|liens
    };
    // Départ : 900 modifications plafonnées, liens inconnus.
    const Cas cas[] = {
        {"drapeau sans nombre", std::nullopt, false, std::nullopt, "900|1|NULL"},
        {"nombre et drapeau faux", 120, false, std::nullopt, "120|0|NULL"},
        {"nombre et drapeau vrai", 30000, true, 15, "30000|1|15"},
        {"comptes négatifs ignorés", -2, false, -1, "900|1|NULL"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Without this, the second case would find Lyon already stored, reserve_ajouter would skip
        // it, and the row would keep the values of the previous case.
        reserve_vider(conn);
        Carte a = incomplet("Lyon");
        a.revisions_plafonnees = true;
        reserve_ajouter(conn, {a});
        // A card does not carry its reserve identifier, so it is read from the list of incomplete
        // rows, where Lyon appears for want of links.
        std::int64_t id = reserve_sans_stats(conn).at(0).id;
        reserve_maj_stats(conn, id, c.revisions, c.plafond, c.liens);
        EXPECT_EQ(texte("SELECT nb_revisions || '|' || revisions_plafonnees || '|' || "
                        "COALESCE(nb_liens_entrants, 'NULL')",
                        "Lyon"),
                  c.attendu);
    }
    reserve_maj_stats(conn, 999, 1, true, 1);  // carte déjà prise : rien, sans erreur
}

TEST_F(Reserve, LesComptesDeLaReserve) {
    EXPECT_EQ(reserve_manques_stats(conn), 0);
    Carte rien = article("Arles");
    rien.nb_revisions.reset();
    rien.nb_liens_entrants.reset();
    Carte sans_base = article("Brest");  // langues et taille ne comptent pas
    sans_base.nb_langues.reset();
    sans_base.taille_octets.reset();
    reserve_ajouter(conn, {rien});
    // One second apart, so that Arles is older and comes first in the list below.
    horloge_->avancer(1s);
    reserve_ajouter(conn, {sans_base, incomplet("Caen")});

    EXPECT_EQ(reserve_compter(conn), 3);
    // Only Brest has both counts. With AvecStats::Non the statistics are not required, and all
    // three cards qualify.
    EXPECT_EQ(reserve_compter_completes(conn), 1);
    EXPECT_EQ(reserve_compter_completes(conn, AvecStats::Non), 3);
    // Missing values are added up, not cards: two for Arles, none for Brest, one for Caen.
    EXPECT_EQ(reserve_manques_stats(conn), 3);
    EXPECT_EQ(reserve_compter_sans_stats(conn), 2);
    auto sans_stats = reserve_sans_stats(conn);
    ASSERT_EQ(sans_stats.size(), 2u);
    EXPECT_EQ(sans_stats[0].titre, "Arles");
    // The identifier is copied from the result itself, so the comparison bears on the other
    // fields.
    EXPECT_EQ(sans_stats[1], (CarteReserveSansStats{sans_stats[1].id, "Caen", 900, false, {}}));
    EXPECT_EQ(reserve_sans_stats(conn, 1).size(), 1u);
}

TEST_F(Reserve, UneCartePriseEtRendueRepartAvecUnNouvelIdentifiant) {
    Carte a = article("Lyon");
    a.miniature.reset();
    reserve_ajouter(conn, {a});
    auto avant = conn.valeur<std::int64_t>("SELECT id FROM reserve");
    std::vector<Carte> prises = reserve_prelever(conn, 1, 7);
    horloge_->avancer(10min);
    ASSERT_EQ(reserve_ajouter(conn, prises), 1);
    // The take emptied the table, so a plain SQLite rowid could start again at the same number;
    // the identifier must grow all the same.
    EXPECT_GT(conn.valeur<std::int64_t>("SELECT id FROM reserve"), avant);
    EXPECT_EQ(texte("SELECT prepare_le", "Lyon"), "2027-01-15T08:10:00Z");
    std::vector<Carte> encore = reserve_prelever(conn, 1, 7);
    ASSERT_EQ(encore.size(), 1u);
    EXPECT_EQ(encore[0].miniature, a.image);
    encore[0].miniature = prises[0].miniature;
    EXPECT_EQ(nlohmann::ordered_json(encore[0]), nlohmann::ordered_json(prises[0]));
}

// Une carte prise reste gardée à part jusqu'à ce que son paquet la range ou la rende ; si le
// programme meurt entre les deux, le démarrage suivant la remet en réserve telle quelle.
TEST_F(Reserve, LesCartesPrisesNeQuittentLaBaseQuAvecLeurPaquet) {
    reserve_ajouter(conn, {article("Arles"), incomplet("Brest"), article("Caen")});
    // Sums up the whole reserve in one text, titles, dates and missing links included, so that
    // before and after compare in one go.
    const std::string sql =
        "SELECT group_concat(titre || prepare_le || COALESCE(nb_liens_entrants, '-'), ',') FROM "
        "(SELECT * FROM reserve ORDER BY titre)";
    auto avant = conn.valeur<std::string>(sql);
    EXPECT_EQ(reserve_reprendre_prises(conn), 0);  // rien de pris : rien à reprendre

    // If recovery gave the cards a new date, as reserve_ajouter does, the ten minutes would show
    // in the text.
    horloge_->avancer(10min);
    ASSERT_EQ(reserve_prelever(conn, 3, 7).size(), 3u);
    EXPECT_EQ(reserve_compter(conn), 0);
    EXPECT_EQ(reserve_compter_prises(conn), 3);
    EXPECT_EQ(reserve_reprendre_prises(conn), 3);  // le démarrage après un arrêt brutal
    EXPECT_EQ(conn.valeur<std::string>(sql), avant);
    EXPECT_EQ(reserve_compter_prises(conn), 0);

    // Takes Arles and Caen, the complete ones; Brest stays for the last part of the test.
    std::vector<Carte> prises = reserve_prelever(conn, 2, 7);
    for (Carte& carte : prises) carte.tire_le = "2027-01-15T09:10:00+01:00";
    // The callback fails after it has already released the held cards, so that release has to be
    // undone along with the filing.
    EXPECT_THROW(ajouter_cartes(conn, prises,
                                [&] {
                                    reserve_prises_rangees(conn, prises);
                                    throw std::runtime_error("disque plein");
                                }),
                 std::runtime_error);
    EXPECT_EQ(reserve_compter_prises(conn), 2);  // le rangement manqué les garde
    ajouter_cartes(conn, prises, [&] { reserve_prises_rangees(conn, prises); });
    EXPECT_EQ(reserve_compter_prises(conn), 0);
    // Two and not four: the failed attempt left no card behind.
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes"), 2);

    prises = reserve_prelever(conn, 1, 7);
    EXPECT_EQ(reserve_rendre(conn, prises), 1);
    EXPECT_EQ(reserve_compter_prises(conn), 0);
    EXPECT_EQ(reserve_compter(conn), 1);
    EXPECT_EQ(reserve_reprendre_prises(conn), 0);
}

// Deux ouvertures de paquets au même moment, chacune sur sa connexion au même fichier.
TEST(ReserveConcurrente, DeuxPreneursNeRecoiventJamaisLaMemeCarte) {
    CollectionTemporaire collection;
    // Repeated because a race may not show in a single round. Each round can add the same eight
    // addresses again, since the previous one took them all.
    for (int tour = 0; tour < 10; ++tour) {
        SCOPED_TRACE(tour);
        {
            Connexion conn = connexion_rapide();
            std::vector<Carte> cartes;
            for (int i = 0; i < 8; ++i) cartes.push_back(article("Ville" + std::to_string(i)));
            ASSERT_EQ(reserve_ajouter(conn, cartes), 8);
        }
        std::vector<Carte> prises[2];
        // Holds both threads until each has its connection open, so that the two takes start
        // together.
        std::latch depart(2);
        auto preneur = [&](int n) {
            Connexion conn = connexion_rapide();
            depart.arrive_and_wait();
            prises[n] = reserve_prelever(conn, 5, 7);
        };
        std::thread premier(preneur, 0), second(preneur, 1);
        premier.join();
        second.join();

        // Which thread comes first is not fixed, so the sizes are sorted: one gets its five, the
        // other the three that remain.
        std::vector<std::size_t> tailles{prises[0].size(), prises[1].size()};
        std::sort(tailles.begin(), tailles.end());
        EXPECT_EQ(tailles, (std::vector<std::size_t>{3, 5}));
        // Eight distinct addresses for eight cards taken means that none was handed out twice.
        std::set<std::string> toutes;
        for (const auto& liste : prises)
            for (const Carte& c : liste) toutes.insert(c.url);
        EXPECT_EQ(toutes.size(), 8u);
    }
}
