#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tessilombe/web.hpp"

using tessilombe::web::motif_refus;
using tessilombe::web::url_http;

namespace {

const std::string INVALIDE = "adresse web invalide";
const std::string SANS_SCHEMA = "adresse web invalide (vérifie qu'elle commence par https://)";
const std::string SCHEMA = "seules les adresses http et https sont acceptées";
const std::string PORT =
    "seuls les ports 80 et 443 sont acceptés (site local ou service interne refusé)";

}  // namespace

TEST(UrlHttp, RendLAdresseSansSesBlancsEtTelleQueTapee) {
    EXPECT_EQ(url_http("  https://Exemple.FR/Page?q=1#haut \n"),
              "https://Exemple.FR/Page?q=1#haut");
    EXPECT_EQ(url_http("HTTP://A.B/"), "HTTP://A.B/");
    EXPECT_EQ(url_http("\u00A0\u3000http://a.b\u2029"), "http://a.b");
    EXPECT_EQ(url_http(nlohmann::json(" http://a.b/c ")), "http://a.b/c");
}

TEST(UrlHttp, AdressesRefuseesEtLeurMotif) {
    struct Cas {
        std::string adresse;
        std::string motif;
    };
    const Cas cas[] = {
        {"http://", SANS_SCHEMA},                            // 7 caractères
        {"http://a" + std::string(1993, 'b'), SANS_SCHEMA},  // 2001
        {"http://a b.fr/", SANS_SCHEMA},
        {"http://ab.fr/\tx", SANS_SCHEMA},
        {"http://ab.fr/\nx", SANS_SCHEMA},
        {"http://ab.fr/\u200Bx", SANS_SCHEMA},
        {"http://ab.fr/\u202Ex", SANS_SCHEMA},
        {"http://ab.fr/\uE000", SANS_SCHEMA},  // usage privé
        {"https://a.fr:8443/", PORT},
        {"https://a.fr:99999/", INVALIDE},
        {"https://a.fr:+80/", INVALIDE},
        {"https://a.fr:8０/", INVALIDE},  // chiffre non ASCII
        {"ftp://a.fr/fichier", SCHEMA},
        {"exemple.fr/page", SANS_SCHEMA},
        {"https:///chemin", SANS_SCHEMA},
        {"http:exemple.fr", SANS_SCHEMA},
        {"https://[1.2.3.4]/", INVALIDE},
        {"https://[::1/", INVALIDE},
        {"https://::1]/", INVALIDE},
        {"https://[fe80::1%]/", INVALIDE},
        {"https://a\uFF03b.fr/", INVALIDE},  // « ＃ » que NFKC change en « # »
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(url_http(c.adresse), std::nullopt) << c.adresse;
        EXPECT_EQ(motif_refus(c.adresse), c.motif) << c.adresse;
    }
}

TEST(UrlHttp, FormesAdmises) {
    const std::string cas[] = {
        "http://a",                           // 8 caractères : la plus courte
        "http://a" + std::string(1992, 'b'),  // 2000
        "https://a.fr:80/",
        "http://a.fr:443/",
        "https://a.fr:/",
        "https://a.fr:0443/",
        "https://[::1]/",
        "https://[fe80::1%25eth0]:443/",
        "https://[v1.x]/",
        "https://jean:secret@a.fr/",  // refusé plus tard, avant toute connexion
        "https://@a.fr/",
        "https://exemple.fr/été",
        "https://bücher.de/",
    };
    for (const std::string& adresse : cas) EXPECT_EQ(url_http(adresse), adresse) << adresse;
}

TEST(UrlHttp, ValeursQuiNeSontPasDesTextes) {
    EXPECT_EQ(url_http(nlohmann::json(42)), std::nullopt);
    EXPECT_EQ(url_http(nlohmann::json()), std::nullopt);
    EXPECT_EQ(motif_refus(nlohmann::json(42)), INVALIDE);
    EXPECT_EQ(motif_refus(nlohmann::json::array({"http://a.fr"})), INVALIDE);
    // Une valeur vide ou fausse se lit comme le texte vide.
    EXPECT_EQ(motif_refus(nlohmann::json()), SANS_SCHEMA);
    EXPECT_EQ(motif_refus(nlohmann::json(false)), SANS_SCHEMA);
    EXPECT_EQ(motif_refus(nlohmann::json(0)), SANS_SCHEMA);
}
