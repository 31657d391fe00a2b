// Les routes de visite et de copie du Hall, sans autre nœud : l'identifiant et les valeurs de la
// demande contrôlés avant tout appel, la table des échecs d'un appel à un pair, le résumé d'une
// collection visitée, et les relais des images qui refusent sans appeler personne.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "outils/client_http.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/serveur_programme.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;

namespace {

// Gives a well-formed peer identifier without generating a key pair: 32 bytes, all zero but the
// first, which holds the number. Only its low eight bits count, so 1 and 257 would give the same
// identifier.
std::string id_du_numero(int numero) {
    std::string pub(32, '\0');
    pub[0] = static_cast<char>(numero);
    return p2p_identite::id_depuis_pub(pub);
}

Reponse reponse_de(const Refus& refus) {
    return Reponse::json(refus.statut(), refus.corps());
}

// Ce que répond une visite : une panne du transport, prise par sa base, dit sa phrase de visite ;
// les refus du client disent la leur.
Reponse reponse_a(const Refus& erreur) {
    // The parameter must stay a reference: taken by value, the error would be sliced to Refus and
    // this cast would always give null. The pointer form returns null for the client's other
    // refusals, which then fall through to their own status and body.
    if (const auto* panne = dynamic_cast<const p2p::TransportErreur*>(&erreur))
        return reponse_de(panne->refus_de_visite());
    return reponse_de(erreur);
}

// The order of the members matters: collection_ is built before the server and destroyed after it,
// so the server never outlives the temporary collection.
class VisitesDuHall : public ::testing::Test {
  protected:
    std::pair<int, Json> poster(const std::string& chemin, const std::string& corps) {
        auto r = serveur_.poster(chemin, corps);
        return {r.statut, Json::parse(r.corps, nullptr, false)};
    }
    tests::ReponseHttp obtenir(const std::string& cible) { return serveur_.obtenir(cible); }

    tests::CollectionTemporaire collection_;
    tests::ServeurDuProgramme serveur_{tests::fils_du_programme()};
};

}  // namespace

// No server here: each exception is built by hand and passed through the conversion above, which
// pins the status and exact sentence.
TEST(ErreursDUnPair, ChaqueEchecASonStatutEtSaPhrase) {
    const auto profil = reponse_a(p2p_client::PartageRefuse("profil"));
    EXPECT_EQ(profil.statut(), 403);
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(profil.valeur().dump(),
              Json({{"refus", "profil"},
                    {"erreur",
                     "Ce collectionneur n'autorise pas la consultation de son profil "
                     "(pastille rouge)."}})
                  .dump());
    // Only "profil" has its own sentence; an unknown word such as "autre" is reported as
    // "collection", in the "refus" field too.
    for (const char* quoi : {"collection", "autre"}) {
        const auto r = reponse_a(p2p_client::PartageRefuse(quoi));
        EXPECT_EQ(r.valeur()["refus"], "collection");
        EXPECT_EQ(r.valeur()["erreur"],
                  "Ce collectionneur n'autorise pas la consultation de son "
                  "collection (pastille rouge).");
    }
    const auto inconnu = reponse_a(p2p_client::PairInconnu(id_du_numero(1)));
    EXPECT_EQ(inconnu.statut(), 404);
    EXPECT_EQ(inconnu.valeur(),
              Json({{"erreur", "collectionneur inconnu : actualise la liste du Hall"}}));
    // Same message as the plain TransportErreur further down, but a Tor failure adds the advice to
    // go back to the Hall and the "tor": true flag. The plain one must carry neither.
    const auto tor = reponse_a(p2p::TorErreur("Tor ne répond pas."));
    EXPECT_EQ(tor.statut(), 502);
    EXPECT_EQ(tor.valeur().dump(),
              Json({{"erreur",
                     "collectionneur injoignable : Tor ne répond pas. Retourne dans le "
                     "Hall des collections : une aide pour installer ou lancer Tor s'y "
                     "affiche."},
                    {"tor", true}})
                  .dump());
    const auto transport = reponse_a(p2p::TransportErreur("Tor ne répond pas."));
    EXPECT_EQ(transport.statut(), 502);
    EXPECT_EQ(transport.valeur(),
              Json({{"erreur", "collectionneur injoignable : Tor ne répond pas."}}));
    // Une fiche refusée que la page attendait d'un pair : la faute est au pair.
    const Refus fiche = p2p::FicheInvalide("signature incorrecte").refus_du_pair();
    EXPECT_EQ(fiche.statut(), 502);
    // what() returns a C string, so the contents are compared with STREQ; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(fiche.what(), "fiche refusée : signature incorrecte");
    const auto donnee = reponse_a(p2p_client::DonneeInvalide("titre : trop long"));
    EXPECT_EQ(donnee.statut(), 502);
    EXPECT_EQ(donnee.valeur(),
              Json({{"erreur", "réponse refusée (données invalides) : titre : trop long"}}));
}

