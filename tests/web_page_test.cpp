#include <gtest/gtest.h>

#include <string>

#include "outils/collection_temporaire.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_web.hpp"
#include "outils/images_essai.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"

namespace web = tessilombe::web;
using tests::ReponseWeb;

namespace {

const std::string ADRESSE = "https://exemple.test/article";

std::string meta(const std::string& cle, const std::string& valeur) {
    return "<meta property='" + cle + "' content='" + valeur + "'>";
}

web::InfosPage lire(const std::string& tete, const std::string& corps,
                    const web::LimitesPage& limites = {}) {
    return web::lire_page("<html><head>" + tete + "</head><body>" + corps + "</body></html>",
                          ADRESSE, std::nullopt, limites);
}

// Un paragraphe d'exactement `longueur` caractères, sans point qui le couperait.
std::string paragraphe(const std::string& debut, std::size_t longueur) {
    return debut + std::string(longueur - debut.size(), 'x');
}

}  // namespace

TEST(LirePage, TitreSansLeNomDuSite) {
    struct Cas {
        std::string tete;
        std::string corps;
        std::string titre;
    };
    const Cas cas[] = {
        {meta("og:title", "Tour Eiffel \u2014 Wikip\u00E9dia"), "", "Tour Eiffel"},
        {meta("og:title", "Paris | WIKIPEDIA, the free encyclopedia"), "", "Paris"},
        {meta("og:title", "Wikip\u00E9dia"), "", "Wikip\u00E9dia"},
        {meta("twitter:title", "Gazouillis") + "<title>Balise</title>", "<h1>Grand</h1>",
         "Gazouillis"},
        {"<title>Balise</title>", "<h1>Grand &amp; fort</h1>", "Grand & fort"},
        {"<title>Balise - Wikipedia</title>", "", "Balise"},
        {"", "", ""},
    };
    for (const Cas& c : cas) EXPECT_EQ(lire(c.tete, c.corps).titre, c.titre) << c.tete;

    web::LimitesPage court;
    court.max_titre = 12;
    std::string titre = lire(meta("og:title", "Un titre beaucoup trop long"), "", court).titre;
    EXPECT_EQ(titre, "Un titre\u2026");
}

TEST(LirePage, DescriptionDesParagraphesDuContenu) {
    std::string dehors =
        "<p>" + paragraphe("Dehors et bien plus long que les autres ", 80) + "</p>";
    std::string corps = dehors + "<main><p>" + paragraphe("Trop court ", 39) + "</p>";
    for (int i = 1; i <= 7; ++i)
        corps += "<p>" + paragraphe("Numero " + std::to_string(i), 40) + "</p>";
    corps += "</main>";
    web::LimitesPage limites;
    limites.nb_phrases = 1;
    web::InfosPage infos = lire("", corps, limites);
    std::string attendu;
    for (int i = 1; i <= 6; ++i)
        attendu += (i == 1 ? "" : " ") + paragraphe("Numero " + std::to_string(i), 40);
    EXPECT_EQ(infos.description, attendu);

    // Sans paragraphe du contenu assez long, ceux d'ailleurs servent.
    EXPECT_EQ(lire("", dehors + "<main><p>court</p></main>").description,
              paragraphe("Dehors et bien plus long que les autres ", 80));
}

TEST(LirePage, SousTitreEtDescriptionDeLaMetaDescription) {
    std::string deux = meta("og:description", "Premi\u00E8re phrase. Seconde phrase.");
    web::InfosPage infos = lire(deux, "<p>court</p>");
    EXPECT_EQ(infos.description, "Premi\u00E8re phrase. Seconde phrase.");
    EXPECT_EQ(infos.sous_titre, "Premi\u00E8re phrase.");

    // Une seule phrase : sous-titre et description seraient égaux, le sous-titre se tait.
    infos = lire(meta("description", "Une seule phrase."), "");
    EXPECT_EQ(infos.description, "Une seule phrase.");
    EXPECT_EQ(infos.sous_titre, "");

    // La description courte de la page passe avant la méta description.
    infos = lire(deux, "<div class='shortdescription'>Courte</div>");
    EXPECT_EQ(infos.sous_titre, "Courte");
}

