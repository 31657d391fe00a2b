// Le serveur de pairs par des prises brutes sur 127.0.0.1 : ordre de l'admission (longueur de la
// cible, nonce, places, seau) avec ses refus signés ou non, les méthodes refusées, la forme exacte
// des réponses, les signatures vérifiées hors du programme sur la cible telle que reçue, la
// lecture de la cible et du formulaire, et un pair lent coupé au délai de toute la requête.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/client_http.hpp"
#include "outils/serveur_pairs_essai.hpp"
#include "tessilombe/p2p_serveur/essais.hpp"

using namespace tessilombe;
using namespace tessilombe::p2p_serveur;
using tests::demander;
using tests::erreur_json;
using tests::NONCE;
using tests::ReponseHttp;

namespace {

// Sends raw requests to a real peer server on the local machine and checks who is admitted, in
// what order the checks run, and what comes back byte for byte. A test builds a server with its
// own limits, then uses its fiche to hold requests in progress or its clock to refill the token
// bucket. Threads fill the simultaneous places; the held requests must be released before those
// threads are joined. The last part tests target splitting and form decoding as plain functions,
// then a crowd of silent connections.
const std::string NONCE_INVALIDE = "en-tête X-QX-Nonce attendu (32 caractères hexadécimaux)";

// Shows that a signature is present, not that it is valid. Header names are looked up in lower
// case.
bool signee(const ReponseHttp& reponse) {
    return reponse.entetes.count("x-qx-sig") != 0;
}

// Une cible de `taille` octets qui mène à la fiche du nœud.
std::string cible_de(std::size_t taille) {
    // The prefix takes 13 characters, so taille must be at least 13: below that the unsigned
    // subtraction would wrap round to a huge length.
    std::string cible = "/p2p/salut?x=";
    return cible + std::string(taille - cible.size(), 'a');
}

// La réponse brute, la valeur de sa date (« Thu, 17 Dec 2026 06:49:03 GMT ») remplacée par D.
std::string sans_date(std::string brut) {
    auto debut = brut.find("\r\nDate: ");
    if (debut == std::string::npos) return brut;
    // 8 is the length of « \r\nDate: ». The date is replaced only if it has the expected shape;
    // otherwise the text is returned as it was and the exact comparison fails.
    debut += 8;
    auto fin = brut.find("\r\n", debut);
    const auto date = brut.substr(debut, fin - debut);
    if (date.size() != 29 || date[3] != ',' || !date.ends_with(" GMT")) return brut;
    return brut.replace(debut, fin - debut, "D");
}

Options sans_seau() {
    Options options;
    options.rafale = 1e9;
    return options;
}

}  // namespace

TEST(ServeurPairsAdmission, LaLongueurPasseAvantLeNonceEtLesRefusNeSontSignesQuAvecUnNonceValide) {
    tests::ServeurPairsEssai serveur(sans_seau());
    struct Cas {
        std::size_t taille;
        std::string nonce;
        int statut;
        std::string corps;  // vide : la fiche
        bool signe;
    };
    // 600 is the last length accepted. At 601 a missing or bad nonce still gives 414 rather than
    // 400, which shows that the length is checked first. The nonce must be 32 lower-case
    // hexadecimal characters: capitals, « g », 31 or 33 characters are refused, and without a
    // valid nonce the refusal is unsigned.
    const std::vector<Cas> cas = {
        {600, std::string(NONCE), 200, "", true},
        {601, std::string(NONCE), 414, erreur_json("adresse trop longue"), true},
        {601, "", 414, erreur_json("adresse trop longue"), false},
        {601, "ABCDEF0123456789abcdef0123456789", 414, erreur_json("adresse trop longue"), false},
        {30, "", 400, erreur_json(NONCE_INVALIDE), false},
        {30, std::string(31, 'a'), 400, erreur_json(NONCE_INVALIDE), false},
        {30, std::string(33, 'a'), 400, erreur_json(NONCE_INVALIDE), false},
        {30, "0123456789ABCDEF0123456789abcdef", 400, erreur_json(NONCE_INVALIDE), false},
        {30, "0123456789abcdef0123456789abcdeg", 400, erreur_json(NONCE_INVALIDE), false},
    };
    for (const auto& c : cas) {
        auto reponse = demander(serveur.port(), "GET", cible_de(c.taille), c.nonce);
        SCOPED_TRACE(std::to_string(c.taille) + " " + c.nonce);
        EXPECT_EQ(reponse.statut, c.statut);
        if (!c.corps.empty()) {
            EXPECT_EQ(reponse.corps, c.corps);
        }
        EXPECT_EQ(signee(reponse), c.signe);
    }
    // Un en-tête présent mais vide, et le même nonce deux fois : accepté les deux fois.
    auto vide = tests::echanger(serveur.port(), "GET /p2p/salut HTTP/1.0\r\nX-QX-Nonce:\r\n\r\n");
    EXPECT_EQ(vide.statut, 400);
    EXPECT_FALSE(signee(vide));
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    // Le premier de deux nonces compte, quelle que soit la casse du nom.
    auto deux = tests::echanger(serveur.port(),
                                "GET /p2p/salut HTTP/1.0\r\nx-qx-nonce: " + std::string(NONCE) +
                                    "\r\nX-QX-Nonce: invalide\r\n\r\n");
    EXPECT_EQ(deux.statut, 200);
}

