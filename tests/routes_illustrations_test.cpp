// Les routes de l'illustration d'une carte sur l'échange en mémoire, avec une vraie base et une
// doublure des services d'images d'articles (image principale, liste de l'article, sources, GIF) :
// le garde, les propositions et leur ligne de diagnostic, le choix, le cadrage et le retrait.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/illustrations/routes.hpp"
#include "tessilombe/wikipedia.hpp"

using namespace tessilombe;
using Json = nlohmann::ordered_json;
using illustrations::PaireImage;

namespace {

// Calls the handlers that propose, choose, frame and remove a card's illustration, then checks
// their JSON, the rows left in the database and the calls made to the image services. The fixture
// replaces those services with lambdas driven by its own fields: a queue of prepared answers,
// failure switches, a hook and counters. A test creates its cards, sets these fields, then calls a
// handler through one of the small helpers. Queued answers are used up one per call, so a test
// must queue as many as the handler will ask for.
const std::string UP = "https://upload.wikimedia.org/wikipedia/commons/";

// Follows the layout of Wikimedia addresses: Lyon.jpg gives the image at the root and its
// thumbnail under thumb/Lyon.jpg/320px-Lyon.jpg. Handlers can thus recognise the same file from
// either address.
ImageArticle image(const std::string& fichier, bool mineure = false) {
    ImageArticle i;
    i.nom = fichier;
    i.image = UP + fichier;
    i.miniature = UP + "thumb/" + fichier + "/320px-" + fichier;
    i.largeur = 800;
    i.hauteur = 600;
    i.mineure = mineure;
    return i;
}

// La réunion et la fusion comme le module des images les fait, en petit.
std::vector<ImageArticle> reunir(const std::vector<ImageArticle>& frais,
                                 const std::vector<ImageArticle>& memorisees) {
    // Fresh images are kept as they are and in order. Remembered ones can only be appended, so the
    // fresh version wins when both have the same key.
    std::vector<ImageArticle> liste = frais;
    std::set<std::string> cles;
    for (const auto& i : frais) cles.insert(cadrage::cle_image(i.image));
    for (const auto& i : memorisees) {
        auto cle = cadrage::cle_image(i.image);
        // An address without a key is dropped. insert reports true only the first time a key is
        // seen, so two remembered images of the same file add one entry.
        if (!cle.empty() && cles.insert(cle).second) liste.push_back(i);
    }
    return liste;
}

// Builds the list in a fixed order: current image, main image, previous image, then the other
// candidates, with minor ones moved to the end. An image that plays several roles appears once and
// carries every mark.
std::vector<ImageArticle> fusionner(const std::vector<ImageArticle>& candidats,
                                    const PaireImage& principale,
                                    const std::optional<std::string>& actuelle,
                                    const std::optional<std::string>& miniature_actuelle,
                                    const std::optional<PaireImage>& precedente) {
    std::vector<ImageArticle> liste;
    // If the key is already in the list, only the mark is applied to the entry in place; otherwise
    // the entry is appended and marked. With Lyon.jpg both current and main, the second call just
    // adds the main mark to the first entry.
    auto placer = [&](const ImageArticle& entree, auto marque) {
        auto cle = cadrage::cle_image(entree.image);
        for (auto& deja : liste) {
            if (cadrage::cle_image(deja.image) == cle) return marque(deja);
        }
        liste.push_back(entree);
        marque(liste.back());
    };
    // Prefers the article's own entry, which has the real name and dimensions. Otherwise it builds
    // one from the address, and the address itself serves as thumbnail when none is known. It
    // returns a copy, so changing the result does not alter the candidates.
    auto entree = [&](const std::string& adresse, const std::optional<std::string>& miniature,
                      const char* defaut) {
        for (const auto& c : candidats)
            if (cadrage::cle_image(c.image) == cadrage::cle_image(adresse)) return c;
        ImageArticle i;
        i.nom = cadrage::nom_fichier(adresse).value_or(defaut);
        i.image = adresse;
        i.miniature = miniature.value_or(adresse);
        return i;
    };
    if (actuelle) {
        placer(entree(*actuelle, miniature_actuelle, "image actuelle"),
               [](ImageArticle& i) { i.actuelle = true; });
    }
    if (principale.first) {
        auto e = entree(*principale.first, principale.second, "image principale");
        // The article's main image must not be sent to the end of the list, even if its entry
        // among the candidates is minor.
        e.mineure = false;
        placer(e, [](ImageArticle& i) { i.principale = true; });
    }
    if (precedente && precedente->first) {
        auto e = entree(*precedente->first, precedente->second, "image d'origine");
        e.mineure = false;
        placer(e, [](ImageArticle& i) { i.precedente = true; });
    }
    // The mark does nothing here: this pass only adds the candidates that have not been placed by
    // one of the three roles.
    for (const auto& c : candidats) placer(c, [](ImageArticle&) {});
    // The partition is stable, so the order built above survives within each group. Tests rely on
    // it when they read candidates by index.
    std::stable_partition(liste.begin(), liste.end(),
                          [](const ImageArticle& i) { return !i.mineure; });
    return liste;
}

class Illustrations : public ::testing::Test {
  protected:
    void SetUp() override {
        // Serves the queue first, then falls back to Lyon.jpg whatever the title. A card for
        // another city therefore still gets Lyon as its main image unless the test queues an
        // answer.
        services.image_actuelle = [this](const std::string& titre) -> PaireImage {
            ++demandes_principale;
            if (!principales.empty()) {
                // The entry is copied and removed before it is called, so one that throws is used
                // up as well and the next try moves on to the following answer.
                auto suivante = principales.front();
                principales.pop_front();
                return suivante();
            }
            (void)titre;
            return {UP + "Lyon.jpg", UP + "thumb/Lyon.jpg/320px-Lyon.jpg"};
        };
        services.images_article = [this](const std::string&) {
            // The call is counted even when it fails. The hook runs before the list is returned,
            // which lets a test change the database, or throw, in the middle of a request.
            ++demandes_liste;
            if (liste_en_panne) throw wikipedia::EchecReseau("connexion", "panne d'essai");
            if (pendant_la_liste) pendant_la_liste();
            return article;
        };
        services.sources_images = [](const std::string&) {
            // Arbitrary but distinct numbers: each is found again at its own place in the
            // diagnostic line, where a swap would show.
            return Json{{"page", 3}, {"fichiers", 2}, {"nb_ecartees", 1}, {"media", 4}};
        };
        services.reunir_images = reunir;
        services.fusionner_images = fusionner;
        services.verifier_gifs = [this](const std::vector<std::string>& adresses) {
            // The addresses are recorded before the possible failure, so a test can tell a check
            // that failed from one that was never asked for.
            gifs_verifies.insert(gifs_verifies.end(), adresses.begin(), adresses.end());
            if (gif_en_panne) throw wikipedia::EchecReseau("connexion", "panne d'essai");
            std::map<std::string, std::optional<bool>> verdicts;
            for (const auto& a : adresses) verdicts[a] = true;
            return verdicts;
        };
        services.reveiller_gifs = [this] { ++reveils_gifs; };
        // One current image, one alternative and one minor image: the smallest article that
        // exercises marks, choice and ordering.
        article = {image("Lyon.jpg"), image("Fourviere.jpg"), image("Drapeau.svg.png", true)};
    }

