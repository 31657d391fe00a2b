// Les routes d'une carte sur l'échange en mémoire, avec la table des routes du programme et une
// vraie base : favori, flou, pieds des statistiques, full-art (calques servis par leur nom,
// aperçu, application définitive), créateur de cartes, envois d'images et images servies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "outils/carte_essai.hpp"
#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/faux_web.hpp"
#include "outils/fils_essai.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/images/essais.hpp"
#include "tessilombe/projet/routes.hpp"
#include "tessilombe/sensible.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Requests go straight to the route table in memory, without a socket, while conn looks at the
// same database from the side to prepare cards and check what was really written. The collection
// is declared first because the connection and the routes are built after it and rely on it.
class RoutesCartes : public ::testing::Test {
  protected:
    tests::ReponseMemoire poster(const std::string& cible, const std::string& corps = {}) {
        return tests::aiguiller(tests::poster_texte(cible, corps), table);
    }
    // Overload for JSON bodies. A string literal could convert to either type, so raw text has to
    // be passed as an explicit std::string.
    tests::ReponseMemoire poster(const std::string& cible, const Json& corps) {
        return tests::aiguiller(tests::poster_json(cible, corps), table);
    }
    tests::ReponseMemoire obtenir(const std::string& cible) {
        return tests::aiguiller(tests::obtenir(cible), table);
    }
    // Un envoi brut dont la longueur annoncée peut mentir (absente : rien d'ajouté).
    tests::ReponseMemoire envoyer(const std::string& cible, const std::string& corps,
                                  std::optional<std::string> longueur) {
        tests::RequeteMemoire requete;
        requete.cible = cible;
        requete.corps = corps;
        // With no length given, the header is still there with an empty value. A test that wants
        // no header at all builds its request itself.
        requete.entetes.emplace_back("Content-Length", longueur.value_or(""));
        return tests::aiguiller(requete, table);
    }

    std::int64_t ville(const std::string& titre) { return tests::ranger_ville(conn, titre); }
    void jeter(std::int64_t id) { base::mettre_a_la_corbeille(conn, {id}); }
    // Counts every entry of the folder, whatever it is. The folder may not exist before the first
    // upload, and directory_iterator would throw on it, hence the early zero.
    std::size_t images_rangees() {
        auto dossier = config::dossier_images();
        if (!fs::exists(dossier)) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dossier), fs::directory_iterator()));
    }

    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    serveur::TableRoutes table = projet::routes_du_programme(tests::fils_du_programme());
};

// --- Favori et flou ---------------------------------------------------------------------------

TEST_F(RoutesCartes, LeFavoriNAccepteQueDesChiffresEtZeroOuUn) {
    auto id = ville("Lyon");
    // One fault per request: a word instead of 0 or 1, a sign, an empty id, a missing value, an id
    // of 2^63, which is one more than a signed 64-bit integer holds, and 1.0 with its dot encoded.
    const std::string cas[] = {"id=" + std::to_string(id) + "&valeur=true",
                               "id=-3&valeur=1",
                               "id=&valeur=1",
                               "id=" + std::to_string(id),
                               "id=9223372036854775808&valeur=1",
                               "id=1%2E0&valeur=1"};
    for (const auto& requete : cas) {
        auto reponse = poster("/api/favori?" + requete);
        EXPECT_EQ(reponse.statut, 400) << requete;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "paramètres invalides"}})) << requete;
    }
    // The first case names a real card, so this also shows that a refused request leaves the flag
    // alone.
    EXPECT_FALSE(base::cartes_par_identifiants(conn, {id}).at(0).favori);
}

TEST_F(RoutesCartes, LeFavoriPrendLePremierIdEtTrouveAussiLaCorbeille) {
    auto lyon = ville("Lyon");
    auto nantes = ville("Nantes");
    jeter(nantes);
    // Two ids in one request: only the first one counts, and it names the card in the trash.
    auto reponse = poster("/api/favori?id=" + std::to_string(nantes) +
                          "&id=" + std::to_string(lyon) + "&valeur=1");
    EXPECT_EQ(reponse.statut, 200);
    EXPECT_EQ(reponse.json(), Json({{"ok", true}, {"favori", true}}));
    EXPECT_TRUE(base::cartes_par_identifiants(conn, {nantes}).at(0).favori);
    EXPECT_FALSE(base::cartes_par_identifiants(conn, {lyon}).at(0).favori);
    // La même valeur encore : la carte est trouvée, 200.
    EXPECT_EQ(poster("/api/favori?id=" + std::to_string(nantes) + "&valeur=1").statut, 200);
    // The parameters are well formed here, so the answer is 404 for an unknown card and not 400.
    auto inconnue = poster("/api/favori?id=999&valeur=0");
    EXPECT_EQ(inconnue.statut, 404);
    EXPECT_EQ(inconnue.json(), Json({{"erreur", "carte inconnue"}}));
}

TEST_F(RoutesCartes, LeFlouRefuseCeQuiNEstPasUneAdresseEtUnBooleen) {
    // The prefix has 30 characters, so 471 more make 501.
    const std::string longue = "https://fr.wikipedia.org/wiki/" + std::string(471, 'a');
    ASSERT_EQ(longue.size(), 501u);
    // The flag must be a true JSON boolean, so 1 and "true" are both refused. The other cases drop
    // a field, lengthen the address, change its scheme, put a tab in it, or send a list where an
    // object is expected.
    const Json cas[] = {
        {{"url", "https://fr.wikipedia.org/wiki/Lyon"}, {"revele", 1}},
        {{"url", "https://fr.wikipedia.org/wiki/Lyon"}, {"revele", "true"}},
        {{"url", "https://fr.wikipedia.org/wiki/Lyon"}},
        {{"url", longue}, {"revele", true}},
        {{"url", "ftp://exemple.test/x"}, {"revele", true}},
        {{"url", "https://fr.wikipedia.org/wiki/A\tB"}, {"revele", true}},
        {{"revele", true}},
        Json::array({"https://fr.wikipedia.org/wiki/Lyon", true}),
    };
    for (const auto& corps : cas) {
        auto reponse = poster("/api/flou", corps);
        EXPECT_EQ(reponse.statut, 400) << corps.dump();
        EXPECT_EQ(reponse.json(), Json({{"erreur", "demande invalide"}})) << corps.dump();
    }
    // An empty body or one of 1001 bytes is refused as a body, with its own message, before its
    // fields are looked at.
    EXPECT_EQ(envoyer("/api/flou", "", "0").json(), Json({{"erreur", "corps invalide"}}));
    EXPECT_EQ(envoyer("/api/flou", std::string(1001, ' '), std::nullopt).json(),
              Json({{"erreur", "corps invalide"}}));
    // None of the refused requests left an address behind.
    EXPECT_TRUE(sensible::reveles()->empty());
}

