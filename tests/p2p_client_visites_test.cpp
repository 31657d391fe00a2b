// Visite d'un collectionneur contre un faux pair signé sur 127.0.0.1 qui répond ce que le module
// de partage bâtit sur une vraie collection (ses cartes publiques, son profil, ses pages) : chemin
// de la page demandé dans l'ordre des paramètres, pastilles vertes et rouges, cartes fautives
// écartées, vitrines et photo bornées, réponses gardées une minute, copie des cartes servies.
#include <gtest/gtest.h>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/faux_pair.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"
#include "tessilombe/partage.hpp"

namespace pc = tessilombe::p2p_client;
namespace config = tessilombe::config;
namespace partage = tessilombe::partage;
using pc::Json;

namespace {

// Les champs d'une requête, décodés, la première valeur de chaque nom.
partage::Parametres champs(const std::string& requete) {
    // A field with no closing '&' runs to the end of the string, and debut then lands one past the
    // size, which ends the loop. An empty request never enters it and gives empty parameters.
    partage::Parametres params;
    std::size_t debut = 0;
    while (debut < requete.size()) {
        std::size_t fin = requete.find('&', debut);
        if (fin == std::string::npos) fin = requete.size();
        std::string champ = requete.substr(debut, fin - debut);
        std::size_t egal = champ.find('=');
        // Only the first '=' separates, so "a=b=c" gives a the value "b=c", and a field without
        // '=' gets an empty value. The split comes before the decoding, so an encoded '&' or '='
        // stays inside its value. try_emplace leaves an earlier value in place when a name comes
        // back.
        params.try_emplace(tessilombe::commun::decoder_pourcent(champ.substr(0, egal)),
                           egal == std::string::npos
                               ? ""
                               : tessilombe::commun::decoder_pourcent(champ.substr(egal + 1)));
        debut = fin + 1;
    }
    return params;
}

// Starts from the default filters and lets the caller change a few, so that each test names only
// the fields it is about.
pc::FiltresCollection filtres(const std::function<void(pc::FiltresCollection&)>& changer) {
    pc::FiltresCollection f;
    changer(f);
    return f;
}

// Both sides of the visit live in one process: the peer answers from the same temporary collection
// and the same settings as the client under test. Turning off a setting in a test therefore
// changes what the peer agrees to share.
class Visites : public ::testing::Test {
  protected:
    void SetUp() override {
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        // Both switches are put back on before each test, because
        // UnePastilleRougeRefuseCeQuElleGarde turns them off.
        config::appliquer(config::Reglage::P2P_PROFIL_PUBLIC, true);
        config::appliquer(config::Reglage::P2P_COLLECTION_PUBLIQUE, true);
        pc::essais::vider_tout();
        auto conn = tessilombe::base::connexion_rapide();
        // The titles are deliberately not stored in alphabetical order: with the titre-asc sort
        // Lyon must come first, although Paris was stored first.
        for (const char* titre : {"Paris", "Lyon", "Nantes"}) tests::ranger_ville(conn, titre);
        pair.inscrire();
    }
    void TearDown() override { pc::essais::vider_tout(); }

    // Ce que répondrait le serveur des pairs : le module de partage sur la collection d'ici.
    tests::ReponsePair servir(const std::string& cible) {
        // When a test has set abimer, its text replaces the whole answer with status 200, whatever
        // path is asked, and the routes below are not consulted.
        if (abimer) return {200, abimer(cible)};
        auto conn = tessilombe::base::connexion_lecture();
        // Without a '?', point is npos: substr then keeps the whole target as the path, and the
        // request is empty.
        std::size_t point = cible.find('?');
        std::string chemin = cible.substr(0, point);
        std::string requete = point == std::string::npos ? "" : cible.substr(point + 1);
        try {
            if (chemin == "/p2p/profil") return {200, partage::profil(conn).dump()};
            if (chemin == "/p2p/collection")
                return {200, partage::collection(conn, champs(requete)).dump()};
            if (chemin == "/p2p/cartes") {
                nlohmann::json ids = nlohmann::json::array();
                for (const auto& [nom, valeur] : champs(requete))
                    if (nom == "ids")
                        for (std::size_t d = 0, f; d <= valeur.size(); d = f + 1) {
                            // find gives npos on the last number, and min brings it back to the
                            // size. For "4,7": d=0, f=1 reads 4; d=2, f=3 reads 7; d=4 passes the
                            // size and stops.
                            f = std::min(valeur.find(',', d), valeur.size());
                            ids.push_back(std::stoll(valeur.substr(d, f - d)));
                        }
                return {200, partage::cartes_par_ids(conn, ids).dump()};
            }
        } catch (const partage::Refuse& refus) {
            // The refusal travels as a 403 carrying the name of what is withheld, which the tests
            // find again in quoi() of PartageRefuse.
            return {403, Json{{"refus", refus.quoi()}}.dump()};
        }
        return {404, "{}"};
    }

