/*
 * Checks how cards are stored, read back, framed, compared and re-illustrated in a temporary
 * database. A typical test builds cards in memory, inserts them through the store's functions,
 * then compares what those functions return with the raw columns read by SQL. Raw SQL also puts
 * rows into states the functions would not write themselves, such as a damaged date or a missing
 * thumbnail. The fixture holds the collection and one main connection; tests about caches open
 * further connections on the same collection to write behind its back or to read without write
 * access. Settings changed in a test take effect on the reads that follow.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/theme.hpp"

using namespace tessilombe;
using namespace tessilombe::base;
using nlohmann::json;

namespace {

// Both addresses name the same file: the thumbnail's path contains Lyon.jpg before its resized
// name. Tests on framing and duplicates rely on the two being recognised as one image, with the
// key "lyon.jpg".
const std::string IMAGE = "https://upload.wikimedia.org/wikipedia/commons/a/a9/Lyon.jpg";
const std::string VIGNETTE =
    "https://upload.wikimedia.org/wikipedia/commons/thumb/a/a9/Lyon.jpg/330px-Lyon.jpg";

// The address is derived from the title, and address plus draw date is what identifies a stored
// card. Two calls with the same arguments therefore describe the same card, so a test that wants a
// second row must change the title or the date. Description, intro, rank and image are the same
// whatever the title, which matters to the duplicate tests.
Carte article(std::string titre = "Lyon", std::string date = "2026-12-14T17:05:09+01:00") {
    Carte c;
    c.titre = titre;
    c.description = "Ville de France";
    c.intro = "Lyon est une ville.";
    c.rarete = "SR";
    // The date can be moved because this is its last use; the title is copied since the address
    // below needs it again.
    c.tire_le = std::move(date);
    c.vues_moyenne = 812.5;
    c.vues_total = 24375;
    c.url = "https://fr.wikipedia.org/wiki/" + titre;
    c.image = IMAGE;
    return c;
}

}  // namespace

// GoogleTest builds a new fixture for each test, so rows, ids and counts start afresh. The helpers
// go through the store's own functions where the test is about them, and through plain SQL where
// it must see or force a column.
class Magasin : public ::testing::Test {
  protected:
    // Gives the id of the card, whether it was inserted now or was already there with the same
    // address and date.
    std::int64_t ajouter(const Carte& c) { return ajouter_cartes(conn, {c}).at(0); }
    // Finds cards in the bin as well. An unknown id yields an empty list, so at(0) throws and the
    // test fails there.
    Carte relire(std::int64_t id) { return cartes_par_identifiants(conn, {id}).at(0); }
    // The fallback of -1 cannot be mistaken for a count, so a query without a value shows up as a
    // mismatch instead of passing for zero.
    std::int64_t compter(const std::string& sql) {
        return conn.valeur<std::int64_t>(sql).value_or(-1);
    }
    // The column name is pasted into the query because SQL cannot bind one as a parameter. This
    // also lets a caller pass a subquery in its place, as the full-art test does. A NULL column
    // comes back as nullopt.
    std::optional<std::string> colonne(std::int64_t id, const std::string& nom) {
        return conn.valeur<std::string>("SELECT " + nom + " FROM cartes WHERE id = ?", id);
    }
    // Being in the bin is nothing more than a date in supprime_le: the row, its framing and its id
    // stay in place.
    void corbeille(std::int64_t id) {
        conn.executer("UPDATE cartes SET supprime_le = '2026-12-15T10:00:00+01:00' WHERE id = ?",
                      id);
    }
    // The name also serves as the key, so two categories made in one test are given different
    // names.
    std::int64_t categorie(const std::string& nom, int position) {
        conn.executer("INSERT INTO categories (nom, cle, couleur, position) VALUES (?, ?, ?, ?)",
                      nom, nom, "#123456", position);
        return conn.dernier_id();
    }

    // Declared before the connection on purpose: members are built in this order and destroyed in
    // reverse, so the collection exists before the connection opens and outlives it.
    tests::CollectionTemporaire collection;
    Connexion conn = connexion_rapide();
};

// --- Ligne de la table ----------------------------------------------------------------------

TEST_F(Magasin, BoucheTrousEtAdressesFontLAllerRetour) {
    using O = std::optional<std::string>;
    const O N;
    // Each case has three groups: what the card is given, what the columns must hold, and what
    // reading must return. Placeholders and empty text are stored as NULL and come back as
    // placeholders. In the second case an image without a thumbnail fills both columns; in the
    // fourth a thumbnail is kept although the image is a placeholder.
    struct Cas {
        O description, intro, image, miniature;
        O col_description, col_intro, col_image, col_miniature;
        std::string lu_description, lu_intro, lu_image, lu_miniature;
    } cas[] = {
        {"no-description", "", "no-image", N, N, N, N, N, "no-description", "no-intro", "no-image",
         "no-image"},
        {N, "no-intro", IMAGE, N, N, N, IMAGE, IMAGE, "no-description", "no-intro", IMAGE, IMAGE},
        {"Ville", "Texte", IMAGE, VIGNETTE, "Ville", "Texte", IMAGE, VIGNETTE, "Ville", "Texte",
         IMAGE, VIGNETTE},
        {"", N, "no-image", VIGNETTE, N, N, N, VIGNETTE, "no-description", "no-intro", "no-image",
         VIGNETTE},
    };
    int n = 0;
    for (const auto& c : cas) {
        // The number in the title gives each case its own address. With one title, the shared date
        // would make every insertion after the first return the first card.
        Carte a = article("Titre" + std::to_string(++n));
        a.description = c.description;
        a.intro = c.intro;
        a.image = c.image;
        a.miniature = c.miniature;
        std::int64_t id = ajouter(a);
        EXPECT_EQ(colonne(id, "description"), c.col_description) << n;
        EXPECT_EQ(colonne(id, "intro"), c.col_intro) << n;
        EXPECT_EQ(colonne(id, "url_image"), c.col_image) << n;
        EXPECT_EQ(colonne(id, "url_miniature"), c.col_miniature) << n;
        Carte lue = relire(id);
        EXPECT_EQ(lue.description, c.lu_description) << n;
        EXPECT_EQ(lue.intro, c.lu_intro) << n;
        EXPECT_EQ(lue.image, c.lu_image) << n;
        EXPECT_EQ(lue.miniature, c.lu_miniature) << n;
    }
    // Une ligne écrite ailleurs avec la seule image : la miniature se lit comme l'image.
    std::int64_t id = ajouter(article("Autre"));
    conn.executer("UPDATE cartes SET url_miniature = NULL WHERE id = ?", id);
    EXPECT_EQ(relire(id).miniature, IMAGE);
}

TEST_F(Magasin, ChaqueGenreDeChampFaitLAllerRetour) {
    // Mixes clean values with ones that need converting or dropping: a fraction, a number in a
    // string, a negative count, a boolean where a count is expected. It also carries fields an
    // incoming card may not decide for itself, such as its id, its favourite mark or its bin date.
    json recu = {{"titre", "Lyon"},
                 {"rarete", "SR"},
                 {"rarete_tiree", ""},
                 {"tire_le", "2026-12-14T14:03:22.987+01:00"},
                 {"vues_moyenne", 812.5},
                 {"vues_total", 24375},
                 {"url", "https://fr.wikipedia.org/wiki/Lyon"},
                 {"nb_langues", 12.9},
                 {"taille_octets", "7"},
                 {"nb_revisions", -1},
                 {"nb_liens_entrants", true},
                 {"revisions_plafonnees", true},
                 {"gif_anime", false},
                 {"id", 999},
                 {"favori", true},
                 {"supprime_le", "2026-12-15T10:00:00+01:00"},
                 {"stats_maj_le", "2026-12-15T10:00:00+01:00"},
                 {"surnom", "Minou"},
                 {"style", {{"motif", "points"}}}};
    // Le code QR est posé par qui range la carte, comme le font le tirage et les importations.
    Carte recue = recu.get<Carte>();
    qr::completer(recue);
    std::int64_t id = ajouter(recue);
    // The id in the JSON is ignored; the table gives its own.
    EXPECT_NE(id, 999);
    // The fraction of a second is cut, not rounded: 22.987 becomes 22, and the offset is kept as
    // given.
    EXPECT_EQ(colonne(id, "tire_le"), "2026-12-14T14:03:22+01:00");
    // An empty drawn rank falls back to the card's rank.
    EXPECT_EQ(colonne(id, "rarete_tiree"), "SR");
    EXPECT_EQ(colonne(id, "langue"), "fr");
    // These end up NULL for different reasons: -1 and true are not usable counts, a nickname and a
    // style are kept for personalised cards only, and the two dates do not come in from outside.
    for (const char* nulle : {"nb_revisions", "nb_liens_entrants", "surnom", "style_json",
                              "supprime_le", "stats_maj_le"})
        EXPECT_EQ(colonne(id, nulle), std::nullopt) << nulle;
    EXPECT_EQ(compter("SELECT favori FROM cartes"), 0);

    Carte lue = relire(id);
    EXPECT_EQ(lue.tire_le, "2026-12-14T14:03:22+01:00");
    EXPECT_EQ(lue.rarete_nom, "Super rare");
    // 12.9 is truncated to 12, and the string "7" below is read as the number 7.
    EXPECT_EQ(lue.nb_langues, 12);
    EXPECT_EQ(lue.taille_octets, 7);
    EXPECT_EQ(lue.nb_revisions, std::nullopt);
    EXPECT_TRUE(lue.revisions_plafonnees);
    EXPECT_EQ(lue.gif_anime, 0);
    // The JSON false was turned into the integer 0 and must go out as a number. The library does
    // not hold false and 0 equal, so this comparison also pins the type.
    EXPECT_EQ(json(nlohmann::ordered_json(lue))["gif_anime"], 0);
    EXPECT_FALSE(lue.favori);
    EXPECT_EQ(lue.supprime_le, std::nullopt);
    EXPECT_EQ(lue.stats_maj_le, std::nullopt);
    EXPECT_EQ(lue.surnom, "");
    EXPECT_EQ(lue.style, std::nullopt);
    EXPECT_TRUE(lue.qr_svg.starts_with("<svg"));

    // Carte perso : le surnom et un style complet sont gardés ; le nom du rang suit les réglages.
    Carte perso = article("Mon chat");
    perso.personnalisee = true;
    perso.rarete = "PERSO";
    perso.surnom = "Minou";
    perso.url = "perso:3f2a";
    // The pattern is unknown and one colour is in capitals, to show what reading does with a
    // style: the pattern falls back to the default one, while the colours are kept and put in
    // lower case.
    perso.style = theme::StylePerso{"inconnu", {"#ABCDEF", "#000000", "#ffffff"}, "", "", ""};
    std::int64_t id_perso = ajouter(perso);
    // No QR code was completed for this card before insertion, so the column is NULL and reads
    // back as empty text.
    EXPECT_EQ(colonne(id_perso, "qr_svg"), std::nullopt);
    // Applied after the insertion and before the read, which proves that the rank's name is worked
    // out when reading and not frozen in the row.
    config::appliquer("PERSO_NOM", "Maison");
    Carte perso_lue = relire(id_perso);
    EXPECT_EQ(perso_lue.surnom, "Minou");
    EXPECT_EQ(perso_lue.rarete_nom, "Maison");
    EXPECT_EQ(perso_lue.qr_svg, "");
    ASSERT_TRUE(perso_lue.style);
    EXPECT_EQ(perso_lue.style->motif, theme::STYLE_PERSO_DEFAUT().motif);
    EXPECT_EQ(perso_lue.style->couleurs,
              (std::vector<std::string>{"#abcdef", "#000000", "#ffffff"}));
    EXPECT_TRUE(colonne(id_perso, "style_json")->starts_with("{\"motif\":"));

    // Corbeille et date des statistiques se relisent, dans toutes leurs formes ISO.
    conn.executer(
        "UPDATE cartes SET supprime_le = '2026-12-15 10:00:00Z', stats_maj_le = "
        "'2026-12-15T10:00:00.5' WHERE id = ?",
        id);
    // Reading brings both dates to one form: the space becomes a T, Z becomes +00:00 and the half
    // second is dropped. A date without an offset stays without one.
    lue = relire(id);
    EXPECT_EQ(lue.supprime_le, "2026-12-15T10:00:00+00:00");
    EXPECT_EQ(lue.stats_maj_le, "2026-12-15T10:00:00");
}

TEST_F(Magasin, UneDateIllisibleNEntreJamais) {
    Carte mauvaise = article("Mauvaise", "hier soir");
    // The first card of the batch is valid, yet it must not remain: the unreadable date of the
    // second refuses the whole batch, as the zero count below confirms.
    EXPECT_THROW(ajouter_cartes(conn, {article("Bonne"), mauvaise}), Refus);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 0);
    // Une ligne abîmée par un autre programme se lit avec sa date inconnue, sans faire échouer
    // la liste ni perdre les autres cartes.
    std::int64_t id = ajouter(article());
    ajouter(article("Voisine"));
    conn.executer("UPDATE cartes SET tire_le = 'pas une date' WHERE id = ?", id);
    const auto cartes = lister_cartes(conn);
    ASSERT_EQ(cartes.size(), 2u);
    // The order of the list is not what matters here, so cards are told apart by id: the damaged
    // one has an empty date, its neighbour keeps its own.
    for (const auto& carte : cartes) {
        if (carte.id == id)
            EXPECT_EQ(carte.tire_le, "");
        else
            EXPECT_FALSE(carte.tire_le.empty());
    }
}

// --- Enregistrement -------------------------------------------------------------------------

TEST_F(Magasin, UnLotEstEnregistreEntierOuPasDuTout) {
    // An empty batch is accepted and gives an empty list of ids.
    EXPECT_TRUE(ajouter_cartes(conn, {}).empty());
    Carte negative = article("C");
    // Set directly on the card, the negative total is refused by the database, unlike the -1 of
    // the JSON test, which became NULL while being read. It comes last in the batch, so the two
    // valid cards before it must be undone too.
    negative.vues_total = -1;
    EXPECT_THROW(ajouter_cartes(conn, {article("A"), article("B"), negative}), ErreurBase);
    Carte langue = article("D");
    langue.langue = "x";
    EXPECT_THROW(ajouter_cartes(conn, {article("A"), langue}), ErreurBase);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 0);
}

// Les pages lisent les identifiants en nombres JavaScript, exacts jusqu'à 2^53 - 1 : c'est le
// dernier numéro donné. Un lot qui irait au-delà n'entre pas du tout, et la phrase dit pourquoi.
TEST_F(Magasin, AucunNumeroAuDelaDuDernierEntierExactNEstDonne) {
    ajouter(article("Avant"));
    // SQLite creates a table's row in sqlite_sequence at its first insertion, hence the card added
    // just before. With the counter at the maximum minus 2, the next card gets the maximum minus
    // 1, leaving a single free number.
    conn.executer("UPDATE sqlite_sequence SET seq = ? WHERE name = 'cartes'", IDENTIFIANT_MAX - 2);
    EXPECT_EQ(ajouter(article("Avant-dernière")), IDENTIFIANT_MAX - 1);
    // Returns the sentence of the refusal, or "inséré" when nothing was thrown, so that an
    // insertion that went through fails the comparison. An exception of another type is not caught
    // and fails the test.
    auto refus_de = [](auto&& inserer) -> std::string {
        try {
            inserer();
        } catch (const Refus& refus) {
            EXPECT_EQ(refus.statut(), 500);
            return refus.what();
        }
        return "inséré";
    };
    const std::string phrase =
        "plus aucun numéro de carte libre : la collection a déjà donné le plus grand numéro "
        "possible";
    // One number is left and the batch needs two. Even the card that would have fitted stays out,
    // and the count remains 2.
    EXPECT_EQ(refus_de([&] {
                  ajouter_cartes(conn, {article("Dernière"), article("De trop")});
              }),
              phrase);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 2);

    // The refused batch used up nothing: the last number is still free and goes to this card.
    EXPECT_EQ(ajouter(article("Dernière")), IDENTIFIANT_MAX);
    EXPECT_EQ(refus_de([&] { ajouter_cartes_a_part(conn, {article("De trop")}); }), phrase);
    // Une carte déjà là ne demande pas de numéro : elle se retrouve encore.
    EXPECT_EQ(ajouter(article("Dernière")), IDENTIFIANT_MAX);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes"), 3);
    EXPECT_EQ(compter("SELECT max(id) FROM cartes"), IDENTIFIANT_MAX);
    // The refusals above must not leave a transaction open on the connection, or later writes
    // would join it.
    EXPECT_FALSE(conn.en_transaction());
}

TEST_F(Magasin, LeMemeArticleALaMemeDateNEntreQuUneFois) {
    std::int64_t ancienne = ajouter(article("Vieux"));
    corbeille(ancienne);
    Carte autre = article("Vieux");
    // A different total under the same address and date, to show below that the stored row is
    // neither replaced nor updated.
    autre.vues_total = 1;
    // The ids come back in the order of the batch, one per card given. "A" appears twice and must
    // yield the same id in positions 0 and 3, while "Vieux" yields the id of the old card.
    auto ids = ajouter_cartes(conn, {article("A"), autre, article("B"), article("A")});
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[1], ancienne);
    EXPECT_EQ(ids[0], ids[3]);
    EXPECT_LT(ids[0], ids[2]);
    EXPECT_EQ(compter("SELECT vues_total FROM cartes WHERE id = " + std::to_string(ancienne)),
              24375);
    // Meeting the card again does not take it out of the bin.
    EXPECT_TRUE(colonne(ancienne, "supprime_le"));

    // One second of difference in the draw date is enough to make another card.
    EXPECT_NE(ajouter(article("A", "2026-12-14T17:05:10+01:00")), ids[0]);
    Carte sans_adresse = article("Sans");
    sans_adresse.url.clear();
    std::int64_t premiere = ajouter(sans_adresse);
    // With no address on either card, the title changes and the date does not; the same id comes
    // back, so the title plays no part in recognising a card.
    sans_adresse.titre = "Encore";
    EXPECT_EQ(ajouter(sans_adresse), premiere);
}

TEST_F(Magasin, UneCarteArriveeReprendLeCadrageModeleDeSonImage) {
    Carte a = article();
    // The model framing is filed under the article's address and the file name in lower case.
    // Written before any card exists, it is there for the first one to copy.
    cadrage_ecrire(conn, a.url, "lyon.jpg", {2, 10, 90, 1.5});
    std::int64_t id = ajouter(a);
    EXPECT_EQ(cadrage_carte_lire(conn, id), (cadrage::Cadrage{2, 10, 90, 1.5}));

    Carte par_vignette = article("Lyon", "2026-12-14T18:00:00+01:00");
    // With a placeholder for image, the key has to come from the thumbnail, whose address leads to
    // the same "lyon.jpg".
    par_vignette.image = "no-image";
    par_vignette.miniature = VIGNETTE;
    EXPECT_EQ(cadrage_carte_lire(conn, ajouter(par_vignette)), (cadrage::Cadrage{2, 10, 90, 1.5}));

    // Removes the card's own framing but leaves the model, so that a copy made by the next call
    // would be visible.
    conn.executer("DELETE FROM cadrage_carte WHERE carte_id = ?", id);
    EXPECT_EQ(ajouter(a), id);  // déjà là : pas de cadrage recopié
    EXPECT_EQ(cadrage_carte_lire(conn, id), std::nullopt);
}

// --- Cadrages ---------------------------------------------------------------------------------

TEST_F(Magasin, CadrerUneCarteEtSonModele) {
    std::int64_t id = ajouter(article());
    const std::string url = article().url;
    // Reads the model again at each call, to follow what the writes below do to it.
    auto modele = [&] { return cadrage_lire(conn, url, "lyon.jpg"); };

    // Without a last argument, the framing goes both to the card and to the model of its article
    // and image.
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {2, 10, 90, std::nullopt});
    EXPECT_EQ(cadrage_carte_lire(conn, id), (cadrage::Cadrage{2, 10, 90, std::nullopt}));
    EXPECT_EQ(modele(), (cadrage::Cadrage{2, 10, 90, std::nullopt}));

    // A model already exists, so SiAbsent changes the card and leaves the model as it was. Non,
    // further down, leaves it alone in any case.
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {3, 20, 30, 1.25}, Modele::SiAbsent);
    EXPECT_EQ(cadrage_carte_lire(conn, id), (cadrage::Cadrage{3, 20, 30, 1.25}));
    EXPECT_EQ(modele(), (cadrage::Cadrage{2, 10, 90, std::nullopt}));
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {1.5, 20, 30, std::nullopt}, Modele::Non);
    EXPECT_EQ(modele(), (cadrage::Cadrage{2, 10, 90, std::nullopt}));

    // A framing equal to the default is not stored: the rows of the card and of the model are
    // deleted instead. The fourth value, 1.5 here, does not keep it from counting as the default.
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {1, 50, 25, 1.5});  // par défaut
    EXPECT_EQ(cadrage_carte_lire(conn, id), std::nullopt);
    EXPECT_EQ(modele(), std::nullopt);
    // SiAbsent finds no model at this point, yet a default framing must not create one: both
    // tables stay empty.
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {1, 50, 25, std::nullopt}, Modele::SiAbsent);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cadrage_image") +
                  compter("SELECT COUNT(*) FROM cadrage_carte"),
              0);

    cadrage_ecrire(conn, url, "lyon.jpg", {2, 10, 90, 1.5});
    // A second write replaces the whole framing, including the fourth value, which goes from 1.5
    // back to none.
    cadrage_ecrire(conn, url, "lyon.jpg", {2, 10, 90, std::nullopt});
    EXPECT_EQ(modele(), (cadrage::Cadrage{2, 10, 90, std::nullopt}));

    // Each framing has a single value out of range: the first, second, fourth, then first again.
    // The refusal comes before any write, which is why a new key is used: a leftover in either
    // table would show in the two reads below.
    for (cadrage::Cadrage mauvais :
         {cadrage::Cadrage{5, 50, 25, {}}, cadrage::Cadrage{1, -1, 25, {}},
          cadrage::Cadrage{2, 50, 25, 0.01}, cadrage::Cadrage{0.5, 50, 25, {}}})
        EXPECT_THROW(cadrage_ecrire_carte(conn, id, url, "autre.jpg", mauvais), Refus);
    EXPECT_EQ(cadrage_carte_lire(conn, id), std::nullopt);
    EXPECT_EQ(cadrage_lire(conn, url, "autre.jpg"), std::nullopt);

    // The values are valid but the card does not exist; this time the error comes from the
    // database, and no row is left behind.
    EXPECT_THROW(cadrage_ecrire_carte(conn, 4242, url, "x.jpg", {2, 10, 90, {}}, Modele::Non),
                 ErreurBase);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cadrage_carte"), 0);

    // Le modèle refusé par la table n'empêche pas la carte d'être cadrée.
    EXPECT_THROW(cadrage_ecrire_carte(conn, id, url, std::string(501, 'k'), {2, 10, 90, {}}),
                 ErreurBase);
    // The call threw, yet the card's framing is stored. Code that catches this error cannot take
    // it to mean that nothing was written.
    EXPECT_EQ(cadrage_carte_lire(conn, id), (cadrage::Cadrage{2, 10, 90, std::nullopt}));
    // Deleting a card takes its framing along, while the model, which belongs to the article and
    // the image, remains for later cards.
    conn.executer("DELETE FROM cartes WHERE id = ?", id);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cadrage_carte"), 0);
    EXPECT_EQ(modele(), (cadrage::Cadrage{2, 10, 90, std::nullopt}));
}

TEST_F(Magasin, LesCartesLuesPortentLeurPropreCadrage) {
    std::vector<Carte> lot;
    // The framing goes to the last of 401 cards, so a read that handled just the first 400 ids
    // would miss it. The loop at the end also checks that it spills over to no other card.
    for (int i = 0; i < 401; ++i) lot.push_back(article("T" + std::to_string(i)));
    auto ids = ajouter_cartes(conn, lot);
    cadrage_ecrire_carte(conn, ids[400], lot[400].url, "lyon.jpg", {2, 10, 90, {}}, Modele::Non);
    auto lues = cartes_par_identifiants(conn, ids);
    ASSERT_EQ(lues.size(), 401u);
    for (const Carte& c : lues) EXPECT_EQ(c.cadrage.has_value(), c.id == ids[400]) << *c.id;
}

// --- Full-art ---------------------------------------------------------------------------------

TEST_F(Magasin, UneCarteFullArtLeResteDefinitivement) {
    std::int64_t id = ajouter(article());
    std::int64_t jetee = ajouter(article("Jetée"));
    corbeille(jetee);
    // Returns the text of the refusal, or an empty string when the card was accepted.
    auto message = [&](std::int64_t carte, std::vector<std::string> effets, std::string zuul = "") {
        try {
            fullart_ecrire(conn, carte, zuul, "", effets);
        } catch (const Refus& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The card does not exist either, but the empty choice is reported: it is checked before the
    // card is looked up. A card in the bin is then answered like an unknown one.
    EXPECT_EQ(message(4242, {}), "choisis au moins un calque ou un effet");
    EXPECT_EQ(message(jetee, {"holo"}), "carte introuvable");
    EXPECT_EQ(message(4242, {"holo"}), "carte introuvable");
    EXPECT_EQ(message(id, {"neon", "holo"}), "");
    EXPECT_THROW(fullart_ecrire(conn, id, "dragon", "", {}), DejaFullArt);
    // EXPECT_THROW does not hand over the exception, so the same call is repeated to examine the
    // id and the message it carries.
    try {
        fullart_ecrire(conn, id, "dragon", "", {});
    } catch (const DejaFullArt& e) {
        EXPECT_EQ(e.carte_id(), id);
        EXPECT_STREQ(e.what(),
                     "Cette carte est déjà full-art : c'est DÉFINITIF (on ne peut ni le retirer "
                     "ni le modifier).");
    }
    // Uses the helper with a subquery in place of a column. The effects are joined by commas in
    // the order given, and the two refused attempts changed nothing.
    EXPECT_EQ(colonne(id, "(SELECT effets FROM fullart WHERE carte_id = cartes.id)"), "neon,holo");

    std::int64_t seul_zuul = ajouter(article("Zuul"));
    fullart_ecrire(conn, seul_zuul, "dragon", "", {});
    // A long request made mostly of a repeated unknown id, with real cards at positions 3 and
    // 1000. The answer holds just those two: unknown ids get no entry, and the last position is
    // reached.
    std::vector<std::int64_t> demandes(1001, 777);
    demandes[3] = id;
    demandes[1000] = seul_zuul;
    auto calques = fullart_des_cartes(conn, demandes);
    ASSERT_EQ(calques.size(), 2u);
    EXPECT_EQ(calques[id], (CalquesFullart{"", "", {"neon", "holo"}, {}}));
    EXPECT_EQ(calques[seul_zuul], (CalquesFullart{"dragon", "", {}, {}}));
    EXPECT_TRUE(fullart_des_cartes(conn, {}).empty());

    // An empty piece between two commas is skipped when reading, rather than returned as a
    // nameless effect.
    conn.executer("UPDATE fullart SET effets = 'holo,,neon' WHERE carte_id = ?", id);
    EXPECT_EQ(fullart_des_cartes(conn, {id})[id].effets,
              (std::vector<std::string>{"holo", "neon"}));
    conn.executer("DELETE FROM cartes WHERE id = ?", id);
    EXPECT_FALSE(fullart_existe(conn, id));
}

// --- Doublons ---------------------------------------------------------------------------------

TEST_F(Magasin, LeMemeArticleTireDeuxFoisEstUnDoublon) {
    Carte pleine = article();
    Carte vignette = article("Lyon", "2026-12-15T09:00:00+01:00");
    // This card has a thumbnail alone, the other a full image. They still count as the same
    // illustration, since both addresses lead to one file.
    vignette.image = "no-image";
    vignette.miniature = VIGNETTE;
    auto ids = ajouter_cartes(conn, {pleine, vignette});
    auto cartes = cartes_par_identifiants(conn, ids);
    for (const Carte& c : cartes) {
        ASSERT_FALSE(c.categories.empty());
        EXPECT_EQ(c.categories[0],
                  (Bandeau{0, "Doublon ×2", "#f5a524", true,
                           "2 cartes « Lyon » identiques dans ta collection, rang SR (même texte, "
                           "même image et même cadrage)"}));
    }
    // Counts the cards belonging to a group, not the surplus copies: a pair gives 2.
    EXPECT_EQ(compter_doublons(conn), 2);

    // The cards were loaded before these framings were written, so the results below show that the
    // comparison uses the stored framing, not the one in the vector. Gaps of 0.003 in the first
    // value and 0.04 in the second do not separate the cards; 1.5 against 1.231 does.
    cadrage_ecrire_carte(conn, ids[0], pleine.url, "lyon.jpg", {1.231, 50, 25, 1.0}, Modele::Non);
    cadrage_ecrire_carte(conn, ids[1], pleine.url, "lyon.jpg", {1.234, 50.04, 25, 1.0},
                         Modele::Non);
    EXPECT_EQ(trouver_doublons(conn, cartes).size(), 2u);
    cadrage_ecrire_carte(conn, ids[1], pleine.url, "lyon.jpg", {1.5, 50, 25, 1.0}, Modele::Non);
    EXPECT_TRUE(trouver_doublons(conn, cartes).empty());
    EXPECT_EQ(compter_doublons(conn), 0);
}

TEST_F(Magasin, DesArticlesDifferentsASignaturesEgalesSontDesDoublons) {
    // Stores the two cards under different addresses, so that they are two rows despite a common
    // date, and tells whether both were marked. The table is emptied before returning so that a
    // pair is not compared with the cards of an earlier call.
    auto doublons = [&](Carte a, Carte b) {
        static int jour = 0;
        ++jour;
        a.url = "https://fr.wikipedia.org/wiki/A" + std::to_string(jour);
        b.url = "https://de.wikipedia.org/wiki/B" + std::to_string(jour);
        auto ids = ajouter_cartes(conn, {a, b});
        auto trouves = trouver_doublons(conn, cartes_par_identifiants(conn, ids));
        conn.executer("DELETE FROM cartes");
        return trouves.size() == 2;
    };
    Carte base = article();
    Carte espaces = base;
    // A non-breaking space, a double space, a soft hyphen and a trailing space: once these are
    // evened out the text is "Ville de France" again, so the cards match. Letter case, tested
    // next, does make a difference.
    espaces.description = "Ville\u00a0de  Fr\u00adance ";
    base.description = "Ville de France";
    EXPECT_TRUE(doublons(base, espaces));
    Carte casse = base;
    casse.description = "ville de France";
    EXPECT_FALSE(doublons(base, casse));
    Carte rang = base;
    rang.rarete = "R";
    EXPECT_FALSE(doublons(base, rang));
    Carte image = base;
    image.image = "https://upload.wikimedia.org/wikipedia/commons/b/b1/Lyon_nuit.jpg";
    EXPECT_FALSE(doublons(base, image));
    Carte surnom = base;
    surnom.surnom = "Autre";  // ignoré pour une carte tirée de Wikipédia
    EXPECT_TRUE(doublons(base, surnom));

    Carte chat = article("Mon chat");
    chat.personnalisee = true;
    chat.surnom = "Minou";
    Carte chat_bis = chat;
    EXPECT_TRUE(doublons(chat, chat_bis));
    // For personalised cards the nickname is part of the comparison, contrary to the drawn card
    // above.
    chat_bis.surnom = "Félix";
    EXPECT_FALSE(doublons(chat, chat_bis));
    // Same content except for the personalised flag, which is enough to keep the two cards apart.
    Carte tiree = chat;
    tiree.personnalisee = false;
    EXPECT_FALSE(doublons(chat, tiree));

    // Three cards share title and address, but the middle one was drawn and not personalised. The
    // group is therefore made of the two others, and its sentence speaks of personalised cards
    // without naming a rank.
    auto ids = ajouter_cartes(conn, {chat, article("Mon chat", "2026-12-16T10:00:00+01:00")});
    Carte chat2 = chat;
    chat2.tire_le = "2026-12-17T10:00:00+01:00";
    ids.push_back(ajouter(chat2));
    auto trouves = trouver_doublons(conn, cartes_par_identifiants(conn, ids));
    ASSERT_EQ(trouves.size(), 2u);
    EXPECT_EQ(trouves.begin()->second.info,
              "2 cartes personnalisées « Mon chat » identiques (même titre, sous-titre, "
              "description, surnom, image et cadrage)");
}

TEST_F(Magasin, LaCorbeilleEtLesReglagesDesDoublons) {
    auto ids = ajouter_cartes(conn, {article("Lyon", "2026-12-14T10:00:00+01:00"),
                                     article("Lyon", "2026-12-14T11:00:00+01:00"),
                                     article("Lyon", "2026-12-14T12:00:00+01:00")});
    EXPECT_EQ(compter_doublons(conn), 3);
    EXPECT_EQ(trouver_doublons(conn, cartes_par_identifiants(conn, ids))[ids[0]].nom, "Doublon ×3");
    // Two of the three copies go to the bin. The one left has no partner, so the count falls from
    // 3 to 0 rather than to 1, and the binned cards passed to the search get no banner either.
    corbeille(ids[2]);
    corbeille(ids[1]);
    EXPECT_EQ(compter_doublons(conn), 0);
    EXPECT_TRUE(trouver_doublons(conn, cartes_par_identifiants(conn, ids)).empty());

    conn.executer("UPDATE cartes SET supprime_le = NULL");
    config::appliquer("NOM_DOUBLONS", "Copies");
    // The setting holds the plural; the banner of a card puts it in the singular.
    EXPECT_EQ(trouver_doublons(conn, cartes_par_identifiants(conn, ids))[ids[0]].nom, "Copie ×3");
    // Switching duplicates off removes the banners but not the count, which still finds the 3
    // cards.
    config::appliquer("DOUBLONS_ACTIFS", false);
    EXPECT_TRUE(trouver_doublons(conn, cartes_par_identifiants(conn, ids)).empty());
    EXPECT_EQ(compter_doublons(conn), 3);
    // The type is spelled out because the function also accepts a list of titles, and bare braces
    // could mean either.
    EXPECT_TRUE(trouver_doublons(conn, std::vector<Carte>{}).empty());

    // The final s is removed from Doublons, Classes and Élés, but kept in Bus and Stress. A
    // capital S is left in place.
    for (auto [nom, singulier_attendu] :
         std::vector<std::pair<std::string, std::string>>{{"Doublons", "Doublon"},
                                                          {"Classes", "Classe"},
                                                          {"Bus", "Bus"},
                                                          {"Stress", "Stress"},
                                                          {"DOUBLONS", "DOUBLONS"},
                                                          {"Élés", "Élé"}})
        EXPECT_EQ(singulier(nom), singulier_attendu) << nom;
}

TEST_F(Magasin, LeCacheDesDoublonsSuitLesChangements) {
    ajouter_cartes(conn, {article("Lyon", "2026-12-14T10:00:00+01:00"),
                          article("Lyon", "2026-12-14T11:00:00+01:00")});
    EXPECT_TRUE(doublons_a_jour(conn));
    // The first call prepared the list of duplicates. The second finds nothing new and must write
    // nothing, which the unchanged total of modified rows proves.
    auto changements = conn.changements_totaux();
    EXPECT_TRUE(doublons_a_jour(conn));
    EXPECT_EQ(conn.changements_totaux(), changements);
    // The list is a temporary table, visible to its own connection alone, so the condition depends
    // on the connection passed. With none, it falls back to the query that needs no prepared list.
    EXPECT_EQ(cond_doublons(&conn), "(c.id IN (SELECT id FROM temp.doublons_tmp))");
    EXPECT_EQ(cond_doublons(nullptr), SQL_DOUBLON);

    ajouter(article("Lyon", "2026-12-14T12:00:00+01:00"));  // par cette connexion
    EXPECT_EQ(compter_doublons(conn), 3);
    {
        // A change made by another connection must be noticed too. The block closes that
        // connection before the count; id 1 is the first card of this fresh collection, and its
        // removal brings 3 down to 2.
        Connexion autre = connexion_rapide();
        autre.executer("UPDATE cartes SET supprime_le = '2026-12-15T10:00:00' WHERE id = 1");
    }
    EXPECT_EQ(compter_doublons(conn), 2);

    // This connection cannot build the temporary list: the call answers false and the cache key
    // stays empty, so nothing later mistakes the list for a ready one.
    Connexion lecture = connexion_lecture();
    EXPECT_FALSE(doublons_a_jour(lecture));
    EXPECT_EQ(lecture.cle_doublons, std::nullopt);
    // En lecture seule, sans liste temporaire : les signatures stockées, jamais le calcul complet.
    EXPECT_EQ(
        cond_doublons(&lecture),
        "(c.id IN (SELECT s.carte_id AS id FROM signatures_groupes g JOIN signatures_cartes s "
        "ON s.sig = g.sig WHERE g.n > 1 AND s.actif = 1))");
    EXPECT_EQ(*lecture.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE " +
                                            cond_doublons(&lecture)),
              2);
    EXPECT_EQ(compter_doublons(lecture), 2);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM cartes c WHERE " + cond_doublons(&conn)), 2);
}

// Les compteurs et les signatures stockées, tenus par le fichier, rendent à chaque étape ce que
// rendent les requêtes qui relisent toute la collection.
TEST_F(Magasin, LesComptesStockesSuiventChaqueChangementDesCartes) {
    // Compares the quick answers, which rest on stored counters and signatures, with queries that
    // go through the whole table. Called after each change, it names the step at which the two
    // part ways.
    auto verifier = [&](const std::string& etape) {
        std::map<std::string, std::int64_t> par_rang;
        auto r = conn.preparer(
            "SELECT rarete, COUNT(*) FROM cartes WHERE supprime_le IS NULL GROUP BY rarete");
        while (r.avancer()) par_rang[r.texte(0)] = r.entier(1);
        EXPECT_EQ(compter_par_rang(conn), par_rang) << etape;
        // The namespace is needed here: inside the fixture, the bare name finds the helper that
        // takes a query.
        EXPECT_EQ(base::compter(conn),
                  compter("SELECT COUNT(*) FROM cartes WHERE supprime_le IS NULL"))
            << etape;
        EXPECT_EQ(
            compter_doublons(conn),
            compter("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " + SQL_DOUBLON))
            << etape;
        // The quick condition already leaves out cards in the bin, whereas the full query needs
        // that test added beside it.
        EXPECT_EQ(
            compter("SELECT COUNT(*) FROM cartes c WHERE " + cond_doublons(&conn)),
            compter("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " + SQL_DOUBLON))
            << etape;
    };
    auto ids =
        ajouter_cartes(conn, {article("Lyon", "2026-12-14T10:00:00+01:00"),
                              article("Lyon", "2026-12-14T11:00:00+01:00"),
                              article("Lyon", "2026-12-14T12:00:00+01:00"), article("Paris")});
    verifier("ajout");
    corbeille(ids[0]);
    verifier("corbeille");
    conn.executer("UPDATE cartes SET supprime_le = NULL WHERE id = ?", ids[0]);
    verifier("restauration");
    conn.executer("UPDATE cartes SET rarete = 'R' WHERE id = ?", ids[1]);
    verifier("nouveau rang");
    // The title is what really changes, since article() already gave this card the same texts and
    // image. Its address still says Paris, so the new match rests on content and not on the
    // address.
    conn.executer("UPDATE cartes SET titre = 'Lyon', url_image = ? WHERE id = ?", IMAGE, ids[3]);
    verifier("même texte et même image qu'un autre article");
    // Cards 0, 2 and 3 matched at this point; the framing takes card 2 out of the group, and its
    // removal a few lines down brings it back.
    cadrage_ecrire_carte(conn, ids[2], "https://fr.wikipedia.org/wiki/Lyon", "lyon.jpg",
                         {2, 10, 90, std::nullopt}, Modele::Non);
    verifier("cadrage");
    conn.executer("DELETE FROM cadrage_carte WHERE carte_id = ?", ids[2]);
    verifier("cadrage retiré");
    conn.executer("DELETE FROM cartes WHERE id = ?", ids[0]);
    verifier("suppression");
    // Une écriture sans les fonctions du programme (une version plus ancienne, par exemple).
    {
        // Opened bare on the same file, so what must be recounted has to be noticed from the data.
        // Card 1 regains its rank here and joins cards 2 and 3.
        Connexion nue = Connexion::ouvrir(collection.fichier_base());
        nue.executer("PRAGMA foreign_keys = ON");
        nue.executer("UPDATE cartes SET rarete = 'SR' WHERE id = ?", ids[1]);
    }
    verifier("écriture d'ailleurs");
    Connexion lecture = connexion_lecture();
    {
        Connexion nue = Connexion::ouvrir(collection.fichier_base());
        nue.executer("UPDATE cartes SET intro = 'autre' WHERE id = ?", ids[3]);
    }
    // En lecture seule, l'empreinte à refaire ne s'écrit pas : le calcul complet répond.
    EXPECT_EQ(compter_doublons(lecture), 2);
    verifier("lecture seule puis écriture");
}

// Les bandeaux se lisent dans les empreintes stockées ; une connexion en lecture seule dont les
// empreintes sont à refaire recalcule chaque signature : les deux donnent les mêmes bandeaux, sur
// des doublons comme sur des cartes presque pareilles.
TEST_F(Magasin, LesBandeauxDesEmpreintesStockeesSontCeuxDuCalculComplet) {
    // Positions in the finished list: 0 to 2 are the plain Lyon cards, 3 and 4 share a lower-case
    // text, 5 has another rank, 6 gets a framing, 7 and 8 are the same personalised card, 9 has
    // another nickname and 10 is Paris.
    std::vector<Carte> cartes;
    for (int i = 0; i < 3; ++i)
        cartes.push_back(article("Lyon", "2026-12-14T1" + std::to_string(i) + ":00:00+01:00"));
    Carte casse = article("Lyon", "2026-12-14T14:00:00+01:00");
    casse.description = "ville de France";
    Carte blancs = casse;
    blancs.tire_le = "2026-12-14T15:00:00+01:00";
    // Differs from the previous card in its spaces alone, so those two form a pair of their own,
    // apart from the plain Lyon cards because of the small v.
    blancs.description = "ville\u00a0de  France ";
    Carte rang = article("Lyon", "2026-12-14T16:00:00+01:00");
    rang.rarete = "R";
    Carte recadree = article("Lyon", "2026-12-14T17:00:00+01:00");
    Carte chat = article("Mon chat");
    chat.personnalisee = true;
    chat.surnom = "Minou";
    Carte chat_bis = chat;
    chat_bis.tire_le = "2026-12-15T10:00:00+01:00";
    Carte felix = chat;
    felix.tire_le = "2026-12-15T11:00:00+01:00";
    felix.surnom = "Félix";
    cartes.insert(cartes.end(),
                  {casse, blancs, rang, recadree, chat, chat_bis, felix, article("Paris")});
    auto ids = ajouter_cartes(conn, cartes);
    cadrage_ecrire_carte(conn, ids[6], recadree.url, "lyon.jpg", {1.5, 50, 25, 1.0}, Modele::Non);
    corbeille(ids[2]);
    auto lues = cartes_par_identifiants(conn, ids);

    // Taken while the stored signatures are intact, to serve as reference once they have been
    // erased.
    auto stockes = trouver_doublons(conn, lues);
    {
        Connexion nue = Connexion::ouvrir(collection.fichier_base());
        // Marks every signature as to be redone. The read-only connection cannot write them again,
        // so it has to work out each one from the cards, and must reach the same banners.
        nue.executer("UPDATE signatures_cartes SET sig = NULL");
    }
    Connexion lecture = connexion_lecture();
    EXPECT_EQ(trouver_doublons(lecture, lues), stockes);
    // Three pairs remain: 0 and 1, since card 2 is in the bin and card 6 is framed differently,
    // then 3 and 4, then 7 and 8.
    ASSERT_EQ(stockes.size(), 6u);
    EXPECT_EQ(stockes[ids[0]].nom, "Doublon ×2");
    EXPECT_EQ(stockes[ids[3]].nom, "Doublon ×2");
    EXPECT_EQ(stockes[ids[7]], stockes[ids[8]]);
    // Uses count because the brackets of a map would insert the missing key.
    EXPECT_EQ(stockes.count(ids[9]), 0u);
}

TEST_F(Magasin, DoublonsParTitreSeul) {
    Carte r1 = article("Lyon", "2026-12-14T10:00:00+01:00");
    r1.rarete = "R";
    Carte sr = article("Lyon", "2026-12-14T11:00:00+01:00");
    sr.image = "https://upload.wikimedia.org/wikipedia/commons/b/b1/Autre.jpg";
    Carte r2 = article("Lyon", "2026-12-14T12:00:00+01:00");
    r2.rarete = "R";
    Carte perso = article("Lyon", "2026-12-14T13:00:00+01:00");
    perso.personnalisee = true;
    ajouter_cartes(conn, {r1, sr, r2, perso, article("Paris")});
    // By title alone, cards of different rank or image fall together, while the personalised one
    // is left out: r1, sr and r2 make 3. Asking twice for Lyon gives one entry, Paris has a single
    // card and so gets none, and each rank is listed once.
    auto trouves = trouver_doublons(conn, std::vector<std::string>{"Lyon", "Lyon", "Paris"});
    ASSERT_EQ(trouves.size(), 1u);
    EXPECT_EQ(trouves["Lyon"].nom, "Doublon ×3");
    EXPECT_EQ(trouves["Lyon"].info, "3 cartes « Lyon » dans ta collection (rangs : SR, R)");
}

// --- GIF animés -------------------------------------------------------------------------------

TEST_F(Magasin, UnGifNEstAnimeQuAvecSaReponse) {
    // The extension is read at the end of the path, whatever its case. Parameters after the
    // question mark do not count, neither to hide a .gif nor to provide one.
    for (auto [adresse, gif] :
         std::vector<std::pair<std::string, bool>>{{"https://u.org/a/Anim.GIF", true},
                                                   {"https://u.org/a/x.gif?width=330", true},
                                                   {"https://u.org/a/x.png", false},
                                                   {"https://u.org/a/x.gifv", false},
                                                   {"https://u.org/a/?nom=x.gif", false}})
        EXPECT_EQ(est_gif(adresse), gif) << adresse;

    Carte c = article();
    c.image = "https://u.org/a/Anim.gif";
    // A placeholder thumbnail gives way to the image, here a GIF. A real thumbnail in PNG, set
    // next, takes precedence and makes the card still.
    c.miniature = "no-image";
    c.gif_anime = 1;
    EXPECT_TRUE(animee(c));
    c.miniature = "https://u.org/a/Anim.png";
    EXPECT_FALSE(animee(c));
    // Takes the PNG away so that the answer 0 is the sole reason left for the card not to be
    // animated.
    c.miniature.reset();
    c.gif_anime = 0;
    EXPECT_FALSE(animee(c));
    c.gif_anime = 1;
    config::appliquer("ANIMEE_ACTIF", false);
    EXPECT_FALSE(animee(c));
}

TEST_F(Magasin, LesGifAVerifierEtLeursReponses) {
    // The answer is nullopt for a GIF not yet examined, 1 for an animated one and 0 for a still
    // one. The title goes into the file name, so each card has its own image.
    auto gif = [&](const std::string& titre, std::optional<int> reponse, bool jete = false) {
        Carte c = article(titre);
        c.image = "https://u.org/a/" + titre + ".gif";
        c.gif_anime = reponse;
        std::int64_t id = ajouter(c);
        if (jete) corbeille(id);
        return id;
    };
    std::int64_t a = gif("A", std::nullopt);
    gif("B", 1);
    gif("C", 0);
    gif("D", std::nullopt, true);
    std::int64_t e = gif("E", std::nullopt);
    Carte sql_seul = article("F");
    // est_gif refuses this address, yet the search below returns it: the query casts a wider net,
    // and whoever uses the list must expect such entries.
    sql_seul.image = "https://u.org/a/?nom=x.gif";
    std::int64_t f = ajouter(sql_seul);
    ajouter(article("G"));
    // Highest id first. B and C already have an answer, D is in the bin and G has no GIF.
    EXPECT_EQ(gifs_a_verifier(conn),
              (std::vector<std::pair<std::int64_t, std::string>>{{f, "https://u.org/a/?nom=x.gif"},
                                                                 {e, "https://u.org/a/E.gif"},
                                                                 {a, "https://u.org/a/A.gif"}}));
    EXPECT_EQ(gifs_a_verifier(conn, 1).size(), 1u);
    EXPECT_EQ(compter_animees(conn), 1);

    marquer_gif(conn, a, true);
    marquer_gif(conn, e, false);
    EXPECT_EQ(colonne(a, "gif_anime"), "1");
    EXPECT_EQ(colonne(e, "gif_anime"), "0");
    EXPECT_EQ(compter_animees(conn), 2);
    // Clearing the answer puts the card back among those to examine, so the last count is 2: this
    // one and F.
    marquer_gif(conn, a, std::nullopt);
    EXPECT_EQ(colonne(a, "gif_anime"), std::nullopt);
    // An unknown id is passed over without an error.
    marquer_gif(conn, 4242, true);
    EXPECT_EQ(gifs_a_verifier(conn).size(), 2u);
}

// --- Décoration et lecture --------------------------------------------------------------------

TEST_F(Magasin, LesBandeauxPassentAvantLesCategories) {
    Carte anime = article("Chat");
    anime.image = "https://u.org/a/Chat.gif";
    anime.gif_anime = 1;
    // Same content under another date, which makes a pair of duplicates. The full-art given to
    // this copy later does not separate them.
    Carte jumelle = anime;
    jumelle.tire_le = "2026-12-15T09:00:00+01:00";
    Carte nue = article("Nue");
    nue.image = "no-image";
    auto ids = ajouter_cartes(conn, {anime, jumelle, nue});
    // Created in the reverse of their positions, so that sorting by id would give a different
    // result from the expected sorting by position.
    std::int64_t deuxieme = categorie("Félins", 2);
    std::int64_t premiere = categorie("Animaux", 1);
    conn.executer("INSERT INTO cartes_categories VALUES (?, ?), (?, ?)", ids[0], deuxieme, ids[0],
                  premiere);
    fullart_ecrire(conn, ids[1], "dragon", "", {});

    auto ids_des = [](const Carte& c) {
        std::vector<std::int64_t> v;
        for (const Bandeau& b : c.categories) v.push_back(b.id);
        return v;
    };
    // One id is asked for twice, and the cards are then filed by id so that the checks do not
    // depend on the order returned.
    auto cartes = cartes_par_identifiants(conn, {ids[0], ids[2], ids[0], ids[1]});
    std::map<std::int64_t, Carte> par_id;
    for (const Carte& c : cartes) par_id[*c.id] = c;
    // Banners come first, with ids of zero or below, then the real categories in order of
    // position.
    EXPECT_EQ(ids_des(par_id[ids[0]]), (std::vector<std::int64_t>{0, -4, premiere, deuxieme}));
    EXPECT_EQ(par_id[ids[0]].categories[1],
              (Bandeau{-4, "Animée", "#a855f7", true,
                       "L'illustration de cette carte est une image animée (GIF)"}));
    EXPECT_EQ(par_id[ids[2]].categories,
              (std::vector<Bandeau>{{-3, "Sans illustration", "#64748b", true,
                                     "L'article n'a pas d'illustration sur Wikipédia"}}));
    EXPECT_EQ(par_id[ids[1]].fullart, (CalquesFullart{"dragon", "", {}, {}}));
    EXPECT_EQ(par_id[ids[0]].fullart, std::nullopt);

    // These cards already carry their banners. Decorating them again replaces the list instead of
    // adding to it, so the duplicate banner is gone and the animated one comes first.
    std::vector<Carte> sans_doublons = cartes;
    avec_categories(conn, sans_doublons, AvecDoublons::Non);
    EXPECT_EQ(ids_des(sans_doublons[0])[0], -4);

    // Both settings act at the next read: the animated banner changes its name, and the card
    // without illustration is left with no banner.
    config::appliquer("NOM_ANIMEE", "Vivante");
    config::appliquer("SANS_ILLUSTRATION_ACTIF", false);
    cartes = cartes_par_identifiants(conn, ids);
    for (const Carte& c : cartes) {
        if (c.id == ids[2]) {
            EXPECT_TRUE(c.categories.empty());
        }
        if (c.id == ids[1]) {
            EXPECT_EQ(c.categories.at(1).nom, "Vivante");
        }
    }
    std::vector<Carte> vide;
    EXPECT_TRUE(avec_categories(conn, vide).empty());
}

TEST_F(Magasin, LireLesCartesDansLOrdreDAffichage) {
    auto ids = ajouter_cartes(conn, {article("Ancienne", "2026-12-14T10:00:00+01:00"),
                                     article("Nouvelle", "2026-12-14T12:00:00+01:00"),
                                     article("Jumelle", "2026-12-14T12:00:00+01:00"),
                                     // 10:30 UTC : après 11:00+01:00, avant 12:00+01:00.
                                     article("Decalee", "2026-12-14T10:30:00Z")});
    std::int64_t jetee = ajouter(article("Jetée", "2026-12-14T13:00:00+01:00"));
    corbeille(jetee);

    auto titres = [](const std::vector<Carte>& cartes) {
        std::vector<std::string> v;
        for (const Carte& c : cartes) v.push_back(c.titre);
        return v;
    };
    // Most recent first, the card in the bin left out. Nouvelle and Jumelle have the same date and
    // keep the order in which they were added.
    EXPECT_EQ(titres(lister_cartes(conn)),
              (std::vector<std::string>{"Nouvelle", "Jumelle", "Decalee", "Ancienne"}));
    // The order of the request does not matter: the result follows the display order. Unlike the
    // list above, a card in the bin is returned when asked for by id, and the unknown id is
    // dropped.
    std::vector<std::int64_t> demandes = {ids[0], jetee, ids[3], ids[2], ids[1], 4242};
    EXPECT_EQ(titres(cartes_par_identifiants(conn, demandes)),
              (std::vector<std::string>{"Jetée", "Nouvelle", "Jumelle", "Decalee", "Ancienne"}));

    // Nouvelle is asked for twice but returned once; the excluded id removes Jumelle, and the card
    // in the bin does not come out.
    auto memes =
        cartes_meme_titre(conn, {"Nouvelle", "Jumelle", "Nouvelle", "jumelle", "Jetée"}, {ids[2]});
    EXPECT_EQ(titres(memes), (std::vector<std::string>{"Nouvelle"}));

    // A thumbnail alone counts as an illustration, so just the second of these cards is without
    // one.
    Carte vignette_seule = article("Vignette");
    vignette_seule.image.reset();
    vignette_seule.miniature = VIGNETTE;
    Carte nue = article("Nue");
    nue.image.reset();
    ajouter_cartes(conn, {vignette_seule, nue});
    EXPECT_EQ(compter_sans_illustration(conn), 1);
}

// --- Illustrations ----------------------------------------------------------------------------

TEST_F(Magasin, ChangerDIllustrationGardeLaPremiereImagePerdue) {
    const std::string url = article().url;
    const std::string autre = "https://upload.wikimedia.org/wikipedia/commons/b/b1/Lyon_nuit.jpg";
    const std::string troisieme =
        "https://upload.wikimedia.org/wikipedia/commons/c/c1/Fourviere.jpg";
    Carte a = article();
    a.miniature = VIGNETTE;
    a.gif_anime = 0;
    std::int64_t id = ajouter(a);
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {2, 10, 90, {}}, Modele::Non);
    // A model for the image about to arrive, which the card must take up in place of the framing
    // of its old image.
    cadrage_ecrire(conn, url, "lyon_nuit.jpg", {3, 20, 30, 1.5});

    EXPECT_TRUE(mettre_a_jour_image(conn, id, autre, ""));
    EXPECT_EQ(image_retiree(conn, id), (std::pair<std::string, std::string>{IMAGE, VIGNETTE}));
    auto vues = images_vues_lire(conn, url);
    ASSERT_EQ(vues.size(), 1u);
    // The image that was replaced joins those seen for the article. Its name is taken from the
    // address and its size is unknown, hence the zeros.
    EXPECT_EQ(vues[0], (ImageArticle{"Lyon.jpg", IMAGE, VIGNETTE, 0, 0, false}));
    EXPECT_EQ(compter("SELECT ordre FROM image_vue"), 1000);
    EXPECT_EQ(colonne(id, "url_image"), autre);
    // The answer 0 was about the former GIF question for the former image, so it is erased with
    // it.
    EXPECT_EQ(colonne(id, "gif_anime"), std::nullopt);
    EXPECT_EQ(cadrage_carte_lire(conn, id), (cadrage::Cadrage{3, 20, 30, 1.5}));

    EXPECT_TRUE(mettre_a_jour_image(conn, id, troisieme, troisieme));
    // The first image lost stays the one remembered, even though a second has just been replaced.
    EXPECT_EQ(image_retiree(conn, id)->first, IMAGE);
    EXPECT_EQ(images_vues_lire(conn, url).size(), 2u);
    // No model exists for this third image, so the card ends up without a framing rather than with
    // the previous one.
    EXPECT_EQ(cadrage_carte_lire(conn, id), std::nullopt);

    EXPECT_TRUE(mettre_a_jour_image(conn, id, IMAGE, VIGNETTE));
    EXPECT_EQ(image_retiree(conn, id)->first, IMAGE);
    marquer_gif(conn, id, true);
    // Same image, new thumbnail: that is enough to erase the answer about the GIF. The images seen
    // stay at three, the first having been listed already.
    EXPECT_TRUE(mettre_a_jour_image(conn, id, IMAGE, "autre-vignette"));
    EXPECT_EQ(images_vues_lire(conn, url).size(), 3u);
    EXPECT_EQ(colonne(id, "gif_anime"), std::nullopt);

    std::int64_t jetee = ajouter(article("Jetée"));
    corbeille(jetee);
    // A card in the bin is refused like an unknown one, with false and no change to its columns.
    EXPECT_FALSE(mettre_a_jour_image(conn, jetee, autre, autre));
    EXPECT_FALSE(retirer_image(conn, jetee));
    EXPECT_EQ(colonne(jetee, "url_image"), IMAGE);
    EXPECT_FALSE(mettre_a_jour_image(conn, 4242, autre, autre));

    Carte nue = article("Nue");
    nue.image.reset();
    std::int64_t sans = ajouter(nue);
    // There was no image to lose, so the change succeeds and nothing is remembered.
    EXPECT_TRUE(mettre_a_jour_image(conn, sans, autre, autre));
    EXPECT_EQ(image_retiree(conn, sans), std::nullopt);
}

TEST_F(Magasin, RetirerLIllustration) {
    const std::string url = article().url;
    std::int64_t id = ajouter(article());
    cadrage_ecrire_carte(conn, id, url, "lyon.jpg", {2, 10, 90, {}}, Modele::Non);
    // The image is already listed for the article, in place 5. Removing it from the card must
    // leave that row as it is instead of giving it place 1000.
    conn.executer(
        "INSERT INTO image_vue (url_article, cle, nom, image, miniature, ordre) VALUES (?, "
        "'lyon.jpg', 'Vue', ?, ?, 5)",
        url, IMAGE, IMAGE);
    conn.executer("UPDATE cartes SET url_miniature = NULL WHERE id = ?", id);
    EXPECT_TRUE(retirer_image(conn, id));
    // The missing thumbnail reads as the image, while the column itself keeps its NULL.
    EXPECT_EQ(image_retiree(conn, id), (std::pair<std::string, std::string>{IMAGE, IMAGE}));
    EXPECT_EQ(compter("SELECT miniature IS NULL FROM image_retiree"), 1);
    EXPECT_EQ(compter("SELECT ordre FROM image_vue"), 5);
    EXPECT_EQ(colonne(id, "url_image"), std::nullopt);
    EXPECT_EQ(cadrage_carte_lire(conn, id), std::nullopt);
    EXPECT_TRUE(relire(id).categories.at(0).id == -3);

    std::int64_t copie = ajouter(article("Lyon", "2026-12-20T10:00:00+01:00"));
    corbeille(copie);
    conn.executer("UPDATE cartes SET url_miniature = NULL WHERE id = ?", copie);
    ajouter(article("Lyon", "2026-12-21T10:00:00+01:00"));
    // The card in the bin counts, the first card no longer has an image, and identical pairs are
    // not merged: hence two equal entries.
    EXPECT_EQ(images_des_cartes_du_meme_article(conn, url),
              (std::vector<std::pair<std::string, std::string>>{{IMAGE, IMAGE}, {IMAGE, IMAGE}}));
}

TEST_F(Magasin, LesImagesVuesDUnArticle) {
    const std::string url = article().url;
    std::vector<ImageArticle> liste;
    // One more than the 300 images that are looked at, so the last must not be stored.
    for (int i = 0; i < 301; ++i) {
        ImageArticle image;
        image.image = "https://u.org/a/Image_" + std::to_string(i) + ".jpg";
        liste.push_back(image);
    }
    // The current and the previous image are skipped, while the main one, marked below, is kept.
    liste[0].actuelle = true;
    liste[2].precedente = true;
    liste[3].principale = true;
    liste[1].nom = std::string(250, 'n');
    liste[1].largeur = 640;
    liste[1].hauteur = 480;
    liste[1].mineure = true;
    liste[1].miniature = "https://u.org/a/vignette.jpg";
    liste[4].image = "https://u.org/";  // sans fichier : ignorée
    images_vues_ecrire(conn, url, liste);

    auto vues = images_vues_lire(conn, url);
    ASSERT_EQ(vues.size(), 297u);  // 300 regardées, moins l'actuelle, la précédente et la vide
    // First in the list is index 1, since index 0 was skipped. Its name of 250 letters is cut to
    // 200; its size and its minor mark are kept.
    EXPECT_EQ(vues[0], (ImageArticle{std::string(200, 'n'), liste[1].image, liste[1].miniature, 640,
                                     480, true}));
    // Without a name, the key in lower case takes its place, and without a thumbnail, the image
    // does.
    EXPECT_EQ(vues[1].nom, "image_3.jpg");
    EXPECT_EQ(vues[1].miniature, liste[3].image);
    EXPECT_FALSE(vues[1].mineure);
    // The place is the index in the list received: the images skipped before it leave gaps that
    // are not closed.
    EXPECT_EQ(compter("SELECT ordre FROM image_vue WHERE cle = 'image_3.jpg'"), 3);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM image_vue WHERE cle = 'image_300.jpg'"), 0);

    // Une écriture qui omet une image la garde ; une image reprise change de place.
    ImageArticle reprise = liste[5];
    // Alone in its list, the image gets place 0 and so passes before the one at place 1. The
    // others keep their rows, and the total does not move.
    images_vues_ecrire(conn, url, {reprise});
    EXPECT_EQ(images_vues_lire(conn, url).size(), 297u);
    EXPECT_EQ(images_vues_lire(conn, url)[0].image, reprise.image);
    EXPECT_EQ(images_vues_lire(conn, url)[1].image, liste[1].image);
}
