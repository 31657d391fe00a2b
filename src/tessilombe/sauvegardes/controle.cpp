// Les valeurs d'une collection restaurée passent les règles qu'elles passeraient en entrant par
// leurs routes : types des colonnes, identifiants, nombres, codes, dates, couleurs et textes. Une
// sauvegarde vient peut-être d'ailleurs, retouchée à la main : rien n'y est cru sur parole.
//
// Tout se juge sur les lignes déjà copiées, dans la transaction du remplacement : un refus
// l'annule et la collection reste celle d'avant. Un refus est une phrase en français qui nomme ce
// qui ne va pas ; le texte technique de la base, quand il y en a un, va au journal. Les valeurs
// dérivées (le dessin du QR code) sont refaites depuis leur source, jamais reprises. La réserve,
// qui se remplit d'elle-même, perd ses lignes fautives au lieu de faire refuser la sauvegarde.
#include <sqlite3.h>

#include <cmath>
#include <set>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/profil.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::sauvegardes::interne {

namespace {

using nlohmann::json;

// Les identifiants et les compteurs vont aux pages, qui les lisent en nombres JavaScript : au-delà
// de 2^53, ils ne s'y relisent plus exactement (et un identifiant au plafond de SQLite bloque
// toute nouvelle carte).
constexpr std::int64_t ENTIER_MAX = (std::int64_t{1} << 53) - 1;

const std::string REFUS = "la collection de la sauvegarde porte ";

std::string guillemets(std::string_view nom) {
    std::string texte = "\"";
    for (char c : nom) {
        if (c == '"') texte += '"';
        texte += c;
    }
    return texte + "\"";
}

// Un titre pour nommer la ligne fautive dans la phrase, assez court pour la page.
std::string nom_court(std::string_view titre) {
    std::string texte(unicode::premiers_points(titre, 60));
    return texte.size() < titre.size() ? texte + "…" : texte;
}

[[noreturn]] void refuser(const std::string& quoi, const std::string& qui) {
    throw SauvegardeInvalide(REFUS + quoi + " (" + qui + ")");
}

struct Colonne {
    std::string nom;
    std::string type;
};

std::vector<Colonne> colonnes_de(base::Connexion& conn, std::string_view schema,
                                 std::string_view table) {
    std::vector<Colonne> liste;
    base::Requete info =
        conn.preparer("PRAGMA " + std::string(schema) + ".table_info(" + guillemets(table) + ")");
    while (info.avancer()) liste.push_back({info.texte(1), info.texte(2)});
    return liste;
}

bool existe(base::Connexion& conn, const std::string& sql) {
    return conn.preparer(sql).avancer();
}

// --- Cartes et réserve ---------------------------------------------------------------------------

bool entier_admis(const std::optional<std::int64_t>& n) {
    return !n || (*n >= 0 && *n <= ENTIER_MAX);
}

// Ce qui ne va pas dans une ligne de carte (ou de la réserve), rien quand tout va.
std::optional<std::string> defaut_de_carte(const base::Requete& ligne) {
    using parametres::verificateurs::code;
    using parametres::verificateurs::langue;
    std::int64_t id = ligne.entier("id");
    if (id < 1 || id > ENTIER_MAX) return "un identifiant de carte hors limites";
    if (!code(json(ligne.texte("rarete"))) || !code(json(ligne.texte("rarete_tiree"))))
        return "un code de rang invalide";
    if (!langue(json(ligne.texte("langue")))) return "un code de langue invalide";
    double vues = ligne.reel("vues_moyenne");
    if (!std::isfinite(vues) || vues < 0 || vues > static_cast<double>(ENTIER_MAX) ||
        !entier_admis(ligne.entier("vues_total")))
        return "un nombre de vues hors limites";
    for (std::string_view stat :
         {"nb_langues", "taille_octets", "nb_revisions", "nb_liens_entrants"})
        if (!entier_admis(ligne.entier_ou_rien(stat))) return "une statistique hors limites";
    return std::nullopt;
}

// La date relue comme à l'entrée d'une carte : réécrite à la seconde, ou refusée.
std::optional<std::string> date_relue(const std::optional<std::string>& date,
                                      const std::string& titre) {
    if (!date || date->empty()) return date;
    try {
        return date_carte(*date);
    } catch (const Refus&) {
        refuser("une date illisible", titre);
    }
}

// Le dessin du QR code, refait depuis l'adresse déjà nettoyée : celui de la sauvegarde n'est
// jamais repris, une page le montre et l'export l'insère tel quel.
std::optional<std::string> qr_redessine(const std::string& adresse, const std::string& titre) {
    if (adresse.starts_with("perso:")) return std::nullopt;
    std::string dessin = qr::svg_article(adresse, titre);
    if (dessin.empty()) return std::nullopt;
    return dessin;
}

void controler_cartes(base::Connexion& conn) {
    struct Reecrite {
        std::int64_t id;
        std::string tire_le;
        std::optional<std::string> stats_maj_le, supprime_le, qr;
    };
    std::vector<Reecrite> reecrites;
    base::Requete lecture = conn.preparer(
        "SELECT id, titre, rarete, rarete_tiree, langue, vues_moyenne, vues_total, nb_langues, "
        "taille_octets, nb_revisions, nb_liens_entrants, tire_le, stats_maj_le, supprime_le, "
        "cree_le, url_article FROM main.cartes");
    while (lecture.avancer()) {
        std::string titre = nom_court(lecture.texte("titre"));
        if (auto defaut = defaut_de_carte(lecture)) refuser(*defaut, titre);
        date_relue(lecture.texte_ou_rien("cree_le"), titre);
        reecrites.push_back({lecture.entier("id"),
                             date_relue(lecture.texte_ou_rien("tire_le"), titre).value_or(""),
                             date_relue(lecture.texte_ou_rien("stats_maj_le"), titre),
                             date_relue(lecture.texte_ou_rien("supprime_le"), titre),
                             qr_redessine(lecture.texte("url_article"), lecture.texte("titre"))});
    }
    base::Requete ecriture = conn.preparer(
        "UPDATE main.cartes SET tire_le = ?, stats_maj_le = ?, supprime_le = ?, qr_svg = ? WHERE "
        "id = ?");
    for (const Reecrite& c : reecrites) {
        ecriture.lier_tout(c.tire_le, c.stats_maj_le, c.supprime_le, c.qr, c.id);
        ecriture.executer();
        ecriture.reinitialiser();
    }
}

// La réserve n'est qu'un stock de tirages à venir : une ligne qui ne passerait pas comme carte,
// ou dont les adresses ne sont pas celles de Wikipédia, n'y reste pas.
bool image_sure(const std::optional<std::string>& adresse) {
    return !adresse || images::nom_depuis_adresse(*adresse) ||
           wikipedia::adresse_wikimedia(*adresse);
}

void controler_reserve(base::Connexion& conn) {
    std::vector<std::int64_t> retirees;
    base::Requete lecture = conn.preparer(
        "SELECT id, rarete, rarete_tiree, langue, vues_moyenne, vues_total, nb_langues, "
        "taille_octets, nb_revisions, nb_liens_entrants, url_article, url_image, url_miniature, "
        "prepare_le FROM main.reserve");
    while (lecture.avancer()) {
        bool adresses = wikipedia::adresse_wikimedia(lecture.texte("url_article")) &&
                        image_sure(lecture.texte_ou_rien("url_image")) &&
                        image_sure(lecture.texte_ou_rien("url_miniature"));
        bool date = true;
        try {
            date_carte(lecture.texte("prepare_le"));
        } catch (const Refus&) {
            date = false;
        }
        if (defaut_de_carte(lecture) || !adresses || !date)
            retirees.push_back(lecture.entier("id"));
    }
    for (std::int64_t id : retirees) conn.executer("DELETE FROM main.reserve WHERE id = ?", id);
    if (!retirees.empty())
        journal::logiciel("Restauration : " + std::to_string(retirees.size()) +
                          " carte(s) de la réserve refusée(s) et retirée(s)");
}

// --- Catégories, full-art, vitrines --------------------------------------------------------------

// Chaque catégorie passe la vérification de la page de configuration, comme si toute la liste y
// était envoyée ; sa clé de recherche est refaite depuis son nom, sa couleur mise en minuscules.
void controler_categories(base::Connexion& conn) {
    std::vector<std::int64_t> ids;
    json liste = json::array();
    base::Requete lecture = conn.preparer(
        "SELECT id, nom, couleur, meta1, meta2, meta3, meta4, meta5 FROM main.categories ORDER BY "
        "position, id");
    while (lecture.avancer()) {
        std::int64_t id = lecture.entier("id");
        if (id < 1 || id > ENTIER_MAX)
            refuser("un identifiant de catégorie hors limites", std::to_string(id));
        json metas = json::array();
        for (int i = 1; i <= categories::NB_METAS; ++i)
            if (std::string meta = lecture.texte("meta" + std::to_string(i)); !meta.empty())
                metas.push_back(meta);
        ids.push_back(id);
        liste.push_back({{"nom", lecture.texte("nom")},
                         {"couleur", lecture.texte("couleur")},
                         {"metas", metas}});
    }
    categories::Verification v = categories::verifier_categories(liste, {});
    if (!v.erreurs.empty()) {
        const auto& [position, messages] = *v.erreurs.begin();
        const json& fautive = liste[static_cast<std::size_t>(position)];
        std::string nom = nom_court(unicode::rogner(fautive["nom"].get<std::string>()));
        throw SauvegardeInvalide(REFUS + "une catégorie invalide" +
                                 (nom.empty() ? "" : ", « " + nom + " »") + " : " +
                                 messages.front().second);
    }
    base::Requete ecriture = conn.preparer(
        "UPDATE main.categories SET nom = ?, cle = ?, couleur = ?, meta1 = ?, meta2 = ?, meta3 = "
        "?, meta4 = ?, meta5 = ? WHERE id = ?");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const categories::CategorieVerifiee& c = v.propres[i];
        ecriture.lier_tout(c.nom, c.cle, c.couleur, c.metas[0], c.metas[1], c.metas[2], c.metas[3],
                           c.metas[4], ids[i]);
        ecriture.executer();
        ecriture.reinitialiser();
    }
}

