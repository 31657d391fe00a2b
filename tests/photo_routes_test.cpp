// Les routes de la photo dans la vraie table du programme : longueurs jugées avant toute lecture,
// cartes refusées, réponses des actions et en-têtes des fichiers servis.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/echange_memoire.hpp"
#include "outils/fils_essai.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/projet/routes.hpp"

using nlohmann::ordered_json;
namespace photo = tessilombe::photo;

namespace {

// Each test sends in-memory requests through the program's own route table. `collection_` is
// declared before `table_`, so the temporary collection exists before the routes are built and is
// destroyed after them.
class RoutesPhoto : public ::testing::Test {
  protected:
    tests::ReponseMemoire envoyer(tests::RequeteMemoire requete) {
        return tests::aiguiller(requete, table_);
    }
    // Sends the body as raw bytes. A Content-Length header is added only when `longueur` is given,
    // so a test can announce a length that disagrees with the body.
    tests::ReponseMemoire brut(const std::string& action, std::string corps,
                               std::optional<std::string> longueur = std::nullopt) {
        tests::RequeteMemoire requete;
        requete.cible = "/api/profil/photo/" + action;
        requete.corps = std::move(corps);
        if (longueur) requete.entetes.push_back({"Content-Length", *longueur});
        return envoyer(requete);
    }
    tests::ReponseMemoire lire(const std::string& cible) {
        tests::RequeteMemoire requete;
        requete.methode = "GET";
        requete.cible = cible;
        return envoyer(requete);
    }
    tests::CollectionTemporaire collection_;
    tessilombe::serveur::TableRoutes table_ =
        tessilombe::projet::routes_du_programme(tests::fils_du_programme());
};

}  // namespace

TEST_F(RoutesPhoto, LongueursJugeesAvantLaLecture) {
    const std::string MO = "image vide ou trop lourde (15 Mo au maximum)";
    const std::string KO = "image vide ou trop lourde (400 Ko au maximum)";
    struct Cas {
        std::string action;
        std::string longueur;
        int statut;
        std::string phrase;
    };
    // 15 Mo is 15 × 1024 × 1024 = 15728640 bytes and 400 Ko is 409600, so each 413 case announces
    // exactly one byte too many. A length of 0 gets the same sentence but status 400.
    const Cas cas[] = {
        {"televerser", "0", 400, MO},
        {"televerser", "15728641", 413, MO},
        {"partage", "0", 400, KO},
        {"partage", "409601", 413, KO},
    };
    for (const Cas& c : cas) {
        // The body is empty while the header announces up to 15728641 bytes: the refusal can only
        // come from the header, and `octets_lus` at 0 confirms that nothing was read first.
        auto reponse = brut(c.action, "", c.longueur);
        EXPECT_EQ(reponse.statut, c.statut) << c.action << " " << c.longueur;
        EXPECT_EQ(reponse.json()["erreur"], c.phrase);
        EXPECT_EQ(reponse.octets_lus, 0u);
    }
    // Un envoi plus court que sa longueur n'est jamais mis de côté.
    EXPECT_EQ(brut("televerser", "abc", "100").json()["erreur"], "envoi interrompu");
    // The collection is new for this test, so a preview found here could only come from one of the
    // refused uploads.
    EXPECT_FALSE(photo::trouver_apercu());
}

