/*
 * Checks how a request for a custom card is validated, turned into a displayable card and stored.
 * createur::valider takes JSON and returns an optional card with a list of messages: strict mode
 * refuses a faulty field with a message, while lenient mode still gives a card with that field
 * emptied or set to its default. article_pour_affichage then fills the gaps for display, and
 * createur::creer inserts a validated card through a database connection. The tests share a
 * fixture with a temporary collection and one registered image, and change settings on the way,
 * since limits and styles depend on them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/createur.hpp"
#include "tessilombe/images.hpp"

namespace createur = tessilombe::createur;
using createur::Mode;
using nlohmann::json;
using tessilombe::config::Reglage;

namespace {

// Three people linked by two zero-width joiners, so five code points for a single visible sign.
// The text cleaner must accept these joiners although they are invisible.
const std::string EMOJI_FAMILLE = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// A black flag followed by invisible tag characters. Unlike the joiners above, these are refused,
// even though the sequence is a regular emoji.
const std::string EMOJI_DRAPEAU_ECOSSE =
    "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";

std::vector<std::string> messages(const json& donnees, Mode mode = Mode::Strict) {
    return createur::valider(donnees, mode).second;
}

// The order of the members matters: `collection` must be built before `image`, whose initialiser
// registers a 400 by 300 PNG.
class Createur : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection;
    std::string image = tessilombe::images::enregistrer(tests::entete_png(400, 300));
};

}  // namespace

TEST_F(Createur, CarteVierge) {
    auto [indulgente, rien] = createur::valider(json::object(), Mode::Indulgent);
    ASSERT_TRUE(indulgente);
    EXPECT_TRUE(rien.empty());
    EXPECT_EQ(indulgente->titre, "");
    EXPECT_EQ(indulgente->image, std::nullopt);
    EXPECT_EQ(indulgente->source, std::nullopt);
    EXPECT_EQ(indulgente->cadrage, std::nullopt);
    EXPECT_EQ(indulgente->style, createur::style_de_base());
    EXPECT_EQ(indulgente->style.palier, "Personnalisée");

    auto [stricte, refus] = createur::valider(json::object());
    EXPECT_FALSE(stricte);
    EXPECT_EQ(refus, std::vector<std::string>{"titre : obligatoire"});

    // Lenient mode does not promise a card: a request of the wrong overall form is refused in both
    // modes. The third one has a valid title and is still turned down whole because of its `style`
    // member.
    for (const json& demande : {json::array(), json("texte"), json{{"titre", "x"}, {"style", {}}}})
        for (Mode mode : {Mode::Strict, Mode::Indulgent}) {
            auto [carte, refus_demande] = createur::valider(demande, mode);
            EXPECT_FALSE(carte) << demande;
            EXPECT_EQ(refus_demande, std::vector<std::string>{"demande invalide"}) << demande;
        }
}

TEST_F(Createur, ChampsDeTexte) {
    struct Cas {
        json titre;
        std::string message;  // vide : accepté
        std::string nettoye;
    };
    const Cas cas[] = {
        {"  Un   titre\n en\tmots  ", "", "Un titre en mots"},
        {" \n\t ", "titre : obligatoire", ""},
        {std::string(80, 'a'), "", std::string(80, 'a')},
        {std::string(81, 'a'), "titre : trop long (81 caractères, 80 au maximum)", ""},
        {EMOJI_FAMILLE, "", EMOJI_FAMILLE},
        {EMOJI_DRAPEAU_ECOSSE, "titre : contient un caractère invisible ou de contrôle", ""},
        {42, "titre : du texte est attendu", ""},
        {json(), "titre : obligatoire", ""},
    };
    // Runs of blanks, line feeds and tabs become one space and the ends are trimmed before the
    // checks, so a title made of blanks counts as missing. A null title is treated as missing as
    // well, whereas a number gets its own message.
    for (const Cas& c : cas) {
        json demande{{"titre", c.titre}};
        auto [carte, refus] = createur::valider(demande);
        if (c.message.empty()) {
            ASSERT_TRUE(carte) << c.titre;
            EXPECT_EQ(carte->titre, c.nettoye);
        } else {
            EXPECT_EQ(refus, std::vector<std::string>{c.message}) << c.titre;
            // The same faulty title gives a card in lenient mode, with the title emptied rather
            // than cut: 81 letters leave "" and not the first 80. The dereference relies on that
            // card being there.
            EXPECT_EQ(createur::valider(demande, Mode::Indulgent).first->titre, "") << c.titre;
        }
    }
    // Lengths are counted in code points, not in bytes or visible signs: this emoji takes 18 bytes
    // of UTF-8, fits a limit of 5 and is too long for 4.
    EXPECT_EQ(createur::nettoyer(EMOJI_FAMILLE, 5, "surnom").first,
              EMOJI_FAMILLE);  // cinq points de code
    EXPECT_EQ(createur::nettoyer(EMOJI_FAMILLE, 4, "surnom").second,
              "surnom : trop long (5 caractères, 4 au maximum)");
}

TEST_F(Createur, LimiteDeLaDescriptionSelonLesReglages) {
    EXPECT_EQ(createur::limite_description(), 750u);
    EXPECT_TRUE(messages({{"titre", "t"}, {"description", std::string(750, 'd')}}).empty());
    EXPECT_EQ(messages({{"titre", "t"}, {"description", std::string(751, 'd')}}),
              std::vector<std::string>{"description : trop long (751 caractères, 750 au maximum)"});
    // The limit is 250 characters per sentence, with the number of sentences held between 1 and 6:
    // -2 counts as 1 and gives 250, 40 counts as 6 and gives 1500. The starting 750 matches 3
    // sentences.
    for (auto [phrases, limite] : {std::pair{1, 250u}, std::pair{-2, 250u}, std::pair{6, 1500u},
                                   std::pair{40, 1500u}, std::pair{4, 1000u}}) {
        tessilombe::config::appliquer(Reglage::NB_PHRASES, phrases);
        EXPECT_EQ(createur::limite_description(), limite) << phrases;
    }
}

TEST_F(Createur, PalierEtStyle) {
    // Lenient mode is needed here, because these requests carry no title and strict mode would
    // return no card to dereference.
    auto style_de = [](const json& theme_rang) {
        return createur::valider({{"theme_rang", theme_rang}}, Mode::Indulgent).first->style;
    };
    EXPECT_EQ(messages({{"titre", "t"}, {"theme_rang", "perso"}}),
              std::vector<std::string>{"palier inconnu"});
    // Rank codes are case-sensitive. Strict mode refuses "perso", while lenient mode falls back to
    // the base style, as it does for an empty code.
    EXPECT_EQ(style_de("perso"), createur::style_de_base());
    EXPECT_EQ(style_de(""), createur::style_de_base());
    EXPECT_EQ(style_de("PERSO"), createur::style_de_base());
    EXPECT_TRUE(messages({{"titre", "t"}, {"theme_rang", "PERSO"}}).empty());

    tessilombe::config::appliquer(
        Reglage::THEMES_PALIERS,
        json::parse(R"({"L": {"motif": "etoiles", "couleurs": ["#FFE680", "#D49B14", "#fbc90d"],
                              "reflet": "balayage"}})"));
    tessilombe::config::appliquer(Reglage::SYMBOLES_PALIERS, json{{"L", "LÉGENDE"}});
    tessilombe::theme::StylePerso legendaire = style_de("L");
    EXPECT_EQ(legendaire.motif, "etoiles");
    // The colours are brought to lower case whatever the setting holds, so later comparisons can
    // be made on plain text.
    EXPECT_EQ(legendaire.couleurs, (std::vector<std::string>{"#ffe680", "#d49b14", "#fbc90d"}));
    EXPECT_EQ(legendaire.reflet, "balayage");
    // The symbol is cut to five characters, not five bytes: "É" takes two bytes in UTF-8, so
    // "LÉGEN" is six bytes long. A cut by bytes would give "LÉGE".
    EXPECT_EQ(legendaire.symbole, "LÉGEN");
    // The name comes from the rank scale, which this test leaves alone, and not from the theme or
    // symbol settings applied above.
    EXPECT_EQ(legendaire.palier, "Légendaire");

    // Le style de base suit les réglages du palier personnalisé.
    tessilombe::config::appliquer(Reglage::PERSO_NOM, "Faite main");
    tessilombe::config::appliquer(Reglage::PERSO_SYMBOLE, "FM");
    EXPECT_EQ(createur::style_de_base().palier, "Faite main");
    EXPECT_EQ(createur::style_de_base().symbole, "FM");
}

TEST_F(Createur, ImageSourceEtCadrage) {
    const json bon_cadrage{{"zoom", 1.5}, {"x", 40}, {"y", 30}, {"ratio", 1.3333333}};
    auto [carte, refus] = createur::valider({{"titre", "t"},
                                             {"image", image},
                                             {"source", "  https://exemple.fr/a  "},
                                             {"cadrage", bon_cadrage}});
    ASSERT_TRUE(carte) << refus.front();
    EXPECT_EQ(carte->image, image);
    EXPECT_EQ(carte->source, "https://exemple.fr/a");
    ASSERT_TRUE(carte->cadrage);
    // The ratio is rounded to four decimals, so 1.3333333 is kept as 1.3333.
    EXPECT_DOUBLE_EQ(*carte->cadrage->ratio, 1.3333);

    // An empty image or source counts as absent and draws no message, whereas a web address given
    // as the image is refused: an image has to be uploaded first.
    EXPECT_TRUE(messages({{"titre", "t"}, {"image", ""}, {"source", ""}}).empty());
    EXPECT_EQ(messages({{"titre", "t"}, {"image", "https://exemple.fr/a.png"}}),
              std::vector<std::string>{"image : fichier introuvable (téléverse-la à nouveau)"});
    EXPECT_EQ(messages({{"titre", "t"}, {"source", "ftp://exemple.fr"}}),
              std::vector<std::string>{"adresse source invalide"});

    // The crop must be an object with exactly four numeric members. The rows lack `ratio`, add
    // `w`, use an array, and give a boolean zoom, which must not pass for the number 1.
    for (const json& cadrage : {json{{"zoom", 1.5}, {"x", 40}, {"y", 30}},
                                json{{"zoom", 1.5}, {"x", 40}, {"y", 30}, {"ratio", 1.2}, {"w", 1}},
                                json::array({1.5, 40, 30, 1.2}),
                                json{{"zoom", true}, {"x", 40}, {"y", 30}, {"ratio", 1.2}}})
        EXPECT_EQ(messages({{"titre", "t"}, {"image", image}, {"cadrage", cadrage}}),
                  std::vector<std::string>{"cadrage de l'image invalide"})
            << cadrage;

    // Le cadrage d'origine, ou une carte sans image, n'ont pas de cadrage ; sans message.
    const json origine{{"zoom", 1}, {"x", 50}, {"y", 25}, {"ratio", 1.5}};
    // True only when the card is accepted without a message and has lost its crop, so a silent
    // drop is not mistaken for a refusal.
    auto sans = [](const json& demande) {
        auto [c, m] = createur::valider(demande);
        return c && m.empty() && !c->cadrage;
    };
    EXPECT_TRUE(sans({{"titre", "t"}, {"image", image}, {"cadrage", origine}}));
    EXPECT_TRUE(sans({{"titre", "t"}, {"cadrage", bon_cadrage}}));
    // The image address has a plausible form, but this test registers no such file. A crop makes
    // sense only with an image, so the lenient card has none.
    auto [indulgente, rien] = createur::valider(
        {{"image", "/image/0123456789abcdef0123456789abcdef.png"}, {"cadrage", bon_cadrage}},
        Mode::Indulgent);
    EXPECT_EQ(indulgente->cadrage, std::nullopt);
}

TEST_F(Createur, MessagesDansLOrdreDesEtapes) {
    // The default json type stores its keys sorted, with "cadrage" first, so the expected order
    // comes from the steps of the validator and not from the request. Every field here is faulty,
    // which also shows that a refusal does not stop the later checks.
    EXPECT_EQ(messages({{"titre", 3},
                        {"sous_titre", std::string(121, 's')},
                        {"theme_rang", "Z"},
                        {"image", "/image/x.png"},
                        {"source", "pas une adresse"},
                        {"cadrage", "non"}}),
              (std::vector<std::string>{"titre : du texte est attendu",
                                        "sous-titre : trop long (121 caractères, 120 au maximum)",
                                        "palier inconnu",
                                        "image : fichier introuvable (téléverse-la à nouveau)",
                                        "adresse source invalide", "cadrage de l'image invalide"}));
}

TEST_F(Createur, FormeDAffichage) {
    // Lenient mode is the way to obtain a card without a title; strict mode would refuse it.
    createur::CartePerso vierge = *createur::valider(json::object(), Mode::Indulgent).first;
    // With neither date nor identifier, the result serves as a preview: the id stays empty, the
    // address is a fixed "perso:apercu", and missing texts and images get placeholder values that
    // the display can recognise.
    tessilombe::Carte a = createur::article_pour_affichage(vierge);
    EXPECT_EQ(a.id, std::nullopt);
    EXPECT_EQ(a.titre, "Titre de la carte");
    EXPECT_EQ(a.description, "no-description");
    EXPECT_EQ(a.intro, "no-intro");
    EXPECT_EQ(a.url, "perso:apercu");
    EXPECT_EQ(a.image, "no-image");
    EXPECT_EQ(a.miniature, "no-image");
    EXPECT_EQ(a.rarete, "PERSO");
    EXPECT_EQ(a.rarete_tiree, "PERSO");
    EXPECT_EQ(a.rarete_nom, "Personnalisée");
    EXPECT_EQ(a.cadrage, std::nullopt);
    EXPECT_EQ(a.surnom, "");
    EXPECT_EQ(a.vues_total, 0);
    EXPECT_FALSE(a.favori);
    EXPECT_FALSE(a.revisions_plafonnees);
    EXPECT_TRUE(a.personnalisee);
    EXPECT_EQ(a.langue, "fr");

    createur::CartePerso remplie = vierge;
    remplie.sous_titre = "Sous-titre";
    remplie.description = "Le texte";
    tessilombe::Carte b = createur::article_pour_affichage(remplie, "2026-03-01T10:00:00+01:00", 7);
    // The fields shift on the way: the subtitle becomes the description of the displayed card, and
    // the description becomes its intro.
    EXPECT_EQ(b.description, "Sous-titre");
    EXPECT_EQ(b.intro, "Le texte");
    EXPECT_EQ(b.tire_le, "2026-03-01T10:00:00+01:00");
    EXPECT_EQ(b.id, 7);
}

TEST_F(Createur, CreationDansLaCollection) {
    auto conn = tessilombe::base::connexion_rapide();
    // The category carries the word "chat", which the title "Mon chat" contains and "Autre" does
    // not. It must exist before the cards, since filing happens when a card is created.
    conn.executer(
        "INSERT INTO categories (nom, cle, couleur, meta1, meta2, meta3, meta4, meta5, position) "
        "VALUES ('Chats', 'chats', '#336699', 'chat', '', '', '', '', 0)");
    // Dereferences the result at once, so it suits only requests that strict mode accepts.
    auto valider = [](const json& demande) { return *createur::valider(demande).first; };

    std::int64_t sans_source = createur::creer(conn, valider({{"titre", "Mon chat"}}));
    std::int64_t autre = createur::creer(conn, valider({{"titre", "Autre"}}));
    std::int64_t avec_source = createur::creer(
        conn, valider({{"titre", "Source"},
                       {"source", "https://exemple.fr/page"},
                       {"image", image},
                       {"cadrage", {{"zoom", 2}, {"x", 10}, {"y", 20}, {"ratio", 1.25}}}}));

    auto lues = tessilombe::base::cartes_par_identifiants(conn, {sans_source, autre, avec_source});
    std::map<std::int64_t, tessilombe::Carte> par_id;
    // Indexing by identifier frees the checks below from the order in which the cards are
    // returned.
    for (auto& carte : lues) par_id[*carte.id] = carte;
    for (std::int64_t id : {sans_source, autre}) {
        EXPECT_TRUE(par_id[id].url.starts_with("perso:"));
        // A card without a source gets an address of its own: the 6 characters of "perso:" and 32
        // more. It leads to no page, so no QR code is drawn for it.
        EXPECT_EQ(par_id[id].url.size(), 38u);
        EXPECT_EQ(par_id[id].qr_svg, "");
    }
    EXPECT_NE(par_id[sans_source].url, par_id[autre].url);
    EXPECT_EQ(par_id[avec_source].url, "https://exemple.fr/page");
    EXPECT_NE(par_id[avec_source].qr_svg, "");
    EXPECT_EQ(par_id[avec_source].style->palier, "Personnalisée");

    tessilombe::cadrage::Cadrage attendu{2.0, 10.0, 20.0, 1.25};
    // The crop can be found in two ways, by the card's identifier and by the pair of source
    // address and image name; creation has to fill both.
    EXPECT_EQ(tessilombe::base::cadrage_carte_lire(conn, avec_source), attendu);
    EXPECT_EQ(tessilombe::base::cadrage_lire(conn, "https://exemple.fr/page",
                                             *tessilombe::images::nom_depuis_adresse(image)),
              attendu);

    auto categories =
        tessilombe::base::categories_des_cartes(conn, std::vector{sans_source, autre});
    EXPECT_EQ(categories[sans_source].size(), 1u);
    EXPECT_FALSE(categories.contains(autre));

    // With automatic filing switched off, a title containing "chat" no longer joins the category,
    // although the category is still there.
    tessilombe::config::appliquer(Reglage::CATEGORIES_AUTO, false);
    std::int64_t hors = createur::creer(conn, valider({{"titre", "Un chat de plus"}}));
    EXPECT_FALSE(tessilombe::base::categories_des_cartes(conn, std::vector{hors}).contains(hors));
}

TEST_F(Createur, DeuxCreationsDeLaMemeSourceRestentDeuxCartes) {
    auto conn = tessilombe::base::connexion_rapide();
    auto premiere =
        *createur::valider({{"titre", "Premier"},
                            {"source", "https://exemple.fr/x"},
                            {"image", image},
                            {"cadrage", {{"zoom", 2}, {"x", 10}, {"y", 20}, {"ratio", 1.25}}}})
             .first;
    auto seconde =
        *createur::valider({{"titre", "Second"},
                            {"source", "https://exemple.fr/x"},
                            {"image", image},
                            {"cadrage", {{"zoom", 3}, {"x", 60}, {"y", 70}, {"ratio", 1.25}}}})
             .first;
    std::vector<std::int64_t> ids;
    // The first card is inserted, then the second, then the first again. Sharing a source, or even
    // being identical, must not merge cards, so three separate identifiers are expected.
    for (int i = 0; i < 3; ++i) ids.push_back(createur::creer(conn, i == 1 ? seconde : premiere));
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    auto lues = tessilombe::base::cartes_par_identifiants(conn, ids);
    ASSERT_EQ(lues.size(), 3u);
    // Le cadrage de la seconde est le sien ; la première garde le sien.
    EXPECT_EQ(tessilombe::base::cadrage_carte_lire(conn, ids[0])->zoom, 2.0);
    // Both cards have the same source and the same image, so a crop looked up by that pair alone
    // could not tell them apart; the lookup by identifier gives 2.0 and 3.0.
    EXPECT_EQ(tessilombe::base::cadrage_carte_lire(conn, ids[1])->zoom, 3.0);
}