TEST(ServeurPairsAdmission, UneNeuviemeRequeteRecoitTropDeConnexionsSansPrendreDeJeton) {
    Options options;
    // Nine tokens and no refill: eight go to the held requests. The ninth request gets 503 and
    // must leave its token, so one later request succeeds and the next gets 429. Had the 503 taken
    // a token, that later request would already fail.
    options.rafale = 9;
    options.debit = 0;
    tests::ServeurPairsEssai serveur(options);
    serveur.fiche().retenir();
    std::vector<std::thread> huit;
    // The vector has its full size before the threads start, so each thread can write its own
    // element without a lock.
    std::vector<int> statuts(SIMULTANES_MAX);
    for (std::size_t i = 0; i < SIMULTANES_MAX; ++i) {
        huit.emplace_back(
            [&, i] { statuts[i] = demander(serveur.port(), "GET", "/p2p/salut").statut; });
    }
    // Without this wait, the next request could arrive before the eight places are taken and be
    // served.
    serveur.fiche().attendre_appels(SIMULTANES_MAX);
    auto neuvieme = demander(serveur.port(), "GET", "/p2p/salut");
    EXPECT_EQ(neuvieme.statut, 503);
    EXPECT_EQ(neuvieme.corps, erreur_json("trop de connexions"));
    EXPECT_TRUE(signee(neuvieme));
    // This must come before the joins: the held threads can't finish until it is called.
    serveur.fiche().liberer();
    for (auto& fil : huit) fil.join();
    EXPECT_EQ(statuts, std::vector<int>(SIMULTANES_MAX, 200));
    // Le neuvième jeton est resté dans le seau.
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    auto vide = demander(serveur.port(), "GET", "/p2p/salut");
    EXPECT_EQ(vide.statut, 429);
    EXPECT_EQ(vide.corps, erreur_json("trop de requêtes, patiente"));
    EXPECT_TRUE(signee(vide));
}

TEST(ServeurPairsAdmission,
     LeSeauLaissePasserSoixanteRequetesPuisTroisParSecondeSansPerdreDeTemps) {
    tests::ServeurPairsEssai serveur;
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 429);
    // One second brings back three tokens: three requests pass and the fourth is refused.
    serveur.horloge().avancer(std::chrono::seconds(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 429);
    // Le refus ne prend rien : un tiers de seconde après lui, un jeton est revenu.
    serveur.horloge().avancer(std::chrono::milliseconds(334));
    // At three tokens a second, 334 ms give 1.002 tokens, just enough for one request; 333 ms
    // would give 0.999.
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 429);
    // Les refus du seau ont rendu leur place : huit requêtes tiennent encore ensemble.
    serveur.horloge().avancer(std::chrono::seconds(20));
    serveur.fiche().retenir();
    std::vector<std::thread> huit;
    for (std::size_t i = 0; i < SIMULTANES_MAX; ++i)
        huit.emplace_back([&] { demander(serveur.port(), "GET", "/p2p/salut"); });
    // If a refusal had kept its place, some of these eight would get 503 and not reach the fiche.
    serveur.fiche().attendre_appels(SIMULTANES_MAX);
    serveur.fiche().liberer();
    for (auto& fil : huit) fil.join();
}

