// Pages de la collection : une page filtrée et triée (page de la collection, visite d'un autre
// collectionneur) et le sélecteur de cartes des vitrines. Le découpage se fait dans la base
// (LIMIT/OFFSET) : seules les cartes de la page sont converties et décorées, et chaque tri finit
// par l'id, si bien que deux pages voisines ne répètent ni ne sautent aucune carte.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"

namespace tessilombe::base {

namespace {

std::int64_t compter_filtre(Connexion& conn, const std::string& where,
                            const std::vector<Valeur>& parametres) {
    Requete requete = conn.preparer("SELECT COUNT(*) FROM cartes c" + where);
    for (std::size_t i = 0; i < parametres.size(); ++i)
        requete.lier(static_cast<int>(i) + 1, parametres[i]);
    return requete.avancer() ? requete.entier(0) : 0;
}

std::int64_t nombre_de_pages(std::int64_t total, std::int64_t par_page) {
    return std::max<std::int64_t>(1, (total + par_page - 1) / par_page);
}

void lier_suite(Requete& requete, const std::vector<Valeur>& valeurs, int& index) {
    for (const auto& valeur : valeurs) requete.lier(++index, valeur);
}

bool dans_le_selecteur(std::string_view tri) {
    return std::find(TRIS_SELECTEUR.begin(), TRIS_SELECTEUR.end(), tri) != TRIS_SELECTEUR.end();
}

}  // namespace

PageCartes lister_cartes_page(Connexion& conn, const FiltresCollection& filtres, std::int64_t page,
                              std::int64_t par_page, std::string_view tri) {
    PageCartes resultat;
    resultat.par_page = std::max<std::int64_t>(1, par_page);
    auto [where, parametres] = filtre_sql(filtres, &conn);
    resultat.total_filtre = compter_filtre(conn, where, parametres);
    resultat.pages = nombre_de_pages(resultat.total_filtre, resultat.par_page);
    resultat.page = std::clamp<std::int64_t>(page, 1, resultat.pages);

    Requete requete = conn.preparer("SELECT c.* FROM cartes c" + where + " ORDER BY " +
                                    std::string(ordre_sql(tri)) + " LIMIT ? OFFSET ?");
    int index = 0;
    lier_suite(requete, parametres, index);
    requete.lier(++index, resultat.par_page);
    requete.lier(++index, (resultat.page - 1) * resultat.par_page);
    while (requete.avancer()) resultat.cartes.push_back(depuis_ligne(requete));
    avec_categories(conn, resultat.cartes);
    resultat.total = compter(conn);
    return resultat;
}

PageAExposer cartes_a_exposer(Connexion& conn, std::string_view recherche, std::int64_t page,
                              std::int64_t par_page, const std::vector<std::string>& rangs,
                              std::string_view tri, bool avec_image) {
    const bool tri_choisi = dans_le_selecteur(tri);
    const std::string ordre = tri_choisi ? std::string(ordre_sql(tri)) : "c.tire_le DESC, c.id ASC";

    FiltresCollection filtres;
    filtres.recherche = std::string(recherche);
    filtres.champs = champs_recherche("PROFIL");
    filtres.rangs = rangs;
    filtres.avec_image = avec_image;
    auto [where, parametres] = filtre_sql(filtres, &conn);

    // Les cartes dont le titre tient tous les mots passent d'abord (sauf tri choisi).
    std::string classement;
    std::vector<Valeur> parametres_classement;
    if (!tri_choisi) {
        std::string tests;
        for (const auto& mot : mots_recherche(recherche)) {
            if (!tests.empty()) tests += " AND ";
            tests += "norm(c.titre) LIKE ? ESCAPE '\\'";
            parametres_classement.emplace_back(motif_like(mot));
        }
        if (!tests.empty()) classement = "CASE WHEN " + tests + " THEN 0 ELSE 1 END, ";
    }

    PageAExposer resultat;
    resultat.total = compter_filtre(conn, where, parametres);
    resultat.pages = nombre_de_pages(resultat.total, std::max<std::int64_t>(1, par_page));
    resultat.page = std::clamp<std::int64_t>(page, 1, resultat.pages);

    Requete requete = conn.preparer(
        "SELECT c.id, c.titre, c.description, c.intro, c.url_article, c.personnalisee, c.rarete, "
        "c.url_miniature, c.url_image, EXISTS (SELECT 1 FROM vitrine_cartes v WHERE v.carte_id = "
        "c.id) AS placee FROM cartes c" +
        where + " ORDER BY " + classement + ordre + " LIMIT ? OFFSET ?");
    int index = 0;
    lier_suite(requete, parametres, index);
    lier_suite(requete, parametres_classement, index);
    requete.lier(++index, par_page);
    requete.lier(++index, (resultat.page - 1) * par_page);
    while (requete.avancer()) {
        CarteAExposer ligne;
        ligne.id = requete.entier(0);
        ligne.titre = requete.texte(1);
        ligne.description = requete.texte_ou_rien(2);
        ligne.intro = requete.texte_ou_rien(3);
        ligne.url_article = requete.texte_ou_rien(4).value_or("");
        ligne.personnalisee = requete.entier(5);
        ligne.rarete = requete.texte(6);
        ligne.url_miniature = requete.texte_ou_rien(7);
        ligne.url_image = requete.texte_ou_rien(8);
        ligne.placee = requete.entier(9);
        resultat.cartes.push_back(std::move(ligne));
    }
    return resultat;
}

void to_json(nlohmann::ordered_json& j, const CarteAExposer& ligne) {
    auto ou_nul = [](const std::optional<std::string>& texte) {
        return texte ? nlohmann::ordered_json(*texte) : nlohmann::ordered_json(nullptr);
    };
    j = {{"id", ligne.id},
         {"titre", ligne.titre},
         {"description", ou_nul(ligne.description)},
         {"intro", ou_nul(ligne.intro)},
         {"url_article", ligne.url_article},
         {"personnalisee", ligne.personnalisee},
         {"rarete", ligne.rarete},
         {"url_miniature", ou_nul(ligne.url_miniature)},
         {"url_image", ou_nul(ligne.url_image)},
         {"placee", ligne.placee}};
}

}  // namespace tessilombe::base
