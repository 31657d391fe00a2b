// Filtres et tris de la collection : la page de la collection, la visite d'un autre
// collectionneur et le sélecteur des vitrines se partagent ce vocabulaire. Les conditions visent
// `cartes` sous l'alias `c` ; toute valeur venue de l'utilisateur passe par un « ? », et les
// seuls noms écrits dans le texte sont les trois colonnes de recherche permises.
//
// Une recherche, avec une connexion, compare ses mots aux clés stockées dans `textes_cartes`
// (base/textes_stockes.cpp) : à 100 000 cartes, normaliser chaque texte à chaque requête coûte
// des centaines de millisecondes. Sans connexion, ou quand ces clés ne peuvent pas être mises à
// jour (fichier en lecture seule, table absente), la condition normalise les colonnes elle-même ;
// les deux formes trouvent les mêmes cartes, avec les mêmes paramètres dans le même ordre.
//
// Les clés se lisent toutes, sauf quand un mot d'au moins trois caractères permet aux trigrammes
// du titre et du sous-titre (`textes_trigrammes`, cartes hors corbeille) de donner les cartes qui
// le contiennent : clés en minuscules ASCII et index sensible à la casse, ils trouvent un mot
// exactement là où LIKE le trouverait ; les mots plus courts gardent leurs motifs sur les clés.
#include <algorithm>
#include <stdexcept>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"