TEST(LirePage, ImagePrincipale) {
    struct Cas {
        std::string nom;
        std::string tete;
        std::string corps;
        std::optional<std::string> image;
    };
    const Cas cas[] = {
        {"relative, contre l'adresse finale", meta("og:image", "/img/a.jpg"), "",
         "https://exemple.test/img/a.jpg"},
        {"refusées puis la suivante",
         meta("og:image:secure_url", "https://exemple.test/logo.SVG?v=2") +
             meta("og:image", "data:image/png;base64,AAAA") +
             meta("twitter:image", "https://exemple.test:8080/a.jpg") +
             meta("twitter:image:src", "https://[exemple.test/a.jpg") +
             "<link rel='image_src' href=' //cdn.exemple.test/b.jpg '>",
         "", "https://cdn.exemple.test/b.jpg"},
        {"dans le contenu : largeur 150 au moins ou inconnue", "",
         "<main><img src='petite.jpg' width='120'><img src='pourcent.jpg' width='100%'></main>",
         "https://exemple.test/pourcent.jpg"},
        {"hors du contenu : largeur 300 déclarée", "",
         "<img src='sans.jpg'><img src='etroite.jpg' width='299'><img src='large.jpg' "
         "width='300'>",
         "https://exemple.test/large.jpg"},
        {"aucune", "", "<img src='sans.jpg'>", std::nullopt},
    };
    for (const Cas& c : cas) EXPECT_EQ(lire(c.tete, c.corps).image, c.image) << c.nom;
}

TEST(LirePage, PageVideEtAdresse) {
    web::InfosPage infos = web::lire_page("", ADRESSE);
    EXPECT_EQ(infos.titre, "");
    EXPECT_EQ(infos.sous_titre, "");
    EXPECT_EQ(infos.description, "");
    EXPECT_EQ(infos.image, std::nullopt);
    EXPECT_EQ(infos.url, ADRESSE);
}

class ChargerPage : public ::testing::Test {
  protected:
    tests::CollectionTemporaire collection{tests::CollectionTemporaire::Schema::Non};
    tests::FauxWeb serveur;
    tests::ReseauEssai reseau{serveur.reseau({{"exemple.test", {"93.184.216.34"}},
                                              {"autre.test", {"93.184.216.35"}},
                                              {"interne.exemple.test", {"10.0.0.7"}}})};
};

TEST_F(ChargerPage, PageEtImageRangeeApresRedirection) {
    std::string png = tests::entete_png(640, 480, 100);
    serveur.servir("exemple.test", "/", ReponseWeb::redirection(301, "https://autre.test/page"));
    serveur.servir(
        "autre.test", "/page",
        ReponseWeb::page("<head>" + meta("og:title", "Titre") + meta("og:image", "/img/a.png") +
                         "</head><p>" + paragraphe("Un texte ", 50) + "</p>"));
    serveur.servir("autre.test", "/img/a.png", ReponseWeb::page(png, "image/png"));

    web::InfosPage infos = web::charger("  https://exemple.test/  ");
    EXPECT_EQ(infos.url, "https://autre.test/page");
    EXPECT_EQ(infos.titre, "Titre");
    EXPECT_EQ(infos.description, paragraphe("Un texte ", 50));
    ASSERT_TRUE(infos.image);
    EXPECT_TRUE(tessilombe::images::adresse_locale_valide(*infos.image));
    EXPECT_EQ(tests::lire_fichier(*tessilombe::images::chemin(
                  *tessilombe::images::nom_depuis_adresse(*infos.image))),
              png);
    EXPECT_TRUE(infos.avertissements.empty());
}

