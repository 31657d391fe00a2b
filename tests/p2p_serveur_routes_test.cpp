// Les routes du serveur de pairs contre un vrai fichier SQLite et un vrai serveur sur 127.0.0.1 :
// la fiche du nœud, l'échantillon de l'annuaire et l'annonce d'une fiche signée, avec chaque
// refus ; rien ne touche l'annuaire hors d'une fiche acceptée.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/collection_temporaire.hpp"
#include "outils/serveur_pairs_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/p2p_annuaire.hpp"

using namespace tessilombe;
using namespace tessilombe::p2p_serveur;
using tests::demander;
using tests::erreur_json;
using tests::NONCE;
using tests::ReponseHttp;

namespace {

// The qualified call reaches the clock in horloge; without the qualifier the function would call
// itself.
std::int64_t maintenant() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               horloge::maintenant().time_since_epoch())
        .count();
}

// La fiche signée d'un autre pair, numéro `numero`.
p2p_identite::Fiche fiche_de_pair(int numero, std::int64_t t) {
    p2p_identite::Identite identite(std::string(31, '\x01') + static_cast<char>(numero));
    p2p_identite::ValeursFiche valeurs;
    valeurs.collection = "Collection " + std::to_string(numero);
    valeurs.transport = "local";
    valeurs.adresse = "127.0.0.1:" + std::to_string(2000 + numero);
    valeurs.t = t;
    return p2p_identite::creer_fiche(identite, valeurs);
}

// dump() writes compact JSON ending in "}", which the test of the largest body relies on to insert
// its padding.
std::string annonce_de(const p2p_identite::Fiche& fiche) {
    return nlohmann::json{{"fiche", fiche}}.dump();
}

// The collection is declared before the server so that the database is in place when the server
// starts and is still there when it stops. The tests also open their own connections to it, to
// prepare or check rows without going through HTTP.
class RoutesPairs : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    tests::ServeurPairsEssai serveur{[] {
        Options options;
        options.rafale = 1e9;
        return options;
    }()};

    ReponseHttp get(std::string_view cible) { return demander(serveur.port(), "GET", cible); }
    // The length header is taken from the body itself, so requests sent this way are well formed;
    // tests that need a wrong length build the raw request instead.
    ReponseHttp annoncer(std::string_view corps, std::string_view cible = "/p2p/annonce") {
        return demander(serveur.port(), "POST", cible, NONCE,
                        {{"Content-Length", std::to_string(corps.size())}}, corps);
    }
    // COUNT gives a row even on an empty table, so the value can be dereferenced without a check.
    std::int64_t lignes_annuaire() {
        auto conn = base::connexion_rapide();
        return *conn.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_pairs");
    }
    // Writes to the directory directly, with the source "contact", where the announce route writes
    // "annonce".
    void ranger(const p2p_identite::Fiche& fiche) {
        auto conn = base::connexion_rapide();
        p2p_annuaire::fusionner(conn, fiche, "contact");
    }
};

}  // namespace

