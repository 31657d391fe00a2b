// Les images des articles contre le faux Wikipédia : la requête suivie jusqu'au bout et ses
// fusions, les deux sources facultatives, la liste d'un article (trois sources, lots de 40,
// fichiers écartés et leurs raisons, images mineures, 600 s de mémoire), la tête d'un GIF lue par
// plages, la vérification d'une liste d'adresses et le marquage des cartes.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "outils/essai_articles.hpp"
#include "outils/essai_wikipedia.hpp"
#include "outils/gif_essai.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/essais.hpp"
#include "tessilombe/wikipedia/images.hpp"

using namespace tessilombe;
using tests::API;
using tests::ReponseScriptee;
using tests::RequeteRecue;
using tests::Route;
using Json = nlohmann::ordered_json;

namespace {

// COMMONS is built from ORIGINE_UPLOAD, and constants of one source file are initialised from top
// to bottom, so this order has to stay.
const std::string ORIGINE_UPLOAD = "https://upload.wikimedia.org";
const std::string COMMONS = ORIGINE_UPLOAD + "/wikipedia/commons";

// Image bytes may include zeros and sequences that are not UTF-8, which a JSON string cannot carry
// when dumped. The binary type keeps them as they are inside the model.
Json binaire(const std::string& octets) {
    return Json::binary(std::vector<std::uint8_t>(octets.begin(), octets.end()));
}

// gzip de blocs « stockés » : un vrai flux que tout décodeur lit, sans bibliothèque.
std::string gzip(const std::string& donnees) {
    // Table for the checksum of the gzip trailer: entry i is the byte i after eight shift steps,
    // which lets the loop below handle one whole byte per turn.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // Starting from all ones and inverting at the end are both part of the CRC-32 that gzip
    // expects. Without either, a decoder would reject the stream as corrupt.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char octet : donnees) crc = table[(crc ^ octet) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    // gzip stores its numbers with the low byte first: 0x1234 on two bytes gives 34 then 12.
    auto petit_boutiste = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    auto taille = static_cast<std::uint32_t>(donnees.size());
    // The explicit length 10 is needed because the header contains zero bytes, at which a plain C
    // string would stop. One final stored block follows, with its length and the complement of
    // that length on 16 bits, so the data must not exceed 65,535 bytes. The checksum and the
    // uncompressed size close the stream.
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + "\x01" +
           petit_boutiste(taille, 2) + petit_boutiste(~taille & 0xFFFF, 2) + donnees +
           petit_boutiste(crc, 4) + petit_boutiste(taille, 4);
}

// Un GIF dont la seconde image commence après `position` octets : une image, puis des
// extensions de commentaire pour remplir, puis la seconde image.
std::string gif_anime_a(std::size_t position) {
    // Each filler block takes 3 + 255 + 1 = 259 bytes: the comment marker with a sub-block size of
    // 255, the text, then the zero that ends the extension. The loop adds whole blocks, so the
    // second image starts at the requested position or up to 258 bytes after it.
    std::string octets =
        tests::gif::tete() + tests::gif::descripteur() + tests::gif::donnees_image();
    while (octets.size() < position) octets += "\x21\xFE\xFF" + std::string(255, 'c') + '\0';
    return octets + tests::gif::descripteur() + tests::gif::donnees_image() + tests::gif::FIN;
}

class Images : public tests::AvecFauxWikipedia {
  protected:
    std::vector<RequeteRecue> recues(const Route& route) { return tests::recues(serveur(), route); }
    // Selects API requests by prop or by action, because a page rendering is recognised by
    // action=parse while its prop is text. The order of reception is kept, which the tests on
    // batches and pauses rely on.
    std::vector<RequeteRecue> action(std::string_view prop) {
        std::vector<RequeteRecue> choisies;
        for (auto& r : recues(API))
            if (r.parametre("prop") == prop || r.parametre("action") == prop)
                choisies.push_back(std::move(r));
        return choisies;
    }
    std::vector<RequeteRecue> televersements() { return recues({tests::HOTE_UPLOAD, "/*"}); }
    // States the whole model at once: the wiki goes under "fr", and omitting the second argument
    // means an empty set of uploaded files.
    void modele(Json wiki, Json televersements = Json::object()) {
        serveur().definir_modele(
            {{"wikis", {{"fr", std::move(wiki)}}}, {"televersements", std::move(televersements)}});
    }
};

// --- Requête suivie ------------------------------------------------------------------------

TEST_F(Images, LesSuitesSontFusionneesEtLeursParametresCumules) {
    // Three replies form one result. Page 5 comes back in the first two, so its imageinfo lists
    // must be joined and its new field added. The normalized pair counts as a redirection, just
    // like the redirects pair of the second reply.
    Json premiere = {
        {"continue", {{"iicontinue", "x"}, {"continue", "||"}}},
        {"query",
         {{"normalized", {{{"from", "File:a.gif"}, {"to", "Fichier:A.gif"}}}},
          {"pages", {{"5", {{"title", "Fichier:A.gif"}, {"imageinfo", {{{"n", 1}}}}}}}}}}};
    Json seconde = {
        {"continue", {{"imcontinue", "y"}, {"continue", "-||"}}},
        {"query",
         {{"redirects", {{{"from", "Fichier:A.gif"}, {"to", "Fichier:B.gif"}}}},
          {"pages",
           {{"5", {{"title", "Fichier:A.gif"}, {"imageinfo", {{{"n", 2}}}}, {"taille", 9}}},
            {"8", {{"pageid", 8}, {"images", 3}}}}}}}};
    // Having no continue block, this reply ends the sequence. Page -1 has no title and is filed
    // under its key; entry 9 is not an object and is dropped.
    Json troisieme = {{"query", {{"pages", {{"-1", {{"ns", 6}, {"missing", ""}}}, {"9", "x"}}}}}};
    serveur().scripter(tests::ROUTE_API_FR,
                       {ReponseScriptee::json(200, premiere), ReponseScriptee::json(200, seconde),
                        ReponseScriptee::json(200, troisieme)});

    const wikipedia::Parametres params = {{"action", "query"}, {"titles", "File:a.gif"}};
    wikipedia::ReponseComplete reponse = wikipedia::appeler_api_complet(params);

    EXPECT_EQ(reponse.pages["Fichier:A.gif"]["imageinfo"], Json::parse(R"([{"n":1},{"n":2}])"));
    EXPECT_EQ(reponse.pages["Fichier:A.gif"]["taille"], 9);
    EXPECT_EQ(reponse.pages["8"]["images"], 3);
    EXPECT_TRUE(reponse.pages.contains("-1"));
    EXPECT_FALSE(reponse.pages.contains("9"));
    EXPECT_EQ(reponse.redirections, (wikipedia::Redirections{{"File:a.gif", "Fichier:A.gif"},
                                                             {"Fichier:A.gif", "Fichier:B.gif"}}));
    // The third request must still carry iicontinue from the first reply, although the second did
    // not repeat it. The continue parameter, present in both, takes the latest value.
    auto envoyees = recues(API);
    ASSERT_EQ(envoyees.size(), 3u);
    EXPECT_EQ(envoyees[2].parametre("iicontinue"), "x");
    EXPECT_EQ(envoyees[2].parametre("imcontinue"), "y");
    EXPECT_EQ(envoyees[2].parametre("continue"), "-||");
}

TEST_F(Images, UneSuiteSansFinSArreteADixReponses) {
    // The reply asks for a continuation without end. Each one adds a single element to list l, so
    // a size of 10 shows that ten replies were merged and that reaching the bound raises no error.
    serveur().toujours(tests::ROUTE_API_FR,
                       ReponseScriptee::json(
                           200, {{"continue", {{"c", "1"}}},
                                 {"query", {{"pages", {{"1", {{"title", "T"}, {"l", {1}}}}}}}}}));
    EXPECT_EQ(wikipedia::appeler_api_complet({{"action", "query"}}).pages["T"]["l"].size(), 10u);
    EXPECT_EQ(recues(API).size(), 10u);
    serveur().vider_journal();
    // A bound of 0 sends nothing and gives an empty result. The log was emptied just before, so
    // the ten earlier requests do not count.
    EXPECT_TRUE(wikipedia::appeler_api_complet({{"action", "query"}}, 0).pages.empty());
    EXPECT_TRUE(recues(API).empty());
}

TEST_F(Images, LEchecDUneSuiteFaitEchouerTouteLaRequete) {
    // The first reply is valid and announces a continuation, which then fails. The error must come
    // out instead of a partial result that the caller could take for a complete one.
    serveur().scripter(tests::ROUTE_API_FR,
                       {ReponseScriptee::json(200, {{"continue", {{"c", "1"}}}}),
                        ReponseScriptee::texte(500, "panne")});
    EXPECT_THROW(wikipedia::appeler_api_complet({{"action", "query"}}), wikipedia::ErreurHttp);
}

// --- Sources --------------------------------------------------------------------------------

TEST_F(Images, LaPageRendueDonneSesImagesDansLOrdreSansDoublon) {
    // The same file appears as a link, as a source, in two srcset sizes and as a File: link with a
    // space, yet must give one title. In a thumbnail address the name comes from the folder before
    // the last segment, not from 330px-Vieux_moulin.jpg.
    const std::string moulin =
        "//upload.wikimedia.org/wikipedia/commons/thumb/4/4f/Vieux_moulin.jpg/";
    const std::string html =
        "<a href=\"/wiki/Fichier:Vieux_moulin.jpg\"><img src=\"" + moulin +
        "330px-Vieux_moulin.jpg\" srcset=\"" + moulin + "500px-Vieux_moulin.jpg 1.5x, " + moulin +
        "660px-Vieux_moulin.jpg 2x\"></a>"
        "<a href=\"./File:Vieux moulin.jpg\">x</a>"
        "<a href=\"./File:Pont_d%C3%A9truit.png?uselang=fr\">pont</a>"
        "<div style=\"background:url(https://upload.wikimedia.org/wikipedia/commons/a/ab/"
        "Fond_(ancien).png);\"></div>"
        "<a href=\"./Datei:Fremd.jpg\">y</a><a href=\"/wiki/Image:Sans_extension\">z</a>"
        "<a href=\"/wiki/File:Trop.longue\">z</a><a href=\"/wiki/File:A.b#x\">z</a>";
    modele({{"pages",
             {{{"title", "Moulin"}, {"html", html}},
              {{"title", "Texte"},
               {"html", "<a href=\"/wiki/File:T.jpg\">"},
               {"html_en_texte", true}}}},
            {"redirects", {{"Ancien moulin", "Moulin"}}}});

    // Titles are brought to one form: the File: prefix, spaces for underscores, %C3%A9 decoded to
    // é, the query cut off. The last four links give nothing: a Datei: prefix, a name without
    // extension, the extension "longue", and a name followed by a fragment.
    EXPECT_EQ(wikipedia::titres_page_html("Ancien moulin"),
              (std::vector<std::string>{"File:Vieux moulin.jpg", "File:Pont détruit.png",
                                        "File:Fond (ancien).png"}));
    // The title is sent as asked and redirects=1 leaves the redirection to the server. Using at(0)
    // makes an empty log fail the test through an exception instead of reading out of bounds.
    auto envoyee = action("parse").at(0);
    EXPECT_EQ(envoyee.requete, (tests::Paires{{"action", "parse"},
                                              {"page", "Ancien moulin"},
                                              {"prop", "text"},
                                              {"format", "json"},
                                              {"redirects", "1"},
                                              {"disableeditsection", "1"},
                                              {"disabletoc", "1"},
                                              {"disablelimitreport", "1"}}));
    EXPECT_EQ(wikipedia::titres_page_html("Texte"), std::vector<std::string>{"File:T.jpg"});
    EXPECT_TRUE(wikipedia::titres_page_html("Inconnu").empty());
    // One reply is used per turn of the loop: an HTTP error, a body that is not JSON, and a text
    // field of the wrong type. This source is optional, so each gives an empty list rather than an
    // exception.
    serveur().scripter(
        tests::ROUTE_API_FR,
        {ReponseScriptee::texte(500, "panne"), ReponseScriptee::texte(200, "pas du JSON"),
         ReponseScriptee::json(200, {{"parse", {{"text", 3}}}})});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wikipedia::titres_page_html("Moulin").empty());
}

