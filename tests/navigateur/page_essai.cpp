// Le serveur local du programme, dans un dossier de programme temporaire, qui sert une page
// d'essai passée par le cadre commun (feuille de style et scripts du dépôt, en-tête, menu, pied).
// Les essais du navigateur le lancent, lisent « port N » sur sa sortie, et l'arrêtent en fermant
// son entrée.
//
//   page_essai [--reglage NOM=VALEUR_JSON]...
//
// Pages : « / » (la page d'essai) et « /sans-attributs » (les seuls scripts de disposition, sur
// un élément html qui ne porte que data-mobile="auto").
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "outils/dossier_temporaire.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/navigation.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

using namespace tessilombe;
namespace fs = std::filesystem;

namespace {

constexpr const char* MODELE = R"(<!DOCTYPE html>
<html lang="fr" data-theme="sombre" data-accent="$accent_mode">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Page d'essai</title>
<style>$css</style>
</head>
<body>
<header class="entete" style="$style_entete">
$logo_entete<h1 class="entete__titre">Ma collection</h1>$bio
$actions
</header>
<main class="page page--collection">
<p>Une page d'essai du cadre commun.</p>
</main>
$pied_page
<script>$js</script>
</body>
</html>
)";

void page(serveur::Echange& echange) {
    rendu::Page modele(rendu::lire(config::dossiers()->DOSSIER_TEMPLATES, "essai.html"));
    std::string html =
        modele.remplir({{"css", rendu::css_complet()},
                        {"accent_mode", rendu::accent_mode()},
                        {"style_entete", rendu::echapper(rendu::style_entete())},
                        {"logo_entete", rendu::html_logo_entete(rendu::source_logo(std::nullopt))},
                        {"bio", rendu::html_bio()},
                        {"actions", navigation::html_actions("collection", 2)},
                        {"pied_page", rendu::html_pied_page()},
                        {"js", rendu::js({"corbeille.js"})}});
    echange.repondre(200, html, serveur::TYPE_HTML);
}

void sans_attributs(serveur::Echange& echange) {
    std::string html = "<!DOCTYPE html><html lang=\"fr\" data-mobile=\"auto\"><head><script>" +
                       std::string(rendu::SCRIPT_MOBILE) + std::string(rendu::SCRIPT_ECHELLE) +
                       "</script></head><body><p>sans attributs</p></body></html>";
    echange.repondre(200, html, serveur::TYPE_HTML);
}

}  // namespace

int main(int argc, char** argv) {
    tests::DossierTemporaire dossier;
    fs::copy(fs::path(TESSILOMBE_SOURCES) / "static", dossier.chemin() / "static",
             fs::copy_options::recursive);
    fs::create_directories(dossier.chemin() / "templates");
    std::ofstream(dossier.chemin() / "templates/essai.html") << MODELE;
    config::initialiser(dossier.chemin());
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string reglage = argv[i + 1];
        auto egal = reglage.find('=');
        if (std::string(argv[i]) != "--reglage" || egal == std::string::npos) {
            std::cerr << "usage : page_essai [--reglage NOM=VALEUR_JSON]...\n";
            return 2;
        }
        config::appliquer(reglage.substr(0, egal), nlohmann::json::parse(reglage.substr(egal + 1)));
    }

    const serveur::Route lignes[] = {{serveur::Methode::Get, "/", page},
                                     {serveur::Methode::Get, "/sans-attributs", sans_attributs}};
    serveur::TableRoutes tables(lignes);
    auto serveur = serveur::creer_serveur("jeton-de-la-page-essai", {false, 0, 1}, tables);
    std::thread fil([&] { serveur->servir(); });
    std::cout << "port " << serveur->port() << std::endl;
    std::string ligne;
    while (std::getline(std::cin, ligne)) {
    }
    serveur->arreter();
    fil.join();
    return 0;
}
