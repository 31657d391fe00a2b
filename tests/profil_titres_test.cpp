/*
 * Checks the rules for a profile title at two levels: which single characters are permitted, then
 * what nettoyer_titre makes of a whole value. The cleaner answers with either a title and an empty
 * error, or no title and an exact sentence, so the wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/profil.hpp"

using namespace tessilombe::profil;
using nlohmann::json;

TEST(CaracterePermis, LettresChiffresPonctuationEtEmoji) {
    for (char32_t c : PONCTUATION) EXPECT_TRUE(caractere_permis(c)) << static_cast<unsigned>(c);
    for (char32_t c : COMPOSANTS_EMOJI) EXPECT_TRUE(caractere_permis(c));
    const char32_t permis[] = {
        U' ',          U'a',          U'\u00c9',     U'\u0301',     U'\u03a9', U'\u0436',
        U'\u0628',     U'\u4e2d',     U'\u0663',     U'\u00bd',     U'\u2160', U'\U0001F3FB',
        U'\U0001F3FF', U'\U0001F3FA', U'\U0001F400', U'\U0001F1EB', U'\u2605', U'\uFFFD'};
    for (char32_t c : permis)
        EXPECT_TRUE(caractere_permis(c)) << std::hex << static_cast<unsigned>(c);
    // Tab and no-break space are refused here, yet the cleaner accepts them in a title: it turns
    // blanks into plain spaces before characters are judged.
    const char32_t refuses[] = {
        U'"',      U'$',      U'\u20ac', U'<',      U'>',          U'=',      U'[',
        U']',      U'{',      U'}',      U'\\',     U'|',          U'^',      U'`',
        U'\u00a8', U'\u00a1', U'\u00bf', U'\u201c', U'\u201d',     U'\u201e', U'\u0007',
        U'\t',     U'\u00a0', U'\u200B', U'\u200E', U'\U000E0067', U'\uE000', U'\U0010FFFF'};
    for (char32_t c : refuses)
        EXPECT_FALSE(caractere_permis(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(NettoyerTitre, TitresAcceptes) {
    struct Cas {
        std::string recu;
        std::string propre;
    };
    const std::string quarante(40, 'a');
    // An empty title is accepted, and is not the same as no title. Outer blanks go before the
    // length is measured, so 40 letters with spaces around them pass. An e followed by a combining
    // accent comes back as the single composed letter.
    const Cas cas[] = {
        {"", ""},
        {" \t\n\u00a0 ", ""},
        {"  Mes   cartes\tpr\u00e9f\u00e9r\u00e9es\n", "Mes cartes préférées"},
        {"  " + quarante + "  ", quarante},
        {"L'\u00e9t\u00e9 \u00ab chaud \u00bb \u2013 \u2014 \u2019 \u2022 \u2026 @",
         "L'été « chaud » – — ’ • … @"},
        {"e\u0301", "\u00e9"},
        {"\U0001F1EB\U0001F1F7 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD "
         "1\uFE0F\u20E3",
         "\U0001F1EB\U0001F1F7 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD "
         "1\uFE0F\u20E3"},
    };
    for (const auto& c : cas) {
        const TitreNettoye resultat = nettoyer_titre(c.recu);
        EXPECT_EQ(resultat.titre, c.propre) << c.recu;
        EXPECT_EQ(resultat.erreur, "") << c.recu;
    }
}

TEST(NettoyerTitre, RefusEtLeursPhrases) {
    const std::string invisible =
        "un caractère invisible ou de contrôle n'est pas permis dans un titre";
    struct Cas {
        json recu;
        std::string phrase;
    };
    // The value arrives as JSON, so its type is checked first. Visible characters are quoted in
    // the sentence, while invisible ones share a general one, as quoting them would show nothing.
    const Cas cas[] = {
        {42, "le titre doit être du texte"},
        {json::array({"a"}), "le titre doit être du texte"},
        {nullptr, "le titre doit être du texte"},
        {std::string(41, 'b'), "le titre est trop long (41 caractères, 40 au maximum)"},
        {"Titre \"cité\"", "le caractère « \" » n'est pas permis dans un titre"},
        {"5 $", "le caractère « $ » n'est pas permis dans un titre"},
        {"5 \u20ac", "le caractère « \u20ac » n'est pas permis dans un titre"},
        {"a<b", "le caractère « < » n'est pas permis dans un titre"},
        {"a=b", "le caractère « = » n'est pas permis dans un titre"},
        {"a\u200Bb", invisible},
        {"a\u200Eb", invisible},
        {"a\u0007b", invisible},
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", invisible},
        {"a\u200B<", invisible},  // le premier caractère refusé décide
    };
    for (const auto& c : cas) {
        const TitreNettoye resultat = nettoyer_titre(c.recu);
        EXPECT_FALSE(resultat.titre) << c.recu;
        EXPECT_EQ(resultat.erreur, c.phrase) << c.recu;
    }
}

TEST(NettoyerTitre, LaLongueurCompteLesPointsDeCode) {
    // Un drapeau compte 2, une famille de trois personnes 5 : 20 drapeaux passent, 21 non.
    std::string drapeaux;
    // Each flag is 2 code points of 4 bytes in UTF-8: 20 flags make 40 code points but 160 bytes,
    // so counting bytes would refuse them. Half a flag more is enough to reach 41.
    for (int i = 0; i < 20; ++i) drapeaux += "\U0001F1EB\U0001F1F7";
    EXPECT_TRUE(nettoyer_titre(drapeaux).titre);
    EXPECT_EQ(nettoyer_titre(drapeaux + "\U0001F1EB").erreur,
              "le titre est trop long (41 caractères, 40 au maximum)");
}
