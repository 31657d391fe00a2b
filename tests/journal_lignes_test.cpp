/*
 * Checks the text of the journal lines for requests received and for calls to Wikipedia. The first
 * tests take the parts one by one: bruyant decides whether a request gets a line, sensible which
 * field names are masked, and resumer_parametres how the body is summed up. The later ones go
 * through journal::requete and journal::reseau and read the line back from a JournalActif. In a
 * line, the level starts at character 26 on nine columns and the text at character 38.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/journal_actif.hpp"
#include "tessilombe/journal.hpp"

using namespace tessilombe;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* JSON = "application/json; charset=utf-8";

// Parses the body and passes its address, as the function also accepts a null pointer for a
// request without a body. The default path is one whose fields are shown; a few others give just a
// count.
std::string resume(const std::string& corps, const std::string& chemin = "/api/favori") {
    ojson demande = ojson::parse(corps);
    return journal::resumer_parametres(chemin, &demande);
}

}  // namespace

TEST(LignesDeRequete, SeulesLesActionsDeLUtilisateurOntUneLigne) {
    struct Cas {
        const char* methode;
        const char* chemin;
        const char* type;
        int statut;
        bool bruyant;
    };
    // Noisy requests get no line. Under /api/journal/ even a 500 is noisy, since reading the
    // journal would otherwise fill it. Elsewhere the status matters: the same image path or the
    // same state request is noisy at 200 and gets its line at 404 or 400. A 302 page is still a
    // page and has its line.
    const Cas cas[] = {
        {"POST", "/api/journal/lire", JSON, 200, true},
        {"POST", "/api/journal/supprimer", JSON, 500, true},
        {"GET", "/image/a.png", "image/png", 200, true},
        {"GET", "/image/absente.png", JSON, 404, false},
        {"GET", "/sons/clic.mp3", "audio/mpeg", 200, true},
        {"GET", "/favicon.ico", "image/x-icon", 200, true},
        {"POST", "/api/reserve/ouverture", JSON, 200, true},
        {"POST", "/api/lot/etat", JSON, 200, true},
        {"GET", "/api/paquet/etat", JSON, 200, true},
        {"GET", "/api/paquet/etat", JSON, 400, false},
        {"POST", "/api/favori", JSON, 200, false},
        {"POST", "/api/favori", "text/plain", 200, false},
        {"GET", "/paquets", HTML, 200, false},
        {"GET", "/ancien", HTML, 302, false},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(journal::bruyant(c.methode, c.chemin, c.type, c.statut), c.bruyant)
            << c.methode << " " << c.chemin << " " << c.statut;
}

TEST(LignesDeRequete, LesNomsPrivesSontReconnusPartoutDansLeNom) {
    // The search ignores case and looks inside the name, so "article" and "cycle" are masked
    // because they contain "cle". Masking too much is accepted here.
    for (const char* nom :
         {"code_acces", "CODE", "motdepasse", "mot_de_passe", "Jeton", "pseudo_prive", "article",
          "cycle", "ACCES_CODE", "CONTACT", "x_token", "secret_pair", "invitation", "identite"})
        EXPECT_TRUE(journal::sensible(nom)) << nom;
    // The accent makes "clé" different from "cle", so it is not masked.
    for (const char* nom : {"clé", "nom", "titre", "id", "motde"})
        EXPECT_FALSE(journal::sensible(nom)) << nom;
}

TEST(LignesDeRequete, ChaqueValeurEstResumeeSelonSaSorte) {
    const std::string soixante(60, 'a');
    struct Cas {
        std::string corps, resume;
    };
    // Values are written as Python would: True, None, 1e+16, and double quotes when the text holds
    // an apostrophe alone. A text of 60 characters is shown and one of 61 is replaced by its
    // length, with é counted as one. Lists of numbers or booleans are shown while short, other
    // lists are counted. The name is judged before the value, so "cle" is masked even for an
    // object. "valeurs" is opened as settings when it is an object, and its private names are
    // masked too.
    const Cas cas[] = {
        {R"({"id": 12, "favori": true})", "id=12, favori=True"},
        {R"({"n": null, "f": false, "r": 2.0, "p": 0.001, "g": 1e16, "t": 1e-5, "m": -7})",
         "n=None, f=False, r=2.0, p=0.001, g=1e+16, t=1e-05, m=-7"},
        {R"({"grand": 18446744073709551615, "demi": 123456.5})",
         "grand=18446744073709551615, demi=123456.5"},
        {R"({"titre": "Paris"})", "titre='Paris'"},
        {R"({"t": "l'été"})", "t=\"l'été\""},
        {R"({"t": "l'\"a\""})", R"(t='l\'"a"')"},
        {R"({"t": "a\\b\tc\nd\re"})", R"(t='a\\b\tc\nd\re')"},
        {R"({"t": "\u0000\u00a0\u200b\u2028 🎉"})", R"(t='\x00\xa0\u200b\u2028 🎉')"},
        {"{\"t\": \"\U000E0001\"}", R"(t='\U000e0001')"},
        {"{\"t\": \"" + soixante + "\"}", "t='" + soixante + "'"},
        {"{\"t\": \"é" + soixante + "\"}", "t=<texte de 61 caractères>"},
        {R"({"l": [1, 2.5, true], "v": [], "s": [1,2,3,4,5,6,7], "a": ["a"], "z": [null]})",
         "l=[1, 2.5, True], v=[], s=[7 éléments], a=[1 éléments], z=[1 éléments]"},
        {R"({"o": {}, "p": {"a": 1, "b": 2}})", "o={0 champs}, p={2 champs}"},
        {R"({"code_acces": "1234", "cle": {"a": 1}, "clé": "x"})",
         "code_acces=•••, cle=•••, clé='x'"},
        {R"({"valeurs": {}})", "réglages : "},
        {R"({"valeurs": [1], "b": 1})", "valeurs=[1], b=1"},
        {R"({"valeurs": {"NOM": "Moi", "ACCES_CODE": "secret", "CONTACT": "a@b.c"}, "x": 1})",
         "réglages : NOM='Moi', ACCES_CODE=•••, CONTACT=•••, x=1"},
        {R"([1, 2])", ""},
        {R"("texte")", ""},
        {R"({})", ""},
    };
    for (const Cas& c : cas) EXPECT_EQ(resume(c.corps), c.resume) << c.corps;
    // A request without a body has an empty summary.
    EXPECT_EQ(journal::resumer_parametres("/api/favori", nullptr), "");
}

TEST(LignesDeRequete, LesChampsDeConnexionDuHallEtDeLImportSontSeulementComptes) {
    // "texte" is not a private name, yet its value must not appear either: on these paths the
    // fields are not named at all.
    const std::string corps = R"({"code": "1234", "pair": "abc", "texte": "bonjour"})";
    for (const char* chemin : {"/connexion", "/api/hall/visiter", "/api/sauvegardes/importer"})
        EXPECT_EQ(resume(corps, chemin), "3 champ(s)") << chemin;
}

TEST(LignesDeRequete, LesLongsResumesSontCoupesA500Caracteres) {
    ojson valeurs = ojson::object();
    for (int i = 0; i < 50; ++i) valeurs["R" + std::to_string(i)] = i;
    std::string attendu = "réglages : ";
    // The settings stop after 40 out of 50. This text has 309 characters, so the count of settings
    // cuts it here and not the limit of 500.
    for (int i = 0; i < 40; ++i)
        attendu += (i ? ", R" : "R") + std::to_string(i) + "=" + std::to_string(i);
    EXPECT_EQ(resume(ojson{{"valeurs", valeurs}}.dump()), attendu);

    ojson demande = ojson::object();
    for (int i = 0; i < 20; ++i) demande["é" + std::to_string(i)] = std::string(40, 'x');
    std::string texte = journal::resumer_parametres("/api/x", &demande);
    std::string complet;
    for (int i = 0; i < 20; ++i)
        complet += (i ? ", é" : "é") + std::to_string(i) + "='" + std::string(40, 'x') + "'";
    std::size_t octets = 0;
    // Finds the byte where the 500th character ends. 0xC3 is the first byte of é, the one
    // character here that takes two bytes; 11 of them fall before the cut, which gives 511 bytes.
    // Cutting at 500 bytes would lose text and could split a character.
    for (int caracteres = 0; caracteres < 500; ++caracteres)
        octets += (static_cast<unsigned char>(complet[octets]) == 0xC3) ? 2 : 1;
    EXPECT_EQ(texte, complet.substr(0, octets));
}

TEST(LignesDeRequete, LaLigneDitLaPageOuLActionLeStatutEtLaDuree) {
    struct Cas {
        std::string methode, chemin;
        int statut;
        // In milliseconds, unlike journal::reseau, which takes seconds.
        double duree;
        std::string type, corps, requete, niveau, texte;
    };
    // Halves are rounded to the even number: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. From the
    // query of a page, "page" and then "nouveau" are kept, whatever their order. The first "page"
    // that starts with digits wins and keeps those digits: "abc" is passed over, "4x" gives 4 and
    // the 5 after it is ignored. "jeton" is left out, as is the query of an action. A 409 stays at
    // HUMAIN; 500 and 503 go to ERREUR.
    const Cas cas[] = {
        {"GET", "/paquets", 200, 12.4, HTML, "", "", "HUMAIN",
         "Page /paquets affichée → 200 (12 ms)"},
        {"GET", "/", 200, 41, HTML, "", "page=3", "HUMAIN", "Page / page=3 affichée → 200 (41 ms)"},
        {"GET", "/", 200, 2.5, HTML, "", "nouveau=5&page=2", "HUMAIN",
         "Page / page=2 nouveau=5 affichée → 200 (2 ms)"},
        {"GET", "/", 200, 3.5, HTML, "", "xpage=2&page=abc&page=4x&page=5&nouveau=", "HUMAIN",
         "Page / page=4 affichée → 200 (4 ms)"},
        {"GET", "/", 200, 0.5, HTML, "", "jeton=abc&page=3&page=4", "HUMAIN",
         "Page / page=3 affichée → 200 (0 ms)"},
        {"GET", "/ancien", 302, 1.5, HTML, "", "", "HUMAIN", "Page /ancien affichée → 302 (2 ms)"},
        {"GET", "/image/absente.png", 404, 1, JSON, "", "page=1", "HUMAIN",
         "GET /image/absente.png page=1 → 404 (1 ms)"},
        {"GET", "/image/cassee.png", 500, 1, JSON, "", "", "ERREUR",
         "GET /image/cassee.png → 500 (1 ms)"},
        {"POST", "/api/favori", 200, 3.4, JSON, R"({"id": 12, "favori": true})", "page=2", "HUMAIN",
         "Action POST /api/favori {id=12, favori=True} → 200 (3 ms)"},
        {"POST", "/api/favori", 409, 3, JSON, R"([1])", "", "HUMAIN",
         "Action POST /api/favori → 409 (3 ms)"},
        {"DELETE", "/api/carte", 503, 7, JSON, "", "", "ERREUR",
         "Action DELETE /api/carte → 503 (7 ms)"},
    };
    for (const Cas& c : cas) {
        // A new journal on each turn, so that the line sought is the seventh, right after the six
        // of the heading.
        tests::JournalActif journal;
        ojson demande = c.corps.empty() ? ojson() : ojson::parse(c.corps);
        journal::requete(c.methode, c.chemin, c.statut, journal::Millisecondes(c.duree), c.type,
                         c.corps.empty() ? nullptr : &demande, c.requete);
        auto lignes = journal.lignes();
        ASSERT_EQ(lignes.size(), 7u) << c.texte;
        // The level is filled with spaces up to nine columns, which keeps the texts aligned in the
        // file.
        EXPECT_EQ(lignes.back().substr(26),
                  std::string(c.niveau) + std::string(9 - c.niveau.size(), ' ') + " | " + c.texte);
    }
}

TEST(LignesDeRequete, LeTexteVenuDuDehorsEstEchappeDansLeFichierEtSurLaConsole) {
    struct Cas {
        std::string methode, chemin;
        int statut;
        std::string corps, texte;
    };
    // Printable text such as é stays as it is, while a backslash is doubled so that a real "\n"
    // typed in a path differs from an escaped line break. A valid but invisible character is
    // written by its code, C2 85 giving \x85, and invalid bytes are written one by one. The name
    // of a field is escaped like the path. The literal before "evil" is split because its first
    // "e" would be read as one more hexadecimal digit.
    const Cas cas[] = {
        // Séquence du terminal, contrôle C1 (NEL), marque de direction, octets invalides.
        {"GET", "/a\x1b[2Jb", 404, "", "GET /a\\x1b[2Jb → 404 (1 ms)"},
        {"GET", "/x\xc2\x85y", 403, "", "GET /x\\x85y → 403 (1 ms)"},
        {"GET",
         "/\xe2\x80\xae"
         "evil",
         200, "", "Page /\\u202eevil affichée → 200 (1 ms)"},
        {"GET", "/\xff\xfe\xc3", 400, "", "GET /\\xff\\xfe\\xc3 → 400 (1 ms)"},
        {"GET", "/a\\b\nc", 404, "", "GET /a\\\\b\\nc → 404 (1 ms)"},
        {"GET", "/café", 404, "", "GET /café → 404 (1 ms)"},
        {"PO\x7fST", "/api/favori", 403, R"({"id\u0007\u2066": 1})",
         "Action PO\\x7fST /api/favori {id\\x07\\u2066=1} → 403 (1 ms)"},
    };
    for (const Cas& c : cas) {
        tests::JournalActif journal;
        ojson demande = c.corps.empty() ? ojson() : ojson::parse(c.corps);
        testing::internal::CaptureStdout();
        journal::requete(c.methode, c.chemin, c.statut, journal::Millisecondes(1), HTML,
                         c.corps.empty() ? nullptr : &demande);
        // The capture ends before the assertions, so that their own messages are not caught in it.
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(journal.dernier_texte(), c.texte) << c.texte;
        // Compares the end alone, because the console line may carry something before the text.
        EXPECT_TRUE(console.ends_with(c.texte + "\n")) << console;
    }
}

TEST(LignesDeRequete, UneRequeteSansLigneNeTouchePasAuJournal) {
    tests::JournalActif journal;
    journal::requete("POST", "/api/journal/lire", 500, journal::Millisecondes(1), JSON);
    journal::requete("GET", "/static/style.css", 200, journal::Millisecondes(1), "text/css");
    // A duration that is not a number cannot be rounded to milliseconds, so the request gets no
    // line instead of a meaningless figure.
    journal::requete("GET", "/", 200, journal::Millisecondes(std::nan("")), HTML);
    // Not even the heading is written: the file is created with the first real line.
    EXPECT_FALSE(std::filesystem::exists(journal.fichier()));
}

TEST(LignesWikipedia, LaLigneDitLHoteLesParametresMontresLeStatutEtLaDuree) {
    const std::string api = "https://fr.wikipedia.org/w/api.php";
    const std::string soixante_dix(70, 's');
    struct Cas {
        std::string url;
        journal::ParametresRequete params;
        int statut;
        // In seconds: 0.234 is written as 234 ms.
        double duree;
        std::string texte;
    };
    // Parameters come out in a fixed order, not that of the call, and "format" is left out. Titles
    // are counted in full but three at most are shown, cut to 40 characters; other values are cut
    // to 60. An empty list of titles still counts as 1. Without parameters the last part of the
    // path is shown, which is empty after a final slash. With no host, the first 40 characters of
    // the address take its place. Values of "token" and "jeton" are masked inside the address too.
    // 12.5 ms gives 12 and 13.5 gives 14.
    const Cas cas[] = {
        {api,
         {{"titles", "A|B|C|D"},
          {"prop", "extracts|pageimages"},
          {"format", "json"},
          {"action", "query"}},
         200,
         0.234,
         "GET fr.wikipedia.org action=query ; prop=extracts|pageimages ; 4 titre(s) : A | B | C… → "
         "200 (234 ms)"},
        {"https://upload.wikimedia.org/wikipedia/commons/a/ab/Chateau.jpg",
         {},
         200,
         0.087,
         "GET upload.wikimedia.org Chateau.jpg → 200 (87 ms)"},
        {api, {{"format", "json"}}, 200, 0.0125, "GET fr.wikipedia.org  → 200 (12 ms)"},
        {"https://wikimedia.org/api/rest_v1/", {}, 429, 0.0135, "GET wikimedia.org  → 429 (14 ms)"},
        {api,
         {{"titles", "A|B|C"}},
         200,
         0.001,
         "GET fr.wikipedia.org 3 titre(s) : A | B | C → 200 (1 ms)"},
        {api, {{"titles", ""}}, 200, 0.001, "GET fr.wikipedia.org 1 titre(s) :  → 200 (1 ms)"},
        {api,
         {{"titles", std::string(45, 't') + "|b"}},
         200,
         0.001,
         "GET fr.wikipedia.org 2 titre(s) : " + std::string(40, 't') + " | b → 200 (1 ms)"},
        {api,
         {{"meta", "siteinfo"},
          {"srsearch", soixante_dix},
          {"gsrsearch", "g"},
          {"generator", "search"},
          {"list", "search"},
          {"action", "query"}},
         200,
         0.002,
         "GET fr.wikipedia.org action=query ; list=search ; generator=search ; srsearch=" +
             std::string(60, 's') + " ; gsrsearch=g ; meta=siteinfo → 200 (2 ms)"},
        {"/chemin/relatif/vers/une/ressource/assez/longue/page",
         {},
         200,
         0.003,
         "GET /chemin/relatif/vers/une/ressource/assez page → 200 (3 ms)"},
        {"https://exemple.org:8443/p?titre=X&token=abc123&jeton=z",
         {},
         200,
         0.004,
         "GET exemple.org:8443 p?titre=X&token=•••&jeton=••• → 200 (4 ms)"},
    };
    for (const Cas& c : cas) {
        tests::JournalActif journal;
        journal::reseau(c.url, c.params, c.statut, c.duree);
        EXPECT_EQ(journal.dernier_texte(), c.texte);
        // Nine columns for the level and three for the separator: the level is the same for a 200
        // and for a 429.
        EXPECT_EQ(journal.lignes().back().substr(26, 12), "WIKIPEDIA | ");
    }
}
