// Comptes de la collection. Une instruction par compte. Le compte par rang se lit dans
// `cartes_par_rang`, « sans catégorie » et les comptes des bandeaux automatiques dans
// `cartes_par_situation`, que des déclencheurs tiennent (base/annexes.cpp) : aucun ne relit la
// collection, à chaque page comme à chaque paquet. Sans ces tables (base restaurée d'avant elles,
// en lecture seule), les requêtes sur les cartes et leurs index donnent le même résultat.
#include "tessilombe/base/comptes.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/interne.hpp"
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

// Sans les situations tenues (lecture seule d'un fichier d'une version qui ne les tenait pas, ou
// empreintes à refaire qu'on ne peut pas écrire) : la différence avec le total des cartes tenues
// hors de « sans catégorie », les rangées, lues dans le compte des liens par carte et la
// corbeille, puis les animées, sans illustration et doublons qui ne sont pas rangées, lues chacune
// dans son index.
std::int64_t compter_sans_categorie_par_index(Connexion& conn) {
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

using Situations = std::map<std::int64_t, std::int64_t>;

// Le nombre de cartes hors corbeille de chaque situation (seize lignes au plus), tenu par les
// déclencheurs de base/annexes.cpp : rien sans ce compte (fichier d'une version qui ne le tenait
// pas), ni quand les doublons comptent et que leurs empreintes ne peuvent pas être mises à jour.
// Leur calcul refait les situations des cartes qui en avaient à refaire, dans la transaction de
// l'appelant s'il en a une.
std::optional<Situations> lire_situations(Connexion& conn, bool avec_doublons) {
    if (avec_doublons && !interne::completer_signatures(conn)) return std::nullopt;
    try {
        Situations situations;
        auto lignes = conn.preparer("SELECT situation, n FROM cartes_par_situation");
        while (lignes.avancer()) situations[lignes.entier(0)] = lignes.entier(1);
        return situations;
    } catch (const ErreurBase&) {
        return std::nullopt;
    }
}

// Les cartes dont la situation a tous les bits `allumes` et aucun des bits `eteints`.
std::int64_t cartes_en_situation(const Situations& situations, std::int64_t allumes,
                                 std::int64_t eteints = 0) {
    std::int64_t total = 0;
    for (const auto& [situation, n] : situations)
        if ((situation & allumes) == allumes && (situation & eteints) == 0) total += n;
    return total;
}

// Ce qui met une carte à part de « sans catégorie » : une catégorie, et les bandeaux automatiques
// allumés.
std::int64_t hors_de_sans_categorie() {
    std::int64_t bits = interne::SITUATION_RANGEE;
    if (config::ANIMEE_ACTIF()) bits |= interne::SITUATION_ANIMEE;
    if (config::SANS_ILLUSTRATION_ACTIF()) bits |= interne::SITUATION_SANS_ILLUSTRATION;
    if (config::DOUBLONS_ACTIFS()) bits |= interne::SITUATION_DOUBLON;
    return bits;
}

}  // namespace

std::int64_t compter_sans_categorie(Connexion& conn) {
    if (auto situations = lire_situations(conn, config::DOUBLONS_ACTIFS()))
        return cartes_en_situation(*situations, 0, hors_de_sans_categorie());
    return compter_sans_categorie_par_index(conn);
}

nlohmann::ordered_json compteurs_categories(Connexion& conn) {
    return compteurs_categories(conn, lister_categories(conn));
}

nlohmann::ordered_json compteurs_categories(Connexion& conn,
                                            const std::vector<categories::Categorie>& categories) {
    nlohmann::ordered_json compteurs = nlohmann::ordered_json::object();
    compteurs[""] = compter(conn);
    // Les quatre comptes automatiques d'une seule lecture de quelques lignes, sinon chacun le sien.
    if (auto situations = lire_situations(conn, true)) {
        compteurs["-1"] = cartes_en_situation(*situations, 0, hors_de_sans_categorie());
        compteurs["-2"] = cartes_en_situation(*situations, interne::SITUATION_DOUBLON);
        compteurs["-3"] = cartes_en_situation(*situations, interne::SITUATION_SANS_ILLUSTRATION);
        compteurs["-4"] = cartes_en_situation(*situations, interne::SITUATION_ANIMEE);
    } else {
        compteurs["-1"] = compter_sans_categorie(conn);
        compteurs["-2"] = compter_doublons(conn);
        compteurs["-3"] = compter_sans_illustration(conn);
        compteurs["-4"] = compter_animees(conn);
    }
    for (const auto& categorie : categories)
        compteurs[std::to_string(categorie.id)] = categorie.nb_cartes;
    return compteurs;
}

}  // namespace tessilombe::base
