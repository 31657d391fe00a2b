// Les fragments que le serveur renvoie à une page après une action : l'état de la collection et
// les bandeaux des cartes du même titre. Ils passent par la connexion de l'appelant : ils voient
// ce qu'il vient d'écrire, et la liste des doublons s'y calcule une fois pour tous les comptes.
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/rendu/collection.hpp"
#include "tessilombe/rendu/page_collection.hpp"

namespace tessilombe::rendu {

namespace {

// L'état d'une page dont les bornes sont lues, avec ou sans ses cartes.
nlohmann::ordered_json etat_de(base::Connexion& conn, const FiltresEnregistres& filtres,
                               const base::PageCartes& cartes) {
    const auto comptes = base::compter_par_rang(conn);
    nlohmann::ordered_json etat;
    etat["resume"] = html_resume(comptes, base::compter_favoris(conn), filtres.filtre_rangs,
                                 filtres.favoris_seulement);
    etat["infos"] = texte_infos(cartes.total, cartes.total_filtre);
    etat["pagination"] = html_pagination(cartes.page, cartes.pages);
    etat["total"] = cartes.total;
    etat["doublons"] = base::compter_doublons(conn);
    etat["compteurs"] = base::compteurs_categories(conn);
    return etat;
}

}  // namespace

nlohmann::ordered_json etat_collection(base::Connexion& conn, std::int64_t page) {
    const auto filtres = lire_filtres(conn);
    // Les cartes de la page n'en font pas partie : seuls ses comptes et ses bornes servent.
    const auto cartes =
        base::pagination_filtree(conn, filtres_requete(filtres), page, config::CARTES_PAR_PAGE());
    return etat_de(conn, filtres, cartes);
}

nlohmann::ordered_json page_rafraichie(base::Connexion& conn, std::int64_t page,
                                       const std::set<std::int64_t>& connues) {
    const auto filtres = lire_filtres(conn);
    const auto cartes = base::lister_cartes_page(conn, filtres_requete(filtres), page,
                                                 config::CARTES_PAR_PAGE(), filtres.tri);
    nlohmann::ordered_json etat = etat_de(conn, filtres, cartes);
    etat["page"] = cartes.page;
    etat["pages"] = cartes.pages;
    etat["corbeille"] = base::compter_corbeille(conn);
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    nlohmann::ordered_json html = nlohmann::ordered_json::object();
    const Modele modele(lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    for (const Carte& carte : cartes.cartes) {
        if (!carte.id) continue;
        ids.push_back(*carte.id);
        if (!connues.contains(*carte.id)) html[std::to_string(*carte.id)] = html_carte(carte, modele);
    }
    etat["ids"] = std::move(ids);
    etat["cartes"] = std::move(html);
    return etat;
}

nlohmann::ordered_json bandeaux_meme_titre(base::Connexion& conn,
                                           const std::vector<std::string>& titres,
                                           const std::vector<std::int64_t>& exclure) {
    nlohmann::ordered_json bandeaux = nlohmann::ordered_json::object();
    if (titres.empty()) return bandeaux;
    auto cartes = base::cartes_meme_titre(conn, titres,
                                          std::set<std::int64_t>(exclure.begin(), exclure.end()));
    for (const auto& carte : cartes)
        if (carte.id)
            bandeaux[std::to_string(*carte.id)] = categories::html_bandeaux(carte.categories);
    return bandeaux;
}

}  // namespace tessilombe::rendu
