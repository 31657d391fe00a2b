// Les vues que le nœud montre aux visiteurs : en-tête du site, apparence des rangs du
// propriétaire, résumé de la collection partagée, profil et ses vitrines, pages de la collection
// sous les filtres du visiteur, cartes demandées par id. Chaque vue est un objet aux clés fixes ;
// les cartes y entrent sous leur seule forme publique.
//
// Ce que le visiteur envoie n'est jamais une erreur : une valeur inutilisable est écartée, prend
// son défaut ou est ramenée dans ses bornes, avant toute requête (12 rangs, 100 caractères de
// recherche, page 1 à 100 000, 5 à 60 cartes par page, 100 identifiants). Seule une pastille
// rouge refuse, avant toute lecture.
//
// Charge : une page coûte la requête de la collection (index du tri, cartes de la page seules),
// le résumé (une requête par catégorie et trois comptes) et la mise en forme de ses cartes, sans
// requête par carte.
#include <algorithm>
#include <climits>
#include <map>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/tris.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/config/reglages_raretes.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/partage/interne.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::partage {

using nlohmann::ordered_json;

namespace {

constexpr std::int64_t PAGE_MAX = 100000;
constexpr std::int64_t PAR_PAGE_MIN = 5;
constexpr std::string_view SANS_CATEGORIE = "@sans";

std::string parametre(const Parametres& params, std::string_view nom) {
    auto it = params.find(nom);
    return it == params.end() ? std::string() : it->second;
}

std::string nom_court(std::string_view nom) {
    return std::string(unicode::premiers_points(nom, NOM_CATEGORIE_MAX));
}

std::int64_t compter(base::Connexion& conn, const std::string& sql) {
    return conn.valeur<std::int64_t>(sql).value_or(0);
}

// Les rangs demandés : pièces exactes parmi les codes de l'échelle (jamais PERSO), dans l'ordre,
// doublons compris, 12 au plus.
std::vector<std::string> rangs_demandes(const std::string& texte) {
    const auto rangs = config::rangs();
    std::vector<std::string> gardes;
    std::size_t debut = 0;
    while (debut <= texte.size() && gardes.size() < RANGS_MAX) {
        std::size_t fin = texte.find(',', debut);
        if (fin == std::string::npos) fin = texte.size();
        std::string piece = texte.substr(debut, fin - debut);
        if (piece != config::CODE_PERSO &&
            std::find(rangs->CODES.begin(), rangs->CODES.end(), piece) != rangs->CODES.end())
            gardes.push_back(std::move(piece));
        debut = fin + 1;
    }
    return gardes;
}

// La catégorie demandée par son nom exact : -1 pour « @sans », 0 pour un nom qu'aucune ne porte.
std::optional<std::int64_t> categorie_demandee(base::Connexion& conn, const std::string& nom) {
    if (nom.empty()) return std::nullopt;
    if (nom == SANS_CATEGORIE) return base::CATEGORIE_AUCUNE;
    for (const auto& categorie : base::lister_categories(conn))
        if (categorie.nom == nom) return categorie.id;
    return 0;
}

ordered_json vitrines(base::Connexion& conn) {
    const std::int64_t nb_vitrines = std::max<std::int64_t>(0, config::PROFIL_VITRINES());
    const std::int64_t nb_emplacements = std::max<std::int64_t>(0, config::PROFIL_EMPLACEMENTS());
    const auto titres = base::titres_vitrines(conn);
    const auto placees = base::cartes_des_vitrines(conn, nb_vitrines, nb_emplacements);
    interne::CalquesDuNoeud calques;
    ordered_json liste = ordered_json::array();
    for (std::int64_t v = 1; v <= nb_vitrines; ++v) {
        ordered_json emplacements = ordered_json::array();
        for (std::int64_t e = 1; e <= nb_emplacements; ++e) {
            auto it = placees.find({v, e});
            emplacements.push_back(it == placees.end()
                                       ? ordered_json(nullptr)
                                       : interne::carte_publique(it->second, calques));
        }
        auto titre = titres.find(v);
        liste.push_back({{"titre", titre == titres.end() ? std::string() : titre->second},
                         {"emplacements", std::move(emplacements)}});
    }
    return liste;
}

ordered_json photo_publique() {
    auto carre = photo::partage_pour_le_hall();
    if (!carre) return nullptr;
    return {{"taille", carre->octets.size()}, {"empreinte", carre->empreinte}};
}

// Absent : null, que `interne::entier` prend pour son défaut.
nlohmann::json parametre_json(const Parametres& params, std::string_view nom) {
    auto it = params.find(nom);
    return it == params.end() ? nlohmann::json(nullptr) : nlohmann::json(it->second);
}

// Un identifiant demandé : un entier de 1 au plus grand numéro que la base donne, jamais un
// booléen ni un réel.
std::optional<std::int64_t> identifiant(const nlohmann::json& valeur) {
    if (valeur.is_number_unsigned()) {
        const auto n = valeur.get<std::uint64_t>();
        if (n > 0 && n <= static_cast<std::uint64_t>(base::IDENTIFIANT_MAX))
            return static_cast<std::int64_t>(n);
        return std::nullopt;
    }
    if (valeur.is_number_integer() && valeur.get<std::int64_t>() > 0 &&
        valeur.get<std::int64_t>() <= base::IDENTIFIANT_MAX)
        return valeur.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

namespace interne {

std::pair<base::FiltresCollection, std::string> filtres(const Parametres& params,
                                                        base::Connexion& conn) {
    base::FiltresCollection filtres;
    filtres.rangs = rangs_demandes(parametre(params, "rangs"));
    filtres.recherche =
        std::string(unicode::premiers_points(parametre(params, "q"), RECHERCHE_MAX));
    filtres.sans_personnalisees = true;
    filtres.categorie = categorie_demandee(conn, parametre(params, "categorie"));
    std::string tri = parametre(params, "tri");
    if (!base::tri_nomme(tri)) tri = std::string(base::TRI_DEFAUT);
    return {std::move(filtres), std::move(tri)};
}

}  // namespace interne

ordered_json site() {
    return {{"titre", config::TITRE_SITE()}, {"bio", config::BIO_SITE()}};
}

ordered_json apparence() {
    const auto themes = config::THEMES_PALIERS().get<theme::ThemesRangs>();
    ordered_json rangs = ordered_json::array();
    for (const config::Palier& palier : config::rangs()->paliers)
        rangs.push_back({{"code", palier.code},
                         {"nom", palier.nom},
                         {"symbole", config::symbole(palier.code)},
                         {"theme", theme::theme_du_rang(themes, palier.code)}});
    return {{"rangs", std::move(rangs)},
            {"perso",
             {{"symbole", config::PERSO_SYMBOLE()},
              {"nom", config::PERSO_NOM()},
              {"theme", config::PERSO_THEME().get<theme::ThemeRang>()}}},
            {"angles", config::ANGLES_CARTES()}};
}

// Les comptes de la collection entière sont tenus par la base (compteurs, liens par catégorie) ;
// la collection partagée en retire les cartes faites à la main hors corbeille, peu nombreuses et
// lues dans leur index : le résumé ne relit jamais toute la collection.
ordered_json resume(base::Connexion& conn) {
    constexpr std::string_view PERSO =
        " FROM cartes c WHERE c.personnalisee = 1 AND c.supprime_le IS NULL";
    std::map<std::int64_t, std::int64_t> perso_par_categorie;
    base::Requete liens = conn.preparer(
        "SELECT x.categorie_id, COUNT(*) FROM cartes_categories x JOIN cartes c ON c.id = "
        "x.carte_id WHERE c.personnalisee = 1 AND c.supprime_le IS NULL GROUP BY x.categorie_id");
    while (liens.avancer()) perso_par_categorie[liens.entier(0)] = liens.entier(1);
    ordered_json categories = ordered_json::array();
    for (const auto& categorie : base::lister_categories(conn))
        categories.push_back({{"nom", nom_court(categorie.nom)},
                              {"couleur", categorie.couleur},
                              {"n", categorie.nb_cartes - perso_par_categorie[categorie.id]}});

    auto par_rang = base::compter_par_rang(conn);
    base::Requete perso =
        conn.preparer("SELECT c.rarete, COUNT(*)" + std::string(PERSO) + " GROUP BY c.rarete");
    while (perso.avancer()) par_rang[perso.texte(0)] -= perso.entier(1);
    ordered_json rangs = ordered_json::object();
    for (const auto& [code, n] : par_rang)
        if (n > 0) rangs[code] = n;

    const std::int64_t sans_categorie =
        base::compter_sans_categorie(conn) -
        compter(conn,
                "SELECT COUNT(*)" + std::string(PERSO) + " AND " + base::sql_sans_categorie(&conn));
    return {{"total", base::compter_partageables(conn)},
            {"rangs", std::move(rangs)},
            {"categories", std::move(categories)},
            {"sans_categorie", sans_categorie}};
}

ordered_json profil(base::Connexion& conn) {
    interne::exiger("profil");
    ordered_json liste = vitrines(conn);
    return {{"site", site()},
            {"apparence", apparence()},
            {"resume", resume(conn)},
            {"vitrines", std::move(liste)},
            {"photo", photo_publique()}};
}

ordered_json collection(base::Connexion& conn, const Parametres& params) {
    interne::exiger("collection");
    auto [filtres, tri] = interne::filtres(params, conn);
    ordered_json cartes = ordered_json::array();
    base::PageCartes page;  // page 1 sur 1, aucune carte : ce que montre un nom inconnu
    // Un nom qu'aucune catégorie ne porte ne montre rien, jamais toute la collection.
    if (filtres.categorie != 0) {
        const std::int64_t numero = interne::entier(parametre_json(params, "page"), 1, 1, PAGE_MAX);
        const std::int64_t par_page = interne::entier(parametre_json(params, "par_page"),
                                                      PAR_PAGE_DEFAUT, PAR_PAGE_MIN, PAR_PAGE_MAX);
        page = base::lister_cartes_page(conn, filtres, numero, par_page, tri);
        cartes = interne::cartes_publiques(page.cartes);
    }
    return {{"site", site()},
            {"apparence", apparence()},
            {"resume", resume(conn)},
            {"cartes", std::move(cartes)},
            {"page", page.page},
            {"pages", page.pages},
            {"total_filtre", page.total_filtre},
            {"total", base::compter_partageables(conn)}};
}

ordered_json cartes_par_ids(base::Connexion& conn, const nlohmann::json& identifiants) {
    interne::exiger("collection");
    std::vector<std::int64_t> ids;
    if (identifiants.is_array()) {
        const std::size_t n = std::min(identifiants.size(), IDS_MAX);
        for (std::size_t i = 0; i < n; ++i)
            if (auto id = identifiant(identifiants[i])) ids.push_back(*id);
    }
    std::vector<Carte> partagees;
    if (!ids.empty())
        for (Carte& carte : base::cartes_par_identifiants(conn, ids))
            if (!carte.supprime_le && !carte.personnalisee) partagees.push_back(std::move(carte));
    return {{"cartes", interne::cartes_publiques(partagees)}};
}

}  // namespace tessilombe::partage
