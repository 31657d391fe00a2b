// Fiches d'annuaire : signature à l'octet près d'une fiche connue, contrôle strict des fiches
// reçues (une modification par vérification, dans l'ordre, avec son message exact), règles des
// pseudos et de leur clé d'unicité.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/p2p_identite.hpp"

using namespace tessilombe;
using namespace tessilombe::p2p_identite;
using nlohmann::json;

namespace {

// Checks how a signed directory record is built, written out, accepted and refused, and how
// nicknames are validated and folded into comparison keys. The record tests share one key made
// from a fixed seed, one base set of values and one fixed instant, so results don't depend on the
// machine's clock. Values are signed by creer_fiche, then pass as JSON through verifier_fiche,
// whose exception refus turns into text to compare. Refusals come mainly from altering the JSON
// after signing, while accepted limits are set before signing.
std::string graine_fixe() {
    std::string graine;
    // Bytes 0x00 to 0x1f. The seed starts with a zero byte, so a string built from a C literal
    // would stop there and be empty.
    for (int i = 0; i < 32; ++i) graine += static_cast<char>(i);
    return graine;
}

constexpr std::int64_t T0_FICHE = 1800000000;
const horloge::Instant MAINTENANT_FICHE{std::chrono::seconds(T0_FICHE)};

const Identite& identite() {
    static const Identite cle(graine_fixe());
    return cle;
}

// These values pass the checks as they stand, so a refusal can be blamed on a test's own change.
// The collection name puts quotes, a backslash and an accent into the signed bytes.
ValeursFiche valeurs_de_base() {
    ValeursFiche v;
    v.pseudo = "Alice";
    v.depuis = T0_FICHE - 10000;
    v.collection = "Ma \"collection\" é\\";
    v.cartes = 42;
    v.profil = true;
    v.collection_ok = false;
    v.transport = "direct";
    v.adresse = "example.org:8766";
    v.t = T0_FICHE;
    return v;
}

// changer runs before creer_fiche signs, so the signature covers the altered values. To test
// tampering, alter the returned JSON instead, as the table of refusals does.
json fiche_signee(const std::function<void(ValeursFiche&)>& changer = {}) {
    ValeursFiche v = valeurs_de_base();
    if (changer) changer(v);
    return json(creer_fiche(identite(), v));
}

// Gives the refusal message, or « (acceptée) » when nothing is thrown. Only FicheInvalide is
// caught: another exception type leaves the helper and fails the test.
std::string refus(const json& donnees, std::optional<std::string_view> attendu = std::nullopt) {
    try {
        verifier_fiche(donnees, MAINTENANT_FICHE, attendu);
    } catch (const FicheInvalide& erreur) {
        return erreur.what();
    }
    return "(acceptée)";
}

}  // namespace

