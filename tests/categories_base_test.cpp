/*
 * Exercises the storage of categories against a temporary database: saving a list, linking cards
 * by hand or by metas, listing and counting. The fixture plants cards and categories with plain
 * SQL, so a test can choose ids, positions and trash states directly, then the function under test
 * runs on the same connection. Results are read back through the listing functions or through
 * direct queries on the tables, so that a count can be checked against the rows behind it. Entries
 * to save are built by hand and reach the database without passing through the checks made on JSON
 * input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/refus.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using categories::CategorieVerifiee;
using categories::Metas;

namespace {

// La règle des metas que donnent les appelants du classement.
constexpr ChercherMetas METAS = categories::metas_trouvees;

// GoogleTest builds a new fixture object for each test, so the members below, card counter
// included, start afresh every time.
class MagasinDesCategories : public ::testing::Test {
  protected:
    // Must stay above the connection: members are built from top to bottom and destroyed in
    // reverse, so the collection is set up before the connection opens and outlives it.
    tests::CollectionTemporaire collection;
    Connexion conn = connexion_rapide();

    // Inserts a card directly and returns its id. The pre-incremented counter gives each card of a
    // test its own article address (the first ends in 1, the second in 2), even when titles
    // repeat. A card is in the trash when supprime_le holds a date; otherwise the column is NULL.
    std::int64_t carte(const std::string& titre,
                       std::optional<std::string> description = std::nullopt,
                       std::optional<std::string> intro = std::nullopt, bool corbeille = false) {
        conn.executer(
            "INSERT INTO cartes (titre, description, intro, rarete, rarete_tiree, tire_le, "
            "vues_moyenne, vues_total, url_article, langue, supprime_le) VALUES (?, ?, ?, 'C', "
            "'C', ?, 1, 30, ?, 'fr', ?)",
            titre, description, intro, "2026-01-01T10:00:00+01:00",
            "https://fr.wikipedia.org/wiki/" + std::to_string(++numero),
            corbeille ? std::optional<std::string>("2026-02-01T10:00:00+01:00") : std::nullopt);
        return conn.dernier_id();
    }

    // Inserts a category without going through enregistrer_categories. An empty id is bound as
    // NULL, which lets SQLite choose the number. The key is computed with normaliser, as the rows
    // must carry the same kind of key as saved ones. Position defaults to 0, so categories made
    // with the defaults tie and are listed by id.
    std::int64_t categorie(const std::string& nom, Metas metas = {},
                           std::optional<std::int64_t> id = {}, std::int64_t position = 0) {
        conn.executer(
            "INSERT INTO categories (id, nom, cle, couleur, meta1, meta2, meta3, meta4, meta5, "
            "position) VALUES (?, ?, ?, '#336699', ?, ?, ?, ?, ?, ?)",
            id, nom, categories::normaliser(nom), metas[0], metas[1], metas[2], metas[3], metas[4],
            position);
        return conn.dernier_id();
    }

    // 1001 is two slices of 500 plus one card, so a loop that forgets its last, incomplete slice
    // shows up. The single transaction spares SQLite a commit for each of the inserts.
    std::vector<std::int64_t> mille_et_une() {
        return transaction(conn, [&] {
            std::vector<std::int64_t> ids;
            for (int i = 0; i < 1001; ++i) ids.push_back(carte("Carte " + std::to_string(i)));
            return ids;
        });
    }

    // Counts the raw links, including those of cards in the trash, which nb_cartes leaves out.
    // COUNT(*) returns a row even on an empty table, so there is a value to dereference.
    std::int64_t liens() {
        return *conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes_categories");
    }
    bool lie(std::int64_t carte, std::int64_t cat) {
        return *conn.valeur<std::int64_t>(
                   "SELECT COUNT(*) FROM cartes_categories WHERE carte_id = ? AND categorie_id = ?",
                   carte, cat) == 1;
    }
    // The id must exist: unlike a COUNT, this query returns no row for an unknown category, and
    // the result is dereferenced unchecked.
    std::int64_t position(std::int64_t id) {
        return *conn.valeur<std::int64_t>("SELECT position FROM categories WHERE id = ?", id);
    }

    int numero = 0;
};

// Builds an entry as if it had already been checked, which lets a test hand the database something
// the checks would refuse, such as a name of 41 characters. An empty id asks for a creation, a
// filled one for the update of that category.
CategorieVerifiee verifiee(std::optional<std::int64_t> id, const std::string& nom,
                           Metas metas = {}) {
    return {id, nom, categories::normaliser(nom), "#aabbcc", metas};
}

}  // namespace

// The ids run against the positions: Deux is 20 at position 2, Un is 30 at position 1, Un bis is
// 10 at position 1. Sorting by id alone would give 10, 20, 30; the expected order is 10, 30, 20,
// by position and then by id for equal positions.
TEST_F(MagasinDesCategories, ListeDansLOrdreDeCreationAvecLesCartesHorsCorbeille) {
    const auto deux = categorie("Deux", {"a", "", "c", "", ""}, 20, 2);
    const auto un = categorie("Un", {}, 30, 1);
    const auto bis = categorie("Un bis", {}, 10, 1);
    const auto vivante = carte("Vivante");
    const auto jetee = carte("Jetée", std::nullopt, std::nullopt, true);
    const std::int64_t cartes[] = {vivante, jetee};
    const std::int64_t cats_un[] = {un};
    const std::int64_t cats_deux[] = {deux};
    // Un receives both cards but must count 1, since one of them is in the trash. Deux will hold
    // the trashed card alone and must count 0.
    assigner_categories(conn, cartes, cats_un);
    const std::int64_t seule_jetee[] = {jetee};
    assigner_categories(conn, seule_jetee, cats_deux);

    const auto liste = lister_categories(conn);
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[0].id, bis);
    EXPECT_EQ(liste[1].id, un);
    EXPECT_EQ(liste[2].id, deux);
    EXPECT_EQ(liste[1].nb_cartes, 1);
    EXPECT_EQ(liste[2].nb_cartes, 0);  // sa seule carte est dans la corbeille
    EXPECT_EQ(liste[2].metas, (Metas{"a", "", "c", "", ""}));
    EXPECT_EQ(liste[2].cle, "deux");
    // Comparing the dumped text also fixes the order of the JSON fields, which ordered_json keeps
    // as inserted, and shows that the position is not among them.
    EXPECT_EQ(
        nlohmann::ordered_json(liste[2]).dump(),
        R"({"id":20,"nom":"Deux","cle":"deux","couleur":"#336699","metas":["a","","c","",""],"nb_cartes":0})");

    // Une carte de la corbeille garde ses catégories ; une carte sans catégorie n'a pas de clé.
    const auto sans = carte("Sans");
    const std::int64_t trois[] = {jetee, vivante, sans};
    const auto parcartes = categories_des_cartes(conn, trois);
    EXPECT_EQ(parcartes.size(), 2u);
    // The banners of a card follow the order of the list, not the ids: Un (30) comes before Deux
    // (20).
    EXPECT_EQ(parcartes.at(jetee), (std::vector<Bandeau>{{un, "Un", "#336699", false, ""},
                                                         {deux, "Deux", "#336699", false, ""}}));
    EXPECT_FALSE(parcartes.contains(sans));
    EXPECT_TRUE(categories_des_cartes(conn, {}).empty());
}

TEST_F(MagasinDesCategories, CategoriesDePlusDe500CartesParTranches) {
    const auto cat = categorie("Grand lot");
    const std::vector<std::int64_t> ids = mille_et_une();
    const std::int64_t cats[] = {cat};
    // Takes the even indexes 0, 2, ... 1000, which makes 501 cards: one more than a slice of 500,
    // so the write too has to go round a second time.
    const std::vector<std::int64_t> une_sur_deux = [&] {
        std::vector<std::int64_t> v;
        for (std::size_t i = 0; i < ids.size(); i += 2) v.push_back(ids[i]);
        return v;
    }();
    EXPECT_EQ(assigner_categories(conn, une_sur_deux, cats), 501);
    // Reads with all 1001 ids, linked or not. Index 1000 lies alone in the third slice and must be
    // found; index 999 is odd, was never linked and must have no entry.
    const auto parcartes = categories_des_cartes(conn, ids);
    EXPECT_EQ(parcartes.size(), 501u);
    EXPECT_TRUE(parcartes.contains(ids[1000]));
    EXPECT_FALSE(parcartes.contains(ids[999]));
}

TEST_F(MagasinDesCategories, EnregistrerGardeLesPositionsEtRendLesIds) {
    const auto sept = categorie("Sept", {}, 7, 9);
    const auto trois = categorie("Trois", {}, 3, 4);
    // The returned ids follow the order of the request, with updates and creations mixed. Existing
    // categories keep positions 9 and 4; the new ones go after the largest, 9, and take 10 and 11
    // in the order they are given.
    const auto ids = enregistrer_categories(
        conn,
        {verifiee(7, "Sept bis", {"m", "", "", "", ""}), verifiee({}, "Nouvelle"),
         verifiee(3, "Trois"), verifiee({}, "Autre")},
        {});
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], sept);
    EXPECT_EQ(ids[2], trois);
    EXPECT_EQ(position(sept), 9);
    EXPECT_EQ(position(trois), 4);
    EXPECT_EQ(position(ids[1]), 10);
    EXPECT_EQ(position(ids[3]), 11);
    const auto liste = lister_categories(conn);
    EXPECT_EQ(liste[0].id, trois);  // l'ordre de la liste n'est pas l'ordre de création
    EXPECT_EQ(liste[1].nom, "Sept bis");
    EXPECT_EQ(liste[1].cle, "sept bis");
    EXPECT_EQ(liste[1].metas[0], "m");
    // Saving an empty list deletes nothing: a category goes only when its id is among the
    // deletions, not because the list leaves it out.
    EXPECT_TRUE(enregistrer_categories(conn, {}, {}).empty());
    EXPECT_EQ(lister_categories(conn).size(), 4u);
}

TEST_F(MagasinDesCategories, DeuxCategoriesEchangentLeursNoms) {
    const auto a = categorie("Alpha");
    const auto b = categorie("Bêta");
    // Two categories may not hold the same key, so renaming one row straight after the other would
    // collide: Alpha would become Bêta while the second row still bears that name. The save has to
    // get past this intermediate state.
    enregistrer_categories(conn, {verifiee(a, "Bêta"), verifiee(b, "Alpha")}, {});
    const auto liste = lister_categories(conn);
    EXPECT_EQ(liste[0].id, a);
    EXPECT_EQ(liste[0].nom, "Bêta");
    EXPECT_EQ(liste[0].cle, "beta");
    EXPECT_EQ(liste[1].cle, "alpha");
}

TEST_F(MagasinDesCategories, LaSuppressionPasseAvantLaCreation) {
    const auto seule = enregistrer_categories(conn, {verifiee({}, "Première")}, {});
    // On an empty table the first position given is 1, not 0.
    EXPECT_EQ(position(seule[0]), 1);
    const auto garde = categorie("Gardée", {}, {}, 2);
    const auto partie = categorie("Partie", {}, {}, 3);
    const auto c = carte("Carte");
    const std::int64_t cartes[] = {c};
    const std::int64_t cats[] = {partie};
    assigner_categories(conn, cartes, cats);
    const std::int64_t supprimees[] = {partie};
    // The deleted and the created category share a name, so creating first would meet the old key
    // still in place. The position tells the order as well: with Partie gone the largest is 2,
    // which gives 3; read before the deletion it would give 4.
    const auto ids = enregistrer_categories(conn, {verifiee({}, "Partie")}, supprimees);
    EXPECT_EQ(position(ids[0]), 3);  // la plus grande position, relue après la suppression
    // Partie had the highest id. A plain SQLite rowid takes the largest one present plus one, and
    // so would hand the same number out again.
    EXPECT_NE(ids[0], partie);       // un id n'est jamais réutilisé
    // The links of the deleted category go with it, while the card itself stays.
    EXPECT_EQ(liens(), 0);
    EXPECT_EQ(*conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes"), 1);
    EXPECT_EQ(position(garde), 2);
}

TEST_F(MagasinDesCategories, FiltreDeLaCollectionOublieQuandSaCategoriePart) {
    // Pairs of the stored text before and after category 5 is deleted. Only the JSON integer 5
    // becomes null. Another number, a boolean, the string "5", the decimal 5.0 and text that does
    // not parse as JSON stay exactly as written, and none of them makes the save fail.
    const std::pair<const char*, const char*> cas[] = {
        {"5", "null"},
        {"6", "6"},
        {"-1", "-1"},
        {"true", "true"},
        {"\"5\"", "\"5\""},
        {"5.0", "5.0"},
        {"{pas du json", "{pas du json"},
    };
    for (auto [avant, apres] : cas) {
        conn.executer("DELETE FROM categories");
        categorie("Cinq", {}, 5);
        ecrire_parametre_brut(conn, "ui.filtre_categorie", avant);
        const std::int64_t supprimees[] = {5};
        enregistrer_categories(conn, {}, supprimees);
        EXPECT_EQ(lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, apres) << avant;
    }
    // Saving category 5 without deleting it must leave the filter alone: the reset depends on the
    // list of deletions, not on the id taking part in a save.
    ecrire_parametre_brut(conn, "ui.filtre_categorie", "5");
    categorie("Cinq", {}, 5);
    enregistrer_categories(conn, {verifiee(5, "Cinq")}, {});
    EXPECT_EQ(lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "5");
}

TEST_F(MagasinDesCategories, UnEchecAnnuleToutLEnregistrement) {
    const auto vieille = categorie("Vieille", {}, 5);
    ecrire_parametre_brut(conn, "ui.filtre_categorie", "5");
    const std::int64_t supprimees[] = {vieille};
    // The second entry, with 41 characters, is refused by the database after valid work in the
    // same call. The deletion of Vieille, the reset of the filter and the creation of Bonne must
    // all be undone together.
    EXPECT_THROW(enregistrer_categories(
                     conn, {verifiee({}, "Bonne"), verifiee({}, std::string(41, 'x'))}, supprimees),
                 ErreurBase);
    // Both names reduce to the key "meme", so the database refuses the pair although the texts
    // differ.
    EXPECT_THROW(enregistrer_categories(conn, {verifiee({}, "Même"), verifiee({}, "même")}, {}),
                 ErreurBase);
    const auto liste = lister_categories(conn);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].nom, "Vieille");
    EXPECT_EQ(lire_parametre_brut(conn, "ui.filtre_categorie")->valeur, "5");
    // A transaction left open after the error would swallow later writes on this connection or
    // make the next transaction fail to start.
    EXPECT_FALSE(conn.en_transaction());
}

// Comme les cartes : aucune catégorie ne reçoit un numéro que les pages arrondiraient, et
// l'enregistrement refusé ne change rien, pas même les catégories renommées avec lui.
TEST_F(MagasinDesCategories, AucunNumeroAuDelaDuDernierEntierExactNEstDonne) {
    categorie("Haute", {}, IDENTIFIANT_MAX - 1);
    // The limit is inclusive: from IDENTIFIANT_MAX - 1 the next creation still gets
    // IDENTIFIANT_MAX itself.
    EXPECT_EQ(enregistrer_categories(conn, {verifiee({}, "Dernière")}, {}),
              std::vector<std::int64_t>{IDENTIFIANT_MAX});
    // EXPECT_THROW would check the type alone; catching by hand gives access to the message, and
    // ADD_FAILURE covers the path where nothing is thrown.
    try {
        enregistrer_categories(
            conn, {verifiee(IDENTIFIANT_MAX, "Renommée"), verifiee({}, "De trop")}, {});
        ADD_FAILURE() << "catégorie enregistrée au-delà du dernier numéro";
    } catch (const Refus& refus) {
        EXPECT_STREQ(refus.what(),
                     "plus aucun numéro de catégorie libre : les catégories ont déjà reçu le plus "
                     "grand numéro possible");
    }
    std::vector<std::string> noms;
    for (const auto& c : lister_categories(conn)) noms.push_back(c.nom);
    EXPECT_EQ(noms, (std::vector<std::string>{"Haute", "Dernière"}));
    EXPECT_FALSE(conn.en_transaction());
}

TEST_F(MagasinDesCategories, AssignerEtRetirerALaMain) {
    const auto c1 = carte("Un");
    const auto c3 = carte("Trois");
    const auto cat = categorie("Cinq");
    const std::int64_t une[] = {cat};
    const std::int64_t seule_trois[] = {c3};
    assigner_categories(conn, seule_trois, une);
    const std::int64_t cartes[] = {c1, 999, c3};  // 999 n'existe pas, c3 est déjà rangée
    // The return value counts links really created. Of the three cards, 999 is skipped without an
    // error and c3 already has its link, which leaves 1; repeating the call gives 0.
    EXPECT_EQ(assigner_categories(conn, cartes, une), 1);
    EXPECT_EQ(assigner_categories(conn, cartes, une), 0);
    const std::int64_t inconnue[] = {cat, 12345};
    // An unknown category is passed over in the same way, and the known one beside it adds
    // nothing, both links being there already.
    EXPECT_EQ(assigner_categories(conn, cartes, inconnue), 0);
    EXPECT_EQ(liens(), 2);

    const std::int64_t autre[] = {categorie("Autre")};
    EXPECT_EQ(retirer_categories(conn, cartes, autre), 0);
    // Removal counts the links that existed: c1 and c3, so 2. Card 999 had none and is ignored.
    EXPECT_EQ(retirer_categories(conn, cartes, une), 2);
    EXPECT_EQ(liens(), 0);
    EXPECT_EQ(lister_categories(conn).size(), 2u);
    EXPECT_EQ(*conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes"), 2);
}

TEST_F(MagasinDesCategories, ClassementAutomatiqueDesCartesArrivees) {
    const auto foot = categorie("Football", {"", "foot", "", "", ""});
    const auto lacs = categorie("Lacs", {"lac", "", "", "", ""});
    categorie("Vide");  // cinq cases vides : jamais retenue
    const auto club = carte("Club de foot-loisir", "Association sportive", std::nullopt);
    const auto annecy = carte("Annecy", std::nullopt, "Ville au bord du lac");
    const auto jetee = carte("Foot en salle", std::nullopt, std::nullopt, true);
    const auto rien = carte("Footballeur");
    const std::int64_t cartes[] = {club, annecy, jetee, rien, 4242};
    // Club matches because the hyphen ends the word "foot", and the trashed card matches on its
    // title. "Footballeur" holds foot only inside a longer word, and 4242 has no card, which
    // leaves 2 new links.
    EXPECT_EQ(classer_automatiquement(conn, cartes, METAS), 2);  // la carte de la corbeille aussi
    EXPECT_TRUE(lie(club, foot));
    EXPECT_TRUE(lie(jetee, foot));
    EXPECT_FALSE(lie(annecy, lacs));  // l'introduction n'est pas cherchée par défaut
    config::appliquer("META_DANS_INTRO", true);
    // Les liens déjà là ne comptent pas.
    EXPECT_EQ(classer_automatiquement(conn, cartes, METAS), 1);
    EXPECT_TRUE(lie(annecy, lacs));
    EXPECT_TRUE(lie(club, foot));
    EXPECT_EQ(classer_automatiquement(conn, {}, METAS), 0);
    // With the metas emptied nothing matches any more, but classing only ever adds here: the three
    // links made earlier remain.
    conn.executer("UPDATE categories SET meta1 = '', meta2 = ''");
    EXPECT_EQ(classer_automatiquement(conn, cartes, METAS), 0);
    EXPECT_EQ(liens(), 3);  // rien n'est jamais retiré
}

// La liste donnée au classement en sort avec les nombres de cartes que la base relirait : les
// liens créés comptent, pas ceux d'une carte de la corbeille ni ceux qui étaient déjà là.
TEST_F(MagasinDesCategories, LeClassementTientLesNombresDeCartesDeLaListeLue) {
    const auto foot = categorie("Football", {"", "foot", "", "", ""});
    categorie("Lacs", {"lac", "", "", "", ""});
    categorie("Vide");
    const auto club = carte("Club de foot-loisir", "Association sportive", std::nullopt);
    const auto salle = carte("Foot en salle");
    const auto lac = carte("Lac d'Annecy");
    const auto jetee = carte("Foot de plage", std::nullopt, std::nullopt, true);
    const std::int64_t deja[] = {salle};
    const std::int64_t dans_foot[] = {foot};
    assigner_categories(conn, deja, dans_foot);
    // Maps each id to its count, so that two lists can be compared whatever their order.
    auto nombres = [](const std::vector<categories::Categorie>& liste) {
        std::map<std::int64_t, std::int64_t> n;
        for (const auto& c : liste) n[c.id] = c.nb_cartes;
        return n;
    };
    const std::int64_t cartes[] = {club, salle, lac, jetee, 4242};
    for (int passe = 0; passe < 2; ++passe) {  // la seconde ne crée plus aucun lien
        std::vector<categories::Categorie> liste = lister_categories(conn);
        // The first pass creates three links: club and jetee to Football, lac to Lacs. The list
        // passed in is updated in place: Football goes from 1 (salle) to 2 with club, while jetee
        // makes a link but adds nothing, being in the trash.
        EXPECT_EQ(classer_automatiquement(conn, cartes, METAS, liste), passe == 0 ? 3 : 0);
        EXPECT_EQ(nombres(liste), nombres(lister_categories(conn))) << "passe " << passe;
    }
    EXPECT_EQ(nombres(lister_categories(conn))[foot], 2);
}

TEST_F(MagasinDesCategories, ClassementAutomatiqueParTranchesDe500) {
    const auto cat = categorie("Nombres", {"carte", "", "", "", ""});
    const std::vector<std::int64_t> ids = mille_et_une();
    // The titles run from "Carte 0" to "Carte 1000" and hold "carte" as a whole word, so each card
    // must be linked, the last one in its own slice.
    EXPECT_EQ(classer_automatiquement(conn, ids, METAS), 1001);
    EXPECT_TRUE(lie(ids.back(), cat));
}

TEST_F(MagasinDesCategories, UneCarteSupprimeeEntreLectureEtEcritureNAnnuleRien) {
    const auto cat = categorie("Villes", {"ville", "", "", "", ""});
    const auto premiere = carte("Ville A");
    const auto partie = carte("Ville B");
    const auto derniere = carte("Ville C");
    // Un autre fil supprime la carte B pendant que les liens s'écrivent : le déclencheur le
    // fait au moment où le premier lien entre.
    conn.executer(
        "CREATE TEMP TRIGGER suppression_concurrente AFTER INSERT ON cartes_categories "
        "WHEN NEW.carte_id = " +
        std::to_string(premiere) +
        " BEGIN DELETE FROM cartes WHERE id = " + std::to_string(partie) + "; END");
    const std::int64_t cartes[] = {premiere, partie, derniere};
    // The link to B can no longer be made when its turn comes. It has to be left out of the result
    // without an error, since an error would cancel the links of A and C in the same run.
    EXPECT_EQ(classer_automatiquement(conn, cartes, METAS), 2);
    EXPECT_TRUE(lie(premiere, cat));
    EXPECT_TRUE(lie(derniere, cat));
    EXPECT_EQ(liens(), 2);
}

TEST_F(MagasinDesCategories, ClasserToutesLesCartesDansUneCategorie) {
    const auto cat = categorie("Rome", {"rome", "", "", "", ""});
    const auto vide = categorie("Vide");
    const auto antique = carte("Rome antique");
    const auto deja = carte("Rome moderne");
    carte("Rome en corbeille", std::nullopt, std::nullopt, true);
    carte("Romeo");
    const std::int64_t une[] = {deja};
    const std::int64_t cats[] = {cat};
    assigner_categories(conn, une, cats);
    // Here the category is chosen and the cards are searched. Rome antique is the one new link:
    // Rome moderne has its own already, Romeo is a longer word, and the trashed card is left out,
    // unlike in classer_automatiquement, which classes it.
    EXPECT_EQ(classer_cartes_existantes(conn, cat, METAS), 1);
    EXPECT_TRUE(lie(antique, cat));
    EXPECT_EQ(classer_cartes_existantes(conn, cat, METAS), 0);
    // A category without metas and an id that does not exist both give 0 rather than an error.
    EXPECT_EQ(classer_cartes_existantes(conn, vide, METAS), 0);
    EXPECT_EQ(classer_cartes_existantes(conn, 777, METAS), 0);
    EXPECT_EQ(liens(), 2);
}

// Le compte d'une catégorie (liens tenus à part, moins ceux de la corbeille) et celui des cartes
// sans catégorie (liens tenus par carte) à chaque mouvement d'une carte ou d'un lien, puis sur un
// fichier qui n'a pas encore les compteurs.
TEST_F(MagasinDesCategories, LeCompteDesCartesSuitLesLiensLaCorbeilleEtLesSuppressions) {
    const auto a = categorie("A", {}, 40);
    const auto b = categorie("B", {}, 41);
    const auto v1 = carte("V1");
    const auto v2 = carte("V2");
    const auto v3 = carte("V3");
    const auto j = carte("J", std::nullopt, std::nullopt, true);
    // Reads the counts and cross-checks them at each step: the list against the count of a single
    // category, and the count of cards without a category against a direct query over the cards.
    // The returned map is then compared with numbers worked out by hand.
    auto comptes = [&] {
        std::map<std::int64_t, std::int64_t> lus;
        for (const auto& c : lister_categories(conn)) {
            lus[c.id] = c.nb_cartes;
            EXPECT_EQ(compter_cartes_categorie(conn, c.id), c.nb_cartes) << c.nom;
        }
        EXPECT_EQ(compter_sans_categorie(conn),
                  conn.valeur<std::int64_t>(
                      "SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " +
                      sql_sans_categorie(&conn)));
        return lus;
    };
    using Comptes = std::map<std::int64_t, std::int64_t>;
    const std::int64_t quatre[] = {v1, v2, v3, j};
    const std::int64_t seule_a[] = {a};
    const std::int64_t seule_b[] = {b};
    const std::int64_t seul_v1[] = {v1};
    assigner_categories(conn, quatre, seule_a);
    assigner_categories(conn, seul_v1, seule_b);
    EXPECT_EQ(comptes(), (Comptes{{a, 3}, {b, 1}}));
    // The trash changes the counts but not the links: a falls from 3 to 2 and b from 1 to 0, and
    // restoring v1 brings both back without assigning anything again.
    mettre_a_la_corbeille(conn, {v1});
    EXPECT_EQ(comptes(), (Comptes{{a, 2}, {b, 0}}));
    restaurer_cartes(conn, std::vector<std::int64_t>{v1});
    EXPECT_EQ(comptes(), (Comptes{{a, 3}, {b, 1}}));
    mettre_a_la_corbeille(conn, {v2});
    supprimer_definitivement(conn);  // v2 et j, et leurs liens par la cascade
    EXPECT_EQ(comptes(), (Comptes{{a, 2}, {b, 1}}));
    supprimer_cartes_du_paquet(conn, {v3});
    EXPECT_EQ(comptes(), (Comptes{{a, 1}, {b, 1}}));
    retirer_categories(conn, seul_v1, seule_a);
    EXPECT_EQ(comptes(), (Comptes{{a, 0}, {b, 1}}));
    // Une catégorie supprimée emporte son compte : rien ne reste pour une autre au même id.
    const std::int64_t supprimees[] = {b};
    enregistrer_categories(conn, {}, supprimees);
    // Reuses the id of the deleted category on purpose of the check: a count left behind under
    // that id would show up here as 1 instead of 0.
    categorie("B de nouveau", {}, b);
    EXPECT_EQ(comptes(), (Comptes{{a, 0}, {b, 0}}));

    // Un fichier d'une version sans le compteur : les mêmes comptes, puis le compteur refait au
    // démarrage suivant.
    assigner_categories(conn, seul_v1, seule_b);
    mettre_a_la_corbeille(conn, {v1});
    // Triggers are dropped before the table they go with. SQLite removes a table's own triggers
    // along with it, which would make a later DROP TRIGGER fail, and a trigger left naming a
    // dropped table would fail when it fires.
    for (const char* objet :
         {"TRIGGER categories_liens_ajout", "TRIGGER categories_liens_retrait",
          "TRIGGER categories_liens_change", "TABLE categories_liens", "TRIGGER cartes_liens_ajout",
          "TRIGGER cartes_liens_retrait", "TRIGGER cartes_liens_change", "TABLE cartes_liens"})
        conn.executer(std::string("DROP ") + objet);
    EXPECT_EQ(comptes(), (Comptes{{a, 0}, {b, 0}}));
    restaurer_cartes(conn);
    EXPECT_EQ(comptes(), (Comptes{{a, 0}, {b, 1}}));
    // Opening a connection again is what rebuilds the counters from the links; the counts must
    // come out the same as those computed without them.
    conn = connexion();
    EXPECT_EQ(comptes(), (Comptes{{a, 0}, {b, 1}}));
    const std::int64_t deux[] = {v1, carte("V4")};
    // New links after the rebuild show that the triggers are back as well: a goes from 0 to 2 with
    // v1 and V4, while b keeps its 1.
    assigner_categories(conn, deux, seule_a);
    EXPECT_EQ(comptes(), (Comptes{{a, 2}, {b, 1}}));
}
