// Copie des cartes d'un pair dans la collection, contre un faux pair signé sur 127.0.0.1 et une
// vraie collection : identifiants choisis, cartes ajoutées par le pair écartées, rangs refaits sur
// notre échelle, une seule date par copie, images du pair copiées dans notre magasin (la copie
// survit au départ du pair), calques full-art rangés, cadrages, ligne du journal, et une panne
// après l'enregistrement qui rend ce qui a été copié.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "outils/collection_temporaire.hpp"
#include "outils/faux_pair.hpp"
#include "outils/journal_actif.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"

namespace pc = tessilombe::p2p_client;
namespace config = tessilombe::config;
namespace fs = std::filesystem;
using pc::Json;

namespace {

// The fake peer has this image and answers it with a PNG of 20 by 20. The name takes the form the
// store expects: 32 lowercase hexadecimal digits and an extension.
const std::string NOM_IMAGE = "0123456789abcdef0123456789abcdef.png";
// Well-formed name that repondre has no answer for, so asking for it gives 404. A card carrying it
// passes validation and then loses its image at download time.
const std::string NOM_PERDU = "ffffffffffffffffffffffffffffffff.jpg";

// Builds just enough of a PNG for a reader of headers: signature, IHDR length and type, then the
// side twice in big-endian order. For 20, each size field is 00 00 00 14. No pixel data follows,
// so nothing that really decodes the image could use it.
std::string png_carre(std::uint32_t cote) {
    std::string o = "\x89PNG\r\n\x1a\n";
    // The explicit length of 8 is required because the literal starts with NUL bytes. Built from a
    // plain C string, this piece would be empty and the sizes would land at the wrong offset.
    o += std::string("\0\0\0\x0dIHDR", 8);
    for (int i = 0; i < 2; ++i)
        for (int decalage : {24, 16, 8, 0}) o += static_cast<char>((cote >> decalage) & 0xFF);
    o += std::string("\x08\x06\0\0\0", 5);
    // The header stops at 29 bytes (8 + 8 + 8 + 5); the filler brings the body to 80.
    o.resize(80, '\x07');
    return o;
}

// A complete, acceptable card as the peer would send it. Its rank is fixed at "L" and its date
// lies in 2020, so a test can tell whether the copy kept the peer's values or replaced them with
// ours. With our scale, 600 views give SR, 50 give R and 5 give C. The four counters in stats are
// all there, which matters to the test on incomplete statistics.
Json carte(int id, const std::string& titre, double vues) {
    Json c = {{"id", id},
              {"titre", titre},
              {"rarete", "L"},
              {"rarete_nom", "Légendaire chez lui"},
              {"url", "https://fr.wikipedia.org/wiki/" + titre},
              {"image",
               {{"type", "wikimedia"}, {"url", "https://upload.wikimedia.org/" + titre + ".jpg"}}},
              {"langue", "fr"},
              {"vues_moyenne", vues},
              {"vues_total", 1000},
              {"tire_le", "2020-01-01T00:00:00+02:00"},
              {"stats", {{"langues", 1}, {"taille", 2}, {"modifications", 3}, {"liens", 4}}}};
    return c;
}

// Joins a temporary collection, an active journal and a signed fake peer. A test fills cartes,
// calls rapatrier, then reads the result from three places: the returned tally, the database
// through lignes, and the journal through derniere_ligne.
class Rapatriement : public ::testing::Test {
  protected:
    // The transport is set and the client's state emptied before the peer is registered, so each
    // test starts from the same point. The folders are created here because fichiers_de walks
    // them, and a directory iterator throws on a missing folder.
    void SetUp() override {
        journal.allumer(true);
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        pc::essais::vider_tout();
        for (const char* dossier : {"zuul", "gozer"})
            fs::create_directories(collection.racine() / dossier);
        fs::create_directories(config::dossier_images());
        pair.inscrire();
    }
    void TearDown() override { pc::essais::vider_tout(); }