TEST_F(Images, LAdresseDecoupeePerdCeQuiNeLuiAppartientPas) {
    // Trailing punctuation from the surrounding CSS or list is removed, while the parentheses in
    // Vue_(1902).jpg belong to the name and stay. An address made of nothing but such characters
    // becomes empty.
    EXPECT_EQ(wikipedia::nettoyer_adresse("https://u/a/Fond.png);"), "https://u/a/Fond.png");
    EXPECT_EQ(wikipedia::nettoyer_adresse("https://u/a/Vue_(1902).jpg"),
              "https://u/a/Vue_(1902).jpg");
    EXPECT_EQ(wikipedia::nettoyer_adresse("https://u/a/Vue.jpg,"), "https://u/a/Vue.jpg");
    EXPECT_EQ(wikipedia::nettoyer_adresse(",;)"), "");
}

TEST_F(Images, LaListeDesMediasGardeLesImagesEtEncodeLeTitre) {
    modele({{"pages",
             {{{"title", "AC/DC à Lyon"},
               {"media",
                {{{"title", "File:A.jpg"}, {"type", "image"}},
                 {{"title", "File:Clip.webm"}, {"type", "video"}},
                 {{"title", "File:Son.ogg"}, {"type", "audio"}},
                 {{"title", "File:B.jpg"}},
                 "pas un objet",
                 {{"title", 3}},
                 {{"title", "File:A.jpg"}, {"type", "image"}}}}}}}});
    // An entry without a type is kept as an image; video, audio, non-objects and a title that is
    // not text are dropped. A.jpg remains twice, because this function does not remove duplicates:
    // images_article does that when it merges the sources.
    EXPECT_EQ(wikipedia::titres_media_liste("AC/DC à Lyon"),
              (std::vector<std::string>{"File:A.jpg", "File:B.jpg", "File:A.jpg"}));
    auto envoyee = recues({"fr.wikipedia.org", "/api/rest_v1/page/media-list/*"}).at(0);
    // The title must fit in a single path segment, so its slash becomes %2F, unlike in the article
    // address, where AC/DC keeps it.
    EXPECT_EQ(envoyee.chemin, "/api/rest_v1/page/media-list/AC%2FDC_%C3%A0_Lyon");
    EXPECT_TRUE(envoyee.requete.empty());
    EXPECT_TRUE(wikipedia::titres_media_liste("Inconnu").empty());  // 404
}