TEST(P2PFiche, UneFicheConnueEstSigneeEtGardeeAuxOctetsAttendus) {
    const Fiche fiche = creer_fiche(identite(), valeurs_de_base());
    EXPECT_EQ(fiche.id, "aoqqpp7tzyil4hlq3umoos6atft6jvrqtosq2xy53sdgiesvgg4a");
    // The signed text leaves out sig, sorts the keys and has no spaces between tokens; accents
    // stay as UTF-8 bytes. depuis is 1800000000 - 10000 = 1799990000. One different byte here
    // would change the signature.
    EXPECT_EQ(
        canonique(corps_signe(fiche)),
        R"({"adresse":"example.org:8766","c":false,"cartes":42,"collection":"Ma \"collection\" é\\",)"
        R"("depuis":1799990000,"id":"aoqqpp7tzyil4hlq3umoos6atft6jvrqtosq2xy53sdgiesvgg4a",)"
        R"("p":true,"pseudo":"Alice","t":1800000000,"transport":"direct","v":1})");
    // Signature connue, faite par une autre mise en œuvre d'Ed25519 sur les mêmes octets.
    EXPECT_EQ(
        fiche.sig,
        "nhEhfXA2ZlBamLA2jpgZzftLZ0yzPuqzg-d2Rvqqb4bMoT5tbphV1uQNKhcJLhRDt8UsuCgc0jKMelr1JH1mBQ");
    // The kept text is not the signed text: it has a space after its commas and colons, and it
    // includes sig, sorted between pseudo and t.
    EXPECT_EQ(
        fiche_json(fiche),
        R"({"adresse": "example.org:8766", "c": false, "cartes": 42, "collection": "Ma \"collection\" é\\", )"
        R"("depuis": 1799990000, "id": "aoqqpp7tzyil4hlq3umoos6atft6jvrqtosq2xy53sdgiesvgg4a", )"
        R"("p": true, "pseudo": "Alice", "sig": "nhEhfXA2ZlBamLA2jpgZzftLZ0yzPuqzg-d2Rvqqb4bMoT5tbphV1uQNKhcJLhRDt8UsuCgc0jKMelr1JH1mBQ", )"
        R"("t": 1800000000, "transport": "direct", "v": 1})");
    // Reçue dans un autre ordre, avec d'autres blancs : acceptée, valeurs rendues telles quelles.
    const json recue = json::parse(json(fiche).dump(2));
    // dump(2) indents the record, so the received bytes differ from the signed ones. Acceptance
    // shows that the check works from the parsed values, not from the text as it arrived.
    const Fiche lue = verifier_fiche(recue, MAINTENANT_FICHE, fiche.id);
    EXPECT_EQ(json(lue), recue);
    EXPECT_EQ(fiche_json(lire_fiche_gardee(fiche_json(fiche))), fiche_json(fiche));
}

