// Les réglages de rang : l'échelle, les poids, les lettres, les apparences, le palier des cartes
// personnalisées, et la règle qui tient les quatre réglages de rang à un seul jeu de codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/parametres/verificateurs.hpp"

using namespace tessilombe;
using namespace tessilombe::parametres;
using nlohmann::json;
namespace v = tessilombe::parametres::verificateurs;

namespace {

// Parsing throws on malformed text, so a mistyped case shows up as an error of the test and never
// passes for a refused value.
json json_de(const std::string& texte) {
    return json::parse(texte);
}

// The value stays as JSON text until it is checked, which lets a failure message print the case
// exactly as it is written in the table.
struct CasRang {
    std::string valeur;  // JSON
    bool attendu;
};

// The parameter named verifier hides this function inside the body, so the call in the loop runs
// the check received and does not recurse. EXPECT_EQ lets the loop go on after a failure, and the
// name and JSON text in the message tell which row was wrong.
void verifier(const Verificateur& verifier, const std::vector<CasRang>& cas, const char* nom) {
    for (const CasRang& c : cas)
        EXPECT_EQ(verifier(json_de(c.valeur)), c.attendu) << nom << " : " << c.valeur;
}

// Une échelle de n barreaux aux seuils décroissants jusqu'à 0.
json echelle(int n) {
    json paliers = json::array();
    // With n = 3 this gives ["R0", 20, "Rang 0"], ["R1", 10, "Rang 1"] and ["R2", 0, "Rang 2"].
    // The steps of 10 keep the thresholds strictly decreasing for each n, so a refusal of such a
    // scale can only come from its number of rungs.
    for (int i = 0; i < n; ++i)
        paliers.push_back({"R" + std::to_string(i), (n - 1 - i) * 10, "Rang " + std::to_string(i)});
    return paliers;
}

// Kept as text and not as a json value, because some cases splice it into a larger literal before
// parsing. It is a valid appearance, from which the refused ones are made by a single change.
const std::string APPARENCE =
    R"({"motif": "vagues", "couleurs": ["#ffe680", "#d49b14", "#fbc90d"], "reflet": "balayage"})";

// Points the settings at a temporary folder of its own for each test. TearDown initialises them
// again without that folder before the dossier member is destroyed, so the next test does not
// start with settings tied to a deleted directory.
class ReglagesDeRang : public ::testing::Test {
  protected:
    void SetUp() override { config::initialiser(dossier.chemin()); }
    void TearDown() override { config::initialiser(); }
    tests::DossierTemporaire dossier;
};

}  // namespace

TEST_F(ReglagesDeRang, LesValeursDeDepartSontAccepteesEtCoherentes) {
    EXPECT_TRUE(v::paliers(config::PALIERS()));
    EXPECT_TRUE(v::poids(config::POIDS()));
    // The start value goes through the decoder first, as themes checks the decoded form. The two
    // calls with json(...) below wrap plain values, since the checks work on JSON.
    EXPECT_TRUE(v::themes(v::decoder_themes(config::THEMES_PALIERS())));
    EXPECT_TRUE(v::symboles(config::SYMBOLES_PALIERS()));
    EXPECT_TRUE(v::theme_unique(config::PERSO_THEME()));
    EXPECT_TRUE(v::symbole_perso(json(config::PERSO_SYMBOLE())));
    EXPECT_TRUE(v::nom_perso(json(config::PERSO_NOM())));
    EXPECT_TRUE(etat_coherent(config::PALIERS(), config::POIDS(), config::THEMES_PALIERS(),
                              config::SYMBOLES_PALIERS()));
}

// Two and twelve rungs are the accepted limits, one and thirteen fall just outside. In the table,
// thresholds must go down strictly and end at zero: 10, 0.5, 0 passes, while 500, 500, 0 and a
// last rung at 1 are refused. Codes are compared with their case, so "R" and "r" may live side by
// side but "R" twice may not.
TEST(Echelle, BarreauxSeuilsEtNoms) {
    EXPECT_FALSE(v::paliers(echelle(1)));
    EXPECT_TRUE(v::paliers(echelle(2)));
    EXPECT_TRUE(v::paliers(echelle(12)));
    EXPECT_FALSE(v::paliers(echelle(13)));
    // Exactly forty letters. Surrounded by spaces the name is still accepted, and with one letter
    // more it is refused, which shows that the length is measured once the outer spaces are gone.
    const std::string nom40(40, 'n');
    verifier(v::paliers,
             {
                 {"[]", false},
                 {R"({"L": 1})", false},
                 {R"("L")", false},
                 {R"([["A", 10, "Haut"], ["B", 0]])", false},
                 {R"([["A", 10, "Haut"], ["B", 0, "Bas", 1]])", false},
                 {R"([["ABCDEFG", 10, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["", 10, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["É", 10, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["A B", 10, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["A", 1000000001, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["A", 10, "Haut"], ["B", -1, "Bas"]])", false},
                 {R"([["A", true, "Haut"], ["B", 0, "Bas"]])", false},
                 {R"([["A", 10, "   "], ["B", 0, "Bas"]])", false},
                 {R"([["A", 10, "Haut"], ["B", 0.5, "Milieu"], ["C", 0, "Bas"]])", true},
                 {R"([["A", 500, "Haut"], ["B", 500, "Milieu"], ["C", 0, "Bas"]])", false},
                 {R"([["A", 10, "Haut"], ["B", 1, "Bas"]])", false},
                 {R"([["A", 10, "Haut"], ["B", 0.0, "Bas"]])", true},
                 {R"([["A", 10, "  )" + nom40 + R"(  "], ["B", 0, "Bas"]])", true},
                 {R"([["A", 10, ")" + nom40 + R"(n"], ["B", 0, "Bas"]])", false},
                 {R"([["A", 10, "Très\trare"], ["B", 0, "Bas"]])", true},
                 {R"([["R", 10, "Haut"], ["r", 0, "Bas"]])", true},
                 {R"([["R", 10, "Haut"], ["R", 0, "Bas"]])", false},
             },
             "paliers");
}

