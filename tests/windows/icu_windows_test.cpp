// Les données d'ICU liées au programme Windows, exercées pour de vrai (sous Wine dans les essais) :
// normalisation de compatibilité, jeu de caractères annoncé ou reconnu par le détecteur, nom de
// domaine international. Lié à la bibliothèque de données vide d'ICU, le programme échoue à
// chacun de ces cas ; UTF-8, Windows-1252 et NFC, que le programme ou le code d'ICU font sans
// données, ne prouveraient rien ici.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/essais.hpp"

using namespace tessilombe;

namespace {

// « Привет » (bonjour) en KOI8-R, et en UTF-8.
const std::string PRIVET_KOI8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
const std::string PRIVET = "\u041F\u0440\u0438\u0432\u0435\u0442";

}  // namespace

TEST(DonneesIcuWindows, NormalisationsDeCompatibilite) {
    EXPECT_EQ(unicode::nfkc("\uFB01n \u2460 \uFF21"), "fin 1 A");
    EXPECT_EQ(unicode::nfkd("\u00E9"), "e\u0301");
}

TEST(DonneesIcuWindows, JeuxDeCaracteresAnnoncesOuReconnus) {
    std::string sans_declaration;
    for (int i = 0; i < 40; ++i)
        sans_declaration += PRIVET_KOI8 + " \xCD\xC9\xD2 \xC9 \xD7\xD3\xC5\xCD ";
    EXPECT_EQ(web::codec("Shift_JIS"), "shift_jis");
    EXPECT_EQ(web::decoder(PRIVET_KOI8, "koi8-r"), PRIVET);
    // « 日本 » en Shift_JIS, annoncé par la page elle-même.
    EXPECT_EQ(web::decoder("<meta charset=\"shift_jis\">\x93\xFA\x96\x7B"),
              "<meta charset=\"shift_jis\">\u65E5\u672C");
    EXPECT_EQ(web::decoder(sans_declaration).substr(0, PRIVET.size()), PRIVET);
}

TEST(DonneesIcuWindows, UnNomDeDomaineInternationalSeResoutSousSaFormeAscii) {
    std::vector<std::string> demandes;
    web::essais::Reseau reseau;
    reseau.resoudre = [&](const std::string& hote) -> std::optional<std::vector<std::string>> {
        demandes.push_back(hote);
        return std::vector<std::string>{"93.184.216.34"};
    };
    web::essais::installer_reseau(reseau);
    std::string adresse;
    try {
        adresse = web::verifier_adresse("https://b\u00FCcher.test/livre");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    web::essais::installer_reseau(std::nullopt);
    EXPECT_EQ(adresse, "https://b\u00FCcher.test/livre");
    EXPECT_EQ(demandes, std::vector<std::string>{"xn--bcher-kva.test"});
}