TEST_F(RoutesPairs, LaFicheDuNoeudEstServieSurSonCheminExactSeulement) {
    auto reponse = get("/p2p/salut?x=1");
    ASSERT_EQ(reponse.statut, 200);
    const auto corps = nlohmann::json::parse(reponse.corps);
    EXPECT_EQ(corps.size(), 1u);
    // verifier_fiche throws on a bad card, so reaching the next line already means the signature
    // holds.
    const auto fiche = p2p_identite::verifier_fiche(corps["fiche"]);
    EXPECT_EQ(fiche.id, serveur.identite().id());
    EXPECT_EQ(fiche.pseudo, "Alice");
    // A trailing slash or a change of case is enough to miss the route, whereas the query above
    // did not matter. These 404s are signed as well.
    for (std::string cible : {"/p2p/salut/", "/P2P/salut", "/p2p/", "/"}) {
        auto absente = get(cible);
        EXPECT_EQ(absente.statut, 404) << cible;
        EXPECT_EQ(absente.corps, erreur_json("introuvable"));
        EXPECT_EQ(absente.entetes.count("x-qx-sig"), 1u);
    }
    serveur.fiche().en_panne = true;
    auto panne = get("/p2p/salut");
    EXPECT_EQ(panne.statut, 500);
    EXPECT_EQ(panne.corps, erreur_json("erreur du nœud"));
    EXPECT_EQ(panne.entetes.count("x-qx-sig"), 1u);
    // Un Refus venu du service dit sa phrase à l'utilisateur d'ici, jamais au pair.
    serveur.fiche().panne_refus = true;
    // en_panne is still set from the step above; panne_refus only changes the kind of failure, and
    // the peer must see the same body for both.
    auto refus = get("/p2p/salut");
    EXPECT_EQ(refus.statut, 500);
    EXPECT_EQ(refus.corps, erreur_json("erreur du nœud"));
}

TEST_F(RoutesPairs, LEchantillonDonneLeNoeudUneFoisEnTetePuisAuPlusNFichesDeLAnnuaire) {
    const auto t = maintenant();
    for (int i = 1; i <= 5; ++i) ranger(fiche_de_pair(i, t));
    // L'annuaire garde une vieille copie du nœud : elle ne compte pas.
    auto vieille = p2p_identite::creer_fiche(serveur.identite(), [&] {
        auto valeurs = serveur.fiche().valeurs;
        valeurs.t = t - 100;
        valeurs.collection = "Ancienne";
        return valeurs;
    }());
    ranger(vieille);
    // `n` effectif de chaque requête ; l'échantillon de n lignes peut tomber sur la vieille copie
    // du nœud, retirée : entre min(n, 6) - 1 et min(n, 5) autres fiches.
    struct Cas {
        std::string requete;
        std::size_t n;
    };
    // Text that isn't a number counts as 100, values below 1 become 1, and large ones stop at 200,
    // even when they overflow an integer. The first n wins when it is repeated. "%2B3" decodes to
    // "+3" and "+4+" to a 4 between spaces, and both are read.
    const std::vector<Cas> cas = {{"", 100},
                                  {"?n=abc", 100},
                                  {"?n=", 100},
                                  {"?n=0", 1},
                                  {"?n=-3", 1},
                                  {"?n=500", 200},
                                  {"?n=2", 2},
                                  {"?n=5&n=7", 5},
                                  {"?n=%2B3", 3},
                                  {"?n=+4+", 4},
                                  {"?n=99999999999999999999", 200}};
    for (const auto& c : cas) {
        auto reponse = get("/p2p/pairs" + c.requete);
        ASSERT_EQ(reponse.statut, 200) << c.requete;
        const auto fiches = nlohmann::json::parse(reponse.corps)["fiches"];
        // The node's own card adds one to the bounds given above. For n=2 the reply holds 2 or 3
        // cards, depending on whether the old copy was drawn; for n=100 all six rows are drawn,
        // the copy is dropped and exactly 6 remain.
        EXPECT_GE(fiches.size(), std::min<std::size_t>(c.n, 6)) << c.requete;
        EXPECT_LE(fiches.size(), std::min<std::size_t>(c.n, 5) + 1) << c.requete;
        EXPECT_EQ(fiches[0]["id"], serveur.identite().id());
        // The current collection name proves that the head is the live card and not the "Ancienne"
        // copy from the directory.
        EXPECT_EQ(fiches[0]["collection"], "Ma collection Wikipédia");
        for (std::size_t i = 1; i < fiches.size(); ++i) {
            EXPECT_NE(fiches[i]["id"], serveur.identite().id()) << c.requete;
            EXPECT_NO_THROW(p2p_identite::verifier_fiche(fiches[i]));
        }
    }
    // The directory still has rows to give, but without the node's own card the whole reply fails.
    serveur.fiche().en_panne = true;
    EXPECT_EQ(get("/p2p/pairs").statut, 500);
}

