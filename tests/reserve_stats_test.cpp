/*
 * Checks how cards with missing statistics are queued, and how the values read again are written
 * back. Two queues are covered, one for missing sizes and counts, the other for cards at zero
 * views, each with its own exclusions. Writing has two paths: one stores exactly the fields it is
 * given, the other applies a whole reading, skips trashed and handmade cards and may move the
 * card's date. Tests insert a complete card, spoil chosen columns in SQL, call the function and
 * read the columns back. A last test covers the bulk reading of card statistics by id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using namespace std::chrono_literals;
using tests::CollectionTemporaire;

namespace {

// Base fixture: every test starts from an empty collection and adds cards through carte(), whose
// rows are complete unless told otherwise.
class StatsCartes : public ::testing::Test {
  protected:
    // Une carte complète de 12 vues, puis les colonnes que le test veut autrement
    // (« nb_langues = NULL, stats_essais = 2 »...).
    std::int64_t carte(const std::string& changements = "", const std::string& titre = "Lyon") {
        // Every card gets the same draw date, so the growing number keeps the article addresses
        // apart: two "Lyon" cards end in Lyon1 and Lyon2.
        conn.executer(
            "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
            "url_article, langue, nb_langues, taille_octets, nb_revisions, nb_liens_entrants) "
            "VALUES (?, 'R', 'R', ?, 12.5, 375, ?, 'fr', 3, 1000, 40, 7)",
            titre, "2026-03-01T14:05:09+01:00",
            "https://fr.wikipedia.org/wiki/" + titre + std::to_string(++numero_));
        std::int64_t id = conn.dernier_id();
        // The changes are pasted in as SQL text, which lets a test set NULL or several columns at
        // once; only the id is bound. They are applied after the insert, so they can also replace
        // url_article or tire_le.
        if (!changements.empty())
            conn.executer("UPDATE cartes SET " + changements + " WHERE id = ?", id);
        return id;
    }
    // The column name is pasted into the query because SQL cannot bind a name as a parameter. A
    // NULL comes back as nullopt, which the tests compare directly.
    template <class T>
    std::optional<T> colonne(std::int64_t id, const std::string& nom) {
        return conn.valeur<T>("SELECT " + nom + " FROM cartes WHERE id = ?", id);
    }
    std::optional<std::int64_t> entier(std::int64_t id, const std::string& nom) {
        return colonne<std::int64_t>(id, nom);
    }

    // Must stay above conn, so that the collection is there before the connection opens and is
    // removed after it closes.
    CollectionTemporaire collection;
    Connexion conn = connexion_rapide();
    int numero_ = 0;
};

}  // namespace

// --- File des statistiques manquantes --------------------------------------------------------

TEST_F(StatsCartes, LaProchaineCarteDitCeQuiLuiManque) {
    carte();
    EXPECT_FALSE(prochaine_carte_a_completer(conn));
    EXPECT_EQ(stats_manquantes(conn), 0);

    struct Cas {
        const char* manque;
        // The id is 0 until the card is inserted, then filled in within the loop. The first flag
        // covers languages and size together, the second the revisions, the third the incoming
        // links.
        CarteACompleter attendu;
    };
    const Cas cas[] = {
        {"nb_liens_entrants = NULL", {0, "Lyon", false, false, true}},
        {"taille_octets = NULL", {0, "Lyon", true, false, false}},
        {"nb_langues = NULL, nb_revisions = NULL", {0, "Lyon", true, true, false}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.manque);
        CarteACompleter attendu = c.attendu;
        attendu.id = carte(c.manque);
        // Cards from earlier passes stay in the queue, so this also shows that the newest card is
        // served first.
        EXPECT_EQ(prochaine_carte_a_completer(conn), attendu);
    }
    EXPECT_EQ(stats_manquantes(conn), 3);
}

TEST_F(StatsCartes, LaFileEcarteCorbeillePersoEtCartesAbandonnees) {
    // Two failures keep a card in the queue, three put it out: the limit lies between this card
    // and the next.
    std::int64_t gardee = carte("nb_langues = NULL, stats_essais = 2");
    carte("nb_langues = NULL, stats_essais = 3");
    carte("nb_langues = NULL, supprime_le = '2026-03-02T10:00:00+01:00'");
    carte("nb_langues = NULL, personnalisee = 1");
    carte("stats_essais = 9");  // complète : jamais en file, quel que soit son compte
    EXPECT_EQ(stats_manquantes(conn), 1);
    EXPECT_EQ(prochaine_carte_a_completer(conn)->id, gardee);
    EXPECT_EQ(cartes_sans_base(conn).size(), 1u);

    // Le troisième échec la fait sortir ; le compte, lui, continue de grandir.
    for (int i = 0; i < 2; ++i) noter_echec_stats(conn, gardee);
    EXPECT_EQ(entier(gardee, "stats_essais"), 4);
    EXPECT_EQ(stats_manquantes(conn), 0);
    EXPECT_FALSE(prochaine_carte_a_completer(conn));
    EXPECT_TRUE(cartes_sans_base(conn).empty());
    noter_echec_stats(conn, 999);  // carte inconnue : rien, sans erreur
}

TEST_F(StatsCartes, LesCartesSansBaseSontCellesSansLanguesOuTaille) {
    std::int64_t a = carte("nb_langues = NULL", "Arles");
    carte("nb_revisions = NULL, nb_liens_entrants = NULL", "Brest");
    std::int64_t c = carte("taille_octets = NULL", "Caen");
    using Liste = std::vector<std::pair<std::int64_t, std::string>>;
    // Newest first, and Brest is absent: missing revisions or links do not make a card "without
    // base". A limit of 0 gives an empty list, not an unlimited one.
    EXPECT_EQ(cartes_sans_base(conn), (Liste{{c, "Caen"}, {a, "Arles"}}));
    EXPECT_EQ(cartes_sans_base(conn, 1), (Liste{{c, "Caen"}}));
    EXPECT_TRUE(cartes_sans_base(conn, 0).empty());
}

TEST_F(StatsCartes, LaFileSansVuesNeGardeQueLesCartesDeLaLangueSansFullArt) {
    EXPECT_FALSE(prochaine_carte_sans_vues(conn));
    EXPECT_EQ(compter_sans_vues(conn), 0);

    std::int64_t gardee = carte("vues_total = 0", "Arles");
    std::int64_t fullart = carte("vues_total = 0, nb_langues = NULL", "Brest");
    conn.executer("INSERT INTO fullart (carte_id) VALUES (?)", fullart);
    std::int64_t anglaise = carte("vues_total = 0, langue = 'en', taille_octets = NULL", "Caen");
    carte("vues_total = 0, personnalisee = 1");
    carte("vues_total = 0, supprime_le = '2026-03-02T10:00:00+01:00'");
    carte("vues_total = 0, stats_essais = 7", "Dax");  // les échecs ne comptent pas ici

    // Arles and Dax remain: the full-art card, the English one, the handmade one and the trashed
    // one are left out.
    EXPECT_EQ(compter_sans_vues(conn), 2);
    EXPECT_EQ(prochaine_carte_sans_vues(conn)->titre, "Dax");
    // Six cards were inserted in a row, so gardee + 5 is the id of Dax. With Dax excluded, the
    // queue goes back to the older Arles.
    auto suivante = prochaine_carte_sans_vues(conn, {gardee + 5});
    EXPECT_EQ(suivante, (CarteSansVues{gardee, "Arles"}));

    // La carte full-art et l'anglaise restent dans l'autre file.
    EXPECT_EQ(stats_manquantes(conn), 2);
    // Brest lacks its languages and Caen its size; Caen is the newer of the two.
    EXPECT_EQ(prochaine_carte_a_completer(conn)->id, anglaise);

    // The language is read at each call, so the English card enters the queue without being
    // touched.
    config::appliquer("LANGUE", "en");
    EXPECT_EQ(prochaine_carte_sans_vues(conn)->id, anglaise);
}

TEST_F(StatsCartes, AuDelaDesDeuxCentsPlusRecentesLaFileSansVuesSArrete) {
    std::set<std::int64_t> relues;
    std::int64_t ancienne = carte("vues_total = 0");
    // One transaction for the 200 inserts, since SQLite would otherwise commit each statement on
    // its own.
    transaction(conn, [&] {
        for (int i = 0; i < 200; ++i) relues.insert(carte("vues_total = 0"));
    });
    // The 200 newest cards are all excluded, and the search does not go on to the 201st, although
    // the count below includes it.
    EXPECT_FALSE(prochaine_carte_sans_vues(conn, relues));
    EXPECT_EQ(compter_sans_vues(conn), 201);
    // A set is sorted, so this frees the oldest of the 200 cards. It must be served, and not the
    // older one beyond the limit.
    relues.erase(relues.begin());
    EXPECT_NE(prochaine_carte_sans_vues(conn, relues)->id, ancienne);
}

// --- Écriture des statistiques --------------------------------------------------------------

TEST_F(StatsCartes, EnregistrerEcritChaqueValeurDonneeNullComprise) {
    std::int64_t id = carte("revisions_plafonnees = 1, stats_essais = 2");
    // Nullopt and a negative number both end up as NULL, meaning unknown, whereas 0 is a real
    // value and is kept. The flag has no unknown state: nullopt gives 0.
    enregistrer_stats(conn, id,
                      {{Statistique::NbLangues, std::nullopt},
                       {Statistique::TailleOctets, -5},
                       {Statistique::NbRevisions, 123},
                       {Statistique::RevisionsPlafonnees, std::nullopt},
                       {Statistique::NbLiensEntrants, 0}});
    EXPECT_EQ(entier(id, "nb_langues"), std::nullopt);
    EXPECT_EQ(entier(id, "taille_octets"), std::nullopt);
    EXPECT_EQ(entier(id, "nb_revisions"), 123);
    EXPECT_EQ(entier(id, "revisions_plafonnees"), 0);
    EXPECT_EQ(entier(id, "nb_liens_entrants"), 0);
    // This path leaves the failure count alone, unlike mettre_a_jour_stats_carte, which resets it.
    EXPECT_EQ(entier(id, "stats_essais"), 2);

    // Le drapeau seul s'écrit ici ; corbeille et cartes perso ne sont pas épargnées.
    std::int64_t perso = carte("personnalisee = 1, supprime_le = '2026-03-02T10:00:00+01:00'");
    enregistrer_stats(conn, perso, {{Statistique::RevisionsPlafonnees, true}});
    EXPECT_EQ(entier(perso, "revisions_plafonnees"), 1);
    EXPECT_EQ(entier(perso, "nb_revisions"), 40);
}

TEST_F(StatsCartes, RienAEcrireNOuvreAucuneTransaction) {
    std::int64_t id = carte();
    // Une écriture ouvrirait sa transaction et échouerait dans celle-ci.
    Transaction en_cours(conn);
    EXPECT_NO_THROW(enregistrer_stats(conn, id, {}));
    EXPECT_FALSE(mettre_a_jour_stats_carte(conn, id, {}));
    // Total views and a rank without vues_moyenne do not make a usable reading of the views, so
    // nothing is left to write.
    EXPECT_FALSE(mettre_a_jour_stats_carte(conn, id, {.vues_total = 10, .rarete = "C"}));
}

TEST_F(StatsCartes, UneVueSeuleNeChangeNiVuesNiRangNiDate) {
    std::int64_t id = carte("stats_essais = 2, nb_langues = NULL");
    // vues_moyenne is missing, so 900 and "SR" are dropped together, and the date with them. The
    // other fields are judged one by one: 8 is written, -1 becomes NULL, and the size, not given,
    // keeps its 1000.
    StatsRelues relues{.vues_total = 900, .rarete = "SR", .nb_langues = 8, .nb_revisions = -1};
    EXPECT_TRUE(mettre_a_jour_stats_carte(conn, id, relues));
    EXPECT_EQ(entier(id, "vues_total"), 375);
    EXPECT_EQ(colonne<std::string>(id, "rarete"), "R");
    EXPECT_EQ(colonne<std::string>(id, "tire_le"), "2026-03-01T14:05:09+01:00");
    EXPECT_EQ(entier(id, "nb_langues"), 8);
    EXPECT_EQ(entier(id, "nb_revisions"), std::nullopt);  // donnée invalide : à refaire
    EXPECT_EQ(entier(id, "taille_octets"), 1000);
    // A successful update clears earlier failures, here from 2 to 0, and gives the card its full
    // number of tries again.
    EXPECT_EQ(entier(id, "stats_essais"), 0);
}

TEST_F(StatsCartes, LeDrapeauDePlafondNeSuitQuUnNombreDeModifications) {
    std::int64_t id = carte("revisions_plafonnees = 1");
    // The flag arrives without nb_revisions, so it is ignored while the links are written.
    // Changing it alone would make it describe a number it was not read with.
    mettre_a_jour_stats_carte(conn, id, {.revisions_plafonnees = false, .nb_liens_entrants = 9});
    EXPECT_EQ(entier(id, "revisions_plafonnees"), 1);
    mettre_a_jour_stats_carte(conn, id, {.nb_revisions = 30000, .revisions_plafonnees = false});
    EXPECT_EQ(entier(id, "revisions_plafonnees"), 0);
    EXPECT_EQ(entier(id, "nb_revisions"), 30000);
    EXPECT_EQ(entier(id, "nb_liens_entrants"), 9);
}

TEST_F(StatsCartes, LaCorbeilleLesCartesPersoEtLesInconnuesNeSontPasRelues) {
    std::int64_t corbeille = carte("supprime_le = '2026-03-02T10:00:00+01:00', stats_essais = 2");
    std::int64_t perso = carte("personnalisee = 1, stats_essais = 2");
    // Views, average and rank are all present, so the refusal can come only from the state of the
    // card. Not even the failure count is reset.
    StatsRelues relues{.vues_total = 50, .vues_moyenne = 1.5, .rarete = "C", .nb_langues = 9};
    for (std::int64_t id : {corbeille, perso}) {
        EXPECT_FALSE(mettre_a_jour_stats_carte(conn, id, relues));
        EXPECT_EQ(entier(id, "vues_total"), 375);
        EXPECT_EQ(entier(id, "nb_langues"), 3);
        EXPECT_EQ(entier(id, "stats_essais"), 2);
    }
    EXPECT_FALSE(mettre_a_jour_stats_carte(conn, 999, relues));
}

// Adds a manual clock to the fixture, because the dates written depend on the current second.
class DateDeRelecture : public StatsCartes {
  protected:
    void SetUp() override { horloge::remplacer(horloge_); }
    void TearDown() override { horloge::remplacer(nullptr); }
    // Counts from the clock's present, not from the start of the test: once the clock has moved,
    // the same offset names another second.
    std::string seconde(int decalage) {
        return commun::date_locale(horloge_->maintenant() + std::chrono::seconds(decalage),
                                   "%Y-%m-%dT%H:%M:%S");
    }
    // The 700 ms put the clock inside a second; the text dates stop at the second, so they do not
    // show it.
    std::shared_ptr<horloge::HorlogeManuelle> horloge_ =
        std::make_shared<horloge::HorlogeManuelle>(horloge::Instant(1800000000s + 700ms));
};

TEST_F(DateDeRelecture, DesVuesReluesDatentLaCarteALaSecondeLibre) {
    const std::string url = "https://fr.wikipedia.org/wiki/Lyon";
    // The address replaces the numbered one from carte(), so that both cards belong to the same
    // article and can clash on a date.
    std::int64_t relue = carte("url_article = '" + url + "'");
    // Une autre carte du même article (à la corbeille) porte déjà la seconde présente.
    carte("url_article = '" + url + "', supprime_le = '2026-03-02T10:00:00', tire_le = '" +
          seconde(0) + "'");

    StatsRelues relues{.vues_total = 60, .vues_moyenne = 1.0, .rarete = "C"};
    EXPECT_TRUE(mettre_a_jour_stats_carte(conn, relue, relues));
    // The present second is taken by the trashed card, so the date moves on by one. A card in the
    // trash still holds its second.
    EXPECT_EQ(colonne<std::string>(relue, "tire_le"), seconde(1));
    EXPECT_EQ(colonne<std::string>(relue, "stats_maj_le"), seconde(1));
    EXPECT_EQ(colonne<std::string>(relue, "rarete"), "C");
    // Only the current rank follows the views; the rank obtained at the draw stays as it was.
    EXPECT_EQ(colonne<std::string>(relue, "rarete_tiree"), "R");
    EXPECT_EQ(colonne<double>(relue, "vues_moyenne"), 1.0);

    // Relue une deuxième fois dans la même seconde : sa propre ligne n'est pas un conflit.
    horloge_->avancer(1s);
    EXPECT_TRUE(mettre_a_jour_stats_carte(conn, relue, relues));
    // If the test began at second T, the card was dated T + 1. The clock is now at T + 1 too, and
    // the card keeps that second instead of being pushed to T + 2.
    EXPECT_EQ(colonne<std::string>(relue, "tire_le"), seconde(0));

    // Sans mise à jour de la date, ni l'une ni l'autre ne bouge ; un rang vide est ignoré.
    horloge_->avancer(1h);
    relues.maj_date = false;
    relues.rarete = "";
    relues.vues_total = 70;
    EXPECT_TRUE(mettre_a_jour_stats_carte(conn, relue, relues));
    // An hour later, an offset of -3600 names that same T + 1, which shows that neither date moved
    // although the views went to 70.
    EXPECT_EQ(colonne<std::string>(relue, "tire_le"), seconde(-3600));
    EXPECT_EQ(colonne<std::string>(relue, "stats_maj_le"), seconde(-3600));
    EXPECT_EQ(colonne<std::string>(relue, "rarete"), "C");
    EXPECT_EQ(entier(relue, "vues_total"), 70);
}

TEST_F(StatsCartes, LesPiedsDeCartesSeRelisentParLesDeuxCentsPremiersIdentifiants) {
    EXPECT_TRUE(stats_de_cartes(conn, {}).empty());

    std::vector<std::int64_t> ids;
    transaction(conn, [&] {
        for (int i = 0; i < 250; ++i) ids.push_back(carte());
    });
    std::int64_t corbeille = ids[3];
    // The trashed card is given a NULL of its own, to check that it is returned with its row as
    // stored.
    conn.executer(
        "UPDATE cartes SET supprime_le = '2026-03-02T10:00:00+01:00', nb_liens_entrants "
        "= NULL WHERE id = ?",
        corbeille);
    // The insertion shifts the list by two places: the first 200 entries are now the trashed id,
    // the unknown one and the first 198 cards, among them the trashed one again.
    ids.insert(ids.begin(), {corbeille, 999999});  // répété, puis inconnu

    std::vector<Carte> cartes = stats_de_cartes(conn, ids);
    ASSERT_EQ(cartes.size(), 198u);  // 200 demandés : un répété, un inconnu
    std::set<std::int64_t> rendues;
    for (const Carte& c : cartes) rendues.insert(*c.id);
    EXPECT_EQ(rendues.size(), 198u);
    // After the shift, ids[199] is the 198th card inserted, the last one within the limit; the 52
    // that follow are not read.
    EXPECT_EQ(*rendues.rbegin(), ids[199]);
    // Searched by id, so that the test does not depend on the order of the result.
    auto relue = std::find_if(cartes.begin(), cartes.end(),
                              [&](const Carte& c) { return c.id == corbeille; });
    ASSERT_NE(relue, cartes.end());
    EXPECT_EQ(relue->supprime_le, "2026-03-02T10:00:00+01:00");
    EXPECT_EQ(relue->nb_liens_entrants, std::nullopt);
    EXPECT_EQ(relue->nb_revisions, 40);
    EXPECT_TRUE(relue->categories.empty());
}