// --- Liste d'un article ----------------------------------------------------------------------

Json info_image(const std::string& nom, int largeur, int hauteur,
                const std::string& mime = "image/jpeg") {
    // The name goes into the addresses without any encoding, so callers pass it with underscores.
    // The folder is the same for every name and is not derived from it.
    return {{"url", COMMONS + "/1/1a/" + nom},
            {"thumburl", COMMONS + "/thumb/1/1a/" + nom + "/960px-" + nom},
            {"width", largeur},
            {"height", hauteur},
            {"mime", mime}};
}

TEST_F(Images, UnArticleListeChaqueFichierUneFoisDansLOrdreDeLaPage) {
    const std::string html =
        "<img src=\"//upload.wikimedia.org/wikipedia/commons/thumb/1/1a/Vieux_moulin.jpg/"
        "330px-Vieux_moulin.jpg\"><a href=\"/wiki/Fichier:Chant.ogg\">son</a>";
    // Plan.svg has no thumburl, so its addresses must be built from the file address. Flag of Peru
    // and Petit.png are kept as minor, Nouveau nom is reached through a redirection, and the other
    // entries after it each lack something a listed image needs.
    Json fichiers = {
        {"Fichier:Vieux moulin.jpg", info_image("Vieux_moulin.jpg", 800, 600)},
        {"Fichier:Plan.svg",
         {{"url", COMMONS + "/7/7c/Plan.svg"},
          {"width", 300},
          {"height", 200},
          {"mime", "image/svg+xml"}}},
        {"Fichier:Flag of Peru.svg",
         {{"url", COMMONS + "/2/2b/Flag_of_Peru.svg"},
          {"thumburl", COMMONS + "/thumb/2/2b/Flag_of_Peru.svg/960px-Flag_of_Peru.svg.png"},
          {"width", 900},
          {"height", 600},
          {"mime", "image/svg+xml"}}},
        {"Fichier:Nouveau nom.jpg", info_image("Nouveau_nom.jpg", 500, 500)},
        {"Fichier:Carte.bmp", info_image("Carte.bmp", 500, 500, "image/bmp")},
        {"Fichier:Sans type.jpg",
         {{"url", COMMONS + "/3/3c/Sans_type.jpg"}, {"width", 9}, {"height", 9}}},
        {"Fichier:Largeur texte.jpg",
         {{"url", COMMONS + "/4/4d/L.jpg"}, {"width", "12"}, {"height", 9}, {"mime", "image/png"}}},
        {"Fichier:Ailleurs.jpg",
         {{"url", "https://exemple.org/Ailleurs.jpg"},
          {"thumburl", COMMONS + "/thumb/5/5e/Ailleurs.jpg/960px-Ailleurs.jpg"},
          {"width", 500},
          {"height", 500},
          {"mime", "image/jpeg"}}},
        {"Fichier:Petit.png",
         {{"url", COMMONS + "/6/6f/Petit.png"},
          {"width", 39},
          {"height", 400},
          {"mime", "image/png"}}},
        {"Fichier:Sans info.jpg", nullptr},
    };
    modele({{"pages",
             {{{"title", "Moulin"},
               {"html", html},
               {"media", {{{"title", "File:Vieux_moulin.jpg"}}, {{"title", "Fichier:Plan.svg"}}}},
               {"images",
                {"Fichier:Vieux moulin.jpg", "Fichier:Chant.ogg", "Fichier:Flag of Peru.svg",
                 "Fichier:Ancien nom.jpg", "Fichier:Carte.bmp", "Fichier:Sans type.jpg",
                 "Fichier:Largeur texte.jpg", "Fichier:Ailleurs.jpg", "Fichier:Petit.png",
                 "Fichier:Absent.jpg", "Fichier:Sans info.jpg"}}}}},
            {"redirects", {{"Fichier:Ancien nom.jpg", "Fichier:Nouveau nom.jpg"}}},
            {"fichiers", fichiers}});

    // The merge follows the page, then the media list, then the file list. Vieux moulin comes from
    // all three and keeps its first place, Plan.svg comes from the media list, and Ancien nom
    // appears under the name its redirection leads to.
    auto liste = wikipedia::images_article("Moulin");
    std::vector<std::string> noms;
    for (const auto& e : liste) noms.push_back(e.nom);
    EXPECT_EQ(noms, (std::vector<std::string>{"Vieux moulin.jpg", "Plan.svg", "Flag of Peru.svg",
                                              "Nouveau nom.jpg", "Petit.png"}));
    // A JPEG is shown from its original file, even though a 960px thumbnail was offered. An SVG is
    // shown from its PNG rendering at 960px instead; the small version is 330px for both.
    EXPECT_EQ(liste[0].image, COMMONS + "/1/1a/Vieux_moulin.jpg");
    EXPECT_EQ(liste[0].miniature, COMMONS + "/thumb/1/1a/Vieux_moulin.jpg/330px-Vieux_moulin.jpg");
    EXPECT_EQ(liste[1].image, COMMONS + "/thumb/7/7c/Plan.svg/960px-Plan.svg.png");
    EXPECT_EQ(liste[1].miniature, COMMONS + "/thumb/7/7c/Plan.svg/330px-Plan.svg.png");
    EXPECT_EQ(liste[2].image, COMMONS + "/thumb/2/2b/Flag_of_Peru.svg/960px-Flag_of_Peru.svg.png");
    // At 900 by 600 the flag is well clear of the size limits checked in
    // LesSeuilsDesImagesMineures, so its dimensions are not what makes it minor. Petit.png is
    // minor by its width of 39.
    EXPECT_TRUE(liste[2].mineure);
    EXPECT_FALSE(liste[0].mineure);
    EXPECT_TRUE(liste[4].mineure);

    Json sources = wikipedia::sources_images("Moulin");
    // The three counts differ in kind. media leaves out Vieux moulin, already found in the page,
    // while fichiers is the raw list of eleven names, sound file included. Separately, the eleven
    // distinct images split into 5 kept and 6 set aside.
    EXPECT_EQ(sources["page"], 1);
    EXPECT_EQ(sources["media"], 1);
    EXPECT_EQ(sources["fichiers"], 11);
    EXPECT_EQ(sources["total"], 5);
    EXPECT_EQ(sources["nb_ecartees"], 6);
    EXPECT_EQ(sources["ecartees"],
              Json::parse(R"j([["Carte.bmp","format non pris en charge (image/bmp)"],
                              ["Sans type.jpg","format non pris en charge (None)"],
                              ["Largeur texte.jpg","dimensions inconnues"],
                              ["Ailleurs.jpg","adresse du fichier absente ou non Wikimedia"],
                              ["Absent.jpg","Wikimedia ne donne aucune information sur ce fichier"],
                              ["Sans info.jpg","Wikimedia ne donne aucune information sur ce fichier"]])j"));
    auto infos = action("imageinfo");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].parametre("iiprop"), "url|size|mime");
    EXPECT_EQ(infos[0].parametre("iiurlwidth"), "960");
    // The sound file is filtered out before the request, so it takes no place in a batch and does
    // not appear among the rejected files either.
    EXPECT_EQ(infos[0].parametre("titles").value_or("").find("Chant.ogg"), std::string::npos);

    // Relue dans les 600 s : aucune requête, des copies.
    serveur().vider_journal();
    // The caller's list is altered on purpose: if images_article handed out its stored list, the
    // next reading would show the changed name.
    liste[0].nom = "changé";
    EXPECT_EQ(wikipedia::images_article("Moulin")[0].nom, "Vieux moulin.jpg");
    EXPECT_TRUE(recues(API).empty());
    // The memory distinguishes case, so "moulin" is an article that has not been listed and gives
    // an empty object.
    EXPECT_TRUE(wikipedia::sources_images("moulin").empty());
}

