// Pages de la collection : une page filtrée et triée (page de la collection, visite d'un autre
// collectionneur) et le sélecteur de cartes des vitrines. Le découpage se fait dans la base
// (LIMIT/OFFSET) : seules les cartes de la page sont converties et décorées, et chaque tri finit
// par l'id, si bien que deux pages voisines ne répètent ni ne sautent aucune carte.
//
// Charge visée : 100 000 cartes, une page en quelques millisecondes. Le tri ne range que des
// ids (un tri par titre passe sur toute la collection, il ne doit pas traîner les lignes
// entières), puis seules les cartes de la page sont lues. Le compte d'un filtre seul se lit dans
// ce que la base tient déjà (compteurs par rang, index partiels, liens des catégories, clés des
// textes) ; seule une combinaison de filtres relit les cartes.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"

namespace tessilombe::base {

namespace {

// `source` : « FROM ... » quand `where` ne l'écrit pas lui-même.
std::int64_t compter_filtre(Connexion& conn, const std::string& where,
                            const std::vector<Valeur>& parametres,
                            std::string_view source = " FROM cartes c") {
    Requete requete = conn.preparer("SELECT COUNT(*)" + std::string(source) + where);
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

// La catégorie que le filtre nomme vraiment : 0 et les négatifs inconnus ne filtrent rien.
std::optional<std::int64_t> categorie_filtree(const FiltresCollection& filtres) {
    auto categorie = filtres.categorie;
    if (categorie &&
        (*categorie > 0 || (*categorie >= CATEGORIE_ANIMEE && *categorie <= CATEGORIE_AUCUNE)))
        return categorie;
    return std::nullopt;
}

bool recherche_active(const FiltresCollection& filtres) {
    return filtres.recherche && !mots_recherche(*filtres.recherche).empty();
}

// Le nombre de filtres qui retiennent vraiment des cartes, la corbeille mise à part.
int filtres_actifs(const FiltresCollection& filtres) {
    return !filtres.rangs.empty() + filtres.favoris + filtres.sans_personnalisees +
           filtres.avec_image + recherche_active(filtres) + categorie_filtree(filtres).has_value();
}

// Le compte d'un filtre employé seul, sans relire les cartes ; rien pour une combinaison.
// `trouvees` : le nombre de cartes de la recherche déjà calculée, le cas échéant.
std::optional<std::int64_t> compte_tenu(Connexion& conn, const FiltresCollection& filtres,
                                        std::optional<std::int64_t> trouvees) {
    const bool rangs = !filtres.rangs.empty();
    const bool recherche = recherche_active(filtres);
    const auto categorie = categorie_filtree(filtres);
    const int actifs = filtres_actifs(filtres);
    if (actifs == 0) return compter(conn);
    if (filtres.sans_personnalisees && !recherche) {
        // Sans les cartes faites à la main (collection montrée aux pairs) : le compte des autres
        // filtres, moins ces cartes, peu nombreuses et lues dans leur index.
        FiltresCollection autres = filtres;
        autres.sans_personnalisees = false;
        auto total = compte_tenu(conn, autres, trouvees);
        if (!total) return std::nullopt;
        auto [where, parametres] = filtre_sql(autres, &conn);
        return *total - compter_filtre(conn, where + " AND c.personnalisee = 1", parametres);
    }
    if (actifs > 1 || filtres.sans_personnalisees) return std::nullopt;
    if (recherche) {
        if (trouvees) return trouvees;
        // Les clés stockées et leurs trigrammes savent la corbeille : le compte ne lit qu'eux.
        auto stockee = recherche_stockee(conn, filtres);
        if (!stockee) return std::nullopt;
        return compter_filtre(conn, stockee->first, stockee->second, "");
    }
    if (rangs) {
        const auto comptes = compter_par_rang(conn);
        std::int64_t total = 0;
        for (const auto& code : std::set<std::string>(filtres.rangs.begin(), filtres.rangs.end()))
            if (auto it = comptes.find(code); it != comptes.end()) total += it->second;
        return total;
    }
    if (filtres.favoris) return compter_favoris(conn);
    if (filtres.avec_image) return compter(conn) - compter_sans_illustration(conn);
    switch (*categorie) {
        case CATEGORIE_AUCUNE:
            return compter_sans_categorie(conn);
        case CATEGORIE_DOUBLONS:
            return compter_doublons(conn);
        case CATEGORIE_SANS_ILLUSTRATION:
            return compter_sans_illustration(conn);
        case CATEGORIE_ANIMEE:
            return compter_animees(conn);
        default:
            return compter_cartes_categorie(conn, *categorie);
    }
}

// La condition d'une page et le nombre de cartes qu'elle retient : une recherche sur les clés
// stockées se fait une fois pour le compte et la page.
struct ConditionPage {
    std::string where;
    std::vector<Valeur> parametres;
    std::int64_t total;
};

// Chercher une à une n cartes trouvées puis les trier coûte environ dix fois plus, par carte,
// que sonder la table pour une entrée de l'index du tri ; le parcours de l'index s'arrête à la
// fin de la page, après (décalage + page) × collection / n entrées environ.
Recherche forme_de_page(Connexion& conn, std::optional<std::int64_t> trouvees, std::int64_t page,
                        std::int64_t par_page, bool ordre_indexe) {
    if (!trouvees) return Recherche::Requete;
    if (!ordre_indexe) return Recherche::Materialisee;
    const std::int64_t n = *trouvees;
    const std::int64_t fin =
        std::clamp<std::int64_t>(page, 1, nombre_de_pages(n, par_page)) * par_page;
    const bool en_ordre = n > 0 && static_cast<double>(fin) * static_cast<double>(compter(conn)) <
                                       10.0 * static_cast<double>(n) * static_cast<double>(n);
    return en_ordre ? Recherche::MaterialiseeEnOrdre : Recherche::Materialisee;
}

// `ordre_indexe` : l'ordre de la page commence par celui d'un index (tous les tris de la
// collection), pas par un classement calculé.
ConditionPage condition_de_page(Connexion& conn, const FiltresCollection& filtres,
                                std::int64_t page, std::int64_t par_page, bool ordre_indexe) {
    const auto trouvees = materialiser_recherche(conn, filtres);
    auto [where, parametres] =
        filtre_sql(filtres, &conn, forme_de_page(conn, trouvees, page, par_page, ordre_indexe));
    auto total = compte_tenu(conn, filtres, trouvees);
    if (!total) total = compter_filtre(conn, where, parametres);
    return {std::move(where), std::move(parametres), *total};
}

// Les ids d'une page, dans l'ordre : le tri ne porte que sur ses clés et l'id. `borne` ajoute
// une condition et son paramètre (voir `ids_apres_saut`).
std::vector<std::int64_t> ids_de_la_page(
    Connexion& conn, const std::string& where, const std::vector<Valeur>& parametres,
    const OrdrePage& ordre, std::int64_t limite, std::int64_t decalage,
    const std::optional<std::pair<std::string, Valeur>>& borne = std::nullopt) {
    Requete requete = conn.preparer("SELECT c.id FROM " + ordre.source + where + ordre.suite +
                                    (borne ? borne->first : "") + " ORDER BY " + ordre.ordre +
                                    " LIMIT ? OFFSET ?");
    int index = 0;
    lier_suite(requete, parametres, index);
    if (borne) requete.lier(++index, borne->second);
    requete.lier(++index, limite);
    requete.lier(++index, decalage);
    std::vector<std::int64_t> ids;
    while (requete.avancer()) ids.push_back(requete.entier(0));
    return ids;
}

// Une page lointaine d'un tri mené par les clés stockées, sans autre filtre que la corbeille :
// sauter les cartes qui la précèdent en lisant chacune coûterait une lecture de carte par carte
// sautée. La clé de la première carte de la page et le nombre de cartes de clé inférieure se
// lisent dans le seul index des clés ; la page est ensuite celle des cartes de cette clé et des
// suivantes, décalée d'autant, donc la même que par la requête entière.
std::vector<std::int64_t> ids_apres_saut(Connexion& conn, const std::string& where,
                                         const std::vector<Valeur>& parametres,
                                         const OrdrePage& ordre, std::int64_t limite,
                                         std::int64_t decalage) {
    const std::string& cle = ordre.cle;
    auto premiere =
        conn.valeur<Valeur>("SELECT " + cle + " FROM textes_cartes WHERE actif = 1 " + "ORDER BY " +
                                cle + (ordre.descendant ? " DESC" : " ASC") + " LIMIT 1 OFFSET ?",
                            decalage);
    if (!premiere) return {};
    const auto avant =
        conn.valeur<std::int64_t>("SELECT COUNT(*) FROM textes_cartes WHERE actif = 1 AND " + cle +
                                      (ordre.descendant ? " > ?" : " < ?"),
                                  *premiere)
            .value_or(0);
    return ids_de_la_page(
        conn, where, parametres, ordre, limite, decalage - avant,
        std::pair{" AND k." + cle + (ordre.descendant ? " <= ?" : " >= ?"), *premiere});
}

// Les ids de la page, par le saut quand il sert.
std::vector<std::int64_t> ids_ordonnes(Connexion& conn, const FiltresCollection& filtres,
                                       const std::string& where,
                                       const std::vector<Valeur>& parametres,
                                       const OrdrePage& ordre, std::int64_t limite,
                                       std::int64_t decalage) {
    if (!ordre.cle.empty() && decalage > 0 && filtres_actifs(filtres) == 0)
        return ids_apres_saut(conn, where, parametres, ordre, limite, decalage);
    return ids_de_la_page(conn, where, parametres, ordre, limite, decalage);
}

// Les lignes de ces ids, rendues dans l'ordre des ids ; une carte effacée entre-temps manque.
template <class Ligne, class Lire>
std::vector<Ligne> lignes_dans_l_ordre(Connexion& conn, const std::vector<std::int64_t>& ids,
                                       std::string_view colonnes, Lire&& lire) {
    std::map<std::int64_t, Ligne> lues;
    interne::par_tranches(ids.size(), interne::PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
        Requete requete =
            conn.preparer("SELECT " + std::string(colonnes) + " FROM cartes c WHERE c.id IN (" +
                          interne::marques(fin - debut) + ")");
        for (std::size_t i = debut; i < fin; ++i)
            requete.lier(static_cast<int>(i - debut) + 1, ids[i]);
        while (requete.avancer()) lues.emplace(requete.entier("id"), lire(requete));
    });
    std::vector<Ligne> lignes;
    for (std::int64_t id : ids)
        if (auto it = lues.find(id); it != lues.end()) lignes.push_back(std::move(it->second));
    return lignes;
}

// Les bornes d'une page : taille au moins 1, page ramenée entre 1 et le nombre de pages.
PageCartes bornes_de_page(std::int64_t page, std::int64_t par_page, std::int64_t total_filtre) {
    PageCartes resultat;
    resultat.par_page = std::max<std::int64_t>(1, par_page);
    resultat.total_filtre = total_filtre;
    resultat.pages = nombre_de_pages(total_filtre, resultat.par_page);
    resultat.page = std::clamp<std::int64_t>(page, 1, resultat.pages);
    return resultat;
}

}  // namespace

PageCartes lister_cartes_page(Connexion& conn, const FiltresCollection& filtres, std::int64_t page,
                              std::int64_t par_page, std::string_view tri) {
    auto [where, parametres, total] =
        condition_de_page(conn, filtres, page, std::max<std::int64_t>(1, par_page), true);
    PageCartes resultat = bornes_de_page(page, par_page, total);

    auto ids = ids_ordonnes(conn, filtres, where, parametres, ordre_de_page(conn, tri),
                            resultat.par_page, (resultat.page - 1) * resultat.par_page);
    resultat.cartes = lignes_dans_l_ordre<Carte>(
        conn, ids, "c.*", [](const Requete& ligne) { return depuis_ligne(ligne); });
    avec_categories(conn, resultat.cartes);
    resultat.total = compter(conn);
    return resultat;
}

PageCartes pagination_filtree(Connexion& conn, const FiltresCollection& filtres, std::int64_t page,
                              std::int64_t par_page) {
    auto total = compte_tenu(conn, filtres, std::nullopt);
    if (!total) {
        auto [where, parametres] = filtre_sql(filtres, &conn);
        total = compter_filtre(conn, where, parametres);
    }
    PageCartes resultat = bornes_de_page(page, par_page, *total);
    resultat.total = compter(conn);
    return resultat;
}

PageAExposer cartes_a_exposer(Connexion& conn, std::string_view recherche, std::int64_t page,
                              std::int64_t par_page, const std::vector<std::string>& rangs,
                              std::string_view tri, bool avec_image) {
    const bool tri_choisi = dans_le_selecteur(tri);
    OrdrePage ordre = tri_choisi ? ordre_de_page(conn, tri)
                                 : OrdrePage{"cartes c", "", "c.tire_le DESC, c.id ASC", "", false};

    FiltresCollection filtres;
    filtres.recherche = std::string(recherche);
    filtres.champs = champs_recherche("PROFIL");
    filtres.rangs = rangs;
    filtres.avec_image = avec_image;
    auto [where, parametres, total] =
        condition_de_page(conn, filtres, page, std::max<std::int64_t>(1, par_page), tri_choisi);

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
    resultat.total = total;
    resultat.pages = nombre_de_pages(resultat.total, std::max<std::int64_t>(1, par_page));
    resultat.page = std::clamp<std::int64_t>(page, 1, resultat.pages);

    std::vector<Valeur> tous = parametres;
    tous.insert(tous.end(), parametres_classement.begin(), parametres_classement.end());
    ordre.ordre = classement + ordre.ordre;
    auto ids =
        ids_ordonnes(conn, filtres, where, tous, ordre, par_page, (resultat.page - 1) * par_page);
    // La place dans une vitrine ne se cherche que pour les cartes de la page.
    resultat.cartes = lignes_dans_l_ordre<CarteAExposer>(
        conn, ids,
        "c.id, c.titre, c.description, c.intro, c.url_article, c.personnalisee, c.rarete, "
        "c.url_miniature, c.url_image, EXISTS (SELECT 1 FROM vitrine_cartes v WHERE v.carte_id = "
        "c.id) AS placee",
        [](const Requete& requete) {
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
            return ligne;
        });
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
