#include <gtest/gtest.h>

#include <string>

#include "tessilombe/web.hpp"

using tessilombe::web::ImagePage;
using tessilombe::web::LecteurPage;
using tessilombe::web::ParagraphePage;

namespace {

LecteurPage lecteur_de(const std::string& html) {
    LecteurPage lecteur;
    lecteur.lire(html);
    return lecteur;
}

}  // namespace

TEST(LecteurPage, TitreSeulDansLaTete) {
    LecteurPage l = lecteur_de("<html><head><title> Le  titre </title></head></html>");
    EXPECT_EQ(l.titre_balise, "Le titre");
    EXPECT_EQ(l.h1, "");
    EXPECT_EQ(l.courte, "");
    EXPECT_TRUE(l.meta.empty());
    EXPECT_TRUE(l.paragraphes.empty());
    EXPECT_TRUE(l.images.empty());
    EXPECT_EQ(l.image_rel, std::nullopt);
}

TEST(LecteurPage, MetasEtLiensImage) {
    LecteurPage l = lecteur_de(
        "<head><meta property='og:title' content='Premier'>"
        "<meta property='OG:TITLE' content='Second'>"
        "<meta name='description'><meta name='description' content='La description'>"
        "<meta property='og:image' name='twitter:image' content='a.jpg'>"
        "<meta name='vide' content=''>"
        "<link rel='Image_Src icon' href='un.jpg'><link rel='image_src' href='deux.jpg'>"
        "</head><body><svg><meta property='og:site_name' content='dans le svg'></svg></body>");
    EXPECT_EQ(l.meta.at("og:title"), "Premier");
    EXPECT_EQ(l.meta.at("description"), "La description");
    EXPECT_EQ(l.meta.at("og:image"), "a.jpg");
    EXPECT_FALSE(l.meta.contains("twitter:image"));
    EXPECT_EQ(l.meta.at("vide"), "");
    EXPECT_EQ(l.meta.at("og:site_name"), "dans le svg");
    EXPECT_EQ(l.image_rel, "deux.jpg");
}

TEST(LecteurPage, ImagesEtLeurPlace) {
    LecteurPage l = lecteur_de(
        "<body><img src='' data-src='paresseuse.jpg' width='300'>"
        "<nav><img src='nav.png'></nav><footer><img src='pied.png'></footer>"
        "<aside><img src='cote.png'></aside>"
        "<article><img src='dedans.jpg' width='300px'><img src='large.jpg' width=''></article>"
        "<img src='apres.jpg' width='12345678901234567890'></body>");
    const std::vector<ImagePage> attendues = {{"paresseuse.jpg", false, 300},
                                              {"dedans.jpg", true, std::nullopt},
                                              {"large.jpg", true, std::nullopt},
                                              {"apres.jpg", false, std::nullopt}};
    EXPECT_EQ(l.images, attendues);
}

TEST(LecteurPage, ParagraphesDansOuHorsDuContenu) {
    LecteurPage l = lecteur_de(
        "<body><p>Dehors</p><main><p>Dans main</p></main><article><p>Dans article</p></article>"
        "<div role='main'><p>Dans le r\u00F4le</p></div><p></p>"
        "<p>Avec <button>bouton</button><script>code()</script><style>p{}</style>fin</p>"
        "<p role='main'>Les deux</p></body>");
    const std::vector<ParagraphePage> attendus =
        {{"Dehors", false},           {"Dans main", true}, {"Dans article", true},
         {"Dans le r\u00F4le", true}, {"", false},         {"Avec fin", false},
         {"Les deux", false}};  // la zone se ferme avant que le paragraphe ne soit rangé
    EXPECT_EQ(l.paragraphes, attendus);
}