    // Declaration order matters: members are destroyed in reverse, so the peer goes first, before
    // the function and the collection that its answers use.
    tests::CollectionTemporaire collection;
    std::function<std::string(const std::string&)> abimer;
    // The callback reads abimer at each request, so a test can set or replace it after the peer
    // has been built.
    tests::FauxPairSigne pair{[this](const std::string& cible) { return servir(cible); }};
};

}  // namespace

TEST_F(Visites, LeCheminDeLaPageSuitLOrdreDesParametres) {
    // With default filters, only the page and its size are written; the empty filters leave no
    // parameter.
    EXPECT_EQ(pc::chemin_collection({}), "/p2p/collection?page=1&par_page=24");
    EXPECT_EQ(pc::chemin_collection(filtres([](pc::FiltresCollection& f) {
                  f.rangs = {"L", "UR"};
                  f.q = "chat noir";
                  f.page = 2;
              })),
              "/p2p/collection?rangs=L%2CUR&q=chat%20noir&page=2&par_page=24");
    // Of the three ranks only L survives; "U R" and "TROPLONG" are dropped without an error. The
    // letter é is encoded as its two UTF-8 bytes, and '&' is encoded while '/' stays as it is.
    EXPECT_EQ(
        pc::chemin_collection({.rangs = {"L", "U R", "TROPLONG"},
                               .categorie = "é",
                               .q = "a&b/c",
                               .tri = "titre-asc",
                               .page = 3,
                               .par_page = 60}),
        "/p2p/collection?rangs=L&categorie=%C3%A9&q=a%26b/c&tri=titre-asc&page=3&par_page=60");
}

TEST_F(Visites, LesCartesDuPartageSontAccepteesAvecLApparenceDuProprietaire) {
    pc::PageCollectionVerifiee page = pc::collection_distante(
        pair.id(), filtres([](pc::FiltresCollection& f) { f.tri = "titre-asc"; }));
    EXPECT_EQ(page.total, 3);
    EXPECT_EQ(page.total_filtre, 3);
    EXPECT_EQ(page.ecartees, 0);
    ASSERT_EQ(page.cartes.size(), 3u);
    EXPECT_EQ(page.cartes[0].carte.titre, "Lyon");
    // The symbol expected is the one of the local settings, since the owner's appearance comes
    // from this same process.
    EXPECT_EQ(page.cartes[0].symbole, config::symbole(page.cartes[0].carte.rarete));
    EXPECT_FALSE(page.apparence.rangs.empty());
    EXPECT_EQ(page.resume.total, 3);
    EXPECT_EQ(pair.chemins(),
              std::vector<std::string>{"/p2p/collection?tri=titre-asc&page=1&par_page=24"});

    // La même page dans la minute vient du cache ; une autre page est demandée.
    pc::collection_distante(pair.id(),
                            filtres([](pc::FiltresCollection& f) { f.tri = "titre-asc"; }));
    pc::collection_distante(pair.id(), filtres([](pc::FiltresCollection& f) {
                                f.tri = "titre-asc";
                                f.page = 2;
                            }));
    // Three calls but two paths: the first page, then page 2. The repeated call added none.
    EXPECT_EQ(pair.chemins().size(), 2u);

    pc::ProfilVerifie profil = pc::profil_distant(pair.id());
    EXPECT_EQ(profil.resume.total, 3);
    EXPECT_EQ(profil.photo, std::nullopt);
}