    // Queues a single failure. The handler tries the main image twice, so one call simulates a
    // passing fault and two calls a lasting one.
    static void panne_principale(std::deque<std::function<PaireImage()>>& file) {
        file.push_back(
            []() -> PaireImage { throw wikipedia::EchecReseau("connexion", "panne d'essai"); });
    }

    std::int64_t carte(const std::string& titre, const std::string& fichier) {
        Carte c = tests::carte_de_ville(titre);
        // The counter gives each card a different second, from 00 to 09. A test can create up to
        // ten cards before the time is no longer well formed.
        c.tire_le = "2026-12-01T10:00:0" + std::to_string(rangees++) + "+01:00";
        c.image = UP + fichier;
        c.miniature = UP + "thumb/" + fichier + "/320px-" + fichier;
        return base::ajouter_cartes(conn, {c}).at(0);
    }
    // Reads the card again by its identifier, including one that is in the trash; at(0) throws if
    // the row does not exist.
    Carte relire(std::int64_t id) { return base::cartes_par_identifiants(conn, {id}).at(0); }

    tests::ReponseMemoire appeler(serveur::Reponse (*route)(serveur::Echange&,
                                                            const illustrations::ServicesImages&),
                                  const std::string& corps) {
        tests::RequeteMemoire requete;
        requete.corps = corps;
        // The handler needs the services as well as the exchange, so both go through static
        // members that the lambda reads without capturing anything. They must be set before each
        // call to servir.
        gestion_services = &services;
        route_courante = route;
        return tests::servir(
            requete, [](serveur::Echange& e) { return route_courante(e, *gestion_services); });
    }
    tests::ReponseMemoire proposer(std::int64_t id) {
        return appeler(illustrations::api_carte_image, Json{{"id", id}}.dump());
    }
    tests::ReponseMemoire choisir(std::int64_t id, const std::string& adresse) {
        return appeler(illustrations::api_carte_image_choisir,
                       Json{{"id", id}, {"image", adresse}}.dump());
    }
    // For the handlers that work from the database alone, framing and removal, which can be passed
    // directly.
    tests::ReponseMemoire sans_services(serveur::Reponse (*route)(serveur::Echange&),
                                        const Json& corps) {
        tests::RequeteMemoire requete;
        requete.corps = corps.dump();
        return tests::servir(requete, route);
    }