TEST_F(VisitesDuHall, LesDemandesSontControleesAvantToutAppel) {
    // Well formed but absent from the directory: a 404 in the table therefore means that every
    // check on the request passed and the lookup was reached.
    const std::string id = id_du_numero(3);
    struct Cas {
        std::string chemin, corps;
        int statut;
        std::string phrase;
    };
    // The rows also fix the order of the checks. An identifier one character short fails before
    // the page values are looked at. On rapatrier, a missing "pair" gets the sentence about the
    // cards, not the one about the collector, and [0, -3, true] is refused with 400 although the
    // peer is unknown, so the ids are filtered before the directory is consulted.
    const std::vector<Cas> cas = {
        {"/api/hall/collection", "{}", 400, "collectionneur invalide"},
        {"/api/hall/collection", "{\"pair\": \"" + id.substr(1) + "\"}", 400,
         "collectionneur invalide"},
        {"/api/hall/profil", "{\"pair\": 5}", 400, "collectionneur invalide"},
        {"/api/hall/collection", "{\"pair\": \"" + id + "\", \"page\": \"x\"}", 400,
         "valeurs invalides"},
        {"/api/hall/collection", "{\"pair\": \"" + id + "\", \"par_page\": [2]}", 400,
         "valeurs invalides"},
        {"/api/hall/collection", "{\"pair\": \"" + id + "\"}", 404,
         "collectionneur inconnu : actualise la liste du Hall"},
        {"/api/hall/profil", "{\"pair\": \"" + id + "\"}", 404,
         "collectionneur inconnu : actualise la liste du Hall"},
        {"/api/hall/rapatrier", "{\"pair\": \"" + id + "\", \"ids\": []}", 400,
         "choisis entre 1 et 100 cartes"},
        {"/api/hall/rapatrier", "{\"pair\": \"" + id + "\", \"ids\": \"1,2\"}", 400,
         "choisis entre 1 et 100 cartes"},
        {"/api/hall/rapatrier", "{\"ids\": [1]}", 400, "choisis entre 1 et 100 cartes"},
        // Aucun identifiant utilisable : la demande est en faute, pas le pair (400 sans préfixe).
        {"/api/hall/rapatrier", "{\"pair\": \"" + id + "\", \"ids\": [0, -3, true]}", 400,
         "aucune carte choisie"},
        {"/api/hall/rapatrier", "{\"pair\": \"" + id + "\", \"ids\": [1]}", 404,
         "collectionneur inconnu : actualise la liste du Hall"},
    };
    for (const auto& c : cas) {
        auto [statut, corps] = poster(c.chemin, c.corps);
        EXPECT_EQ(statut, c.statut) << c.chemin << " " << c.corps;
        // The whole body is compared, so an extra key beside "erreur" would fail too.
        EXPECT_EQ(corps, Json({{"erreur", c.phrase}})) << c.chemin << " " << c.corps;
    }
    // Builds "[1,2,...,101]", one card over the limit. The ids are valid and the peer is unknown,
    // so a 400 rather than a 404 shows that the count is judged before the lookup.
    std::string cent_un = "[";
    for (int i = 1; i <= 101; ++i) cent_un += (i > 1 ? "," : "") + std::to_string(i);
    cent_un += "]";
    auto [statut, corps] =
        poster("/api/hall/rapatrier", "{\"pair\": \"" + id + "\", \"ids\": " + cent_un + "}");
    EXPECT_EQ(statut, 400);
    EXPECT_EQ(corps, Json({{"erreur", "choisis entre 1 et 100 cartes"}}));
}