TEST_F(Images, LesSeuilsDesImagesMineures) {
    struct Cas {
        int largeur, hauteur;
        bool mineure;
    };
    // Three limits, each tested on both sides. The 39 by 400 image fails on width alone. At width
    // 40, height 249 makes 9,960 pixels and is minor while 250 makes 10,000 and is not; 480 is 12
    // times the width and passes, 481 goes beyond.
    const Cas cas[] = {{39, 400, true},  {40, 400, false}, {40, 249, true},
                       {40, 250, false}, {40, 480, false}, {40, 481, true}};
    Json fichiers = Json::object();
    Json titres = Json::array();
    for (const auto& c : cas) {
        std::string nom =
            "I" + std::to_string(c.largeur) + "x" + std::to_string(c.hauteur) + ".png";
        fichiers["Fichier:" + nom] = info_image(nom, c.largeur, c.hauteur, "image/png");
        titres.push_back("Fichier:" + nom);
    }
    modele({{"pages", {{{"title", "Seuils"}, {"images", titres}}}}, {"fichiers", fichiers}});
    auto liste = wikipedia::images_article("Seuils");
    // The loop below pairs images and cases by index, so a different size must stop the test here.
    // The pairing holds because the titles are pushed in table order and listed in that order.
    ASSERT_EQ(liste.size(), std::size(cas));
    for (std::size_t i = 0; i < liste.size(); ++i)
        EXPECT_EQ(liste[i].mineure, cas[i].mineure) << liste[i].nom;
}