    static inline const illustrations::ServicesImages* gestion_services = nullptr;
    static inline serveur::Reponse (*route_courante)(
        serveur::Echange&, const illustrations::ServicesImages&) = nullptr;

    // Declared before the connection, so the temporary collection is ready when the database is
    // opened and is removed only after the connection is closed.
    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
    illustrations::ServicesImages services;
    std::vector<ImageArticle> article;
    std::deque<std::function<PaireImage()>> principales;
    std::function<void()> pendant_la_liste;
    bool liste_en_panne = false;
    bool gif_en_panne = false;
    int rangees = 0;
    int demandes_principale = 0;
    int demandes_liste = 0;
    int reveils_gifs = 0;
    std::vector<std::string> gifs_verifies;
};

// --- Garde et propositions ----------------------------------------------------------------------

TEST_F(Illustrations, LeGardeDuSelecteurRefuseLesDemandesEtLesCartesQuIlNePeutServir) {
    // Four kinds of cards follow, of which three must be refused: one in the trash, one from
    // another language and one frozen as full-art. The last is also handmade, which would be
    // accepted without the full-art.
    auto jetee = carte("Nantes", "Nantes.jpg");
    base::mettre_a_la_corbeille(conn, {jetee});
    auto anglaise = carte("London", "London.jpg");
    conn.executer("UPDATE cartes SET langue = 'en' WHERE id = " + std::to_string(anglaise));
    auto perso_figee = carte("Mon chat", "Chat.jpg");
    conn.executer("UPDATE cartes SET personnalisee = 1 WHERE id = " + std::to_string(perso_figee));
    base::fullart_ecrire(conn, perso_figee, "", "", {"holo"});
    // The identifier must be a real JSON integer: true, the string "12", the decimal 12.0 and an
    // array are all refused with the same sentence. The 501 spaces get a different one, about the
    // body and not the card.
    const std::pair<std::string, std::pair<int, std::string>> cas[] = {
        {R"({"id": true})", {400, "carte invalide"}},
        {R"({"id": "12"})", {400, "carte invalide"}},
        {R"({"id": 12.0})", {400, "carte invalide"}},
        {R"([12])", {400, "carte invalide"}},
        {std::string(501, ' '), {400, "corps invalide"}},
        {Json{{"id", jetee}}.dump(), {404, "carte inconnue"}},
        {Json{{"id", perso_figee}}.dump(),
         {409, "cette carte est full-art : son illustration est définitive"}},
        {Json{{"id", anglaise}}.dump(),
         {400,
          "cet article vient de Wikipédia en en : change la langue (réglage Wikipédia) pour "
          "changer son image"}},
    };
    for (const auto& [corps, attendu] : cas) {
        auto reponse = appeler(illustrations::api_carte_image, corps);
        EXPECT_EQ(reponse.statut, attendu.first) << corps;
        EXPECT_EQ(reponse.json(), Json({{"erreur", attendu.second}})) << corps;
    }
    // Counters never go down, so a zero sum means that neither service was called: every refusal
    // comes before any request to Wikipedia.
    EXPECT_EQ(demandes_principale + demandes_liste, 0);
}

TEST_F(Illustrations, UneCarteFaiteALaMainNAQueSonImageARegler) {
    auto chat = carte("Mon chat", "Chat.jpg");
    auto vide = carte("Mon chien", "Chien.jpg");
    // With no condition, this makes both cards handmade. Only the second then loses its two
    // addresses.
    conn.executer("UPDATE cartes SET personnalisee = 1");
    conn.executer("UPDATE cartes SET url_image = NULL, url_miniature = NULL WHERE id = " +
                  std::to_string(vide));
    // A handmade card has no article to search, so the reply is a success with no candidates;
    // perso and actuelle say that its own image can still be adjusted.
    EXPECT_EQ(proposer(chat).json(), Json({{"ok", true},
                                           {"change", false},
                                           {"candidats", Json::array()},
                                           {"titre", "Mon chat"},
                                           {"actuelle", true},
                                           {"perso", true},
                                           {"avertissement", ""},
                                           {"sources", Json::object()}}));
    EXPECT_EQ(proposer(vide).json()["message"], "Cette carte n'a pas d'illustration à régler.");
    EXPECT_EQ(demandes_principale + demandes_liste, 0);
}

TEST_F(Illustrations, LesPropositionsMarquentLActuelleEtLaPrincipaleEtSeDiagnostiquent) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // Une image vue autrefois, hors Wikimedia : refusée par sécurité.
    ImageArticle etrangere;
    etrangere.nom = "Ailleurs.jpg";
    etrangere.image = "http://exemple.test/Ailleurs.jpg";
    etrangere.miniature = etrangere.image;
    // Recorded as an image already seen for this article, it comes in through the memory and not
    // through the service, and must still pass the same filter on addresses.
    base::images_vues_ecrire(conn, "https://fr.wikipedia.org/wiki/Lyon", {etrangere});

