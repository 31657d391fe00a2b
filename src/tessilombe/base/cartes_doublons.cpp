// Doublons : deux cartes hors corbeille sont identiques quand elles ont la même signature (titre,
// rang, textes, surnom d'une carte perso, fichier d'image et cadrage). La signature se calcule
// dans SQLite (`signature_carte`, déterministe, base/signature.cpp) ; son empreinte est stockée
// par carte et comptée par groupe (base/signatures_stockees.cpp), si bien que le compte et la
// liste des doublons ne relisent pas toute la collection. La liste est gardée, par connexion,
// dans la table temporaire `doublons_tmp` tant que rien ne change. Sans signatures stockées
// utilisables (connexion en lecture seule avec des empreintes à refaire), la requête de fenêtre
// recalcule tout, avec le même résultat.
#include <algorithm>
#include <set>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::base {

const std::string SQL_DOUBLON =
    "(c.id IN (SELECT id FROM (SELECT id, COUNT(*) OVER (PARTITION BY sig) AS n FROM (" +
    std::string(SQL_SIGNATURES) + ")) WHERE n > 1))";

namespace {

Bandeau bandeau_doublon(std::int64_t n, std::string info) {
    return {0, singulier(config::NOM_DOUBLONS()) + " \u00d7" + std::to_string(n),
            config::DOUBLONS_COULEUR(), true, std::move(info)};
}

// Les codes dans l'ordre de l'échelle, puis les autres par ordre des points de code.
std::vector<std::string> rangs_ordonnes(const std::set<std::string>& codes) {
    std::vector<std::string> liste;
    for (const std::string& code : config::rangs()->CODES)
        if (codes.count(code)) liste.push_back(code);
    for (const std::string& code : codes)
        if (std::find(liste.begin(), liste.end(), code) == liste.end()) liste.push_back(code);
    return liste;
}

template <class T>
std::vector<T> distincts(const std::vector<T>& valeurs) {
    std::vector<T> liste;
    std::set<T> vus;
    for (const T& v : valeurs)
        if (vus.insert(v).second) liste.push_back(v);
    return liste;
}

constexpr std::string_view SQL_IDS_STOCKES =
    "SELECT s.carte_id AS id FROM signatures_groupes g "
    "JOIN signatures_cartes s ON s.sig = g.sig WHERE g.n > 1 AND s.actif = 1";

// Les cartes avec l'empreinte stockée de leur signature ; la signature n'est calculée que pour
// une carte écrite depuis que les empreintes ont été complétées (la sienne est encore NULL).
constexpr std::string_view SQL_EMPREINTES =
    "SELECT x.id AS id, x.titre AS titre, x.rarete AS rarete, x.personnalisee AS perso, "
    "s.sig AS sig, CASE WHEN s.sig IS NULL THEN signature_carte(x.titre, x.rarete, "
    "x.description, x.intro, x.surnom, x.personnalisee, COALESCE(x.url_image, x.url_miniature), "
    "k.zoom, k.x, k.y) END AS calculee FROM cartes x "
    "LEFT JOIN signatures_cartes s ON s.carte_id = x.id "
    "LEFT JOIN cadrage_carte k ON k.carte_id = x.id WHERE +x.supprime_le IS NULL";

// Deux cartes sont du même groupe quand cette clé est la même : l'empreinte, stockée ou calculée
// sur-le-champ, ou, sans empreintes stockées, la signature elle-même.
std::string cle_de_groupe(Requete& r, bool stockees) {
    if (!stockees) return r.texte("sig");
    if (!r.nul("sig")) return r.blob("sig").octets;
    return interne::empreinte_signature(r.texte("calculee")).octets;
}

std::pair<std::int64_t, std::int64_t> cle_actuelle(Connexion& conn) {
    return {conn.changements_totaux(),
            conn.valeur<std::int64_t>("PRAGMA data_version").value_or(0)};
}

}  // namespace

std::string singulier(std::string_view nom) {
    if (unicode::nombre_de_points(nom) > 3 && nom.ends_with('s') && !nom.ends_with("ss"))
        return std::string(nom.substr(0, nom.size() - 1));
    return std::string(nom);
}

std::map<std::string, Bandeau> trouver_doublons(Connexion& conn,
                                                const std::vector<std::string>& titres) {
    std::map<std::string, Bandeau> bandeaux;
    if (!config::DOUBLONS_ACTIFS() || titres.empty()) return bandeaux;
    std::vector<std::string> liste = distincts(titres);
    interne::par_tranches(
        liste.size(), interne::PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
            Requete r = conn.preparer(
                "SELECT titre, COUNT(*), GROUP_CONCAT(rarete) FROM cartes WHERE supprime_le IS "
                "NULL "
                "AND personnalisee = 0 AND titre IN (" +
                interne::marques(fin - debut) + ") GROUP BY titre HAVING COUNT(*) > 1");
            for (std::size_t i = debut; i < fin; ++i)
                r.lier(static_cast<int>(i - debut + 1), liste[i]);
            while (r.avancer()) {
                std::string titre = r.texte(0);
                std::int64_t n = r.entier(1);
                std::set<std::string> codes;
                std::string rangs = r.texte(2);
                std::size_t d = 0;
                while (d <= rangs.size()) {
                    auto v = rangs.find(',', d);
                    if (v == std::string::npos) v = rangs.size();
                    codes.insert(rangs.substr(d, v - d));
                    d = v + 1;
                }
                std::string lettres;
                for (const std::string& code : rangs_ordonnes(codes))
                    lettres += (lettres.empty() ? "" : ", ") + config::symbole(code);
                bandeaux[titre] =
                    bandeau_doublon(n, std::to_string(n) + " cartes « " + titre +
                                           " » dans ta collection (rangs : " + lettres + ")");
            }
        });
    return bandeaux;
}

