// L'image d'une carte prise pour photo : image pleine puis miniature, par le vrai téléchargement
// gardé contre le faux Wikimedia (redirection étrangère, corps trop lourd avec ou sans longueur,
// 404, serveur qui ne répond pas) ou depuis le magasin d'images local.
#include <gtest/gtest.h>

#include "outils/carte_essai.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"

namespace photo = tessilombe::photo;
using tests::ReponseScriptee;
using tests::Route;

namespace {

// Both addresses are https on the upload host; the two routes below must repeat their paths, since
// the fake server picks its answer by host and path.
const std::string IMAGE = "https://upload.wikimedia.org/commons/Pleine.png";
const std::string MINIATURE = "https://upload.wikimedia.org/commons/320px-Pleine.png";
const Route ROUTE_IMAGE{tests::HOTE_UPLOAD, "/commons/Pleine.png"};
const Route ROUTE_MINIATURE{tests::HOTE_UPLOAD, "/commons/320px-Pleine.png"};
// 24 header bytes plus 16 of padding: a 40-byte file that passes as a PNG.
const std::string PNG_CARTE = tests::entete_png(40, 30, 16);
// The parenthesis stays open: each expectation adds its own reason and the closing one, or checks
// only this beginning when the reason may vary.
const std::string NON_RECUPEREE = "l'image de cette carte n'a pas pu être récupérée (";

// The header says image/png whatever the body, so a text body given here can only be refused for
// its bytes.
ReponseScriptee image(std::string corps = PNG_CARTE) {
    return ReponseScriptee::texte(200, std::move(corps)).avec("Content-Type", "image/png");
}

// Both addresses of the ready-made card are overwritten, and std::nullopt leaves the field without
// a value.
tessilombe::Carte carte(std::optional<std::string> pleine, std::optional<std::string> miniature) {
    tessilombe::Carte c = tests::carte_de_ville("Lyon");
    c.image = std::move(pleine);
    c.miniature = std::move(miniature);
    return c;
}

// Gives the phrase of the refusal, or an empty string when the bytes are obtained. Any other
// exception goes through and fails the test.
std::string refus_de_carte(const tessilombe::Carte& c) {
    try {
        photo::octets_de_carte(c);
    } catch (const photo::PhotoRefusee& e) {
        return e.what();
    }
    return "";
}

}  // namespace

class PhotoDeCarte : public tests::AvecFauxWikipedia {};

TEST_F(PhotoDeCarte, SansAdresseUtilisable) {
    // In turn: the "no-image" marker, an absent and an empty address, http instead of https, a
    // foreign host, and a well-formed local address whose image was never stored.
    for (const auto& c : {carte("no-image", "no-image"), carte(std::nullopt, ""),
                          carte("http://upload.wikimedia.org/x.png", "https://exemple.org/x.png"),
                          carte("/image/" + std::string(32, 'a') + ".png", std::nullopt)})
        EXPECT_EQ(refus_de_carte(c), "cette carte n'a pas d'image");
    // The refusal comes before any request leaves, even for the http address on the Wikimedia
    // host.
    EXPECT_TRUE(serveur().requetes().empty());
}

TEST_F(PhotoDeCarte, MiniatureQuandLImagePleineEchoue) {
    // One byte over the limit, the smallest body that must be refused for its weight.
    ReponseScriptee lourde = image(std::string(photo::TAILLE_MAX + 1, 'x'));
    // Same body without its length: the limit has to be applied to the bytes received, as no
    // header gives it away.
    ReponseScriptee sans_longueur = lourde;
    sans_longueur.longueur = ReponseScriptee::Longueur::Absente;
    // The reverse case: five bytes of body under an announced length of TAILLE_MAX + 1.
    ReponseScriptee annoncee = image("court");
    annoncee.longueur = ReponseScriptee::Longueur::Declaree;
    annoncee.longueur_declaree = photo::TAILLE_MAX + 1;
    const std::pair<std::string, ReponseScriptee> cas[] = {
        {"trop lourde", lourde},
        {"trop lourde sans longueur", sans_longueur},
        {"longueur annoncée trop grande", annoncee},
        {"pas une image", image("<html>pas une image</html>")},
        {"404", ReponseScriptee::texte(404, "absent")},
    };
    for (const auto& [nom, pleine] : cas) {
        serveur().scripter(ROUTE_IMAGE, {pleine});
        // None of the full-size bodies equals PNG_CARTE, so getting it back proves that the
        // thumbnail was used.
        serveur().scripter(ROUTE_MINIATURE, {image()});
        EXPECT_EQ(photo::octets_de_carte(carte(IMAGE, MINIATURE)), PNG_CARTE) << nom;
    }
    // Une image pleine acceptée : la miniature n'est jamais demandée.
    serveur().scripter(ROUTE_IMAGE, {image()});
    // The log still holds the requests of the loop, so the count is compared with its value just
    // before.
    auto avant = serveur().requetes().size();
    EXPECT_EQ(photo::octets_de_carte(carte(IMAGE, MINIATURE)), PNG_CARTE);
    EXPECT_EQ(serveur().requetes().size(), avant + 1);
}