// Most altered records also have a signature that no longer matches, since the change comes after
// signing. Getting the field's own message therefore shows that its check runs before the
// signature check.
TEST(P2PFiche, ChaqueVerificationRefuseAvecSonMessageDansLOrdre) {
    const std::string id = identite().id();
    std::string non_canonique = id;
    // 52 base32 characters carry 260 bits for a 256-bit key, so the last one holds one key bit and
    // four zero bits. « a » is 00000; « b » is 00001, which sets a spare bit: same key bytes, but
    // not the canonical spelling.
    non_canonique.back() = 'b';
    struct Cas {
        const char* quoi;
        std::function<void(json&)> changer;
        const char* message;
    };
    // A record has exactly 12 keys, so one missing or one extra makes it malformed. Types count as
    // much as values: nlohmann::json finds 1.0 equal to 1, yet v refuses it. Several limits are
    // tried one step outside, such as 10000001 cards or port 65536.
    const Cas cas[] = {
        {"liste", [](json& f) { f = json::array(); }, "fiche mal formée"},
        {"texte", [](json& f) { f = "fiche"; }, "fiche mal formée"},
        {"nul", [](json& f) { f = nullptr; }, "fiche mal formée"},
        {"clé manquante", [](json& f) { f.erase("c"); }, "fiche mal formée"},
        {"13e clé", [](json& f) { f["x"] = 1; }, "fiche mal formée"},
        {"v réel", [](json& f) { f["v"] = 1.0; }, "version de fiche inconnue"},
        {"v booléen", [](json& f) { f["v"] = true; }, "version de fiche inconnue"},
        {"v 2", [](json& f) { f["v"] = 2; }, "version de fiche inconnue"},
        {"id en capitales",
         [&](json& f) {
             std::string haut = id;
             for (char& c : haut) c = static_cast<char>(std::toupper(c));
             f["id"] = haut;
         },
         "identifiant pair invalide"},
        {"id de 51", [&](json& f) { f["id"] = id.substr(1); }, "identifiant pair invalide"},
        {"id nombre", [](json& f) { f["id"] = 5; }, "identifiant pair invalide"},
        {"id non canonique", [&](json& f) { f["id"] = non_canonique; },
         "identifiant pair non canonique"},
        {"pseudo rogné", [](json& f) { f["pseudo"] = "Alice "; }, "pseudo non normalisé"},
        {"pseudo décomposé", [](json& f) { f["pseudo"] = "Ale\u0301a"; }, "pseudo non normalisé"},
        {"pseudo court", [](json& f) { f["pseudo"] = "ab"; },
         "le pseudo doit faire de 3 à 24 caractères"},
        {"pseudo nombre", [](json& f) { f["pseudo"] = 5; }, "le pseudo doit être un texte"},
        {"collection rognable", [](json& f) { f["collection"] = " Ma collection"; },
         "nom de collection invalide"},
        {"collection saut", [](json& f) { f["collection"] = "a\nb"; },
         "nom de collection invalide"},
        {"collection 61", [](json& f) { f["collection"] = std::string(61, 'x'); },
         "nom de collection invalide"},
        {"collection nombre", [](json& f) { f["collection"] = 3; }, "nom de collection invalide"},
        {"cartes de trop", [](json& f) { f["cartes"] = 10000001; }, "nombre de cartes invalide"},
        {"cartes négatives", [](json& f) { f["cartes"] = -1; }, "nombre de cartes invalide"},
        {"cartes booléen", [](json& f) { f["cartes"] = true; }, "nombre de cartes invalide"},
        {"cartes réel", [](json& f) { f["cartes"] = 5.0; }, "nombre de cartes invalide"},
        {"cartes texte", [](json& f) { f["cartes"] = "5"; }, "nombre de cartes invalide"},
        {"p entier", [](json& f) { f["p"] = 1; }, "pastilles invalides"},
        {"c texte", [](json& f) { f["c"] = "oui"; }, "pastilles invalides"},
        {"transport capitales", [](json& f) { f["transport"] = "TOR"; }, "transport inconnu"},
        {"transport nombre", [](json& f) { f["transport"] = 3; }, "transport inconnu"},
        {"tor avec adresse vide",
         [](json& f) {
             f["transport"] = "tor";
             f["adresse"] = "";
         },
         "en mode Tor l'adresse se déduit de la clé : aucune adresse à publier"},
        {"direct sans adresse", [](json& f) { f["adresse"] = nullptr; }, "adresse invalide"},
        {"port 0", [](json& f) { f["adresse"] = "h:0"; }, "adresse invalide"},
        {"port 65536", [](json& f) { f["adresse"] = "h:65536"; }, "adresse invalide"},
        {"port à 6 chiffres", [](json& f) { f["adresse"] = "h:008766"; }, "adresse invalide"},
        {"sans port", [](json& f) { f["adresse"] = "example.org"; }, "adresse invalide"},
        {"espace finale", [](json& f) { f["adresse"] = "h:8766 "; }, "adresse invalide"},
        {"hôte de 101", [](json& f) { f["adresse"] = std::string(101, 'h') + ":1"; },
         "adresse invalide"},
        {"t texte", [](json& f) { f["t"] = "1800000000"; }, "dates invalides"},
        {"depuis réel", [](json& f) { f["depuis"] = 1.5; }, "dates invalides"},
        {"t booléen", [](json& f) { f["t"] = true; }, "dates invalides"},
        // Les dates passent avant la signature : ces fiches ne sont plus signées non plus.
        {"t trop en avance", [](json& f) { f["t"] = T0_FICHE + 3601; },
         "fiche datée hors des limites (trop ancienne ou dans le futur)"},
        {"t trop ancienne", [](json& f) { f["t"] = T0_FICHE - 5184001; },
         "fiche datée hors des limites (trop ancienne ou dans le futur)"},
        {"t géante", [](json& f) { f["t"] = std::uint64_t{18446744073709551615u}; },
         "fiche datée hors des limites (trop ancienne ou dans le futur)"},
        {"depuis après t", [](json& f) { f["depuis"] = T0_FICHE + 1; },
         "date de revendication du pseudo incohérente"},
        {"depuis négatif", [](json& f) { f["depuis"] = -1; },
         "date de revendication du pseudo incohérente"},
        {"sig avec =", [](json& f) { f["sig"] = f["sig"].get<std::string>() + "=="; },
         "signature mal formée"},
        {"sig de 85", [](json& f) { f["sig"] = f["sig"].get<std::string>().substr(1); },
         "signature mal formée"},
        {"sig nombre", [](json& f) { f["sig"] = 5; }, "signature mal formée"},
        {"sig vide", [](json& f) { f["sig"] = ""; }, "signature mal formée"},
        {"pastille changée", [](json& f) { f["p"] = false; }, "signature incorrecte"},
        {"cartes changées", [](json& f) { f["cartes"] = 43; }, "signature incorrecte"},
        {"signée par un autre",
         [](json& f) {
             // This signature is well formed and covers the right body, but another key made it
             // while id still names the first one. It must be checked against the key held in id.
             const Identite autre(std::string(32, 'z'));
             json corps = f;
             corps.erase("sig");
             f["sig"] = b64(autre.signer(canonique(corps)));
         },
         "signature incorrecte"},
    };
    // A freshly signed record for each case keeps changes from piling up. Some cases break two
    // rules and pin the order: with t at T0_FICHE - 5184001, depuis (T0_FICHE - 10000) is also
    // later than t, but the message is about the range of t.
    for (const auto& c : cas) {
        json fiche = fiche_signee();
        c.changer(fiche);
        EXPECT_EQ(refus(fiche), c.message) << c.quoi;
    }
    EXPECT_EQ(refus(fiche_signee()), "(acceptée)");
    EXPECT_EQ(refus(fiche_signee(), std::string(52, 'a')),
              "la fiche n'est pas celle du pair attendu");
    // With both a malformed id and a wrong expected identifier, the format error wins: the id is
    // validated before it is compared.
    json mal_formee = fiche_signee();
    mal_formee["id"] = "X";
    EXPECT_EQ(refus(mal_formee, std::string(52, 'a')), "identifiant pair invalide");
}