    auto reponse = proposer(lyon);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    auto candidats = corps["candidats"];
    // Four images are gathered, three from the article and one from memory. The one outside
    // Wikimedia is removed, which leaves three.
    ASSERT_EQ(candidats.size(), 3u);
    EXPECT_EQ(candidats[0]["nom"], "Lyon.jpg");
    EXPECT_EQ(candidats[0]["actuelle"], true);
    EXPECT_EQ(candidats[0]["principale"], true);
    EXPECT_EQ(candidats[1]["principale"], false);
    EXPECT_EQ(candidats[2]["mineure"], true);
    EXPECT_EQ(corps["avertissement"], "");
    EXPECT_EQ(corps["sources"]["media"], 4);
    // The counts can be followed from the setup: 3, 2, 1 and 4 come from the source service, and 4
    // gathered minus 1 refused gives 3 sent. The refused address is written out in full. Lyon.jpg
    // is both current and main, hence its two letters.
    EXPECT_EQ(corps["diagnostic"],
              "Version " + std::string(TESSILOMBE_VERSION) +
                  " · lues dans la page : 3 · fichiers de l'article : 2 · ignorés : 1 · service "
                  "media-list : +4 · déjà vues : 1 · autres cartes : 1 · image principale de "
                  "Wikipédia : Lyon.jpg · réunies : 4 · envoyées : 3 (refusées par sécurité : 1 : "
                  "Ailleurs.jpg → http://exemple.test/Ailleurs.jpg) · liste : Lyon.jpg (AP) | "
                  "Fourviere.jpg | Drapeau.svg.png");
}

TEST_F(Illustrations, UneImageListeeUneFoisResteProposeeEnsuite) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // The first proposal is not only a check: it is what stores the three images for the article.
    // Without it, the shorter list set below would leave a single candidate.
    ASSERT_EQ(proposer(lyon).json()["candidats"].size(), 3u);
    article = {image("Lyon.jpg")};  // la page ne liste plus Fourvière
    auto candidats = proposer(lyon).json()["candidats"];
    ASSERT_EQ(candidats.size(), 3u);
    // Fourviere.jpg now comes from memory, and it stays in second place because Lyon.jpg is placed
    // first and the minor flag image goes last.
    EXPECT_EQ(candidats[1]["nom"], "Fourviere.jpg");
}