std::map<std::int64_t, Bandeau> trouver_doublons(Connexion& conn,
                                                 const std::vector<Carte>& cartes) {
    std::map<std::int64_t, Bandeau> resultat;
    if (!config::DOUBLONS_ACTIFS() || cartes.empty()) return resultat;
    std::vector<std::string> titres;
    for (const Carte& carte : cartes)
        if (carte.id) titres.push_back(carte.titre);
    titres = distincts(titres);

    struct Membre {
        std::int64_t id;
        std::string rarete;
        bool perso;
        std::string titre;
    };
    std::map<std::string, std::vector<Membre>> groupes;
    const bool stockees = interne::completer_signatures(conn);
    interne::par_tranches(
        titres.size(), interne::PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
            const std::string dans = " AND x.titre IN (" + interne::marques(fin - debut) + ")";
            Requete r = conn.preparer(stockees ? std::string(SQL_EMPREINTES) + dans
                                               : "SELECT id, titre, rarete, perso, sig FROM (" +
                                                     std::string(SQL_SIGNATURES) + dans + ")");
            for (std::size_t i = debut; i < fin; ++i)
                r.lier(static_cast<int>(i - debut + 1), titres[i]);
            while (r.avancer())
                groupes[cle_de_groupe(r, stockees)].push_back(
                    {r.entier("id"), r.texte("rarete"), r.entier("perso") != 0, r.texte("titre")});
        });

    std::map<std::int64_t, Bandeau> par_id;
    for (const auto& [signature, membres] : groupes) {
        if (membres.size() < 2) continue;
        const Membre& premier = membres.front();
        std::string n = std::to_string(membres.size());
        std::string info =
            premier.perso
                ? n + " cartes personnalisées « " + premier.titre +
                      " » identiques (même titre, sous-titre, description, surnom, image et "
                      "cadrage)"
                : n + " cartes « " + premier.titre + " » identiques dans ta collection, rang " +
                      config::symbole(premier.rarete) + " (même texte, même image et même cadrage)";
        Bandeau bandeau = bandeau_doublon(static_cast<std::int64_t>(membres.size()), info);
        for (const Membre& m : membres) par_id[m.id] = bandeau;
    }
    for (const Carte& carte : cartes)
        if (carte.id)
            if (auto it = par_id.find(*carte.id); it != par_id.end())
                resultat[*carte.id] = it->second;
    return resultat;
}

bool doublons_a_jour(Connexion& conn) {
    auto cle = cle_actuelle(conn);
    if (conn.cle_doublons == cle) return true;
    try {
        bool stockees = interne::completer_signatures(conn);
        conn.executer("CREATE TEMP TABLE IF NOT EXISTS doublons_tmp (id INTEGER PRIMARY KEY)");
        conn.executer("DELETE FROM temp.doublons_tmp");
        conn.executer("INSERT INTO temp.doublons_tmp " +
                      (stockees ? std::string(SQL_IDS_STOCKES)
                                : "SELECT id FROM (SELECT id, COUNT(*) OVER (PARTITION BY sig) "
                                  "AS n FROM (" +
                                      std::string(SQL_SIGNATURES) + ")) WHERE n > 1"));
        // Faite dans une transaction, la liste partirait avec son annulation sans que la clé
        // change : elle n'y sert qu'à l'appel qui l'a faite.
        if (conn.en_transaction())
            conn.cle_doublons.reset();
        else
            conn.cle_doublons = cle_actuelle(conn);
        return true;
    } catch (const ErreurBase&) {
        conn.cle_doublons.reset();
        return false;
    }
}

std::optional<std::string> sql_ids_doublons(Connexion& conn) {
    if (interne::completer_signatures(conn)) return std::string(SQL_IDS_STOCKES);
    if (doublons_a_jour(conn)) return "SELECT id FROM temp.doublons_tmp";
    return std::nullopt;
}

std::string cond_doublons(Connexion* conn) {
    if (conn && doublons_a_jour(*conn)) return "(c.id IN (SELECT id FROM temp.doublons_tmp))";
    // Connexion en lecture seule (serveur des pairs) : pas de liste temporaire, mais les
    // signatures stockées à jour servent telles quelles, au lieu du calcul complet par carte.
    if (conn && interne::completer_signatures(*conn))
        return "(c.id IN (" + std::string(SQL_IDS_STOCKES) + "))";
    return SQL_DOUBLON;
}

std::int64_t compter_doublons(Connexion& conn) {
    if (interne::completer_signatures(conn))
        return conn
            .valeur<std::int64_t>("SELECT COALESCE(SUM(n), 0) FROM signatures_groupes WHERE n > 1")
            .value_or(0);
    if (doublons_a_jour(conn))
        return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM temp.doublons_tmp").value_or(0);
    return conn
        .valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " +
                              SQL_DOUBLON)
        .value_or(0);
}

}  // namespace tessilombe::base
