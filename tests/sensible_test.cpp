/*
 * Checks two things: the word filter that decides whether a text is sensitive, and the stored list
 * of article addresses the user has revealed. Filter tests set a word list and an exception list
 * through the configuration, then query the decision. Reveal tests go through the public calls or
 * write raw JSON into the database parameter, then compare the answer with what is stored. Reads
 * are served from a copy in memory, so a test that writes behind its back must pass a later
 * instant to see the new value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "tessilombe/carte.hpp"

#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/sensible/interne.hpp"

using namespace tessilombe;
using namespace tessilombe::sensible;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The configuration outlives a single test, so each one starts on its own folder. TearDown runs
// before the members are destroyed, which moves the configuration off the folder while that object
// still exists.
class Filtre : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    // Both lists are written each time: leaving out the exceptions clears those set by an earlier
    // call.
    void mots(const std::string& liste, const std::string& exceptions = "") {
        config::appliquer("FLOU_MOTS", liste);
        config::appliquer("FLOU_EXCEPTIONS", exceptions);
    }
    tests::DossierTemporaire dossier;
};

}  // namespace

TEST_F(Filtre, SansListeOuSansFlouRienNEstSensible) {
    EXPECT_FALSE(est_sensible("Photographie de nu", "Art", "Le nu dans la peinture"));
    mots("nu");
    EXPECT_TRUE(est_sensible("Photographie de nu"));
    config::appliquer("FLOU_ACTIF", false);
    EXPECT_FALSE(est_sensible("Photographie de nu"));
}

TEST_F(Filtre, ExpressionBatieDeLaListe) {
    // A final star becomes \w*, a hyphen becomes an optional hyphen or blank, a space becomes \s+,
    // and accents are folded. The lookarounds refuse a match that touches another word character.
    EXPECT_EQ(interne::texte_du_motif(mots_de_la_liste("lingerie*, e-mail, mot clé")),
              "(?<!\\w)(?:lingerie\\w*|e[-\\s]?mail|mot\\s+cle)(?!\\w)");
    // Entries made only of stars and blanks leave nothing to search for, so there is no pattern at
    // all, rather than one that would match everywhere.
    EXPECT_EQ(interne::texte_du_motif({"***", " ", "**"}), std::nullopt);
    // The last star acts as the wildcard; the first stays as a literal, escaped star.
    EXPECT_EQ(interne::texte_du_motif({"* *"}), "(?<!\\w)(?:\\*\\w*)(?!\\w)");
    // Regex metacharacters are escaped. The alternatives do not simply follow the order of the
    // list: the second entry comes out first here.
    EXPECT_EQ(interne::texte_du_motif({"a.b", "(c)|d"}), "(?<!\\w)(?:\\(c\\)\\|d|a\\.b)(?!\\w)");
}

TEST_F(Filtre, FrontieresDeMots) {
    struct Cas {
        const char* liste;
        const char* texte;
        bool sensible;
    };
    // Underscores and digits count as word characters but a hyphen does not, so "chat" is found in
    // "chat-noir" and not in "chat_noir" or "chat2". The hyphen rule works one way: "e-mail"
    // accepts "e mail" and "EMAIL", while the space in "mot clé" does not accept "mot-clé".
    const Cas cas[] = {
        {"lingerie*, e-mail, mot clé", "Lingeries fines", true},
        {"lingerie*, e-mail, mot clé", "EMAIL", true},
        {"lingerie*, e-mail, mot clé", "un e mail", true},
        {"lingerie*, e-mail, mot clé", "le e-mail", true},
        {"lingerie*, e-mail, mot clé", "MOT  CLÉ", true},
        {"lingerie*, e-mail, mot clé", "mot-clé", false},
        {"lingerie*, e-mail, mot clé", "emails", false},
        {"chat", "le chat noir", true},
        {"chat", "chaton", false},
        {"chat", "chat_noir", false},
        {"chat", "chat2", false},
        {"chat", "chat-noir", true},
        {"chat*", "chaton", true},
        {"chat*", "achat", false},
        {"* *", "un *motif", true},
        {"* *", "un motif", false},
        {"ünïcode", "UNICODE", true},
        {"東京", "東京都", false},  // les idéogrammes sont des lettres
        {"東京*", "東京都", true},
        {"a+b", "a+b=c", true},
        {"a+b", "aab", false},
    };
    for (const Cas& c : cas) {
        mots(c.liste);
        EXPECT_EQ(est_sensible(c.texte), c.sensible) << c.liste << " / " << c.texte;
    }
}

TEST_F(Filtre, ListesSeparees) {
    // Commas, semicolons and line breaks separate entries. Empty ones vanish and outer blanks are
    // trimmed, but inner spaces stay.
    EXPECT_EQ(mots_de_la_liste("a;b,,c\n\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(mots_de_la_liste(" un mot \r\n deux\t,"),
              (std::vector<std::string>{"un mot", "deux"}));
    EXPECT_TRUE(mots_de_la_liste("").empty());
    std::string longue;
    // Only the first 5000 entries are kept, m0 to m4999; the remaining 1000 are dropped without an
    // error.
    for (int i = 0; i < 6000; ++i) longue += "m" + std::to_string(i) + ",";
    const auto liste = mots_de_la_liste(longue);
    ASSERT_EQ(liste.size(), 5000u);
    EXPECT_EQ(liste.back(), "m4999");
}

TEST_F(Filtre, ExceptionsEtChampsJointsDUneCarte) {
    mots("nu, grand lac", "nu-pieds");
    // An exception found anywhere clears the whole joined text: "nu pieds" in the last field also
    // excuses the lone "nu" in the first.
    EXPECT_FALSE(est_sensible("Photographie de nu", "Art", "Marcher nu pieds"));
    EXPECT_TRUE(est_sensible("Photographie de nu", "Art", "Sculpture"));
    // Les champs se cherchent joints par une espace : une expression peut les chevaucher.
    EXPECT_TRUE(est_sensible("Le grand", "Lac de montagne"));
    EXPECT_TRUE(est_sensible("Le grand", "", "lac"));  // un texte vide garde sa place
    EXPECT_FALSE(est_sensible("Le grand", std::nullopt, "lacs"));
    EXPECT_FALSE(est_sensible("", "", ""));
    EXPECT_FALSE(est_sensible(std::nullopt, std::nullopt, std::nullopt));

    // With "no" listed, a card holding only the two placeholder constants must stay clear.
    // Changing the title to "No" then proves that the list is in force.
    mots("no");
    Carte carte;
    carte.titre = "Rien";
    carte.description = std::string(SANS_DESCRIPTION);
    carte.intro = std::string(SANS_INTRO);
    EXPECT_FALSE(carte_sensible(carte));
    carte.titre = "No";
    EXPECT_TRUE(carte_sensible(carte));
    mots("nu");
    carte = Carte{};
    carte.intro = "Un nu";
    EXPECT_TRUE(carte_sensible(carte));
    // The flag outweighs the match in the intro, which was sensitive just before.
    carte.personnalisee = true;
    EXPECT_FALSE(carte_sensible(carte));
}

TEST_F(Filtre, ExpressionsPrepareesAuSeulChangementDesListes) {
    mots("chat");
    // This first call prepares the patterns, so the counter read next is a stable baseline.
    est_sensible("chat");
    const std::size_t avant = interne::motifs_prepares();
    EXPECT_TRUE(est_sensible("chat"));
    EXPECT_EQ(interne::motifs_prepares(), avant);
    config::appliquer("FLOU_EXCEPTIONS", "chat noir");
    EXPECT_FALSE(est_sensible("chat noir"));
    EXPECT_EQ(interne::motifs_prepares(), avant + 2);  // les deux listes, d'un bloc
    config::appliquer("FLOU_MOTS", "chat ");           // une espace de plus suffit
    // The lists are compared as raw text. "chat " yields the same word as "chat", yet both
    // patterns are prepared again, hence avant + 4.
    est_sensible("chat");
    EXPECT_EQ(interne::motifs_prepares(), avant + 4);
}

TEST_F(Filtre, UneTresLongueListeResteUtilisable) {
    // Cinq mille mots à traits d'union : une seule alternance dépasserait ce que PCRE2 accepte.
    std::string liste;
    for (int i = 0; i < 5000; ++i) liste += "a-b-c-" + std::to_string(i) + ",";
    mots(liste);
    // Checking the last and first entries shows that no part of the list is lost, and 5000 is the
    // first number outside it. Each hyphen is matched separately, so blanks and hyphens may be
    // mixed.
    EXPECT_TRUE(est_sensible("x a b-c 4999 y"));
    EXPECT_TRUE(est_sensible("a-b-c-0"));
    EXPECT_FALSE(est_sensible("a-b-c-5000"));
}

TEST_F(Filtre, ListesChangeesPendantQueDesFilsDecident) {
    mots("chat");
    std::atomic<bool> fin{false};
    std::atomic<int> faux{0};
    std::vector<std::thread> fils;
    for (int f = 0; f < 4; ++f) {
        fils.emplace_back([&] {
            while (!fin) {
                // "un chat" is sensitive under each setting used below, even between the two
                // writes made by mots(), since "loup" never excuses it. A false answer would
                // therefore mean a thread saw a half-replaced state.
                if (!est_sensible("un chat")) ++faux;
            }
        });
    }
    for (int i = 0; i < 200; ++i) mots(i % 2 ? "chat" : "chien, chat", i % 3 ? "" : "loup");
    // The threads loop until this is set, so it must come before the joins.
    fin = true;
    for (auto& f : fils) f.join();
    EXPECT_EQ(faux, 0);
}

namespace {

class Reveles : public ::testing::Test {
  protected:
    // The last test shortens this global wait. Restoring it here also works when an assertion ends
    // a test early.
    void TearDown() override { base::interne::regler_attente_verrou(10s); }

    std::string stocke() {
        auto conn = base::connexion_rapide();
        const auto ligne = base::lire_parametre_brut(conn, CLE_REVELES);
        return ligne ? ligne->valeur : "";
    }
    // Writes past definir_revelee, so the copy in memory is not told; read with plus_tard()
    // afterwards.
    void stocker(const std::string& valeur) {
        auto conn = base::connexion_rapide();
        base::ecrire_parametre_brut(conn, CLE_REVELES, valeur);
    }
    // Un instant assez tard pour que la copie en mémoire soit relue.
    horloge::Monotone plus_tard() { return horloge::monotone() + 2s; }

    tests::CollectionTemporaire collection;
};

std::string adresse(int i) {
    return "https://fr.wikipedia.org/wiki/" + std::to_string(i);
}

}  // namespace

TEST(AdresseValide, SchemaLongueurEtCaracteresDeControle) {
    const std::pair<std::string, bool> cas[] = {
        {"https://", true},
        {"http://a", true},
        {"https://x/" + std::string(490, 'a'), true},
        {"https://x/" + std::string(491, 'a'), false},
        {"https://x/" +
             [] {
                 std::string e;
                 for (int i = 0; i < 490; ++i) e += "é";
                 return e;
             }(),
         true},  // 500 caractères, 990 octets
        {"HTTPS://x", false},
        {"ftp://x", false},
        {"https://a\tb", false},
        {"https://a\nb", false},
        {"https://a\x7f", false},
        {"https://a b/é", true},
        {"", false},
    };
    for (const auto& [url, valide] : cas) EXPECT_EQ(adresse_valide(url), valide) << url;
}

TEST_F(Reveles, MontrerCacherEtDeplacerALaFin) {
    EXPECT_TRUE(reveles(plus_tard())->empty());
    EXPECT_EQ(definir_revelee("https://a.fr/é", true), 1u);
    EXPECT_EQ(definir_revelee("https://b.fr/", true), 2u);
    // Revealing an address again moves it to the end without duplicating it, so the returned size
    // stays at 2.
    EXPECT_EQ(definir_revelee("https://a.fr/é", true), 2u);
    EXPECT_EQ(stocke(), R"(["https://b.fr/","https://a.fr/é"])");
    EXPECT_EQ(definir_revelee("https://c.fr/", false), 2u);  // réécrite telle quelle
    EXPECT_EQ(stocke(), R"(["https://b.fr/","https://a.fr/é"])");
    EXPECT_EQ(definir_revelee("https://b.fr/", false), 1u);
    // Le changement se voit tout de suite, sans relire la base.
    EXPECT_EQ(*reveles(), (Adresses{"https://a.fr/é"}));
    // Des octets qui ne sont pas de l'UTF-8 reçoivent le même refus, pas une erreur du JSON.
    for (const char* refusee : {"javascript:alert(1)", "https://a.fr/\xff\xfe"}) {
        try {
            definir_revelee(refusee, true);
            ADD_FAILURE() << refusee;
        } catch (const Refus& refus) {
            EXPECT_STREQ(refus.what(), "adresse d'article invalide");
        }
    }
    EXPECT_EQ(stocke(), R"(["https://a.fr/é"])");
}

TEST_F(Reveles, ListeStockeeNettoyeeALaLecture) {
    json longue = json::array();
    for (int i = 0; i < 2500; ++i) longue.push_back(adresse(i));
    stocker(longue.dump());
    // Reading keeps the first 2000 entries, so adresse(2000) is gone. Adding one more then drops
    // the head: adresse(0) leaves, adresse(1) becomes the front and the new address ends the list.
    EXPECT_EQ(reveles(plus_tard())->size(), 2000u);
    EXPECT_FALSE(reveles()->contains(adresse(2000)));
    EXPECT_EQ(definir_revelee("https://neuve.fr/", true), 2000u);
    const json apres = json::parse(stocke());
    EXPECT_EQ(apres.front(), adresse(1));
    EXPECT_EQ(apres[1998], adresse(1999));
    EXPECT_EQ(apres.back(), "https://neuve.fr/");

    // Broken JSON, an object and a bare string all read as an empty list, and the next change
    // replaces them.
    for (const char* illisible : {"{pas du json", R"({"a": 1})", "\"https://a.fr/\""}) {
        stocker(illisible);
        EXPECT_TRUE(reveles(plus_tard())->empty()) << illisible;
        EXPECT_EQ(definir_revelee("https://seule.fr/", true), 1u);
        EXPECT_EQ(stocke(), R"(["https://seule.fr/"])");
    }
    stocker(
        R"(["https://a.fr/", 3, "https://b\u0001.fr/", "ftp://c", "https://d.fr/", "https://a.fr/"])");
    EXPECT_EQ(*reveles(plus_tard()), (Adresses{"https://a.fr/", "https://d.fr/"}));
    definir_revelee("https://e.fr/", false);
    // Even a change that hides nothing writes the cleaned list back. The invalid entries are gone
    // but the repeated address remains: duplicates merge in the set returned to readers, not in
    // storage.
    EXPECT_EQ(stocke(), R"(["https://a.fr/","https://d.fr/","https://a.fr/"])");
}

TEST_F(Reveles, CopieEnMemoireRelueAuPlusUneFoisParSeconde) {
    // One fixed instant makes the test independent of the real clock. A copy exactly one second
    // old is still served; one nanosecond more forces a fresh read.
    const horloge::Monotone t = plus_tard();
    stocker(R"(["https://a.fr/"])");
    EXPECT_EQ(*reveles(t), (Adresses{"https://a.fr/"}));
    stocker(R"(["https://b.fr/"])");
    EXPECT_EQ(*reveles(t + 1s), (Adresses{"https://a.fr/"}));
    EXPECT_EQ(*reveles(t + 1s + 1ns), (Adresses{"https://b.fr/"}));
}

TEST_F(Reveles, LaListeResteSousLaLimiteDeLaColonne) {
    // Des adresses de 500 caractères dont 487 « é » : la limite compte des caractères, pas des
    // octets. 198 × 503 + 1 caractères tiennent dans les 100 000 de la colonne, 199 non.
    std::string accents;
    for (int i = 0; i < 487; ++i) accents += "é";
    // Starting at 100 keeps the number at three digits, so each address has 10 + 3 + 487 = 500
    // characters. Quotes and a comma make 503: 198 of them give 99,595 characters, 199 would give
    // 100,098.
    auto longue = [&](int i) { return "https://x/" + std::to_string(100 + i) + accents; };
    json pleine = json::array();
    for (int i = 0; i < 198; ++i) pleine.push_back(longue(i));
    stocker(pleine.dump());
    EXPECT_EQ(definir_revelee(longue(198), true), 198u);
    EXPECT_EQ(definir_revelee(longue(199), true), 198u);
    const json liste = json::parse(stocke());
    ASSERT_EQ(liste.size(), 198u);
    // Two additions to a full list pushed out the two oldest, longue(0) and longue(1).
    EXPECT_EQ(liste.front(), longue(2));
    EXPECT_EQ(liste.back(), longue(199));
    EXPECT_EQ(reveles()->size(), 198u);
}

TEST_F(Reveles, UneBaseOccupeeNEffaceJamaisLesChoix) {
    definir_revelee("https://a.fr/", true);
    definir_revelee("https://b.fr/", true);
    // Keeps the blocked calls below from waiting out the usual ten seconds.
    base::interne::regler_attente_verrou(50ms);
    {
        // Une autre connexion garde la base pour elle seule : ni lecture ni écriture ne passent.
        auto autre = base::Connexion::ouvrir(collection.fichier_base(), base::Ouverture::Existante);
        // In SQLite's WAL mode, BEGIN EXCLUSIVE alone still lets others read; this locking mode
        // shuts them out too.
        autre.executer("PRAGMA locking_mode = EXCLUSIVE");
        autre.executer("BEGIN EXCLUSIVE");
        autre.executer("UPDATE parametres SET maj_le = maj_le");
        EXPECT_THROW(definir_revelee("https://c.fr/", true), base::ErreurBase);
        // The instant calls for a fresh read, but when that fails the previous copy is served
        // instead of an empty list.
        EXPECT_EQ(*reveles(plus_tard()), (Adresses{"https://a.fr/", "https://b.fr/"}));
        // In exclusive locking mode a COMMIT does not release the file lock; closing the
        // connection does. The block therefore ends before stocke() opens its own.
        autre.executer("COMMIT");
    }
    EXPECT_EQ(stocke(), R"(["https://a.fr/","https://b.fr/"])");
    EXPECT_EQ(definir_revelee("https://c.fr/", true), 3u);
}