TEST_F(Illustrations, LesEchecsDeWikipediaDonnentUnAvertissementPuisUnRefus) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    panne_principale(principales);  // une fois : le second essai répond
    EXPECT_EQ(proposer(lyon).json()["avertissement"], "");
    // One failure and one success: the second try hides the fault from the user, so there is no
    // warning.
    EXPECT_EQ(demandes_principale, 2);

    // Both tries fail this time, but the list still answers. The proposal is kept, with a warning
    // in place of an error.
    panne_principale(principales);
    panne_principale(principales);
    auto averti = proposer(lyon).json();
    EXPECT_EQ(averti["avertissement"],
              "Attention : l'image principale de Wikipédia n'a pas pu être lue. Réessaie dans un "
              "instant pour voir toutes les images.");
    EXPECT_NE(averti["diagnostic"].get<std::string>().find(
                  "image principale de Wikipédia : aucune (non lue)"),
              std::string::npos);

    panne_principale(principales);
    panne_principale(principales);
    // With the main image and the list both failing, there is nothing reliable to show and the
    // answer becomes 502.
    liste_en_panne = true;
    auto refus = proposer(lyon);
    EXPECT_EQ(refus.statut, 502);
    EXPECT_EQ(refus.json(), Json({{"erreur", "Wikipédia ne répond pas pour le moment"}}));
}

// Un ralentissement demandé par Wikipédia, son retard (maxlag) ou l'importation en lot qui retient
// la requête sont des échecs de requête comme les autres : la proposition et le choix répondent
// 502, jamais 429.
TEST_F(Illustrations, UnWikipediaQuiDemandeDeRalentirNeRepondPasPourLeMoment) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // Three different exception types, which must all end in the same answer. The third is thrown
    // on our side, when a batch import holds the request back.
    const std::vector<std::function<void()>> pannes = {
        [] { throw wikipedia::LimiteDebit(horloge::Secondes(30), "ralentis"); },
        [] { throw wikipedia::MaxLag(horloge::Secondes(5), "retard"); },
        [] {
            throw wikipedia::EchecRequete(
                "une importation en lot est en cours : patiente jusqu'à sa fin");
        },
    };
    for (std::size_t n = 0; n < pannes.size(); ++n) {
        // Three failures times two routes make six passes. Each one queues two failures for the
        // main image and makes the list throw the same one, so no source is left to answer.
        for (bool choix : {false, true}) {
            for (int essai = 0; essai < 2; ++essai)
                principales.push_back([panne = pannes[n]]() -> PaireImage {
                    panne();
                    return {};
                });
            pendant_la_liste = pannes[n];
            auto reponse = choix ? choisir(lyon, UP + "Fourviere.jpg") : proposer(lyon);
            EXPECT_EQ(reponse.statut, 502) << n << " " << choix;
            EXPECT_EQ(reponse.json(), Json({{"erreur", "Wikipédia ne répond pas pour le moment"}}))
                << n << " " << choix;
        }
    }
    // Half of the passes tried to choose another image; none of them may have changed the card.
    EXPECT_EQ(relire(lyon).image, UP + "Lyon.jpg");
}

TEST_F(Illustrations, UnArticleDisparuNeDemandePasSaListeEtNeRetientRien) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // A missing article is an answer and not a fault: it is neither retried nor reported as an
    // error, and the reply says that nothing changed.
    principales.push_back([]() -> PaireImage { throw wikipedia::ArticleIntrouvable(); });
    EXPECT_EQ(proposer(lyon).json(), Json({{"ok", true},
                                           {"change", false},
                                           {"message", "L'article n'existe plus sous ce titre."}}));
    EXPECT_EQ(demandes_liste, 0);
    // Nothing may be remembered for an article that no longer exists under this title.
    EXPECT_TRUE(base::images_vues_lire(conn, "https://fr.wikipedia.org/wiki/Lyon").empty());

    // Here the article exists but has no main image, an empty list and a card without addresses.
    // All three are needed to reach this message, since any one of them would supply a candidate.
    principales.push_back([]() -> PaireImage { return {}; });
    article.clear();
    conn.executer("UPDATE cartes SET url_image = NULL, url_miniature = NULL");
    EXPECT_EQ(proposer(lyon).json()["message"], "Cet article n'a aucune image.");
}

