// Relais des images d'un pair contre un faux pair signé sur 127.0.0.1 : noms refusés avant tout
// appel (noms de périphériques de Windows compris), contenu jugé sur ses octets, tailles aux
// bornes exactes de chaque relais, refus de partage, caches à leur budget d'octets.
#include <gtest/gtest.h>

#include "outils/collection_temporaire.hpp"
#include "outils/faux_pair.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_client/essais.hpp"

namespace pc = tessilombe::p2p_client;
namespace config = tessilombe::config;

namespace {

// Un PNG de `largeur` × `hauteur` dont seul l'en-tête compte, complété jusqu'à `taille` octets.
std::string png(std::uint32_t largeur, std::uint32_t hauteur, std::size_t taille = 64) {
    std::string o = "\x89PNG\r\n\x1a\n";
    // The length is given because the piece begins with NUL bytes, which would otherwise end the
    // string at once.
    o += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {largeur, hauteur})
        for (int decalage : {24, 16, 8, 0}) o += static_cast<char>((v >> decalage) & 0xFF);
    o += std::string("\x08\x06\0\0\0", 5);
    // The larger of the two sizes is used, so a small request can never cut the 29 bytes of
    // header. The zeros added make it possible to hit a size limit to the byte.
    o.resize(std::max(taille, o.size()), '\0');
    return o;
}

// Sets one fake peer against the three relays: layers, photo and card images. The peer answers 404
// until a test calls repondre, and issue turns whatever a relay does into a string that fits in a
// table.
class Relais : public ::testing::Test {
  protected:
    void SetUp() override {
        config::appliquer(config::Reglage::P2P_TRANSPORT, "local");
        pc::essais::vider_tout();
        pair.inscrire();
    }
    void TearDown() override { pc::essais::vider_tout(); }

    // L'issue d'un relais : "ok", la phrase d'un refus (la raison d'une donnée refusée,
    // l'identifiant d'un pair inconnu), ou "partage <quoi>".
    template <class F>
    std::string issue(F&& relais) {
        // Handlers are tried in the order written, so the general Refus comes last and takes the
        // refusals the first three did not. An exception of another type passes through and fails
        // the test.
        try {
            relais();
        } catch (const pc::PartageRefuse& refus) {
            return "partage " + refus.quoi();
        } catch (const pc::PairInconnu& inconnu) {
            return inconnu.identifiant();
        } catch (const pc::DonneeInvalide& refus) {
            return refus.raison();
        } catch (const tessilombe::Refus& refus) {
            return refus.what();
        }
        return "ok";
    }
    void repondre(int statut, std::string corps) {
        // The status and body are captured by value because the script runs after this function
        // has returned. Every path gets the same answer until the next call.
        pair.changer_script([=](const std::string&) { return tests::ReponsePair{statut, corps}; });
    }

    tests::CollectionTemporaire collection;
    tests::FauxPairSigne pair{[](const std::string&) { return tests::ReponsePair{404, "{}"}; }};
    const std::string nom_image = "0123456789abcdef0123456789abcdef.png";
};

}  // namespace

TEST_F(Relais, LesNomsRefusesNAppellentJamaisLePair) {
    // The kind is case-sensitive, so "Zuul" is refused. The names cover a separator, an empty
    // name, a leading space, the parent folder, a final dot and Windows device names, which stay
    // reserved even with an extension, as in "nul.txt".
    for (auto [genre, nom] : std::vector<std::pair<std::string, std::string>>{{"Zuul", "Fond"},
                                                                              {"zuul", "a/b"},
                                                                              {"gozer", ""},
                                                                              {"zuul", " Fond"},
                                                                              {"zuul", ".."},
                                                                              {"zuul", "CON"},
                                                                              {"gozer", "nul.txt"},
                                                                              {"zuul", "COM1"},
                                                                              {"zuul", "Fond."}})
        EXPECT_EQ(issue([&] { pc::fullart_relais(pair.id(), genre, nom); }), "calque invalide")
            << nom;
    // Uppercase digits, the ".jpeg" spelling and a path leading out of the folder: the name must
    // match the store's form exactly.
    for (std::string nom :
         {"0123456789ABCDEF0123456789abcdef.png", "0123456789abcdef0123456789abcdef.jpeg",
          "../0123456789abcdef0123456789abcd.png"})
        EXPECT_EQ(issue([&] { pc::image_relais(pair.id(), nom); }), "nom d'image invalide") << nom;
    EXPECT_TRUE(pair.chemins().empty());
    // The image name is valid here, so the refusal comes from the peer's identifier, which the
    // directory does not know.
    EXPECT_EQ(issue([&] { pc::image_relais(std::string(52, 'z'), nom_image); }),
              std::string(52, 'z'));  // PairInconnu : l'identifiant demandé
}