TEST(LecteurPage, ParagrapheResteOuvertEtFinOrpheline) {
    // Un <p> ouvert pendant la lecture d'un autre se fond dans le premier.
    LecteurPage fondu = lecteur_de("<body><div><p>un<p>deux</div><p>trois</p></body>");
    ASSERT_FALSE(fondu.paragraphes.empty());
    EXPECT_EQ(fondu.paragraphes.front().texte, "undeux");

    // Une balise de fin qui ne ferme rien ferme tout : le contenu et les zones ignorées
    // retombent à zéro et le paragraphe en cours se termine.
    LecteurPage orpheline = lecteur_de(
        "<body><main><nav><p>cache</p><div><p>lu</span>apres<p>hors</p></div></nav></main>"
        "<img src='x.jpg'></body>");
    const std::vector<ParagraphePage> attendus = {{"hors", false}};
    EXPECT_EQ(orpheline.paragraphes, attendus);
    ASSERT_EQ(orpheline.images.size(), 1u);
    EXPECT_FALSE(orpheline.images[0].dans_contenu);
}

TEST(LecteurPage, TitresEtDescriptionCourte) {
    LecteurPage l = lecteur_de(
        "<head><title>Titre du document</title></head><body><h1>  </h1><h1>Vrai titre</h1>"
        "<h1>Autre</h1><div class='x shortdescription'>Courte <b>description</div>"
        "<div class='shortdescription'>Seconde</div>"
        "<svg><title>Titre du dessin</title></svg></body>");
    EXPECT_EQ(l.h1, "Vrai titre");
    EXPECT_EQ(l.courte, "Courte description");
    EXPECT_EQ(l.titre_balise, "Titre du dessin");
}

TEST(LecteurPage, CeQuiResteOuvertNEstPasRecueilli) {
    LecteurPage l = lecteur_de("<head><title>Titre<body><h1>Grand<p>Paragraphe");
    EXPECT_EQ(l.titre_balise, "");
    EXPECT_EQ(l.h1, "");
    EXPECT_TRUE(l.paragraphes.empty());

    // Une tête jamais fermée n'empêche pas de lire le corps.
    LecteurPage tete =
        lecteur_de("<html><head><title>T</title><body><p>Corps lu</p></body></html>");
    ASSERT_EQ(tete.paragraphes.size(), 1u);
    EXPECT_EQ(tete.paragraphes[0].texte, "Corps lu");
}

TEST(LecteurPage, BaliseAutoFermanteEtReferences) {
    LecteurPage l = lecteur_de("<body><p/>apr\u00E8s<p>caf&eacute; &amp; th&#233;</p></body>");
    ASSERT_EQ(l.paragraphes.size(), 2u);
    EXPECT_EQ(l.paragraphes[0].texte, "");
    EXPECT_EQ(l.paragraphes[1].texte, "caf\u00E9 & th\u00E9");
}

namespace {

std::string repete(std::string_view morceau, std::size_t fois) {
    std::string texte;
    texte.reserve(morceau.size() * fois);
    for (std::size_t i = 0; i < fois; ++i) texte += morceau;
    return texte;
}

std::string numerotes(std::string_view avant, std::string_view apres, std::size_t fois) {
    std::string texte;
    for (std::size_t i = 0; i < fois; ++i)
        texte += std::string(avant) + std::to_string(i) + std::string(apres);
    return texte;
}

const std::string DEBUT = "<title>Titre</title><p>Avant</p>";

}  // namespace