TEST(P2PFiche, LesBornesDesValeursSontAdmises) {
    const std::function<void(ValeursFiche&)> admises[] = {
        [](ValeursFiche& v) { v.t = T0_FICHE + 3600; },
        [](ValeursFiche& v) {
            // 5184000 seconds is 60 days, the oldest t accepted. depuis must move too, because its
            // base value, T0_FICHE - 10000, would be later than this t.
            v.t = T0_FICHE - 5184000;
            v.depuis = 0;
        },
        [](ValeursFiche& v) { v.depuis = *v.t; },
        [](ValeursFiche& v) { v.cartes = 10000000; },
        [](ValeursFiche& v) { v.pseudo = std::nullopt; },
        [](ValeursFiche& v) { v.collection = ""; },
        [](ValeursFiche& v) { v.collection = std::string(60, 'x'); },
        [](ValeursFiche& v) { v.adresse = "[::1]:8766"; },
        [](ValeursFiche& v) { v.adresse = "h:1"; },
        [](ValeursFiche& v) { v.adresse = "h:65535"; },
        // Chiffres arabes-indiens : les autres nœuds lisent les chiffres de toute écriture.
        [](ValeursFiche& v) { v.adresse = "h:\u0668\u0667\u0666\u0666"; },
        [](ValeursFiche& v) {
            // The address must be cleared along with the transport: the base values hold
            // example.org:8766, and this mode refuses a published address.
            v.transport = "tor";
            v.adresse = std::nullopt;
        },
        [](ValeursFiche& v) { v.transport = "local"; },
    };
    int numero = 0;
    for (const auto& changer : admises)
        EXPECT_EQ(refus(fiche_signee(changer)), "(acceptée)") << numero++;
}

// Good text comes back unchanged and the rest is refused, not trimmed or composed. In a signed
// record, a silent correction would give text other than what the sender signed.
TEST(P2PFiche, LeTextePropreNeReparePas) {
    for (const json& bon : {json(""), json("Ma collection"), json("👨‍👩‍👧 famille")})
        EXPECT_EQ(texte_propre(bon, 60, "nom de collection"), bon.get<std::string>());
    for (const json& mauvais : {json(" Ma collection"), json("a\nb"), json(std::string(61, 'x')),
                                json("a\u00a0b"), json("e\u0301"), json(nullptr), json(3)}) {
        try {
            texte_propre(mauvais, 60, "nom");
            ADD_FAILURE() << mauvais;
        } catch (const FicheInvalide& erreur) {
            EXPECT_STREQ(erreur.what(), "nom invalide");
        }
    }
}