TEST_F(Relais, ChaqueRelaisJugeSaReponseEtSesBornes) {
    // One answer from the peer and the outcome expected from each of the three relays for it.
    struct Cas {
        int statut;
        std::string corps;
        std::string calque, photo, image;
    };
    // Marks a body above what a relay agrees to read, as opposed to one that was read and then
    // judged unfit.
    const std::string trop = "réponse trop volumineuse";
    // The photo shows two limits: 409600 bytes pass, 409601 to 413696 are read and then refused,
    // 413697 is too large to read. Layers may reach 6291456 bytes, which is 6 MiB. For card images
    // the pixel count decides: 6324 squared is 39,992,976 and passes, 6325 squared is 40,005,625
    // and does not. The first GIF declares 60000 by 1 in little-endian order, the second 257 by
    // 257. A valid PNG sent with status 404 is still refused.
    const std::vector<Cas> cas = {
        {404, png(64, 64), "calque refusé", "photo refusée", "image refusée"},
        {403, "", "partage collection", "partage profil", "partage collection"},
        {200, png(64, 64), "ok", "ok", "ok"},
        {200, png(16, 6000, 6291456), "ok", trop, trop},
        {200, png(16, 16, 6291457), trop, trop, trop},
        {200, png(4001, 16), "calque refusé", "photo refusée", "ok"},
        {200, png(15, 16), "calque refusé", "photo refusée", "image refusée"},
        // Les bornes des images du magasin : 16 pixels de côté, 40 millions en tout.
        {200, png(20000, 20000), "calque refusé", "photo refusée", "image refusée"},
        {200, png(60000, 1), "calque refusé", "photo refusée", "image refusée"},
        {200, png(6324, 6324), "calque refusé", "photo refusée", "ok"},
        {200, png(6325, 6325), "calque refusé", "photo refusée", "image refusée"},
        {200, std::string("GIF89a\x60\xea\x01\x00", 10) + std::string(64, '\x01'), "calque refusé",
         "photo refusée", "image refusée"},
        {200, png(64, 64, 32), "calque refusé", "ok", "ok"},
        {200, png(1024, 64, 409600), "ok", "ok", "ok"},
        {200, png(64, 64, 409601), "ok", "photo refusée", "ok"},
        {200, png(64, 64, 413696), "ok", "photo refusée", "ok"},
        {200, png(64, 64, 413697), "ok", trop, "ok"},
        {200, png(63, 64), "ok", "photo refusée", "ok"},
        {200, png(64, 1025), "ok", "photo refusée", "ok"},
        {200, "GIF89a" + std::string(64, '\x01'), "calque refusé", "photo refusée", "ok"},
        {200, "BM" + std::string(64, '\x01'), "calque refusé", "photo refusée", "image refusée"},
        {200, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "calque refusé", "photo refusée",
         "image refusée"},
    };
    for (const Cas& c : cas) {
        // Without this, a body accepted in one case would be served from the cache in the next,
        // and the new answer would never be judged.
        pc::essais::vider_tout();
        repondre(c.statut, c.corps);
        EXPECT_EQ(issue([&] { pc::fullart_relais(pair.id(), "zuul", "Fond"); }), c.calque)
            << c.statut << " " << c.corps.size();
        // The photo is shared with the profile and the other two with the collection, which is why
        // a 403 names a different share here.
        EXPECT_EQ(issue([&] { pc::photo_relais(pair.id()); }), c.photo)
            << c.statut << " " << c.corps.size();
        EXPECT_EQ(issue([&] { pc::image_relais(pair.id(), nom_image); }), c.image)
            << c.statut << " " << c.corps.size();
    }
}

