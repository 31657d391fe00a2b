// Identité du nœud : identifiants et adresses oignon d'une clé connue, formes signées à l'octet
// près, signatures des réponses liées au nonce, au chemin et au corps.
#include "tessilombe/p2p_identite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "outils/collection_temporaire.hpp"

#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/p2p_identite/essais.hpp"

using namespace tessilombe;
using namespace tessilombe::p2p_identite;

namespace {

// Checks the node's key from three sides: the identifier and onion address derived from it, the
// signatures that bind a reply to its request, and the key file on disk. A published seed gives
// known results to compare with, and random seeds check the rules that hold beyond that one
// example. The key file tests go through charger_ou_creer, which keeps the loaded identity in
// memory, so a test must call supprimer_identite before it can expect another file to be read.
// Tests that simulate a missing Ed25519 must switch it back on before they end.
std::string octets(std::string_view hexa) {
    std::string resultat;
    for (std::size_t i = 0; i + 1 < hexa.size(); i += 2)
        resultat += static_cast<char>(std::stoi(std::string(hexa.substr(i, 2)), nullptr, 16));
    return resultat;
}

// La clé du premier vecteur de la RFC 8032.
const std::string GRAINE_RFC =
    octets("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
constexpr const char* ID_RFC = "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkena";
constexpr const char* NONCE_FIXE = "0123456789abcdef0123456789abcdef";

// Erreur is named by the caller and Appel is deduced. An exception of another type is not caught,
// so it fails the test instead of passing for the expected message.
template <typename Erreur, typename Appel>
std::string message_d_erreur(Appel appel) {
    try {
        appel();
    } catch (const Erreur& erreur) {
        return erreur.what();
    }
    return "(aucune erreur)";
}

}  // namespace

TEST(P2PIdentite, LaCleDeLaRfcDonneSonIdentifiantEtSonAdresseOignon) {
    const Identite identite(GRAINE_RFC);
    EXPECT_EQ(commun::hexadecimal(identite.pub()),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_EQ(identite.id(), ID_RFC);
    EXPECT_EQ(identite.onion(), "25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkenl5sid.onion");
    // The address is found from the identifier alone, with no need for the private key.
    EXPECT_EQ(adresse_onion_de(identite.id()), identite.onion());
    EXPECT_EQ(pub_depuis_id(identite.id()), identite.pub());
    // Deux identités de la même graine sont la même, et leurs signatures se vérifient.
    const Identite autre(GRAINE_RFC);
    EXPECT_EQ(autre.id(), identite.id());
    EXPECT_TRUE(commun::verifier_ed25519(identite.pub(), "x", autre.signer("x")));
}

TEST(P2PIdentite, LesIdentifiantsMalFormesOuNonCanoniquesSontRefuses) {
    const std::string id = ID_RFC;
    struct Cas {
        std::string identifiant;
        const char* message;
    };
    std::string non_canonique = id;
    // The last of the 52 characters holds one key bit and four spare zero bits, so « a » and « q »
    // are its two valid values; « b » sets a spare bit.
    non_canonique.back() = 'b';
    std::string majuscules = id;
    for (char& c : majuscules) c = static_cast<char>(std::toupper(c));
    // The two messages separate bad spelling from bad form. « r » is 10001, a valid base32
    // character with a spare bit set, so it is non-canonical. « 1 » and « 8 » are outside the
    // base32 alphabet, and lengths 51 and 53 are refused as invalid.
    const Cas cas[] = {
        {non_canonique, "identifiant pair non canonique"},
        {id.substr(0, 51) + "r", "identifiant pair non canonique"},
        {majuscules, "identifiant pair invalide"},
        {" " + id.substr(1), "identifiant pair invalide"},
        {id + " ", "identifiant pair invalide"},
        {id.substr(1), "identifiant pair invalide"},
        {id + "a", "identifiant pair invalide"},
        {id.substr(0, 51) + "1", "identifiant pair invalide"},
        {"8" + id.substr(1), "identifiant pair invalide"},
        {"", "identifiant pair invalide"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(message_d_erreur<ValeurInvalide>([&] { pub_depuis_id(c.identifiant); }),
                  c.message)
            << c.identifiant;
        EXPECT_EQ(message_d_erreur<IdentifiantInvalide>([&] { adresse_onion_de(c.identifiant); }),
                  c.message);
    }
    for (std::size_t taille : {0, 31, 33})
        EXPECT_EQ(
            message_d_erreur<IdentifiantInvalide>([&] { id_depuis_pub(std::string(taille, 'x')); }),
            "clé publique invalide");
    // Toute clé donne un identifiant fini par « a » ou « q », et son adresse oignon partage ses
    // 51 premiers caractères.
    for (int essai = 0; essai < 20; ++essai) {
        // Random keys reach both endings: the last key bit gives « a » when 0 and « q » when 1.
        // The onion address has 56 characters plus « .onion », hence 62. Its 52nd character mixes
        // that last key bit with checksum bits, so the shared prefix stops at 51.
        const Identite identite(commun::octets_aleatoires(32));
        EXPECT_TRUE(identite.id().back() == 'a' || identite.id().back() == 'q');
        EXPECT_EQ(identite.onion().size(), 62u);
        EXPECT_EQ(identite.onion().substr(0, 51), identite.id().substr(0, 51));
        EXPECT_EQ(pub_depuis_id(identite.id()), identite.pub());
    }
}

TEST(P2PIdentite, LaCleEtendueDeTorEstLeScalaireBorneDeLaGraine) {
    const Identite identite(GRAINE_RFC);
    EXPECT_EQ(commun::hexadecimal(identite.cle_etendue_tor()),
              "307c83864f2833cb427a2ef1c00a013cfdff2768d980c0a3a520f006904de94f"
              "9b4f0afe280b746a778684e75442502057b7473a03f08f96f5a38e9287e01f8f");
    for (int essai = 0; essai < 10; ++essai) {
        const std::string graine = commun::octets_aleatoires(32);
        const std::string cle = cle_etendue_tor(graine);
        const std::string h = commun::sha512(graine);
        // The byte comparisons and substr(32) below need the full 64 bytes, so a wrong size stops
        // the test here.
        ASSERT_EQ(cle.size(), 64u);
        // The key is the SHA-512 of the seed with two bytes adjusted: & 248 clears the three low
        // bits of byte 0, and & 127 | 64 clears the top bit of byte 31 and sets the next one. The
        // known value above fits: 0x30 and 0x4f. The casts avoid negative values where char is
        // signed.
        EXPECT_EQ(static_cast<unsigned char>(cle[0]), static_cast<unsigned char>(h[0]) & 248);
        EXPECT_EQ(static_cast<unsigned char>(cle[31]),
                  (static_cast<unsigned char>(h[31]) & 127) | 64);
        EXPECT_EQ(cle.substr(1, 30), h.substr(1, 30));
        EXPECT_EQ(cle.substr(32), h.substr(32));
    }
}

TEST(P2PIdentite, LeTexteCanoniqueEstCeluiQueSignentLesPairs) {
    EXPECT_EQ(canonique(nlohmann::json::parse(R"({"b": 1, "a": [true, null], "é": "x"})")),
              "{\"a\":[true,null],\"b\":1,\"\xc3\xa9\":\"x\"}");
    // Control characters are escaped, but 0x7f and the slash stay as they are. Another choice
    // would be valid JSON too, yet it would change the signed bytes.
    EXPECT_EQ(canonique(nlohmann::json{{"t", "a\nb\x01\x7f/"}}), "{\"t\":\"a\\nb\\u0001\x7f/\"}");
    EXPECT_EQ(b32(std::string(32, '\0')), std::string(52, 'a'));
    EXPECT_EQ(b64(""), "");
}

TEST(P2PIdentite, LaSignatureDUneReponseLaLieASonNonceSonCheminEtSonCorps) {
    const Identite identite(GRAINE_RFC);
    const std::string chemin = "/p2p/salut?x=é|y";
    const std::string corps = R"({"ok": true})";
    // 4 bytes for « qx1| », 32 for the nonce, 1 separator, 10 for the path, 1 separator and 32 for
    // the digest make 80. The SHA-256 digest is therefore raw, not hexadecimal.
    EXPECT_EQ(message_reponse(NONCE_FIXE, "/p2p/salut", "").size(), 80u);
    EXPECT_EQ(message_reponse(NONCE_FIXE, "/p2p/salut", ""),
              std::string("qx1|") + NONCE_FIXE + "|/p2p/salut|" + commun::sha256(""));
    const std::string signature = signer_reponse(identite, NONCE_FIXE, chemin, corps);
    // Valeur connue, signée par une autre mise en œuvre d'Ed25519.
    EXPECT_EQ(
        signature,
        "Mk4S8AhUQZhcqNTZf7xHdfW4rPKzko4z9em7dNQ4PueOoW-1kDBP6283PK0kwpniDbBqRztNFE26FZhxgH0QCg");
    // Ed25519 signing is deterministic, so the same inputs must give the same text.
    EXPECT_EQ(signer_reponse(identite, NONCE_FIXE, chemin, corps), signature);
    EXPECT_TRUE(verifier_reponse(identite.id(), NONCE_FIXE, chemin, corps, signature));

    const std::string autre_nonce = "f123456789abcdef0123456789abcdef";
    struct Cas {
        std::string identifiant, nonce, chemin, corps, signature;
    };
    const Identite etranger(commun::octets_aleatoires(32));
    // Each row changes one field of the call accepted just above. %2F stands for a slash but isn't
    // the same byte sequence, so it must not verify. Cutting one character leaves 85, an
    // impossible base64 length; cutting two leaves 84, which decodes to 63 bytes instead of 64. A
    // malformed identifier gives false here, not an exception.
    const Cas refuses[] = {
        {identite.id(), NONCE_FIXE, chemin, corps + " ", signature},
        {identite.id(), NONCE_FIXE, "/p2p/salut", corps, signature},
        {identite.id(), NONCE_FIXE, "/p2p%2Fsalut?x=é|y", corps, signature},
        {identite.id(), autre_nonce, chemin, corps, signature},
        {etranger.id(), NONCE_FIXE, chemin, corps, signature},
        {identite.id(), NONCE_FIXE, chemin, corps, signature + "=="},
        {identite.id(), NONCE_FIXE, chemin, corps, signature.substr(1)},
        {identite.id(), NONCE_FIXE, chemin, corps, signature.substr(2)},
        {identite.id(), NONCE_FIXE, chemin, corps, ""},
        {identite.id(), "nonce-é", chemin, corps, signature},
        {std::string(ID_RFC).substr(0, 51) + "b", NONCE_FIXE, chemin, corps, signature},
        {"pas un identifiant", NONCE_FIXE, chemin, corps, signature},
    };
    for (const auto& c : refuses)
        EXPECT_FALSE(verifier_reponse(c.identifiant, c.nonce, c.chemin, c.corps, c.signature))
            << c.identifiant << " " << c.nonce << " " << c.chemin << " " << c.signature;
    // Corps vide : signé sur le condensé de la chaîne vide.
    const std::string vide = signer_reponse(identite, NONCE_FIXE, "/p2p/fiche", "");
    EXPECT_EQ(vide.size(), 86u);
    EXPECT_EQ(vide.find('='), std::string::npos);
    EXPECT_TRUE(verifier_reponse(identite.id(), NONCE_FIXE, "/p2p/fiche", "", vide));
}

TEST(P2PIdentite, LaBase64DesSignaturesNAdmetQueLAlphabetSur) {
    EXPECT_EQ(de_b64("Zm9vYg"), "foob");
    // Padding, « + » and a length of 5 are refused: one character left over after a group of four
    // carries 6 bits, less than a byte. The longest accepted text, 200 characters, gives 200 × 6 /
    // 8 = 150 bytes.
    for (const std::string& mauvais : {std::string(""), std::string(201, 'A'), std::string("Zm9v="),
                                       std::string("Zm+v"), std::string("Zm9vY")})
        EXPECT_EQ(message_d_erreur<SignatureMalFormee>([&] { de_b64(mauvais); }),
                  "signature mal formée")
            << mauvais;
    EXPECT_EQ(de_b64(std::string(200, 'A')).size(), 150u);
}

TEST(P2PIdentite, SansEd25519LeModuleSeChargeMaisNeSigneNiNeVerifieRien) {
    essais::simuler_ed25519_absent(true);
    EXPECT_FALSE(disponible());
    const std::string message =
        message_d_erreur<P2PIndisponible>([] { Identite identite(GRAINE_RFC); });
    EXPECT_TRUE(message.starts_with("le partage demande la bibliothèque")) << message;
    // Missing support must throw even though this signature is too short to be valid: answering
    // false would look like a real verdict on the peer.
    EXPECT_THROW(verifier_reponse(ID_RFC, NONCE_FIXE, "/", "", "AAAA"), P2PIndisponible);
    // Les fonctions pures servent toujours.
    EXPECT_EQ(pub_depuis_id(ID_RFC).size(), 32u);
    EXPECT_EQ(canonique(nlohmann::json{{"a", 1}}), R"({"a":1})");
    // The switch acts on the whole process, so leaving it on would break later tests that build an
    // Identite.
    essais::simuler_ed25519_absent(false);
    EXPECT_TRUE(disponible());
}

// --- Fichier de clé ---

namespace {

// dossier is built before SetUp and destroyed after TearDown, so both deletions act on the
// temporary folder. They also drop the identity held in memory, which would otherwise pass from
// one test to the next.
class FichierDeCle : public ::testing::Test {
  protected:
    void SetUp() override { supprimer_identite(); }
    void TearDown() override { supprimer_identite(); }
    tests::CollectionTemporaire dossier{tests::CollectionTemporaire::Schema::Non};
    std::filesystem::path temporaire() const {
        auto chemin = chemin_cle();
        chemin += ".tmp";
        return chemin;
    }
};

std::filesystem::perms droits(const std::filesystem::path& chemin) {
    // The mask keeps the read, write and execute bits and drops set-uid, set-gid and sticky, so
    // exact comparisons work.
    return std::filesystem::status(chemin).permissions() & std::filesystem::perms::all;
}

}  // namespace

TEST_F(FichierDeCle, CreeLuPuisGardeLIdentite) {
    namespace fs = std::filesystem;
    EXPECT_EQ(chemin_cle(), dossier.donnees() / "identite_p2p.key");
    EXPECT_EQ(charger_ou_creer(Creation::Non), nullptr);
    EXPECT_FALSE(existe());

    // Un reste d'écriture interrompue, lisible de tous, ne prête pas ses droits à la clé.
    fs::create_directories(dossier.donnees());
    tests::ecrire_fichier(temporaire(), "vieux reste");
    // With these wide rights, writing the key into the leftover without resetting them would show
    // in the check for owner read and write below.
    fs::permissions(temporaire(), fs::perms::all);

    const auto identite = charger_ou_creer(Creation::Oui);
    ASSERT_NE(identite, nullptr);
    const std::string contenu = tests::lire_fichier(chemin_cle());
    EXPECT_EQ(contenu, commun::hexadecimal(identite->graine()) + "\n");
    EXPECT_EQ(droits(chemin_cle()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(temporaire()));

    // Gardée : le fichier n'est plus relu tant qu'il existe.
    tests::ecrire_fichier(chemin_cle(), std::string(64, '0') + "\n");
    EXPECT_EQ(charger_ou_creer(Creation::Non)->id(), identite->id());

    // Effacé à la main : rien sans création, une nouvelle identité avec.
    fs::remove(chemin_cle());
    EXPECT_EQ(charger_ou_creer(Creation::Non), nullptr);
    const auto nouvelle = charger_ou_creer(Creation::Oui);
    EXPECT_NE(nouvelle->id(), identite->id());
    supprimer_identite();
    EXPECT_FALSE(existe());
    EXPECT_EQ(charger_ou_creer(Creation::Non), nullptr);
    supprimer_identite();
}

TEST_F(FichierDeCle, UnDossierDeDonneesCreeEstPrive) {
    namespace fs = std::filesystem;
    // The folder must not exist yet: otherwise the rights checked below would be those given by
    // whoever made it.
    ASSERT_FALSE(fs::exists(dossier.donnees()));
    charger_ou_creer(Creation::Oui);
    EXPECT_EQ(droits(dossier.donnees()), fs::perms::owner_all);
}

TEST_F(FichierDeCle, LesFormesAdmisesDonnentLaMemeGraine) {
    const std::string hexa = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    std::string majuscules = hexa;
    for (char& c : majuscules) c = static_cast<char>(std::toupper(c));
    std::string espace;
    for (std::size_t i = 0; i < hexa.size(); i += 2) espace += hexa.substr(i, 2) + " ";
    for (const std::string& texte : {hexa, majuscules, "  \n" + hexa + "\r\n\t", espace}) {
        // Without this, from the second form on, the identity in memory would be returned and the
        // new text would not be read.
        supprimer_identite();
        tests::ecrire_fichier(chemin_cle(), texte);
        EXPECT_EQ(charger_ou_creer(Creation::Non)->id(), ID_RFC) << texte;
    }
}

TEST_F(FichierDeCle, UnFichierIllisibleNEstJamaisEcrase) {
    namespace fs = std::filesystem;
    const std::string chiffres(64, 'a');
    struct Cas {
        std::string contenu;
        const char* raison;
    };
    // Starting from 64 valid digits, substr(2) leaves 62, or 31 bytes, and adding « ab » to the
    // full text gives 33 bytes. Adding « a z » to 62 digits puts a space inside a pair, unlike the
    // accepted spaces between pairs.
    const Cas cas[] = {
        {"", "longueur"},
        {chiffres.substr(2), "longueur"},
        {chiffres + "ab", "longueur"},
        {chiffres.substr(1), "nombre impair de chiffres"},
        {chiffres.substr(2) + "zz", "caractère non hexadécimal"},
        {chiffres.substr(2) + "a z", "paire de chiffres hexadécimaux coupée"},
        {chiffres.substr(2) + "\xc3\xa9", "octet non ASCII"},
    };
    for (const auto& c : cas) {
        tests::ecrire_fichier(chemin_cle(), c.contenu);
        // Creation::Oui matters most: an unreadable file must not be taken for a missing one,
        // since a new key would replace an identity that might still be recovered by hand.
        for (Creation creer : {Creation::Non, Creation::Oui}) {
            try {
                charger_ou_creer(creer);
                ADD_FAILURE() << c.contenu;
            } catch (const IdentiteIllisible& erreur) {
                EXPECT_EQ(std::string(erreur.what()),
                          std::string("identite_p2p.key est illisible (") + c.raison +
                              ") : il n'est pas écrasé ; restaure ta sauvegarde ou supprime-le "
                              "toi-même pour repartir de zéro");
            }
            EXPECT_EQ(tests::lire_fichier(chemin_cle()), c.contenu);
        }
    }
    fs::remove(chemin_cle());
    // A folder in place of the key file must be refused as well, and left where it is.
    fs::create_directories(chemin_cle());
    EXPECT_THROW(charger_ou_creer(Creation::Oui), IdentiteIllisible);
    EXPECT_TRUE(fs::is_directory(chemin_cle()));
    fs::remove(chemin_cle());
}

TEST_F(FichierDeCle, DeuxPremiersAppelsSimultanesNeCreentQuUneIdentite) {
    // One thread writes each pointer, and both are read after the joins. If checking and creating
    // were not one step, two random identities could appear while the file kept one of them.
    std::shared_ptr<const Identite> a, b;
    std::thread premier([&] { a = charger_ou_creer(Creation::Oui); });
    std::thread second([&] { b = charger_ou_creer(Creation::Oui); });
    premier.join();
    second.join();
    EXPECT_EQ(a->id(), b->id());
    EXPECT_EQ(tests::lire_fichier(chemin_cle()), commun::hexadecimal(a->graine()) + "\n");
}

TEST_F(FichierDeCle, SansEd25519RienNEstCree) {
    essais::simuler_ed25519_absent(true);
    EXPECT_THROW(charger_ou_creer(Creation::Oui), P2PIndisponible);
    EXPECT_FALSE(existe());
    // Deleting must still work without the library, as it needs no signature.
    EXPECT_NO_THROW(supprimer_identite());
    essais::simuler_ed25519_absent(false);
}