void controler_fullart(base::Connexion& conn) {
    base::Requete lecture = conn.preparer(
        "SELECT f.carte_id, f.zuul, f.gozer, f.effets, c.titre FROM main.fullart f LEFT JOIN "
        "main.cartes c ON c.id = f.carte_id");
    while (lecture.avancer()) {
        std::string qui = nom_court(lecture.texte_ou_rien(4).value_or("?"));
        for (int calque : {1, 2}) {
            std::string nom = lecture.texte(calque);
            if (!nom.empty() && !fullart::nom_valide(std::string_view(nom)))
                refuser("un calque full-art invalide", qui);
        }
        std::string effets = lecture.texte(3);
        std::set<std::string> vus;
        for (std::size_t debut = 0; !effets.empty() && debut <= effets.size();) {
            std::size_t virgule = std::min(effets.find(',', debut), effets.size());
            std::string effet = effets.substr(debut, virgule - debut);
            if (!fullart::effet_connu(effet) || !vus.insert(effet).second || vus.size() > 3)
                refuser("un effet full-art invalide", qui);
            debut = virgule + 1;
        }
    }
}

void controler_vitrines(base::Connexion& conn) {
    base::Requete lecture = conn.preparer("SELECT position, titre FROM main.vitrines");
    while (lecture.avancer()) {
        std::int64_t position = lecture.entier(0);
        profil::TitreNettoye nettoye = profil::nettoyer_titre(json(lecture.texte(1)));
        if (position > ENTIER_MAX || !nettoye.titre || *nettoye.titre != lecture.texte(1))
            refuser("un titre de vitrine invalide", "vitrine " + std::to_string(position));
    }
    if (existe(conn, "SELECT 1 FROM main.vitrine_cartes WHERE vitrine > " +
                         std::to_string(ENTIER_MAX) + " OR emplacement > " +
                         std::to_string(ENTIER_MAX)))
        refuser("un emplacement de vitrine hors limites", "vitrines");
}