TEST_F(RoutesCartes, LeFlouCompteLesAdressesMontreesSansDoublon) {
    // Returns the whole answer, whose counter is the number of addresses shown at that moment, not
    // the number of requests.
    auto montrer = [&](const std::string& url, bool revele) {
        return poster("/api/flou", Json{{"url", url}, {"revele", revele}}).json();
    };
    EXPECT_EQ(montrer("https://fr.wikipedia.org/wiki/A", true),
              Json({{"ok", true}, {"reveles", 1}}));
    EXPECT_EQ(montrer("https://fr.wikipedia.org/wiki/B", true)["reveles"], 2);
    // Showing A a second time keeps the count at 2, and hiding C, which was never shown, does not
    // change it either. Hiding A then leaves only B.
    EXPECT_EQ(montrer("https://fr.wikipedia.org/wiki/A", true)["reveles"], 2);
    EXPECT_EQ(montrer("https://fr.wikipedia.org/wiki/C", false)["reveles"], 2);
    EXPECT_EQ(montrer("https://fr.wikipedia.org/wiki/A", false)["reveles"], 1);
    EXPECT_EQ(sensible::reveles()->count("https://fr.wikipedia.org/wiki/B"), 1u);
}

// --- Pieds des statistiques -------------------------------------------------------------------

TEST_F(RoutesCartes, LesPiedsDemandentDeUnADeuxCentsIdsEntiersPositifs) {
    // The loop puts 1 to 200 in the first text and only "201," in the second; the line after it
    // joins them into the full list of 201.
    std::string deux_cents, deux_cent_un;
    for (int i = 1; i <= 201; ++i)
        (i <= 200 ? deux_cents : deux_cent_un) += std::to_string(i) + ",";
    deux_cent_un = deux_cents + deux_cent_un;
    // A list with nothing but blanks counts as empty. Zero, negative numbers, decimals and a
    // number too big for 64 bits are each enough to refuse the whole request.
    const std::string refus[] = {"",
                                 "?ids=",
                                 "?ids=%20,%20",
                                 "?ids=1,x",
                                 "?ids=0",
                                 "?ids=-5,2",
                                 "?ids=1.0",
                                 "?ids=" + deux_cent_un,
                                 "?ids=99999999999999999999"};
    for (const auto& requete : refus) {
        auto reponse = obtenir("/api/cartes/stats" + requete);
        EXPECT_EQ(reponse.statut, 400) << requete;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "ids invalides"}})) << requete;
    }
    // Exactly 200 ids pass, even with a trailing comma and although no such card exists: unknown
    // ids are not an error.
    EXPECT_EQ(obtenir("/api/cartes/stats?ids=" + deux_cents).statut, 200);
}

TEST_F(RoutesCartes, LesPiedsDonnentLesCartesTrouveesCorbeilleComprise) {
    auto lyon = ville("Lyon");
    auto nantes = ville("Nantes");
    jeter(nantes);
    // Fills in the two values that a card from ville lacks, so that Nantes is complete and Lyon is
    // not.
    conn.executer("UPDATE cartes SET nb_langues = 40, taille_octets = 5000 WHERE id = " +
                  std::to_string(nantes));
    // The list has an empty item, spaces around an id and an unknown 999. All three are tolerated,
    // and only the two real cards come back.
    auto reponse = obtenir("/api/cartes/stats?ids=" + std::to_string(lyon) + ",,%20" +
                           std::to_string(nantes) + "%20,999");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto cartes = reponse.json()["cartes"];
    EXPECT_EQ(cartes.size(), 2u);
    // The cards are keyed by their id written as text, since JSON object keys are strings.
    EXPECT_EQ(cartes[std::to_string(lyon)]["complet"], false);
    EXPECT_EQ(cartes[std::to_string(nantes)]["complet"], true);
    EXPECT_NE(cartes[std::to_string(nantes)]["html"].get<std::string>().find("<span"),
              std::string::npos);
}

// --- Full-art ---------------------------------------------------------------------------------

class RoutesFullart : public RoutesCartes {
  protected:
    // The layers are laid down after the base fixture has built its members, because their folders
    // live under the temporary collection.
    void SetUp() override {
        poser("zuul", "mon calque é.png", "calque accentué");
        poser("zuul", "X.PNG", "calque en capitales");
        poser("zuul", "a#b.png", "calque dièse");
        poser("gozer", "Halo.png", "halo");
        // The base name has 121 characters: the file exists, yet it must not be usable as a layer.
        poser("zuul", std::string(121, 'n') + ".png", "trop long");
        // Plus de 12 Mio : jamais listé ni servi (fichier creux, rien n'est écrit).
        poser("zuul", "Enorme.png", "");
        // One byte more than 12 × 1024 × 1024 = 12582912.
        fs::resize_file(collection.racine() / "zuul" / "Enorme.png", 12582913);
    }
    // Creates the folder when needed. Binary mode keeps the bytes as given on Windows too, where
    // text mode would alter line ends.
    void poser(const std::string& genre, const std::string& fichier, const std::string& octets) {
        fs::create_directories(collection.racine() / genre);
        std::ofstream(collection.racine() / genre / fichier, std::ios::binary) << octets;
    }
};