// --- Choix ------------------------------------------------------------------------------------

TEST_F(Illustrations, LeChoixNAccepteQuUneImageProposeeQuiNEstPasDejaLa) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    EXPECT_EQ(
        appeler(illustrations::api_carte_image_choisir, R"({"id": true, "image": "x"})").json(),
        Json({{"erreur", "demande invalide"}}));
    EXPECT_EQ(
        appeler(illustrations::api_carte_image_choisir, Json{{"id", lyon}, {"image", 5}}.dump())
            .json(),
        Json({{"erreur", "demande invalide"}}));
    // Each address is close to a proposed one: a different case, an added query, another host. The
    // choice must be the exact address of a proposal, which prevents a caller from storing one of
    // its own.
    for (const auto& adresse : {UP + "fourviere.jpg", UP + "Fourviere.jpg?x=1",
                                std::string("https://exemple.test/Fourviere.jpg")}) {
        EXPECT_EQ(choisir(lyon, adresse).json(),
                  Json({{"erreur", "cette image ne fait pas partie de celles de l'article"}}))
            << adresse;
    }
    EXPECT_EQ(choisir(lyon, UP + "Lyon.jpg").json(),
              Json({{"erreur", "c'est déjà l'illustration de cette carte"}}));
    // The refusals come before any GIF check, so a rejected address is never sent to that service.
    EXPECT_TRUE(gifs_verifies.empty());
    EXPECT_EQ(relire(lyon).image, UP + "Lyon.jpg");
}

TEST_F(Illustrations, ChoisirRangeLesAdressesDeLaPropositionEtRemetLEtatGif) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // Sets a known GIF state for the old image. The check after the choice then looks at what the
    // choice itself leaves, not at the default of a new card.
    conn.executer("UPDATE cartes SET gif_anime = 0");
    auto reponse = choisir(lyon, UP + "Fourviere.jpg");
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto corps = reponse.json();
    EXPECT_EQ(corps["change"], true);
    EXPECT_NE(corps["carte"].get<std::string>().find("Fourviere.jpg"), std::string::npos);
    EXPECT_TRUE(corps.contains("doublons"));
    auto apres = relire(lyon);
    EXPECT_EQ(apres.miniature, UP + "thumb/Fourviere.jpg/320px-Fourviere.jpg");
    EXPECT_FALSE(apres.gif_anime);
    EXPECT_TRUE(gifs_verifies.empty());
    // A still image needs no check of its own, yet the background work on GIFs is woken once per
    // successful choice.
    EXPECT_EQ(reveils_gifs, 1);
    // L'ancienne image est gardée et revient parmi les propositions, marquée d'origine.
    auto candidats = proposer(lyon).json()["candidats"];
    // The chosen image is current and comes first. Lyon.jpg is second because it is still the main
    // image of the article, and the same entry also receives the mark of the previous one.
    EXPECT_EQ(candidats[1]["nom"], "Lyon.jpg");
    EXPECT_EQ(candidats[1]["precedente"], true);
}

TEST_F(Illustrations, UnGifSeVerifieParSaMiniatureAvantLEcriture) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    ImageArticle gif = image("Anime.gif");
    // This thumbnail differs on purpose from the one image() builds, with its capitals and its
    // query. The check below can thus tell that the proposal's thumbnail was sent unchanged, not
    // one rebuilt from the image.
    gif.miniature = UP + "thumb/Anime.gif/320px-Anime.GIF?page=1";
    article.push_back(gif);
    ASSERT_EQ(choisir(lyon, gif.image).statut, 200);
    EXPECT_EQ(gifs_verifies, std::vector<std::string>{gif.miniature});
    EXPECT_EQ(relire(lyon).gif_anime, 1);

    // Wikimedia ne répond pas : l'image est rangée, son état GIF reste inconnu.
    auto brest = carte("Brest", "Brest.jpg");
    gif_en_panne = true;
    // The failure of the GIF check must not cost the user the choice: the image is stored and the
    // answer is still 200.
    ASSERT_EQ(choisir(brest, gif.image).statut, 200);
    EXPECT_FALSE(relire(brest).gif_anime);
    EXPECT_EQ(reveils_gifs, 2);
}