namespace tessilombe::base {

namespace {

constexpr std::array<std::string_view, 3> COLONNES_RECHERCHE = {"titre", "description", "intro"};

std::string joindre(const std::vector<std::string>& parties, std::string_view separateur) {
    std::string texte;
    for (const auto& partie : parties) {
        if (!texte.empty()) texte += separateur;
        texte += partie;
    }
    return texte;
}

std::vector<std::string> colonnes_cherchees(const FiltresCollection& filtres) {
    if (filtres.champs.empty()) return champs_recherche("COLL");
    for (const auto& champ : filtres.champs) {
        if (std::find(COLONNES_RECHERCHE.begin(), COLONNES_RECHERCHE.end(), champ) ==
            COLONNES_RECHERCHE.end())
            throw std::invalid_argument("colonne de recherche refusée : " + champ);
    }
    return filtres.champs;
}

enum class Cles { Calculees, Stockees };

// Une condition par mot : le mot dans l'une des colonnes, comparé à la clé de la colonne que
// `norm` calcule, ou à celle que `textes_cartes` garde (alias `t`). Un motif par colonne.
std::vector<std::string> conditions_des_mots(const std::vector<std::string>& mots,
                                             const std::vector<std::string>& colonnes, Cles cles,
                                             std::vector<Valeur>& parametres) {
    std::vector<std::string> conditions;
    for (const auto& mot : mots) {
        std::vector<std::string> tests;
        for (const auto& colonne : colonnes) {
            std::string test = cles == Cles::Stockees ? "t." : "norm(c.";
            test += colonne;
            test += cles == Cles::Stockees ? " LIKE ? ESCAPE '\\'" : ") LIKE ? ESCAPE '\\'";
            tests.push_back(std::move(test));
            parametres.emplace_back(motif_like(mot));
        }
        std::string condition = "(";
        condition += joindre(tests, " OR ");
        conditions.push_back(condition + ")");
    }
    return conditions;
}

std::size_t points_de_code(std::string_view texte) {
    return static_cast<std::size_t>(std::count_if(texte.begin(), texte.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool assez_long(std::string_view mot) {
    return points_de_code(mot) >= 3;
}

// L'expression MATCH de mots d'au moins trois caractères : une phrase par mot, en minuscules
// ASCII comme les clés de l'index, guillemets doublés, limitée aux colonnes cherchées.
std::string expression_trigrammes(const std::vector<std::string>& mots,
                                  const std::vector<std::string>& colonnes) {
    const std::string portee = colonnes.size() == 1
                                   ? colonnes.front()
                                   : std::string("{").append(joindre(colonnes, " ")).append("}");
    std::vector<std::string> phrases;
    for (const auto& mot : mots) {
        std::string phrase = portee + " : \"";
        for (char c : mot) {
            if (c == '"') phrase += '"';
            phrase += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        phrases.push_back(phrase + "\"");
    }
    return joindre(phrases, " AND ");
}

// La recherche par les trigrammes, quand un mot est assez long et que l'introduction, qui n'en a
// pas, n'est pas cherchée : les mots longs par l'index, les autres par leurs motifs sur les clés.
std::optional<std::pair<std::string, std::vector<Valeur>>> recherche_par_trigrammes(
    Connexion& conn, const std::vector<std::string>& mots,
    const std::vector<std::string>& colonnes) {
    std::vector<std::string> longs, courts;
    for (const auto& mot : mots) (assez_long(mot) ? longs : courts).push_back(mot);
    if (longs.empty() || std::find(colonnes.begin(), colonnes.end(), "intro") != colonnes.end() ||
        !interne::completer_trigrammes(conn))
        return std::nullopt;
    std::vector<Valeur> parametres = {expression_trigrammes(longs, colonnes)};
    if (courts.empty())
        return std::pair{std::string(" FROM (SELECT rowid AS carte_id FROM textes_trigrammes "
                                     "WHERE textes_trigrammes MATCH ?) t"),
                         std::move(parametres)};
    // Les cartes trouvées d'abord, puis leurs clés par l'id : sans le CROSS JOIN, SQLite
    // préfère parcourir tout l'index des clés courtes.
    auto conditions = conditions_des_mots(courts, colonnes, Cles::Stockees, parametres);
    return std::pair{
        " FROM textes_trigrammes CROSS JOIN textes_cartes t ON t.carte_id = "
        "textes_trigrammes.rowid WHERE textes_trigrammes MATCH ? AND " +
            joindre(conditions, " AND "),
        std::move(parametres)};
}

bool reglage_allume(const std::string& nom) {
    auto reglage = config::reglage_nomme(nom);
    return reglage && config::genre(*reglage) == config::Genre::Booleen &&
           config::booleen(*reglage);
}

}  // namespace

std::string motif_like(std::string_view mot) {
    std::string motif = "%";
    for (char c : mot) {
        if (c == '\\' || c == '%' || c == '_') motif += '\\';
        motif += c;
    }
    return motif + "%";
}

std::vector<std::string> champs_recherche(std::string_view prefixe) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SUFFIXES = {{
        {"TITRE", "titre"},
        {"SOUS_TITRE", "description"},
        {"DESCRIPTION", "intro"},
    }};
    std::vector<std::string> colonnes;
    for (const auto& [suffixe, colonne] : SUFFIXES) {
        if (reglage_allume("RECH_" + std::string(prefixe) + "_" + std::string(suffixe)))
            colonnes.emplace_back(colonne);
    }
    if (colonnes.empty()) colonnes.emplace_back("titre");
    return colonnes;
}

std::string sql_sans_categorie(Connexion* conn) {
    std::vector<std::string> parties = {
        "NOT EXISTS (SELECT 1 FROM cartes_categories x WHERE x.carte_id = c.id)"};
    if (config::ANIMEE_ACTIF()) parties.push_back("COALESCE(" + SQL_ANIMEE + ", 0) = 0");
    if (config::SANS_ILLUSTRATION_ACTIF())
        parties.emplace_back("NOT (c.url_image IS NULL AND c.url_miniature IS NULL)");
    if (config::DOUBLONS_ACTIFS())
        parties.push_back("COALESCE(" + cond_doublons(conn) + ", 0) = 0");
    return std::string("(").append(joindre(parties, " AND ")).append(")");
}

std::optional<std::pair<std::string, std::vector<Valeur>>> recherche_stockee(
    Connexion& conn, const FiltresCollection& filtres) {
    if (!filtres.recherche) return std::nullopt;
    const auto colonnes = colonnes_cherchees(filtres);
    const auto mots = mots_recherche(*filtres.recherche);
    if (mots.empty() || !interne::completer_textes(conn)) return std::nullopt;
    if (auto trigrammes = recherche_par_trigrammes(conn, mots, colonnes)) return trigrammes;
    std::vector<Valeur> parametres;
    auto conditions = conditions_des_mots(mots, colonnes, Cles::Stockees, parametres);
    return std::pair{" FROM textes_cartes t WHERE t.actif = 1 AND " + joindre(conditions, " AND "),
                     std::move(parametres)};
}

std::optional<std::int64_t> materialiser_recherche(Connexion& conn,
                                                   const FiltresCollection& filtres) {
    auto stockee = recherche_stockee(conn, filtres);
    if (!stockee) return std::nullopt;
    try {
        conn.executer("CREATE TEMP TABLE IF NOT EXISTS recherche_page (id INTEGER PRIMARY KEY)");
        conn.executer("DELETE FROM temp.recherche_page");
        Requete remplir =
            conn.preparer("INSERT INTO temp.recherche_page SELECT t.carte_id" + stockee->first);
        for (std::size_t i = 0; i < stockee->second.size(); ++i)
            remplir.lier(static_cast<int>(i) + 1, stockee->second[i]);
        remplir.executer();
        return conn.changements();
    } catch (const ErreurBase&) {
        // Connexion en lecture seule : la recherche reste une sous-requête.
        return std::nullopt;
    }
}

std::pair<std::string, std::vector<Valeur>> filtre_sql(const FiltresCollection& filtres,
                                                       Connexion* conn) {
    return filtre_sql(filtres, conn, Recherche::Requete);
}

std::pair<std::string, std::vector<Valeur>> filtre_sql(const FiltresCollection& filtres,
                                                       Connexion* conn, Recherche forme) {
    const auto colonnes = colonnes_cherchees(filtres);
    std::vector<std::string> conditions = {"c.supprime_le IS NULL"};
    std::vector<Valeur> parametres;
    if (!filtres.rangs.empty()) {
        std::string marques;
        for (const auto& code : filtres.rangs) {
            marques += marques.empty() ? "?" : ",?";
            parametres.emplace_back(code);
        }
        conditions.push_back("c.rarete IN (" + marques + ")");
    }
    if (filtres.favoris) conditions.emplace_back("c.favori = 1");
    if (filtres.sans_personnalisees) conditions.emplace_back("c.personnalisee = 0");
    if (filtres.avec_image)
        conditions.emplace_back("(c.url_image IS NOT NULL OR c.url_miniature IS NOT NULL)");
    if (forme == Recherche::Materialisee) {
        conditions.emplace_back("c.id IN (SELECT id FROM temp.recherche_page)");
    } else if (forme == Recherche::MaterialiseeEnOrdre) {
        // Le « + » écarte la clé primaire : SQLite lit l'index du tri et sonde la table.
        conditions.emplace_back("+c.id IN (SELECT id FROM temp.recherche_page)");
    } else if (auto stockee = conn ? recherche_stockee(*conn, filtres) : std::nullopt) {
        conditions.push_back("c.id IN (SELECT t.carte_id" + stockee->first + ")");
        parametres.insert(parametres.end(), stockee->second.begin(), stockee->second.end());
    } else if (filtres.recherche) {
        for (auto& condition : conditions_des_mots(mots_recherche(*filtres.recherche), colonnes,
                                                   Cles::Calculees, parametres))
            conditions.push_back(std::move(condition));
    }
    if (auto categorie = filtres.categorie) {
        if (*categorie == CATEGORIE_AUCUNE)
            conditions.push_back(sql_sans_categorie(conn));
        else if (*categorie == CATEGORIE_SANS_ILLUSTRATION)
            conditions.emplace_back("c.url_image IS NULL AND c.url_miniature IS NULL");
        else if (*categorie == CATEGORIE_ANIMEE)
            conditions.push_back("(" + SQL_ANIMEE + ")");
        else if (*categorie == CATEGORIE_DOUBLONS)
            conditions.push_back(cond_doublons(conn));
        else if (*categorie > 0) {
            conditions.emplace_back(
                "EXISTS (SELECT 1 FROM cartes_categories x WHERE x.carte_id = c.id AND "
                "x.categorie_id = ?)");
            parametres.emplace_back(*categorie);
        }
    }
    return {" WHERE " + joindre(conditions, " AND "), std::move(parametres)};
}

std::string_view ordre_sql(std::string_view code) {
    const Tri* tri = tri_nomme(code);
    return (tri ? tri : tri_nomme(TRI_DEFAUT))->ordre_sql;
}

OrdrePage ordre_de_page(Connexion& conn, std::string_view code) {
    // La collation compare (clé, texte exact) ; la clé stockée est celle qu'elle calculerait.
    struct ParCles {
        std::string_view code;
        std::string_view ordre;
        bool descendant;
    };
    static constexpr ParCles PAR_CLES[] = {
        {"titre-asc", "k.titre ASC, c.titre ASC, c.tire_le DESC, c.id ASC", false},
        {"titre-desc", "k.titre DESC, c.titre DESC, c.tire_le DESC, c.id ASC", true},
    };
    for (const auto& [titre, ordre, descendant] : PAR_CLES)
        if (code == titre && interne::completer_textes(conn))
            return {"cartes c JOIN textes_cartes k ON k.carte_id = c.id", " AND k.actif = 1",
                    std::string(ordre), "titre", descendant};
    return {"cartes c", "", std::string(ordre_sql(code)), "", false};
}

}  // namespace tessilombe::base