TEST_F(Images, LesFichiersSontDemandesParLotsDeQuaranteAvecUnePauseEntreDeux) {
    auto horloge = horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    Json titres = Json::array();
    // 81 titles make batches of 40, 40 and 1. With 50 images per reply, the file list itself takes
    // two replies, 50 then 31.
    for (int i = 0; i < 81; ++i) titres.push_back("Fichier:N" + std::to_string(i) + ".jpg");
    modele({{"pages", {{{"title", "Gros"}, {"images", titres}}}}, {"images_par_reponse", 50}});

    auto liste = wikipedia::images_article("Gros");
    EXPECT_TRUE(liste.empty());
    auto lots = action("imageinfo");
    ASSERT_EQ(lots.size(), 3u);
    // Titles are joined by a bar, so 39 bars mean 40 titles.
    auto nombre = [](const RequeteRecue& r) {
        std::string t = r.parametre("titles").value_or("");
        return std::count(t.begin(), t.end(), '|') + 1;
    };
    EXPECT_EQ(nombre(lots[0]), 40);
    EXPECT_EQ(nombre(lots[1]), 40);
    EXPECT_EQ(nombre(lots[2]), 1);
    EXPECT_GE(ecart(lots[0].fin, lots[1].debut), 1.0);
    EXPECT_EQ(action("images").size(), 2u);  // une suite par imcontinue
    // The model describes none of these files, so all 81 are set aside. The count stays exact
    // while the detailed list stops at 30 entries.
    EXPECT_EQ(wikipedia::sources_images("Gros")["nb_ecartees"], 81);
    EXPECT_EQ(wikipedia::sources_images("Gros")["ecartees"].size(), 30u);
    EXPECT_EQ(wikipedia::sources_images("Gros")["fichiers"], 81);

    serveur().vider_journal();
    // Without this reset the remembered list would answer and no request would be sent. The limit
    // of 50 files then gives two batches, 40 and 10.
    wikipedia::essais::reinitialiser();
    wikipedia::images_article("Gros", 50);
    EXPECT_EQ(action("imageinfo").size(), 2u);
}

TEST_F(Images, UnArticleSansImageEtUnEchecDeLaListeDesFichiers) {
    modele({{"pages", {{{"title", "Vide"}}}}});
    EXPECT_TRUE(wikipedia::images_article("Vide").empty());
    // An article without images still leaves a record with zero counts, which differs from the
    // empty object given for an article whose listing failed.
    EXPECT_EQ(wikipedia::sources_images("Vide"),
              Json::parse(
                  R"({"page":0,"fichiers":0,"media":0,"total":0,"ecartees":[],"nb_ecartees":0})"));
    EXPECT_TRUE(action("imageinfo").empty());

    // Returning no reply hands the request back to the model, so the failure touches the file list
    // alone.
    serveur().traiter(tests::ROUTE_API_FR,
                      [](const RequeteRecue& r) -> std::optional<ReponseScriptee> {
                          if (r.parametre("prop") == "images")
                              return ReponseScriptee::texte(500, "panne");
                          return std::nullopt;
                      });
    // Unlike the rendered page and the media list, the file list is required: its failure reaches
    // the caller. Nothing is remembered for that article, and the record of the earlier one is
    // intact.
    EXPECT_THROW(wikipedia::images_article("Autre"), wikipedia::ErreurHttp);
    EXPECT_TRUE(wikipedia::sources_images("Autre").empty());
    EXPECT_EQ(wikipedia::sources_images("Vide")["total"], 0);
}

// --- Tête d'un GIF ----------------------------------------------------------------------------

const std::string CHEMIN_GIF = "/wikipedia/commons/a/ab/Chat.gif";
const std::string ADRESSE_GIF = ORIGINE_UPLOAD + CHEMIN_GIF;
// The route and the address share CHEMIN_GIF, so a scripted reply and a file of the model target
// the same path.
const Route ROUTE_GIF{tests::HOTE_UPLOAD, CHEMIN_GIF};

