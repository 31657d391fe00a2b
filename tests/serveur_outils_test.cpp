/*
 * Checks how request data is turned into strict values and how handlers answer, with no network
 * involved. The first tests call the parsers directly on tables of texts and expected results,
 * where std::nullopt stands for a refusal. The later ones build a request in memory and pass it
 * either to one handler through tests::servir or to a route table through tests::aiguiller, then
 * read status, JSON and headers from the reply. The handlers defined here fail on purpose, so that
 * their exceptions can be followed to the answer they become. The last test binds local objects to
 * route tables and uses their counters to see which ones were reached.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
using serveur::Methode;

namespace {

TEST(EntierStrict, SeulUnEntierJsonDeSoixanteQuatreBitsPasse) {
    // The bounds are those of std::int64_t: 9223372036854775807 passes and the next integer does
    // not, because the JSON library stores it as unsigned. A real is refused even when its value
    // is whole, so "12.0" and "1e3" give nothing, and a boolean is not taken for 0 or 1.
    const std::pair<const char*, std::optional<std::int64_t>> cas[] = {
        {"12", 12},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},   // lu comme non signé
        {"18446744073709551616", std::nullopt},  // lu comme réel
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"12.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"12\"", std::nullopt},
        {"null", std::nullopt},
        {"[12]", std::nullopt},
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(serveur::entier_strict(Json::parse(texte)), attendu) << texte;
    }
    EXPECT_EQ(serveur::entier_du_champ(Json::parse(R"({"id": 7})"), "id"), 7);
    // A missing field and a document that is not an object both give an empty result rather than
    // an exception, so a caller has one case to handle.
    EXPECT_EQ(serveur::entier_du_champ(Json::parse(R"({"autre": 7})"), "id"), std::nullopt);
    EXPECT_EQ(serveur::entier_du_champ(Json::parse("[7]"), "id"), std::nullopt);
}

TEST(ListeIdentifiants, ComptéeTelleQuEnvoyéePuisDistincteEtCroissante) {
    using Liste = std::optional<std::vector<std::int64_t>>;
    // The limit passed below is 3 and applies before duplicates are removed. "[3, 3, 3]" has three
    // elements and becomes {3}, while "[1, 2, 3, 3]" has four and is refused although it holds
    // three distinct values. One bad element, such as 0 or a negative, refuses the whole list.
    const std::pair<const char*, Liste> cas[] = {
        {"[9, 2, 9]", std::vector<std::int64_t>{2, 9}},
        {"[1, 2, 3]", std::vector<std::int64_t>{1, 2, 3}},
        {"[3, 3, 3]", std::vector<std::int64_t>{3}},  // 3 éléments : le plafond
        {"[1, 2, 3, 3]", std::nullopt},               // 4 éléments comptés tels qu'envoyés
        {"[]", std::nullopt},
        {"[0]", std::nullopt},
        {"[-2]", std::nullopt},
        {"[2.0]", std::nullopt},
        {"[1e3]", std::nullopt},
        {"[\"4\"]", std::nullopt},
        {"[null]", std::nullopt},
        {"[true]", std::nullopt},
        {"[[1]]", std::nullopt},
        {"[9223372036854775808]", std::nullopt},
        {"{\"0\": 1}", std::nullopt},
        {"5", std::nullopt},
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(serveur::liste_identifiants(Json::parse(texte), 3), attendu) << texte;
    }
}

TEST(RequeteDAdresse, PremiereValeurEtEntierDecimalStrict) {
    // An empty value counts as absent: the first "id=" is skipped, so "12" comes back and not the
    // later "13". The plus sign is decoded as a space, as form encoding requires.
    auto parametres = serveur::decoder_formulaire("id=&id=12&id=13&vide=&nom=a+b");
    EXPECT_EQ(serveur::parametre(parametres, "id"), "12");
    EXPECT_EQ(serveur::parametre(parametres, "vide"), std::nullopt);
    EXPECT_EQ(serveur::parametre(parametres, "absent"), std::nullopt);
    EXPECT_EQ(serveur::parametre(parametres, "nom"), "a b");
    // Address parameters follow another rule than JSON numbers: leading zeros pass, so "007" gives
    // 7, but a sign, a space or a trailing letter refuses the text. Overflow gives an empty result
    // and does not wrap.
    const std::pair<const char*, std::optional<std::int64_t>> cas[] = {
        {"12", 12},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"+3", std::nullopt},
        {" 3", std::nullopt},
        {"3a", std::nullopt},
        {"true", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // un chiffre arabe
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(serveur::entier_decimal(texte), attendu) << texte;
    }
}

// The sentence below states this limit in words, so the two must change together.
constexpr std::int64_t MAXI_ESSAI = 10;
constexpr const char* PHRASE_TAILLE = "fichier vide ou trop lourd (10 octets au maximum)";

// Has no refusal branch of its own: what envoi_entier rejects reaches the test as the response
// that tests::servir returns.
serveur::Reponse envoi_essai(serveur::Echange& echange) {
    return Json{{"ok", true}, {"recu", serveur::envoi_entier(echange, MAXI_ESSAI, PHRASE_TAILLE)}};
}

TEST(EnvoiBrut, LaLongueurDeclareeEstJugeeAvantToutOctetLu) {
    struct Cas {
        const char* nom;
        std::optional<std::string> longueur;  // Content-Length envoyé, rien : sans en-tête
        std::string corps;
        int statut;
        std::string erreur;  // vide : accepté
    };
    // With a limit of 10, a declared 11 gives 413, while zero, negative, unreadable or absent
    // lengths give 400 with the same sentence. The last case declares 8 and supplies 4 bytes: the
    // length is acceptable, so the failure comes while reading and has its own sentence.
    const Cas cas[] = {
        {"au plafond", "10", "0123456789", 200, ""},
        {"au-delà", "11", "0123456789a", 413, PHRASE_TAILLE},
        // Au-delà de 64 bits, la longueur n'est pas un entier lisible : comptée 0.
        {"immense", "99999999999999999999", "x", 400, PHRASE_TAILLE},
        {"zéro", "0", "", 400, PHRASE_TAILLE},
        {"négative", "-4", "abcd", 400, PHRASE_TAILLE},
        {"illisible", "dix", "abc", 400, PHRASE_TAILLE},
        {"absente", std::nullopt, "", 400, PHRASE_TAILLE},
        {"corps coupé", "8", "0123", 400, "envoi interrompu"},
    };
    for (const auto& c : cas) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/essai/envoi";
        requete.corps = c.corps;
        // The header is copied from the case and not computed from the body, which lets a case lie
        // about its length or leave the header out.
        if (c.longueur) requete.entetes.emplace_back("Content-Length", *c.longueur);
        auto reponse = tests::servir(requete, envoi_essai);
        EXPECT_EQ(reponse.statut, c.statut) << c.nom;
        if (c.erreur.empty()) {
            EXPECT_EQ(reponse.json()["recu"], c.corps) << c.nom;
        } else {
            EXPECT_EQ(reponse.json(), Json({{"erreur", c.erreur}})) << c.nom;
        }
        // Refusée sur sa longueur, une requête n'a rien lu du corps.
        if (c.statut == 413 || (c.statut == 400 && c.erreur == PHRASE_TAILLE)) {
            EXPECT_EQ(reponse.octets_lus, 0u) << c.nom;
        }
    }
}

// The identifier chooses the outcome: 404, 500, 13 and 28 each raise a different failure, and
// other valid integers are echoed back. A missing or non-integer "id" is refused first, so the
// comparisons below can dereference it.
serveur::Reponse lire_carte(serveur::Echange& echange) {
    auto identifiant =
        serveur::entier_du_champ(echange.json_du_corps(echange.longueur(), 100), "id");
    if (!identifiant) throw Refus(std::string(serveur::CARTE_INVALIDE));
    if (*identifiant == 404) throw Refus("carte inconnue", 404);
    if (*identifiant == 500)
        throw serveur::EchecStockage(serveur::PREFIXE_LECTURE, std::runtime_error("disque plein"),
                                     nullptr);
    // Le disque plein, tel que SQLite et le système le disent.
    if (*identifiant == 13)
        serveur::travailler(serveur::PREFIXE_ECRITURE,
                            [] { throw base::ErreurBase(13, "database or disk is full"); });
    // This failure and the SQLite one above have different types and messages, yet the table in
    // the test expects the same sentence from both.
    if (*identifiant == 28)
        serveur::travailler(serveur::PREFIXE_ECRITURE, [] {
            throw std::filesystem::filesystem_error(
                "écriture impossible", "a.db", std::make_error_code(std::errc::no_space_on_device));
        });
    return Json{{"ok", true}, {"id", *identifiant}};
}

class EchangeEnMemoire : public ::testing::Test {
  protected:
    // Settings are tied to a folder owned by the fixture, which exists before SetUp runs and lasts
    // until the test has ended.
    void SetUp() override { config::initialiser(dossier_.chemin()); }
    tests::DossierTemporaire dossier_;
};

TEST_F(EchangeEnMemoire, TouteLaRoutePasseParLesPortesEtLaRegleDesExceptions) {
    const serveur::Route lignes[] = {{Methode::Post, "/api/carte", lire_carte}};
    serveur::TableRoutes routes(lignes);
    struct Cas {
        const char* corps;
        bool avec_jeton;
        int statut;
        Json attendu;
    };
    // The first two rows send the same body and differ by the token alone, which isolates that
    // check. The twenty-digit identifier exceeds 64 bits, is read as a real and ends as "carte
    // invalide", like a text or a boolean.
    const Cas cas[] = {
        {R"({"id": 12})", true, 200, {{"ok", true}, {"id", 12}}},
        {R"({"id": 12})", false, 403, {{"erreur", "jeton invalide"}}},
        {R"({"id": true})", true, 400, {{"erreur", "carte invalide"}}},
        {R"({"id": 12.0})", true, 400, {{"erreur", "carte invalide"}}},
        {R"({"id": "12"})", true, 400, {{"erreur", "carte invalide"}}},
        {R"({"id": 99999999999999999999})", true, 400, {{"erreur", "carte invalide"}}},
        {R"({"id": 404})", true, 404, {{"erreur", "carte inconnue"}}},
        {R"({"id": 500})", true, 500, {{"erreur", "lecture impossible : disque plein"}}},
        {R"({"id": 13})",
         true,
         500,
         {{"erreur", "écriture impossible : plus de place sur le disque"}}},
        {R"({"id": 28})",
         true,
         500,
         {{"erreur", "écriture impossible : plus de place sur le disque"}}},
        {"[1]", true, 400, {{"erreur", "carte invalide"}}},
    };
    for (const auto& c : cas) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/carte";
        requete.corps = c.corps;
        requete.avec_jeton = c.avec_jeton;
        auto reponse = tests::aiguiller(requete, routes);
        EXPECT_EQ(reponse.statut, c.statut) << c.corps;
        EXPECT_EQ(reponse.json(), c.attendu) << c.corps;
        EXPECT_EQ(reponse.entete("Content-Type"), "application/json; charset=utf-8");
    }
    tests::RequeteMemoire inconnue;
    inconnue.cible = "/api/inconnue";
    EXPECT_EQ(tests::aiguiller(inconnue, routes).statut, 404);
}

// Un propriétaire donné à une table quand elle est assemblée, comme la racine donne ses groupes
// de fils et son nœud.
struct Proprietaire {
    std::string nom;
    std::int64_t appels = 0;
};

// Counts on the first owner alone, so the counters also reveal an inversion of the two arguments.
serveur::Reponse nommer_les_deux(serveur::Echange&, Proprietaire& premier, Proprietaire& second) {
    ++premier.appels;
    return Json{{"premier", premier.nom}, {"second", second.nom}};
}

// Adds before answering, so the returned total includes this call. The default of 1 is typed
// std::int64_t because value() returns the type of its default.
Json compter(const Json& demande, Proprietaire& proprietaire) {
    proprietaire.appels += demande.value("pas", std::int64_t{1});
    return Json{{"nom", proprietaire.nom}, {"appels", proprietaire.appels}};
}

// The routes act on the very objects given here, as the counters read at the end show, so both
// owners must outlive the tables built from this list.
std::vector<serveur::Route> routes_sur(Proprietaire& premier, Proprietaire& second) {
    return {{Methode::Post, "/api/essai/deux", serveur::lier<nommer_les_deux>(premier, second)},
            serveur::route_json<compter, 100>("/api/essai/compter", second)};
}

// Chaque table n'atteint que les propriétaires de son assemblage, dans l'ordre de la ligne, et sa
// copie (celle que reçoit le serveur) les mêmes ; une demande illisible n'atteint personne.
TEST_F(EchangeEnMemoire, ChaqueTableAtteintLesProprietairesDeSonAssemblage) {
    Proprietaire a{"a"}, b{"b"}, c{"c"}, d{"d"};
    // The second table receives its owners as (d, c), against alphabetical order, so a table that
    // sorted or mixed up its owners would fail.
    const serveur::TableRoutes premiere(routes_sur(a, b));
    const serveur::TableRoutes seconde(routes_sur(d, c));
    const serveur::TableRoutes copie = premiere;
    auto poster = [](const serveur::TableRoutes& table, std::string cible, std::string corps) {
        return tests::aiguiller(tests::poster_texte(std::move(cible), std::move(corps)), table)
            .json();
    };
    EXPECT_EQ(poster(premiere, "/api/essai/deux", ""), Json({{"premier", "a"}, {"second", "b"}}));
    EXPECT_EQ(poster(seconde, "/api/essai/deux", ""), Json({{"premier", "d"}, {"second", "c"}}));
    EXPECT_EQ(poster(copie, "/api/essai/compter", R"({"pas": 2})"),
              Json({{"nom", "b"}, {"appels", 2}}));
    EXPECT_EQ(poster(seconde, "/api/essai/compter", "{}"), Json({{"nom", "c"}, {"appels", 1}}));
    EXPECT_EQ(poster(premiere, "/api/essai/compter", "[]"), Json({{"erreur", "demande invalide"}}));
    // Trace: a gets 1 from the first call, b gets 2 through the copy with "pas" 2, d gets 1, and c
    // gets 1 from the default step. Had the refused "[]" reached the handler, b would differ.
    EXPECT_EQ(std::vector<std::int64_t>({a.appels, b.appels, c.appels, d.appels}),
              std::vector<std::int64_t>({1, 2, 1, 1}));
}

}  // namespace
