// Les entrées des deux pages principales et la copie de secours du démarrage. Chaque page lit
// tout ce qu'il lui faut dans une seule connexion courte, la referme, puis se construit : aucune
// connexion ne reste ouverte pendant le remplissage des modèles.
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/favicon.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tessilombe::rendu {

LecturesCollection lire_page_collection(base::Connexion& conn, std::int64_t page) {
    LecturesCollection lu;
    DonneesPage& donnees = lu.donnees;
    donnees.preferences = lire_filtres(conn);
    lu.cartes = base::lister_cartes_page(conn, filtres_requete(donnees.preferences), page,
                                         config::CARTES_PAR_PAGE(), donnees.preferences.tri);
    donnees.comptes = base::compter_par_rang(conn);
    donnees.nb_favoris = base::compter_favoris(conn);
    donnees.categories = base::lister_categories(conn);
    donnees.nb_corbeille = base::compter_corbeille(conn);
    donnees.nb_doublons = base::compter_doublons(conn);
    donnees.compteurs = base::compteurs_categories(conn, donnees.categories);
    return lu;
}

std::string page_collection(std::string_view jeton, std::int64_t page, std::int64_t nouveau,
                            const std::optional<std::string>& logo_src) {
    LecturesCollection lu;
    {
        auto conn = base::connexion_rapide();
        lu = lire_page_collection(conn, page);
    }
    DonneesPage& donnees = lu.donnees;
    base::PageCartes& cartes = lu.cartes;
    donnees.jeton = jeton;
    donnees.nouveau =
        cartes.page == 1
            ? std::min<std::int64_t>(nouveau, static_cast<std::int64_t>(cartes.cartes.size()))
            : 0;
    donnees.logo_src = logo_src;
    std::vector<Carte> articles = std::move(cartes.cartes);
    cartes.cartes.clear();
    donnees.pagination = std::move(cartes);
    return generer_page(articles, donnees);
}

namespace {

// Les données de la page des paquets, lues dans une connexion courte.
DonneesPage donnees_paquets(std::string_view jeton, const std::optional<std::string>& logo_src) {
    DonneesPage donnees;
    base::PageCartes pagination;
    {
        auto conn = base::connexion_rapide();
        donnees.preferences = lire_filtres(conn);
        pagination.total = pagination.total_filtre = base::compter(conn);
        donnees.nb_corbeille = base::compter_corbeille(conn);
        donnees.comptes = base::compter_par_rang(conn);
        donnees.nb_favoris = base::compter_favoris(conn);
    }
    pagination.par_page = 500;
    donnees.jeton = jeton;
    donnees.pagination = pagination;
    donnees.logo_src = logo_src;
    donnees.mode = Mode::Paquets;
    return donnees;
}

}  // namespace

std::string page_paquets(std::string_view jeton, const std::optional<std::string>& logo_src) {
    return generer_page({}, donnees_paquets(jeton, logo_src));
}

std::filesystem::path ecrire_page_collection() {
    const auto dossier = config::dossiers()->DOSSIER_SORTIE;
    std::filesystem::create_directories(dossier);
    const auto cible = dossier / "index.html";
    // Ouverte depuis le disque, la copie cherche le logo et l'icône à côté du dossier de sortie.
    std::string logo;
    if (auto fichier = logo::trouver())
        logo = "../logo/" +
               commun::encoder_pourcent(plateforme::texte_utf8(fichier->filename()), "_.-~/");
    std::string page = identite::sans_consommer_accueil([&] {
        DonneesPage donnees = donnees_paquets("", logo);
        donnees.icone = favicon::Adresse::Relative;
        return generer_page({}, donnees);
    });
    plateforme::ecrire_fichier_atomique(cible, page);
    return cible;
}

}  // namespace tessilombe::rendu
