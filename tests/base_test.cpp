/*
 * Exercises the storage layer of the collection against real SQLite files: opening rights and
 * settings, custom SQL functions, schema constraints, migrations and raw settings rows. A
 * CollectionTemporaire comes first in a test, because connexion, connexion_rapide and
 * connexion_lecture take no path and find the file it provides; being declared first, it is also
 * destroyed after the connections. connexion runs the startup migrations, while Connexion::ouvrir
 * gives a bare handle without the program's SQL functions, used to play an older program or to
 * look at the file from outside. Migration tests build a base at an old version, fill it, then let
 * migrer or connexion bring it to version 21.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/interne.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using tests::CollectionTemporaire;
namespace fs = std::filesystem;

namespace {

// The mask drops the file type bits that st_mode also carries, so the result compares directly
// with 0700 or 0640. The struct starts zeroed and the result of stat is not checked: a path that
// cannot be read gives 0, which no expectation here accepts.
unsigned droits(const fs::path& chemin) {
    struct stat etat {};
    ::stat(chemin.c_str(), &etat);
    return etat.st_mode & 0777;
}

// A missing value becomes -1, which none of the expected counts, flags or versions equals, so an
// empty result fails the comparison instead of passing for 0.
std::int64_t entier(Connexion& c, const std::string& sql) {
    return c.valeur<std::int64_t>(sql).value_or(-1);
}

// The draw time is a constant and the schema refuses the same article at the same instant, so two
// calls in one base need different URLs. The defaults therefore serve for a single card; tests
// with several pass short ones such as "a" and "b".
std::int64_t inserer_carte(Connexion& c, const std::string& titre = "Lyon",
                           const std::string& url = "https://fr.wikipedia.org/wiki/Lyon") {
    c.executer(
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue) VALUES (?, 'R', 'R', ?, 12.5, 375, ?, 'fr')",
        titre, "2026-03-01T14:05:09+01:00", url);
    // Must follow the insertion directly on the same connection: another insert in between would
    // change the identifier returned.
    return c.dernier_id();
}

}  // namespace

// --- Connexions ------------------------------------------------------------------------------

TEST(Connexions, LOuvertureCreeLeDossierEtLeFichierReservesAuProprietaire) {
    // Schema::Non leaves the data directory absent, so the opening itself has to create it. The
    // inner braces close each connection at once, and the rights are read on files at rest.
    CollectionTemporaire collection(CollectionTemporaire::Schema::Non);
    { connexion_rapide(); }
    EXPECT_EQ(droits(collection.donnees()), 0700u);
    EXPECT_EQ(droits(collection.fichier_base()), 0600u);

    // Un fichier existant garde ses droits ; le dossier est remis à 0700 à chaque ouverture.
    fs::permissions(collection.fichier_base(), fs::perms(0640));
    // Both rights are moved away from what a first opening sets, so the second opening shows which
    // one is enforced: 0640 stays on the file, 0755 goes back to 0700 on the directory.
    fs::permissions(collection.donnees(), fs::perms(0755));
    { connexion_rapide(); }
    EXPECT_EQ(droits(collection.fichier_base()), 0640u);
    EXPECT_EQ(droits(collection.donnees()), 0700u);
}

// A plain file sits at the path where the directory should be. Both ways of opening must report it
// as a filesystem error, before SQLite gets involved.
TEST(Connexions, UnFichierALaPlaceDuDossierDeDonneesFaitEchouerLOuverture) {
    CollectionTemporaire collection(CollectionTemporaire::Schema::Non);
    // The stream is a temporary, closed at the end of the statement, so the obstacle is complete
    // on disk before the openings below.
    std::ofstream(collection.donnees()) << "pas un dossier";
    EXPECT_THROW(connexion_rapide(), fs::filesystem_error);
    EXPECT_THROW(connexion(), fs::filesystem_error);
}

TEST(Connexions, LesReglagesDeChaqueConnexion) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    // SQLite keeps this setting per connection, not in the file, so each opening has to set it
    // again. The cascades tested further down depend on it.
    EXPECT_EQ(entier(c, "PRAGMA foreign_keys"), 1);
    // In SQLite's numbering, 2 keeps temporary tables in memory here, and 2 for synchronous below
    // means FULL.
    EXPECT_EQ(entier(c, "PRAGMA temp_store"), 2);
    EXPECT_EQ(entier(c, "PRAGMA secure_delete"), 1);
    EXPECT_EQ(entier(c, "PRAGMA synchronous"), 2);
    EXPECT_EQ(entier(c, "PRAGMA trusted_schema"), 0);
    // Unlike the settings around it, WAL mode is recorded in the file itself and stays for later
    // connections.
    EXPECT_EQ(c.valeur<std::string>("PRAGMA journal_mode"), "wal");
    // Opening must not leave a transaction behind: the settings writers refuse to run inside one.
    EXPECT_FALSE(c.en_transaction());
    EXPECT_FALSE(c.cle_doublons);
    // Aucune projection du fichier en mémoire : une erreur de lecture du disque sur une page
    // projetée tuerait le programme au lieu de remonter en erreur de la base.
    EXPECT_EQ(entier(c, "PRAGMA mmap_size"), 0);
    // The read connection is opened by another function, so its setting is checked separately.
    Connexion lecture = connexion_lecture();
    EXPECT_EQ(entier(lecture, "PRAGMA mmap_size"), 0);
}

TEST(Connexions, UneBaseSousLAncienNomPrendLeNouveau) {
    CollectionTemporaire collection(CollectionTemporaire::Schema::Non);
    fs::create_directories(collection.donnees());
    // Each file receives its own suffix as content, which lets the checks below tell which file
    // ended up under which name. The main file is therefore empty.
    for (const char* suffixe : {"", "-wal", "-shm"}) {
        std::ofstream(collection.donnees() / (std::string("tessilombe.db") + suffixe)) << suffixe;
    }
    // Capture has to start before the call, since the rename announces itself on the console;
    // reading the captured text also ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(migrer_ancien_nom());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Base de données renommée : tessilombe.db -> collection.db\n");
    EXPECT_FALSE(fs::exists(collection.donnees() / "tessilombe.db"));
    // SQLite finds the journal by adding the suffix to the name of the base. If the base moved
    // without its -wal, transactions still held in that journal would be cut off from it.
    EXPECT_EQ(tests::lire_fichier(collection.donnees() / "collection.db-wal"), "-wal");
    EXPECT_EQ(tests::lire_fichier(collection.donnees() / "collection.db-shm"), "-shm");

    // Quand les deux existent, rien ne bouge.
    std::ofstream(collection.donnees() / "tessilombe.db") << "ancienne";
    EXPECT_FALSE(migrer_ancien_nom());
    EXPECT_TRUE(fs::exists(collection.donnees() / "tessilombe.db"));
}

// Covers row writes as well as creating and dropping tables. Reading must still work fully,
// including the program's functions and collation, which belong to a connection and not to the
// file.
TEST(Connexions, UneConnexionDeLectureRefuseToutesLesEcritures) {
    CollectionTemporaire collection;
    Connexion c = connexion_lecture();
    for (const char* sql :
         {"INSERT INTO parametres VALUES ('A', '1', NULL, 'x')", "DELETE FROM cartes",
          "CREATE TABLE t (x)", "DROP TABLE categories", "UPDATE p2p_moi SET pseudo = 'x'"}) {
        try {
            c.executer(sql);
            // Reached when a write went through. The failure is not fatal, so the remaining
            // statements are still tried and reported by their text.
            ADD_FAILURE() << sql;
        } catch (const ErreurBase& e) {
            // Checking the kind of error matters: a mistake in the SQL would also throw, but would
            // prove nothing about the read-only mode.
            EXPECT_TRUE(e.lecture_seule()) << sql << " : " << e.what();
        }
    }
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM p2p_moi WHERE pseudo IS NULL"), 1);
    EXPECT_EQ(c.valeur<std::string>("SELECT norm('Écosse')"), "ecosse");
    // In byte order 'a' (97) comes after 'B' (66), so 1 can only come from the collation.
    EXPECT_EQ(entier(c, "SELECT 'a' < 'B' COLLATE francais"), 1);
    EXPECT_TRUE(
        c.valeur<std::string>("SELECT signature_carte('Lyon', 'R', NULL, NULL, NULL, 0, "
                              "NULL, NULL, NULL, NULL)"));
}

// --- Fonctions SQL ---------------------------------------------------------------------------

TEST(FonctionsSql, NormEtCleImageAcceptentToutesLesValeurs) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    // Values that are not text give an empty string, not an error. cle_image_sql reduces an
    // address to a lower-case file name: query and fragment go, %20 becomes an underscore, and
    // "960px-Carte_du_relief.svg.png" gives "carte_du_relief.svg". Accents stay, unlike with norm.
    // A thumbnail whose name does not start with the width, such as "page3-330px-R.pdf.jpg", keeps
    // its whole last segment.
    const std::pair<const char*, const char*> cas[] = {
        {"SELECT norm(NULL)", ""},
        {"SELECT norm(42)", ""},
        {"SELECT norm(4.5)", ""},
        {"SELECT norm(x'41')", ""},
        {"SELECT norm('Écosse')", "ecosse"},
        {"SELECT norm('Straße ﬁn Œuvre')", "strasse fin oeuvre"},
        {"SELECT norm('  Footballeur  Français ')", "footballeur francais"},
        {"SELECT norm('Øresund Łódź þing')", "oresund lodz thing"},
        {"SELECT cle_image_sql(NULL)", ""},
        {"SELECT cle_image_sql('')", ""},
        {"SELECT cle_image_sql(0)", ""},
        {"SELECT cle_image_sql('https://upload.wikimedia.org/wikipedia/commons/thumb/a/a9/"
         "Pont_de_pierre.jpg/330px-Pont_de_pierre.jpg')",
         "pont_de_pierre.jpg"},
        {"SELECT cle_image_sql('/wikipedia/fr/b/b2/Pont%20de%20pierre.jpg?x=1#y')",
         "pont_de_pierre.jpg"},
        {"SELECT cle_image_sql('/wikipedia/commons/thumb/1/1c/Carte_du_relief.svg/"
         "960px-Carte_du_relief.svg.png')",
         "carte_du_relief.svg"},
        {"SELECT cle_image_sql('/c/thumb/5/5e/%C3%89glise.jpg/250px-%C3%89glise.jpg')",
         "église.jpg"},
        {"SELECT cle_image_sql('/c/thumb/7/70/R.pdf/page3-330px-R.pdf.jpg')",
         "page3-330px-r.pdf.jpg"},
        {"SELECT cle_image_sql('https://upload.wikimedia.org/')", ""},
    };
    // An absent value differs from an empty string in this comparison, so the cases expecting ""
    // do require a text result.
    for (auto [sql, attendu] : cas) EXPECT_EQ(c.valeur<std::string>(sql), attendu) << sql;
}

TEST(FonctionsSql, LaCollationFrancaisRangeLesAccentsAvecLeursLettres) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    c.executer("CREATE TEMP TABLE titres (t TEXT)");
    // Inserted out of order and with pairs that differ only by case, accent or ligature, so that
    // both the main order and the order of ties are visible.
    for (const char* t :
         {"zèbre", "Œuf", "Edimbourg", "écosse", "oeuf", "Écosse", "Ecosse", "Eclair"}) {
        c.executer("INSERT INTO titres VALUES (?)", t);
    }
    // Letters decide first, without case or accent, so Écosse falls between Eclair and Edimbourg
    // and Œuf sits with oeuf. Ties then follow the bytes: E (45), É (C3 89), é (C3 A9) in
    // hexadecimal.
    EXPECT_EQ(
        c.valeur<std::string>(
            "SELECT group_concat(t, ',') FROM (SELECT t FROM titres ORDER BY t COLLATE francais)"),
        "Eclair,Ecosse,Écosse,écosse,Edimbourg,oeuf,Œuf,zèbre");
    // Ranking close together is not being equal: only identical texts compare equal. Otherwise an
    // equality test or a grouping under this collation would merge Écosse and écosse.
    EXPECT_EQ(entier(c, "SELECT 'Ecosse' = 'Ecosse' COLLATE francais"), 1);
    EXPECT_EQ(entier(c, "SELECT 'Ecosse' < 'Écosse' COLLATE francais"), 1);
    EXPECT_EQ(entier(c, "SELECT 'Écosse' = 'écosse' COLLATE francais"), 0);
}

TEST(FonctionsSql, SignatureDesDoublons) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    // Fixes title, rarity and the framing position 50/25, and varies the rest. The bound values
    // follow the order of the SQL arguments, not that of the lambda's parameters: surnom and perso
    // come before image and zoom.
    auto signature = [&](const std::string& description, std::optional<double> zoom,
                         const std::string& image, int perso = 0, const std::string& surnom = "a") {
        return c
            .valeur<std::string>(
                "SELECT signature_carte('Lyon', 'SR', ?, NULL, ?, ?, ?, ?, 50, 25)", description,
                surnom, perso, image, zoom)
            .value();
    };
    const std::string image = "https://u.org/wikipedia/commons/a/a9/Lyon.jpg";
    const std::string miniature =
        "https://u.org/wikipedia/commons/thumb/a/a9/Lyon.jpg/330px-Lyon.jpg";
    // Eight fields joined by the 0x1f separator. The NULL argument and the ignored surnom give
    // empty fields, and so does the framing when there is no zoom, even though 50 and 25 were
    // passed. The literal is cut before the 0 because "\x1f0" would be read as one longer
    // hexadecimal escape.
    EXPECT_EQ(signature("Ville", std::nullopt, image),
              "Lyon\x1fSR\x1fVille\x1f\x1f\x1f"
              "0\x1flyon.jpg\x1f");
    // The original and its 330px thumbnail reduce to the same image key, so cards holding either
    // address remain duplicates.
    EXPECT_EQ(signature("Ville", std::nullopt, image), signature("Ville", std::nullopt, miniature));
    // Runs of blanks, the no-break space and the trailing blank do not count, and 1.234 and 1.2349
    // both become 1.23. Case does count, as the next check shows.
    EXPECT_EQ(signature("Ville  de\u00a0France ", 1.234, image),
              signature("Ville de France", 1.2349, image));
    EXPECT_NE(signature("Ville", std::nullopt, image), signature("ville", std::nullopt, image));
    EXPECT_NE(signature("Ville", std::nullopt, image), signature("Ville", 1.5, image));
    // Cutting at the last separator isolates the framing field: zoom, then x and y, each written
    // as a real number.
    EXPECT_EQ(signature("Ville", 1.5, image).substr(signature("Ville", 1.5, image).rfind('\x1f')),
              "\x1f"
              "1.5/50.0/25.0");
    // 2.675 has no exact binary form and is stored slightly below, so two decimals give 2.67 and
    // not 2.68. A different way of rounding would change existing signatures.
    EXPECT_EQ(
        signature("Ville", 2.675, image).substr(signature("Ville", 2.675, image).rfind('\x1f')),
        "\x1f"
        "2.67/50.0/25.0");
    // Le surnom ne compte que pour une carte faite à la main.
    EXPECT_EQ(signature("Ville", std::nullopt, image, 0, "a"),
              signature("Ville", std::nullopt, image, 0, "b"));
    // With perso at 1 the same two names now separate the cards, the reverse of the check just
    // above.
    EXPECT_NE(signature("Ville", std::nullopt, image, 1, "a"),
              signature("Ville", std::nullopt, image, 1, "b"));
}

TEST(FonctionsSql, MotsDUneRecherche) {
    struct Cas {
        std::string texte;
        std::vector<std::string> mots;
    };
    // Repeated words are kept, and the list stops at eight: i and j are dropped. The text is cut
    // at 100 characters, not bytes: 99 x plus é makes exactly 100, so é survives whole, normalised
    // to e, and "mot" is lost.
    const Cas cas[] = {
        {"", {}},
        {" \t ", {}},
        {"  Footballeur  Français  chat chat ", {"footballeur", "francais", "chat", "chat"}},
        {"a b c d e f g h i j", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {std::string(99, 'x') + "é mot", {std::string(99, 'x') + "e"}},
    };
    for (const Cas& c : cas) EXPECT_EQ(mots_recherche(c.texte), c.mots) << c.texte;
}

TEST(Connexions, LaConnexionDeVeilleEpargneAuxAutresLaReecritureDuJournalWal) {
    CollectionTemporaire collection;
    // SQLite names the journal after the base with -wal added, so its presence on disk shows
    // whether the last close has folded it back.
    const fs::path wal = collection.fichier_base().string() + "-wal";
    // Seule ouverte, une connexion qui se ferme récrit le journal dans la base et l'efface.
    {
        Connexion c = connexion_rapide();
        inserer_carte(c, "Lyon", "https://fr.wikipedia.org/wiki/Lyon");
    }
    EXPECT_FALSE(fs::exists(wal));

    // From here on another connection stays open, so the short ones below are no longer the last
    // to close and leave the journal in place.
    garder_en_veille(connexion_rapide());
    {
        Connexion c = connexion_rapide();
        inserer_carte(c, "Paris", "https://fr.wikipedia.org/wiki/Paris");
    }
    // Fatal on purpose: file_size on the next line would throw if the journal were missing.
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);
    {
        // The second card is still in the journal, yet a new reader sees both: SQLite reads the
        // base and the journal together.
        Connexion c = connexion_lecture();
        EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM cartes"), 2);
    }
    EXPECT_TRUE(fs::exists(wal));

    // La dernière fermeture, celle de la veille, remet tout dans la base.
    fermer_connexion_de_veille();
    EXPECT_FALSE(fs::exists(wal));
    // Opened once the journal is gone, so both cards can only come from the main file.
    Connexion nue = Connexion::ouvrir(collection.fichier_base(), Ouverture::LectureSeule);
    EXPECT_EQ(entier(nue, "SELECT COUNT(*) FROM cartes"), 2);
}

// --- Schéma ----------------------------------------------------------------------------------

TEST(Schema, UnFichierNeufRecoitToutLeSchemaEtSesDeuxLignes) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    // Les compteurs et les signatures du démarrage sont hors du schéma numéroté.
    c.executer("DROP TABLE cartes_par_rang");
    // These objects are created at startup apart from the numbered versions, and would pollute the
    // exact lists below. Dropping a table takes its own indexes along; the six indexes dropped
    // afterwards sit on tables that stay, so they must be named.
    c.executer("DROP TABLE signatures_cartes");
    c.executer("DROP TABLE signatures_groupes");
    c.executer("DROP TABLE textes_cartes");
    c.executer("DROP TABLE textes_trigrammes");
    c.executer("DROP TABLE textes_trigrammes_a_refaire");
    c.executer("DROP TABLE categories_liens");
    c.executer("DROP TABLE cartes_liens");
    c.executer("DROP TABLE situations_cartes");
    c.executer("DROP TABLE cartes_par_situation");
    for (const char* index : {"cartes_favorites", "cartes_sans_illustration", "cartes_gif_animees",
                              "cartes_stats_a_completer", "cartes_sans_vues", "cartes_faites_main"})
        c.executer("DROP INDEX " + std::string(index));
    EXPECT_EQ(entier(c, "PRAGMA user_version"), 21);
    // Written as a number and not through ID_APPLICATION: a change of the constant would make
    // existing files unrecognisable, and this line would catch it.
    EXPECT_EQ(entier(c, "PRAGMA application_id"), 1364611662);
    // The sorted subquery makes the list independent of creation order. The name filter removes
    // SQLite's own objects, such as the sequence table and the automatic indexes of unique
    // constraints.
    EXPECT_EQ(
        c.valeur<std::string>(
            "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = "
            "'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
        "cadrage_carte cadrage_image cartes cartes_categories categories fullart image_retiree "
        "image_vue import_lot import_lot_titre ouverture_jetons p2p_moi p2p_oublies p2p_pairs "
        "parametres reserve reserve_requetes vitrine_cartes vitrines");
    EXPECT_EQ(
        c.valeur<std::string>(
            "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = "
            "'index' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
        "cartes_categories_categorie cartes_rarete cartes_supprime_le cartes_tire_le "
        "cartes_titre cartes_vues idx_import_lot_etat p2p_pairs_pseudo reserve_prepare_le "
        "reserve_requetes_instant vitrine_cartes_carte");
    // Columns come in declaration order, so a column that is added, removed or moved fails here,
    // even where named queries would keep working.
    EXPECT_EQ(
        c.valeur<std::string>("SELECT group_concat(name, ',') FROM pragma_table_info('cartes')"),
        "id,titre,description,intro,rarete,rarete_tiree,tire_le,vues_moyenne,vues_total,"
        "url_article,url_image,url_miniature,qr_svg,langue,favori,cree_le,supprime_le,"
        "nb_langues,taille_octets,nb_revisions,revisions_plafonnees,nb_liens_entrants,"
        "stats_essais,personnalisee,surnom,style_json,gif_anime,stats_maj_le");
    EXPECT_EQ(
        c.valeur<std::string>("SELECT group_concat(name, ',') FROM pragma_table_info('reserve')"),
        "id,titre,description,intro,rarete,rarete_tiree,vues_moyenne,vues_total,url_article,"
        "url_image,url_miniature,langue,prepare_le,nb_langues,taille_octets,nb_revisions,"
        "revisions_plafonnees,nb_liens_entrants");
    // Checks type and value in one string: "real", "real", then 1000.0, a slash and 0.0. An
    // integer stored in either column would show as "integer" and lose its decimal part.
    EXPECT_EQ(c.valeur<std::string>("SELECT typeof(jetons) || typeof(maj) || jetons || '/' || maj "
                                    "FROM ouverture_jetons WHERE id = 1"),
              "realreal1000.0/0.0");
    EXPECT_EQ(entier(c,
                     "SELECT COUNT(*) FROM p2p_moi WHERE id = 1 AND pseudo IS NULL AND "
                     "pseudo_depuis IS NULL AND dernier_id IS NULL"),
              1);
    // The sum covers six tables, so 2 means the single rows of p2p_moi and ouverture_jetons and
    // nothing in the other four.
    EXPECT_EQ(entier(c,
                     "SELECT (SELECT COUNT(*) FROM cartes) + (SELECT COUNT(*) FROM parametres) + "
                     "(SELECT COUNT(*) FROM p2p_moi) + (SELECT COUNT(*) FROM ouverture_jetons) + "
                     "(SELECT COUNT(*) FROM reserve) + (SELECT COUNT(*) FROM categories)"),
              2);
}

// Tries values on both sides of the limits: 501 characters against 500, 51 against 52, a zoom of
// 0.05 against 0.1. Each refusal must come from a constraint of the schema.
TEST(Schema, LesContraintesRefusentCeQuiNeSeRelitPas) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    std::int64_t carte = inserer_carte(c);
    const std::string accents(500, 'x');
    std::string cinq_cents_accents;
    // Each é takes two bytes in UTF-8, so this title weighs 1000 bytes for 500 characters. Its
    // acceptance shows that the limit counts characters.
    for (int i = 0; i < 500; ++i) cinq_cents_accents += "é";
    const std::string pair51(51, 'a'), pair52(52, 'a');
    // One statement with its bound values and the expected outcome.
    struct Cas {
        std::string sql;
        std::vector<Valeur> valeurs;
        bool accepte;
    };
    const std::string carte_sql =
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue) VALUES (?, 'R', 'R', ?, 1, 1, ?, ?)";
    // Order matters: all cases share one base and accepted rows stay. The second t4 row is refused
    // because the first went in, and 'CHATS' because the key 'chats' is taken. Where a valid row
    // could hide the reason, it comes last: the bad zooms are tried before 0.1, so their refusal
    // cannot come from a duplicate. The closing vitrine_cartes rows show that a card may fill two
    // slots, but a slot holds one card.
    const Cas cas[] = {
        {carte_sql,
         {std::string(501, 'x'), std::string("t1"), std::string("u"), std::string("fr")},
         false},
        {carte_sql,
         {cinq_cents_accents, std::string("t2"), std::string("u"), std::string("fr")},
         true},
        {carte_sql,
         {std::string("A"), std::string("t3"), std::string("u"), std::string("f")},
         false},
        {carte_sql,
         {std::string("A"), std::string("t4"), std::string(""), std::string("fr")},
         true},
        // Même article au même instant : une seule carte.
        {carte_sql,
         {std::string("A"), std::string("t4"), std::string(""), std::string("fr")},
         false},
        {"INSERT INTO categories (nom, cle, couleur) VALUES ('Chats', 'chats', '#12345')",
         {},
         false},
        {"INSERT INTO categories (nom, cle, couleur) VALUES ('Chats', 'chats', '#123456')",
         {},
         true},
        {"INSERT INTO categories (nom, cle, couleur) VALUES ('CHATS', 'chats', '#123456')",
         {},
         false},
        {"INSERT INTO p2p_pairs (id, fiche_json, t) VALUES (?, '{}', 0)", {pair51}, false},
        {"INSERT INTO p2p_pairs (id, fiche_json, t) VALUES (?, '{}', 0)", {pair52}, true},
        {"INSERT INTO ouverture_jetons (id, jetons, maj) VALUES (2, 5, 0)", {}, false},
        {"UPDATE ouverture_jetons SET jetons = -1", {}, false},
        {"INSERT INTO p2p_moi (id) VALUES (2)", {}, false},
        {"INSERT INTO import_lot (id, etat, cree_le) VALUES (2, 'en_cours', 'x')", {}, false},
        {"INSERT INTO import_lot (id, etat, cree_le) VALUES (1, 'fini', 'x')", {}, false},
        {"INSERT INTO import_lot (id, etat, cree_le) VALUES (1, 'interrompu', 'x')", {}, true},
        {"INSERT INTO import_lot_titre (titre, etat) VALUES ('a', 6)", {}, false},
        {"INSERT INTO import_lot_titre (titre, etat) VALUES ('a', 5)", {}, true},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (?, 0.05, 1, 1)", {carte}, false},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (?, 4.5, 1, 1)", {carte}, false},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (?, 1, 101, 1)", {carte}, false},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y, ratio) VALUES (?, 1, 1, 1, 25)",
         {carte},
         false},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (?, 0.1, 1, 1)", {carte}, true},
        {"INSERT INTO cadrage_image (url_article, image, zoom, x, y) VALUES ('u', 'i', 1, 1, "
         "100.5)",
         {},
         false},
        {"INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (9999, 1, 1, 1)", {}, false},
        {"INSERT INTO reserve (titre, rarete, rarete_tiree, vues_moyenne, vues_total, url_article, "
         "langue, prepare_le) VALUES ('A', 'R', 'R', 1, 1, '', 'fr', 'x')",
         {},
         false},
        {"INSERT INTO vitrine_cartes VALUES (1, 1, ?)", {carte}, true},
        {"INSERT INTO vitrine_cartes VALUES (1, 2, ?)", {carte}, true},
        {"INSERT INTO vitrine_cartes VALUES (1, 2, ?)", {carte}, false},
    };
    for (const Cas& k : cas) {
        Requete r = c.preparer(k.sql);
        // SQLite numbers its parameters from 1, the vector from 0.
        for (std::size_t i = 0; i < k.valeurs.size(); ++i)
            r.lier(static_cast<int>(i + 1), k.valeurs[i]);
        bool accepte = true;
        try {
            r.executer();
        } catch (const ErreurBase& e) {
            // A typing error in the SQL would also throw and look like a refusal; requiring a
            // constraint error keeps the two apart.
            EXPECT_TRUE(e.contrainte()) << k.sql << " : " << e.what();
            accepte = false;
        }
        EXPECT_EQ(accepte, k.accepte) << k.sql;
    }
}

// Relies on the foreign keys being enabled on this connection. Rows that point to the card by its
// identifier go with it; what is stored by article address remains.
TEST(Schema, SupprimerUneCarteEmporteCeQuiLuiAppartient) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    std::int64_t carte = inserer_carte(c);
    c.executer("INSERT INTO categories (nom, cle, couleur) VALUES ('Villes', 'villes', '#123456')");
    std::int64_t categorie = c.dernier_id();
    c.executer("INSERT INTO cartes_categories VALUES (?, ?)", carte, categorie);
    c.executer("INSERT INTO vitrine_cartes VALUES (1, 1, ?)", carte);
    c.executer("INSERT INTO fullart (carte_id) VALUES (?)", carte);
    c.executer("INSERT INTO image_retiree (carte_id, image) VALUES (?, 'i')", carte);
    c.executer("INSERT INTO cadrage_carte (carte_id, zoom, x, y) VALUES (?, 1.5, 1, 1)", carte);
    // This row and the next are keyed by article and image, with no card identifier, so they must
    // outlive the card and account for the 2 expected below.
    c.executer(
        "INSERT INTO cadrage_image (url_article, image, zoom, x, y) VALUES ('u', 'i', 1, 1, 1)");
    c.executer(
        "INSERT INTO image_vue (url_article, cle, nom, image, miniature) VALUES "
        "('u', 'i', 'n', 'i', 'm')");
    c.executer("DELETE FROM cartes WHERE id = ?", carte);
    EXPECT_EQ(entier(c,
                     "SELECT (SELECT COUNT(*) FROM cartes_categories) + (SELECT COUNT(*) FROM "
                     "vitrine_cartes) + (SELECT COUNT(*) FROM fullart) + (SELECT COUNT(*) FROM "
                     "image_retiree) + (SELECT COUNT(*) FROM cadrage_carte)"),
              0);
    EXPECT_EQ(
        entier(c, "SELECT (SELECT COUNT(*) FROM cadrage_image) + (SELECT COUNT(*) FROM image_vue)"),
        2);

    // Un identifiant n'est jamais redonné, même après la suppression du plus grand.
    EXPECT_GT(inserer_carte(c, "Paris", "p"), carte);

    // Checks the link from the other side: deleting a category removes its links but no card, so
    // Paris and Nantes remain.
    std::int64_t autre = inserer_carte(c, "Nantes", "n");
    c.executer("INSERT INTO cartes_categories VALUES (?, ?)", autre, categorie);
    c.executer("DELETE FROM categories WHERE id = ?", categorie);
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM cartes_categories"), 0);
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM cartes"), 2);
}

// --- Migrations ------------------------------------------------------------------------------

class Migrations : public ::testing::Test {
  protected:
    // Base nue (sans nos fonctions SQL) au numéro de version voulu, construite par les migrations.
    Connexion ancienne(int version) {
        // SQLite creates the file if needed, but without the program's functions: a migration that
        // needs one has to register it itself.
        Connexion c = Connexion::ouvrir(collection.fichier_base());
        c.executer("PRAGMA foreign_keys = ON");
        // Stops at the requested version, so a test can insert rows under the old rules before
        // migrer does the rest.
        interne::migrer_jusqua(c, version);
        return c;
    }
    // SQLite does not create parent directories, and Schema::Non leaves this one absent.
    void SetUp() override { fs::create_directories(collection.donnees()); }
    CollectionTemporaire collection{CollectionTemporaire::Schema::Non};
};

// Follows a version 20 file through startup, writes by a bare connection, then the loss of a
// trigger and of an index. The checks compare the maintained counters with what the cards should
// give.
TEST_F(Migrations, UnFichierAnterieurRecoitAuDemarrageSesCompteursEtSesSignatures) {
    {
        Connexion c = ancienne(20);
        // Set by hand because ancienne does not leave this mark: the test of the failed migration
        // below still reads 0 after starting from version 11.
        c.executer("PRAGMA application_id = 1364611662");
        inserer_carte(c, "Lyon", "a");
        inserer_carte(c, "Lyon", "b");
        inserer_carte(c, "Paris", "p");
        std::int64_t jetee = inserer_carte(c, "Lyon", "j");
        // A third Lyon card, but in the bin: it must count neither among the cards nor among the
        // duplicates.
        c.executer("UPDATE cartes SET supprime_le = '2026-03-02T10:00:00+01:00' WHERE id = ?",
                   jetee);
    }
    Connexion c = connexion();
    EXPECT_EQ(entier(c, "PRAGMA user_version"), 21);
    EXPECT_EQ(entier(c,
                     "SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('cartes_par_rang', "
                     "'signatures_cartes', 'signatures_groupes', 'cartes_favorites', "
                     "'cartes_sans_illustration', 'cartes_gif_animees')"),
              6);
    // Three live cards: two Lyon and one Paris. The duplicate count is of cards, not groups, so
    // the Lyon pair gives 2, although its two URLs differ.
    EXPECT_EQ(compter(c), 3);
    EXPECT_EQ(compter_doublons(c), 2);

    // Une version sans les fonctions du programme écrit encore : les déclencheurs suivent.
    {
        // A bare connection has none of the program's SQL functions, so a trigger calling one of
        // them would make these writes fail.
        Connexion nue = Connexion::ouvrir(collection.fichier_base());
        nue.executer("PRAGMA foreign_keys = ON");
        inserer_carte(nue, "Lyon", "e");
        nue.executer("UPDATE cartes SET rarete = 'C' WHERE url_article = 'p'");
    }
    // The first connection sees the other's writes: Paris moved to C, and R holds the three Lyon
    // cards, which are now all duplicates.
    EXPECT_EQ(compter_par_rang(c), (std::map<std::string, std::int64_t>{{"C", 1}, {"R", 3}}));
    EXPECT_EQ(compter_doublons(c), 3);

    // Un objet qui manque fait tout refaire au démarrage suivant.
    c.executer("DROP TRIGGER cartes_rang_ajout");
    // Without its trigger the addition goes uncounted: five live cards exist but the counter stays
    // at 4. This shows that compter reads a stored figure, and why the next startup has to rebuild
    // it.
    inserer_carte(c, "Nantes", "n");
    EXPECT_EQ(compter(c), 4);
    Connexion d = connexion();
    EXPECT_EQ(compter(d), 5);
    EXPECT_EQ(compter_doublons(d), 3);

    // Refaire les textes emporte les déclencheurs des trigrammes, posés sur leur table : ils
    // reviennent au même démarrage.
    d.executer("DROP INDEX textes_cartes_courts");
    Connexion e = connexion();
    EXPECT_EQ(entier(e,
                     "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = "
                     "'textes_cartes'"),
              3);
}

TEST_F(Migrations, UneBasePlusRecenteEstRefuseeSansEtreTouchee) {
    {
        // Version 0 gives a file without any of the program's migrations; 22 is then just one
        // above the highest version handled, the nearest case that must be refused.
        Connexion c = ancienne(0);
        c.executer("PRAGMA user_version = 22");
        c.executer("PRAGMA application_id = 1364611662");
    }
    std::string avant = tests::lire_fichier(collection.fichier_base());
    try {
        // Caught by hand instead of with EXPECT_THROW, because the message shown to the user is
        // checked too. FAIL leaves the test if no exception comes.
        connexion();
        FAIL();
    } catch (const BaseTropRecente& e) {
        EXPECT_STREQ(
            e.what(),
            "la base est en version 22, ce programme gère jusqu'à 21 : mets le programme à jour");
    }
    EXPECT_TRUE(fs::exists(collection.fichier_base()));
    Connexion c = Connexion::ouvrir(collection.fichier_base());
    EXPECT_EQ(entier(c, "PRAGMA user_version"), 22);

    // Même sans marque du programme, rien n'est écrit : la marque n'est pas ajoutée.
    c.executer("PRAGMA application_id = 0");
    c.executer("PRAGMA user_version = 22");
    // Calls migrer directly on an open connection: the refusal must not depend on going through
    // connexion.
    EXPECT_THROW(migrer(c), BaseTropRecente);
    EXPECT_EQ(entier(c, "PRAGMA application_id"), 0);
}

TEST_F(Migrations, LaVersion8PermetUneCarteDansDeuxEmplacements) {
    Connexion c = ancienne(7);
    std::int64_t a = inserer_carte(c, "A", "a"), b = inserer_carte(c, "B", "b");
    c.executer("INSERT INTO vitrine_cartes VALUES (1, 1, ?), (2, 3, ?)", a, b);
    // Confirms the old rule first: at version 7 a card fits in one slot only. Without this check,
    // the same insertion succeeding after the migration would prove nothing.
    EXPECT_THROW(c.executer("INSERT INTO vitrine_cartes VALUES (1, 2, ?)", a), ErreurBase);
    migrer(c);
    // The existing rows must come through with their showcase, slot and card unchanged.
    EXPECT_EQ(c.valeur<std::string>("SELECT group_concat(vitrine || ':' || emplacement || ':' || "
                                    "carte_id, ' ') FROM vitrine_cartes"),
              "1:1:" + std::to_string(a) + " 2:3:" + std::to_string(b));
    c.executer("INSERT INTO vitrine_cartes VALUES (1, 2, ?)", a);
    EXPECT_EQ(entier(c, "PRAGMA user_version"), 21);
    EXPECT_EQ(entier(c, "PRAGMA application_id"), ID_APPLICATION);
}

TEST_F(Migrations, LaVersion16GardeLesCadragesEtAbaisseLeZoom) {
    Connexion c = ancienne(15);
    c.executer(
        "INSERT INTO cadrage_image (url_article, image, zoom, x, y) VALUES ('u', 'i', 1.5, 10, "
        "20)");
    // At version 15 a zoom of 0.5 is still too low. The five unnamed values fit because the table
    // has no ratio column yet; the insertion after the migration names its columns for that
    // reason.
    EXPECT_THROW(c.executer("INSERT INTO cadrage_image VALUES ('u', 'j', 0.5, 1, 1)"), ErreurBase);
    migrer(c);
    // The joined text reads u, i, 1.5, 10.0, 20.0, then "nul": the old row keeps its framing and
    // receives an empty ratio.
    EXPECT_EQ(c.valeur<std::string>("SELECT url_article || image || zoom || x || y || "
                                    "ifnull(ratio, 'nul') FROM cadrage_image"),
              "ui1.510.020.0nul");
    c.executer(
        "INSERT INTO cadrage_image (url_article, image, zoom, x, y) VALUES ('u', 'j', 0.5, 1, 1)");
}

TEST_F(Migrations, LaVersion17DonneAuxCartesLeCadrageDeLeurImage) {
    // Connexion nue : la version 17 apporte elle-même sa fonction SQL.
    Connexion c = ancienne(16);
    const std::string article = "https://fr.wikipedia.org/wiki/Lyon";
    std::int64_t a = inserer_carte(c, "Lyon", article);
    // This card carries the original address and is in the bin, yet it must receive the framing as
    // well.
    c.executer("UPDATE cartes SET url_image = ?, supprime_le = 'x' WHERE id = ?",
               "https://u.org/wikipedia/commons/a/a9/Vue_de_Lyon.jpg", a);
    c.executer(
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue, url_miniature) VALUES ('Lyon', 'R', 'R', 't2', 1, 1, ?, 'fr', ?)",
        article,
        "https://u.org/wikipedia/commons/thumb/a/a9/Vue_de_Lyon.jpg/330px-Vue_de_Lyon.jpg");
    std::int64_t b = c.dernier_id();
    // Same article but another image: it must receive nothing, hence only two entries in the
    // expected text.
    c.executer(
        "INSERT INTO cartes (titre, rarete, rarete_tiree, tire_le, vues_moyenne, vues_total, "
        "url_article, langue, url_image) VALUES ('Lyon', 'R', 'R', 't3', 1, 1, ?, 'fr', ?)",
        article, "https://u.org/wikipedia/commons/a/a9/Autre.jpg");
    // The framing is stored under the reduced key. The original address of the first card and the
    // thumbnail address of the second both lead to vue_de_lyon.jpg, so this single row has to
    // become two.
    c.executer("INSERT INTO cadrage_image VALUES (?, 'vue_de_lyon.jpg', 1.5, 30, 40, 0.75)",
               article);
    migrer(c);
    EXPECT_EQ(
        c.valeur<std::string>("SELECT group_concat(carte_id || ':' || zoom || ':' || x || ':' "
                              "|| y || ':' || ratio, ' ') FROM (SELECT * FROM cadrage_carte "
                              "ORDER BY carte_id)"),
        std::to_string(a) + ":1.5:30.0:40.0:0.75 " + std::to_string(b) + ":1.5:30.0:40.0:0.75");
}

TEST_F(Migrations, UneVersionQuiEchoueEstAnnuleeEntiereEtReprise) {
    Connexion c = ancienne(11);
    // L'insertion de la ligne des jetons (deuxième étape de la version 12) est interdite.
    sqlite3_set_authorizer(
        c.poignee(),
        [](void*, int action, const char* table, const char*, const char*, const char*) {
            // SQLite consults this function while preparing a statement, and a denial makes the
            // preparation fail. The table name can be null for some actions, so it is tested
            // before a string is built from it.
            bool interdit =
                action == SQLITE_INSERT && table && std::string(table) == "ouverture_jetons";
            return interdit ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    EXPECT_THROW(migrer(c), ErreurBase);
    // Nothing of version 12 may remain: neither the number, nor the mark, nor the table created by
    // the step before the failing one.
    EXPECT_EQ(entier(c, "PRAGMA user_version"), 11);
    EXPECT_EQ(entier(c, "PRAGMA application_id"), 0);
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'ouverture_jetons'"), 0);
    // The ban has to be lifted first, or the second attempt would stop at the same insertion. It
    // then runs on the same connection, which shows that the failure left no open transaction in
    // the way.
    sqlite3_set_authorizer(c.poignee(), nullptr, nullptr);
    migrer(c);
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM ouverture_jetons"), 1);
}

// Une base sans version qui porte déjà les tables d'un autre programme n'est pas adoptée (notre
// schéma s'y ajoutait) : elle est mise de côté et, sans copie, une collection neuve la remplace.
TEST_F(Migrations, UneBaseVideDUnAutreProgrammeEstMiseDeCote) {
    // The second table bears the name of one of ours with different columns: a matching name must
    // not be enough for the file to be adopted.
    for (const char* table :
         {"CREATE TABLE notes (texte TEXT)", "CREATE TABLE cartes (nom TEXT)"}) {
        SCOPED_TRACE(table);
        // The previous round left a new collection here. Its connections are closed, so SQLite has
        // already folded in and removed the journal, and deleting the main file is enough to start
        // again.
        fs::remove(collection.fichier_base());
        {
            // Opened bare and given one table, the file keeps SQLite's default version 0, like a
            // file from another program.
            Connexion c = Connexion::ouvrir(collection.fichier_base());
            c.executer(table);
        }
        // Starts before the opening, which is when the console announces that the file was set
        // aside.
        testing::internal::CaptureStdout();
        {
            Connexion c = connexion();
            EXPECT_EQ(entier(c, "PRAGMA user_version"), 21);
            EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'notes'"), 0);
        }
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("(ce fichier n'est pas une base Tessilombe)"), std::string::npos)
            << console;
    }
}

// --- Lignes de réglages ----------------------------------------------------------------------

TEST(LignesDeReglages, LectureEtEcritures) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    EXPECT_FALSE(lire_parametre_brut(c, "ABSENT"));

    // The value is kept as raw JSON text: the inner quotes are part of what is stored and must
    // come back unchanged.
    ecrire_parametre_brut(c, "ui.tri", R"("vues-desc")");
    auto preference = lire_parametre_brut(c, "ui.tri");
    // Fatal, since the next lines dereference the result.
    ASSERT_TRUE(preference);
    EXPECT_EQ(preference->valeur, R"("vues-desc")");
    EXPECT_FALSE(preference->defaut);

    ecrire_parametre_brut(c, "TITRE_TAILLE", "40", "40");
    // A second write replaces both the value and its starting value: 40/40 becomes 42/41.
    ecrire_parametre_brut(c, "TITRE_TAILLE", "42", "41");
    EXPECT_EQ(lire_parametre_brut(c, "TITRE_TAILLE")->defaut, "41");
    EXPECT_EQ(lire_parametre_brut(c, "TITRE_TAILLE")->valeur, "42");
    // Sans valeur de départ, l'ancienne disparaît.
    ecrire_parametre_brut(c, "TITRE_TAILLE", "43");
    EXPECT_FALSE(lire_parametre_brut(c, "TITRE_TAILLE")->defaut);
    std::string maj =
        c.valeur<std::string>("SELECT maj_le FROM parametres WHERE cle = 'TITRE_TAILLE'").value();
    // The expected form is like 2026-03-01T14:05:09+01:00: ten characters of date, the T at index
    // 10, eight of time and six of offset, 25 in all.
    EXPECT_EQ(maj.size(), 25u) << maj;
    EXPECT_EQ(maj[10], 'T');
}

TEST(LignesDeReglages, UnLotEstToutOuRien) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    ecrire_parametre_brut(c, "A", "1", "1");
    // The third key has 101 characters and is refused after two valid rows. A must keep its old
    // value and B must not exist, so the whole batch is undone.
    EXPECT_THROW(ecrire_parametres_bruts(c, {{"A", "2", "2"},
                                             {"B", "3", std::nullopt},
                                             {std::string(101, 'C'), "4", std::nullopt}}),
                 ErreurBase);
    EXPECT_EQ(lire_parametre_brut(c, "A")->valeur, "1");
    EXPECT_FALSE(lire_parametre_brut(c, "B"));

    // B appears twice: the last value wins, without a uniqueness error. The rows of a batch also
    // share one timestamp, hence the single distinct maj_le.
    ecrire_parametres_bruts(c,
                            {{"B", "1", std::nullopt}, {"C", "2", "2"}, {"B", "3", std::nullopt}});
    EXPECT_EQ(lire_parametre_brut(c, "B")->valeur, "3");
    EXPECT_EQ(entier(c, "SELECT COUNT(DISTINCT maj_le) FROM parametres WHERE cle IN ('B', 'C')"),
              1);
    // An empty batch is accepted and changes nothing: A, B and C remain.
    ecrire_parametres_bruts(c, {});
    EXPECT_EQ(entier(c, "SELECT COUNT(*) FROM parametres"), 3);

    // La limite de longueur compte des caractères, pas des octets.
    std::string accents;
    // 100000 characters but 200000 bytes, accepted; 100001 plain x are refused, and the failed
    // write must leave the previous text in place.
    for (int i = 0; i < 100000; ++i) accents += "é";
    ecrire_parametre_brut(c, "long", accents);
    EXPECT_THROW(ecrire_parametre_brut(c, "long", std::string(100001, 'x')), ErreurBase);
    EXPECT_EQ(lire_parametre_brut(c, "long")->valeur, accents);

    // Une écriture ne s'ouvre pas dans une transaction déjà ouverte.
    Transaction ouverte(c);
    EXPECT_THROW(ecrire_parametre_brut(c, "D", "1"), ErreurBase);
}

TEST(LignesDeReglages, LaListeDecodeChaqueValeur) {
    CollectionTemporaire collection;
    Connexion c = connexion_rapide();
    EXPECT_TRUE(lister_parametres(c).empty());
    // The starting value "null" given for POIDS must not show in the list, which holds current
    // values only.
    ecrire_parametres_bruts(c, {{"ui.tri", R"("date-asc")", std::nullopt},
                                {"POIDS", R"({"R": 3})", "null"},
                                {"PALIERS", R"([["R", 0, "Rare"]])", std::nullopt}});
    // The JSON library sorts object keys by bytes, so capitals come before ui.tri whatever the
    // order of insertion. Values come out decoded, as arrays, objects or strings, not as quoted
    // text.
    EXPECT_EQ(lister_parametres(c).dump(),
              R"({"PALIERS":[["R",0,"Rare"]],"POIDS":{"R":3},"ui.tri":"date-asc"})");
    // Writing does not check that the text is JSON. The error appears on listing, where one
    // unreadable row makes the whole call throw instead of being skipped.
    ecrire_parametre_brut(c, "abime", "{pas du json");
    EXPECT_THROW(lister_parametres(c), nlohmann::json::parse_error);
}