TEST_F(Illustrations, UnVerdictGifQuiNeSEcritPasLaisseLImageChoisie) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    article.push_back(image("Anime.gif"));
    // The trigger blocks only writes of a known state and lets NULL through. The image can be
    // stored with its state cleared, and it is the later write of the verdict that fails.
    conn.executer(
        "CREATE TRIGGER panne BEFORE UPDATE OF gif_anime ON cartes WHEN NEW.gif_anime IS NOT NULL "
        "BEGIN SELECT RAISE(ABORT, 'panne d''essai'); END");
    auto reponse = choisir(lyon, UP + "Anime.gif");
    EXPECT_EQ(reponse.statut, 200) << reponse.corps;
    // The image survives the aborted write, which requires that the verdict be stored apart from
    // the choice and not in the same transaction.
    EXPECT_EQ(relire(lyon).image, UP + "Anime.gif");
    EXPECT_FALSE(relire(lyon).gif_anime);
}

TEST_F(Illustrations, UneCarteJeteePendantLeChoixRecoit404SansRienDeRange) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    // The card is thrown away after the handler has checked it, while it is waiting for the list.
    // The state must therefore be verified again at the time of writing, or a card in the trash
    // would be changed.
    pendant_la_liste = [&] { base::mettre_a_la_corbeille(conn, {lyon}); };
    auto reponse = choisir(lyon, UP + "Fourviere.jpg");
    EXPECT_EQ(reponse.statut, 404);
    EXPECT_EQ(reponse.json(), Json({{"erreur", "carte inconnue"}}));
    EXPECT_EQ(relire(lyon).image, UP + "Lyon.jpg");

    principales.push_back([]() -> PaireImage { throw wikipedia::ArticleIntrouvable(); });
    // The hook has to be removed before the card is restored, otherwise the next call could throw
    // it away again.
    pendant_la_liste = nullptr;
    base::restaurer_cartes(conn, std::vector<std::int64_t>{lyon});
    // For a choice, a vanished article is an error. The proposal reports the same situation as a
    // success with a message.
    EXPECT_EQ(choisir(lyon, UP + "Fourviere.jpg").json(),
              Json({{"erreur", "l'article n'existe plus sous ce titre"}}));
}

// --- Cadrage et retrait -----------------------------------------------------------------------

