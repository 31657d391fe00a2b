/*
 * Checks the HTML text that the navigation functions return: the sentence for the bin count, the
 * bin zone, its icon and the site menu of each page. The tests call the functions with plain
 * arguments and compare by exact text, substring, prefix or suffix, with no HTML parser. Attribute
 * order, spacing and accents are therefore part of what is asserted, and a harmless-looking change
 * of markup can fail here. For the menu, the labels are first extracted in document order, so both
 * the set of buttons and their order are compared.
 */
#include <gtest/gtest.h>

#include "outils/carte_essai.hpp"
#include "tessilombe/navigation.hpp"

using namespace tessilombe;
using tests::occurrences;

namespace {

// Returns the button labels in document order. The opening tag is matched whole, so one more
// attribute on that span would give an empty list rather than an error.
std::vector<std::string> libelles(const std::string& html) {
    std::vector<std::string> liste;
    const std::string debut = "<span class=\"bouton-site__texte\">";
    for (auto p = html.find(debut); p != std::string::npos; p = html.find(debut, p + 1)) {
        auto fin = html.find("</span>", p);
        // The label lies between the end of the opening tag and the next closing tag. With the
        // 33-character tag at position 0 and "Profil" after it, fin is 39 and the length is 39 - 0
        // - 33 = 6.
        liste.push_back(html.substr(p + debut.size(), fin - p - debut.size()));
    }
    return liste;
}

// A negative count reads like zero, the singular is used for 1 alone among these cases, and 1234
// is written without a thousands separator.
TEST(Corbeille, Phrase) {
    for (auto [nombre, phrase] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "La corbeille est vide."},
             {-3, "La corbeille est vide."},
             {1, "1 carte dans la corbeille."},
             {2, "2 cartes dans la corbeille."},
             {1234, "1234 cartes dans la corbeille."}})
        EXPECT_EQ(navigation::texte_corbeille(nombre), phrase);
}

TEST(Corbeille, ZoneSelonLeCompteEtLaPage) {
    // A negative count must be brought to zero before it is written: -5 has to show as 0 both in
    // data-nombre and in the visible "(0)".
    std::string vide = navigation::html_corbeille(-5);
    EXPECT_TRUE(
        vide.starts_with("<div class=\"corbeille corbeille--vide\" id=\"corbeille-zone\" "
                         "data-nombre=\"0\" data-recharge-restauration=\"0\" "
                         "data-recharge-vidage=\"0\"><button type=\"button\""));
    EXPECT_NE(vide.find("aria-label=\"Corbeille : vide\""), std::string::npos);
    EXPECT_NE(vide.find(">(0)</span>"), std::string::npos);
    EXPECT_NE(vide.find("id=\"corbeille-actions\" hidden>"), std::string::npos);
    EXPECT_NE(vide.find(std::string(navigation::ICONE_CORBEILLE)), std::string::npos);
    EXPECT_NE(vide.find(std::string(navigation::ICONE_VALIDE) +
                        "<span id=\"corbeille-succes-texte\">La corbeille est vide !</span>"),
              std::string::npos);

    std::string une = navigation::html_corbeille(1, "profil");
    EXPECT_NE(une.find("corbeille--pleine"), std::string::npos);
    EXPECT_NE(une.find("aria-label=\"Corbeille : 1 carte\""), std::string::npos);
    // The closing bracket right after the id proves that the hidden attribute is gone, where the
    // empty bin above has "hidden" before it.
    EXPECT_NE(une.find("id=\"corbeille-actions\">"), std::string::npos);
    EXPECT_NE(navigation::html_corbeille(3).find("aria-label=\"Corbeille : 3 cartes\""),
              std::string::npos);

    // Each row gives a page and its two expected reload flags. Only the bin page sets both;
    // collection and profil set the restore flag alone, and the other names, the empty one
    // included, set neither.
    for (auto [page, restauration, vidage] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"collection", "1", "0"},
                                                                        {"profil", "1", "0"},
                                                                        {"corbeille", "1", "1"},
                                                                        {"paquets", "0", "0"},
                                                                        {"recherche", "0", "0"},
                                                                        {"", "0", "0"}})
        EXPECT_NE(navigation::html_corbeille(2, page).find(
                      "data-recharge-restauration=\"" + restauration +
                      "\" data-recharge-vidage=\"" + vidage + "\""),
                  std::string::npos)
            << page;
}

// The icon draws two bins, so the start of the shared outline must occur twice. The endings tell
// them apart: the one with the two inner strokes closes the SVG, while the one without them is
// followed by the shifted group.
TEST(Corbeille, IconeDesDeuxCorbeilles) {
    std::string icone(navigation::ICONE_CORBEILLE);
    EXPECT_EQ(occurrences(icone, "M3 7h18M9 7V4.5"), 2u);
    EXPECT_NE(icone.find("1.7-.6 1.8-1.6L18.5 7M10 11v6M14 11v6\"/></g></svg>"), std::string::npos);
    EXPECT_NE(icone.find("1.7-.6 1.8-1.6L18.5 7\"/></g><g transform=\"translate(-.5 2.2)"),
              std::string::npos);
}

// Pages treat their own button in different ways: paquets and collection drop it, while profil
// keeps it and marks it as current.
TEST(Navigation, BoutonsParPage) {
    const std::vector<std::string> sept = {
        "Paquets",   "Collection",           "Profil",       "Créateur de cartes",
        "Recherche", "Hall des collections", "Configuration"};
    std::string paquets = navigation::html_actions("paquets");
    EXPECT_EQ(libelles(paquets), (std::vector<std::string>(sept.begin() + 1, sept.end())));
    EXPECT_EQ(paquets.find("aria-current"), std::string::npos);
    std::string collection = navigation::html_actions("collection", 4);
    auto attendu = sept;
    // Index 1 is "Collection", so the six other labels must remain in their usual order.
    attendu.erase(attendu.begin() + 1);
    EXPECT_EQ(libelles(collection), attendu);
    // The second argument of html_actions must reach the bin zone inside the menu.
    EXPECT_NE(collection.find("data-nombre=\"4\""), std::string::npos);

    std::string profil = navigation::html_actions("profil");
    EXPECT_EQ(libelles(profil), sept);
    EXPECT_EQ(occurrences(profil, "aria-current=\"page\""), 1u);
    EXPECT_NE(profil.find("<a class=\"bouton-site\" href=\"/profil\" aria-current=\"page\" "
                          "title=\"Profil\"><span class=\"bouton-site__icone\" "
                          "aria-hidden=\"true\">\u263A</span> <span "
                          "class=\"bouton-site__texte\">Profil</span></a>"),
              std::string::npos);
    EXPECT_EQ(libelles(navigation::html_actions("corbeille")), sept);
    // The bin page has no button among the seven, so all of them stay and none is marked as
    // current.
    EXPECT_EQ(navigation::html_actions("corbeille").find("aria-current"), std::string::npos);

    // An empty page name gives no labelled button, yet the menu toggle, the nav element and the
    // bin zone must still be there.
    std::string inconnue = navigation::html_actions("");
    EXPECT_TRUE(libelles(inconnue).empty());
    EXPECT_TRUE(
        inconnue.starts_with("<div class=\"menu-site\"><input type=\"checkbox\" "
                             "id=\"menu-bascule\""));
    EXPECT_TRUE(inconnue.ends_with("</div></div></nav></div>"));
    EXPECT_NE(inconnue.find("<nav class=\"actions-site\" id=\"menu-navigation\" "
                            "aria-label=\"Navigation du site\"><div class=\"corbeille"),
              std::string::npos);
}

}  // namespace