TEST_F(RoutesFullart, UnCalqueSeSertParSonNomEncodeEtRienDAutre) {
    // The extension may be written in either case, so X.png finds the file X.PNG. The # has to
    // travel as %23, as it would otherwise start a fragment, and a query after the name is
    // ignored.
    const std::pair<std::string, std::string> servis[] = {
        {"/fullart/zuul/mon%20calque%20%C3%A9.png", "calque accentué"},
        {"/fullart/zuul/X.png", "calque en capitales"},
        {"/fullart/zuul/X.PNG", "calque en capitales"},
        {"/fullart/zuul/a%23b.png", "calque dièse"},
        {"/fullart/gozer/Halo.png?v=2", "halo"},
    };
    for (const auto& [cible, octets] : servis) {
        auto reponse = obtenir(cible);
        ASSERT_EQ(reponse.statut, 200) << cible;
        EXPECT_EQ(reponse.corps, octets);
        EXPECT_EQ(reponse.entete("Content-Type"), "image/png");
        // Two minutes only: a layer's address comes from its file name, so a replaced file keeps
        // the same address.
        EXPECT_EQ(reponse.entete("Cache-Control"), "private, max-age=120");
        EXPECT_EQ(reponse.entete("X-Content-Type-Options"), "nosniff");
    }
    // Unlike the extension, the folder and the base name are case-sensitive. Also refused are a
    // subfolder, an encoded slash, a missing extension, the oversized file, a layer of the other
    // kind, and + used for a space, which it does not mean in a path.
    const std::string refuses[] = {"/fullart/Zuul/X.png",      "/fullart/zuul/x.png",
                                   "/fullart/zuul/sous/X.png", "/fullart/zuul/..%2FX.png",
                                   "/fullart/zuul/X",          "/fullart/zuul/Enorme.png",
                                   "/fullart/gozer/X.png",     "/fullart/zuul/mon+calque+é.png"};
    for (const auto& cible : refuses) {
        auto reponse = obtenir(cible);
        EXPECT_EQ(reponse.statut, 404) << cible;
        EXPECT_EQ(reponse.json(), Json({{"erreur", "introuvable"}})) << cible;
    }
}

TEST_F(RoutesFullart, LesListesDonnentLesNomsLesEffetsEtLeMaximum) {
    auto listes = obtenir("/api/fullart/listes").json();
    // Names come without extension and sorted regardless of case; in byte order, X would come
    // first. The file that is too heavy and the one whose name is too long do not appear.
    EXPECT_EQ(listes["zuul"], Json::array({"a#b", "mon calque é", "X"}));
    EXPECT_EQ(listes["gozer"], Json::array({"Halo"}));
    EXPECT_EQ(listes["effets"].size(), 12u);
    // The effect is looked up by position, so the order of the list is part of the contract.
    EXPECT_EQ(listes["effets"][2], Json({{"code", "or"}, {"nom", "Reflet doré"}}));
    EXPECT_EQ(listes["effets_max"], 3);
}

TEST_F(RoutesFullart, LeChoixSeVerifieAvantLaCarte) {
    auto id = ville("Lyon");
    // An id must be a JSON integer: true, 12.0 and "12" all fail. Card 999 does not exist, yet the
    // answer is about the layer, which shows that the choice is checked first. The 121-character
    // name and Enorme are files that do exist but count as absent, and an effect list given as
    // plain text is an unknown effect.
    const std::pair<Json, std::string> cas[] = {
        {{{"id", true}, {"zuul", "X"}}, "carte invalide"},
        {{{"id", 12.0}, {"zuul", "X"}}, "carte invalide"},
        {{{"id", "12"}, {"zuul", "X"}}, "carte invalide"},
        {Json::array({id}), "carte invalide"},
        {{{"id", 999}, {"zuul", "Inconnu"}}, "ce Zuul n'est pas dans le dossier « zuul »"},
        {{{"id", id}, {"zuul", std::string(121, 'n')}},
         "ce Zuul n'est pas dans le dossier « zuul »"},
        {{{"id", id}, {"zuul", "Enorme"}}, "ce Zuul n'est pas dans le dossier « zuul »"},
        {{{"id", id}, {"gozer", "X"}}, "ce Gozer n'est pas dans le dossier « gozer »"},
        {{{"id", id}, {"effets", "holo"}}, "effet inconnu"},
        {{{"id", id}, {"effets", {"holo", "lune"}}}, "effet inconnu"},
        {{{"id", id}, {"effets", {"holo", "or", "neon", "prisme"}}}, "3 effets au plus"},
    };
    // Both routes share these checks. The bodies carry no confirmation, so when applying, a bad
    // choice is reported before the missing confirmation.
    for (const auto& chemin : {"/api/fullart/apercu", "/api/fullart/appliquer"}) {
        for (const auto& [corps, erreur] : cas) {
            auto reponse = poster(chemin, corps);
            EXPECT_EQ(reponse.statut, 400) << chemin << " " << corps.dump();
            EXPECT_EQ(reponse.json(), Json({{"erreur", erreur}})) << chemin << " " << corps.dump();
        }
    }
    // Un id au-delà de 64 bits est refusé comme tout id qui n'est pas un entier.
    for (const char* corps :
         {R"({"id": 9223372036854775808})", R"({"id": 18446744073709551616})"}) {
        // The body is sent as raw text so that the numbers 2^63 and 2^64 reach the parser as
        // written. The first still fits an unsigned 64-bit integer, the second fits no 64-bit
        // type.
        EXPECT_EQ(poster("/api/fullart/appliquer", std::string(corps)).json(),
                  Json({{"erreur", "carte invalide"}}));
    }
    // With a valid layer the card is finally looked up, and the preview answers 404.
    auto inconnue = poster("/api/fullart/apercu", Json{{"id", 999}, {"zuul", "X"}});
    EXPECT_EQ(inconnue.statut, 404);
    EXPECT_EQ(inconnue.json(), Json({{"erreur", "carte introuvable"}}));
    EXPECT_FALSE(base::fullart_existe(conn, id));
}

