/*
 * Checks the token bucket and the request log kept in the base, by moving a manual clock and
 * reading back what was stored. Each request is noted with a source and the current instant, then
 * read through a window that ends at the present, by count or by list of instants. The fixture
 * shares one connection and one clock between the steps of a test, so the order of the advances
 * decides the age of every entry. The last test does without the fixture and starts from a base
 * with an older schema.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/horloge.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using namespace std::chrono_literals;
using tests::CollectionTemporaire;

namespace {

// Départ à une demi-seconde près : les instants en secondes réelles restent exacts.
constexpr double DEPART_SECONDES = 1800000000.5;

// L'instant écrit `secondes` en base.
horloge::InstantReel a(double secondes) {
    return horloge::InstantReel(horloge::Secondes(secondes));
}
using Instants = std::vector<horloge::InstantReel>;

class JournalRequetes : public ::testing::Test {
  protected:
    // Runs once the fields are built, so the connection is already open when the manual clock
    // takes over. TearDown must withdraw it, or the next test would inherit a stopped clock.
    void SetUp() override { horloge::remplacer(horloge_); }
    void TearDown() override { horloge::remplacer(nullptr); }

    double present() const {
        return std::chrono::duration<double>(horloge_->maintenant().time_since_epoch()).count();
    }
    // Counts rows whatever their source or age, which shows the purge itself where the windowed
    // reads would hide old rows anyway. The -1 keeps a missing answer apart from an empty table.
    std::int64_t lignes() {
        return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM reserve_requetes").value_or(-1);
    }

    // Declared before conn: fields are built in order and destroyed in reverse, so the collection
    // exists before the connection opens and outlives it.
    CollectionTemporaire collection;
    std::shared_ptr<horloge::HorlogeManuelle> horloge_ = std::make_shared<horloge::HorlogeManuelle>(
        horloge::Instant(std::chrono::duration_cast<horloge::Instant::duration>(
            std::chrono::duration<double>(DEPART_SECONDES))));
    Connexion conn = connexion_rapide();
};

}  // namespace

TEST_F(JournalRequetes, LeSeauNeufEstPleinEtGardeExactementCeQuOnEcrit) {
    Jetons neuf = jetons_lire(conn);
    EXPECT_EQ(neuf.jetons, 1000.0);
    EXPECT_EQ(neuf.maj, 0.0);

    // Le pré-chargement écrit le stock rattrapé moins un, à l'instant de son rattrapage.
    jetons_ecrire(conn, 2.4, present());
    Jetons relu = jetons_lire(conn);
    EXPECT_EQ(relu.jetons, 2.4);
    EXPECT_EQ(relu.maj, DEPART_SECONDES);

    horloge_->avancer(90s);
    // A negative stock and NaN are both stored as 0, while the instant is still updated. NaN needs
    // its own case because any ordered comparison with it is false, so a plain "below zero" test
    // would miss it.
    for (double stock : {-3.0, std::nan("")}) {
        jetons_ecrire(conn, stock, present());
        EXPECT_EQ(jetons_lire(conn).jetons, 0.0);
        EXPECT_EQ(jetons_lire(conn).maj, DEPART_SECONDES + 90);
    }

    // Sans sa ligne, le seau se lit plein et ne s'écrit pas.
    conn.executer("DELETE FROM ouverture_jetons");
    // The write updates an existing row and never inserts one, so the count stays 0 and the read
    // falls back to the full 1000.
    jetons_ecrire(conn, 5, present());
    EXPECT_EQ(conn.valeur<std::int64_t>("SELECT COUNT(*) FROM ouverture_jetons"), 0);
    EXPECT_EQ(jetons_lire(conn).jetons, 1000.0);
}

TEST_F(JournalRequetes, LaFenetreCompteSaSourceBornesComprises) {
    RequetesRecentes vide = reserve_requetes_recentes(conn);
    EXPECT_EQ(vide.nombre, 0);
    EXPECT_FALSE(vide.plus_ancienne);
    EXPECT_TRUE(reserve_instants(conn).empty());

    reserve_noter_requete(conn);  // DEPART
    horloge_->avancer(600s);
    reserve_noter_requete(conn, SOURCE_STATS);
    horloge_->avancer(600s);
    reserve_noter_requete(conn, SOURCE_RESERVE);  // DEPART + 1200

    // Without arguments the window is one hour and the source is the reserve. The entry noted
    // without a source and the one noted with SOURCE_RESERVE both count; the "stats" one at +600
    // does not.
    RequetesRecentes reserve = reserve_requetes_recentes(conn);
    EXPECT_EQ(reserve.nombre, 2);
    EXPECT_EQ(reserve.plus_ancienne, a(DEPART_SECONDES));
    EXPECT_EQ(reserve_instants(conn), (Instants{a(DEPART_SECONDES), a(DEPART_SECONDES + 1200)}));
    EXPECT_EQ(reserve_requetes_recentes(conn, 3600s, SOURCE_STATS).nombre, 1);
    EXPECT_EQ(reserve_instants(conn, 3600s, SOURCE_STATS), (Instants{a(DEPART_SECONDES + 600)}));

    // La première entrée a exactement une heure : encore dedans ; une seconde de plus, dehors.
    horloge_->avancer(2400s);
    EXPECT_EQ(reserve_requetes_recentes(conn).nombre, 2);
    horloge_->avancer(1s);
    RequetesRecentes apres = reserve_requetes_recentes(conn);
    EXPECT_EQ(apres.nombre, 1);
    EXPECT_EQ(apres.plus_ancienne, a(DEPART_SECONDES + 1200));
    // The remaining entry is 2401 s old by now, well outside a 600 s window.
    EXPECT_EQ(reserve_requetes_recentes(conn, 600s, SOURCE_RESERVE).nombre, 0);
}

TEST_F(JournalRequetes, LaPurgeGardeDeuxHeuresPourToutesLesSources) {
    reserve_noter_requete(conn);  // DEPART
    horloge_->avancer(1s);
    reserve_noter_requete(conn);  // DEPART + 1
    horloge_->avancer(7199s);

    // Une requête « stats » purge aussi la réserve ; l'entrée d'exactement 7200 s reste.
    reserve_noter_requete(conn, SOURCE_STATS);
    EXPECT_EQ(lignes(), 3);
    horloge_->avancer(1s);
    reserve_noter_requete(conn, SOURCE_STATS);
    // Still three rows: the entry at DEPART is now 7201 s old and goes, while the new one comes
    // in. The entry at DEPART + 1 has just reached 7200 s and stays.
    EXPECT_EQ(lignes(), 3);
    EXPECT_EQ(reserve_instants(conn, 7200s), (Instants{a(DEPART_SECONDES + 1)}));
}

// Horloge remise en arrière d'une heure : l'entrée datée « dans le futur » ne bloque pas le
// plafond, et la requête suivante l'oublie.
TEST_F(JournalRequetes, UneEntreeDuFuturNeCompteDansAucunPlafond) {
    for (int i = 0; i < 3; ++i) reserve_noter_requete(conn);
    // The three entries now lie 3600 s ahead of the clock.
    horloge_->regler(horloge_->maintenant() - 3600s);
    EXPECT_EQ(reserve_requetes_recentes(conn).nombre, 0);
    EXPECT_TRUE(reserve_instants(conn, 7200s).empty());

    reserve_noter_requete(conn);
    EXPECT_EQ(lignes(), 1);
    EXPECT_EQ(reserve_instants(conn), (Instants{a(DEPART_SECONDES - 3600)}));
}

TEST(JournalRequetesAnciens, LesLignesDAvantLaSourceComptentPourLaReserve) {
    CollectionTemporaire collection(CollectionTemporaire::Schema::Non);
    // SQLite creates a missing base file but not its folder, and this base is opened directly.
    std::filesystem::create_directories(collection.donnees());
    // Ten seconds before the real time, as no manual clock is set here: the entry falls inside the
    // default one-hour window.
    double instant =
        std::chrono::duration<double>(horloge::maintenant().time_since_epoch()).count() - 10;
    {
        Connexion c = Connexion::ouvrir(collection.fichier_base());
        // Stopping at step 5 gives a table whose rows are inserted without a source.
        interne::migrer_jusqua(c, 5);
        c.executer("PRAGMA application_id = " + std::to_string(ID_APPLICATION));
        c.executer("INSERT INTO reserve_requetes (instant) VALUES (?)", instant);
    }
    // Called for its effect on the old base, before the quick connection reads it by source.
    connexion();
    Connexion conn = connexion_rapide();
    EXPECT_EQ(reserve_requetes_recentes(conn).nombre, 1);
    EXPECT_EQ(reserve_requetes_recentes(conn, 3600s, SOURCE_STATS).nombre, 0);
}