TEST_F(Relais, LesCheminsEtLesTypesSontCeuxDuContenu) {
    repondre(200, "GIF89a" + std::string(64, '\x01'));
    // The name requested ends in ".png", yet the type announced is that of the bytes received.
    EXPECT_EQ(pc::image_relais(pair.id(), nom_image).type_mime, "image/gif");
    repondre(200, png(64, 64));
    // The version given as second argument stays on our side: the path expected below is plain
    // "/p2p/photo".
    EXPECT_EQ(pc::photo_relais(pair.id(), "0123456789abcdef").type_mime, "image/png");
    EXPECT_EQ(pc::fullart_relais(pair.id(), "gozer", "Mon calque é"), png(64, 64));
    // The layer's name is percent-encoded from its UTF-8 bytes: the space becomes %20 and "é"
    // becomes %C3%A9. The extension is added by the relay.
    EXPECT_EQ(pair.chemins(),
              (std::vector<std::string>{"/p2p/image/" + nom_image, "/p2p/photo",
                                        "/p2p/fullart/gozer/Mon%20calque%20%C3%A9.png"}));
}

TEST_F(Relais, UneImageGardeeSertSansLePairEtUnRefusNEstJamaisGarde) {
    repondre(404, "");
    // This 404 must leave no mark: the same image is asked for again just after and has to reach
    // the peer.
    EXPECT_EQ(issue([&] { pc::image_relais(pair.id(), nom_image); }), "image refusée");
    repondre(200, png(64, 64));
    EXPECT_EQ(pc::image_relais(pair.id(), nom_image).octets, png(64, 64));
    pc::photo_relais(pair.id());
    pc::photo_relais(pair.id(), "");  // une autre version de la photo
    pc::fullart_relais(pair.id(), "zuul", "Fond");
    // Five requests: the refused image, the same image accepted, two versions of the photo and one
    // layer.
    EXPECT_EQ(pair.chemins().size(), 5u);
    {
        auto conn = tessilombe::base::connexion_rapide();
        // Once the peer is forgotten, a new request for it could not succeed. The three calls that
        // follow therefore work only if the kept copies are looked up before the peer is.
        tessilombe::p2p_annuaire::oublier(conn, pair.id());
    }
    EXPECT_EQ(pc::image_relais(pair.id(), nom_image).octets, png(64, 64));
    pc::photo_relais(pair.id());
    pc::fullart_relais(pair.id(), "zuul", "Fond");
    EXPECT_EQ(pair.chemins().size(), 5u);
    // Le vidage du cache des réponses emporte les images des cartes, pas les photos ni les calques.
    pc::vider_cache();
    auto tailles = pc::essais::tailles();
    EXPECT_EQ(tailles.octets_images, 0u);
    // Two versions of the photo at 64 bytes each, kept as separate entries.
    EXPECT_EQ(tailles.octets_photos, 128u);
    EXPECT_EQ(tailles.octets_calques, 64u);
}

TEST_F(Relais, LeCacheDesCalquesTientDansSonBudgetLesPlusAnciensPartantLesPremiers) {
    const std::size_t grand = 6291456;
    repondre(200, png(16, 16, grand));
    // Five different names, so five separate entries of the largest size a layer may have.
    for (int i = 0; i < 5; ++i) pc::fullart_relais(pair.id(), "zuul", "c" + std::to_string(i));
    // 5 × 6 Mio font juste le budget : rien ne part.
    EXPECT_EQ(pc::essais::tailles().octets_calques, 5 * grand);
    repondre(200, png(16, 16, 100));
    pc::fullart_relais(pair.id(), "zuul", "petit");
    // The budget is 31457280 bytes, already full. Adding 100 bytes pushes out one whole layer,
    // which leaves four large ones and the small one.
    EXPECT_EQ(pc::essais::tailles().octets_calques, 4 * grand + 100);
    const std::size_t appels = pair.chemins().size();
    // An unchanged number of requests shows that "c1" came from the cache; one more request for
    // "c0" shows which layer had left.
    pc::fullart_relais(pair.id(), "zuul", "c1");  // toujours là
    EXPECT_EQ(pair.chemins().size(), appels);
    pc::fullart_relais(pair.id(), "zuul", "c0");  // parti le premier
    EXPECT_EQ(pair.chemins().size(), appels + 1);
}
