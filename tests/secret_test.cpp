// Secrets hachés : le texte gardé ne contient pas le secret, se vérifie en temps constant, et un
// texte gardé mal formé ou trafiqué ne correspond à rien.
#include "tessilombe/commun/secret.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessilombe/commun/aleatoire.hpp"

using namespace tessilombe::commun;

// The stored text has four fields split by "$": scheme, iteration count, salt and digest. The
// count travels with the text, so a check can repeat the same derivation.
TEST(Secret, LeTexteGardeSeVerifieSansContenirLeSecret) {
    const std::string garde = hacher_secret("ouvre-toi sésame");
    EXPECT_TRUE(garde.starts_with("pbkdf2-sha256$600000$")) << garde;
    EXPECT_EQ(garde.find("sésame"), std::string::npos);
    EXPECT_TRUE(secret_hache_valide(garde));
    EXPECT_TRUE(secret_correspond("ouvre-toi sésame", garde));
    // Un autre sel à chaque hachage : deux textes gardés du même secret diffèrent.
    const std::string autre = hacher_secret("ouvre-toi sésame");
    EXPECT_NE(autre, garde);
    // One missing accent is enough to fail: secrets are compared exactly, with no folding of
    // accents.
    EXPECT_FALSE(secret_correspond("ouvre-toi sesame", autre));
}

TEST(Secret, UnTexteGardeMalFormeNeCorrespondARien) {
    const std::string sel(32, 'a');
    // These fillers count as lowercase hexadecimal, 32 digits of salt and 64 of digest. The text
    // is therefore well formed, and the variants below differ from it by one broken rule at a
    // time, apart from the empty and plain texts.
    const std::string empreinte(64, 'b');
    const std::string bon = "pbkdf2-sha256$100000$" + sel + "$" + empreinte;
    EXPECT_TRUE(secret_hache_valide(bon));
    for (const std::string& mauvais : {
             // A braced list in a range-for needs one element type, so the bare literals are
             // wrapped in std::string.
             std::string(""),
             "pbkdf2-sha1$100000$" + sel + "$" + empreinte,
             "pbkdf2-sha256$99999$" + sel + "$" + empreinte,     // trop faible
             "pbkdf2-sha256$10000001$" + sel + "$" + empreinte,  // trop lent à vérifier
             "pbkdf2-sha256$0100000$" + sel + "$" + empreinte,
             "pbkdf2-sha256$100000$" + sel.substr(1) + "$" + empreinte,
             "pbkdf2-sha256$100000$" + sel + "$" + empreinte + "0",
             "pbkdf2-sha256$100000$" + sel + "$" + std::string(64, 'B'),
             "pbkdf2-sha256$100000$" + sel + empreinte,
             std::string("mot de passe en clair"),
         }) {
        EXPECT_FALSE(secret_hache_valide(mauvais)) << mauvais;
        // A malformed text must give a plain false here, not an exception.
        EXPECT_FALSE(secret_correspond("x", mauvais)) << mauvais;
    }
}

TEST(Secret, ComparaisonEnTempsConstant) {
    EXPECT_TRUE(egaux_temps_constant("abc", "abc"));
    EXPECT_FALSE(egaux_temps_constant("abc", "abd"));
    EXPECT_FALSE(egaux_temps_constant("abc", "abcd"));
    EXPECT_TRUE(egaux_temps_constant("", ""));
}

namespace {

std::string octets(std::string_view hexa) {
    std::string resultat;
    // Two digits make one byte, so "9d61" gives 0x9d then 0x61. An odd last digit is dropped, and
    // std::stoi throws on a pair that does not start with a hexadecimal digit.
    for (std::size_t i = 0; i + 1 < hexa.size(); i += 2)
        resultat += static_cast<char>(std::stoi(std::string(hexa.substr(i, 2)), nullptr, 16));
    return resultat;
}

}  // namespace

TEST(Secret, CondensesDesVecteursPublies) {
    EXPECT_EQ(hexadecimal(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexadecimal(sha512("abc")),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hexadecimal(sha3_256("abc")),
              "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

TEST(Secret, SignatureEd25519DuPremierVecteurDeLaRfc8032) {
    ASSERT_TRUE(ed25519_disponible());
    const CleEd25519 cle(
        octets("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(hexadecimal(cle.publique()),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so the result can be compared with a fixed text.
    const std::string signature = cle.signer("");
    EXPECT_EQ(hexadecimal(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
              "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(verifier_ed25519(cle.publique(), "", signature));
    std::string alteree = signature;
    // Flipping a single bit keeps the length right, so only the signature check itself can refuse
    // it.
    alteree[10] ^= 1;
    EXPECT_FALSE(verifier_ed25519(cle.publique(), "", alteree));
    EXPECT_FALSE(verifier_ed25519(cle.publique(), "x", signature));
    // A signature of 63 bytes or a public key of 31 is answered with false, whereas building a key
    // from 31 bytes throws.
    EXPECT_FALSE(verifier_ed25519(cle.publique(), "", signature.substr(1)));
    EXPECT_FALSE(verifier_ed25519(cle.publique().substr(1), "", signature));
    EXPECT_THROW(CleEd25519(std::string(31, '\0')), std::invalid_argument);
}