    // Answers the card list with the whole of cartes, whatever ids the query names. That is how a
    // test makes the peer send back cards nobody asked for. Any path without a branch here gets
    // 404.
    tests::ReponsePair repondre(const std::string& chemin) {
        if (chemin.starts_with("/p2p/cartes?")) return {200, Json{{"cartes", cartes}}.dump()};
        if (chemin == "/p2p/image/" + NOM_IMAGE) return {200, png_carre(20)};
        if (chemin == "/p2p/fullart/zuul/Fond.png") return {200, png_carre(32)};
        return {404, "{}"};
    }
    // Reads the journal to its end, keeps the last line and cuts the 38 characters that come
    // before the message. A shorter line is returned whole, and an unreadable file gives an empty
    // string.
    std::string derniere_ligne() {
        std::ifstream flux(collection.racine() / "journal.log");
        std::string ligne, derniere;
        while (std::getline(flux, ligne)) derniere = ligne;
        return derniere.size() > 38 ? derniere.substr(38) : derniere;
    }
    // Runs a query on a connection of its own and returns each value as text, so expectations
    // compare strings: a count is "2" and a real zoom is "2.0". SQL NULL becomes the word "NULL",
    // which keeps it apart from an empty string.
    std::vector<std::vector<std::string>> lignes(const std::string& sql) {
        auto conn = tessilombe::base::connexion_rapide();
        auto requete = conn.preparer(sql);
        std::vector<std::vector<std::string>> rangees;
        while (requete.avancer()) {
            std::vector<std::string> rangee;
            for (int i = 0; i < requete.nombre_colonnes(); ++i)
                rangee.push_back(requete.nul(i) ? "NULL" : requete.texte(i));
            rangees.push_back(std::move(rangee));
        }
        return rangees;
    }

    tests::JournalActif journal;
    tests::CollectionTemporaire collection;
    // Read when the request arrives, not when the peer is built, so a test may change it between
    // two copies.
    Json cartes = Json::array();
    // Declared last because its script captures this and reads cartes. Members are destroyed in
    // reverse order, so the peer goes first, while everything its script uses still exists.
    tests::FauxPairSigne pair{[this](const std::string& chemin) { return repondre(chemin); }};
};

}  // namespace

// An id counts only if it is a strictly positive JSON integer. Zero, negatives, booleans, strings
// and 2.0 are dropped, and if nothing remains the call is refused.
TEST_F(Rapatriement, SeulsLesIdentifiantsUtilisablesSontDemandes) {
    for (const nlohmann::json& ids : {nlohmann::json::parse(R"([0, -3, true, "5", 2.0])"),
                                      nlohmann::json::array(), nlohmann::json("1,2")}) {
        try {
            pc::rapatrier(pair.id(), ids);
            // Reached only when rapatrier returns, that is, when the expected refusal did not
            // come.
            ADD_FAILURE() << ids.dump();
        } catch (const pc::DonneeInvalide& refus) {
            EXPECT_STREQ(refus.what(), "aucune carte choisie");
        }
    }
    // The refusals above must come before any request leaves for the peer.
    EXPECT_TRUE(pair.chemins().empty());
    // Of these four values the two 7s remain. Duplicates are not merged in the request, hence
    // "ids=7,7" below.
    auto bilan = pc::rapatrier(pair.id(), nlohmann::json::parse(R"([0, 7, "8", 7])"));
    nlohmann::json cent_cinquante = nlohmann::json::array();
    std::string attendu = "/p2p/cartes?ids=";
    for (int i = 1; i <= 150; ++i) {
        cent_cinquante.push_back(i);
        // Of the 150 ids, the expected path holds the first 100; the rest are left out without an
        // error.
        if (i <= 100) attendu += (i > 1 ? "," : "") + std::to_string(i);
    }
    pc::rapatrier(pair.id(), cent_cinquante);
    EXPECT_EQ(pair.chemins(), (std::vector<std::string>{"/p2p/cartes?ids=7,7", attendu}));
    // Une réponse sans cartes : rien n'est enregistré ni écrit au journal.
    EXPECT_EQ(pc::to_json(bilan).dump(), R"({"importes":0,"ignorees":0,"deja":0,"total":0})");
    EXPECT_EQ(derniere_ligne().find("Hall :"), std::string::npos);
}

