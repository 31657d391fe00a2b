// Schéma de la collection et ses migrations numérotées. Le schéma n'est jamais créé d'un bloc : un
// fichier neuf (version 0) passe par les 21 versions comme un ancien reprend à la sienne, une
// version par transaction immédiate, avec son numéro validé en même temps que ses étapes. Une
// étape qui échoue annule toute sa version ; la suivante ouverture la reprend au début.
//
// Les contraintes du schéma répètent les règles des données (types, longueurs en caractères,
// valeurs permises, clés, suppressions en cascade) : une écriture qui les viole échoue.
#include <functional>
#include <string>
#include <variant>

#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"

namespace tessilombe::base {

namespace {

// Une étape : une instruction SQL sans paramètre, ou une procédure sur la connexion.
using Etape = std::variant<const char*, std::function<void(Connexion&)>>;

// Version 17 : chaque carte existante reprend le cadrage modèle de son article et de son image.
// La fonction est redéfinie ici pour marcher aussi sur une connexion sans nos fonctions SQL.
void reprendre_cadrages(Connexion& conn) {
    // SQLite resolves function names when it prepares a statement, so the registration has to come
    // before the INSERT that calls cle_image_sql. In the other order the statement would fail on
    // an unknown function and take the whole of version 17 down with it.
    conn.definir_fonction("cle_image_sql", 1, interne::cle_image_sql);
    // A card matches on its article and on the key of its image, the thumbnail standing in when
    // url_image is NULL. Since (url_article, image) is the primary key of cadrage_image, a card
    // finds at most one model and carte_id cannot be inserted twice. Two cards of the same article
    // with the same image each get their own copy, and a card without a model gets no row. Cards
    // with supprime_le set are copied too, as nothing filters them out. The ranges need no
    // conversion, because both tables take their CHECKs from CADRAGE.
    conn.executer(
        "INSERT INTO cadrage_carte (carte_id, zoom, x, y, ratio) SELECT c.id, k.zoom, k.x, k.y, "
        "k.ratio FROM cartes c JOIN cadrage_image k ON k.url_article = c.url_article AND k.image "
        "= cle_image_sql(COALESCE(c.url_image, c.url_miniature))");
}

// Colonnes communes aux cartes et à la réserve.
#define TEXTE_CARTE                                                                 \
    "titre TEXT NOT NULL CHECK (length(titre) BETWEEN 1 AND 500), "                 \
    "description TEXT CHECK (description IS NULL OR length(description) <= 2000), " \
    "intro TEXT CHECK (intro IS NULL OR length(intro) <= 20000), "                  \
    "rarete TEXT NOT NULL CHECK (length(rarete) BETWEEN 1 AND 10), "                \
    "rarete_tiree TEXT NOT NULL CHECK (length(rarete_tiree) BETWEEN 1 AND 10), "
// Both addresses may be NULL, which is why reprendre_cadrages goes through COALESCE. The fragment
// ends with a comma, so another column has to follow it: qr_svg in version 1, langue in version 5.
#define IMAGES_CARTE                                                          \
    "url_image TEXT CHECK (url_image IS NULL OR length(url_image) <= 2000), " \
    "url_miniature TEXT CHECK (url_miniature IS NULL OR length(url_miniature) <= 2000), "
// Zero is accepted but NULL is not, so a row cannot be stored with its views left unknown. The
// trailing comma again calls for a column after it.
#define VUES_CARTE                                           \
    "vues_moyenne REAL NOT NULL CHECK (vues_moyenne >= 0), " \
    "vues_total INTEGER NOT NULL CHECK (vues_total >= 0), "
// There is no trailing comma here: version 16 continues with a PRIMARY KEY clause, version 17
// closes the table at once. The ratio may be NULL because the rows version 16 copies from the
// older table have none. A bound changed here would reach only files that have yet to pass
// versions 16 and 17; the others keep the CHECK they were created with, so new bounds need a new
// version that rebuilds the tables.
#define CADRAGE                                              \
    "zoom REAL NOT NULL CHECK (zoom >= 0.1 AND zoom <= 4), " \
    "x REAL NOT NULL CHECK (x >= 0 AND x <= 100), "          \
    "y REAL NOT NULL CHECK (y >= 0 AND y <= 100), "          \
    "ratio REAL CHECK (ratio IS NULL OR (ratio >= 0.05 AND ratio <= 20))"
// Five separate columns that default to the empty text, so an INSERT into categories can leave
// them out and a reader never meets NULL.
#define METAS                                                      \
    "meta1 TEXT NOT NULL DEFAULT '' CHECK (length(meta1) <= 40), " \
    "meta2 TEXT NOT NULL DEFAULT '' CHECK (length(meta2) <= 40), " \
    "meta3 TEXT NOT NULL DEFAULT '' CHECK (length(meta3) <= 40), " \
    "meta4 TEXT NOT NULL DEFAULT '' CHECK (length(meta4) <= 40), " \
    "meta5 TEXT NOT NULL DEFAULT '' CHECK (length(meta5) <= 40), "
// SQLite requires the outer parentheses around a default that is an expression. It is evaluated at
// each insertion, in UTC, and its fixed width makes the order of the texts the order of the
// instants. It suits CREATE TABLE only: ALTER TABLE ADD COLUMN refuses a default in parentheses.
#define MAINTENANT_UTC "(strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))"
// The table's parenthesis is left open on purpose: version 7 closes it after adding UNIQUE
// (carte_id), version 8 closes it directly. `nom` must be a string literal, since the pieces are
// joined by the compiler. The primary key allows one card per slot, and deleting a card frees its
// slots. The vitrine number is not declared as a reference to the vitrines table, so SQLite does
// not tie the two together.
#define VITRINE_CARTES(nom)                                                \
    "CREATE TABLE " nom                                                    \
    " (vitrine INTEGER NOT NULL CHECK (vitrine >= 1), "                    \
    "emplacement INTEGER NOT NULL CHECK (emplacement >= 1), "              \
    "carte_id INTEGER NOT NULL REFERENCES cartes (id) ON DELETE CASCADE, " \
    "PRIMARY KEY (vitrine, emplacement)"
// Stops after the image column with a comma: the caller supplies the framing columns, the primary
// key and the closing parenthesis. Version 15 writes its own narrower zoom range, 1 to 4, while
// version 16 uses CADRAGE, so each row of the former satisfies the latter.
#define CADRAGE_IMAGE(nom)                                              \
    "CREATE TABLE " nom                                                 \
    " (url_article TEXT NOT NULL CHECK (length(url_article) <= 2000), " \
    "image TEXT NOT NULL CHECK (length(image) <= 500), "

// The position in the list gives the version: index 0 holds version 1, index 20 holds version 21.
// Inserting or removing an entry in the middle would shift the later ones, and files already
// numbered would then skip or replay steps. New versions go at the end, together with
// VERSION_SCHEMA.
const std::vector<std::vector<Etape>>& migrations() {
    // Built once, at the first call. A list that files have already passed is not run on them
    // again, so editing it would make new files differ from old ones. Versions 8 and 16 show how a
    // constraint is changed: SQLite's ALTER TABLE cannot drop a UNIQUE or loosen a CHECK, so a
    // table is created under a temporary name, filled, and renamed once the old one is dropped.
    // Indexes disappear with the dropped table, hence version 8 creates its index last.
    static const std::vector<std::vector<Etape>> MIGRATIONS = {
        // 1
        {"CREATE TABLE cartes (id INTEGER PRIMARY KEY AUTOINCREMENT, " TEXTE_CARTE
         "tire_le TEXT NOT NULL, " VUES_CARTE
         "url_article TEXT NOT NULL CHECK (length(url_article) <= 2000), " IMAGES_CARTE
         "qr_svg TEXT CHECK (qr_svg IS NULL OR length(qr_svg) <= 200000), "
         "langue TEXT NOT NULL CHECK (length(langue) BETWEEN 2 AND 12), "
         "favori INTEGER NOT NULL DEFAULT 0 CHECK (favori IN (0, 1)), "
         "cree_le TEXT NOT NULL DEFAULT " MAINTENANT_UTC ", "
         "UNIQUE (url_article, tire_le))",
         "CREATE INDEX cartes_tire_le ON cartes (tire_le DESC)",
         "CREATE INDEX cartes_rarete ON cartes (rarete)",
         "CREATE TABLE parametres (cle TEXT NOT NULL PRIMARY KEY CHECK (length(cle) BETWEEN 1 AND "
         "100), valeur TEXT NOT NULL CHECK (length(valeur) <= 100000), defaut TEXT, "
         "maj_le TEXT NOT NULL) WITHOUT ROWID"},
        // 2
        {"CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "nom TEXT NOT NULL CHECK (length(nom) BETWEEN 1 AND 40), "
         "cle TEXT NOT NULL UNIQUE CHECK (length(cle) BETWEEN 1 AND 200), "
         "couleur TEXT NOT NULL CHECK (length(couleur) = 7), " METAS
         "position INTEGER NOT NULL DEFAULT 0, "
         "cree_le TEXT NOT NULL DEFAULT " MAINTENANT_UTC ")",
         "CREATE TABLE cartes_categories ("
         "carte_id INTEGER NOT NULL REFERENCES cartes (id) ON DELETE CASCADE, "
         "categorie_id INTEGER NOT NULL REFERENCES categories (id) ON DELETE CASCADE, "
         "PRIMARY KEY (carte_id, categorie_id)) WITHOUT ROWID",
         "CREATE INDEX cartes_categories_categorie ON cartes_categories (categorie_id)"},
        // 3
        {"ALTER TABLE cartes ADD COLUMN supprime_le TEXT",
         "CREATE INDEX cartes_supprime_le ON cartes (supprime_le)"},
        // 4
        {"CREATE INDEX cartes_titre ON cartes (titre)"},
        // 5
        {"CREATE TABLE reserve (id INTEGER PRIMARY KEY AUTOINCREMENT, " TEXTE_CARTE VUES_CARTE
         "url_article TEXT NOT NULL CHECK (length(url_article) BETWEEN 1 AND 2000), " IMAGES_CARTE
         "langue TEXT NOT NULL CHECK (length(langue) BETWEEN 2 AND 12), "
         "prepare_le TEXT NOT NULL, UNIQUE (url_article))",
         "CREATE INDEX reserve_prepare_le ON reserve (prepare_le)",
         "CREATE TABLE reserve_requetes (instant REAL NOT NULL)",
         "CREATE INDEX reserve_requetes_instant ON reserve_requetes (instant)"},
        // 6
        {"ALTER TABLE cartes ADD COLUMN nb_langues INTEGER CHECK (nb_langues IS NULL OR "
         "nb_langues >= 0)",
         "ALTER TABLE cartes ADD COLUMN taille_octets INTEGER CHECK (taille_octets IS NULL OR "
         "taille_octets >= 0)",
         "ALTER TABLE cartes ADD COLUMN nb_revisions INTEGER CHECK (nb_revisions IS NULL OR "
         "nb_revisions >= 0)",
         "ALTER TABLE cartes ADD COLUMN revisions_plafonnees INTEGER NOT NULL DEFAULT 0 CHECK "
         "(revisions_plafonnees IN (0, 1))",
         "ALTER TABLE cartes ADD COLUMN nb_liens_entrants INTEGER CHECK (nb_liens_entrants IS "
         "NULL OR nb_liens_entrants >= 0)",
         "ALTER TABLE cartes ADD COLUMN stats_essais INTEGER NOT NULL DEFAULT 0",
         "ALTER TABLE reserve ADD COLUMN nb_langues INTEGER CHECK (nb_langues IS NULL OR "
         "nb_langues >= 0)",
         "ALTER TABLE reserve ADD COLUMN taille_octets INTEGER CHECK (taille_octets IS NULL OR "
         "taille_octets >= 0)",
         "ALTER TABLE reserve_requetes ADD COLUMN source TEXT NOT NULL DEFAULT 'reserve'"},
        // 7
        {"CREATE TABLE vitrines (position INTEGER PRIMARY KEY CHECK (position >= 1), "
         "titre TEXT NOT NULL DEFAULT '' CHECK (length(titre) <= 200))",
         VITRINE_CARTES("vitrine_cartes") ", UNIQUE (carte_id))"},
        // 8 : une carte peut désormais remplir plusieurs emplacements.
        {VITRINE_CARTES("vitrine_cartes_v8") ")",
         "INSERT INTO vitrine_cartes_v8 (vitrine, emplacement, carte_id) SELECT vitrine, "
         "emplacement, carte_id FROM vitrine_cartes",
         "DROP TABLE vitrine_cartes", "ALTER TABLE vitrine_cartes_v8 RENAME TO vitrine_cartes",
         "CREATE INDEX vitrine_cartes_carte ON vitrine_cartes (carte_id)"},
        // 9
        {"ALTER TABLE cartes ADD COLUMN personnalisee INTEGER NOT NULL DEFAULT 0 CHECK "
         "(personnalisee IN (0, 1))",
         "ALTER TABLE cartes ADD COLUMN surnom TEXT CHECK (surnom IS NULL OR length(surnom) <= "
         "200)",
         "ALTER TABLE cartes ADD COLUMN style_json TEXT CHECK (style_json IS NULL OR "
         "length(style_json) <= 2000)"},
        // 10
        {"CREATE TABLE p2p_pairs (id TEXT PRIMARY KEY CHECK (length(id) = 52), "
         "fiche_json TEXT NOT NULL CHECK (length(fiche_json) <= 3000), pseudo_cle TEXT, "
         "pseudo TEXT, collection TEXT NOT NULL DEFAULT '', "
         "nb_cartes INTEGER NOT NULL DEFAULT 0 CHECK (nb_cartes >= 0), "
         "profil INTEGER NOT NULL DEFAULT 0 CHECK (profil IN (0, 1)), "
         "collection_ok INTEGER NOT NULL DEFAULT 0 CHECK (collection_ok IN (0, 1)), "
         "t INTEGER NOT NULL, depuis INTEGER NOT NULL DEFAULT 0, vu_le INTEGER, "
         "echecs INTEGER NOT NULL DEFAULT 0, source TEXT)",
         "CREATE INDEX p2p_pairs_pseudo ON p2p_pairs (pseudo_cle)",
         "CREATE TABLE p2p_moi (id INTEGER PRIMARY KEY CHECK (id = 1), pseudo TEXT, "
         "pseudo_depuis INTEGER)",
         "INSERT INTO p2p_moi (id, pseudo, pseudo_depuis) VALUES (1, NULL, NULL)"},
        // 11
        {"ALTER TABLE reserve ADD COLUMN nb_revisions INTEGER CHECK (nb_revisions IS NULL OR "
         "nb_revisions >= 0)",
         "ALTER TABLE reserve ADD COLUMN revisions_plafonnees INTEGER NOT NULL DEFAULT 0 CHECK "
         "(revisions_plafonnees IN (0, 1))",
         "ALTER TABLE reserve ADD COLUMN nb_liens_entrants INTEGER CHECK (nb_liens_entrants IS "
         "NULL OR nb_liens_entrants >= 0)"},
        // 12
        {"CREATE TABLE ouverture_jetons (id INTEGER PRIMARY KEY CHECK (id = 1), "
         "jetons REAL NOT NULL CHECK (jetons >= 0), maj REAL NOT NULL)",
         "INSERT INTO ouverture_jetons (id, jetons, maj) VALUES (1, 1000, 0)"},
        // 13
        {"CREATE TABLE fullart (carte_id INTEGER PRIMARY KEY REFERENCES cartes (id) ON DELETE "
         "CASCADE, zuul TEXT NOT NULL DEFAULT '' CHECK (length(zuul) <= 120), "
         "gozer TEXT NOT NULL DEFAULT '' CHECK (length(gozer) <= 120), "
         "effets TEXT NOT NULL DEFAULT '' CHECK (length(effets) <= 120))"},
        // 14
        {"ALTER TABLE cartes ADD COLUMN gif_anime INTEGER CHECK (gif_anime IS NULL OR gif_anime "
         "IN (0, 1))",
         "CREATE TABLE image_retiree (carte_id INTEGER PRIMARY KEY REFERENCES cartes (id) ON "
         "DELETE CASCADE, image TEXT NOT NULL CHECK (length(image) <= 2000), "
         "miniature TEXT CHECK (miniature IS NULL OR length(miniature) <= 2000))"},
        // 15
        {CADRAGE_IMAGE("cadrage_image") "zoom REAL NOT NULL CHECK (zoom >= 1 AND zoom <= 4), "
                                        "x REAL NOT NULL CHECK (x >= 0 AND x <= 100), "
                                        "y REAL NOT NULL CHECK (y >= 0 AND y <= 100), "
                                        "PRIMARY KEY (url_article, image))"},
        // 16 : zoom jusqu'à 0.1 et rapport largeur/hauteur de l'image.
        {CADRAGE_IMAGE("cadrage_image_v16") CADRAGE ", PRIMARY KEY (url_article, image))",
         "INSERT INTO cadrage_image_v16 (url_article, image, zoom, x, y) SELECT url_article, "
         "image, zoom, x, y FROM cadrage_image",
         "DROP TABLE cadrage_image", "ALTER TABLE cadrage_image_v16 RENAME TO cadrage_image"},
        // 17
        {"CREATE TABLE cadrage_carte (carte_id INTEGER PRIMARY KEY REFERENCES cartes (id) ON "
         "DELETE CASCADE, " CADRAGE ")",
         reprendre_cadrages},
        // 18
        {"CREATE TABLE image_vue (url_article TEXT NOT NULL CHECK (length(url_article) <= 2000), "
         "cle TEXT NOT NULL CHECK (length(cle) <= 500), "
         "nom TEXT NOT NULL CHECK (length(nom) <= 200), "
         "image TEXT NOT NULL CHECK (length(image) <= 2000), "
         "miniature TEXT NOT NULL CHECK (length(miniature) <= 2000), "
         "largeur INTEGER NOT NULL DEFAULT 0, hauteur INTEGER NOT NULL DEFAULT 0, "
         "mineure INTEGER NOT NULL DEFAULT 0 CHECK (mineure IN (0, 1)), "
         "ordre INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (url_article, cle))"},
        // 19
        {"CREATE TABLE import_lot (id INTEGER PRIMARY KEY CHECK (id = 1), "
         "nom TEXT NOT NULL DEFAULT '' CHECK (length(nom) <= 200), "
         "etat TEXT NOT NULL CHECK (etat IN ('en_cours', 'interrompu', 'termine')), "
         "message TEXT NOT NULL DEFAULT '' CHECK (length(message) <= 400), "
         "pause REAL NOT NULL DEFAULT 2 CHECK (pause >= 0 AND pause <= 3600), "
         "ignorer_possedes INTEGER NOT NULL DEFAULT 1 CHECK (ignorer_possedes IN (0, 1)), "
         "cree_le TEXT NOT NULL, termine_le TEXT, duree_active REAL NOT NULL DEFAULT 0, "
         "requetes INTEGER NOT NULL DEFAULT 0, ralentissements INTEGER NOT NULL DEFAULT 0, "
         "sans_vues INTEGER NOT NULL DEFAULT 0)",
         "CREATE TABLE import_lot_titre (rang INTEGER PRIMARY KEY, "
         "titre TEXT NOT NULL CHECK (length(titre) <= 255), "
         "etat INTEGER NOT NULL DEFAULT 0 CHECK (etat IN (0, 1, 2, 3, 4, 5)))",
         "CREATE INDEX idx_import_lot_etat ON import_lot_titre (etat, rang)"},
        // 20
        {"ALTER TABLE cartes ADD COLUMN stats_maj_le TEXT CHECK (stats_maj_le IS NULL OR "
         "length(stats_maj_le) <= 40)"},
        // 21
        {"CREATE TABLE p2p_oublies (id TEXT PRIMARY KEY CHECK (length(id) = 52), t INTEGER NOT "
         "NULL)",
         "ALTER TABLE p2p_moi ADD COLUMN dernier_id TEXT CHECK (dernier_id IS NULL OR "
         "length(dernier_id) = 52)"},
    };
    // The reference stays valid as long as the program runs, so the loop in appliquer_version can
    // walk the list without copying it.
    return MIGRATIONS;
}

#undef TEXTE_CARTE
#undef IMAGES_CARTE
#undef VUES_CARTE
#undef CADRAGE
#undef METAS
#undef MAINTENANT_UTC
#undef VITRINE_CARTES
#undef CADRAGE_IMAGE

// Expects the file to be exactly at version - 1, because the steps rely on the tables left by the
// preceding versions; nothing here checks it, the order comes from migrer_jusqua.
void appliquer_version(Connexion& conn, int version) {
    // The steps and the number share one transaction because SQLite keeps user_version in the file
    // header, which rolls back with the rest. If the DROP of version 8 fails, for instance,
    // vitrine_cartes_v8 vanishes too and the file still says 7; were that table left behind, the
    // next attempt would stop at its CREATE TABLE.
    transaction(conn, [&] {
        // Version 17 reads index 16: first the creation of cadrage_carte, then reprendre_cadrages,
        // which fills it. A number outside the list makes at() throw instead of reading past the
        // end.
        for (const Etape& etape : migrations().at(static_cast<std::size_t>(version - 1))) {
            // get_if yields a null pointer when the step is a procedure, so this test alone picks
            // the branch. The pointer leads to the stored const char*, hence the dereference
            // below.
            if (const auto* sql = std::get_if<const char*>(&etape)) {
                conn.executer(*sql);
            } else {
                // The procedure runs on the same connection, inside the transaction already open.
                // It must not commit by itself, or its rows would be kept even if the version
                // number were never written.
                std::get<std::function<void(Connexion&)>>(etape)(conn);
            }
        }
        // Le numéro n'est pas une valeur liable : c'est un entier du programme, jamais une entrée.
        conn.executer("PRAGMA user_version = " + std::to_string(version));
    });
}

// A new file answers 0, SQLite's own default, and so starts at version 1 without a special case.
int version_du_fichier(Connexion& conn) {
    // SQLite stores user_version as a 32-bit integer, so narrowing the value to int loses nothing.
    return static_cast<int>(conn.valeur<std::int64_t>("PRAGMA user_version").value_or(0));
}

}  // namespace

namespace interne {

// Moves forward only: a file at or beyond `cible` is left as it is, without an error. A target
// beyond the last list would apply all the existing versions, then throw from at().
void migrer_jusqua(Connexion& conn, int cible) {
    // The number is read from the file once, then followed in the local variable; the two agree
    // because appliquer_version records the same number before it returns.
    for (int version = version_du_fichier(conn); version < cible;) {
        // The increment comes before the call: a file at 19 with a target of 21 runs version 20,
        // then 21. If 21 throws, the loop ends there and 20 stays committed, so the next opening
        // has only 21 left to do.
        appliquer_version(conn, ++version);
    }
}

}  // namespace interne

// Can be called at each opening: on a file already up to date no version runs, and only the
// application mark is written again.
void migrer(Connexion& conn) {
    int version = version_du_fichier(conn);
    // This check has to precede everything else. With a newer file the loop of migrer_jusqua would
    // simply do nothing, and the program would go on with a schema it does not know. An equal
    // version passes.
    if (version > VERSION_SCHEMA) {
        // Thrown before any write, so the file remains usable by the newer program; the message
        // gives both numbers.
        throw BaseTropRecente("la base est en version " + std::to_string(version) +
                              ", ce programme gère jusqu'à " + std::to_string(VERSION_SCHEMA) +
                              " : mets le programme à jour");
    }
    // VERSION_SCHEMA has to equal the length of the migrations list: larger, at() throws on the
    // missing version; smaller, the last ones are never applied.
    interne::migrer_jusqua(conn, VERSION_SCHEMA);
    // Written after the versions and outside their transactions, on each call. A run cut between
    // the last version and this line is therefore completed by the next one, even though no
    // version is left to apply.
    conn.executer("PRAGMA application_id = " + std::to_string(ID_APPLICATION));
}

}  // namespace tessilombe::base