TEST_F(Images, UnPetitFichierCouteUneRequeteAPlage) {
    // Builds a GIF whose first image does not end: one-byte sub-blocks follow one another without
    // the closing zero, and the file is cut at exactly 1,000 bytes. A reader can prove neither a
    // second image nor the end.
    std::string mille = tests::gif::tete() + tests::gif::descripteur() + "\x02";
    while (mille.size() < 1000) mille += std::string(1, '\x01') + "x";
    mille.resize(1000, '\x01');
    modele(Json::object(), {{CHEMIN_GIF, binaire(mille)}});
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), std::nullopt);
    // The file is shorter than the requested range, so it was read whole and a second request
    // could teach nothing more. The range includes both ends: 0 to 262143 is 262,144 bytes.
    auto envoyees = televersements();
    ASSERT_EQ(envoyees.size(), 1u);
    EXPECT_EQ(envoyees[0].entete("Range"), "bytes=0-262143");
    EXPECT_EQ(envoyees[0].entete("User-Agent"), wikipedia::agent());

    serveur().vider_journal();
    modele(Json::object(), {{CHEMIN_GIF, binaire(tests::gif::anime())}});
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), true);
    modele(Json::object(), {{CHEMIN_GIF, binaire(tests::gif::fixe())}});
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), false);
}

TEST_F(Images, UneTeteQuiNeTranchePasEstRelueJusquAQuatreMio) {
    auto horloge = horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    // The local variable horloge does not hide the namespace here, because a name before :: is not
    // looked up among variables.
    const auto depart = horloge::monotone();
    // The second image starts beyond 262,144 bytes, so the first range shows a single image
    // without an end. The second request starts again from byte 0 rather than continuing, and
    // reaches up to 4,194,304 bytes.
    std::string octets = gif_anime_a(300000);
    modele(Json::object(), {{CHEMIN_GIF, binaire(octets)}});
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), true);
    auto envoyees = televersements();
    ASSERT_EQ(envoyees.size(), 2u);
    EXPECT_EQ(envoyees[1].entete("Range"), "bytes=0-4194303");
    // The pause is respected before the first download as well as between the two.
    EXPECT_GE(ecart(depart, envoyees[0].debut), 1.0);
    EXPECT_GE(ecart(envoyees[0].fin, envoyees[1].debut), 1.0);

    // Exactement 262 144 octets sans réponse : la seconde requête décide, même sans verdict.
    serveur().vider_journal();
    // A negative pause counts as none: after two requests the clock has not moved.
    config::appliquer("PAUSE", -1.0);
    const auto sans_pause = horloge::monotone();
    std::string juste = gif_anime_a(400000).substr(0, 262144);
    modele(Json::object(), {{CHEMIN_GIF, binaire(juste)}});
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), std::nullopt);
    EXPECT_EQ(televersements().size(), 2u);
    EXPECT_EQ(ecart(sans_pause, horloge::monotone()), 0.0);
}

TEST_F(Images, LesReponsesQuiNeSuiventPasLaPlage) {
    std::string grand = gif_anime_a(300000);
    struct Cas {
        const char* quoi;
        ReponseScriptee reponse;
        wikipedia::Verdict verdict;
        bool leve;
    };
    // The server ignores the range and sends more than 300,000 bytes. Reading stops after the
    // first 262,144, where the second image is not yet visible, and a full reply does not lead to
    // a second request.
    ReponseScriptee entier = ReponseScriptee::texte(200, grand);
    ReponseScriptee comprime = ReponseScriptee::texte(200, gzip(tests::gif::anime()));
    // The assignment replaces the headers of the text reply as a whole. The expected verdict of
    // true can be reached only if the body is decompressed before its GIF blocks are read.
    comprime.entetes = {{"Content-Type", "image/gif"}, {"Content-Encoding", "gzip"}};
    const Cas cas[] = {
        {"200 sans plage : 256 Kio lus, une requête", entier, std::nullopt, false},
        {"204", ReponseScriptee::texte(204, ""), std::nullopt, false},
        {"404", ReponseScriptee::texte(404, "absent"), std::nullopt, true},
        {"416", ReponseScriptee::texte(416, ""), std::nullopt, true},
        {"gzip", comprime, true, false},
    };
    for (const auto& c : cas) {
        // A reply set with toujours stays in place, so scripts and log are cleared at each case;
        // otherwise the count of one request would include the previous ones.
        serveur().oublier_scripts();
        serveur().vider_journal();
        serveur().toujours(ROUTE_GIF, c.reponse);
        if (c.leve) {
            EXPECT_THROW(wikipedia::gif_anime_telecharge(ADRESSE_GIF), wikipedia::ErreurHttp)
                << c.quoi;
        } else {
            EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), c.verdict) << c.quoi;
        }
        EXPECT_EQ(televersements().size(), 1u) << c.quoi;
    }
}

