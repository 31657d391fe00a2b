/*
 * Pins down the exact results of the shared helpers: canonical JSON, Base64 and Base32, rounding
 * and decimal text, ISO dates, error phrases, file and folder creation, a clock instant, a
 * reader/writer lock and integer parsing. Most tests loop over a table of inputs and expected
 * results, and stream the input so that a failure names its row. The concurrent tests order their
 * threads with events or joins, and read a thread's result only after joining it. The date test
 * changes the time zone of the whole process and removes that setting at its end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/encodages.hpp"
#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/commun/instant_atomique.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/commun/valeurs.hpp"

using namespace tessilombe::commun;
using nlohmann::json;

TEST(JsonCanonique, EcritLesValeursToujoursDeLaMemeFacon) {
    struct Cas {
        const char* entree;
        const char* attendu;
    };
    // A float keeps its mark even when whole ("3.0" does not become "3"), and exponents have at
    // least two digits, as in "1e-05". Keys sort by their UTF-8 bytes, so "é", which starts with
    // 0xC3, comes after "z", which is 0x7A.
    const Cas cas[] = {
        {R"([210, 297])", "[210, 297]"},
        {R"({"reflet":"balayage","motif":"points","couleurs":["#5fd0c5","#fff1c9","#f08a5d"]})",
         R"({"couleurs": ["#5fd0c5", "#fff1c9", "#f08a5d"], "motif": "points", "reflet": "balayage"})"},
        {"3.0", "3.0"},
        {"0.3", "0.3"},
        {"1e-5", "1e-05"},
        {"1e16", "1e+16"},
        {"123456789012345.0", "123456789012345.0"},
        {"-2.5", "-2.5"},
        {"true", "true"},
        {"null", "null"},
        {R"("é\"\\\n\t\u0001")", "\"é\\\"\\\\\\n\\t\\u0001\""},
        {R"({"b": {}, "a": []})", R"({"a": [], "b": {}})"},
        {R"({"é": 1, "z": 2})", R"({"z": 2, "é": 1})"},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(json_canonique(json::parse(c.entree)), c.attendu) << c.entree;
    }
    // The default json type already stores its keys sorted, so the rows above would pass without
    // any sorting. An ordered_json keeps "b" before "a", which proves that the function sorts by
    // itself.
    EXPECT_EQ(json_canonique(nlohmann::ordered_json::parse(R"({"b":1,"a":2})")),
              R"({"a": 2, "b": 1})");
}

TEST(JsonCanonique, FormesLuesParLesPages) {
    auto valeur = nlohmann::ordered_json::parse(R"({"b": [1, "é😀"], "a": {"c": 2.0}})");
    EXPECT_EQ(json_ordonne(valeur, Separateurs::Serres, NonAscii::TelsQuels),
              R"({"b":[1,"é😀"],"a":{"c":2.0}})");
    EXPECT_EQ(json_ordonne(valeur, Separateurs::Espaces, NonAscii::Echappes),
              R"({"b": [1, "\u00e9\ud83d\ude00"], "a": {"c": 2.0}})");
}

TEST(Encodages, Base64SureEtBase32DesVecteursDeLaRfc) {
    // RFC 4648 §10, sans « = » et en minuscules pour Base32.
    const std::pair<const char*, const char*> base64[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
    for (auto [octets, texte] : base64) {
        // The last row tells the URL alphabet from the standard one: bytes FB FF split into the
        // 6-bit values 62, 63 and 60, written "-", "_" and "8". Each row is checked in both
        // directions, so the encoder and the decoder cannot drift apart together.
        EXPECT_EQ(base64_url(octets), texte);
        EXPECT_EQ(octets_base64_url(texte), octets) << texte;
    }
    const std::pair<const char*, const char*> base32_[] = {{"", ""},
                                                           {"f", "my"},
                                                           {"fo", "mzxq"},
                                                           {"foo", "mzxw6"},
                                                           {"foob", "mzxw6yq"},
                                                           {"fooba", "mzxw6ytb"},
                                                           {"foobar", "mzxw6ytboi"}};
    for (auto [octets, texte] : base32_) {
        EXPECT_EQ(base32(octets), texte);
        EXPECT_EQ(octets_base32(texte), octets) << texte;
    }
    // 32 bytes are 256 bits, and 256 / 5 rounds up to 52 characters. The explicit length matters,
    // since a plain literal would stop at its first null byte.
    EXPECT_EQ(base32(std::string(32, '\0')), std::string(52, 'a'));
}

TEST(Encodages, LeDecodageIgnoreLesBitsInutilisesEtRefuseLeReste) {
    // Les bits qui ne font pas un octet entier sont ignorés, comme par les décodeurs usuels.
    EXPECT_EQ(octets_base64_url("Zh"), "f");
    // "m" is 01100 and "z" is 11001: the first eight bits give 0x66, "f", and the two left over
    // (01) are dropped. The encoder itself writes "my", so two texts can decode to the same bytes.
    EXPECT_EQ(octets_base32("mz"), "f");
    // 52 characters carry 260 bits for 256 useful ones. The final "b" (00001) sets only a bit
    // among the four spare ones, so the 32 bytes do not change.
    EXPECT_EQ(octets_base32(std::string(51, 'a') + "b"), std::string(32, '\0'));
    // "Z" and "Zm9vY" leave one lone character, six bits, which cannot hold a byte. The other rows
    // bring padding, the "+" and "/" of the standard alphabet, a space and a line feed: nothing is
    // skipped or trimmed.
    for (const char* mauvais : {"Z", "Zm9vY", "Zm9v=", "Zm+v", "Zm/v", "Zm v", "Zm9v\n"})
        EXPECT_FALSE(octets_base64_url(mauvais)) << mauvais;
    // Lengths of 1, 3 and 6 characters match no whole number of bytes: 3 characters hold 15 bits,
    // one byte plus 7 spare, where 2 characters would have been enough. Upper case, the digits 1
    // and 8, and padding are refused too.
    for (const char* mauvais : {"m", "mzx", "mzxw6y", "MZXW6", "mzxw1", "mzxw8", "mzxq===="})
        EXPECT_FALSE(octets_base32(mauvais)) << mauvais;
}

TEST(JsonCanonique, LaFormeSerreeTrieLesClesSansBlancEtGardeLeNonAscii) {
    EXPECT_EQ(json_canonique_serre(json::parse(R"({"b": 1, "a": [true, null], "é": "x"})")),
              "{\"a\":[true,null],\"b\":1,\"\xc3\xa9\":\"x\"}");
    // Échappements par lettre, autres contrôles en \u00xx minuscules ; U+007F, « / » et le non
    // ASCII tels quels ; une clé préfixe d'une autre passe avant elle.
    json valeur = {
        {"ab", 1}, {"a", std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/é\xe2\x82\xac")}, {"b", -42}};
    EXPECT_EQ(json_canonique_serre(valeur),
              "{\"a\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\xe2\x82\xac\","
              "\"ab\":1,\"b\":-42}");
    // The inner object is also given out of order, so sorting only the top level would fail here.
    EXPECT_EQ(json_canonique_serre(nlohmann::ordered_json::parse(R"({"z":{"y":1,"x":false}})")),
              R"({"z":{"x":false,"y":1}})");
}

TEST(Nombres, ArrondiAuPair) {
    EXPECT_EQ(arrondi_pair(0.5), 0.0);
    EXPECT_EQ(arrondi_pair(1.5), 2.0);
    EXPECT_EQ(arrondi_pair(2.5), 2.0);
    EXPECT_EQ(arrondi_pair(-2.5), -2.0);
    // 0.125 and 0.375 are exact in binary, so they are true ties at two decimals: 12.5 hundredths
    // go down to 12, and 37.5 go up to 38, the even neighbour each time.
    EXPECT_DOUBLE_EQ(arrondi_pair(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(arrondi_pair(0.375, 2), 0.38);
    EXPECT_DOUBLE_EQ(arrondi_pair(1.2345, 3), 1.234);
    EXPECT_DOUBLE_EQ(arrondi_pair(1.23451, 3), 1.235);
    EXPECT_DOUBLE_EQ(arrondi_pair(12.0, 1), 12.0);
    EXPECT_EQ(entier_arrondi_pair(3.5), 4);
    EXPECT_EQ(entier_arrondi_pair(4.5), 4);
}

// Les deux formes à une décimale : arrondi de la valeur binaire exacte, moitiés exactes au pair,
// toujours un point ; la seconde retire « .0 ». Chacune égale l'ancien « %.1f » des journaux et
// des cartes, à l'octet près.
TEST(Nombres, LesDixiemesSEcriventCommeLePrintfDeLaLangueC) {
    struct Cas {
        double valeur;
        const char* fixe;
        const char* sans_zero;
    };
    // A null `fixe` means that the row is compared with snprintf alone. Negative values that round
    // to zero keep their sign: -0.04 gives "-0.0", then "-0".
    const Cas cas[] = {
        {0.0, "0.0", "0"},       {0.05, "0.1", "0.1"},  // un peu plus que 0.05 en binaire
        {0.15, "0.1", "0.1"},                           // un peu moins que 0.15
        {0.25, "0.2", "0.2"},                           // moitié exacte : au pair
        {0.45, "0.5", "0.5"},    {9.95, "9.9", "9.9"},
        {9.96, "10.0", "10"},    {1e6, "1000000.0", "1000000"},
        {-2.25, "-2.2", "-2.2"}, {-1.0, "-1.0", "-1"},
        {-0.04, "-0.0", "-0"},   {1e300, nullptr, nullptr},
    };
    for (const Cas& c : cas) {
        // 1e300 printed with "%.1f" takes 301 digits, a point, one decimal and the final null, 304
        // bytes, so a usual small buffer would cut the reference text.
        char printf_c[400];
        std::snprintf(printf_c, sizeof printf_c, "%.1f", c.valeur);
        EXPECT_EQ(decimales_fixes(c.valeur, 1), printf_c) << c.valeur;
        std::string attendu_sans_zero = printf_c;
        if (attendu_sans_zero.ends_with(".0"))
            attendu_sans_zero.resize(attendu_sans_zero.size() - 2);
        EXPECT_EQ(dixiemes_ou_entier(c.valeur), attendu_sans_zero) << c.valeur;
        if (!c.fixe) continue;
        EXPECT_EQ(decimales_fixes(c.valeur, 1), c.fixe) << c.valeur;
        EXPECT_EQ(dixiemes_ou_entier(c.valeur), c.sans_zero) << c.valeur;
    }
}

TEST(Dates, EcritEtRelitLHeureLocaleAvecSonDecalage) {
    // Local offsets come from TZ, and tzset makes the C library read it again. Without this pair
    // the expected +01:00 and +02:00 would depend on the machine.
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    auto instant = lire_date_iso("2026-12-14T17:05:09+01:00");
    ASSERT_TRUE(instant);
    EXPECT_EQ(date_iso_locale(*instant), "2026-12-14T17:05:09+01:00");
    // The offset is the one in force on the date itself, not today's: noon UTC in July becomes
    // 14:00 in summer time, while the December dates get +01:00.
    EXPECT_EQ(date_iso_locale(*lire_date_iso("2026-07-01T12:00:00Z")), "2026-07-01T14:00:00+02:00");
    // A text without an offset is read as local time, so 17:05:09 stays 17:05:09 and gains +01:00.
    // The fraction shows up because milliseconds are asked for.
    EXPECT_EQ(date_iso_locale(*lire_date_iso("2026-12-14T17:05:09.250"), Precision::Milliseconde),
              "2026-12-14T17:05:09.250+01:00");
    for (const char* faux :
         {"", "2026-02-30T00:00:00", "2026-12-14 17:05:09", "2026-12-14T17:05:09+1",
          "2026-12-14T24:00:00", "2026-12-14T17:05:09\n", "demain"}) {
        EXPECT_FALSE(lire_date_iso(faux)) << faux;
    }
    // Valides sur le papier, mais hors de ce qu'un instant compte : refusées sans débordement,
    // et aucune écriture « telle quelle » ne part d'elles.
    for (const char* lointaine :
         {"9999-12-31T23:59:59+00:00", "0001-01-01T00:00:00+00:00", "2262-04-12T00:00:00Z",
          "1677-09-21T00:00:00Z", "9999-12-31T23:59:59"}) {
        // A signed 64-bit count of nanoseconds from 1970 runs from 1677-09-21 shortly after
        // midnight to 2262-04-11 shortly before midnight. Two of these rows fall just outside
        // those ends, and the two checks after the loop stay just inside.
        EXPECT_FALSE(lire_date_iso(lointaine)) << lointaine;
        EXPECT_FALSE(ecrire_date_telle_quelle(lointaine, "%d%m%Y")) << lointaine;
    }
    EXPECT_TRUE(lire_date_iso("2261-12-31T23:59:59+00:00"));
    EXPECT_TRUE(lire_date_iso("1678-01-01T00:00:00+00:00"));
    // L'heure telle qu'elle est écrite, quel que soit le fuseau de la machine ou le décalage.
    const std::tuple<const char*, const char*, const char*> telles_quelles[] = {
        {"2026-12-14T17:05:09.250+01:00", "%d/%m/%Y à %H:%M:%S", "14/12/2026 à 17:05:09"},
        {"2026-07-01T03:04:05Z", "%d%m%Y%H%M%S", "01072026030405"},
        {"2026-03-29T02:30:00", "%d/%m %H:%M", "29/03 02:30"},
        {"2026-12-14T17:05:09-05:30", "%y %% %d", "26 % 14"},
    };
    // Nothing is converted, so even 02:30 on 29 March 2026, an hour that Paris skips when summer
    // time starts, is written back as it stands.
    for (auto [texte, format, attendu] : telles_quelles)
        EXPECT_EQ(ecrire_date_telle_quelle(texte, format), attendu) << texte << " " << format;
    // The environment outlives the test, so the variable is removed and read again; later tests in
    // the same process would otherwise inherit Paris time.
    unsetenv("TZ");
    tzset();
}

TEST(Erreurs, LesErreursDuSystemeEtDeSqliteSeDisentEnFrancais) {
    const std::pair<std::errc, const char*> systeme[] = {
        {std::errc::no_space_on_device, "plus de place sur le disque"},
        {std::errc::no_such_file_or_directory, "fichier ou dossier introuvable"},
        {std::errc::permission_denied, "accès refusé"},
        {std::errc::connection_refused, "connexion refusée"},
        {std::errc::timed_out, "délai dépassé"},
        {std::errc::connection_reset, "connexion interrompue par l'autre côté"},
    };
    for (auto [code, phrase] : systeme) {
        // make_error_code gives the code in the generic category, whereas the next check builds it
        // in the system category. Both must lead to the same phrase, so the lookup cannot rest on
        // one category only.
        EXPECT_EQ(tessilombe::commun::phrase_systeme(std::make_error_code(code)), phrase);
        // Le même code tel que le système le rend (errno), et non sa forme portable.
        EXPECT_EQ(tessilombe::commun::phrase_systeme(
                      std::error_code(static_cast<int>(code), std::system_category())),
                  phrase);
    }
    EXPECT_EQ(tessilombe::commun::phrase_systeme(std::error_code(123456, std::system_category())),
              "erreur du système (code 123456)");
    // Codes primaires et étendus de SQLite ; une contrainte garde son propre message.
    EXPECT_EQ(tessilombe::commun::phrase_sqlite(13), "plus de place sur le disque");
    // An extended SQLite code keeps its primary code in the low byte: 10 | (4 << 8) is 1034, and
    // 1034 & 0xFF is 10 again, hence the phrase of a plain read or write error.
    EXPECT_EQ(tessilombe::commun::phrase_sqlite(10 | (4 << 8)),
              "erreur de lecture ou d'écriture sur le disque");
    EXPECT_EQ(tessilombe::commun::phrase_sqlite(5),
              "la collection est occupée par une autre opération : réessaie dans un instant");
    EXPECT_EQ(tessilombe::commun::phrase_sqlite(19), std::nullopt);
}

TEST(Plateforme, UneEcritureRateeNeLaisseAucunFichier) {
    tests::DossierTemporaire dossier;
    auto cible = dossier.chemin() / "fichier.txt";
    {
        // The inner block exists for its closing brace: the writer is destroyed there without
        // having been confirmed, which must remove the partial file and leave the target absent.
        plateforme::EcriturePartielle ecriture(cible);
        ecriture.flux() << "moitié";
        EXPECT_TRUE(std::filesystem::exists(plateforme::chemin_partiel(cible)));
    }
    EXPECT_FALSE(std::filesystem::exists(cible));
    EXPECT_FALSE(std::filesystem::exists(plateforme::chemin_partiel(cible)));

    plateforme::ecrire_fichier_atomique(cible, "ancien");
    // The second write finds the target already there, so it has to replace it rather than fail or
    // append, and must leave no partial file behind.
    plateforme::ecrire_fichier_atomique(cible, "nouveau");
    EXPECT_EQ(tests::lire_fichier(cible), "nouveau");
    EXPECT_FALSE(std::filesystem::exists(plateforme::chemin_partiel(cible)));
}

TEST(Plateforme, LesDossiersCreesNeSontOuvertsQuAuProprietaire) {
    tests::DossierTemporaire dossier;
    auto profond = dossier.chemin() / "a" / "b";
    plateforme::creer_dossier_prive(profond);
    namespace fs = std::filesystem;
    // Both levels were missing, so the parent made on the way is checked as well as the last
    // folder. The mask keeps the group and other bits, which must all be off.
    for (const auto& d : {dossier.chemin() / "a", profond}) {
        auto droits = fs::status(d).permissions();
        EXPECT_EQ(droits & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << d;
    }
    // The unnamed stream closes at the end of the statement, so the file is already on disk when
    // the next line asks for a folder at the same path.
    std::ofstream(dossier.chemin() / "fichier") << "x";
    EXPECT_ANY_THROW(plateforme::creer_dossier_prive(dossier.chemin() / "fichier"));
}

// Repoussé, l'instant ne recule jamais ; allongé par plusieurs fils à la fois, il garde chaque
// allongement ; sans instant, rien ne s'allonge et le premier repoussé le pose.
TEST(InstantAtomique, RepousseSansReculerEtAllongeDeChaqueAjout) {
    using tessilombe::horloge::Monotone;
    const Monotone t0{std::chrono::seconds(1000)};
    tessilombe::horloge::InstantAtomique instant;
    EXPECT_FALSE(instant.lire());
    EXPECT_FALSE(instant.prolonger(std::chrono::seconds(5)));
    EXPECT_FALSE(instant.lire());
    instant.repousser(t0);
    EXPECT_EQ(instant.lire(), t0);
    instant.repousser(t0 - std::chrono::seconds(1));
    EXPECT_EQ(instant.lire(), t0);

    // 8 threads adding 3 ns 1000 times make 24000 ns. A separate read and write inside prolonger
    // would let two threads start from the same value and lose an addition, leaving the total
    // short.
    constexpr int FILS = 8, AJOUTS = 1000;
    std::vector<std::thread> fils;
    for (int i = 0; i < FILS; ++i)
        fils.emplace_back([&] {
            for (int j = 0; j < AJOUTS; ++j) instant.prolonger(std::chrono::nanoseconds(3));
        });
    for (auto& f : fils) f.join();
    EXPECT_EQ(instant.lire(), t0 + std::chrono::nanoseconds(3 * FILS * AJOUTS));

    instant.effacer();
    EXPECT_FALSE(instant.lire());
    instant.ecrire(t0);
    EXPECT_EQ(instant.prolonger(std::chrono::seconds(2)), t0 + std::chrono::seconds(2));
}

// Les attentes sont bornées : un verrou fautif fait échouer le test au lieu de le bloquer.
constexpr tessilombe::horloge::Secondes BORNE_VERROU(10);

TEST(SousVerrouPartage, DeuxLecteursTiennentLeVerrouEnsemble) {
    SousVerrouPartage<int> valeur(0);
    // Chaque lecteur attend l'autre sans rendre le verrou : ils ne se voient qu'en le tenant à
    // deux.
    Evenement dedans[2];
    // Each thread writes its own element, and both are read after the joins. With an exclusive
    // lock the first reader would time out and store false, while the second would find the first
    // event already raised, so both elements need checking.
    bool vus[2] = {};
    std::vector<std::thread> lecteurs;
    for (int i = 0; i < 2; ++i)
        lecteurs.emplace_back([&, i] {
            valeur.lire([&](const int&) {
                dedans[i].lever();
                vus[i] = dedans[1 - i].attendre(BORNE_VERROU);
            });
        });
    for (auto& lecteur : lecteurs) lecteur.join();
    EXPECT_TRUE(vus[0]);
    EXPECT_TRUE(vus[1]);
}

TEST(SousVerrouPartage, LEcrivainAttendLesLecteursEtLesTientDehors) {
    SousVerrouPartage<int> valeur(0);
    auto lue = [&] { return valeur.lire([](const int& v) { return v; }); };

    // Un écrivain parti pendant qu'un lecteur tient le verrou ne passe qu'après lui.
    Evenement lecteur_dedans, ecrivain_parti, relache;
    // -1 is a value the lock never holds, so a reader that did not run cannot pass for one that
    // saw 0.
    int vue_dedans = -1;
    std::thread lecteur([&] {
        valeur.lire([&](const int& v) {
            lecteur_dedans.lever();
            relache.attendre(BORNE_VERROU);
            // The value is read after the wait, while the writer has already started. Seeing 1
            // here would mean that the writer got in beside the reader.
            vue_dedans = v;
        });
    });
    EXPECT_TRUE(lecteur_dedans.attendre(BORNE_VERROU));
    std::thread ecrivain([&] {
        // The event has to be raised before modifier, which blocks as long as the reader holds the
        // lock; raised after it, the main thread would wait in vain.
        ecrivain_parti.lever();
        valeur.modifier([](int& v) { v = 1; });
    });
    EXPECT_TRUE(ecrivain_parti.attendre(BORNE_VERROU));
    relache.lever();
    lecteur.join();
    ecrivain.join();
    EXPECT_EQ(vue_dedans, 0);
    EXPECT_EQ(lue(), 1);

    // Un lecteur parti pendant que l'écrivain tient le verrou ne voit pas l'état à moitié fait.
    Evenement ecrivain_dedans, lecteur_parti;
    std::thread ecrivain_lent([&] {
        valeur.modifier([&](int& v) {
            // 2 is a half-done state that must never be seen: the writer holds it until the late
            // reader has started, and only then stores 3.
            v = 2;
            ecrivain_dedans.lever();
            lecteur_parti.attendre(BORNE_VERROU);
            v = 3;
        });
    });
    EXPECT_TRUE(ecrivain_dedans.attendre(BORNE_VERROU));
    int vue_apres = -1;
    std::thread lecteur_tardif([&] {
        lecteur_parti.lever();
        vue_apres = lue();
    });
    lecteur_tardif.join();
    ecrivain_lent.join();
    EXPECT_EQ(vue_apres, 3);
}

TEST(EntiersEnTexte, UnSeulLecteurEtUneSeuleRegleDeDebordement) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    // `valeur` is the result clamped to the 64-bit range and `exact` tells whether it had to be
    // clamped. "9223372036854775808", one above the maximum, therefore gives MAX with `exact`
    // false.
    struct Cas {
        const char* texte;
        std::optional<std::int64_t> valeur;  // signe permis ; rien : le texte n'est pas un entier
        bool exact;
    };
    const Cas cas[] = {
        {"0", 0, true},
        {"-0", 0, true},
        {"+42", 42, true},
        {"-42", -42, true},
        {"000000000000000000000000007", 7, true},            // les zéros de tête ne comptent pas
        {"1000000000000000000", 1000000000000000000, true},  // 19 chiffres
        {"9223372036854775807", MAX, true},
        {"-9223372036854775808", MIN, true},
        {"9223372036854775808", MAX, false},
        {"-9223372036854775809", MIN, false},
        {"10000000000000000000", MAX, false},  // 20 chiffres
        {"-99999999999999999999999", MIN, false},
        {"", std::nullopt, false},
        {"+", std::nullopt, false},
        {"-", std::nullopt, false},
        {"+-1", std::nullopt, false},
        {" 1", std::nullopt, false},
        {"1 ", std::nullopt, false},
        {"1e3", std::nullopt, false},
        {"99999999999999999999x", std::nullopt, false},  // un débordement ne cache pas la fin
        {"\xd9\xa3", std::nullopt, false},               // un chiffre arabe
    };
    for (const auto& c : cas) {
        auto lu = lire_entier(c.texte, Signe::Permis);
        // A fatal check, because the lines below dereference both optionals.
        ASSERT_EQ(lu.has_value(), c.valeur.has_value()) << c.texte;
        EXPECT_EQ(entier_decimal_borne(c.texte), c.valeur) << c.texte;
        if (!lu) continue;
        EXPECT_EQ(lu->valeur, *c.valeur) << c.texte;
        EXPECT_EQ(lu->exact, c.exact) << c.texte;
        // The three readers differ on overflow only: lire_entier clamps and says so,
        // entier_decimal_borne clamps silently, and entier_decimal returns nothing.
        EXPECT_EQ(entier_decimal(c.texte, Signe::Permis),
                  c.exact ? c.valeur : std::optional<std::int64_t>())
            << c.texte;
    }
    // Sans signe permis, un signe n'est pas un chiffre.
    EXPECT_EQ(entier_decimal("+1"), std::nullopt);
    EXPECT_EQ(entier_decimal("-1"), std::nullopt);
    EXPECT_EQ(entier_decimal("12"), 12);
}