TEST_F(Rapatriement, LesCartesDemandeesEntrentAvecNotreRangEtLeursImages) {
    Json locale = carte(2, "Chien", 5);
    locale["image"] = {{"type", "locale"}, {"nom", NOM_IMAGE}};
    // Empty statistics do not cause a refusal: this card is among the three imported.
    locale["stats"] = Json::object();
    locale["cadrage"] = {{"zoom", 2}, {"x", 10}, {"y", 20}, {"ratio", 1.5}};
    Json perdue = carte(3, "Loup", 50);
    perdue["image"] = {{"type", "locale"}, {"nom", NOM_PERDU}};
    // One layer the peer serves, one it answers with 404, one known effect and one unknown. The
    // card must keep what is usable instead of losing its full-art altogether.
    perdue["fullart"] = {{"zuul", "Fond"}, {"gozer", "Absent"}, {"effets", {"holo", "inconnu"}}};
    // Id 99 is not in the request below. Its full-art would raise the fullart count to 2 if the
    // card were let through.
    Json ajoutee = carte(99, "Intrus", 5);
    ajoutee["fullart"] = {{"zuul", "Fond"}};
    Json faite_main = carte(4, "Perso", 5);
    faite_main["perso"] = true;
    Json fautive = carte(5, "", 5);
    cartes = Json::array({carte(1, "Chat", 600), locale, perdue, ajoutee, faite_main, fautive,
                          carte(1, "Chat", 600)});

    // Seven entries come back for five ids. Three are imported and three counted as ignored, so
    // one of the four left out, among them a second copy of card 1, appears in neither count.
    pc::BilanCopie bilan = pc::rapatrier(pair.id(), nlohmann::json::array({1, 2, 3, 4, 5}));
    EXPECT_EQ(pc::to_json(bilan).dump(),
              R"({"importes":3,"ignorees":3,"deja":0,"total":3,"fullart":1,"sans_image":1})");
    EXPECT_EQ(
        derniere_ligne(),
        "Hall : 3 carte(s) rapatriée(s) depuis un collectionneur (3 ignorée(s)) · collection : 3");
    // La carte ajoutée par le pair n'a rien fait télécharger.
    for (const std::string& chemin : pair.chemins())
        EXPECT_EQ(chemin.find("Intrus"), std::string::npos);

    auto rangees =
        lignes("SELECT titre, rarete, rarete_tiree, tire_le, url_image FROM cartes ORDER BY id");
    ASSERT_EQ(rangees.size(), 3u);
    // The rank comes from the 600 views, not from the peer's "L", and the date is the test
    // clock's, not the one from 2020. An image hosted on Wikimedia keeps its address.
    EXPECT_EQ(rangees[0], (std::vector<std::string>{"Chat", "SR", "SR", "2026-10-28T22:15:03+00:00",
                                                    "https://upload.wikimedia.org/Chat.jpg"}));
    EXPECT_EQ(rangees[1][1], "C");
    EXPECT_EQ(rangees[2][1], "R");
    EXPECT_EQ(rangees[2][4], "NULL");  // l'image du pair n'est pas venue : sans image
    // L'image gardée chez le pair est dans notre magasin, sous son nom à nous.
    const std::string adresse = rangees[1][4];
    // Must hold before going on, because substr(7) below removes exactly the seven characters of
    // "/image/" to get the file name in the store.
    ASSERT_TRUE(adresse.starts_with("/image/")) << adresse;
    EXPECT_TRUE(fs::exists(config::dossier_images() / adresse.substr(7)));
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cartes WHERE url_image LIKE '/hall/%' OR url_miniature "
                     "LIKE '/hall/%'")[0][0],
              "0");
    // Le calque venu est rangé, l'autre manque ; l'effet inconnu est tombé.
    EXPECT_EQ(lignes("SELECT zuul, gozer, effets FROM fullart")[0],
              (std::vector<std::string>{"Fond", "", "holo"}));
    EXPECT_TRUE(fs::exists(collection.racine() / "zuul" / "Fond.png"));
    // One card alone, "Chien", came with a framing, so a single row is expected.
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cadrage_carte")[0][0], "1");
}

// deja informs, it does not block: a card already in the collection is inserted again. After the
// second copy the tally says 2 imported, 2 already there and 4 in total.
TEST_F(Rapatriement, LaCopieSurvitAuDepartDuPairEtLaMemeCopieCompteDeja) {
    Json locale = carte(2, "Chien", 5);
    locale["image"] = {{"type", "locale"}, {"nom", NOM_IMAGE}};
    cartes = Json::array({carte(1, "Chat", 600), locale});
    pc::rapatrier(pair.id(), nlohmann::json::array({1, 2}));
    journal.horloge().avancer(std::chrono::seconds(1));
    auto seconde = pc::rapatrier(pair.id(), nlohmann::json::array({1, 2}));
    // sans_image is missing from this text although fullart is written as 0: the field appears
    // when at least one image was lost.
    EXPECT_EQ(pc::to_json(seconde).dump(),
              R"({"importes":2,"ignorees":0,"deja":2,"total":4,"fullart":0})");
    // From here the peer answers 404 to everything, and the client's memory is emptied just after.
    // What is found next can come only from the database and the disk.
    pair.changer_script([](const std::string&) { return tests::ReponsePair{404, "{}"}; });
    pc::essais::vider_tout();
    for (const auto& rangee : lignes("SELECT url_image FROM cartes WHERE titre = 'Chien'")) {
        ASSERT_TRUE(rangee[0].starts_with("/image/"));
        EXPECT_TRUE(fs::exists(config::dossier_images() / rangee[0].substr(7)));
    }
}