TEST_F(ChargerPage, LesEchecsDeLImageDeviennentDesAvertissements) {
    const std::string texte = "<p>" + paragraphe("Un texte ", 50) + "</p>";
    struct Cas {
        std::string image;
        ReponseWeb reponse;
        std::string avertissement;
    };
    ReponseWeb lourde =
        ReponseWeb::page(std::string(tessilombe::images::TAILLE_MAX + 1, 'x'), "image/png");
    ReponseWeb absente = ReponseWeb::page("", "image/png");
    absente.statut = 404;
    const Cas cas[] = {
        {"https://exemple.test/lourde.png", lourde,
         "image trouvée mais non récupérée : le contenu est trop gros"},
        {"https://interne.exemple.test/a.png", ReponseWeb::page("", "image/png"),
         "image trouvée mais non récupérée : cette adresse n'est pas un site public d'Internet : "
         "ordinateur local et réseau local sont refusés"},
        {"https://exemple.test/absente.png", absente,
         "image trouvée mais non récupérée : réponse HTTP 404"},
        {"https://exemple.test/page.png", ReponseWeb::page("<p>pas une image</p>", "image/png"),
         "image trouvée mais non récupérée : format d'image non accepté (JPEG, PNG, GIF ou WebP "
         "seulement)"},
    };
    for (const Cas& c : cas) {
        serveur.servir("exemple.test", "/p",
                       ReponseWeb::page("<head>" + meta("og:title", "T") +
                                        meta("og:image", c.image) + "</head>" + texte));
        serveur.servir("", c.image.substr(c.image.find('/', 8)), c.reponse);
        web::InfosPage infos = web::charger("https://exemple.test/p");
        EXPECT_EQ(infos.image, std::nullopt) << c.image;
        EXPECT_EQ(infos.avertissements, std::vector<std::string>{c.avertissement}) << c.image;
        EXPECT_EQ(infos.titre, "T");
    }
}

TEST_F(ChargerPage, PageVideLesTroisAvertissementsDansLOrdre) {
    serveur.servir("exemple.test", "/vide", ReponseWeb::page(""));
    web::InfosPage infos = web::charger("https://exemple.test/vide");
    const std::vector<std::string> attendus = {
        "aucune image principale trouvée sur cette page", "aucun titre trouvé : écris-le toi-même",
        "aucun texte trouvé : écris la description toi-même"};
    EXPECT_EQ(infos.avertissements, attendus);
    EXPECT_EQ(infos.image, std::nullopt);
}

TEST_F(ChargerPage, UnePageIllisiblePasseTelleQuelle) {
    serveur.servir("exemple.test", "/image.png", ReponseWeb::page("PNG", "image/png"));
    try {
        web::charger("https://exemple.test/image.png");
        FAIL() << "une image n'est pas une page";
    } catch (const web::ValeurInvalide& refus) {
        EXPECT_STREQ(refus.what(),
                     "contenu de type « image/png » : ce n'est pas une page web lisible");
    }
    EXPECT_THROW(web::charger("http://192.168.1.1/"), web::AdresseRefusee);
}

TEST_F(ChargerPage, UnSiteEnErreurOuMuetEstUnRefus502) {
    // Le certificat du faux serveur ne couvre pas ailleurs.test : la connexion échoue.
    tests::ReseauEssai ailleurs{serveur.reseau(
        {{"exemple.test", {"93.184.216.34"}}, {"ailleurs.test", {"93.184.216.40"}}})};
    const std::pair<std::string, std::string> cas[] = {
        {"https://exemple.test/absente", "le site répond une erreur (404)"},
        {"https://ailleurs.test/", "le site est injoignable ou trop lent"},
    };
    for (const auto& [adresse, phrase] : cas) {
        try {
            web::charger(adresse);
            ADD_FAILURE() << adresse;
        } catch (const tessilombe::Refus& refus) {
            EXPECT_EQ(refus.statut(), 502) << adresse;
            EXPECT_EQ(refus.what(), phrase);
        }
    }
}