TEST(ServeurPairsAdmission, LesAutresMethodesRecoivent405SansCorpsNiSignatureMemeSansPlaceNiJeton) {
    Options options;
    // Eight tokens, no refill and eight held requests leave neither a place nor a token, so a 405
    // can come only from a check made before both.
    options.rafale = 8;
    options.debit = 0;
    tests::ServeurPairsEssai serveur(options);
    serveur.fiche().retenir();
    std::vector<std::thread> huit;
    for (std::size_t i = 0; i < SIMULTANES_MAX; ++i)
        huit.emplace_back([&] { demander(serveur.port(), "GET", "/p2p/salut"); });
    serveur.fiche().attendre_appels(SIMULTANES_MAX);
    const std::string forme =
        "HTTP/1.0 405 Method Not Allowed\r\nServer: Tessilombe-P2P\r\nDate: D\r\n"
        "Allow: GET, POST\r\nContent-Length: 0\r\n\r\n";
    for (std::string methode : {"PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
        // A valid nonce is tried too: it must not add a signature to a 405, since the whole reply
        // is compared.
        for (std::string nonce : {std::string(), std::string(NONCE)}) {
            auto reponse = demander(serveur.port(), methode, "/p2p/salut", nonce);
            EXPECT_EQ(sans_date(reponse.brut), forme) << methode;
        }
    }
    serveur.fiche().liberer();
    for (auto& fil : huit) fil.join();
    // Aucun jeton pris par les 405 : le seau de 8 est vide après les huit GET seulement.
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 429);
}