// Chaque copie garde ses propres cartes, même prise dans la seconde d'une autre : l'horloge des
// essais ne bouge pas entre les copies.
TEST_F(Rapatriement, DeuxCopiesDeLaMemeSecondeGardentChacuneLeursCartes) {
    cartes = Json::array({carte(1, "Chat", 600), carte(2, "Chien", 5), carte(3, "Loup", 50)});
    const auto ids = nlohmann::json::array({1, 2, 3});
    EXPECT_EQ(pc::rapatrier(pair.id(), ids).importes, 3);
    // The clock has not moved since the first copy. The second must still insert its three cards,
    // not take them for the first copy's rows.
    auto seconde = pc::rapatrier(pair.id(), ids);
    EXPECT_EQ(pc::to_json(seconde).dump(),
              R"({"importes":3,"ignorees":0,"deja":3,"total":6,"fullart":0})");
    EXPECT_EQ(derniere_ligne(),
              "Hall : 3 carte(s) rapatriée(s) depuis un collectionneur (0 ignorée(s)) · "
              "collection : 6");
    // La seconde copie a pris la seconde libre suivante.
    EXPECT_EQ(lignes("SELECT tire_le FROM cartes WHERE titre = 'Chat' ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"2026-10-28T22:15:03+00:00"},
                                                     {"2026-10-28T22:15:04+00:00"}}));

    // Deux onglets à la fois : chacun dit ce qu'il a inséré, et la somme est ce que la
    // collection a gagné.
    std::vector<pc::BilanCopie> bilans(2);
    {
        // Each thread writes to its own element of bilans, captured by reference. The vector has
        // its final size before the threads start, so those references stay valid.
        std::vector<std::thread> onglets;
        for (pc::BilanCopie& bilan : bilans)
            onglets.emplace_back([&] { bilan = pc::rapatrier(pair.id(), ids); });
        // The tallies may be read only after both threads are joined.
        for (std::thread& onglet : onglets) onglet.join();
    }
    EXPECT_EQ(bilans[0].importes, 3);
    EXPECT_EQ(bilans[1].importes, 3);
    EXPECT_FALSE(bilans[0].erreur || bilans[1].erreur);
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cartes")[0][0], "12");
    // Which copy ends last is not fixed, so the totals are not checked one by one. The larger must
    // be 12: six cards from before plus two times three.
    EXPECT_EQ(std::max(bilans[0].total, bilans[1].total), 12);
}

// Une full-art copiée juste après la carte simple du même article : sa full-art et son cadrage
// vont sur sa propre ligne, la carte simple reste simple.
TEST_F(Rapatriement, UneFullArtApresLaCarteSimpleGardeSaFullArtEtSonCadrage) {
    // Both copies carry the same title and fall in the same second of the test clock. Matching
    // rows by title and date alone would attach the full-art to row 1.
    cartes = Json::array({carte(1, "Chat", 600)});
    pc::rapatrier(pair.id(), nlohmann::json::array({1}));
    Json fa = carte(2, "Chat", 600);
    fa["fullart"] = {{"zuul", "Fond"}, {"effets", {"holo"}}};
    fa["cadrage"] = {{"zoom", 2}, {"x", 10}, {"y", 20}, {"ratio", 1.5}};
    cartes = Json::array({fa});
    auto bilan = pc::rapatrier(pair.id(), nlohmann::json::array({2}));
    EXPECT_EQ(bilan.importes, 1);
    EXPECT_EQ(bilan.fullart, 1);
    // The left joins keep cards without full-art or framing, so the test can see that row 1
    // received neither.
    EXPECT_EQ(lignes("SELECT c.id, f.zuul, f.effets, k.zoom FROM cartes c LEFT JOIN fullart f ON "
                     "f.carte_id = c.id LEFT JOIN cadrage_carte k ON k.carte_id = c.id ORDER BY "
                     "c.id"),
              (std::vector<std::vector<std::string>>{{"1", "NULL", "NULL", "NULL"},
                                                     {"2", "Fond", "holo", "2.0"}}));
}