TEST_F(PhotoDeCarte, LeDernierEchecEstCeluiDeLaMiniature) {
    ReponseScriptee lourde = image(std::string(photo::TAILLE_MAX + 1, 'x'));
    // When both addresses fail, the phrase kept is that of the last attempt.
    serveur().scripter(ROUTE_IMAGE, {lourde});
    serveur().scripter(ROUTE_MINIATURE, {lourde});
    EXPECT_EQ(refus_de_carte(carte(IMAGE, MINIATURE)), NON_RECUPEREE + "fichier trop lourd)");

    // The full image fails on its content and the thumbnail on a 404: the retrieval phrase shows
    // that the second failure replaced the first.
    serveur().scripter(ROUTE_IMAGE, {image("pas une image")});
    serveur().scripter(ROUTE_MINIATURE, {ReponseScriptee::texte(404, "absent")});
    EXPECT_TRUE(refus_de_carte(carte(IMAGE, MINIATURE)).starts_with(NON_RECUPEREE));

    // With no usable thumbnail, the failure of the full image is the last one. A file that arrives
    // but is not an image keeps the phrase of the content check, without the retrieval prefix.
    serveur().scripter(ROUTE_IMAGE, {image("pas une image")});
    EXPECT_EQ(refus_de_carte(carte(IMAGE, "no-image")),
              "ce n'est pas une image que le navigateur sait afficher (png, jpg, gif, webp, bmp, "
              "avif, svg ou ico)");

    // The first address is allowed, but the target of the redirection is not: the host check also
    // applies to Location.
    serveur().scripter(ROUTE_IMAGE, {ReponseScriptee::texte(302, "ailleurs")
                                         .avec("Location", "https://exemple.org/Pleine.png")});
    EXPECT_EQ(refus_de_carte(carte(IMAGE, "no-image")),
              NON_RECUPEREE + "adresse non autorisée (seuls les serveurs Wikimedia le sont))");
}

TEST_F(PhotoDeCarte, UnServeurQuiNeRepondPas) {
    // Shortens the download limit to 1000 ms so that the silent server is given up quickly.
    tessilombe::wikipedia::essais::Delais delais;
    delais.telechargement = std::chrono::milliseconds(1000);
    tessilombe::wikipedia::essais::regler_delais(delais);
    ReponseScriptee muette = image();
    muette.delai = 3;  // bien au-delà du délai de la requête
    serveur().scripter(ROUTE_IMAGE, {muette});
    serveur().scripter(ROUTE_MINIATURE, {image()});
    // A timeout counts as a failure like the others: the thumbnail takes over.
    EXPECT_EQ(photo::octets_de_carte(carte(IMAGE, MINIATURE)), PNG_CARTE);
    serveur().scripter(ROUTE_IMAGE, {muette});
    EXPECT_TRUE(refus_de_carte(carte(IMAGE, "no-image")).starts_with(NON_RECUPEREE));
}

TEST_F(PhotoDeCarte, ImageDuMagasinLocal) {
    // The address returned by the store goes into the card as it is, and the bytes must come back
    // identical.
    std::string adresse = tessilombe::images::enregistrer(PNG_CARTE);
    EXPECT_EQ(photo::octets_de_carte(carte(adresse, "no-image")), PNG_CARTE);
    // Goes from address to name to path to delete the file behind the store's back. Both fields
    // then point to a missing file, which amounts to having no image rather than to a failed
    // download.
    std::filesystem::remove(
        *tessilombe::images::chemin(*tessilombe::images::nom_depuis_adresse(adresse)));
    EXPECT_EQ(refus_de_carte(carte(adresse, adresse)), "cette carte n'a pas d'image");
}