TEST_F(VisitesDuHall, LesRelaisRefusentSansAppelerPersonne) {
    const std::string id = id_du_numero(4);
    std::string majuscules = id;
    // The cast to unsigned char is required: toupper has undefined behaviour on a negative char.
    for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each target breaks one rule: no pair, an identifier one character short, one in capitals, a
    // genre with a capital, and a name whose %2F decodes to a slash. The capitals case needs a
    // letter in the identifier; with digits alone it would equal the well-formed one tested below
    // and get 502.
    for (const std::string& cible :
         {std::string("/hall/image?nom=a.png"), "/hall/image?pair=" + id.substr(1) + "&nom=a.png",
          "/hall/photo?pair=" + majuscules, "/hall/fullart?pair=" + id + "&genre=Zuul&nom=a",
          "/hall/fullart?pair=" + id + "&genre=zuul&nom=a%2Fb"}) {
        auto r = obtenir(cible);
        EXPECT_EQ(r.statut, 404) << cible;
        EXPECT_EQ(Json::parse(r.corps, nullptr, false), Json({{"erreur", "image indisponible"}}))
            << cible;
        // Without no-store, a browser could keep the failure and go on showing it once the image
        // is available.
        EXPECT_EQ(r.entetes["cache-control"], "no-store") << cible;
    }
    // Un identifiant bien formé que l'annuaire n'a pas : 502, pas 404.
    auto r = obtenir("/hall/photo?pair=" + id + "&v=0123456789abcdef");
    EXPECT_EQ(r.statut, 502);
    EXPECT_EQ(Json::parse(r.corps, nullptr, false), Json({{"erreur", "image indisponible"}}));
}

// Traces one summary. L has 2 and UR, missing from the counts, still gets a line with 0. PERSO
// comes last with 3, named from apparence.perso. X is not in the scale, so its 4 cards get no
// line, yet the total stays 9.
TEST(ResumeVisite, UneLigneParRangDeLEchellePuisLePalierFaitALaMainQuandIlCompte) {
    p2p_client::Apparence apparence;
    apparence.rangs = {{"L", "Légendaire", "L", {}}, {"UR", "Ultra rare", "UR", {}}};
    apparence.perso = {"★", "Fait main", {}};
    p2p_client::Resume resume;
    resume.total = 9;
    resume.rangs = {{"L", 2}, {"PERSO", 3}, {"X", 4}};
    resume.categories = {{"Villes", "#112233", 2}};
    resume.sans_categorie = 7;
    EXPECT_EQ(hall_api::interne::resume_json(apparence, resume).dump(),
              Json({{"total", 9},
                    {"rangs",
                     {{{"code", "L"}, {"symbole", "L"}, {"nom", "Légendaire"}, {"n", 2}},
                      {{"code", "UR"}, {"symbole", "UR"}, {"nom", "Ultra rare"}, {"n", 0}},
                      {{"code", "PERSO"}, {"symbole", "★"}, {"nom", "Fait main"}, {"n", 3}}}},
                    {"categories", {{{"nom", "Villes"}, {"couleur", "#112233"}, {"n", 2}}}},
                    {"sans_categorie", 7}})
                  .dump());
    // PERSO at 0 loses its line while UR at 0 keeps its own, which leaves L and UR: two lines.
    resume.rangs = {{"L", 2}, {"PERSO", 0}};
    EXPECT_EQ(hall_api::interne::resume_json(apparence, resume)["rangs"].size(), 2u);
}
