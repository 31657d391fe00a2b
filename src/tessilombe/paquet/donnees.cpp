// Les données de la page après un paquet ou un retrait (DonneesPaquet) : le HTML des cartes, les
// boutons des rangs, la phrase de la collection, les compteurs et la pagination.
//
// Tout le HTML vient du rendu : les cartes, les boutons des rangs, la phrase, la pagination et
// les bandeaux.

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tessilombe::paquet {

Figures lire_figures(base::Connexion& conn, const std::vector<Carte>& nouvelles,
                     const std::vector<std::int64_t>& exclure,
                     const std::vector<categories::Categorie>* categories) {
    Figures figures;
    figures.comptes = base::compter_par_rang(conn);
    figures.nb_favoris = base::compter_favoris(conn);
    // Le total et les doublons sont deux des compteurs du menu des catégories.
    figures.compteurs = categories ? base::compteurs_categories(conn, *categories)
                                   : base::compteurs_categories(conn);
    figures.total = figures.compteurs[""].get<std::int64_t>();
    figures.doublons = figures.compteurs["-2"].get<std::int64_t>();
    std::vector<std::string> titres;
    for (const auto& carte : nouvelles) titres.push_back(carte.titre);
    figures.bandeaux = rendu::bandeaux_meme_titre(conn, titres, exclure);
    return figures;
}

nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles, const Figures& f) {
    return donnees_collection(nouvelles, f.comptes, f.nb_favoris, f.total, f.doublons, f.compteurs,
                              f.bandeaux);
}

nlohmann::ordered_json donnees_collection(const std::vector<Carte>& nouvelles,
                                          const Comptes& comptes, std::int64_t nb_favoris,
                                          std::int64_t total, std::int64_t doublons,
                                          const nlohmann::ordered_json& compteurs,
                                          const nlohmann::ordered_json& bandeaux) {
    std::int64_t par_page = std::max<std::int64_t>(1, config::CARTES_PAR_PAGE());
    std::int64_t pages = std::max<std::int64_t>(1, (total + par_page - 1) / par_page);
    nlohmann::ordered_json donnees;
    donnees["cartes"] = rendu::fragments_cartes(nouvelles);
    donnees["resume"] = rendu::html_resume(comptes, nb_favoris);
    donnees["infos"] = rendu::texte_infos(total);
    donnees["nombre"] = nouvelles.size();
    donnees["total"] = total;
    donnees["doublons"] = doublons;
    donnees["compteurs"] = compteurs;
    donnees["bandeaux"] = bandeaux;
    donnees["pages"] = pages;
    donnees["par_page"] = par_page;
    donnees["pagination"] = rendu::html_pagination(1, pages);
    return donnees;
}

}  // namespace tessilombe::paquet
