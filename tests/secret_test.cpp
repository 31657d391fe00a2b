// Secrets hachés : le texte gardé ne contient pas le secret, se vérifie en temps constant, et un
// texte gardé mal formé ou trafiqué ne correspond à rien.
#include "tessilombe/commun/secret.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tessilombe::commun;

TEST(Secret, LeTexteGardeSeVerifieSansContenirLeSecret) {
    const std::string garde = hacher_secret("ouvre-toi sésame");
    EXPECT_TRUE(garde.starts_with("pbkdf2-sha256$600000$")) << garde;
    EXPECT_EQ(garde.find("sésame"), std::string::npos);
    EXPECT_TRUE(secret_hache_valide(garde));
    EXPECT_TRUE(secret_correspond("ouvre-toi sésame", garde));
    // Un autre sel à chaque hachage : deux textes gardés du même secret diffèrent.
    const std::string autre = hacher_secret("ouvre-toi sésame");
    EXPECT_NE(autre, garde);
    EXPECT_FALSE(secret_correspond("ouvre-toi sesame", autre));
}

TEST(Secret, UnTexteGardeMalFormeNeCorrespondARien) {
    const std::string sel(32, 'a');
    const std::string empreinte(64, 'b');
    const std::string bon = "pbkdf2-sha256$100000$" + sel + "$" + empreinte;
    EXPECT_TRUE(secret_hache_valide(bon));
    for (const std::string& mauvais : {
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
        EXPECT_FALSE(secret_correspond("x", mauvais)) << mauvais;
    }
}

TEST(Secret, ComparaisonEnTempsConstant) {
    EXPECT_TRUE(egaux_temps_constant("abc", "abc"));
    EXPECT_FALSE(egaux_temps_constant("abc", "abd"));
    EXPECT_FALSE(egaux_temps_constant("abc", "abcd"));
    EXPECT_TRUE(egaux_temps_constant("", ""));
}