TEST_F(Visites, UnePastilleRougeRefuseCeQuElleGarde) {
    config::appliquer(config::Reglage::P2P_PROFIL_PUBLIC, false);
    // The inner try checks what is refused, then throws again so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { pc::profil_distant(pair.id()); } catch (const pc::PartageRefuse& refus) {
            EXPECT_EQ(refus.quoi(), "profil");
            throw;
        },
        pc::PartageRefuse);
    // The two switches are independent: with the profile closed, the collection still answers its
    // three cards.
    EXPECT_EQ(pc::collection_distante(pair.id()).cartes.size(), 3u);
    config::appliquer(config::Reglage::P2P_COLLECTION_PUBLIQUE, false);
    try {
        // Page 2 is asked because page 1 was just kept in the cache and would be returned without
        // reaching the peer, hence without a refusal.
        pc::collection_distante(pair.id(), filtres([](pc::FiltresCollection& f) { f.page = 2; }));
        ADD_FAILURE();
    } catch (const pc::PartageRefuse& refus) {
        EXPECT_EQ(refus.quoi(), "collection");
    }
}

TEST_F(Visites, UneCarteFautiveEstEcarteeUnePageFautiveEstRefusee) {
    // Builds a real page from the sharing module, then applies one change, so that only the
    // damaged field can explain the result.
    auto page_de = [&](std::function<void(Json&)> changer) {
        auto conn = tessilombe::base::connexion_lecture();
        Json page = partage::collection(conn, {});
        changer(page);
        return page.dump();
    };
    abimer = [&](const std::string&) {
        return page_de([](Json& p) {
            // A copy, taken before the cards below are damaged: the 67 additions stay valid, and
            // growing the array cannot invalidate it.
            Json modele = p["cartes"][0];
            for (int i = 0; i < 67; ++i) p["cartes"].push_back(modele);  // 70 cartes
            // Cards 0 and 1 are the two counted as set aside; card 2, marked perso and without
            // url, is left out without being counted. Card 65 lies beyond the 60 read, otherwise
            // the count would be 3.
            p["cartes"][0]["image"] = "";
            p["cartes"][1] = 42;
            p["cartes"][2]["perso"] = true;
            p["cartes"][2].erase("url");
            p["cartes"][65] = "jamais lue";
        });
    };
    auto page = pc::collection_distante(pair.id());
    EXPECT_EQ(page.ecartees, 2);
    EXPECT_EQ(page.cartes.size(), 57u);  // 60 lues, 2 écartées, 1 faite à la main laissée

    for (auto [changer, attendu] : std::vector<std::pair<std::function<void(Json&)>, std::string>>{
             {[](Json& p) { p["page"] = 0; }, "page : entier invalide"},
             {[](Json& p) { p["pages"] = nullptr; }, "pages : entier invalide"},
             {[](Json& p) { p["total"] = true; }, "total : entier invalide"},
             {[](Json& p) { p["site"]["titre"] = ""; }, "titre du site : obligatoire"},
             {[](Json& p) { p["apparence"]["angles"] = "ronds"; }, "angles inconnus"},
         }) {
        // The request is the same each time, so without this the page accepted above would come
        // from the cache and the damage would never be seen.
        pc::essais::vider_tout();
        abimer = [&](const std::string&) { return page_de(changer); };
        try {
            pc::collection_distante(pair.id());
            ADD_FAILURE() << attendu;
        } catch (const pc::DonneeInvalide& refus) {
            EXPECT_EQ(refus.raison(), attendu);
        }
    }
}