TEST_F(Rapatriement, UnePanneApresLEnregistrementRendLesCartesCopiees) {
    Json fa = carte(1, "Chat", 600);
    // Effects without any layer: nothing has to be downloaded for this full-art, yet it still
    // leads to the insert into fullart that the trigger stops.
    fa["fullart"] = {{"effets", {"holo"}}};
    cartes = Json::array({fa, carte(2, "Chien", 5)});
    {
        auto conn = tessilombe::base::connexion_rapide();
        // The trigger makes SQLite abort each insert into fullart. Cards go into another table and
        // are recorded first, so the failure falls after them.
        conn.executer(
            "CREATE TRIGGER panne BEFORE INSERT ON fullart BEGIN SELECT RAISE(ABORT, 'disque en "
            "panne'); END");
    }
    pc::BilanCopie bilan = pc::rapatrier(pair.id(), nlohmann::json::array({1, 2}));
    EXPECT_EQ(bilan.importes, 2);
    EXPECT_EQ(bilan.total, 2);
    // Stops the test here if no error was reported, since the next line dereferences it.
    ASSERT_TRUE(bilan.erreur);
    EXPECT_NE(bilan.erreur->find("disque en panne"), std::string::npos);
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cartes")[0][0], "2");
    // The usual line is still written after the failure, and goes on after a further separator, so
    // the beginning alone is compared.
    EXPECT_TRUE(
        derniere_ligne().starts_with("Hall : 2 carte(s) rapatriée(s) depuis un collectionneur (0 "
                                     "ignorée(s)) · collection : 2 · "))
        << derniere_ligne();
}

TEST_F(Rapatriement, SeuleUneCarteAuxStatistiquesIncompletesReveilleLesTravailleurs) {
    int reveils = 0;
    // The callback holds a reference to the local counter. It must therefore be unplugged before
    // the test returns, which the last line does.
    pc::brancher_statistiques_a_completer([&] { ++reveils; });
    cartes = Json::array({carte(1, "Chat", 600)});
    pc::rapatrier(pair.id(), nlohmann::json::array({1}));
    EXPECT_EQ(reveils, 0);
    journal.horloge().avancer(std::chrono::seconds(1));
    // One missing counter out of four is enough to make the statistics incomplete and call the
    // callback.
    cartes[0]["stats"].erase("liens");
    pc::rapatrier(pair.id(), nlohmann::json::array({1}));
    EXPECT_EQ(reveils, 1);
    pc::brancher_statistiques_a_completer({});
}

TEST_F(Rapatriement, LesCategoriesAutomatiquesSuiventLeReglageUneFoisParCarte) {
    {
        auto conn = tessilombe::base::connexion_rapide();
        // The category's meta1 value matches the title "Chat" apart from case, so an automatic
        // pass has something to attach.
        conn.executer(
            "INSERT INTO categories (nom, cle, couleur, meta1) VALUES ('Félins', 'felins', "
            "'#aa0000', 'chat')");
    }
    cartes = Json::array({carte(1, "Chat", 600), carte(1, "Chat", 600)});
    config::appliquer(config::Reglage::CATEGORIES_AUTO, false);
    pc::rapatrier(pair.id(), nlohmann::json::array({1}));
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cartes_categories")[0][0], "0");
    journal.horloge().avancer(std::chrono::seconds(1));
    config::appliquer(config::Reglage::CATEGORIES_AUTO, true);
    auto bilan = pc::rapatrier(pair.id(), nlohmann::json::array({1}));
    EXPECT_EQ(bilan.importes, 1);  // deux cartes du même article à la même date : une seule
    // Two "Chat" rows now exist, one from each copy, but there is a single link. Turning the
    // setting on does not reach back to the earlier card, and the duplicate entry adds no second
    // link.
    EXPECT_EQ(lignes("SELECT COUNT(*) FROM cartes_categories")[0][0], "1");
}

namespace {

// Lists the direct contents of the folders as a set of paths, which makes two states of the disk
// comparable with ==. Names are compared, not contents.
std::set<fs::path> fichiers_de(const std::vector<fs::path>& dossiers) {
    std::set<fs::path> fichiers;
    for (const fs::path& dossier : dossiers)
        for (const auto& entree : fs::directory_iterator(dossier)) fichiers.insert(entree.path());
    return fichiers;
}

}  // namespace

