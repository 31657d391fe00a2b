// Objets du fichier hors du schéma numéroté, pour que les comptes d'un paquet et les recherches ne
// relisent pas toute la collection : des compteurs, des empreintes de signatures et les textes
// normalisés des cartes tenus par des déclencheurs, et des index partiels pour les comptes qui
// restent des requêtes. Ils sont créés au démarrage quand il en manque un, sans toucher à la
// version du schéma : une version plus ancienne du programme garde le même fichier, et ses
// écritures font jouer les mêmes déclencheurs (en SQL simple, sans fonction du programme, donc
// sûrs avec trusted_schema éteint).
//
//   cartes_par_rang      nombre de cartes hors corbeille par rang (une ligne par rang présent) ;
//   signatures_cartes    par carte : empreinte de sa signature (NULL : à recalculer, voir
//                        base/signatures_stockees.cpp) et marque hors corbeille ;
//   signatures_groupes   nombre de cartes hors corbeille par empreinte : un groupe de doublons
//                        est une empreinte comptée au moins deux fois ;
//   textes_cartes        par carte : marque hors corbeille et clés de comparaison du titre, du
//                        sous-titre et de l'introduction (titre NULL : à recalculer, voir
//                        base/textes_stockes.cpp) ;
//   textes_trigrammes    index FTS5 des trigrammes des clés du titre et du sous-titre, pour les
//                        cartes hors corbeille dont les clés sont calculées ;
//                        textes_trigrammes_a_refaire : les cartes dont les trigrammes sont à
//                        refaire (voir base/textes_stockes.cpp) ;
//   categories_liens     nombre de liens de chaque catégorie, corbeille comprise (le compte
//                        d'une catégorie en retire ceux des cartes à la corbeille, voir
//                        base/categories.cpp) ;
//   cartes_liens         nombre de liens de chaque carte rangée, corbeille comprise (le compte
//                        des cartes sans catégorie, voir base/comptes.cpp) ;
//   situations_cartes    par carte hors corbeille : ce qui la met à part de « sans catégorie »,
//                        en bits (1 animée, 2 sans illustration, 4 doublon, 8 rangée dans une
//                        catégorie), refait à chaque écriture qui peut le changer ;
//   cartes_par_situation nombre de cartes de `situations_cartes` par valeur de ces bits : le
//                        compte sans catégorie, quels que soient les bandeaux automatiques
//                        allumés, et ceux des bandeaux eux-mêmes (voir base/comptes.cpp) ;
//   cartes_stats_a_completer, cartes_sans_vues
//                        index partiels des deux files du travailleur des statistiques (voir
//                        base/reserve_file_stats.cpp) : leurs comptes, que montre la page de
//                        configuration, ne lisent que les cartes de la file, jamais les lignes
//                        entières de la collection derrière leur code QR.
//
// Une carte ajoutée, ou dont un champ de la signature (textes, rang, image, cadrage) change, a son
// empreinte remise à NULL, et ses clés de textes quand un texte change ; la corbeille ne change
// que les marques ; une carte supprimée perd ses lignes. Les objets vont par groupes : quand un
// objet manque, son groupe est refait depuis les cartes, sans toucher aux autres.
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/http.hpp"