TEST_F(Visites, LesVitrinesEtLaPhotoDuProfilSontBornees) {
    auto profil_avec = [&](std::function<void(Json&)> changer) {
        // Emptied at each call, since the profile asked is the same and only the answer changes.
        pc::essais::vider_tout();
        abimer = [&](const std::string&) {
            auto conn = tessilombe::base::connexion_lecture();
            Json profil = partage::profil(conn);
            Json carte = partage::collection(conn, {})["cartes"][0];
            profil["vitrines"] = Json::array();
            // One showcase more than the 12 kept, each with seven slots where five are kept.
            for (int i = 0; i < 13; ++i)
                profil["vitrines"].push_back(
                    {{"titre", "V" + std::to_string(i)},
                     {"emplacements",
                      Json::array({carte, nullptr, 3, carte, carte, carte, carte})}});
            // 409600 is the largest size accepted; 409601 is refused below.
            profil["photo"] = {{"taille", 409600}, {"empreinte", "0123456789abcdef"}};
            changer(profil);
            return profil.dump();
        };
        return pc::profil_distant(pair.id());
    };
    auto profil = profil_avec([](Json&) {});
    ASSERT_EQ(profil.vitrines.size(), 12u);
    ASSERT_EQ(profil.vitrines[0].emplacements.size(), 5u);
    EXPECT_TRUE(profil.vitrines[0].emplacements[0].has_value());
    // A null slot and a slot holding 3 both become empty slots, and keep their place instead of
    // shifting the following cards.
    EXPECT_FALSE(profil.vitrines[0].emplacements[1].has_value());
    EXPECT_FALSE(profil.vitrines[0].emplacements[2].has_value());
    ASSERT_TRUE(profil.photo);
    EXPECT_EQ(profil.photo->empreinte, "0123456789abcdef");
    // Each photo has a single defect: one byte count too high, a boolean, a fraction, capital
    // letters, 15 characters instead of 16, or not an object. The photo is then dropped and the
    // profile is still accepted.
    for (const Json& photo :
         {Json{{"taille", 409601}, {"empreinte", "0123456789abcdef"}},
          Json{{"taille", true}, {"empreinte", "0123456789abcdef"}},
          Json{{"taille", 1.5}, {"empreinte", "0123456789abcdef"}},
          Json{{"taille", 10}, {"empreinte", "0123456789ABCDEF"}},
          Json{{"taille", 10}, {"empreinte", "0123456789abcde"}}, Json("photo")})
        EXPECT_EQ(profil_avec([&](Json& p) { p["photo"] = photo; }).photo, std::nullopt)
            << photo.dump();
    // A vitrines field that is not an array counts as no showcase, whereas a malformed entry
    // inside the array refuses the whole profile, as the cases below show.
    EXPECT_TRUE(profil_avec([](Json& p) { p["vitrines"] = Json::object(); }).vitrines.empty());
    for (auto [changer, attendu] : std::vector<std::pair<std::function<void(Json&)>, std::string>>{
             {[](Json& p) { p["vitrines"][11] = "vitrine"; }, "vitrine mal formée"},
             {[](Json& p) { p["vitrines"][3].erase("emplacements"); }, "vitrine mal formée"},
             {[](Json& p) { p["vitrines"][0]["titre"] = std::string(41, 'x'); },
              "titre de vitrine : trop long"},
         }) {
        try {
            profil_avec(changer);
            ADD_FAILURE() << attendu;
        } catch (const pc::DonneeInvalide& refus) {
            EXPECT_EQ(refus.raison(), attendu);
        }
    }
}

TEST_F(Visites, LesCartesServiesParLePartageSeCopient) {
    auto page = pc::collection_distante(pair.id());
    nlohmann::json ids = nlohmann::json::array();
    // The id is optional in a card; dereferencing it relies on the served cards having one.
    for (const auto& carte : page.cartes) ids.push_back(*carte.carte.id);
    pc::BilanCopie bilan = pc::rapatrier(pair.id(), ids);
    EXPECT_EQ(bilan.importes, 3);
    EXPECT_EQ(bilan.deja, 3);  // le même collectionneur, des deux côtés
    EXPECT_EQ(bilan.total, 6);
    EXPECT_EQ(bilan.ignorees, 0);
}
