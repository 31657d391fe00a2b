// Doublons : deux cartes hors corbeille sont identiques quand elles ont la même signature (titre,
// rang, textes, surnom d'une carte perso, fichier d'image et cadrage). La signature se calcule
// dans SQLite (`signature_carte`, déterministe) ; la liste de tous les doublons est gardée, par
// connexion, dans la table temporaire `doublons_tmp` tant que rien ne change : un compteur et un
// filtre d'une même page ne refont pas la requête de fenêtre.
#include <algorithm>
#include <set>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::base {

const std::string SQL_DOUBLON =
    "(c.id IN (SELECT id FROM (SELECT id, COUNT(*) OVER (PARTITION BY sig) AS n FROM (" +
    std::string(SQL_SIGNATURES) + ")) WHERE n > 1))";

namespace {

constexpr char SEPARATEUR = '\x1f';

std::string en_texte(const Valeur& valeur) {
    if (const auto* t = std::get_if<std::string>(&valeur)) return *t;
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return std::to_string(*n);
    if (const auto* r = std::get_if<double>(&valeur)) return commun::reel_court(*r);
    if (const auto* b = std::get_if<Blob>(&valeur)) return b->octets;
    return {};
}

std::optional<double> en_reel(const Valeur& valeur) {
    if (const auto* r = std::get_if<double>(&valeur)) return *r;
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return static_cast<double>(*n);
    return std::nullopt;
}

bool non_nul(const Valeur& valeur) {
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return *n != 0;
    if (const auto* r = std::get_if<double>(&valeur)) return *r != 0;
    return false;
}

std::string arrondi(double valeur, int decimales) {
    return commun::reel_court(commun::arrondi_pair_exact(valeur, decimales));
}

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

std::pair<std::int64_t, std::int64_t> cle_actuelle(Connexion& conn) {
    return {conn.changements_totaux(),
            conn.valeur<std::int64_t>("PRAGMA data_version").value_or(0)};
}

}  // namespace

std::string texte_compare(std::string_view brut) {
    if (brut.empty()) return {};
    std::string propre;
    for (char32_t point : unicode::decoder(unicode::nfc(brut)))
        if (unicode::espace_blanc(point) ||
            (unicode::groupe(point) != 'C' && point != unicode::REMPLACEMENT))
            unicode::ajouter(propre, point);
    return unicode::resserrer(propre);
}

std::string signature_carte(const std::vector<Valeur>& a) {
    if (a.size() != 10) throw std::invalid_argument("signature_carte attend 10 arguments");
    bool perso = non_nul(a[5]);
    std::string cle_image;
    if (std::string adresse = en_texte(a[6]); !adresse.empty())
        cle_image = cadrage::cle_image(adresse);
    std::string cadre;
    if (auto zoom = en_reel(a[7])) {
        cadre = arrondi(*zoom, 2) + "/" + arrondi(en_reel(a[8]).value_or(0), 1) + "/" +
                arrondi(en_reel(a[9]).value_or(0), 1);
    }
    const std::string champs[] = {
        texte_compare(en_texte(a[0])),
        en_texte(a[1]),
        texte_compare(en_texte(a[2])),
        texte_compare(en_texte(a[3])),
        perso ? texte_compare(en_texte(a[4])) : std::string(),
        perso ? "1" : "0",
        cle_image,
        cadre,
    };
    std::string signature = champs[0];
    for (std::size_t i = 1; i < std::size(champs); ++i) signature += SEPARATEUR + champs[i];
    return signature;
}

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
    interne::par_tranches(
        titres.size(), interne::PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
            Requete r = conn.preparer("SELECT id, titre, rarete, perso, sig FROM (" +
                                      std::string(SQL_SIGNATURES) + " AND x.titre IN (" +
                                      interne::marques(fin - debut) + "))");
            for (std::size_t i = debut; i < fin; ++i)
                r.lier(static_cast<int>(i - debut + 1), titres[i]);
            while (r.avancer())
                groupes[r.texte("sig")].push_back(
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
        conn.executer("CREATE TEMP TABLE IF NOT EXISTS doublons_tmp (id INTEGER PRIMARY KEY)");
        conn.executer("DELETE FROM temp.doublons_tmp");
        conn.executer(
            "INSERT INTO temp.doublons_tmp SELECT id FROM (SELECT id, COUNT(*) OVER (PARTITION "
            "BY sig) AS n FROM (" +
            std::string(SQL_SIGNATURES) + ")) WHERE n > 1");
        conn.cle_doublons = cle_actuelle(conn);
        return true;
    } catch (const ErreurBase&) {
        conn.cle_doublons.reset();
        return false;
    }
}

std::string cond_doublons(Connexion* conn) {
    if (conn && doublons_a_jour(*conn)) return "(c.id IN (SELECT id FROM temp.doublons_tmp))";
    return SQL_DOUBLON;
}

std::int64_t compter_doublons(Connexion& conn) {
    if (doublons_a_jour(conn))
        return conn.valeur<std::int64_t>("SELECT COUNT(*) FROM temp.doublons_tmp").value_or(0);
    return conn
        .valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE c.supprime_le IS NULL AND " +
                              SQL_DOUBLON)
        .value_or(0);
}

}  // namespace tessilombe::base