namespace tessilombe::base {

namespace {

enum class Genre { Table, TableVirtuelle, Index, Declencheur };

struct Objet {
    Genre genre;
    std::string_view nom;  // sert aussi au test de présence
    std::string_view sql;
};

// Un compteur `table (cle, n)` : une ligne par valeur comptée, ôtée quand elle tombe à zéro.
#define COMPTE_PLUS(table, cle, valeur)                                           \
    "INSERT INTO " table " (" cle ", n) VALUES (" valeur ", 1) ON CONFLICT (" cle \
    ") DO UPDATE SET n = n + 1; "
#define COMPTE_MOINS(table, cle, valeur)                                                          \
    "UPDATE " table " SET n = n - 1 WHERE " cle " = " valeur "; DELETE FROM " table " WHERE " cle \
    " = " valeur " AND n <= 0; "

constexpr Objet COMPTEURS[] = {
    {Genre::Table, "cartes_par_rang",
     "CREATE TABLE cartes_par_rang (rarete TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID"},
    {Genre::Declencheur, "cartes_rang_ajout",
     "CREATE TRIGGER cartes_rang_ajout AFTER INSERT ON cartes WHEN NEW.supprime_le IS NULL "
     "BEGIN " COMPTE_PLUS("cartes_par_rang", "rarete", "NEW.rarete") "END"},
    {Genre::Declencheur, "cartes_rang_retrait",
     "CREATE TRIGGER cartes_rang_retrait AFTER DELETE ON cartes WHEN OLD.supprime_le IS NULL "
     "BEGIN " COMPTE_MOINS("cartes_par_rang", "rarete", "OLD.rarete") "END"},
    {Genre::Declencheur, "cartes_rang_change",
     "CREATE TRIGGER cartes_rang_change AFTER UPDATE OF rarete, supprime_le ON cartes BEGIN "
     "UPDATE cartes_par_rang SET n = n - 1 WHERE OLD.supprime_le IS NULL AND rarete = OLD.rarete; "
     "DELETE FROM cartes_par_rang WHERE OLD.supprime_le IS NULL AND rarete = OLD.rarete "
     "AND n <= 0; "
     "INSERT INTO cartes_par_rang (rarete, n) SELECT NEW.rarete, 1 WHERE NEW.supprime_le IS NULL "
     "ON CONFLICT (rarete) DO UPDATE SET n = n + 1; END"},
    // Les empreintes des signatures et leurs groupes.
    {Genre::Table, "signatures_cartes",
     "CREATE TABLE signatures_cartes (carte_id INTEGER PRIMARY KEY, sig BLOB, "
     "actif INTEGER NOT NULL CHECK (actif IN (0, 1)))"},
    {Genre::Index, "signatures_cartes_a_refaire",
     "CREATE INDEX signatures_cartes_a_refaire ON signatures_cartes (carte_id) WHERE sig IS NULL"},
    {Genre::Index, "signatures_cartes_sig",
     "CREATE INDEX signatures_cartes_sig ON signatures_cartes (sig)"},
    {Genre::Table, "signatures_groupes",
     "CREATE TABLE signatures_groupes (sig BLOB PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID"},
    // Les groupes de doublons et leur taille, lus sans toucher aux groupes d'une seule carte.
    {Genre::Index, "signatures_groupes_nombre",
     "CREATE INDEX signatures_groupes_nombre ON signatures_groupes (n, sig) WHERE n > 1"},
    // Le nombre de cartes de chaque empreinte suit les lignes de `signatures_cartes`.
    {Genre::Declencheur, "signatures_plus",
     "CREATE TRIGGER signatures_plus AFTER INSERT ON signatures_cartes "
     "WHEN NEW.sig IS NOT NULL AND NEW.actif = 1 BEGIN " COMPTE_PLUS("signatures_groupes", "sig",
                                                                     "NEW.sig") "END"},
    {Genre::Declencheur, "signatures_moins",
     "CREATE TRIGGER signatures_moins AFTER DELETE ON signatures_cartes "
     "WHEN OLD.sig IS NOT NULL AND OLD.actif = 1 BEGIN " COMPTE_MOINS("signatures_groupes", "sig",
                                                                      "OLD.sig") "END"},
    {Genre::Declencheur, "signatures_change",
     "CREATE TRIGGER signatures_change AFTER UPDATE OF sig, actif ON signatures_cartes BEGIN "
     "UPDATE signatures_groupes SET n = n - 1 "
     "WHERE OLD.sig IS NOT NULL AND OLD.actif = 1 AND sig = OLD.sig; "
     "DELETE FROM signatures_groupes WHERE OLD.sig IS NOT NULL AND sig = OLD.sig AND n <= 0; "
     "INSERT INTO signatures_groupes (sig, n) SELECT NEW.sig, 1 "
     "WHERE NEW.sig IS NOT NULL AND NEW.actif = 1 ON CONFLICT (sig) DO UPDATE SET n = n + 1; "
     "END"},
    // Les cartes et leurs cadrages tiennent `signatures_cartes`.
    {Genre::Declencheur, "cartes_signature_ajout",
     "CREATE TRIGGER cartes_signature_ajout AFTER INSERT ON cartes BEGIN "
     "INSERT INTO signatures_cartes (carte_id, sig, actif) "
     "VALUES (NEW.id, NULL, NEW.supprime_le IS NULL) "
     "ON CONFLICT (carte_id) DO UPDATE SET sig = NULL, actif = excluded.actif; END"},
    {Genre::Declencheur, "cartes_signature_champs",
     "CREATE TRIGGER cartes_signature_champs AFTER UPDATE OF titre, rarete, description, intro, "
     "surnom, personnalisee, url_image, url_miniature ON cartes BEGIN "
     "UPDATE signatures_cartes SET sig = NULL WHERE carte_id = NEW.id; END"},
    {Genre::Declencheur, "cartes_signature_corbeille",
     "CREATE TRIGGER cartes_signature_corbeille AFTER UPDATE OF supprime_le ON cartes BEGIN "
     "UPDATE signatures_cartes SET actif = (NEW.supprime_le IS NULL) WHERE carte_id = NEW.id; "
     "END"},
    {Genre::Declencheur, "cartes_signature_retrait",
     "CREATE TRIGGER cartes_signature_retrait AFTER DELETE ON cartes BEGIN "
     "DELETE FROM signatures_cartes WHERE carte_id = OLD.id; END"},
    {Genre::Declencheur, "cadrage_signature_ajout",
     "CREATE TRIGGER cadrage_signature_ajout AFTER INSERT ON cadrage_carte BEGIN "
     "UPDATE signatures_cartes SET sig = NULL WHERE carte_id = NEW.carte_id; END"},
    {Genre::Declencheur, "cadrage_signature_change",
     "CREATE TRIGGER cadrage_signature_change AFTER UPDATE ON cadrage_carte BEGIN "
     "UPDATE signatures_cartes SET sig = NULL WHERE carte_id IN (OLD.carte_id, NEW.carte_id); "
     "END"},
    {Genre::Declencheur, "cadrage_signature_retrait",
     "CREATE TRIGGER cadrage_signature_retrait AFTER DELETE ON cadrage_carte BEGIN "
     "UPDATE signatures_cartes SET sig = NULL WHERE carte_id = OLD.carte_id; END"},
    // Les comptes qui restent des requêtes ne lisent qu'un index de quelques entrées.
    {Genre::Index, "cartes_favorites",
     "CREATE INDEX cartes_favorites ON cartes (favori) WHERE supprime_le IS NULL"},
    {Genre::Index, "cartes_sans_illustration",
     "CREATE INDEX cartes_sans_illustration ON cartes (supprime_le) "
     "WHERE url_image IS NULL AND url_miniature IS NULL"},
    {Genre::Index, "cartes_gif_animees",
     "CREATE INDEX cartes_gif_animees ON cartes (supprime_le) WHERE gif_anime = 1"},
    // Les cartes faites à la main, que la collection montrée aux pairs retire de ses comptes :
    // « personnalisee = 1 AND supprime_le IS NULL » s'y cherche par sa première colonne, ce que
    // SQLite préfère à l'index des dates de corbeille, où presque toutes les cartes ont NULL.
    {Genre::Index, "cartes_faites_main",
     "CREATE INDEX cartes_faites_main ON cartes (supprime_le, rarete) WHERE personnalisee = 1"},
};

// Une carte dont un texte ou l'id change repart à refaire sous son nouvel id (le WHEN écarte les
// écritures qui remettent les mêmes textes).
#define TEXTES_A_REFAIRE                                                                    \
    "INSERT INTO textes_cartes (carte_id, actif) VALUES (NEW.id, NEW.supprime_le IS NULL) " \
    "ON CONFLICT (carte_id) DO UPDATE SET actif = excluded.actif, titre = NULL, "           \
    "description = NULL, intro = NULL; "

constexpr Objet TEXTES[] = {
    {Genre::Table, "textes_cartes",
     "CREATE TABLE textes_cartes (carte_id INTEGER PRIMARY KEY, "
     "actif INTEGER NOT NULL CHECK (actif IN (0, 1)), titre TEXT, description TEXT, intro TEXT)"},
    {Genre::Index, "textes_cartes_a_refaire",
     "CREATE INDEX textes_cartes_a_refaire ON textes_cartes (carte_id) WHERE titre IS NULL"},
    // Une recherche dans le titre et le sous-titre ne lit que cet index, pas les introductions.
    {Genre::Index, "textes_cartes_courts",
     "CREATE INDEX textes_cartes_courts ON textes_cartes (actif, titre, description)"},
    {Genre::Declencheur, "cartes_textes_ajout",
     "CREATE TRIGGER cartes_textes_ajout AFTER INSERT ON cartes BEGIN " TEXTES_A_REFAIRE "END"},
    {Genre::Declencheur, "cartes_textes_champs",
     "CREATE TRIGGER cartes_textes_champs AFTER UPDATE OF id, titre, description, intro ON cartes "
     "WHEN OLD.id IS NOT NEW.id OR OLD.titre IS NOT NEW.titre "
     "OR OLD.description IS NOT NEW.description OR OLD.intro IS NOT NEW.intro BEGIN "
     "DELETE FROM textes_cartes WHERE carte_id = OLD.id; " TEXTES_A_REFAIRE "END"},
    {Genre::Declencheur, "cartes_textes_corbeille",
     "CREATE TRIGGER cartes_textes_corbeille AFTER UPDATE OF supprime_le ON cartes BEGIN "
     "UPDATE textes_cartes SET actif = (NEW.supprime_le IS NULL) WHERE carte_id = NEW.id; END"},
    {Genre::Declencheur, "cartes_textes_retrait",
     "CREATE TRIGGER cartes_textes_retrait AFTER DELETE ON cartes BEGIN "
     "DELETE FROM textes_cartes WHERE carte_id = OLD.id; END"},
};

#undef TEXTES_A_REFAIRE

// Les trigrammes des clés du titre et du sous-titre des cartes hors corbeille (FTS5), pour trouver
// sans tout lire les cartes qui contiennent un mot de trois caractères ou plus. Les clés y sont
// en minuscules ASCII et l'index distingue la casse : un mot y est trouvé exactement quand LIKE le
// trouverait (LIKE ne confond que les lettres ASCII). Une écriture dans une table virtuelle depuis
// un déclencheur est refusée avec trusted_schema éteint : les déclencheurs ne notent que les
// cartes dont une ligne de `textes_cartes` bouge, et le programme refait leurs trigrammes avant
// une recherche (base/textes_stockes.cpp). L'index garde sa copie des clés, ce qui lui permet
// d'ôter une carte par son id, quoi que soient devenues ses clés.
#define TRIGRAMMES_A_REFAIRE(id) \
    "INSERT OR IGNORE INTO textes_trigrammes_a_refaire (carte_id) VALUES (" id "); "

constexpr Objet TRIGRAMMES[] = {
    {Genre::TableVirtuelle, "textes_trigrammes",
     "CREATE VIRTUAL TABLE textes_trigrammes USING fts5(titre, description, "
     "tokenize = 'trigram case_sensitive 1', columnsize = 0)"},
    {Genre::Table, "textes_trigrammes_a_refaire",
     "CREATE TABLE textes_trigrammes_a_refaire (carte_id INTEGER PRIMARY KEY)"},
    {Genre::Declencheur, "textes_trigrammes_ajout",
     "CREATE TRIGGER textes_trigrammes_ajout AFTER INSERT ON textes_cartes "
     "BEGIN " TRIGRAMMES_A_REFAIRE("NEW.carte_id") "END"},
    {Genre::Declencheur, "textes_trigrammes_change",
     "CREATE TRIGGER textes_trigrammes_change AFTER UPDATE OF carte_id, actif, titre, "
     "description ON textes_cartes WHEN OLD.carte_id IS NOT NEW.carte_id "
     "OR OLD.actif IS NOT NEW.actif OR OLD.titre IS NOT NEW.titre "
     "OR OLD.description IS NOT NEW.description "
     "BEGIN " TRIGRAMMES_A_REFAIRE("OLD.carte_id") TRIGRAMMES_A_REFAIRE("NEW.carte_id") "END"},
    {Genre::Declencheur, "textes_trigrammes_retrait",
     "CREATE TRIGGER textes_trigrammes_retrait AFTER DELETE ON textes_cartes "
     "BEGIN " TRIGRAMMES_A_REFAIRE("OLD.carte_id") "END"},
};

#undef TRIGRAMMES_A_REFAIRE

// Les liens seuls, sans l'état de leur carte, comptés par catégorie et par carte : la
// suppression d'une carte ou d'une catégorie retire ses liens par la cascade, qui fait jouer ces
// déclencheurs. Un compteur `table (cle, n)` des liens de `cartes_categories` par `cle`.
// clang-format off
#define COMPTE_DES_LIENS(table, cle)                                                         \
    {Genre::Table, table,                                                                    \
     "CREATE TABLE " table " (" cle " INTEGER PRIMARY KEY, n INTEGER NOT NULL)"},            \
    {Genre::Declencheur, table "_ajout",                                                     \
     "CREATE TRIGGER " table "_ajout AFTER INSERT ON cartes_categories "                     \
     "BEGIN " COMPTE_PLUS(table, cle, "NEW." cle) "END"},                                    \
    {Genre::Declencheur, table "_retrait",                                                   \
     "CREATE TRIGGER " table "_retrait AFTER DELETE ON cartes_categories "                   \
     "BEGIN " COMPTE_MOINS(table, cle, "OLD." cle) "END"},                                   \
    {Genre::Declencheur, table "_change",                                                    \
     "CREATE TRIGGER " table "_change AFTER UPDATE OF " cle " ON cartes_categories "         \
     "BEGIN " COMPTE_MOINS(table, cle, "OLD." cle) COMPTE_PLUS(table, cle, "NEW." cle) "END"}
// clang-format on

constexpr Objet LIENS[] = {COMPTE_DES_LIENS("categories_liens", "categorie_id"),
                           COMPTE_DES_LIENS("cartes_liens", "carte_id")};

// Les bits d'une carte `c` dans `situations_cartes`. Animée et sans illustration reprennent les
// conditions de leurs filtres ; doublon, l'empreinte stockée comptée au moins deux fois, comme la
// liste des doublons (une empreinte à refaire ne compte pas encore : les comptes la calculent
// d'abord, et son écriture refait les bits).
const std::string SQL_SITUATION =
    "(COALESCE(" + std::string(SQL_GIF) +
    " AND c.gif_anime = 1, 0) | ((c.url_image IS NULL AND c.url_miniature IS NULL) << 1) | "
    "(EXISTS (SELECT 1 FROM signatures_cartes s JOIN signatures_groupes g ON g.sig = s.sig "
    "WHERE s.carte_id = c.id AND s.actif = 1 AND g.n > 1) << 2) | "
    "(EXISTS (SELECT 1 FROM cartes_categories x WHERE x.carte_id = c.id) << 3))";

// Chaque écriture d'une donnée dont dépendent les bits refait ceux des cartes touchées (`ids`,
// une liste SQL) une fois la donnée écrite : effacés, puis recalculés pour celles qui existent
// hors corbeille. L'ordre des déclencheurs d'une même écriture n'y change donc rien.
struct Refaire {
    std::string_view nom;
    std::string_view quand;
    std::string_view ids;
};

// Les membres d'un groupe de doublons changent de bit quand leur groupe passe le seuil de deux.
#define MEMBRES_DU_GROUPE "SELECT carte_id FROM signatures_cartes WHERE sig = NEW.sig"

constexpr Refaire REFAIRE_SITUATIONS[] = {
    {"situations_carte_ajout", "AFTER INSERT ON cartes", "NEW.id"},
    {"situations_carte_retrait", "AFTER DELETE ON cartes", "OLD.id"},
    {"situations_carte_change",
     "AFTER UPDATE OF id, supprime_le, gif_anime, url_image, url_miniature ON cartes",
     "OLD.id, NEW.id"},
    {"situations_lien_ajout", "AFTER INSERT ON cartes_categories", "NEW.carte_id"},
    {"situations_lien_retrait", "AFTER DELETE ON cartes_categories", "OLD.carte_id"},
    {"situations_lien_change", "AFTER UPDATE OF carte_id ON cartes_categories",
     "OLD.carte_id, NEW.carte_id"},
    {"situations_signature_change",
     "AFTER UPDATE OF sig, actif ON signatures_cartes "
     "WHEN OLD.sig IS NOT NEW.sig OR OLD.actif IS NOT NEW.actif",
     "OLD.carte_id, NEW.carte_id"},
    {"situations_signature_retrait", "AFTER DELETE ON signatures_cartes", "OLD.carte_id"},
    {"situations_groupe_ajout", "AFTER INSERT ON signatures_groupes WHEN NEW.n > 1",
     MEMBRES_DU_GROUPE},
    {"situations_groupe_change",
     "AFTER UPDATE OF n ON signatures_groupes WHEN (OLD.n > 1) IS NOT (NEW.n > 1)",
     MEMBRES_DU_GROUPE},
};

#undef MEMBRES_DU_GROUPE

std::string refaire_situations(std::string_view ids) {
    return "DELETE FROM situations_cartes WHERE carte_id IN (" + std::string(ids) +
           "); INSERT INTO situations_cartes (carte_id, situation) SELECT c.id, " + SQL_SITUATION +
           " FROM cartes c WHERE c.id IN (" + std::string(ids) + ") AND c.supprime_le IS NULL; ";
}

const std::vector<std::string>& sql_refaire_situations() {
    static const std::vector<std::string> sql = [] {
        std::vector<std::string> textes;
        for (const Refaire& r : REFAIRE_SITUATIONS)
            textes.push_back("CREATE TRIGGER " + std::string(r.nom) + " " + std::string(r.quand) +
                             " BEGIN " + refaire_situations(r.ids) + "END");
        return textes;
    }();
    return sql;
}

const std::vector<Objet>& objets_situations() {
    static const std::vector<Objet> objets = [] {
        std::vector<Objet> liste = {
            {Genre::Table, "situations_cartes",
             "CREATE TABLE situations_cartes (carte_id INTEGER PRIMARY KEY, "
             "situation INTEGER NOT NULL)"},
            {Genre::Table, "cartes_par_situation",
             "CREATE TABLE cartes_par_situation (situation INTEGER PRIMARY KEY, "
             "n INTEGER NOT NULL)"},
            {Genre::Declencheur, "cartes_par_situation_ajout",
             "CREATE TRIGGER cartes_par_situation_ajout AFTER INSERT ON situations_cartes "
             "BEGIN " COMPTE_PLUS("cartes_par_situation", "situation", "NEW.situation") "END"},
            {Genre::Declencheur, "cartes_par_situation_retrait",
             "CREATE TRIGGER cartes_par_situation_retrait AFTER DELETE ON situations_cartes "
             "BEGIN " COMPTE_MOINS("cartes_par_situation", "situation", "OLD.situation") "END"},
        };
        for (std::size_t i = 0; i < std::size(REFAIRE_SITUATIONS); ++i)
            liste.push_back(
                {Genre::Declencheur, REFAIRE_SITUATIONS[i].nom, sql_refaire_situations()[i]});
        return liste;
    }();
    return objets;
}

// Les conditions de ces index reprennent mot pour mot celles des files : SQLite ne prend un index
// partiel que si la requête contient chacune de ses conditions.
constexpr Objet FILES_STATS[] = {
    {Genre::Index, "cartes_stats_a_completer",
     "CREATE INDEX cartes_stats_a_completer ON cartes (stats_essais) WHERE supprime_le IS NULL "
     "AND personnalisee = 0 AND (nb_langues IS NULL OR taille_octets IS NULL OR nb_revisions IS "
     "NULL OR nb_liens_entrants IS NULL)"},
    {Genre::Index, "cartes_sans_vues",
     "CREATE INDEX cartes_sans_vues ON cartes (langue, id) WHERE supprime_le IS NULL AND "
     "personnalisee = 0 AND vues_total = 0"},
};

#undef COMPTE_DES_LIENS
#undef COMPTE_PLUS
#undef COMPTE_MOINS

using Noms = std::set<std::string, std::less<>>;

// Les noms de tous les objets du fichier, en une lecture.
Noms objets_presents(Connexion& conn) {
    Noms noms;
    Requete requete = conn.preparer("SELECT name FROM sqlite_schema");
    while (requete.avancer()) noms.insert(requete.texte(0));
    return noms;
}

void remplir_compteurs(Connexion& conn) {
    conn.executer(
        "INSERT INTO cartes_par_rang (rarete, n) SELECT rarete, COUNT(*) FROM cartes "
        "WHERE supprime_le IS NULL GROUP BY rarete");
    conn.executer(
        "INSERT INTO signatures_cartes (carte_id, sig, actif) SELECT id, NULL, "
        "supprime_le IS NULL FROM cartes");
    interne::calculer_signatures(conn);
}

void remplir_textes(Connexion& conn) {
    conn.executer(
        "INSERT INTO textes_cartes (carte_id, actif) SELECT id, supprime_le IS NULL FROM cartes");
    interne::calculer_textes(conn);
}

void remplir_trigrammes(Connexion& conn) {
    conn.executer(std::string(interne::TRIGRAMMES_DES_CLES) +
                  " WHERE t.titre IS NOT NULL AND t.actif = 1");
}

// Un index se remplit en se créant.
void sans_remplissage(Connexion&) {}

void remplir_liens(Connexion& conn) {
    conn.executer(
        "INSERT INTO categories_liens (categorie_id, n) SELECT categorie_id, COUNT(*) "
        "FROM cartes_categories GROUP BY categorie_id");
    conn.executer(
        "INSERT INTO cartes_liens (carte_id, n) SELECT carte_id, COUNT(*) FROM cartes_categories "
        "GROUP BY carte_id");
}

// Les empreintes à refaire le seront par les comptes, qui refont alors les bits de leurs cartes.
void remplir_situations(Connexion& conn) {
    conn.executer("INSERT INTO situations_cartes (carte_id, situation) SELECT c.id, " +
                  SQL_SITUATION + " FROM cartes c WHERE c.supprime_le IS NULL");
}

// Un groupe facultatif ne fait pas échouer le démarrage : un SQLite sans FTS5 s'en passe, et les
// recherches lisent alors toutes les clés.
enum class Besoin { Requis, Facultatif };

struct Groupe {
    std::span<const Objet> objets;
    void (*remplir)(Connexion&);
    Besoin besoin = Besoin::Requis;
};

// Les trigrammes suivent les clés des textes : leur groupe vient après.
const Groupe GROUPES[] = {{COMPTEURS, remplir_compteurs},
                          {TEXTES, remplir_textes},
                          {TRIGRAMMES, remplir_trigrammes, Besoin::Facultatif},
                          {LIENS, remplir_liens},
                          {objets_situations(), remplir_situations},
                          {FILES_STATS, sans_remplissage}};

bool tout_present(const Noms& presents, const Groupe& groupe) {
    for (const Objet& objet : groupe.objets)
        if (!presents.contains(objet.nom)) return false;
    return true;
}

// Un objet manquant laisse douter du reste de son groupe : le groupe est refait. Les index et les
// déclencheurs d'une table partent avec elle, pas ceux des cartes et des cadrages.
void refaire(Connexion& conn, const Groupe& groupe) {
    for (const Objet& objet : groupe.objets) {
        if (objet.genre == Genre::Table || objet.genre == Genre::TableVirtuelle)
            conn.executer("DROP TABLE IF EXISTS " + std::string(objet.nom));
        else if (objet.genre == Genre::Declencheur)
            conn.executer("DROP TRIGGER IF EXISTS " + std::string(objet.nom));
        else
            conn.executer("DROP INDEX IF EXISTS " + std::string(objet.nom));
    }
    for (const Objet& objet : groupe.objets) conn.executer(objet.sql);
    groupe.remplir(conn);
}

}  // namespace

namespace interne {

void assurer_annexes(Connexion& conn) {
    Noms presents = objets_presents(conn);
    for (const Groupe& groupe : GROUPES) {
        if (tout_present(presents, groupe)) continue;
        try {
            transaction(conn, [&] { refaire(conn, groupe); });
        } catch (const ErreurBase& erreur) {
            if (groupe.besoin == Besoin::Requis || erreur.dommage()) throw;
        }
        // Refaire un groupe peut emporter des objets d'un groupe suivant (les déclencheurs d'une
        // table refaite) : la liste se relit.
        presents = objets_presents(conn);
    }
}

}  // namespace interne

// Les tables cachées d'une table virtuelle FTS5 portent son nom suivi de « _data », « _idx »...
bool table_annexe(std::string_view nom) {
    for (const Groupe& groupe : GROUPES)
        for (const Objet& objet : groupe.objets) {
            if (objet.genre != Genre::Table && objet.genre != Genre::TableVirtuelle) continue;
            if (http::egal_sans_casse(objet.nom, nom)) return true;
            if (objet.genre != Genre::TableVirtuelle) continue;
            for (std::string_view suffixe : {"_data", "_idx", "_content", "_docsize", "_config"})
                if (http::egal_sans_casse(std::string(objet.nom) + std::string(suffixe), nom))
                    return true;
        }
    return false;
}

}  // namespace tessilombe::base
