// Comptes de la collection. Une instruction par compte ; `compteurs_categories` passe la même
// connexion à tous les siens pour que la liste des doublons ne se calcule qu'une fois. Le compte
// par rang se lit dans `cartes_par_rang`, que des déclencheurs tiennent (base/annexes.cpp) ; sans
// cette table (base restaurée d'avant elle), la requête sur les cartes donne le même résultat en
// lisant toute la collection.
#include "tessilombe/base/comptes.hpp"

#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"

namespace tessilombe::base {

namespace {

std::map<std::string, std::int64_t> lire_comptes(Connexion& conn, std::string_view sql) {
    std::map<std::string, std::int64_t> comptes;
    auto requete = conn.preparer(sql);
    while (requete.avancer()) comptes[requete.texte(0)] = requete.entier(1);
    return comptes;
}

}  // namespace

std::map<std::string, std::int64_t> compter_par_rang(Connexion& conn) {
    try {
        return lire_comptes(conn, "SELECT rarete, n FROM cartes_par_rang WHERE n > 0");
    } catch (const ErreurBase&) {
        return lire_comptes(
            conn, "SELECT rarete, COUNT(*) FROM cartes WHERE supprime_le IS NULL GROUP BY rarete");
    }
}

std::int64_t compter_favoris(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT COUNT(*) FROM cartes WHERE favori = 1 AND supprime_le IS NULL")
        .value_or(0);
}

// Le total des compteurs moins les cartes faites à la main, lues dans leur index : jamais toute
// la collection.
std::int64_t compter_partageables(Connexion& conn) {
    return compter(conn) - conn.valeur<std::int64_t>(
                                   "SELECT COUNT(*) FROM cartes WHERE personnalisee = 1 AND "
                                   "supprime_le IS NULL")
                               .value_or(0);
}

std::int64_t compter_corbeille(Connexion& conn) {
    return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes WHERE supprime_le IS NOT NULL")
        .value_or(0);
}

std::map<std::string, std::int64_t> compter_par_url(Connexion& conn,
                                                    const std::vector<std::string>& urls) {
    std::vector<std::string> gardees;
    for (const auto& url : urls)
        if (!url.empty()) gardees.push_back(url);
    std::map<std::string, std::int64_t> comptes;
    interne::par_tranches(gardees.size(), interne::PAQUET_IN,
                          [&](std::size_t debut, std::size_t fin) {
                              Requete requete = conn.preparer(
                                  "SELECT url_article, COUNT(*) FROM cartes WHERE supprime_le IS "
                                  "NULL AND url_article "
                                  "IN (" +
                                  interne::marques(fin - debut) + ") GROUP BY url_article");
                              for (std::size_t i = debut; i < fin; ++i)
                                  requete.lier(static_cast<int>(i - debut) + 1, gardees[i]);
                              while (requete.avancer())
                                  comptes[requete.texte(0)] = requete.entier(1);
                          });
    return comptes;
}

namespace {

// Les cartes hors corbeille qui ont au moins un lien : les cartes comptées à part
// (base/annexes.cpp) moins celles de la corbeille ; sans ce compteur (lecture seule, fichier d'une
// version qui ne le tenait pas), les liens distincts.
std::int64_t cartes_rangees(Connexion& conn) {
    try {
        return conn
            .valeur<std::int64_t>(
                "SELECT (SELECT COUNT(*) FROM cartes_liens) - (SELECT COUNT(*) FROM cartes t "
                "CROSS JOIN cartes_liens l ON l.carte_id = t.id WHERE t.supprime_le IS NOT NULL)")
            .value_or(0);
    } catch (const ErreurBase&) {
        return conn
            .valeur<std::int64_t>(
                "SELECT COUNT(*) FROM (SELECT DISTINCT carte_id FROM cartes_categories) WHERE "
                "carte_id NOT IN (SELECT id FROM cartes WHERE supprime_le IS NOT NULL)")
            .value_or(0);
    }
}

}  // namespace

// Le compte est la différence avec le total des cartes tenues hors de « sans catégorie » : les
// cartes rangées, lues dans le compte des liens par carte et la corbeille (jamais dans les cartes),
// puis les animées, sans illustration et doublons qui ne sont pas rangées, peu nombreuses et
// lues chacune dans un index de quelques entrées. Rien ne relit la collection à chaque paquet.
std::int64_t compter_sans_categorie(Connexion& conn) {
    std::vector<std::string> a_part;
    if (config::ANIMEE_ACTIF())
        a_part.push_back("SELECT c.id AS id FROM cartes c WHERE c.supprime_le IS NULL AND " +
                         SQL_ANIMEE);
    if (config::SANS_ILLUSTRATION_ACTIF())
        a_part.emplace_back(
            "SELECT c.id AS id FROM cartes c WHERE c.supprime_le IS NULL AND c.url_image IS NULL "
            "AND c.url_miniature IS NULL");
    if (config::DOUBLONS_ACTIFS()) {
        auto doublons = sql_ids_doublons(conn);
        // Sans la liste des doublons (base en lecture seule), le calcul complet sur chaque carte.
        if (!doublons)
            return conn
                .valeur<std::int64_t>(
                    "SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " +
                    sql_sans_categorie(&conn))
                .value_or(0);
        a_part.push_back(std::move(*doublons));
    }
    std::int64_t rangees = cartes_rangees(conn);
    std::int64_t autres = 0;
    if (!a_part.empty()) {
        std::string ensemble;
        for (const std::string& partie : a_part)
            ensemble += (ensemble.empty() ? "" : " UNION ") + partie;
        autres = conn.valeur<std::int64_t>(
                         "SELECT COUNT(*) FROM (" + ensemble +
                         ") u WHERE NOT EXISTS (SELECT 1 FROM cartes_categories x WHERE "
                         "x.carte_id = u.id)")
                     .value_or(0);
    }
    return compter(conn) - rangees - autres;
}

nlohmann::ordered_json compteurs_categories(Connexion& conn) {
    return compteurs_categories(conn, lister_categories(conn));
}

nlohmann::ordered_json compteurs_categories(Connexion& conn,
                                            const std::vector<categories::Categorie>& categories) {
    nlohmann::ordered_json compteurs = nlohmann::ordered_json::object();
    compteurs[""] = compter(conn);
    compteurs["-1"] = compter_sans_categorie(conn);
    compteurs["-2"] = compter_doublons(conn);
    compteurs["-3"] = compter_sans_illustration(conn);
    compteurs["-4"] = compter_animees(conn);
    for (const auto& categorie : categories)
        compteurs[std::to_string(categorie.id)] = categorie.nb_cartes;
    return compteurs;
}

}  // namespace tessilombe::base