TEST_F(RoutesPairs, UneFicheAnnonceeEstVerifieePuisRangeeUneSeuleFoisCommeNouvelle) {
    const auto fiche = fiche_de_pair(7, maintenant());
    // A query, even one with empty pieces, doesn't keep the request from reaching the announce
    // route.
    auto premiere = annoncer(annonce_de(fiche), "/p2p/annonce?x=1" + std::string(13, '&'));
    EXPECT_EQ(premiere.statut, 200);
    EXPECT_EQ(premiere.corps, R"({"ok": true, "nouveau": true})");
    // Announcing the same card again is still accepted; only "nouveau" changes.
    auto encore = annoncer(annonce_de(fiche));
    EXPECT_EQ(encore.corps, R"({"ok": true, "nouveau": false})");
    auto conn = base::connexion_rapide();
    EXPECT_EQ(*conn.valeur<std::string>("SELECT source FROM p2p_pairs WHERE id = ?", fiche.id),
              "annonce");
}

TEST_F(RoutesPairs, ChaqueRefusDeLAnnonceLaisseLAnnuaireIntact) {
    auto forgee = fiche_de_pair(8, maintenant());
    // The name is changed after signing, so the card stays well formed but its signature no longer
    // matches.
    forgee.collection = "Autre nom";
    std::string grande = annonce_de(fiche_de_pair(9, maintenant()));
    // Spaces go in just before the last brace, where JSON ignores them, to bring the body to
    // exactly CORPS_MAX. A 400-byte body would get 7792 of them. The body must start out no longer
    // than CORPS_MAX, or the unsigned subtraction would wrap.
    grande.insert(grande.size() - 1, std::string(CORPS_MAX - grande.size(), ' '));
    struct Cas {
        std::string nom;
        std::string brut;
        int statut;
        std::string corps;
    };
    // Headers are passed as given, with no length added, so a case can leave it out or announce
    // one that doesn't match the body.
    const auto post = [](std::vector<std::pair<std::string, std::string>> entetes,
                         std::string_view corps) {
        return tests::requete_pair("POST", "/p2p/annonce", NONCE, entetes, corps);
    };
    const auto avec_longueur = [&](std::string_view corps) {
        return post({{"Content-Length", std::to_string(corps.size())}}, corps);
    };
    // "vide" and "8193" send no body at all, so the announced length alone decides; zero gets the
    // same 413 as one byte too many. The cases with a correct length get past that step and fail
    // on the content, each with its own reason after "fiche refusée".
    const std::vector<Cas> cas = {
        {"ailleurs",
         tests::requete_pair("POST", "/p2p/annonces", NONCE, {{"Content-Length", "2"}}, "{}"), 404,
         erreur_json("introuvable")},
        {"sans longueur", post({}, "{}"), 411, erreur_json("longueur attendue")},
        {"par morceaux", post({{"Transfer-Encoding", "chunked"}}, "2\r\n{}\r\n0\r\n\r\n"), 411,
         erreur_json("longueur attendue")},
        {"vide", post({{"Content-Length", "0"}}, ""), 413, erreur_json("corps trop gros")},
        {"8193", post({{"Content-Length", "8193"}}, ""), 413, erreur_json("corps trop gros")},
        {"tableau", avec_longueur("[1]"), 400, erreur_json("fiche refusée : fiche mal formée")},
        {"sans fiche", avec_longueur(R"({"autre": 1})"), 400,
         erreur_json("fiche refusée : fiche mal formée")},
        {"pas JSON", avec_longueur("{\"fiche\":"), 400,
         erreur_json("fiche refusée : JSON invalide")},
        {"pas UTF-8", avec_longueur("{\"fiche\": \"\xff\"}"), 400,
         erreur_json("fiche refusée : texte UTF-8 invalide")},
        {"forgée", avec_longueur(annonce_de(forgee)), 400,
         erreur_json("fiche refusée : signature incorrecte")},
    };
    for (const auto& c : cas) {
        auto reponse = tests::echanger(serveur.port(), c.brut);
        EXPECT_EQ(reponse.statut, c.statut) << c.nom;
        EXPECT_EQ(reponse.corps, c.corps) << c.nom;
        EXPECT_EQ(reponse.entetes.count("x-qx-sig"), 1u) << c.nom;
    }
    // Une longueur qui n'est pas un nombre rend la tête illisible (elle ne dirait pas où finit le
    // corps) : la couche HTTP répond 400, sans corps ni signature.
    for (std::string longueur : {"abc", "-3", "1 2"}) {
        auto illisible =
            tests::echanger(serveur.port(), post({{"Content-Length", longueur}}, "{}"));
        EXPECT_EQ(illisible.statut, 400) << longueur;
        EXPECT_EQ(illisible.corps, "") << longueur;
        EXPECT_EQ(illisible.entetes.count("x-qx-sig"), 0u) << longueur;
    }
    // Counted before any valid announcement, so a single row left by one of the refusals would
    // show.
    EXPECT_EQ(lignes_annuaire(), 0);
    // 8192 octets sont lus entiers.
    ASSERT_EQ(grande.size(), CORPS_MAX);
    EXPECT_EQ(annoncer(grande).corps, R"({"ok": true, "nouveau": true})");
    // Un corps plus court que sa longueur, le pair ayant fermé son côté : refusé, jamais rangé.
    auto coupee = tests::echanger(
        serveur.port(),
        post({{"Content-Length", "900"}}, annonce_de(fiche_de_pair(10, maintenant()))));
    EXPECT_EQ(coupee.statut, 400);
    // Only the start is compared, because the phrase goes on after "incomplet".
    EXPECT_TRUE(coupee.corps.starts_with(R"({"erreur": "fiche refusée : corps incomplet)"))
        << coupee.corps;
    // The one row is the full-size card accepted above.
    EXPECT_EQ(lignes_annuaire(), 1);
}

// The server's rafale is set very high, yet the 21st announcement is refused: announcements have a
// limit of their own. The server is built in the test with its own full bucket, so the count
// starts from zero.
TEST(RoutesPairsAnnonces, LeSeauDesAnnoncesEnLaissePasserVingtPuisUneToutesLesDeuxSecondes) {
    tests::CollectionTemporaire collection;
    Options options;
    options.rafale = 1e9;
    tests::ServeurPairsEssai serveur(options);
    // Each number gives a new peer with a valid card, so a refusal can only come from the rate and
    // not from the content.
    const auto annoncer = [&](int numero) {
        const auto corps = annonce_de(fiche_de_pair(numero, maintenant()));
        return demander(serveur.port(), "POST", "/p2p/annonce", NONCE,
                        {{"Content-Length", std::to_string(corps.size())}}, corps);
    };
    // Un POST ailleurs ne prend aucun jeton d'annonce.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(demander(serveur.port(), "POST", "/p2p/x", NONCE, {{"Content-Length", "2"}}, "{}")
                      .statut,
                  404);
    // All twenty must pass even though five POSTs to another path came just before; had those
    // taken tokens, the sixteenth would already be refused.
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(annoncer(i).statut, 200) << i;
    auto refusee = annoncer(21);
    EXPECT_EQ(refusee.statut, 429);
    EXPECT_EQ(refusee.corps, erreur_json("trop d'annonces"));
    // Moving the server's clock by hand avoids a real wait. Two seconds bring back one token: 22
    // takes it and 23 finds none.
    serveur.horloge().avancer(std::chrono::seconds(2));
    EXPECT_EQ(annoncer(22).statut, 200);
    EXPECT_EQ(annoncer(23).statut, 429);
}