TEST_F(RoutesPhoto, MiseDeCoteEtFichiersServisSousLaPolitique) {
    EXPECT_EQ(lire("/profil-photo/apercu").json(), (ordered_json{{"erreur", "aucune photo"}}));
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 20\"/>";
    auto reponse = brut("televerser", svg);
    ASSERT_EQ(reponse.statut, 200) << reponse.corps;
    auto apercu = reponse.json()["apercu"];
    EXPECT_EQ(apercu["ext"], "svg");
    // The ratio is width over height, taken from the viewBox: 10 / 20 = 0.5.
    EXPECT_EQ(apercu["ratio"], 0.5);
    EXPECT_EQ(apercu["url"], "/profil-photo/apercu?v=" + apercu["version"].dump());
    auto servi = lire("/profil-photo/apercu?v=1");
    EXPECT_EQ(servi.statut, 200);
    EXPECT_EQ(servi.corps, svg);
    EXPECT_EQ(servi.entete("Content-Type"), "image/svg+xml");
    // An SVG can carry scripts and outside references. This policy blocks both when the file is
    // opened directly and leaves only inline styles; the saved photo must be served under the same
    // one, as checked at the end.
    EXPECT_EQ(servi.entete("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    EXPECT_EQ(servi.entete("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(servi.entete("Cache-Control"), "no-store");
    // The type is judged from the content, and this body matches no known image. The refusal
    // leaves the earlier preview in place: the save that follows still succeeds and yields
    // `profile.svg`.
    EXPECT_EQ(brut("televerser", "texte").json()["erreur"],
              "ce n'est pas une image que le navigateur sait afficher (png, jpg, gif, webp, bmp, "
              "avif, svg ou ico)");

    auto enregistre = envoyer(
        tests::poster_json("/api/profil/photo/enregistrer", {{"zoom", 1}, {"x", 50}, {"y", 50}}));
    ASSERT_EQ(enregistre.statut, 200) << enregistre.corps;
    // `ordered_json` keeps insertion order, so comparing the list of keys checks their order as
    // well as their presence.
    std::vector<std::string> cles;
    ordered_json champs = enregistre.json();
    for (const auto& [cle, valeur] : champs.items()) cles.push_back(cle);
    EXPECT_EQ(cles, (std::vector<std::string>{"ok", "existe", "nom", "zoom", "x", "y", "ratio",
                                              "version", "html"}));
    EXPECT_EQ(enregistre.json()["nom"], "profile.svg");
    EXPECT_EQ(lire("/profil-photo?v=9").entete("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; sandbox");
}

TEST_F(RoutesPhoto, DemandesEtCartesRefusees) {
    using tests::poster_json;
    // `{1, 2}` becomes a JSON array: readable JSON, but not the object the route expects.
    EXPECT_EQ(envoyer(poster_json("/api/profil/photo/enregistrer", {1, 2})).json()["erreur"],
              "demande invalide");
    // An empty object passes that first check and fails on the first missing field, `zoom`.
    EXPECT_EQ(envoyer(poster_json("/api/profil/photo/enregistrer", ordered_json::object()))
                  .json()["erreur"],
              "positionnement invalide (zoom)");
    // Only a JSON integer is an id. 12.0 is stored as a floating-point number and "12" as a
    // string, so neither is converted.
    for (const ordered_json& id : {ordered_json(true), ordered_json(12.0), ordered_json("12")}) {
        auto reponse = envoyer(poster_json("/api/profil/photo/carte", {{"id", id}}));
        EXPECT_EQ(reponse.statut, 400);
        EXPECT_EQ(reponse.json()["erreur"], "carte invalide");
    }
    EXPECT_EQ(brut("carte", "").json()["erreur"], "carte invalide");

    auto conn = tessilombe::base::connexion_rapide();
    auto carte = tests::carte_de_ville("Lyon");
    carte.image = "no-image";
    carte.miniature = "no-image";
    carte.tire_le = "2026-12-14T14:03:22+01:00";
    auto id = std::optional(tessilombe::base::ajouter_cartes_a_part(conn, {carte}).front().id);
    auto sans_image = envoyer(poster_json("/api/profil/photo/carte", {{"id", *id}}));
    EXPECT_EQ(sans_image.statut, 400);
    EXPECT_EQ(sans_image.json()["erreur"], "cette carte n'a pas d'image");
    // The row stays in the table and only gets a deletion date. The route must answer for it as
    // for an id that was never given out, hence the same 404 for both values of the loop.
    conn.executer("UPDATE cartes SET supprime_le = '2026-01-01T00:00:00+01:00' WHERE id = ?", *id);
    for (std::int64_t inconnu : {*id, *id + 100}) {
        auto reponse = envoyer(poster_json("/api/profil/photo/carte", {{"id", inconnu}}));
        EXPECT_EQ(reponse.statut, 404);
        EXPECT_EQ(reponse.json()["erreur"], "carte inconnue");
    }

    // No save succeeded in this test, so there is no photo to remove: deleting still answers 200,
    // with the empty circle in the HTML, and abandoning without a preview answers ok.
    auto supprime = brut("supprimer", "");
    EXPECT_EQ(supprime.statut, 200);
    EXPECT_EQ(supprime.json()["existe"], false);
    EXPECT_EQ(supprime.json()["html"].get<std::string>().find("profil-photo__cercle--vide") !=
                  std::string::npos,
              true);
    EXPECT_EQ(brut("abandonner", "").json()["ok"], true);
}
