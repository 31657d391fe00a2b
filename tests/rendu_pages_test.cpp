/*
 * Renders whole pages and card lists, then checks what lands in them. Some tests use the templates
 * already in the temporary collection; others first call page_essai, which replaces page.html with
 * a small template whose values are read back by valeur. Cards are added through conn, while the
 * page functions take no connection and find the collection by themselves. The last tests cover
 * the copy of the page written to disk and the lists for search results and the bin.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "outils/carte_essai.hpp"
#include "outils/collection_temporaire.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/page_collection.hpp"

using namespace tessilombe;
using namespace tessilombe::rendu;
using tests::occurrences;

namespace {

// Un modèle de page qui montre chaque valeur entre crochets nommés, pour les lire une à une.
constexpr const char* PAGE_ESSAI =
    "<html lang=\"fr\"><head></head><body><main class=\"page $classe_page\"><h1>$titre_site</h1>"
    "[vide:$vide_masque][aucun:$aucun_masque][page:$page][par_page:$par_page][mode:$mode_page]"
    "[zone:$zone_paquet][recherche:$recherche][effacer:$recherche_effacer_masque]"
    "[titre:$titre_page][largeur:$largeur_carte][infos:$infos][jeton:$jeton][vide_texte:$vide_"
    "texte]"
    "[cartes:$cartes][pagination:$pagination]</main></body></html>";

// Returns the text between "[cle:" and the next closing bracket, so a value that itself contains a
// bracket is cut short. A missing marker gives "<absent>", which keeps it apart from a value that
// is present but empty.
std::string valeur(const std::string& page, const std::string& cle) {
    auto debut = page.find("[" + cle + ":");
    if (debut == std::string::npos) return "<absent>";
    // The 2 counts the opening bracket and the colon around the key.
    debut += cle.size() + 2;
    return page.substr(debut, page.find(']', debut) - debut);
}

}  // namespace

class Pages : public ::testing::Test {
  protected:
    void page_essai() {
        // The stream is a temporary, closed at the end of this statement, so the template is fully
        // written before a page is rendered. It has to be called before the rendering it is meant
        // to affect.
        std::ofstream(collection.racine() / "templates" / "page.html") << PAGE_ESSAI;
    }
    std::int64_t ville(const std::string& titre, std::string date = "2026-12-01T10:00:00+01:00") {
        return tests::ranger_ville(conn, titre, std::move(date));
    }

    tests::CollectionTemporaire collection;
    base::Connexion conn = base::connexion_rapide();
};

TEST_F(Pages, LesModelesDuDepotSeRemplissentEnEntier) {
    for (int i = 0; i < 3; ++i) ville("Ville " + std::to_string(i));
    auto page = page_collection("jeton-essai");
    EXPECT_EQ(occurrences(page, "<div class=\"carte-cadre\">"), 3u);
    EXPECT_NE(page.find("<main class=\"page page--collection page--sans-paquet\""),
              std::string::npos);
    EXPECT_NE(page.find("content=\"jeton-essai\""), std::string::npos);
    auto paquets = page_paquets();
    EXPECT_NE(paquets.find("<section class=\"zone-paquet\""), std::string::npos);
    EXPECT_NE(paquets.find("<main class=\"page page--paquets\""), std::string::npos);
    // Three cards exist, yet the packs page lists none of them.
    EXPECT_EQ(paquets.find("<div class=\"carte-cadre\">"), std::string::npos);
}

TEST_F(Pages, LaPageDeLaCollectionMontreLaPageDemandeeRameneeDansSesBornes) {
    page_essai();
    config::appliquer("CARTES_PAR_PAGE", 5);
    auto vide = page_collection();
    // The mask values are inserted as attributes: an empty one leaves the message visible and
    // "hidden" conceals it. An empty collection shows its own message, not the one for a search
    // without results.
    EXPECT_EQ(valeur(vide, "vide"), "");
    EXPECT_EQ(valeur(vide, "aucun"), "hidden");
    EXPECT_EQ(valeur(vide, "pagination"), "");
    for (int i = 0; i < 8; ++i)
        ville("Ville " + std::to_string(i),
              "2026-12-0" + std::to_string(i + 1) + "T10:00:00+01:00");
    // Page 0 is raised to 1, and page 99 below is lowered to 2, since eight cards at five per page
    // fill two pages, the second with three.
    auto premiere = page_collection("", 0, 5);
    EXPECT_EQ(valeur(premiere, "page"), "1");
    EXPECT_EQ(valeur(premiere, "par_page"), "5");
    EXPECT_EQ(occurrences(premiere, "carte-cadre--entree"), 5u);
    EXPECT_NE(premiere.find("style=\"--delai: 220ms\""), std::string::npos);
    EXPECT_EQ(valeur(premiere, "vide"), "hidden");
    auto derniere = page_collection("", 99, 5);
    EXPECT_EQ(valeur(derniere, "page"), "2");
    // The pattern leaves out the closing quote so that it also counts frames carrying an extra
    // class.
    EXPECT_EQ(occurrences(derniere, "<div class=\"carte-cadre"), 3u);
    EXPECT_EQ(occurrences(derniere, "carte-cadre--entree"), 0u);  // pas la première page
    EXPECT_NE(valeur(derniere, "pagination").find("aria-current=\"page\">2</a>"),
              std::string::npos);

    // The setting holds JSON, hence the inner quotes. The markup in the search must come back
    // escaped, because the page repeats it to the reader.
    base::ecrire_parametre_brut(conn, "ui.recherche", "\"<b>introuvable</b>\"");
    auto aucune = page_collection();
    // The two messages swap roles: the collection holds eight cards, so only the one for an empty
    // result is shown.
    EXPECT_EQ(valeur(aucune, "aucun"), "");
    EXPECT_EQ(valeur(aucune, "vide"), "hidden");
    EXPECT_EQ(valeur(aucune, "recherche"), "&lt;b&gt;introuvable&lt;/b&gt;");
    EXPECT_EQ(valeur(aucune, "effacer"), "");
    EXPECT_EQ(valeur(aucune, "infos").rfind("0 carte affichée sur 8 · ", 0), 0u);
}

TEST_F(Pages, LaPageDesPaquetsPorteLaZoneEtUneSeulePageDeCinqCents) {
    page_essai();
    ville("Lyon");
    auto page = page_paquets("j");
    EXPECT_EQ(valeur(page, "mode"), "paquets");
    EXPECT_EQ(valeur(page, "par_page"), "500");
    EXPECT_EQ(valeur(page, "cartes"), "");
    EXPECT_EQ(valeur(page, "recherche"), "");
    // An empty search hides the clear button; the value carries its own leading space, unlike the
    // "hidden" of the other masks.
    EXPECT_EQ(valeur(page, "effacer"), " hidden");
    EXPECT_NE(valeur(page, "zone").find("id=\"paquet\""), std::string::npos);
    // Le paquet est sur cette page : la phrase d'une collection vide n'y renvoie pas.
    EXPECT_EQ(valeur(page, "vide_texte"),
              "Ta collection est vide : clique sur le paquet pour ouvrir ton premier paquet !");
    EXPECT_EQ(valeur(page_collection(), "vide_texte"),
              "Ta collection est vide : ouvre ton premier paquet dans la page <a "
              "href=\"/paquets\">Paquets</a> !");
    config::appliquer("BOOSTER_AFFICHER", false);
    page = page_paquets("j");
    EXPECT_EQ(valeur(page, "zone"), "");
    // Without the pack area the sentence can no longer invite a click on it, so it points to the
    // search page.
    EXPECT_NE(valeur(page, "vide_texte").find("href=\"/recherche\""), std::string::npos);
    config::appliquer("TITRE_SITE", "Mes \"cartes\" <3");
    config::appliquer("LARGEUR_CARTE", 50);
    page = page_paquets();
    EXPECT_EQ(valeur(page, "titre"), "Mes &quot;cartes&quot; &lt;3");
    // The configured 50 is too narrow and comes out as 120.
    EXPECT_EQ(valeur(page, "largeur"), "120");
}

TEST_F(Pages, LaCopieDeDemarrageNePortePasLeJetonEtSeRemplace) {
    auto cible = collection.racine() / "sortie" / "index.html";
    std::filesystem::create_directories(cible.parent_path());
    // An older file is already in place, so the test also proves that the copy replaces it.
    std::ofstream(cible) << "ancienne";
    // La copie ne consomme pas l'accueil : la première vraie page le prend encore (ctest lance
    // chaque essai dans son propre processus, où l'accueil est encore libre).
    auto accueil_libre = [] {
        return identite::sans_consommer_accueil([] { return identite::prendre_accueil(); });
    };
    // Compared before and after rather than with a fixed value, since the welcome may already be
    // taken when several tests share a process. The probe itself runs inside
    // sans_consommer_accueil and so uses nothing up.
    const bool avant = accueil_libre();
    EXPECT_EQ(ecrire_page_collection(), cible);
    EXPECT_EQ(accueil_libre(), avant);
    auto page = tests::lire_fichier(cible);
    // The file stays on disk, so its token field must be empty.
    EXPECT_NE(page.find("<meta name=\"jeton\" content=\"\">"), std::string::npos);
    EXPECT_NE(page.find("<section class=\"zone-paquet\""), std::string::npos);
    EXPECT_EQ(page.find("class=\"entete__logo\""), std::string::npos);  // pas de logo
    // No partial file may remain beside the finished copy.
    EXPECT_FALSE(std::filesystem::exists(cible.string() + ".partiel"));
}

TEST_F(Pages, LaCopieDeDemarrageCreeSonDossierEtPrendLeLogoEtLIconeEnAdressesRelatives) {
    const auto racine = collection.racine();
    std::filesystem::create_directories(racine / "logo");
    std::filesystem::create_directories(racine / "ico");
    std::ofstream(racine / "logo" / "logo.png") << "png";
    std::ofstream(racine / "ico" / "favicon.png", std::ios::binary) << tests::entete_png(32, 32, 9);
    // Removes the output folder so that the function has to create it again.
    std::filesystem::remove_all(racine / "sortie");
    auto page = tests::lire_fichier(ecrire_page_collection());
    // The page sits in sortie, so its images are reached one level up. The served address of the
    // icon must not appear in the copy.
    EXPECT_NE(page.find("<img src=\"../logo/logo.png\""), std::string::npos);
    EXPECT_NE(page.find("href=\"../ico/favicon.png\""), std::string::npos);
    EXPECT_EQ(page.find("/favicon?v="), std::string::npos);
}

TEST_F(Pages, LesListesDeRechercheEtDeCorbeilleMarquentLeursCartes) {
    EXPECT_EQ(html_possede(1),
              "<div class=\"carte__possede\" title=\"Cet article est déjà dans ta collection (1 "
              "carte)\">✓ Dans ta collection</div>");
    EXPECT_NE(html_possede(3).find("(3 cartes)\">✓ Dans ta collection ×3</div>"),
              std::string::npos);

    // The values after the card end up as the number already owned, the relevance and the mark for
    // a card to complete. With 0 owned and false, the second result gets neither the badge nor
    // data-a-completer.
    ResultatRecherche vu{tests::carte_de_ville("Lyon"), 1, 7, true};
    vu.carte.vues_moyenne = 1234.5;
    ResultatRecherche neuf{tests::carte_de_ville("Brest"), 0, 0, false};
    neuf.carte.vues_moyenne = 0;
    auto html = html_resultats({vu, neuf});
    // The line break separates two cards, so for two results it appears once and never before the
    // first.
    EXPECT_EQ(occurrences(html, "\n<div class=\"carte-cadre\">"), 1u);
    EXPECT_NE(html.find("<article class=\"carte\" data-vues=\"1234.50\" data-pertinence=\"7\" "
                        "data-a-completer=\"1\""),
              std::string::npos);
    EXPECT_NE(
        html.find("<article class=\"carte\" data-vues=\"0.00\" data-pertinence=\"0\" data-id"),
        std::string::npos);
    EXPECT_EQ(occurrences(html, "carte__possede"), 1u);
    EXPECT_EQ(html_resultats({}), "");

    Carte jetee = tests::carte_de_ville("Metz");
    jetee.id = 3;
    jetee.tire_le = "2026-01-01T10:00:00+01:00";
    jetee.supprime_le = "2026-03-03T14:07:00+01:00";
    Carte sans_date = jetee;
    // A card without a deletion date is still listed, only without the "Supprimée" badge, which is
    // why that badge is counted once below.
    sans_date.supprime_le.reset();
    auto corbeille = html_cartes_corbeille({jetee, sans_date});
    // Un seul saut de ligne entre deux cartes, aucun ajouté après la dernière.
    EXPECT_EQ(corbeille,
              html_cartes_corbeille({jetee}) + "\n" + html_cartes_corbeille({sans_date}));
    // The badge shows only day and month; the year and time are kept for the tooltip.
    EXPECT_NE(corbeille.find("<div class=\"carte__possede carte__supprimee\" title=\"Mise à la "
                             "corbeille le 03/03/2026 à 14:07\">Supprimée le 03/03</div>"),
              std::string::npos);
    EXPECT_EQ(occurrences(corbeille, "carte__supprimee"), 1u);
}