TEST_F(Illustrations, LeCadrageVerifieSesNombresEtAdmetLesCartesFaitesALaMain) {
    auto perso = carte("Mon chat", "Chat.jpg");
    // Handmade and in another language: either would stop a change of image, but framing needs no
    // article and accepts both.
    conn.executer("UPDATE cartes SET personnalisee = 1, langue = 'en'");
    auto cadrer = [&](Json corps) {
        // The identifier is added to a copy, so the table of refusals stays as written and its
        // entries print without it.
        corps["id"] = perso;
        return sans_services(illustrations::api_carte_image_cadrage, corps);
    };
    // A missing ratio and a null one are treated alike. Limits are tested just outside their
    // bounds, 4.01 for 4.0 and 0.04 for 0.05, and a number sent as a string is refused, not
    // converted.
    const std::pair<Json, std::string> refus[] = {
        {{{"zoom", 2}, {"x", 50}, {"y", 50}}, "ratio de l'image manquant"},
        {{{"zoom", 2}, {"x", 50}, {"y", 50}, {"ratio", nullptr}}, "ratio de l'image manquant"},
        {{{"zoom", 4.01}, {"x", 50}, {"y", 50}, {"ratio", 1.5}}, "zoom hors limites (0.1 à 4.0)"},
        {{{"zoom", 2}, {"x", "50"}, {"y", 50}, {"ratio", 1.5}}, "x invalide"},
        {{{"zoom", 2}, {"x", 50}, {"y", 50}, {"ratio", 0.04}}, "ratio hors limites (0.05 à 20.0)"},
    };
    for (const auto& [corps, erreur] : refus) {
        auto reponse = cadrer(corps);
        EXPECT_EQ(reponse.statut, 400) << corps.dump();
        EXPECT_EQ(reponse.json(), Json({{"erreur", erreur}})) << corps.dump();
    }
    EXPECT_EQ(sans_services(illustrations::api_carte_image_cadrage, Json{{"id", "1"}}).json(),
              Json({{"erreur", "carte invalide"}}));

    // A tiny excess over the limit is accepted and stored as exactly 4.0, whereas 4.01 was refused
    // above. This leaves room for rounding in the sender's arithmetic.
    auto reponse = cadrer({{"zoom", 4.0000000005}, {"x", 10}, {"y", 90}, {"ratio", 1.5}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    EXPECT_EQ(base::cadrage_carte_lire(conn, perso), (cadrage::Cadrage{4.0, 10.0, 90.0, 1.5}));
    // Le cadrage par défaut efface celui de la carte.
    ASSERT_EQ(cadrer({{"zoom", 1}, {"x", 50}, {"y", 25}, {"ratio", 2}}).statut, 200);
    // The default framing is stored as no framing at all, so the row written just before must have
    // disappeared.
    EXPECT_FALSE(base::cadrage_carte_lire(conn, perso));
}

TEST_F(Illustrations, LeCadrageSansImageSeFaitSurLaMiniature) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    conn.executer("UPDATE cartes SET url_image = NULL");
    auto reponse =
        sans_services(illustrations::api_carte_image_cadrage,
                      Json{{"id", lyon}, {"zoom", 2}, {"x", 40}, {"y", 40}, {"ratio", 1}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    // The framing is filed under the article's address and the key of an image. Without an image,
    // the key comes from the thumbnail, which must be the same one used to read it back.
    EXPECT_TRUE(base::cadrage_lire(conn, "https://fr.wikipedia.org/wiki/Lyon",
                                   cadrage::cle_image(UP + "thumb/Lyon.jpg/320px-Lyon.jpg")));
    // Without the thumbnail either, no key can be made and the same request is refused.
    conn.executer("UPDATE cartes SET url_miniature = NULL");
    EXPECT_EQ(sans_services(illustrations::api_carte_image_cadrage,
                            Json{{"id", lyon}, {"zoom", 2}, {"x", 40}, {"y", 40}, {"ratio", 1}})
                  .json(),
              Json({{"erreur", "cette carte n'a pas d'illustration à cadrer"}}));
}

TEST_F(Illustrations, LeRetraitLaisseUneCarteSansIllustrationEtGardeLImage) {
    auto lyon = carte("Lyon", "Lyon.jpg");
    auto perso = carte("Mon chat", "Chat.jpg");
    conn.executer("UPDATE cartes SET personnalisee = 1 WHERE id = " + std::to_string(perso));
    EXPECT_EQ(sans_services(illustrations::api_carte_image_retirer, Json{{"id", perso}}).json(),
              Json({{"erreur", "une carte personnalisée n'a pas d'article Wikipédia"}}));

    auto reponse = sans_services(illustrations::api_carte_image_retirer, Json{{"id", lyon}});
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    // Removal writes a marker and not NULL, so a card emptied by choice stays distinct from one
    // that never had an address.
    EXPECT_EQ(relire(lyon).image, "no-image");
    // The marker counts as having no illustration, so a second removal is refused and does not
    // replace the image that was kept.
    EXPECT_EQ(sans_services(illustrations::api_carte_image_retirer, Json{{"id", lyon}}).json(),
              Json({{"erreur", "cette carte n'a pas d'illustration"}}));
    auto candidats = proposer(lyon).json()["candidats"];
    // Nothing is current any more, so the main image comes first. The same entry is marked as
    // previous because the removal kept it, which lets the user take it back.
    EXPECT_EQ(candidats[0]["nom"], "Lyon.jpg");
    EXPECT_EQ(candidats[0]["precedente"], true);
    EXPECT_EQ(candidats[0]["actuelle"], false);
}

}  // namespace