TEST(Poids, AuMoinsUnPoidsPositifSansDepasserLeMillion) {
    // Each of the thirteen entries would be valid alone, with a plain code and a weight of 1, so
    // the number of codes is what gets the table refused.
    json treize = json::object();
    for (int i = 0; i < 13; ++i) treize["R" + std::to_string(i)] = 1;
    EXPECT_FALSE(v::poids(treize));
    // A zero weight is fine as long as another one is positive: {"A": 1, "B": 0} passes and two
    // zeros do not. Fractions are allowed, but true and "1" are not taken as numbers.
    verifier(v::poids,
             {
                 {R"({"A": 0, "B": 0})", false},
                 {R"({"A": 1, "B": 0})", true},
                 {R"({"A": 1000000})", true},
                 {R"({"A": 1000001})", false},
                 {R"({"A": 0.5})", true},
                 {R"({"A": true})", false},
                 {R"({"A": "1"})", false},
                 {R"({"A-": 1})", false},
                 {"{}", false},
                 {"[1]", false},
             },
             "poids");
}

TEST(Lettres, ReserveesOuEgalesSansCasseSontRefusees) {
    // CON, NUL, AUX and PRN are device names on Windows and are refused in any mix of case, while
    // COM without a digit is not one of them and passes. Duplicates are compared without case, and
    // "ß" against "SS" needs a full Unicode conversion, since a letter by letter comparison would
    // find them different. Letters and digits of other scripts are accepted.
    verifier(v::symboles,
             {
                 {R"({"A": "CON"})", false},
                 {R"({"A": "Nul"})", false},
                 {R"({"A": "aux"})", false},
                 {R"({"A": "PRN"})", false},
                 {R"({"A": "COM", "B": "NU"})", true},
                 {R"({"A": "AUXI"})", false},
                 {R"({"A": "ab", "B": "AB"})", false},
                 {R"({"A": "ß", "B": "SS"})", false},
                 {R"({"A": "A-"})", false},
                 {R"({"A": "A B"})", false},
                 {R"({"A": ""})", false},
                 {R"({"A": "XII", "B": "Ω", "C": "3", "D": "½", "E": "٣", "F": "é"})", true},
                 {R"({"A": 1})", false},
                 {"{}", false},
             },
             "lettres");
}

