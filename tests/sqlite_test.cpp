/*
 * Checks the SQLite wrapper on real database files: the values it binds and reads back, how its
 * errors keep SQLite's codes, how transactions commit or roll back, and how program functions,
 * collations and online copies behave. A test opens one or more connections on the same file in
 * its temporary folder, so what one connection commits or locks is visible to the others.
 * Statements follow a fixed cycle: bind, step, read the columns of the current row, then reset
 * before the next run.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/base/sqlite.hpp"

using namespace tessilombe::base;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so every test can create its own table t. Each
// call to ouvrir gives a separate connection to the same essai.db, which is what the lock and
// schema tests need.
class Enveloppe : public ::testing::Test {
  protected:
    Connexion ouvrir() { return Connexion::ouvrir(dossier.chemin() / "essai.db"); }
    tests::DossierTemporaire dossier;
};

TEST_F(Enveloppe, LesValeursRessortentAvecLeurTypeStocke) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (a, b, c, d, e, f)");
    // The blob is given an explicit length of 2 because its first byte is zero: read as a C string
    // it would be empty. The last two values are two ways of binding NULL, nullptr and an empty
    // optional.
    c.executer("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", 42, 2.5, "12",
               Blob{std::string("\0x", 2)}, nullptr, std::optional<int>());
    Requete r = c.preparer("SELECT a AS entier, b, c, d, e, f FROM t");
    ASSERT_TRUE(r.avancer());
    EXPECT_EQ(r.type("entier"), TypeSql::Entier);
    EXPECT_EQ(r.entier("entier"), 42);
    // Column indexes start at 0, so 1 is b, whereas the parameters bound with lier start at 1.
    EXPECT_EQ(r.type(1), TypeSql::Reel);
    EXPECT_EQ(r.reel(1), 2.5);
    // Aucune conversion par type déclaré : un texte de chiffres reste un texte.
    EXPECT_EQ(r.valeur(2), Valeur(std::string("12")));
    EXPECT_EQ(r.blob(3).octets, std::string("\0x", 2));
    EXPECT_TRUE(r.nul(4));
    EXPECT_EQ(r.texte_ou_rien(5), std::nullopt);
    EXPECT_EQ(r.entier_ou_rien(0), 42);
    EXPECT_THROW(r.colonne("absente"), std::out_of_range);
    EXPECT_FALSE(r.avancer());

    EXPECT_EQ(c.valeur<std::string>("SELECT c FROM t WHERE a = ?", 42), "12");
    // An empty result covers two cases: no row matches, as here, or the row holds NULL, as on the
    // next line, even when the type asked for is Valeur.
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT a FROM t WHERE a = ?", 7), std::nullopt);
    EXPECT_EQ(c.valeur<Valeur>("SELECT e FROM t"), std::nullopt);
}

// Les noms des colonnes se relèvent à chaque exécution : une instruction qu'une autre connexion a
// fait repréparer (« SELECT * » après un renommage) se lit sous ses nouveaux noms, dans n'importe
// quel ordre.
TEST_F(Enveloppe, LesNomsDesColonnesSuiventUneInstructionRepreparee) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (a, b, c)");
    c.executer("INSERT INTO t VALUES (1, 2, 3)");
    Requete r = c.preparer("SELECT * FROM t");
    ASSERT_TRUE(r.avancer());
    EXPECT_EQ(r.entier("c"), 3);
    EXPECT_EQ(r.entier("a"), 1);
    EXPECT_EQ(r.entier("b"), 2);
    EXPECT_EQ(r.entier("b"), 2);
    // Reading to the end releases the read lock. A SELECT left halfway could block the ALTER TABLE
    // that the other connection runs next.
    EXPECT_FALSE(r.avancer());

    ouvrir().executer("ALTER TABLE t RENAME COLUMN b TO deux");
    r.reinitialiser();
    ASSERT_TRUE(r.avancer());
    EXPECT_EQ(r.entier("deux"), 2);
    EXPECT_EQ(r.entier("c"), 3);
    // The name b was found during the first run, so a name table kept from that run would still
    // accept it.
    EXPECT_THROW(r.colonne("b"), std::out_of_range);
}

TEST_F(Enveloppe, UneRequeteSeReutiliseEtRefuseLesParametresEnTrop) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (x)");
    Requete insertion = c.preparer("INSERT INTO t VALUES (?)");
    for (int i = 0; i < 3; ++i) {
        // SQLite refuses to bind a statement that has been stepped and not reset, hence the reset
        // at the end of each turn. lier returns the statement, which lets executer follow on the
        // same line.
        insertion.lier(1, i).executer();
        insertion.reinitialiser();
    }
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM t"), 3);
    EXPECT_EQ(c.dernier_id(), 3);
    // The statement has a single placeholder, so index 2 is out of range and SQLite's refusal
    // comes out as an exception.
    EXPECT_THROW(insertion.lier(2, 1), ErreurBase);
}

// La clé dit la liste des doublons à jour tant que le total des écritures de la connexion n'a pas
// bougé ; ce total ne recule pas à l'annulation, qui emporte pourtant la liste faite dedans.
TEST_F(Enveloppe, UneTransactionAnnuleeOublieLaCleDesDoublons) {
    Connexion c = ouvrir();
    const std::pair<std::int64_t, std::int64_t> cle{1, 1};
    {
        // Leaving the block without calling valider rolls the transaction back, and the key set
        // inside it must go too.
        Transaction abandonnee(c);
        c.cle_doublons = cle;
    }
    EXPECT_FALSE(c.cle_doublons);
    EXPECT_THROW(transaction(c,
                             [&] {
                                 c.cle_doublons = cle;
                                 throw std::logic_error("interrompu");
                             }),
                 std::logic_error);
    EXPECT_FALSE(c.cle_doublons);
    transaction(c, [&] { c.cle_doublons = cle; });
    EXPECT_EQ(c.cle_doublons, cle);
}

TEST_F(Enveloppe, UnTexteDePlusieursInstructionsEstRefuse) {
    Connexion c = ouvrir();
    // A final semicolon followed by spaces is accepted, since no second statement comes after it.
    c.executer("CREATE TABLE t (x);  ");
    EXPECT_THROW(c.executer("INSERT INTO t VALUES (1); DROP TABLE t"), ErreurBase);
    // The count of 0 shows that the refusal comes before anything runs: neither the INSERT nor the
    // DROP took effect.
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(Enveloppe, LesErreursGardentLeCodeDeSqlite) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (x INTEGER CHECK (x > 0))");
    try {
        c.executer("INSERT INTO t VALUES (?)", -1);
        FAIL();
    } catch (const ErreurBase& e) {
        EXPECT_TRUE(e.contrainte());
        // This is SQLite's extended code, more precise than the general SQLITE_CONSTRAINT, so the
        // wrapper must not reduce it to its primary code.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_CHECK);
        EXPECT_FALSE(e.dommage());
    }
    try {
        c.executer("SELECT * FROM absente");
        FAIL();
    } catch (const ErreurBase& e) {
        EXPECT_NE(std::string(e.what()).find("absente"), std::string::npos);
    }

    std::filesystem::path faux = dossier.chemin() / "faux.db";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // SQLite opens the file.
    std::ofstream(faux)
        << "pas une base de données, vraiment pas, mais assez longue pour un en-tête";
    try {
        // SQLite may read the header only at the first query, so the opening and the query both
        // sit inside the try.
        Connexion::ouvrir(faux).executer("SELECT * FROM sqlite_master");
        FAIL();
    } catch (const ErreurBase& e) {
        EXPECT_TRUE(e.dommage());
        EXPECT_FALSE(e.occupee());
    }
    EXPECT_THROW(Connexion::ouvrir(dossier.chemin() / "absente.db", Ouverture::Existante),
                 ErreurBase);
}

TEST_F(Enveloppe, UneTransactionValideOuAnnuleTout) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (x)");
    transaction(c, [&] { c.executer("INSERT INTO t VALUES (1)"); });
    EXPECT_THROW(transaction(c,
                             [&] {
                                 c.executer("INSERT INTO t VALUES (2)");
                                 throw std::logic_error("interrompu");
                             }),
                 std::logic_error);
    EXPECT_FALSE(c.en_transaction());
    {
        // Here no exception occurs: the destructor alone undoes the insertion of 3, because
        // valider was not called.
        Transaction abandonnee(c);
        c.executer("INSERT INTO t VALUES (3)");
    }
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT group_concat(x) FROM t"), 1);
    EXPECT_EQ(transaction(c, [&] { return 7; }), 7);
}

TEST_F(Enveloppe, UneTransactionDansUneAutreEchoueEtAnnuleLaPremiere) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (x)");
    // SQLite does not nest BEGIN, so the inner call throws. The exception then crosses the outer
    // work, which rolls back its own insertion: no transaction stays open and the table is empty.
    EXPECT_THROW(transaction(c,
                             [&] {
                                 c.executer("INSERT INTO t VALUES (1)");
                                 transaction(c, [] {});
                             }),
                 ErreurBase);
    EXPECT_FALSE(c.en_transaction());
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
}

// Rangé dans une transaction ouverte, un travail qui échoue n'efface que ses écritures, et la
// transaction continue ; seul, il a la sienne.
TEST_F(Enveloppe, UnTravailDansLaTransactionOuverteNAnnuleQueLuiMeme) {
    Connexion c = ouvrir();
    c.executer("CREATE TABLE t (x)");
    transaction(c, [&] {
        c.executer("INSERT INTO t VALUES (1)");
        EXPECT_THROW(dans_une_transaction(c,
                                          [&] {
                                              c.executer("INSERT INTO t VALUES (2)");
                                              throw std::logic_error("interrompu");
                                          }),
                     std::logic_error);
        // The failed inner work undid row 2 only; row 1 and the outer transaction are still there,
        // so row 3 can follow.
        EXPECT_TRUE(c.en_transaction());
        EXPECT_EQ(dans_une_transaction(c,
                                       [&] {
                                           c.executer("INSERT INTO t VALUES (3)");
                                           return 3;
                                       }),
                  3);
    });
    EXPECT_FALSE(c.en_transaction());
    EXPECT_THROW(dans_une_transaction(c,
                                      [&] {
                                          c.executer("INSERT INTO t VALUES (4)");
                                          throw std::logic_error("interrompu");
                                      }),
                 std::logic_error);
    dans_une_transaction(c, [&] { c.executer("INSERT INTO t VALUES (5)"); });
    EXPECT_FALSE(c.en_transaction());
    // Rows 2 and 4 belonged to works that threw, the first nested and the second alone, which
    // leaves 1, 3 and 5.
    EXPECT_EQ(c.valeur<std::string>("SELECT group_concat(x) FROM t"), "1,3,5");
}

TEST_F(Enveloppe, UnEcrivainAttendLeVerrouPuisAbandonneOccupe) {
    Connexion premiere = ouvrir();
    // In WAL mode a reader is not blocked by a writer and sees the last committed state, so
    // lectrice can count 0 rows while the insertion is pending, then 1 after valider.
    premiere.executer("PRAGMA journal_mode = WAL");
    premiere.executer("CREATE TABLE t (x)");
    Connexion seconde = ouvrir();
    // A short wait keeps the test quick: the lock is held until the end of the try, so waiting
    // longer would change nothing.
    seconde.attente_verrou(50ms);
    Connexion lectrice = ouvrir();
    Transaction tenue(premiere);
    premiere.executer("INSERT INTO t VALUES (1)");
    try {
        // The refusal is expected from the constructor itself, so a transaction takes the write
        // lock when it opens, not at its first write.
        Transaction refusee(seconde);
        FAIL();
    } catch (const ErreurBase& e) {
        EXPECT_TRUE(e.occupee());
        EXPECT_FALSE(e.dommage());
    }
    EXPECT_EQ(lectrice.valeur<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
    tenue.valider();
    EXPECT_EQ(lectrice.valeur<std::int64_t>("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(Enveloppe, FonctionsEtCollationDuProgramme) {
    Connexion c = ouvrir();
    // An integer is doubled, 21 giving 42, and a blob throws; NULL matches neither test and falls
    // through to the empty string. The exception must reach the caller as an ErreurBase with the
    // same text.
    c.definir_fonction("double_ou_vide", 1, [](const std::vector<Valeur>& a) -> Valeur {
        if (const auto* n = std::get_if<std::int64_t>(&a[0])) return *n * 2;
        if (std::holds_alternative<Blob>(a[0])) throw std::runtime_error("pas de blob");
        return std::string();
    });
    EXPECT_EQ(c.valeur<std::int64_t>("SELECT double_ou_vide(21)"), 42);
    EXPECT_EQ(c.valeur<std::string>("SELECT double_ou_vide(NULL)"), "");
    try {
        c.executer("SELECT double_ou_vide(x'00')");
        FAIL();
    } catch (const ErreurBase& e) {
        EXPECT_STREQ(e.what(), "pas de blob");
    }

    c.definir_collation("longueur", [](std::string_view a, std::string_view b) {
        // Length decides first, and equal lengths fall back to comparing the text, so 0 is
        // returned for identical strings only.
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : a.compare(b);
    });
    c.executer("CREATE TABLE t (x TEXT)");
    for (const char* mot : {"ccc", "a", "bb"}) c.executer("INSERT INTO t VALUES (?)", mot);
    EXPECT_EQ(c.valeur<std::string>("SELECT group_concat(x, ',') FROM "
                                    "(SELECT x FROM t ORDER BY x COLLATE longueur)"),
              "a,bb,ccc");
}

TEST_F(Enveloppe, LaCopieEnLigneEmporteLesDonneesValidees) {
    Connexion source = ouvrir();
    source.executer("PRAGMA journal_mode = WAL");
    source.executer("CREATE TABLE t (x)");
    source.executer("INSERT INTO t VALUES ('gardée')");
    // user_version is stored in the database header, not in a table, so finding 9 in the copy
    // shows that more than the rows was carried over.
    source.executer("PRAGMA user_version = 9");
    {
        // The block closes the destination before the file is opened again for reading only.
        Connexion destination = Connexion::ouvrir(dossier.chemin() / "copie.db");
        source.copier_dans(destination);
    }
    Connexion copie = Connexion::ouvrir(dossier.chemin() / "copie.db", Ouverture::LectureSeule);
    EXPECT_EQ(copie.valeur<std::string>("SELECT x FROM t"), "gardée");
    EXPECT_EQ(copie.valeur<std::int64_t>("PRAGMA user_version"), 9);
    EXPECT_THROW(copie.executer("DELETE FROM t"), ErreurBase);
}