TEST(ServeurPairsAdmission, UneReponseDonneSesEnTetesDansLOrdreEtSonCorpsEnOctetsUtf8) {
    tests::ServeurPairsEssai serveur;
    serveur.fiche().valeurs.collection = "Collection d'été";
    auto reponse = demander(serveur.port(), "GET", "/p2p/salut?x=1");
    ASSERT_EQ(reponse.statut, 200);
    EXPECT_TRUE(reponse.brut.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(tests::noms_des_entetes(reponse),
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                        "Cache-Control", "X-Content-Type-Options", "X-QX-Sig"}));
    EXPECT_EQ(reponse.entetes["server"], "Tessilombe-P2P");
    EXPECT_EQ(reponse.entetes["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(reponse.entetes["cache-control"], "no-store");
    EXPECT_EQ(reponse.entetes["x-content-type-options"], "nosniff");
    // Content-Length counts bytes, not characters: each é in the collection name takes two.
    EXPECT_EQ(reponse.entetes["content-length"], std::to_string(reponse.corps.size()));
    EXPECT_NE(reponse.corps.find("\"collection\": \"Collection d'été\""), std::string::npos);
    EXPECT_EQ(reponse.corps.find("\\u"), std::string::npos);
    // In the reply, v and id come first, unlike the sorted keys of the signed text of a record.
    EXPECT_TRUE(reponse.corps.starts_with(R"({"fiche": {"v": 1, "id": ")")) << reponse.corps;
    EXPECT_EQ(reponse.entetes["x-qx-sig"].size(), 86u);
}

TEST(ServeurPairsAdmission, LesSignaturesSeVerifientHorsDuProgrammeSurLaCibleTelleQueRecue) {
    tests::ServeurPairsEssai serveur(sans_seau());
    std::vector<tests::SignatureAVerifier> averifier;
    // The refusals for an unknown path and a long target are signed too. \xe9 is a lone byte that
    // isn't valid UTF-8: the signature must cover it as received, not a decoded or repaired form.
    const std::vector<std::string> cibles = {"/p2p/salut", "/p2p/salut?x=1&y=%C3%A9",
                                             "/p2p/salut?nom=caf\xe9", "/p2p/inconnu",
                                             cible_de(601)};
    for (const auto& cible : cibles) {
        auto reponse = demander(serveur.port(), "GET", cible);
        ASSERT_TRUE(signee(reponse)) << cible;
        averifier.push_back({serveur.identite().id(), std::string(NONCE), cible, reponse.corps,
                             reponse.entetes["x-qx-sig"]});
    }
    auto verdicts = tests::verifier_hors_programme(averifier);
    EXPECT_EQ(verdicts, std::vector<bool>(cibles.size(), true));
    // Sans sa requête, le même chemin ne vérifie plus ; un corps changé non plus.
    auto avec_requete = averifier[1];
    // Entry 1 is the target with a query. These two must fail, which also shows that the outside
    // verifier doesn't simply accept everything.
    avec_requete.cible = "/p2p/salut";
    auto corps_change = averifier[0];
    corps_change.corps += " ";
    EXPECT_EQ(tests::verifier_hors_programme({avec_requete, corps_change}),
              (std::vector<bool>{false, false}));
}

TEST(ServeurPairsAdmission, TreizeChampsFermentSansReponseEtDouzeSontServis) {
    tests::ServeurPairsEssai serveur(sans_seau());
    // Empty fields count: 11 « & » separate 12 fields, and 12 separate 13. Going over the limit
    // closes the connection with no reply, hence status 0 below.
    auto douze = demander(serveur.port(), "GET", "/p2p/salut?a=1" + std::string(11, '&'));
    EXPECT_EQ(douze.statut, 200);
    auto treize = demander(serveur.port(), "GET", "/p2p/salut?a=1" + std::string(12, '&'));
    EXPECT_EQ(treize.statut, 0);
    EXPECT_EQ(treize.brut, "");
    // Le corps d'un GET n'est jamais lu : il ne change rien à la réponse.
    auto avec_corps =
        demander(serveur.port(), "GET", "/p2p/salut", NONCE, {{"Content-Length", "5"}}, "12345");
    EXPECT_EQ(avec_corps.statut, 200);
}

TEST(ServeurPairsAdmission, UnPairQuiEnvoieGoutteAGoutteEstCoupeAuDelaiDeTouteLaRequete) {
    Options options = sans_seau();
    options.delai = std::chrono::milliseconds(400);
    tests::ServeurPairsEssai serveur(options);
    // Un octet tous les 50 ms ne laisse jamais 400 ms de silence : seul le délai de toute la
    // requête le coupe, sans réponse.
    auto goutte_a_goutte = [&](std::string debut) {
        tests::ConnexionEssai connexion(serveur.port(), std::chrono::seconds(20));
        connexion.envoyer(debut);
        // Set by this thread and read by the sending one, hence atomic. If the server never cut
        // the connection, the loop would still end after 400 × 50 ms = 20 s.
        std::atomic<bool> fin{false};
        std::thread goutte([&] {
            for (int i = 0; i < 400 && !fin; ++i) {
                connexion.envoyer("X");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        auto reponse = connexion.lire_reponse(tests::FinEnvoi::GarderOuvert);
        fin = true;
        // The sending thread uses connexion and fin by reference, so it must end before they go
        // out of scope.
        goutte.join();
        return reponse;
    };
    EXPECT_EQ(goutte_a_goutte("GET /p2p/salut HTTP/1.0\r\nX-Lent: ").brut, "");
    // Un corps d'annonce qui goutte n'occupe aucune place : huit à la fois, et une neuvième
    // requête est servie pendant ce temps.
    const std::string annonce =
        tests::requete_pair("POST", "/p2p/annonce", NONCE, {{"Content-Length", "8000"}});
    // The bodies announce 8000 bytes but receive about 20 a second, so they can't be complete
    // within 400 ms.
    std::vector<std::thread> lents;
    std::vector<std::string> recus(SIMULTANES_MAX);
    for (std::size_t i = 0; i < SIMULTANES_MAX; ++i)
        lents.emplace_back([&, i] { recus[i] = goutte_a_goutte(annonce).brut; });
    // If unfinished bodies took places, this request could get 503 instead.
    EXPECT_EQ(demander(serveur.port(), "GET", "/p2p/salut").statut, 200);
    for (auto& fil : lents) fil.join();
    EXPECT_EQ(recus, std::vector<std::string>(SIMULTANES_MAX, ""));
}

TEST(ServeurPairsCible, LeCheminEtLaRequeteSeDecoupentSansRienDecoder) {
    struct Cas {
        std::string cible;
        std::optional<std::pair<std::string, std::string>> attendu;
    };
    // Percent codes stay as they are. The fragment is cut at « # » first, so a « ? » after it
    // starts no query. A scheme and host are dropped, and a target starting with « // » is read as
    // a host followed by a path. An unclosed bracket in the host gives no result.
    const std::vector<Cas> cas = {
        {"/p2p/salut", std::pair{"/p2p/salut", ""}},
        {"/p2p/salut?x=1", std::pair{"/p2p/salut", "x=1"}},
        {"/p2p/a%20b?q=%41#frag?x", std::pair{"/p2p/a%20b", "q=%41"}},
        {"/p2p/salut#?x=1", std::pair{"/p2p/salut", ""}},
        {"http://hote:80/p2p/salut?n=2", std::pair{"/p2p/salut", "n=2"}},
        {"//hote/p2p/pairs", std::pair{"/p2p/pairs", ""}},
        {"http://[::1/p2p/salut", std::nullopt},
        {"/P2P/salut/", std::pair{"/P2P/salut/", ""}},
    };
    for (const auto& c : cas) {
        auto morceaux = decouper_cible(c.cible);
        // Stops before either optional is read when one is empty and the other isn't.
        ASSERT_EQ(morceaux.has_value(), c.attendu.has_value()) << c.cible;
        if (!morceaux) continue;
        EXPECT_EQ(morceaux->chemin, c.attendu->first) << c.cible;
        EXPECT_EQ(morceaux->requete, c.attendu->second) << c.cible;
    }
}

TEST(ServeurPairsCible, LeFormulaireSeDecodeEnUtf8AvecRemplacementEtGardeLaPremiereValeur) {
    struct Cas {
        std::string requete;
        Parametres attendu;
    };
    // Bytes from percent codes are decoded as UTF-8: %E2%82, the start of a three-byte character,
    // gives a single U+FFFD. A raw \xe9, however, is read as é. Broken codes such as %zz stay as
    // text. A field with no « = » or with an empty value is dropped, but an empty name is kept.
    const std::vector<Cas> cas = {
        {"q=caf%C3%A9+noir", {{"q", "café noir"}}},
        {"q=%C3", {{"q", "\uFFFD"}}},
        {"q=%FF%41%E2%82", {{"q", "\uFFFDA\uFFFD"}}},
        {"q=%zz%4", {{"q", "%zz%4"}}},
        {"q=caf\xe9", {{"q", "café"}}},
        {"n=5&n=7", {{"n", "5"}}},
        {"a&b=&=v&c=%2B", {{"", "v"}, {"c", "+"}}},
        {"a+b=1", {{"a b", "1"}}},
        {"", {}},
    };
    for (const auto& c : cas) EXPECT_EQ(lire_formulaire(c.requete), c.attendu) << c.requete;
    // The limit applies to fields as separated, before empty ones are dropped, so these 12 pass
    // although one has a value.
    EXPECT_TRUE(lire_formulaire("a=1" + std::string(11, '&')).has_value());
    EXPECT_FALSE(lire_formulaire("a=1" + std::string(12, '&')).has_value());
    // Un segment de chemin : « + » reste un plus.
    EXPECT_EQ(decoder_segment("mon%20calque+1%C3"), "mon calque+1\uFFFD");
    // %2F becomes a real slash, so a path must be cut into segments before they are decoded.
    EXPECT_EQ(decoder_segment("a%2Fb"), "a/b");
}

TEST(ServeurPairsAdmission, DesCentainesDeConnexionsMuettesNEmpechentPasUnPairHonneteDEtreServi) {
    tests::ServeurPairsEssai serveur(sans_seau());
    // Keeping the connections here holds them open until the test ends, while the 25 honest
    // requests are served.
    std::vector<std::unique_ptr<tests::ConnexionEssai>> muettes;
    for (int i = 0; i < 300; ++i) {
        muettes.push_back(std::make_unique<tests::ConnexionEssai>(serveur.port()));
        // A single byte starts a request without finishing it, so the server is left waiting for
        // the rest.
        muettes.back()->envoyer("G");
    }
    for (int i = 0; i < 25; ++i) {
        auto reponse = demander(serveur.port(), "GET", "/p2p/salut");
        EXPECT_EQ(reponse.statut, 200);
        EXPECT_TRUE(signee(reponse));
    }
}