// Un programme tué pendant la copie : l'état du disque au moment où la troisième image est
// demandée (deux images et un calque écrits, la trace qui les nomme, aucune carte en base) est
// celui que la copie suivante retrouve ; le ménage du démarrage ne laisse que ce qui était là.
TEST_F(Rapatriement, UneCopieCoupeeNetNeLaisseAucunFichierApresLeDemarrage) {
    const std::vector<fs::path> dossiers = {config::dossier_images(), collection.racine() / "zuul",
                                            collection.racine() / "gozer"};
    // The user already has a layer called "Fond", so the imported one must take another name. The
    // trace shows it as "Fond (importé)".
    std::ofstream(collection.racine() / "zuul" / "Fond.png") << "calque de l'utilisateur";
    std::ofstream(config::dossier_images() / NOM_PERDU) << "image d'avant";
    const std::set<fs::path> avant = fichiers_de(dossiers);

    cartes = Json::array();
    for (int i = 1; i <= 3; ++i) {
        Json c = carte(i, "Carte" + std::to_string(i), 5);
        // 31 zeros and one digit make the 32 characters of a valid name, and the digit tells the
        // peer's script which image is being asked for.
        c["image"] = {{"type", "locale"},
                      {"nom", std::string(31, '0') + std::to_string(i) + ".png"}};
        if (i == 1) c["fullart"] = {{"zuul", "Fond"}};
        cartes.push_back(c);
    }
    std::map<fs::path, std::string> traces;
    std::set<fs::path> au_moment_de_la_coupure;
    pair.changer_script([&](const std::string& chemin) -> tests::ReponsePair {
        if (chemin.starts_with("/p2p/image/")) {
            // The fifth character from the end is the digit just before ".png".
            const int rang = chemin[chemin.size() - 5] - '0';
            if (rang == 3) {
                // Taken while the third request is still waiting for its answer, so the third
                // image cannot be on disk yet.
                au_moment_de_la_coupure = fichiers_de(dossiers);
                for (const auto& entree : fs::directory_iterator(collection.donnees()))
                    if (entree.path().extension() == ".en-cours") {
                        std::ifstream flux(entree.path());
                        traces[entree.path()].assign(std::istreambuf_iterator<char>(flux), {});
                    }
            }
            // Sides of 21, 22 and 23 give three images with different bytes.
            return {200, png_carre(20 + rang)};
        }
        if (chemin == "/p2p/fullart/zuul/Fond.png") return {200, png_carre(40)};
        return repondre(chemin);
    });
    // The copy is left to finish normally. The interruption is recreated afterwards by putting
    // disk, database and trace back to what was seen at the third request.
    pc::rapatrier(pair.id(), nlohmann::json::array({1, 2, 3}));
    // La copie finie n'a plus de trace ; à la coupure, la sienne nommait ses trois fichiers.
    for (const auto& entree : fs::directory_iterator(collection.donnees()))
        EXPECT_NE(entree.path().extension(), ".en-cours");
    ASSERT_EQ(traces.size(), 1u);
    const std::string& trace = traces.begin()->second;
    // One line for each file written so far: two images and one layer.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3) << trace;
    EXPECT_NE(trace.find("zuul\tFond (importé)\n"), std::string::npos) << trace;
    EXPECT_EQ(au_moment_de_la_coupure.size(), avant.size() + 3);

    // Le disque et la base tels que la coupure les a laissés.
    {
        auto conn = tessilombe::base::connexion_rapide();
        conn.executer("DELETE FROM cartes");
    }
    // Removes what was written after the snapshot. The set was built before the loop, so deleting
    // files does not disturb the walk.
    for (const fs::path& fichier : fichiers_de(dossiers))
        if (!au_moment_de_la_coupure.contains(fichier)) fs::remove(fichier);
    // Puts the trace back under its own name, with a last line that has neither a full name nor a
    // line end. The cleaning must cope with it and still handle the three complete lines.
    std::ofstream(traces.begin()->first) << trace << "image\t0123";  // ligne coupée net
    pc::nettoyer_copies_interrompues();
    // The user's own "Fond.png" and the older image are part of this set, so the cleaning must
    // remove the files named in the trace and leave their neighbours.
    EXPECT_EQ(fichiers_de(dossiers), avant);
    EXPECT_FALSE(fs::exists(traces.begin()->first));
}