// Les images vues d'un article et l'image retirée d'une carte ne gardent, comme les cartes, que
// des adresses d'images permises ; une ligne qui en porte une autre n'est qu'un souvenir perdu.
void controler_images(base::Connexion& conn) {
    for (std::string_view table : {"image_vue", "image_retiree"}) {
        std::vector<std::int64_t> retirees;
        base::Requete lecture =
            conn.preparer("SELECT rowid, image, miniature FROM main." + std::string(table));
        while (lecture.avancer())
            if (!image_sure(lecture.texte_ou_rien(1)) || !image_sure(lecture.texte_ou_rien(2)))
                retirees.push_back(lecture.entier(0));
        for (std::int64_t id : retirees)
            conn.executer("DELETE FROM main." + std::string(table) + " WHERE rowid = ?", id);
    }
}

}  // namespace

void controler_tables(base::Connexion& conn, const std::vector<std::string>& attendues) {
    for (const std::string& table : attendues)
        if (!conn.valeur<std::int64_t>(
                "SELECT 1 FROM sauv.sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                table))
            throw SauvegardeInvalide("la collection de la sauvegarde est incomplète (« " + table +
                                     " » n'y est pas une table)");
}

void controler_types(base::Connexion& conn, const std::vector<std::string>& tables) {
    for (const std::string& table : tables) {
        for (const Colonne& c : colonnes_de(conn, "main", table)) {
            std::string type = c.type;
            for (char& l : type) l = static_cast<char>(std::toupper(static_cast<unsigned char>(l)));
            std::string permis;
            if (type.find("INT") != std::string::npos)
                permis = "'integer'";
            else if (type.find("REAL") != std::string::npos)
                permis = "'integer', 'real'";
            else if (type.find("TEXT") != std::string::npos)
                permis = "'text'";
            else
                continue;
            std::string colonne = guillemets(c.nom);
            std::string depuis = "SELECT 1 FROM main." + guillemets(table) + " WHERE ";
            if (existe(conn,
                       depuis + "typeof(" + colonne + ") NOT IN ('null', " + permis + ") LIMIT 1"))
                refuser("une valeur d'un autre type que prévu", table + "." + c.nom);
            // Un infini se range en réel ; aucune route n'en laisse entrer.
            if (existe(conn, depuis + "typeof(" + colonne + ") = 'real' AND abs(" + colonne +
                                 ") > 1.7976931348623157e308 LIMIT 1"))
                refuser("un nombre infini", table + "." + c.nom);
        }
    }
}

void controler_valeurs(base::Connexion& conn) {
    controler_cartes(conn);
    controler_reserve(conn);
    controler_categories(conn);
    controler_fullart(conn);
    controler_vitrines(conn);
    controler_images(conn);
}

std::optional<SauvegardeInvalide> refus_de_la_base(const base::ErreurBase& erreur,
                                                   base::Connexion& conn,
                                                   const std::string& table) {
    int code = erreur.code();
    std::string message = erreur.what();
    std::string quoi;
    std::string qui = table;
    auto apres = [&](std::string_view marque) {
        auto position = message.find(marque);
        return position == std::string::npos ? table : message.substr(position + marque.size());
    };
    switch (code) {
        case SQLITE_CONSTRAINT_NOTNULL:
            quoi = "une valeur obligatoire manquante";
            qui = apres("failed: ");
            break;
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            quoi = "une valeur qui devrait être unique en double";
            qui = apres("failed: ");
            break;
        case SQLITE_CONSTRAINT_CHECK: {
            quoi = "une valeur hors des limites permises";
            // La colonne de la règle, nommée par le schéma de ce programme.
            std::string regle = apres("failed: ");
            for (const Colonne& c : colonnes_de(conn, "main", table))
                if (regle.find(c.nom) != std::string::npos) {
                    qui = table + "." + c.nom;
                    break;
                }
            break;
        }
        case SQLITE_MISMATCH:
            quoi = "une valeur d'un autre type que prévu";
            break;
        case SQLITE_TOOBIG:
            quoi = "une valeur trop grande";
            break;
        case SQLITE_ERROR:
            quoi = "une table qui ne correspond pas à ce programme";
            break;
        default:
            if ((code & 0xFF) != SQLITE_CONSTRAINT) return std::nullopt;
            quoi = "une valeur que la collection refuse";
    }
    journal::logiciel("Restauration refusée, table " + table + " : " + message);
    return SauvegardeInvalide(REFUS + quoi + " (" + qui + ")");
}

}  // namespace tessilombe::sauvegardes::interne