TEST_F(RoutesFullart, LApplicationDemandeUnChoixEtUneConfirmationPuisResteDefinitive) {
    auto id = ville("Lyon");
    // Takes the body by value because it adds the id to it, which lets each call below state only
    // what it tests.
    auto appliquer = [&](Json corps) {
        corps["id"] = id;
        return poster("/api/fullart/appliquer", corps);
    };
    // A layer given as false is the same as no layer, so the confirmation alone has nothing to
    // apply.
    EXPECT_EQ(appliquer({{"confirme", true}, {"zuul", false}}).json(),
              Json({{"erreur", "choisis au moins un calque ou un effet"}}));
    // The confirmation must be the boolean true; the number 1 does not count.
    EXPECT_EQ(appliquer({{"zuul", "X"}, {"confirme", 1}}).json(),
              Json({{"erreur",
                     "l'application d'un full-art doit être confirmée : opération irréversible"}}));
    EXPECT_FALSE(base::fullart_existe(conn, id));

    // Four times the same effect passes although the limit is three, because duplicates are
    // removed before counting. The stored list below holds a single holo.
    auto reponse = appliquer({{"zuul", "mon calque é"},
                              {"effets", {"holo", "holo", "holo", "holo"}},
                              {"confirme", true}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    // The page receives the layer's address already percent-encoded, in the form that the layer
    // route accepts.
    EXPECT_NE(
        reponse.json()["html"].get<std::string>().find("/fullart/zuul/mon%20calque%20%C3%A9.png"),
        std::string::npos);
    auto stockee = base::cartes_par_identifiants(conn, {id}).at(0).fullart;
    // The lines below read through this optional, so the test must stop here if it is empty.
    ASSERT_TRUE(stockee);
    EXPECT_EQ(stockee->effets, std::vector<std::string>{"holo"});

    // Rien de choisi passe avant « déjà full-art » ; un vrai choix confirmé reçoit 409.
    EXPECT_EQ(appliquer({{"confirme", true}}).statut, 400);
    auto encore = appliquer({{"gozer", "Halo"}, {"confirme", true}});
    EXPECT_EQ(encore.statut, 409);
    EXPECT_EQ(
        encore.json(),
        Json({{"erreur",
               "cette carte est déjà full-art : c'est définitif, elle ne peut plus changer"}}));
    // The whole stored value is compared, so the refused Halo cannot have slipped in beside the
    // first layer.
    EXPECT_EQ(base::cartes_par_identifiants(conn, {id}).at(0).fullart, stockee);
}

TEST_F(RoutesFullart, LApercuNeRangeRienEtMontreLeFullArtSeulementQuandOnLeDemande) {
    auto id = ville("Lyon");
    // Written directly to the database, without the route and its confirmation, to start from a
    // card that already has a full-art.
    base::fullart_ecrire(conn, id, "X", "", {});
    // An empty argument arrives as a JSON null, which turns into an object when the id is
    // assigned.
    auto html = [&](Json corps) {
        corps["id"] = id;
        auto reponse = poster("/api/fullart/apercu", corps);
        EXPECT_EQ(reponse.statut, 200) << reponse.corps;
        return reponse.json()["html"].get<std::string>();
    };
    const std::string calque_x = "/fullart/zuul/X.png";
    // Without an explicit request the stored full-art stays out of the preview. Only the boolean
    // true brings it in; the number 1 is ignored without an error.
    EXPECT_EQ(html({}).find(calque_x), std::string::npos);
    EXPECT_NE(html({{"existant", true}}).find(calque_x), std::string::npos);
    EXPECT_EQ(html({{"existant", 1}}).find(calque_x), std::string::npos);
    // A choice in the request is shown alone, not added to the stored layer.
    auto autre = html({{"gozer", "Halo"}});
    EXPECT_NE(autre.find("/fullart/gozer/Halo.png"), std::string::npos);
    EXPECT_EQ(autre.find(calque_x), std::string::npos);
    // La carte de l'aperçu n'a aucune commande : la page du créateur n'en ferait rien.
    config::appliquer("ICONE_PNG", true);
    for (std::string_view commande :
         {"carte__favori", "carte__zoom", "carte__case", "carte__sauver", "data-maj-stats"})
        EXPECT_EQ(html({{"gozer", "Halo"}}).find(commande), std::string::npos) << commande;
    // After all these previews, the stored layer is still the first one.
    EXPECT_EQ(base::cartes_par_identifiants(conn, {id}).at(0).fullart->zuul, "X");

    // À la corbeille : l'aperçu marche, l'application est refusée.
    auto jetee = ville("Nantes");
    jeter(jetee);
    EXPECT_EQ(poster("/api/fullart/apercu", Json{{"id", jetee}, {"zuul", "X"}}).statut, 200);
    auto refus =
        poster("/api/fullart/appliquer", Json{{"id", jetee}, {"zuul", "X"}, {"confirme", true}});
    // Here the missing card gives 400, whereas the preview answers 404 for an unknown one.
    EXPECT_EQ(refus.statut, 400);
    EXPECT_EQ(refus.json(), Json({{"erreur", "carte introuvable"}}));
}

// --- Créateur de cartes -----------------------------------------------------------------------

TEST_F(RoutesCartes, LApercuEstIndulgentEtLaValidationStricte) {
    auto blanche = poster("/api/createur/apercu", Json::object());
    ASSERT_EQ(blanche.statut, 200) << blanche.corps;
    EXPECT_NE(blanche.json()["html"].get<std::string>().find("carte--apercu"), std::string::npos);
    // Even the lenient preview refuses a field it does not know: it forgives incomplete or
    // overlong values, not a different shape of request.
    EXPECT_EQ(poster("/api/createur/apercu", Json{{"couleur", "rouge"}}).json(),
              Json({{"erreur", "demande invalide"}}));

    // The same title of 81 characters passes in the preview and fails in the validation.
    const Json long_titre = {{"titre", std::string(81, 'a')}};
    EXPECT_EQ(poster("/api/createur/apercu", long_titre).statut, 200);
    auto refus = poster("/api/createur/valider", long_titre);
    EXPECT_EQ(refus.statut, 400);
    ASSERT_EQ(refus.json()["erreurs"].size(), 1u);
    // With a single fault, the summary and the first item of the list are the same text.
    EXPECT_EQ(refus.json()["erreur"], refus.json()["erreurs"][0]);

    // Two faults at once: an empty title, and an image address of the right shape under which
    // nothing has been stored.
    auto deux = poster("/api/createur/valider",
                       Json{{"titre", ""}, {"image", "/image/" + std::string(32, '0') + ".png"}});
    ASSERT_EQ(deux.json()["erreurs"].size(), 2u) << deux.corps;
    // Several messages are joined with " ; " in the order of the list.
    EXPECT_EQ(deux.json()["erreur"], deux.json()["erreurs"][0].get<std::string>() + " ; " +
                                         deux.json()["erreurs"][1].get<std::string>());
    // Neither the previews nor the refused validations created a card.
    EXPECT_EQ(base::compter(conn), 0);
}

TEST_F(RoutesCartes, LaValidationAjouteLaCarteEtLeDit) {
    // A card already present shows that the total counts the whole collection and not just the new
    // card.
    ville("Lyon");
    auto reponse = poster("/api/createur/valider", Json{{"titre", "Mon chat"}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    EXPECT_EQ(corps["total"], 2);
    EXPECT_EQ(corps["message"], "Carte « Mon chat » ajoutée à ta collection.");
    // Reads the card back by the id in the answer, which proves that this id is the one really
    // stored.
    auto carte = base::cartes_par_identifiants(conn, {corps["id"].get<std::int64_t>()}).at(0);
    EXPECT_TRUE(carte.personnalisee);
    EXPECT_EQ(carte.titre, "Mon chat");
}

// Une carte au plus grand numéro de SQLite (une vieille sauvegarde retouchée) épuise le compteur :
// SQLite dit alors « base ou disque plein », et chaque carte nouvelle disait « plus de place sur
// le disque ». Une carte au dernier numéro qu'une page lit exactement (2^53 - 1) n'en laisse pas
// davantage. C'est la vraie cause qui est dite, et rien n'est rangé.
TEST_F(RoutesCartes, UnCompteurDeNumerosEpuiseSeDitTelQuelEtNonDisquePlein) {
    for (std::int64_t dernier : {std::numeric_limits<std::int64_t>::max(), base::IDENTIFIANT_MAX}) {
        // Removes the card of the previous round, so that each round holds one card with the
        // number under test.
        conn.executer("DELETE FROM cartes");
        // The call to ville is an argument, so it runs before the UPDATE: the card is first stored
        // under an ordinary number, then moved to the last one.
        conn.executer("UPDATE cartes SET id = ? WHERE id = ?", dernier, ville("Lyon"));
        auto reponse = poster("/api/createur/valider", Json{{"titre", "Mon chat"}});
        EXPECT_EQ(reponse.statut, 500) << dernier;
        EXPECT_EQ(reponse.json(), Json({{"erreur",
                                         "plus aucun numéro de carte libre : la collection a "
                                         "déjà donné le plus grand numéro possible"}}));
        // Only Lyon remains; the refused card left no row.
        EXPECT_EQ(base::compter(conn), 1);
    }
}

TEST_F(RoutesCartes, LaLectureDUnePageRefuseLesDemandesMalFormeesEtDitLesEchecsDuSite) {
    // An address that is not text, no address at all, and a field too many: all three are faults
    // of the request, judged before any page is fetched.
    for (const Json& corps : {Json{{"url", 5}}, Json::object(),
                              Json{{"url", "https://exemple.test/"}, {"titre", "x"}}}) {
        EXPECT_EQ(poster("/api/createur/charger", corps).json(),
                  Json({{"erreur", "demande invalide"}}))
            << corps.dump();
    }
    // A page on the local machine is refused as a bad request. Only the presence of a message is
    // checked, not its wording.
    auto locale = poster("/api/createur/charger", Json{{"url", "http://127.0.0.1/page"}});
    EXPECT_EQ(locale.statut, 400);
    EXPECT_FALSE(locale.json()["erreur"].get<std::string>().empty());

    // The web is declared before the network built from it, so it is destroyed after it.
    tests::FauxWeb web;
    tests::ReseauEssai reseau{web.reseau({{"exemple.test", {"93.184.216.34"}}})};
    // Nothing is served at this path yet. The site's own 404 becomes a 502, since the request was
    // valid and the remote side failed, and the original code goes into the message.
    auto absente = poster("/api/createur/charger", Json{{"url", "https://exemple.test/absente"}});
    EXPECT_EQ(absente.statut, 502);
    EXPECT_EQ(absente.json(), Json({{"erreur", "le site répond une erreur (404)"}}));

    web.servir("exemple.test", "/page",
               tests::ReponseWeb::page("<html><head><title>Mon chat</title></head><body><p>Un "
                                       "chat très calme.</p></body></html>"));
    auto lue = poster("/api/createur/charger", Json{{"url", "https://exemple.test/page"}});
    ASSERT_EQ(lue.statut, 200) << lue.corps;
    // The keys are compared as a sequence, so their order in the answer matters as well as their
    // names.
    EXPECT_EQ(tests::cles_de(lue.json()),
              (std::vector<std::string>{"ok", "titre", "sous_titre", "description", "image", "url",
                                        "avertissements"}));
    EXPECT_EQ(lue.json()["titre"], "Mon chat");
    // The page has no picture, and this is said with null rather than by leaving the key out.
    EXPECT_TRUE(lue.json()["image"].is_null());
}

// --- Envois d'images et images servies ---------------------------------------------------------

TEST_F(RoutesCartes, UnEnvoiTropLourdVideOuCoupeNEstNiLuNiRange) {
    const std::string phrase = "image vide ou trop lourde (5 Mo au maximum)";
    // Both upload routes must follow the same rules on length, so every case runs on each of them.
    for (const char* cible : {"/api/createur/image", "/api/booster/image"}) {
        struct Cas {
            std::optional<std::string> longueur;
            int statut;
        };
        // 5242881 is 5 × 1024 × 1024 + 1, one byte over the limit, and has its own status. Zero, a
        // negative number and a word are plain bad requests.
        for (const auto& [longueur, statut] :
             {Cas{"5242881", 413}, Cas{"0", 400}, Cas{"-4", 400}, Cas{"abc", 400}}) {
            // The body itself is small and unchanged from case to case; only the announced length
            // differs, so that is what gets refused.
            auto reponse = envoyer(cible, tests::entete_png(40, 40, 64), longueur);
            EXPECT_EQ(reponse.statut, statut) << cible << " " << *longueur;
            EXPECT_EQ(reponse.json(), Json({{"erreur", phrase}}));
            // The refusal comes before the body is read, so a huge upload costs nothing more than
            // its headers.
            EXPECT_EQ(reponse.octets_lus, 0u) << cible << " " << *longueur;
        }
        // A request with no length header, which envoyer cannot make.
        tests::RequeteMemoire sans_longueur;
        sans_longueur.cible = cible;
        auto reponse = tests::aiguiller(sans_longueur, table);
        EXPECT_EQ(reponse.statut, 400);

        // La connexion se ferme avant la fin annoncée : refusé, rien de rangé.
        auto coupe = envoyer(cible, tests::png_reel(40, 40).substr(0, 50), "4000");
        // 50 bytes arrive out of the 4000 announced.
        EXPECT_EQ(coupe.statut, 400) << cible;
        EXPECT_EQ(coupe.json(), Json({{"erreur", "envoi interrompu"}}));
    }
    EXPECT_EQ(images_rangees(), 0u);
}

TEST_F(RoutesCartes, LeCreateurRangeLesQuatreFormatsParLeurContenuEtRefuseLesAutres) {
    // The uploads carry no file name and no type, only bytes and a length, so the extension in the
    // address can only come from the content.
    const std::string formats[] = {tests::png_reel(20, 20), tests::jpeg_reel(20, 20),
                                   tests::gif_reel(20, 20), tests::webp_reel(20, 20)};
    std::vector<std::string> adresses;
    for (const auto& octets : formats) {
        auto reponse = envoyer("/api/createur/image", octets, std::to_string(octets.size()));
        ASSERT_EQ(reponse.statut, 200) << reponse.corps;
        adresses.push_back(reponse.json()["url"]);
    }
    EXPECT_EQ(adresses[0].substr(adresses[0].size() - 4), ".png");
    EXPECT_EQ(adresses[3].substr(adresses[3].size() - 5), ".webp");
    // Les mêmes octets : la même adresse, un seul fichier.
    auto encore = envoyer("/api/createur/image", formats[1], std::to_string(formats[1].size()));
    EXPECT_EQ(encore.json()["url"], adresses[1]);
    // Five accepted uploads but four files, since the JPEG sent twice shares one address.
    EXPECT_EQ(images_rangees(), 4u);

    // An SVG, a file starting with the BMP signature, and plain text: none is one of the four
    // accepted formats, even if a browser could display it.
    const std::string refuses[] = {"<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>",
                                   "BM" + std::string(40, '\0'), "du texte"};
    for (const auto& octets : refuses) {
        auto reponse = envoyer("/api/createur/image", octets, std::to_string(octets.size()));
        EXPECT_EQ(reponse.statut, 400);
        EXPECT_EQ(
            reponse.json(),
            Json({{"erreur", "format d'image non accepté (JPEG, PNG, GIF ou WebP seulement)"}}));
    }
    // Exactement 5 Mio d'un PNG (des octets après sa fin) : accepté.
    auto plein = tests::png_reel(30, 30);
    // Pads the PNG up to the limit exactly. The subtraction is unsigned, so the image must be
    // smaller than the limit to begin with.
    plein += std::string(images::TAILLE_MAX - plein.size(), '\0');
    EXPECT_EQ(envoyer("/api/createur/image", plein, std::to_string(plein.size())).statut, 200);
    // Four formats plus the padded PNG; the three refused files added nothing.
    EXPECT_EQ(images_rangees(), 5u);
}

// Le paquet, qui décode son image pour la réduire, refuse un en-tête qui annonce trop de pixels,
// une image coupée, un PNG sans en-tête lisible ou ce dont le décodage prendrait trop de mémoire
// ou de calcul. Le créateur range les mêmes octets tels quels, sans les décoder : seule la page
// les dessine.
TEST_F(RoutesCartes, LePaquetRefuseLesImagesPiegeesQueLeCreateurRangeTellesQuelles) {
    images::essais::DureeReductionDesserree desserree;
    const std::string png = tests::png_reel(300, 200);
    // A valid eight-byte PNG signature followed by bytes that form no header: enough to be
    // recognized by its signature, not enough to be decoded.
    const std::string png_a = "\x89PNG\r\n\x1A\n" + std::string(64, 'A');
    // The message is the one expected from the booster route; the creator route must accept the
    // same bytes.
    struct Cas {
        const char* nom;
        std::string octets;
        std::string erreur;
    };
    // The first two images announce about 4.29 and 4 billion pixels. The later ones have 40
    // million or slightly fewer, such as 10000000 × 4 or 2500000 × 16, and are refused for what
    // decoding them would cost: interlacing, number of passes, components or very long rows.
    const Cas cas[] = {
        {"65535 × 65535", tests::entete_png(65535, 65535, 64),
         "l'image est trop grande (65535 × 65535 pixels) : réduis-la d'abord"},
        {"1 × 4000000000", tests::entete_png(1, 4000000000u, 64),
         "l'image est trop grande (1 × 4000000000 pixels) : réduis-la d'abord"},
        {"PNG coupé", png.substr(0, png.size() / 2), "image illisible ou corrompue"},
        {"signature puis AAAA", png_a, "image illisible ou corrompue"},
        {"côté nul", tests::entete_png(0, 40, 64), "image illisible ou corrompue"},
        {"GIF coupé", tests::gif_reel(300, 200).substr(0, 40), "image illisible ou corrompue"},
        // 311 Ko reçus, 320 Mo décodés : un PNG entrelacé se décode entier. Il passait (plus de
        // 600 Mo pris pour un seul envoi) ; il est refusé sur son en-tête, avant tout décodage.
        {"PNG entrelacé RGBA de 16 bits",
         tests::lire_fichier(tests::dossier_sources() /
                             "tests/fixtures/images/entrelacee-16bits-6324x6324.png"),
         "l'image est trop grande (6324 × 6324 pixels) : réduis-la d'abord"},
        // Quelques centaines de Ko lus passe par passe avant tout pixel : des dizaines de
        // secondes de calcul, ou 320 Mo de coefficients à quatre composantes.
        {"JPEG progressif en 2000 passes", tests::jpeg_progressif(8000, 5000, 1, 2000),
         "l'image demande trop de calcul pour être lue (JPEG en trop de passes) : enregistre-la "
         "de nouveau d'abord"},
        {"JPEG progressif à quatre composantes", tests::jpeg_progressif(8000, 5000, 4, 5),
         "l'image est trop grande (8000 × 5000 pixels) : réduis-la d'abord"},
        // 155 Ko reçus, sous la limite de pixels : décodée par bandes de lignes entières, elle
        // prenait 740 Mo au contrôle, plus de 4 Go à la réduction, et plus de 5 secondes.
        {"bande RGB de 10000000 × 4", tests::png_bande(10000000, 4),
         "l'image est trop grande (10000000 × 4 pixels) : réduis-la d'abord"},
        {"bande RGB de 16 bits", tests::png_bande(10000000, 4, 16),
         "l'image est trop grande (10000000 × 4 pixels) : réduis-la d'abord"},
        {"bande RGBA de 16 bits et 16 lignes", tests::png_bande(2500000, 16, 16, 4),
         "l'image est trop grande (2500000 × 16 pixels) : réduis-la d'abord"},
    };
    std::size_t rangees = 0;
    for (const Cas& c : cas) {
        // Le paquet ne prend ni GIF ni WebP : il le dit avant tout contrôle.
        if (!c.octets.starts_with("GIF")) {
            // The length announced is the true one, so the refusal comes from the content and not
            // from the upload checks.
            auto refus = envoyer("/api/booster/image", c.octets, std::to_string(c.octets.size()));
            EXPECT_EQ(refus.statut, 400) << c.nom;
            EXPECT_EQ(refus.json(), Json({{"erreur", c.erreur}})) << c.nom;
        }
        auto reponse = envoyer("/api/createur/image", c.octets, std::to_string(c.octets.size()));
        ASSERT_EQ(reponse.statut, 200) << c.nom << " " << reponse.corps;
        // Goes back from the address to the stored name, as an optional that must be checked
        // before it is used below.
        auto nom = images::nom_depuis_adresse(reponse.json()["url"].get<std::string>());
        ASSERT_TRUE(nom) << c.nom;
        // Byte for byte the same: the creator neither repaired nor re-encoded the damaged file.
        EXPECT_EQ(images::lire(*nom), c.octets) << c.nom;
        // The cases all have different bytes, so each one adds exactly one file. Identical bytes
        // would share an address and break this count.
        EXPECT_EQ(images_rangees(), ++rangees) << c.nom;
    }
}

// Une photo de 8000 × 6000 pixels (48 millions, au-delà de la limite de la réduction) est rangée
// octet pour octet par le créateur ; sa signature et son poids restent jugés.
TEST_F(RoutesCartes, LeCreateurRangeUneGrandePhotoTelleQuelle) {
    const std::string photo = tests::jpeg_reel(8000, 6000);
    // Also protects the padding further down, where this size is subtracted from the limit without
    // sign and would wrap around if it were larger.
    ASSERT_LE(photo.size(), images::TAILLE_MAX);
    auto reponse = envoyer("/api/createur/image", photo, std::to_string(photo.size()));
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    const std::string adresse = reponse.json()["url"].get<std::string>();
    EXPECT_TRUE(adresse.ends_with(".jpg"));
    EXPECT_EQ(images::lire(*images::nom_depuis_adresse(adresse)), photo);
    // The stored file and the served one are checked separately, so a change made on the way out
    // would show too.
    EXPECT_EQ(obtenir(adresse).corps, photo);
    // Le paquet, lui, la réduirait : elle passe la limite de pixels.
    auto paquet = envoyer("/api/booster/image", photo, std::to_string(photo.size()));
    EXPECT_EQ(
        paquet.json(),
        Json({{"erreur", "l'image est trop grande (8000 × 6000 pixels) : réduis-la d'abord"}}));

    // Clearing the first byte breaks the JPEG signature and leaves everything else in place.
    std::string sans_signature = photo;
    sans_signature[0] = '\0';
    auto mauvaise =
        envoyer("/api/createur/image", sans_signature, std::to_string(sans_signature.size()));
    EXPECT_EQ(mauvaise.statut, 400);
    EXPECT_EQ(mauvaise.json(),
              Json({{"erreur", "format d'image non accepté (JPEG, PNG, GIF ou WebP seulement)"}}));
    // Padded to one byte over the limit, with the signature intact: only the weight can be the
    // reason for the refusal.
    std::string lourde = photo + std::string(images::TAILLE_MAX + 1 - photo.size(), '\0');
    auto trop = envoyer("/api/createur/image", lourde, std::to_string(lourde.size()));
    EXPECT_EQ(trop.statut, 413);
    EXPECT_EQ(trop.json(), Json({{"erreur", "image vide ou trop lourde (5 Mo au maximum)"}}));
    // Only the first upload left a file; the three refusals, the booster's included, left none.
    EXPECT_EQ(images_rangees(), 1u);
}

TEST_F(RoutesCartes, UneImageRangeeSeSertUnAnParSonNomExact) {
    const auto octets = tests::png_reel(20, 20);
    auto adresse = envoyer("/api/createur/image", octets, std::to_string(octets.size()))
                       .json()["url"]
                       .get<std::string>();
    // A query after the name changes neither the file nor the headers.
    for (const auto& cible : {adresse, adresse + "?v=1"}) {
        auto reponse = obtenir(cible);
        ASSERT_EQ(reponse.statut, 200) << cible;
        EXPECT_EQ(reponse.corps, octets);
        EXPECT_EQ(reponse.entete("Content-Type"), "image/png");
        EXPECT_EQ(reponse.entete("Content-Length"), std::to_string(octets.size()));
        // 31536000 seconds are 365 days. So long a cache is possible because the address follows
        // from the content: other bytes would get another address.
        EXPECT_EQ(reponse.entete("Cache-Control"), "private, max-age=31536000, immutable");
        EXPECT_EQ(reponse.entete("X-Content-Type-Options"), "nosniff");
        // Applies when the image is opened as a page of its own: nothing else may be loaded, and
        // scripts do not run.
        EXPECT_EQ(reponse.entete("Content-Security-Policy"), "default-src 'none'; sandbox");
    }
    // Removes "/image/", which is seven characters long, and leaves the 32-character name with its
    // extension.
    const std::string nom = adresse.substr(7);
    std::string capitales = nom;
    for (char& c : capitales) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The name must match exactly: not in capitals, not with another extension, not one character
    // shorter or longer, not followed by a further segment. Paths that climb out of the folder
    // fail, as does a first character written as %36, the encoded form of 6. The last name has the
    // right shape but no file.
    const std::string refuses[] = {"/image/" + capitales.substr(0, 32) + ".png",
                                   "/image/" + nom.substr(0, 32) + ".jpeg",
                                   "/image/" + nom.substr(1),
                                   "/image/0" + nom,
                                   adresse + "/x",
                                   "/image/../collection.db",
                                   "/image/../data/collection.db",
                                   "/image/%36" + nom.substr(1),
                                   "/image/" + std::string(32, 'a') + ".png"};
    for (const auto& cible : refuses) {
        auto reponse = obtenir(cible);
        EXPECT_EQ(reponse.statut, 404) << cible;
        // The same answer in every case, so it does not tell a malformed name from a missing file.
        EXPECT_EQ(reponse.json(), Json({{"erreur", "image introuvable"}})) << cible;
    }
}

// Un fichier posé dans le dossier des images sans passer par le magasin est servi sous le type de
// son extension, quel que soit son contenu, tant qu'il ne dépasse pas ce que le magasin range.
TEST_F(RoutesCartes, UneImageRangeeSeSertSousLeTypeDeSonNomDansLaLimiteDePoids) {
    const fs::path dossier = config::dossier_images();
    // No upload has taken place in this test, so the folder has to be created by hand.
    fs::create_directories(dossier);
    std::string plein = tests::png_reel(20, 20);
    // Exactly at the limit; the second file is the same with one more byte, which is enough for it
    // not to be served.
    plein += std::string(images::TAILLE_MAX - plein.size(), '\0');
    const std::string jpeg = tests::jpeg_reel(20, 20);
    const std::pair<std::string, std::string> poses[] = {
        {"00000000000000000000000000000001.png", plein},
        {"00000000000000000000000000000002.png", plein + "x"},
        {"00000000000000000000000000000003.png", jpeg},
    };
    for (const auto& [nom, octets] : poses)
        std::ofstream(dossier / nom, std::ios::binary) << octets;
    EXPECT_EQ(obtenir("/image/" + poses[0].first).corps, plein);
    auto lourde = obtenir("/image/" + poses[1].first);
    EXPECT_EQ(lourde.statut, 404);
    EXPECT_EQ(lourde.json(), Json({{"erreur", "image introuvable"}}));
    auto autre_genre = obtenir("/image/" + poses[2].first);
    EXPECT_EQ(autre_genre.statut, 200);
    EXPECT_EQ(autre_genre.corps, jpeg);
    EXPECT_EQ(autre_genre.entete("Content-Type"), "image/png");
}

TEST_F(RoutesCartes, LImageDuPaquetNePrendQuePngOuJpegAssezGrandsEtSeReduit) {
    images::essais::DureeReductionDesserree desserree;
    // Announces the real size, so only the content is judged.
    auto envoyer_image = [&](const std::string& octets) {
        return envoyer("/api/booster/image", octets, std::to_string(octets.size()));
    };
    // The WebP header contains zero bytes, so its length of 16 is given explicitly; otherwise the
    // text would end at the first of them.
    for (const auto& octets : {std::string("GIF89a") + std::string(20, '\0'),
                               std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(8, '\0')}) {
        EXPECT_EQ(envoyer_image(octets).json(),
                  Json({{"erreur", "format non accepté pour le paquet : PNG ou JPEG seulement"}}));
    }
    // The height is ample, but each side needs 16 pixels and the width has only 10.
    EXPECT_EQ(
        envoyer_image(tests::png_reel(10, 300)).json(),
        Json({{"erreur", "image trop petite ou illisible (16 pixels au moins de chaque côté)"}}));

    // 3000 × 1500 is brought down to 1200 wide, and the height follows in proportion: 1500 × 1200
    // / 3000 = 600.
    auto grande = envoyer_image(tests::png_reel(3000, 1500)).json();
    EXPECT_EQ(grande["largeur"], 1200);
    EXPECT_EQ(grande["hauteur"], 600);
    EXPECT_EQ(grande["ratio"], 2.0);
    EXPECT_EQ(grande["reduite"], true);
    // This strip is small enough to keep its size, but its true ratio is 800 / 100 = 8 and the
    // answer says 5, so the reported ratio is capped.
    auto bande = envoyer_image(tests::png_reel(800, 100));
    ASSERT_EQ(bande.statut, 200) << bande.corps;
    EXPECT_EQ(tests::cles_de(bande.json()),
              (std::vector<std::string>{"ok", "url", "largeur", "hauteur", "ratio", "reduite"}));
    EXPECT_EQ(bande.json()["ratio"], 5.0);
    EXPECT_EQ(bande.json()["reduite"], false);
    // Uploading only stores the file and returns its address; the booster image setting stays as
    // it was.
    EXPECT_EQ(config::BOOSTER_IMAGE(), "");
}

}  // namespace