// Des pages faites pour épuiser la pile ou le temps (quelques minutes chacune sans borne) : la
// lecture s'arrête à la borne et garde ce qui précède.
TEST(LecteurPage, UnePageTropImbriqueeOuTropChargeeEstLueJusquASaBorne) {
    struct Cas {
        const char* nom;
        std::string corps;
    };
    const Cas cas[] = {
        {"divisions", repete("<div>", 400'000)},
        {"gras", repete("<b>", 300'000)},
        {"cellules", repete("<table><tr><td>", 100'000)},
        {"mise en forme mal imbriquée", repete("<b><div></b>", 100'000)},
        {"mises en forme restées actives", numerotes("<div><b a", "></div>x", 50'000)},
        {"attributs", "<div " + numerotes(" a", "", 200'000) + ">"},
        {"fins orphelines au fond", repete("<div>", 500) + repete("</x>", 500'000)},
        {"options", repete("<optgroup>", 300'000)},
    };
    for (const auto& c : cas) {
        LecteurPage l = lecteur_de(DEBUT + c.corps + "<p>Après</p>");
        EXPECT_EQ(l.titre_balise, "Titre") << c.nom;
        ASSERT_FALSE(l.paragraphes.empty()) << c.nom;
        EXPECT_EQ(l.paragraphes[0].texte, "Avant") << c.nom;
    }
}

TEST(LecteurPage, LaBorneNeCoupePasUnePageOrdinaire) {
    // Des dizaines de niveaux, des paragraphes et des cellules jamais fermés, et un script plein
    // de « < » qui ne sont pas des balises : tout est lu.
    std::string script =
        "<script>" + repete("if (a <b && c<d) { x = '<div a b c d e f'; }", 20'000) + "</script>";
    std::string page = DEBUT + script + repete("<div>", 60) + repete("<p>x", 50'000) + "<table>" +
                       repete("<tr><td><font color=red>y", 20'000) + "</table>" +
                       repete("</div>", 60) + "<p>Fin</p>";
    LecteurPage l = lecteur_de(page);
    ASSERT_EQ(l.paragraphes.size(), 3u);
    // Le paragraphe resté ouvert recueille aussi le texte des cellules, jusqu'à la fin d'un bloc.
    EXPECT_EQ(l.paragraphes[1].texte, std::string(50'000, 'x') + std::string(20'000, 'y'));
    EXPECT_EQ(l.paragraphes[2].texte, "Fin");
}

// Le découpage des balises : ce que le source écrit, et rien de ce qu'un commentaire, une valeur
// d'attribut ou un texte brut contient.
TEST(LecteurPage, LeDecoupageSuitLesBalisesTellesQuEcrites) {
    struct Cas {
        const char* nom;
        std::string html;
        std::vector<ParagraphePage> attendus;
    };
    const Cas cas[] = {
        {"commentaire", "<p>a<!-- <p>cache</p> -->b</p>", {{"ab", false}}},
        {"chevron dans une valeur", "<p title='x > y'>lu</p>", {{"lu", false}}},
        {"casse et blancs", "<P CLASS=a>Haut</P ><p>bas</p\t>", {{"Haut", false}, {"bas", false}}},
        {"titre en texte échappable", "<title>a <p>b</p> &amp;</title><p>c</p>", {{"c", false}}},
        {"balise inachevée au bout",
         "<p>lu</p><p>perdu</p><img src='x",
         {{"lu", false}, {"perdu", false}}},
        {"fin inachevée au bout", "<p>ouvert</p", {}},
        {"déclaration et instruction", "<!DOCTYPE html><?xml x?><p>lu</p>", {{"lu", false}}},
        {"chevron seul", "<p>a < b <3</p>", {{"a < b <3", false}}},
        {"style brut", "<p>x<style>p>a{}</p></style>y</p>", {{"xy", false}}},
    };
    for (const Cas& c : cas) EXPECT_EQ(lecteur_de(c.html).paragraphes, c.attendus) << c.nom;

    LecteurPage titre = lecteur_de("<title>a <b>c</b> &amp; d</title>");
    EXPECT_EQ(titre.titre_balise, "a <b>c</b> & d");
    // Un attribut répété : la dernière valeur l'emporte ; sans valeur, il vaut le texte vide.
    LecteurPage metas = lecteur_de(
        "<meta property=og:title property=og:image content=\"L&#39;image\">"
        "<meta name=vide content>");
    EXPECT_EQ(metas.meta.at("og:image"), "L'image");
    EXPECT_EQ(metas.meta.at("vide"), "");
}
