// Le formulaire de la page de configuration : lignes des réglages par genre, sections et menu,
// éditeur des rangs, thèmes du site, catégories, panneaux de la réserve, de l'accès réseau et des
// sons ; puis la page entière depuis les modèles du dépôt, sur une vraie base.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "outils/chemins.hpp"
#include "outils/collection_temporaire.hpp"
#include "tessilombe/acces.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/formulaire.hpp"
#include "tessilombe/formulaire/page.hpp"
#include "tessilombe/parametres.hpp"

using namespace tessilombe;
using nlohmann::json;
using parametres::Param;
using parametres::Type;
namespace fs = std::filesystem;

namespace {

// Counts occurrences by restarting the search one character after each match, so overlapping ones
// count as well: "aa" is found twice in "aaa". The tests use it to pin the number of blocks in a
// page.
std::size_t compter(const std::string& texte, const std::string& motif) {
    std::size_t n = 0;
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// Builds a setting that exists in no table, with a fixed group and label and a check that accepts
// everything. The rendering can then be tested alone, and the options carry what a case is about.
Param param(std::string nom, Type type, parametres::OptionsParam options = {}) {
    return Param(
        std::move(nom), "identite", "Libellé", type, [](const json&) { return true; },
        std::move(options));
}

// Reads the current value of each declared parameter. The result of reglage_nomme is dereferenced
// unchecked, so every entry of PARAMETRES must have a setting of the same name in the
// configuration.
formulaire::ValeursReglages valeurs_en_vigueur() {
    formulaire::ValeursReglages v;
    for (const Param& p : parametres::PARAMETRES())
        v.emplace(p.nom, config::valeur(*config::reglage_nomme(p.nom)));
    return v;
}

// Same walk as above, with the starting values. The form needs both sets, since each row shows its
// value and also carries the default it can be reset to.
formulaire::ValeursReglages valeurs_de_depart() {
    formulaire::ValeursReglages v;
    for (const Param& p : parametres::PARAMETRES())
        v.emplace(p.nom, config::valeur_de_depart(*config::reglage_nomme(p.nom)));
    return v;
}

// Gives each case a temporary collection, so the settings, sounds and database it touches are not
// those of a real installation.
class Formulaire : public ::testing::Test {
  protected:
    // The noted port outlives a test object. Putting it back to 0, meaning no open port, keeps one
    // case from changing the addresses shown in the next.
    void TearDown() override { acces::noter_port(0); }
    tests::CollectionTemporaire collection;
    fs::path sons() const { return config::dossiers()->DOSSIER_SONS; }
    // Writes a file of exactly the requested size, possibly empty. The stream is a temporary, so
    // it is flushed and closed by the end of the statement and the size on disk can be read at
    // once.
    void poser_son(const std::string& nom, std::size_t octets) {
        fs::create_directories(sons());
        std::ofstream(sons() / nom, std::ios::binary) << std::string(octets, 'x');
    }
};

}  // namespace

// --- Lignes des réglages ------------------------------------------------------------------------

TEST_F(Formulaire, LaLigneDUnReglageSuitSonGenre) {
    // One row to render: a name for failure messages, the parameter, its value and default, then
    // the fragments that must appear in the HTML, in whatever order.
    struct Cas {
        const char* nom;
        Param p;
        json valeur, defaut;
        std::vector<std::string> contient;
    };
    // Integer keys, so that the value of a choice is compared and written as a number: data-defaut
    // is 5, without quotes.
    auto choix = std::make_shared<const parametres::TableChoix>(
        parametres::TableChoix{{std::int64_t{5}, "cinq"}, {std::int64_t{10}, "dix"}});
    // The default travels as JSON inside an attribute, hence two layers of escaping: a quote in
    // the text becomes \" in JSON, then \&quot; in HTML. Numbers differ by place as well: 63.0
    // reads "63" in the field and the title, but data-defaut keeps "63.0".
    const Cas cas[] = {
        {"réel entier",
         param("TAILLE", Type::Nombre,
               {.unite = "px", .mini = std::int64_t{1}, .maxi = 2.5, .pas = 0.5}),
         63.0,
         63.0,
         {R"(<input type="number" inputmode="decimal" min="1" max="2.5" step="0.5" value="63" id="p-TAILLE" data-param="TAILLE" data-type="nombre" data-defaut="63.0">)",
          R"(<span class="champ__unite">px</span><button type="button" class="champ__reinit" data-reinit="TAILLE" title="Valeur de config : 63")"}},
        {"case cochée",
         param("CASE", Type::Bool),
         true,
         false,
         {R"(<input type="checkbox" checked id="p-CASE")", R"(data-defaut="false")",
          R"(title="Valeur de config : non")"}},
        {"texte à échapper",
         param("TEXTE", Type::Texte),
         "a\"b<c&'d",
         "a\"b<c&'d",
         {R"(maxlength="100" value="a&quot;b&lt;c&amp;&#x27;d")",
          R"(data-defaut="&quot;a\&quot;b&lt;c&amp;&#x27;d&quot;")",
          "</div><p class=\"champ__aide\"></p>"}},
        {"accents tels quels",
         param("TEXTE", Type::Texte),
         "",
         "Été",
         {R"(data-defaut="&quot;Été&quot;")"}},
        {"feuille",
         param("PAPIER", Type::Papier),
         json::array({215.9, 279.4}),
         json::array({210, 297}),
         {R"(<span class="champ__double" id="p-PAPIER" data-param="PAPIER" data-type="papier" data-defaut="[210, 297]">)",
          R"(value="215.9" data-index="0" aria-label="Largeur de la feuille" data-papier> × <input)",
          R"(value="279.4" data-index="1")", R"(title="Valeur de config : 210 × 297")"}},
        {"choix entier",
         param("NOMBRE", Type::Choix, {.choix = choix}),
         10,
         5,
         {R"(<select id="p-NOMBRE" data-param="NOMBRE" data-type="choix" data-defaut="5"><option value="5">cinq</option><option value="10" selected>dix</option></select>)"}},
        {"choix sans correspondance",
         param("NOMBRE", Type::Choix, {.choix = choix}),
         7,
         5,
         {R"(<option value="5">cinq</option><option value="10">dix</option>)"}},
        {"zone sans borne",
         param("ZONE", Type::Zone),
         "x",
         "",
         {R"(<textarea rows="8" maxlength="20000")"}},
        {"relance sans aide",
         param("RELANCE", Type::Texte, {.redemarrage = true}),
         "",
         "",
         {R"(<p class="champ__aide"><em>(pris en compte au prochain lancement)</em></p>)"}},
        {"relance avec aide",
         param("RELANCE", Type::Texte, {.aide = "Aide.", .redemarrage = true}),
         "",
         "",
         {R"(<p class="champ__aide">Aide. <em>(pris en compte au prochain lancement)</em></p>)"}},
        {"choix aux longs libellés, ligne sans autre classe",
         parametres::PARAMETRES()["THEME_SITE"],
         "sombre",
         "sombre",
         {R"(<div class="champ champ--choix" data-champ="THEME_SITE"><label for="p-THEME_SITE">)"}},
        {"titre", parametres::PARAMETRES()["TITRE_SITE"], "T", "T", {R"(maxlength="840")"}},
        {"biographie", parametres::PARAMETRES()["BIO_SITE"], "B", "B", {R"(maxlength="2240")"}},
    };
    // The fragments are searched one by one, so a failure names both the case and the missing
    // piece, and prints the whole row.
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string html = formulaire::html_champ(c.p, c.valeur, c.defaut);
        for (const std::string& morceau : c.contient)
            EXPECT_NE(html.find(morceau), std::string::npos) << morceau << "\n" << html;
        // The table can only say what must be present. The absence of a selected option for 7,
        // which is neither 5 nor 10, needs its own check.
        if (std::string(c.nom) == "choix sans correspondance") {
            EXPECT_EQ(html.find("selected"), std::string::npos);
        }
        // Every row of the table keeps a place for its error message, even when there is nothing
        // to report.
        EXPECT_NE(html.find(R"(<p class="champ__erreur" data-erreur=")"), std::string::npos);
    }
    // A pack image is a hidden field with no label, help or error slot, so it would fail the check
    // of the loop above. The whole string is compared instead.
    EXPECT_EQ(
        formulaire::html_champ(param("IMAGE", Type::ImagePaquet), "a.png", ""),
        R"(<div hidden><input type="hidden" value="a.png" id="p-IMAGE" data-param="IMAGE" data-type="image_paquet" data-defaut="&quot;&quot;"></div>)");
}

TEST_F(Formulaire, LeCodeDAccesNEstJamaisEcritEtLeCheminDeTorSeMontreEnAntislash) {
    const Param& code = parametres::PARAMETRES()["ACCES_CODE"];
    // The stored code is passed in and must not come out: the field is rendered empty. Since an
    // empty field therefore says nothing about the stored code, erasing it has its own control.
    const std::string ligne = formulaire::html_champ(code, "secret-123", "");
    EXPECT_EQ(ligne.find("secret-123"), std::string::npos);
    EXPECT_NE(ligne.find(R"(value="")"), std::string::npos);
    EXPECT_NE(ligne.find("data-effacer-code"), std::string::npos) << "effacer est un choix exprès";

    const Param& tor = parametres::PARAMETRES()["P2P_TOR_EXECUTABLE"];
    // With this setting on, slashes are displayed as backslashes. The field and the title show
    // C:\tor, while data-defaut doubles each backslash because it holds JSON.
    config::appliquer("CHEMINS_AVEC_ANTISLASH", true);
    const std::string ici = formulaire::html_champ(tor, "C:/tor/tor.exe", "C:/tor/tor.exe");
    EXPECT_NE(ici.find(R"(value="C:\tor\tor.exe")"), std::string::npos) << ici;
    EXPECT_NE(ici.find(R"(data-defaut="&quot;C:\\tor\\tor.exe&quot;")"), std::string::npos);
    EXPECT_NE(ici.find(R"(title="Valeur de config : C:\tor\tor.exe")"), std::string::npos);
    EXPECT_EQ(ici.find("readonly"), std::string::npos);
    // Seen from another machine, the path can still be read but not edited, the row says why, and
    // the reset button disappears because it would be another way to change the value.
    const std::string ailleurs =
        formulaire::html_champ(tor, "C:/tor/tor.exe", "C:/tor/tor.exe", formulaire::Poste::Autre);
    EXPECT_NE(ailleurs.find(" readonly "), std::string::npos);
    EXPECT_NE(ailleurs.find("ne se change que depuis cet ordinateur"), std::string::npos);
    EXPECT_EQ(ailleurs.find("data-reinit"), std::string::npos);

    // Chaque réglage réservé se fige pour un autre poste (un texte se lit encore, un choix ou une
    // case n'a que disabled, et le code perd sa case d'effacement) ; un réglage voisin reste libre.
    const std::pair<const char*, const char*> figes[] = {
        {"P2P_TOR_SOCKS", " readonly "},      {"P2P_TOR_CONTROLE", " readonly "},
        {"ACCES_CODE", " readonly "},         {"ACCES_RESEAU", " disabled"},
        {"CONFIG_AVANCE_LOCAL", " disabled"},
    };
    // Each row is rendered twice with the same value. The second rendering, without the last
    // argument, shows that the freezing attribute comes from the machine and not from the setting.
    for (const auto& [nom, attribut] : figes) {
        const Param& reserve = parametres::PARAMETRES()[nom];
        const auto valeur = config::valeur(*config::reglage_nomme(nom));
        const std::string autre =
            formulaire::html_champ(reserve, valeur, valeur, formulaire::Poste::Autre);
        EXPECT_NE(autre.find(attribut), std::string::npos) << autre;
        EXPECT_EQ(autre.find("data-effacer-code"), std::string::npos) << nom;
        const std::string local = formulaire::html_champ(reserve, valeur, valeur);
        EXPECT_EQ(local.find(attribut), std::string::npos) << local;
    }
    const Param& voisin = parametres::PARAMETRES()["P2P_TOR_AUTO"];
    EXPECT_EQ(formulaire::html_champ(voisin, true, true, formulaire::Poste::Autre).find("disabled"),
              std::string::npos);

    // The value passed to the row is "reseau" in both renderings. Only the access code in the
    // configuration changes, so the warning depends on the state in force and not on the
    // arguments.
    const Param& reseau = parametres::PARAMETRES()["ACCES_RESEAU"];
    config::appliquer("ACCES_RESEAU", "reseau");
    config::appliquer("ACCES_CODE", "");
    EXPECT_NE(formulaire::html_champ(reseau, "reseau", "local").find("attend un code d'accès"),
              std::string::npos);
    config::appliquer("ACCES_CODE", "un-code");
    EXPECT_EQ(formulaire::html_champ(reseau, "reseau", "local").find("attend un code d'accès"),
              std::string::npos);
}

TEST_F(Formulaire, LaListeDesSonsMarqueLeFichierEtSignaleCeluiQuiManque) {
    // The two names differ in case to test the sorting. alarme.ogg comes before Bip.mp3, whereas a
    // plain byte comparison would put the capital B first.
    poser_son("Bip.mp3", 10);
    poser_son("alarme.ogg", 10);
    const Param p = param("SON", Type::Son);
    const std::string present = formulaire::html_champ(p, "Bip.mp3", "");
    EXPECT_NE(
        present.find(
            R"(<option value="">(aucun son)</option><option value="alarme.ogg">alarme.ogg</option><option value="Bip.mp3" selected>Bip.mp3</option></select>)"),
        std::string::npos)
        << present;
    // Names are compared with their case, so "bip.mp3" does not match "Bip.mp3". The stored value
    // is kept as an extra, selected option marked as not found, so that the list does not silently
    // show another sound.
    const std::string casse = formulaire::html_champ(p, "bip.mp3", "");
    EXPECT_NE(
        casse.find(R"(<option value="bip.mp3" selected>bip.mp3 (fichier introuvable)</option>)"),
        std::string::npos);
    EXPECT_EQ(compter(casse, "selected"), 1u);
    // No option is marked for an empty value. A browser then shows the first one, which is the "no
    // sound" entry.
    EXPECT_EQ(formulaire::html_champ(p, "", "").find("selected"), std::string::npos);
    EXPECT_NE(
        present.find(R"(data-essai="SON" aria-label="Écouter ce son" title="Écouter">▶</button>)"),
        std::string::npos);
}

// --- Sections et menu ---------------------------------------------------------------------------

TEST_F(Formulaire, LesSectionsSuiventLesGroupesEtCachentLesAvances) {
    // The sections need a value and a default for the real parameters, so both maps are built from
    // the full table and not from the invented settings used above.
    const auto valeurs = valeurs_en_vigueur();
    const auto defauts = valeurs_de_depart();
    // Stands in for the card preview: it leaves a marker bearing the code of the rank, which can
    // be counted without drawing a real card.
    formulaire::Apercu apercu = [](std::string_view code) {
        return "<i data-exemple=\"" + std::string(code) + "\"></i>";
    };
    // Advanced sections are shown without asking for them, so a caller who must hide them has to
    // set avance_visible to false.
    const std::string toutes = formulaire::html_sections({.valeurs = valeurs,
                                                          .defauts = defauts,
                                                          .apercu = apercu,
                                                          .apercu_booster = "<b>booster</b>"});
    // Sixteen panels, five of which are advanced. The other eleven are the number found again
    // below in the menu and in the restricted page.
    EXPECT_EQ(compter(toutes, "<section class=\"panneau"), 16u);
    EXPECT_EQ(compter(toutes, "panneau--avance"), 5u);
    EXPECT_EQ(toutes.find("avance-masque"), std::string::npos);
    EXPECT_NE(
        toutes.find(
            R"(<section class="panneau panneau--avance" id="groupe-wikipedia" tabindex="-1" aria-labelledby="titre-wikipedia"><h2 id="titre-wikipedia">Wikipédia et tirage <span class="panneau__etiquette">avancé</span></h2><p class="panneau__resume">Réglages avancés : tirage aléatoire et politesse envers Wikipédia.</p>)"),
        std::string::npos);
    EXPECT_NE(toutes.find("Accès depuis le réseau et l&#x27;extérieur"), std::string::npos);

    // Raretés : l'éditeur seul ; paquets : bouton du GOD PACK, lignes, aperçu du paquet.
    const auto debut = [&](const char* code) {
        // Gives the position where a group begins. Cutting from one group to the next isolates a
        // section, which relies on the order packs, rarities, collection, and further on reserve,
        // sharing.
        return toutes.find(std::string("id=\"groupe-") + code);
    };
    const std::string raretes =
        toutes.substr(debut("raretes"), debut("collection") - debut("raretes"));
    EXPECT_EQ(raretes.find("class=\"champs\""), std::string::npos);
    // Seven previews: the six ranks and the custom tier.
    EXPECT_EQ(compter(raretes, "data-exemple="), 7u);
    const std::string paquets =
        toutes.substr(debut("paquets"), debut("raretes") - debut("paquets"));
    // The button has to come before the fields, and the pack preview after them, closing the
    // section.
    EXPECT_LT(paquets.find("godpack-essai"), paquets.find("class=\"champs\""));
    EXPECT_NE(paquets.find("</div><b>booster</b></section>\n"), std::string::npos);
    const std::string reserve =
        toutes.substr(debut("reserve"), debut("partage") - debut("reserve"));
    EXPECT_EQ(reserve.find("reserve-etat"), std::string::npos) << "sans état, pas de panneau";

    // Twelve panels here: the eleven ordinary ones plus a notice naming the five advanced groups
    // that were left out. The notice must be the last thing on the page.
    const std::string locales = formulaire::html_sections(
        {.valeurs = valeurs, .defauts = defauts, .apercu = apercu, .avance_visible = false});
    EXPECT_EQ(compter(locales, "<section class=\"panneau"), 12u);
    EXPECT_EQ(locales.find("panneau--avance"), std::string::npos);
    EXPECT_TRUE(locales.ends_with(
        "<section class=\"panneau\" id=\"avance-masque\"><p class=\"panneau__resume\">Les réglages "
        "avancés (Wikipédia, Réserve, Hall des collections, Accès réseau, Système) ne sont "
        "visibles "
        "que depuis cet ordinateur et le réseau local.</p></section>"));

    // The menu must follow the same rule as the sections, otherwise a link would lead to a missing
    // anchor. The advanced list stays in the markup, but empty.
    const std::string menu = formulaire::html_navigation_sections(false);
    EXPECT_EQ(compter(menu, "<li>"), 11u);
    EXPECT_NE(
        menu.find(
            R"(<ul class="config-nav__liste config-nav__liste--avance" aria-label="Réglages avancés"></ul></nav>)"),
        std::string::npos);
    EXPECT_NE(
        formulaire::html_navigation_sections(true).find(
            R"(<li><a href="#groupe-partage" data-section="partage">Hall des collections</a></li>)"),
        std::string::npos);
}

// --- Éditeur des rangs --------------------------------------------------------------------------

TEST_F(Formulaire, LEditeurDesRangsMontreSeuilsPartsEtApparencesDeDepart) {
    // This map is a modifiable copy, since the second half of the test replaces several of its
    // tables while the defaults stay as they are.
    auto valeurs = valeurs_en_vigueur();
    const auto defauts = valeurs_de_depart();
    formulaire::Apercu apercu = [](std::string_view code) {
        return "<i>" + std::string(code) + "</i>";
    };
    const std::string html = formulaire::html_editeur_rangs(valeurs, defauts, apercu);
    EXPECT_EQ(compter(html, "<article class=\"palier\""), 6u);
    EXPECT_EQ(compter(html, "<article class=\"palier palier--perso\""), 1u);
    // The shares of the six starting ranks, which add up to 100.
    for (const char* part : {">1 %<", ">4 %<", ">10 %<", ">20 %<", ">30 %<", ">35 %<"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(compter(html, "(dernier rang : toujours 0)"), 1u);
    // The last rank collects whatever the thresholds above it did not take, so its own is fixed at
    // 0 and cannot be edited.
    EXPECT_NE(
        html.find(R"(value="0" readonly data-palier-champ="seuil" aria-label="Seuil du rang C")"),
        std::string::npos);
    // The default appearance is written as JSON with its keys in a chosen order, motif before
    // couleurs, which an alphabetically sorted object would not give.
    EXPECT_NE(
        html.find(
            R"(data-defaut-theme="{&quot;motif&quot;: &quot;vagues&quot;, &quot;couleurs&quot;: [&quot;#ffe680&quot;, &quot;#d49b14&quot;, &quot;#fbc90d&quot;], &quot;reflet&quot;: &quot;balayage&quot;}")"),
        std::string::npos);
    EXPECT_NE(html.find(R"(<option value="aucune">Aucun</option>)"), std::string::npos);

    // Poids, seuils et tables incomplètes : 2,5 reste 2.5, 3.0 devient 3, 500.0 devient 500.
    valeurs["PALIERS"] =
        json::array({json::array({"A", 500.0, "Nom <&\">"}), json::array({"B", 7, "Bas"})});
    // B has no weight, and Z has one without being a rank. The total is still 2.5 + 3 = 5.5, so A
    // gets 2.5 / 5.5 = 45.45, shown as 45 %. Leaving Z out would give A 100 %.
    valeurs["POIDS"] = {{"A", 2.5}, {"Z", 3.0}};
    // With the appearance and symbol tables emptied, the editor has to draw both ranks without
    // finding their entries, and falls back on a neutral grey for the first colour.
    valeurs["THEMES_PALIERS"] = json::object();
    valeurs["SYMBOLES_PALIERS"] = json::object();
    const std::string partiel = formulaire::html_editeur_rangs(valeurs, defauts, apercu);
    EXPECT_NE(partiel.find(R"(step="1" value="500" data-palier-champ="seuil")"), std::string::npos);
    EXPECT_NE(partiel.find(R"(value="2.5" data-palier-champ="poids")"), std::string::npos);
    EXPECT_NE(
        partiel.find(
            R"(value="0" data-palier-champ="poids"> <output class="palier__part" data-palier-part>0 %</output>)"),
        std::string::npos)
        << "un rang sans poids";
    EXPECT_NE(partiel.find(">45 %<"), std::string::npos) << "2,5 sur 5,5, arrondi au pair";
    EXPECT_NE(partiel.find(R"(value="Nom &lt;&amp;&quot;&gt;")"), std::string::npos);
    EXPECT_NE(partiel.find(R"(data-palier-code>A</span>)"), std::string::npos);
    EXPECT_NE(partiel.find(R"(data-defaut-symbole="A")"), std::string::npos);
    EXPECT_NE(partiel.find(R"(<input type="color" value="#c9ccd6" data-palier-champ="c1">)"),
              std::string::npos)
        << "apparence neutre";
    // B was given a threshold of 7, but it is the last rank of this table, so the editor shows 0
    // and locks the field.
    EXPECT_NE(partiel.find(R"(value="0" readonly)"), std::string::npos) << "dernier seuil lu 0";

    // A total of zero must not lead to a division: both ranks simply show 0 %.
    valeurs["POIDS"] = {{"A", 0}, {"B", 0}};
    EXPECT_EQ(compter(formulaire::html_editeur_rangs(valeurs, defauts, apercu), ">0 %<"), 2u);
}

// --- Thèmes, catégories, maquette ---------------------------------------------------------------

TEST_F(Formulaire, LesPastillesDesThemesPortentLeursVariables) {
    // Twenty swatches, with the theme in use as the single pressed button.
    const std::string html = formulaire::html_themes_site("sombre", "#ffd34d");
    EXPECT_EQ(compter(html, "<button type=\"button\" class=\"theme-site\""), 20u);
    EXPECT_EQ(compter(html, "aria-pressed=\"true\""), 1u);
    // The swatch carries its colours as CSS variables in its own style attribute, so each button
    // can show its theme whatever theme the page is using. The accent of this one is the colour
    // passed in.
    EXPECT_NE(
        html.find(
            R"(data-theme-choix="sombre" aria-pressed="true" title="Sombre" style="--t-fond: #0e1016; --t-texte: #e9ebf2; --t-accent: #ffd34d">)"),
        std::string::npos)
        << html.substr(0, 400);
    // An unknown theme presses no button and causes no error. The new accent shows which swatches
    // follow the setting; the others keep a colour of their own.
    const std::string autre = formulaire::html_themes_site("inconnu", "#123456");
    EXPECT_EQ(compter(autre, "aria-pressed=\"true\""), 0u);
    EXPECT_EQ(compter(autre, "--t-accent: #123456"), 2u) << "sombre et clair seulement";
    // Finds the button by its theme code, then the first style attribute after it. The 7 skips the
    // characters of style=" and the text stops at the next quote.
    const auto style_de = [&](const std::string& code) {
        const auto debut = html.find("style=\"", html.find("data-theme-choix=\"" + code + "\""));
        return html.substr(debut + 7, html.find('"', debut + 7) - debut - 7);
    };
    // Some themes add variables after the three basic ones, such as a background size for this
    // one. The high-contrast theme has two separators, hence just the three basic variables.
    EXPECT_TRUE(style_de("crepuscule").ends_with("; --t-taille: auto"));
    EXPECT_EQ(compter(style_de("contraste"), "; "), 2u);
}

TEST_F(Formulaire, LEditeurDesCategoriesDonneSesBlocsEtSonModele) {
    // Without categories the list is an empty container and the message saying so is visible,
    // since it has no hidden attribute. The blank template is present all the same, ready for a
    // first category.
    const std::string vide = formulaire::html_editeur_categories({});
    EXPECT_NE(
        vide.find(
            R"(<div class="categories" id="categories-liste"></div><p class="categories__vide" id="categories-vide" role="status">)"),
        std::string::npos);
    // The template is cut off from the rest, so that the counts below cover the blank block alone.
    const std::string modele = vide.substr(vide.find("<template"));
    EXPECT_NE(modele.find(R"(<article class="categorie" data-categorie="">)"), std::string::npos);
    EXPECT_NE(modele.find(R"(value="#6f55ee")"), std::string::npos);
    EXPECT_EQ(compter(modele, "data-categorie-champ=\"meta\""), 5u);
    // Labels count from 1 and data-index from 0, so the fifth field bears index 4.
    EXPECT_NE(
        modele.find(
            R"(<label>Meta 5 <input type="text" maxlength="40" value="" data-categorie-champ="meta" data-index="4")"),
        std::string::npos);
    // A category that has not been saved has no cards to count and nothing to reclassify, so both
    // its counter and its footer are empty.
    EXPECT_NE(modele.find(R"(data-categorie-compte></span>)"), std::string::npos);
    EXPECT_NE(modele.find(R"(<div class="categorie__pied"></div>)"), std::string::npos);

    struct Cas {
        std::int64_t cartes;
        const char* compte;
    };
    // French uses the singular for 0 as well as for 1, and the plural starts at 2.
    for (const Cas& c : {Cas{0, ">0 carte<"}, Cas{1, ">1 carte<"}, Cas{12, ">12 cartes<"}}) {
        categories::Categorie cat;
        cat.id = 7;
        cat.nom = "Ville & <\"port\">";
        cat.couleur = "#112233";
        // There are five keyword slots and blanks are allowed; only the first one is filled here.
        cat.metas = {"quai", "", "", "", ""};
        cat.nb_cartes = c.cartes;
        const std::string html = formulaire::html_editeur_categories({cat});
        EXPECT_NE(html.find(c.compte), std::string::npos) << c.compte;
        // The message about the empty list stays in the page but is hidden as soon as one category
        // exists.
        EXPECT_NE(html.find(R"(id="categories-vide" role="status" hidden>)"), std::string::npos);
        EXPECT_NE(html.find(R"(value="Ville &amp; &lt;&quot;port&quot;&gt;")"), std::string::npos);
        EXPECT_NE(html.find("data-categorie-reclasser"), std::string::npos);
    }
}

TEST_F(Formulaire, LaMaquettePorteLesHuitReglagesDeLaDisposition) {
    // One setting is changed from its default, to show that the mock-up reads the configuration.
    // The seven other attributes carry starting values.
    config::appliquer("MENU_POSITION", "lateral");
    const std::string html = formulaire::html_apercu_disposition();
    // Comparing the beginning of the string fixes all eight attributes and their order at once.
    EXPECT_TRUE(html.starts_with(
        R"(<div class="dispo-apercu" id="dispo-apercu" data-menu-pos="lateral" data-menu="compact" data-barre="compacte" data-paquet="normal" data-logo-align="gauche" data-titre-align="gauche" data-bio-align="gauche" data-infos-align="gauche" role="img")"));
    // The pieces of the mock-up are counted by class, because the layout styles act on these
    // elements: removing one would leave a setting without visible effect.
    EXPECT_EQ(compter(html, "class=\"dispo-bouton\""), 6u);
    EXPECT_EQ(compter(html, "class=\"dispo-pastille\""), 6u);
    EXPECT_EQ(compter(html, "class=\"dispo-liste\""), 3u);
    EXPECT_EQ(compter(html, "class=\"dispo-carte\""), 5u);
}

TEST_F(Formulaire, LesBlocsFixesEtLaListeEnLectureSeule) {
    // Five read-only lines, where a true value is written as a French word and not as a JSON
    // literal.
    const std::string liste = formulaire::lecture_seule();
    EXPECT_EQ(compter(liste, "<div><dt>"), 5u);
    EXPECT_NE(liste.find("</dt><dd>Oui</dd>"), std::string::npos);
    const std::string sauvegardes = formulaire::html_sauvegardes();
    // Four kinds of backup share one choice, with the complete one checked in advance.
    EXPECT_EQ(compter(sauvegardes, "type=\"radio\""), 4u);
    EXPECT_EQ(compter(sauvegardes, " checked"), 1u);
    EXPECT_NE(sauvegardes.find(R"(value="complete" checked>)"), std::string::npos);
    EXPECT_LT(sauvegardes.find("value=\"ultra\""), sauvegardes.find("value=\"collection\""));
    EXPECT_EQ(compter(sauvegardes, " hidden"), 2u);
    // Without an argument the block follows the system the program runs on. Passing the system
    // explicitly lets both versions be tested on a single machine.
    EXPECT_EQ(formulaire::html_journal(), formulaire::html_journal(plateforme::SYSTEME));
    // Le Bloc-notes n'est nommé que sous Windows.
    const std::string windows = formulaire::html_journal(plateforme::Systeme::Windows);
    EXPECT_NE(windows.find(">↗ Ouvrir dans le Bloc-notes</button>"), std::string::npos);
    EXPECT_NE(windows.find("title=\"Ouvre journal.log avec l'application par défaut "
                           "(Bloc-notes...)\""),
              std::string::npos);
    EXPECT_EQ(formulaire::html_journal(plateforme::Systeme::Posix).find("Bloc-notes"),
              std::string::npos);
}

// --- Panneaux d'état ---------------------------------------------------------------------------

TEST_F(Formulaire, LePanneauDeLaReserveEcritSaJaugeEtSesChiffres) {
    // Three gauge cases: a target of 0 gives an empty bar and no division, 45 ready out of 30 is
    // capped at 1, and 7 / 30 = 0.2333 is written with three decimals as 0.233.
    struct Cas {
        std::int64_t pretes, cible;
        const char* jauge;
    };
    for (const Cas& c :
         {Cas{0, 0, "scaleX(0.000)"}, Cas{45, 30, "scaleX(1.000)"}, Cas{7, 30, "scaleX(0.233)"}}) {
        formulaire::EtatPrechargement e;
        e.reserve.actif = true;
        e.reserve.pretes = c.pretes;
        e.reserve.cible = c.cible;
        e.reserve.seuil = 1;
        e.stats.restantes = 12;
        e.stats.budget_utilise = 3;
        e.stats.budget_max = 120;
        const std::string html = formulaire::html_reserve(e);
        EXPECT_NE(html.find(c.jauge), std::string::npos) << c.jauge;
        // Only the bar is capped. The accessible values keep the real numbers, so 45 ready for a
        // target of 30 is announced as such.
        EXPECT_NE(html.find("aria-valuemax=\"" + std::to_string(c.cible) + "\" aria-valuenow=\"" +
                            std::to_string(c.pretes) + "\""),
                  std::string::npos);
        // No filling time was set in the state, and the panel says "jamais" instead of printing a
        // meaningless date.
        EXPECT_NE(html.find(R"(<span id="reserve-remplissage">jamais</span>)"), std::string::npos);
        EXPECT_NE(
            html.find(
                R"(<b id="stats-restantes">12</b> à compléter · requêtes cette heure : <b id="stats-budget">3 / 120</b>)"),
            std::string::npos);
        // The incident line is always in the markup of this panel, hidden while its text is empty.
        // The second state below shows it becoming visible.
        EXPECT_NE(
            html.find(
                R"(<li id="reserve-erreur" class="reserve__erreur" hidden>Dernier incident : <span id="reserve-erreur-texte"></span>)"),
            std::string::npos);
    }
    // The reverse state: reserve switched off and an error to report. The error text comes from
    // outside the template, so it must be escaped.
    formulaire::EtatPrechargement e;
    e.reserve.actif = false;
    e.reserve.derniere_erreur = "a < b";
    const std::string html = formulaire::html_reserve(e);
    EXPECT_NE(
        html.find(
            R"(<li id="reserve-erreur" class="reserve__erreur">Dernier incident : <span id="reserve-erreur-texte">a &lt; b</span>)"),
        std::string::npos);
    EXPECT_NE(html.find("Désactivé : les paquets sont tirés à l&#x27;ouverture."),
              std::string::npos);
}

TEST_F(Formulaire, LePanneauDAccesNOuvreLeReseauQuAvecUnCode) {
    // In local mode there is no address to hand out, so the list is missing altogether.
    config::appliquer("ACCES_RESEAU", "local");
    EXPECT_EQ(formulaire::html_acces().find("<ul"), std::string::npos)
        << "mode local : l'avis seul";

    config::appliquer("ACCES_RESEAU", "reseau");
    // Asking for network access without a code leaves the program on this computer. The panel must
    // say so and must not print an address that nobody else could reach.
    config::appliquer("ACCES_CODE", "");
    const std::string sans_code = formulaire::html_acces();
    EXPECT_NE(sans_code.find("reste sur cet ordinateur (127.0.0.1)"), std::string::npos);
    EXPECT_EQ(sans_code.find("http://"), std::string::npos) << "aucune adresse à donner";
    EXPECT_EQ(sans_code.find("n'importe quel appareil"), std::string::npos);

    config::appliquer("ACCES_CODE", "code-tres-secret");
    // The noted port has to appear everywhere in the panel: in the addresses, in the firewall
    // command and in the advice about the router.
    acces::noter_port(8771);
    const std::string ouvert = formulaire::html_acces();
    // The panel says that a code is defined but never repeats it.
    EXPECT_EQ(ouvert.find("code-tres-secret"), std::string::npos);
    EXPECT_NE(ouvert.find("Code d'accès défini"), std::string::npos);
    EXPECT_NE(ouvert.find("<code>http://127.0.0.1:8771</code>"), std::string::npos);
    EXPECT_NE(
        ouvert.find("netsh advfirewall firewall add rule name=&quot;Tessilombe 8771&quot; dir=in "
                    "action=allow protocol=TCP localport=8771 profile=private,domain"),
        std::string::npos);
    EXPECT_NE(ouvert.find("ouvrir le port 8771 de ta box"), std::string::npos);
    EXPECT_EQ(ouvert.find("sans HTTPS"), std::string::npos);
    EXPECT_NE(ouvert.find("tunnel en HTTPS"), std::string::npos);
    // What follows depends on the machine running the test: it may have no local address. A zero
    // timestamp means the firewall check has not run yet, and only then are the addresses shown as
    // being verified.
    if (acces::adresses_locales().empty()) {
        EXPECT_NE(ouvert.find("aucune adresse de réseau local détectée"), std::string::npos);
    } else if (acces::TEST_PARE_FEU().ts == 0) {
        EXPECT_NE(ouvert.find(":8771/</code> <small>(vérification en cours…)</small>"),
                  std::string::npos);
    }

    // Après le test du pare-feu (rien n'écoute sur le port 1) : chaque adresse est dite muette.
    acces::noter_port(1);
    // The call returns once the addresses have been tried, so the panel drawn right after it no
    // longer shows any check in progress.
    acces::tester_adresses();
    const std::string teste = formulaire::html_acces();
    EXPECT_EQ(teste.find("(vérification en cours…)"), std::string::npos);
    // One failure mark per local address. On a machine without any, both sides are 0 and the check
    // still holds.
    EXPECT_EQ(compter(teste, "<small class=\"acces__ko\">"), acces::adresses_locales().size());

    // With no port noted, the panel falls back on the one in the settings, here 8765.
    acces::noter_port(0);
    EXPECT_NE(formulaire::html_acces().find("<code>http://127.0.0.1:8765</code>"),
              std::string::npos)
        << "sans port ouvert, celui des réglages";
}

TEST_F(Formulaire, LeBlocDesSonsDonneTailleEtBoutonsDeChaqueFichier) {
    // Has to run before the first sound is laid down: it checks the line shown for a folder with
    // no sound.
    EXPECT_NE(formulaire::html_sons().find(
                  R"(<li class="sons__vide">Aucun fichier son pour l'instant.</li>)"),
              std::string::npos);
    struct Cas {
        const char* nom;
        std::size_t octets;
        const char* taille;
    };
    // The megabyte begins at 1024 × 1024 = 1048576 bytes. One byte less is 1023.99 kilobytes, cut
    // down to 1023 and not rounded up to 1024. Small files, even an empty one, show at least 1 Ko.
    const Cas cas[] = {{"a.mp3", 1048576, "1.0 Mo"},
                       {"b.mp3", 1048575, "1023 Ko"},
                       {"c.mp3", 300, "1 Ko"},
                       {"d.mp3", 0, "1 Ko"}};
    for (const Cas& c : cas) poser_son(c.nom, c.octets);
    for (const Cas& c : cas)
        EXPECT_NE(formulaire::ligne_son(c.nom).find(std::string("<small>") + c.taille + "</small>"),
                  std::string::npos)
            << c.nom;
    poser_son("l'orage.mp3", 10);
    // The name appears five times in the line, in attributes and in text, and the apostrophe must
    // be escaped in all of them.
    EXPECT_EQ(compter(formulaire::ligne_son("l'orage.mp3"), "l&#x27;orage.mp3"), 5u);
    // A name that climbs out of the sound folder gets a line without a size, so nothing is
    // revealed about a file located elsewhere.
    EXPECT_NE(formulaire::ligne_son("../x.mp3").find("<small></small>"), std::string::npos);
}

// --- La page entière ---------------------------------------------------------------------------

TEST_F(Formulaire, LaPageSeConstruitDepuisLesModelesEtLaBase) {
    // The page reads its templates and static files from the collection's root, so the
    // repository's own are copied there. Copies also allow the end of the test to delete one
    // without harming the sources.
    fs::copy(tests::dossier_sources() / "templates", collection.racine() / "templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(tests::dossier_sources() / "static", collection.racine() / "static",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
        // The block closes this connection before the page is built, and the page then reads the
        // category through its own access to the database.
        base::Connexion conn = base::connexion_rapide();
        conn.executer(
            "INSERT INTO categories (nom, cle, couleur, meta1, position) VALUES "
            "('Ports', 'ports', '#224466', 'quai', 0)");
    }
    // The token is inserted into an attribute and must be escaped like any other text. The last
    // argument asks for the advanced sections.
    const std::string page = formulaire::page_configuration("jeton<&>", std::nullopt, true);
    EXPECT_NE(page.find(R"(<meta name="jeton" content="jeton&lt;&amp;&gt;">)"), std::string::npos);
    EXPECT_NE(page.find(R"(value="Ports")"), std::string::npos);
    EXPECT_NE(page.find("id=\"reserve-etat\""), std::string::npos);
    EXPECT_EQ(compter(page, "<section class=\"panneau"), 16u);
    EXPECT_NE(page.find("Aperçu du rang L"), std::string::npos);
    EXPECT_EQ(compter(page, "<article class=\"carte\""), 7u) << "six rangs et le palier perso";
    // A template placeholder still present in the result would mean that its content was not
    // substituted.
    EXPECT_EQ(page.find("$sections"), std::string::npos);

    // Hiding the advanced sections also removes the state of the reserve, which belongs to one of
    // them; the notice takes their place.
    const std::string locale = formulaire::page_configuration("", std::nullopt, false);
    EXPECT_NE(locale.find("id=\"avance-masque\""), std::string::npos);
    EXPECT_EQ(locale.find("id=\"reserve-etat\""), std::string::npos);

    // A missing template must raise an exception, and not produce an empty or truncated page.
    fs::remove(collection.racine() / "templates" / "configuration.html");
    EXPECT_ANY_THROW(formulaire::page_configuration());
}