TEST(P2PFiche, ValidationDesPseudos) {
    struct Cas {
        json pseudo;
        const char* attendu;  // le pseudo rendu, ou le message du refus
    };
    // Outer spaces, U+00A0 included, are trimmed and accents composed, so e plus U+0301 comes back
    // as a single é. Normalisation stops there: ², the Roman numeral U+2163 and the modifier
    // letter U+02B0 are refused, not turned into plain characters. No composed letter exists for q
    // with its two dots, so the marks remain and are refused. « a__ » has one letter where two are
    // needed.
    const Cas cas[] = {
        {"  Alice  ", "Alice"},
        {"\u00a0Alice", "Alice"},
        {"Ale\u0301a", "Al\u00e9a"},
        {"a b", "a b"},
        {"a.b", "a.b"},
        {"123", "123"},
        {std::string(24, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string(25, 'x'), "le pseudo doit faire de 3 à 24 caractères"},
        {"ab", "le pseudo doit faire de 3 à 24 caractères"},
        {"a__", "le pseudo doit contenir au moins 2 lettres ou chiffres"},
        {".-.", "le pseudo doit contenir au moins 2 lettres ou chiffres"},
        {"a  b", "pas d'espace double ni en bordure"},
        {"a\u00a0bc",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {"ab\u00b2",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {"ab\u2163",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {"ab\u02b0",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {"ab😀",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {"abq\u0307\u0323x",
         "le pseudo ne peut contenir que des lettres, des chiffres, des espaces et « _ - . »"},
        {5, "le pseudo doit être un texte"},
        {nullptr, "le pseudo doit être un texte"},
    };
    for (const auto& c : cas) {
        std::string obtenu;
        try {
            obtenu = valider_pseudo(c.pseudo);
        } catch (const PseudoInvalide& erreur) {
            obtenu = erreur.what();
        }
        EXPECT_EQ(obtenu, c.attendu) << c.pseudo;
    }
}

TEST(P2PFiche, LesPseudosQuiSeRessemblentOntLaMemeCle) {
    // The key drops case, accents and separators, and turns both i and 1 into l, so « Alice »
    // gives « allce ». It serves to compare names, not to display them.
    const std::string cle = cle_pseudo("Alice");
    EXPECT_EQ(cle, "allce");
    for (const char* proche : {"ALICE", "\u00c0lice", "Al.ice", "A1ice", "al ic-e_", "Ａｌｉｃｅ"})
        EXPECT_EQ(cle_pseudo(proche), cle) << proche;
    // ß must become ss, which lowercasing one character at a time doesn't do.
    EXPECT_EQ(cle_pseudo("Stra\u00dfe"), cle_pseudo("STRASSE"));
    EXPECT_EQ(cle_pseudo("Luc"), cle_pseudo("1uc"));
    EXPECT_EQ(cle_pseudo("Luc"), cle_pseudo("Iuc"));
    EXPECT_EQ(cle_pseudo("B0b"), cle_pseudo("bob"));
    EXPECT_NE(cle_pseudo("Bob"), cle_pseudo("Rob"));
    // The mark is the first four characters in capitals; a shorter identifier is used whole.
    EXPECT_EQ(repere("k3qzabc"), "K3QZ");
    EXPECT_EQ(repere("ab"), "AB");
    EXPECT_EQ(etiquette(std::string("Alice"), "k3qzabc"), "Alice\u00b7K3QZ");
    EXPECT_EQ(etiquette(std::string(""), "k3qzabc"), "(K3QZ)");
    EXPECT_EQ(etiquette(std::nullopt, "k3qzabc"), "(K3QZ)");
}