TEST_F(Images, ChaqueSautDeRedirectionPasseLaGardeAvantDePartir) {
    modele(Json::object(), {{"/wikipedia/commons/b/bc/Chat.gif", binaire(tests::gif::anime())}});
    // The Location has no host and must be resolved against the address that redirected. The
    // target is then fetched, which makes two requests.
    serveur().toujours(ROUTE_GIF, ReponseScriptee::texte(302, "").avec(
                                      "Location", "/wikipedia/commons/b/bc/Chat.gif"));
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), true);
    EXPECT_EQ(televersements().size(), 2u);

    serveur().oublier_scripts();
    serveur().vider_journal();
    serveur().toujours(ROUTE_GIF, ReponseScriptee::texte(302, "").avec(
                                      "Location", "https://exemple.org/Chat.gif"));
    EXPECT_EQ(wikipedia::gif_anime_telecharge(ADRESSE_GIF), std::nullopt);
    // The count covers the requests of all hosts, not just the upload host: the redirection was
    // received, but its target on another host was not contacted. The refusal gives no verdict
    // rather than an error.
    EXPECT_EQ(serveur().requetes().size(), 1u);

    serveur().vider_journal();
    // The same guard applies to the starting address, before any request, and it refuses plain
    // http even on the right host.
    EXPECT_EQ(wikipedia::gif_anime_telecharge("https://exemple.org/Chat.gif"), std::nullopt);
    EXPECT_EQ(wikipedia::gif_anime_telecharge("http://upload.wikimedia.org/a.gif"), std::nullopt);
    EXPECT_TRUE(serveur().requetes().empty());
}

// --- Vérification d'adresses -----------------------------------------------------------------

Json info_gif(Json metadata, Json mime = "image/gif") {
    // A null mime leaves the key out, which reproduces a file whose type is not given.
    Json info = {{"metadata", std::move(metadata)}};
    if (!mime.is_null()) info["mime"] = std::move(mime);
    return info;
}

TEST_F(Images, LesMetadonneesTranchentEtLesTetesCompletentTroisAuPlus) {
    const std::string anime = COMMONS + "/1/1a/Anime.gif";
    const std::string anime_petit = COMMONS + "/thumb/1/1a/Anime.gif/330px-Anime.gif";
    const std::string anime_grand = COMMONS + "/thumb/1/1a/Anime.gif/960px-Anime.gif";
    const std::string fixe = COMMONS + "/2/2b/Fixe.gif";
    const std::string zero = COMMONS + "/2/2b/Zero.gif";
    const std::string sans_type = COMMONS + "/3/3c/Sans_type.gif";
    const std::string png = COMMONS + "/4/4d/Png.gif";
    const std::string ancien = COMMONS + "/5/5e/ancien.gif";
    std::vector<std::string> inconnus;
    Json televerses = Json::object();
    // These three files are animated but absent from the metadata, so their verdict can come only
    // from a download. Three of them are needed to go past the download limit.
    for (int i = 0; i < 3; ++i) {
        std::string chemin = "/wikipedia/commons/9/9f/Inconnu" + std::to_string(i) + ".gif";
        inconnus.push_back(ORIGINE_UPLOAD + chemin);
        televerses[chemin] = binaire(tests::gif::anime());
    }
    // The frame count is given once as a name and value entry in a list, and elsewhere as a plain
    // key, so both shapes are covered.
    modele({{"fichiers",
             {{"Fichier:Anime.gif", info_gif({{{"name", "frameCount"}, {"value", 12}}})},
              {"Fichier:Fixe.gif", info_gif({{"frameCount", 1}})},
              {"Fichier:Zero.gif", info_gif({{"frameCount", 0}})},
              {"Fichier:Sans type.gif", info_gif({{"frameCount", 5}}, nullptr)},
              {"Fichier:Png.gif", info_gif({{"frameCount", 5}}, "image/png")},
              {"Fichier:Nouveau.gif", info_gif({{"frameCount", 3}})}}},
            {"redirects", {{"Fichier:Ancien.gif", "Fichier:Nouveau.gif"}}}},
           televerses);

    std::vector<std::string> adresses = {anime, anime_petit, fixe,        anime_grand,
                                         fixe,  zero,        sans_type,   ancien,
                                         png,   inconnus[0], inconnus[1], inconnus[2]};
    auto verdicts = wikipedia::verifier_gifs(adresses);
    // Twelve addresses give eleven verdicts, because fixe is listed twice and keeps its first
    // place. Png.gif announces another type, so its five frames prove nothing and its head is
    // read. That uses one of the three downloads, Inconnu0 and Inconnu1 take the others, and
    // Inconnu2 is left without a verdict.
    std::vector<std::pair<std::string, wikipedia::Verdict>> attendus = {
        {anime, true},
        {anime_petit, true},
        {fixe, false},
        {anime_grand, true},
        {zero, false},
        {sans_type, true},
        {ancien, true},
        {png, std::nullopt},
        {inconnus[0], true},
        {inconnus[1], true},
        {inconnus[2], std::nullopt}};
    EXPECT_EQ(verdicts, attendus);
    auto metadonnees = action("imageinfo");
    ASSERT_EQ(metadonnees.size(), 1u);
    // The file and its two thumbnails share one title. ancien.gif is asked under the name in its
    // address, and its verdict is found by following the capitalised form and then the
    // redirection.
    EXPECT_EQ(metadonnees[0].parametre("titles"),
              "File:Anime.gif|File:Fixe.gif|File:Zero.gif|File:Sans type.gif|File:ancien.gif|"
              "File:Png.gif|File:Inconnu0.gif|File:Inconnu1.gif|File:Inconnu2.gif");
    EXPECT_EQ(metadonnees[0].parametre("iiprop"), "metadata|mime");
    EXPECT_EQ(televersements().size(), 3u);  // Png.gif (une page PNG : rien), Inconnu0, Inconnu1

    serveur().vider_journal();
    // With a limit of 0, Inconnu0 has no verdict although the previous call found it animated:
    // verdicts are not carried from one call to the next. A limit of 2.7 is cut to 2, so the third
    // file stays undecided.
    EXPECT_EQ(wikipedia::verifier_gifs({inconnus[0], inconnus[1]}, 0)[0].second, std::nullopt);
    EXPECT_EQ(wikipedia::verifier_gifs({inconnus[0], inconnus[1], inconnus[2]}, 2.7)[2].second,
              std::nullopt);
    EXPECT_EQ(televersements().size(), 2u);
    EXPECT_TRUE(wikipedia::verifier_gifs({}).empty());
}