TEST(Apparences, TroisClesCouleursEnMinusculesEtCataloguesExacts) {
    // Decoding is what puts colours in lower case. The check that follows runs on the decoded
    // table, the same order as for the start values above.
    json decodee = v::decoder_themes(
        json_de(R"({"L": {"motif": "vagues", "couleurs": ["#FFE680", "#d49b14", "#FbC90d"],
                    "reflet": "balayage"}})"));
    EXPECT_EQ(decodee["L"]["couleurs"], json_de(R"(["#ffe680", "#d49b14", "#fbc90d"])"));
    EXPECT_TRUE(v::themes(decodee));

    // A merge patch replaces the keys it names, adds new ones, removes those set to null and swaps
    // a whole array at once. Each case thus differs from the valid appearance by one point, and
    // the reason for a refusal stays clear.
    auto apparence = [](const std::string& remplacement) {
        json t = json_de(APPARENCE);
        t.merge_patch(json_de(remplacement));
        return json{{"L", t}};
    };
    // The two catalogues spell their empty choice differently, "aucun" for the pattern and
    // "aucune" for the sheen. The next two cases swap them to check that neither word is accepted
    // in the other place.
    EXPECT_TRUE(v::themes(apparence(R"({"motif": "aucun", "reflet": "aucune"})")));
    EXPECT_FALSE(v::themes(apparence(R"({"motif": "aucune"})")));
    EXPECT_FALSE(v::themes(apparence(R"({"reflet": "aucun"})")));
    EXPECT_FALSE(v::themes(apparence(R"({"motif": "Vagues"})")));
    EXPECT_FALSE(v::themes(apparence(R"({"nom": "de trop"})")));
    EXPECT_FALSE(v::themes(apparence(R"({"reflet": null})")));  // clé retirée
    // In turn: a three-digit colour, a missing hash sign, a colour name, two colours, then four.
    // Exactly three colours of six digits are expected.
    for (const char* couleurs :
         {R"(["#fff", "#d49b14", "#fbc90d"])", R"(["ffe680", "#d49b14", "#fbc90d"])",
          R"(["rouge", "#d49b14", "#fbc90d"])", R"(["#ffe680", "#d49b14"])",
          R"(["#ffe680", "#d49b14", "#fbc90d", "#000000"])"})
        EXPECT_FALSE(v::themes(apparence(std::string(R"({"couleurs": )") + couleurs + "}")))
            << couleurs;

    // Thirteen valid appearances: the limit on the number of codes applies to this table as it
    // does to the weights.
    json treize = json::object();
    for (int i = 0; i < 13; ++i) treize["R" + std::to_string(i)] = json_de(APPARENCE);
    EXPECT_FALSE(v::themes(treize));
    EXPECT_FALSE(v::themes(json::object()));
    EXPECT_FALSE(v::themes(json_de(R"({"L": ["vagues"]})")));

    // Ce qui n'est pas une table d'apparences ne se décode pas.
    EXPECT_THROW(v::decoder_themes(json_de("[1, 2]")), ValeurIndecodable);
    // The decoder throws on a shape it cannot read, where the check would return false. Callers
    // therefore have two kinds of refusal to handle, and an appearance that lacks its colours
    // already fails at this first stage.
    EXPECT_THROW(v::decoder_themes(json_de(R"({"L": 3})")), ValeurIndecodable);
    EXPECT_THROW(v::decoder_themes(json_de(R"({"L": {"motif": "vagues"}})")), ValeurIndecodable);
}

TEST(PalierPersonnalise, ApparenceLettresEtNom) {
    EXPECT_TRUE(v::theme_unique(json_de(APPARENCE)));
    // The custom tier takes one bare appearance. The same content wrapped under a code, as in the
    // table of the ranks, is refused.
    EXPECT_FALSE(v::theme_unique(json_de(R"({"X": )" + APPARENCE + "}")));
    // The keycap "1" is made of three code points and passes, while the family is seven code
    // points, four people and three joiners, and is refused although it may show as a single
    // picture. The JSON parser joins the surrogate pairs before the check sees them.
    verifier(v::symbole_perso,
             {
                 {R"("★")", true},
                 {R"("A1")", true},
                 {R"("é")", true},
                 {R"("1\ufe0f\u20e3")", true},
                 {R"("ABCDEF")", false},
                 {R"("A B")", false},
                 {R"("")", false},
                 {R"("<")", false},
                 {R"("\t")", false},
                 {R"("\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67\u200d\ud83d\udc66")", false},
             },
             "lettres du palier");
    // Forty characters pass and forty-one do not. Unlike the names in the scale, which let an
    // inner tab through, this name refuses both a tab and a no-break space.
    const std::string quarante(40, 'a');
    verifier(v::nom_perso,
             {
                 {'"' + quarante + '"', true},
                 {'"' + quarante + "a\"", false},
                 {R"("   ")", false},
                 {R"("Cartes maison é")", true},
                 {R"("Cartes\tmaison")", false},
                 {R"("Cartes\u00a0maison")", false},
                 {R"(12)", false},
             },
             "nom du palier");
}

TEST(Coherence, LesTroisTablesOntExactementLesCodesDeLEchelle) {
    // The weights below list B before A and the state is still coherent: the sets of codes are
    // compared, not their order.
    json paliers = json_de(R"([["A", 10, "Haut"], ["B", 0, "Bas"]])");
    json poids = json_de(R"({"B": 1, "A": 2})");
    json themes = json{{"A", json_de(APPARENCE)}, {"B", json_de(APPARENCE)}};
    json lettres = json_de(R"({"A": "A", "B": "B"})");
    EXPECT_TRUE(etat_coherent(paliers, poids, themes, lettres));
    // Each refused state breaks one table only: a code too many in the weights, then one missing
    // from the letters, one missing from the appearances, and a code that differs by its case.
    EXPECT_FALSE(etat_coherent(paliers, json_de(R"({"A": 2, "B": 1, "C": 1})"), themes, lettres));
    EXPECT_FALSE(etat_coherent(paliers, poids, themes, json_de(R"({"A": "A"})")));
    EXPECT_FALSE(etat_coherent(paliers, poids, json{{"A", json_de(APPARENCE)}}, lettres));
    EXPECT_FALSE(etat_coherent(paliers, poids, themes, json_de(R"({"a": "A", "B": "B"})")));
    // A scale that is not even an array must give false and not an exception.
    EXPECT_FALSE(etat_coherent(json_de("3"), poids, themes, lettres));
}
