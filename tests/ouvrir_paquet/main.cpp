// Ouvre un paquet de bout en bout contre le faux Wikipédia, dans un dossier de programme
// temporaire (sa collection y est créée), et affiche le flux tel que la page le reçoit :
//   ouvrir_paquet [--fixtures DOSSIER] [--titres "Paris,Chat"] [--simultanees N]
// Les titres remplacent le tirage pondéré : ceux des fixtures par défaut.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "outils/chemins.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/projet/fils.hpp"

namespace {

[[noreturn]] void usage() {
    std::cerr << "usage : ouvrir_paquet [--fixtures DOSSIER] [--titres \"A,B\"] "
                 "[--simultanees N]\n";
    // Exit code 2 marks a bad command line, distinct from the 1 that main returns when the opening
    // fails. std::exit skips the destructors of main's locals, so usage() is called only before
    // the fake server and the temporary folder exist.
    std::exit(2);
}

std::vector<std::string> separer(const std::string& texte) {
    std::vector<std::string> morceaux;
    std::stringstream flux(texte);
    for (std::string morceau; std::getline(flux, morceau, ',');) {
        // Empty pieces are dropped but spaces are kept: "Paris,,Chat" gives two titles. A value of
        // "" or "," gives none, and main then falls back on the fixture titles.
        if (!morceau.empty()) morceaux.push_back(morceau);
    }
    return morceaux;
}

std::vector<std::string> titres_du_modele(const nlohmann::ordered_json& modele) {
    std::vector<std::string> titres;
    // The model is const, so operator[] cannot create a missing key: "wikis", "fr", "pages" and
    // each "title" must already be there.
    for (const auto& page : modele["wikis"]["fr"]["pages"]) titres.push_back(page["title"]);
    return titres;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessilombe;
    std::filesystem::path fixtures = tests::dossier_sources() / "tests" / "fixtures" / "wikipedia";
    std::vector<std::string> titres;
    int simultanees = 4;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Every option takes a value, so an option in last position ends in usage(), whatever its
        // name.
        if (i + 1 >= argc) usage();
        std::string valeur = argv[++i];
        if (option == "--fixtures")
            fixtures = valeur;
        else if (option == "--titres")
            titres = separer(valeur);
        else if (option == "--simultanees")
            simultanees = std::stoi(valeur);
        else
            usage();
    }

    tests::FauxWikipedia faux(fixtures);
    faux.installer_environnement();
    if (titres.empty()) titres = titres_du_modele(faux.modele());
    tests::DossierTemporaire dossier;
    // Declared after the folder, hence destroyed before it.
    projet::FilsDuProgramme fils;
    config::initialiser(dossier.chemin());
    // La fenêtre du paquet rend ses cartes par « carte.html » du dossier de la collection.
    tests::copier_actifs_du_depot(dossier.chemin());
    config::appliquer("PAQUET_SIMULTANEES", simultanees);
    config::appliquer("GODPACK_UN_SUR", 0);
    base::connexion();

    // Working on a copy of the current neighbours keeps all the others as they are; only the two
    // functions assigned below change.
    auto voisins = *paquet::voisins();
    voisins.preparer = [](int nombre) {
        return paquet::PlanTirage{std::vector<std::string>(nombre, ""), 0};
    };
    // The plan is ignored and titles are taken in list order, up to `nombre`: with two titles and
    // five requested, two draws come back. `titres` is captured by reference, so it must outlive
    // the opening.
    voisins.tirer_titres = [&titres](int nombre, paquet::Annonceur*, const paquet::PlanTirage*) {
        std::vector<wikipedia::TitreTire> tirages;
        for (const auto& titre : titres) {
            if (static_cast<int>(tirages.size()) == nombre) break;
            tirages.push_back({titre, "", commun::maintenant_iso()});
        }
        return tirages;
    };
    paquet::brancher_voisins(voisins);

    // Flushing after each event lets a reader on a pipe see it at once.
    paquet::Annonceur annonceur([](const paquet::Evenement& evenement) {
        std::cout << commun::json_ordonne(evenement) << "\n" << std::flush;
    });
    int code = 0;
    try {
        auto donnees = paquet::ouvrir_paquet({fils.candidats(), fils.stats_paquet()}, &annonceur);
        std::cout << commun::json_ordonne({{"type", "fin"}, {"donnees", donnees}}) << "\n";
    } catch (const std::exception& erreur) {
        std::cout << commun::json_ordonne({{"type", "erreur"}, {"message", erreur.what()}}) << "\n";
        code = 1;
    }
    // Reached after success and failure alike, while the temporary folder and its configuration
    // are still in place.
    fils.stats_paquet().rejoindre();
    config::initialiser();
    return code;
}