TEST_F(Images, QuaranteEtUnFichiersFontDeuxRequetesEspacees) {
    auto horloge = horloge_manuelle();
    config::appliquer("PAUSE", 1.0);
    std::vector<std::string> adresses;
    for (int i = 0; i < 41; ++i)
        adresses.push_back(COMMONS + "/1/1a/F" + std::to_string(i) + ".gif");
    // The limit of 0 rules out downloads and leaves the two metadata requests, 40 titles then 1,
    // as the object of the test.
    wikipedia::verifier_gifs(adresses, 0);
    auto metadonnees = action("imageinfo");
    ASSERT_EQ(metadonnees.size(), 2u);
    EXPECT_EQ(metadonnees[1].parametre("titles"), "File:F40.gif");
    EXPECT_GE(ecart(metadonnees[0].fin, metadonnees[1].debut), 1.0);
}

TEST_F(Images, UnTelechargementEnEchecNArretePasLesSuivants) {
    modele(Json::object(), {{"/wikipedia/commons/b/bc/Bon.gif", binaire(tests::gif::fixe())}});
    serveur().toujours(ROUTE_GIF, ReponseScriptee::texte(500, "panne"));
    // Results keep the order of the request, and text that is not an address keeps its place
    // without a verdict. The 500 on the first file is absorbed and the second is still read.
    auto verdicts =
        wikipedia::verifier_gifs({ADRESSE_GIF, COMMONS + "/b/bc/Bon.gif", "pas une adresse"});
    EXPECT_EQ(verdicts[0].second, std::nullopt);
    EXPECT_EQ(verdicts[1].second, false);
    EXPECT_EQ(verdicts[2].second, std::nullopt);

    serveur().oublier_scripts();
    serveur().vider_journal();
    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::texte(500, "panne"));
    // A failure of the metadata request is not absorbed, in contrast with a failed download: the
    // call throws before any file is fetched.
    EXPECT_THROW(wikipedia::verifier_gifs({ADRESSE_GIF}), wikipedia::EchecRequete);
    EXPECT_TRUE(televersements().empty());
}

// --- Marquage des cartes ----------------------------------------------------------------------

TEST_F(Images, SeulesLesCartesIllustreesParUnGifSansVerdictSontMarquees) {
    modele({{"fichiers",
             {{"Fichier:Anime.gif", info_gif({{"frameCount", 3}})},
              {"Fichier:Fixe.gif", info_gif({{"frameCount", 1}})}}}});
    // Completes a copy of the model with the title in capitals, Anime.GIF, because the first card
    // uses that spelling and the name is looked up as written in its address.
    serveur().definir_modele([&] {
        Json m = serveur().modele();
        m["wikis"]["fr"]["fichiers"]["Fichier:Anime.GIF"] = info_gif({{"frameCount", 3}});
        return m;
    }());
    // The thumbnail comes before the image here, so two swapped arguments would compile without a
    // warning and change which address is examined.
    auto carte = [](std::optional<std::string> miniature, std::optional<std::string> image,
                    std::optional<int> gif = std::nullopt) {
        Carte c;
        c.miniature = std::move(miniature);
        c.image = std::move(image);
        c.gif_anime = gif;
        return c;
    };
    const std::string anime = COMMONS + "/1/1a/Anime.GIF?x=1";
    const std::string fixe = COMMONS + "/2/2b/Fixe.gif";
    // In order: a GIF thumbnail with a query, a missing thumbnail that lets the image decide, a
    // PNG thumbnail that hides a GIF image, a verdict already present, a GIF the metadata does not
    // know, and an address where .gif is not the final extension.
    std::vector<Carte> cartes = {carte(anime, "x"),
                                 carte(std::string(SANS_IMAGE), fixe),
                                 carte(COMMONS + "/a.png", fixe),
                                 carte(fixe, fixe, 1),
                                 carte(COMMONS + "/3/3c/Inconnu.gif", std::nullopt),
                                 carte(COMMONS + "/a.gif.png", std::nullopt)};
    wikipedia::marquer_gifs_des_cartes(cartes);
    EXPECT_EQ(cartes[0].gif_anime, 1);
    EXPECT_EQ(cartes[1].gif_anime, 0);
    EXPECT_EQ(cartes[2].gif_anime, std::nullopt);
    // The existing verdict stays at 1 although the metadata of Fixe.gif would give 0: cards
    // already marked are left alone.
    EXPECT_EQ(cartes[3].gif_anime, 1);
    EXPECT_EQ(cartes[4].gif_anime, std::nullopt);
    EXPECT_EQ(cartes[5].gif_anime, std::nullopt);
    EXPECT_EQ(action("imageinfo").size(), 1u);

    serveur().vider_journal();
    std::vector<Carte> sans_gif = {carte(COMMONS + "/a.png", std::nullopt)};
    // With no GIF to examine, the function must return without sending anything.
    wikipedia::marquer_gifs_des_cartes(sans_gif);
    EXPECT_TRUE(serveur().requetes().empty());

    serveur().toujours(tests::ROUTE_API_FR, ReponseScriptee::texte(500, "panne"));
    std::vector<Carte> echec = {carte(anime, std::nullopt)};
    // Here the failure that verifier_gifs lets through is absorbed: the call returns normally and
    // the card stays without a verdict, so it can be examined again later.
    wikipedia::marquer_gifs_des_cartes(echec);
    EXPECT_EQ(echec[0].gif_anime, std::nullopt);
}

}  // namespace
