// Les valeurs d'une collection restaurée sont relues une à une : types des colonnes,
// identifiants, nombres, codes, dates, couleurs et textes. Une sauvegarde vient peut-être
// d'ailleurs, retouchée à la main : rien n'y est cru sur parole.
//
// Tout se juge sur les lignes déjà copiées, dans la transaction du remplacement : un refus
// l'annule et la collection reste celle d'avant. Un refus est une phrase en français qui nomme ce
// qui ne va pas ; le texte technique de la base, quand il y en a un, va au journal. Les valeurs
// dérivées (le dessin du QR code) sont refaites depuis leur source, jamais reprises.
//
// Une valeur se relit comme la relisent ceux qui s'en servent (des effets full-art « holo,,neon »
// sont holo et neon) : ce qu'ils lisent reste tel quel. Ce qui ne se lit pas, ou n'est pas sûr,
// prend sa forme propre ou est écarté, et chaque correction est nommée dans la réponse et au
// journal. Seule une faute de structure (table absente ou vue, type, identifiant hors limites)
// refuse la sauvegarde entière : une sauvegarde d'une version plus ancienne, faite avant qu'une
// règle se resserre, se restaure.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/carte.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/classement.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/parametres/verificateurs.hpp"
#include "tessilombe/profil.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/sauvegardes/interne.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"
#include "tessilombe/valeurs/caracteres_permis.hpp"
#include "tessilombe/valeurs/style_perso.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::sauvegardes::interne {

namespace {

// Les cartes se relisent et se réécrivent par lots, l'annonce de l'arrêt lue entre deux.
constexpr std::size_t LOT_DE_CARTES = 64;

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

// La date relue comme à l'entrée d'une carte : réécrite à la seconde, ou rien quand elle ne se
// lit pas.
std::optional<std::string> date_relue(const std::string& date) {
    try {
        return date_carte(date);
    } catch (const Refus&) {
        return std::nullopt;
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

// La langue d'une adresse « https://<langue>.wikipedia.org/… », sinon celle des réglages.
std::string langue_de(std::string_view adresse) {
    constexpr std::string_view DEBUT = "https://";
    if (adresse.starts_with(DEBUT)) {
        std::string_view hote = adresse.substr(DEBUT.size());
        hote = hote.substr(0, hote.find('/'));
        std::string_view code = hote.substr(0, hote.find('.'));
        if (hote == std::string(code) + ".wikipedia.org" &&
            parametres::verificateurs::langue(json(code)))
            return std::string(code);
    }
    return config::LANGUE();
}

// Une carte relue, nettoyée champ par champ ; chaque correction est nommée. Un rang ou une langue
// qui ne sont pas des codes ne vont pas dans une page : le rang se refait d'après les vues, la
// langue d'après l'adresse ; une statistique impossible s'efface (le travail des statistiques la
// complétera) ; une date illisible est refaite à l'heure de la restauration.
class CarteRelue {
  public:
    CarteRelue(const base::Requete& ligne, Corrections& corrections)
        : ligne_(ligne), corrections_(corrections), titre_(ligne.texte("titre")) {}

    void controler() {
        using parametres::verificateurs::code;
        std::int64_t id = ligne_.entier("id");
        if (id < 1 || id > ENTIER_MAX) refuser("un identifiant de carte hors limites", court());
        double vues = ligne_.reel("vues_moyenne");
        std::optional<std::int64_t> total = ligne_.entier_ou_rien("vues_total");
        if (!std::isfinite(vues) || vues < 0 || vues > static_cast<double>(ENTIER_MAX) ||
            !entier_admis(total)) {
            vues =
                std::isfinite(vues) ? std::clamp(vues, 0.0, static_cast<double>(ENTIER_MAX)) : 0.0;
            total = entier_admis(total) ? total : 0;
            noter("nombre de vues impossible ramené dans ses limites");
        }
        std::string rarete = ligne_.texte("rarete");
        std::string tiree = ligne_.texte("rarete_tiree");
        if (!code(json(rarete)) || !code(json(tiree))) {
            std::string refait = classement::classer(vues).first;
            if (!code(json(rarete))) rarete = refait;
            if (!code(json(tiree))) tiree = rarete;
            noter("rang illisible refait d'après ses vues");
        }
        std::string langue = ligne_.texte("langue");
        if (!parametres::verificateurs::langue(json(langue))) {
            langue = langue_de(ligne_.texte("url_article"));
            noter("langue illisible remplacée");
        }
        std::array<std::optional<std::int64_t>, 4> stats;
        bool stat_effacee = false;
        for (std::size_t i = 0; i < STATS.size(); ++i) {
            stats[i] = ligne_.entier_ou_rien(STATS[i]);
            if (!entier_admis(stats[i])) {
                stats[i].reset();
                stat_effacee = true;
            }
        }
        if (stat_effacee) noter("statistique impossible effacée (elle se complétera)");
        valeurs_ = {
            id,
            rarete,
            tiree,
            langue,
            vues,
            total,
            stats,
            date_controlee("tire_le", "date de tirage", SiIllisible::Refaite).value_or(""),
            date_controlee("stats_maj_le", "date des statistiques", SiIllisible::Effacee),
            date_controlee("supprime_le", "date de mise à la corbeille", SiIllisible::Refaite),
            creation(),
            qr_redessine(ligne_.texte("url_article"), titre_),
            ligne_.texte("url_article"),
            ligne_.texte_ou_rien("tire_le").value_or(""),
            court()};
    }

    static constexpr std::array<std::string_view, 4> STATS = {"nb_langues", "taille_octets",
                                                              "nb_revisions", "nb_liens_entrants"};

    struct Valeurs {
        std::int64_t id;
        std::string rarete, tiree, langue;
        double vues;
        std::optional<std::int64_t> total;
        std::array<std::optional<std::int64_t>, 4> stats;
        std::string tire_le;
        std::optional<std::string> stats_maj_le, supprime_le;
        std::string cree_le;
        std::optional<std::string> qr;
        std::string article;
        std::string tire_le_lu;  // tel que la copie l'écrit
        std::string titre_court;
    };
    const Valeurs& valeurs() const { return valeurs_; }

  private:
    std::string court() const { return nom_court(titre_); }
    void noter(const std::string& quoi) {
        corrections_.noter("carte « " + court() + " » : " + quoi);
    }
    enum class SiIllisible { Refaite, Effacee };
    // Une date vide ou absente reste telle ; une illisible devient l'heure de la restauration, ou
    // s'efface (celle des statistiques : elles seront relues).
    // `nom` est celui que la page lit : « date de tirage », jamais la colonne.
    std::optional<std::string> date_controlee(std::string_view colonne, std::string_view nom,
                                              SiIllisible si) {
        std::optional<std::string> date = ligne_.texte_ou_rien(colonne);
        if (!date || date->empty()) return date;
        if (std::optional<std::string> relue = date_relue(*date)) return relue;
        const bool refaite = si == SiIllisible::Refaite;
        noter(std::string(nom) + (refaite ? " illisible refaite" : " illisible effacée"));
        if (!refaite) return std::nullopt;
        return commun::maintenant_iso();
    }
    // La date de création se garde telle qu'elle est écrite quand elle se lit.
    std::string creation() {
        std::string date = ligne_.texte_ou_rien("cree_le").value_or("");
        if (date.empty() || date_relue(date)) return date;
        noter("date de création illisible refaite");
        return commun::maintenant_iso();
    }

    const base::Requete& ligne_;
    Corrections& corrections_;
    std::string titre_;
    Valeurs valeurs_{};
};

// "AAAA-MM-JJTHH:MM:SS" suivi de son décalage, `n` secondes plus tard, le décalage gardé tel quel ;
// rien pour un texte d'une autre forme.
std::optional<std::string> secondes_plus_tard(const std::string& date, std::int64_t n) {
    int annee, mois, jour, heure, minute, seconde;
    char t;
    if (date.size() < 19 || std::sscanf(date.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &annee, &mois,
                                        &jour, &t, &heure, &minute, &seconde) != 7)
        return std::nullopt;
    using namespace std::chrono;
    sys_seconds instant = sys_days{year{annee} / mois / jour} + hours{heure} + minutes{minute} +
                          seconds{seconde} + seconds{n};
    sys_days jour_suivant = floor<days>(instant);
    year_month_day date_suivante{jour_suivant};
    hh_mm_ss horaire{instant - jour_suivant};
    char texte[32];
    std::snprintf(
        texte, sizeof texte, "%04d-%02u-%02uT%02d:%02d:%02d",
        static_cast<int>(date_suivante.year()), static_cast<unsigned>(date_suivante.month()),
        static_cast<unsigned>(date_suivante.day()), static_cast<int>(horaire.hours().count()),
        static_cast<int>(horaire.minutes().count()), static_cast<int>(horaire.seconds().count()));
    return std::string(texte) + date.substr(19);
}

// Deux cartes d'un même article tirées à des dates que la relecture rend égales (« Z » et
// « +00:00 », une fraction de seconde, une espace pour le « T », deux dates illisibles refaites
// au même instant) restent toutes deux : la première, dans l'ordre des numéros, garde la date, la
// suivante prend la première seconde libre d'après pour cet article.
void separer_tirages(std::vector<CarteRelue::Valeurs>& cartes, Corrections& corrections) {
    std::set<std::pair<std::string, std::string>> prises;
    for (const CarteRelue::Valeurs& c : cartes) prises.emplace(c.article, c.tire_le);
    std::set<std::pair<std::string, std::string>> vues;
    for (CarteRelue::Valeurs& c : cartes) {
        if (vues.emplace(c.article, c.tire_le).second) continue;
        std::string depart = c.tire_le;
        if (!secondes_plus_tard(depart, 0)) depart = commun::maintenant_iso();
        std::string libre = depart;
        for (std::int64_t n = 1; prises.contains({c.article, libre}); ++n)
            libre = *secondes_plus_tard(depart, n);
        prises.emplace(c.article, libre);
        c.tire_le = libre;
        corrections.noter("carte « " + c.titre_court +
                          " » : tirée à la même date qu'une autre carte du même article, date "
                          "de tirage mise à la seconde libre suivante (" +
                          libre + ")");
    }
}

void controler_cartes(base::Connexion& conn, Corrections& corrections) {
    std::vector<CarteRelue::Valeurs> reecrites;
    base::Requete lecture = conn.preparer(
        "SELECT id, titre, rarete, rarete_tiree, langue, vues_moyenne, vues_total, nb_langues, "
        "taille_octets, nb_revisions, nb_liens_entrants, tire_le, stats_maj_le, supprime_le, "
        "cree_le, url_article FROM main.cartes ORDER BY id");
    for (std::size_t lues = 0; lecture.avancer(); ++lues) {
        if (lues % LOT_DE_CARTES == 0) verifier_arret();
        CarteRelue carte(lecture, corrections);
        carte.controler();
        reecrites.push_back(carte.valeurs());
    }
    separer_tirages(reecrites, corrections);
    // Une date réécrite pourrait prendre, le temps d'écrire les cartes une à une, celle qu'une
    // autre carte du même article porte encore avant sa propre réécriture : chaque date qui change
    // passe d'abord par une valeur provisoire propre à sa carte.
    for (const CarteRelue::Valeurs& c : reecrites)
        if (c.tire_le != c.tire_le_lu)
            conn.executer("UPDATE main.cartes SET tire_le = char(1) || id WHERE id = ?", c.id);
    base::Requete ecriture = conn.preparer(
        "UPDATE main.cartes SET rarete = ?, rarete_tiree = ?, langue = ?, vues_moyenne = ?, "
        "vues_total = ?, nb_langues = ?, taille_octets = ?, nb_revisions = ?, nb_liens_entrants "
        "= ?, tire_le = ?, stats_maj_le = ?, supprime_le = ?, cree_le = ?, qr_svg = ? WHERE id = "
        "?");
    for (std::size_t ecrites = 0; const CarteRelue::Valeurs& c : reecrites) {
        if (ecrites++ % LOT_DE_CARTES == 0) verifier_arret();
        ecriture.lier_tout(c.rarete, c.tiree, c.langue, c.vues, c.total, c.stats[0], c.stats[1],
                           c.stats[2], c.stats[3], c.tire_le, c.stats_maj_le, c.supprime_le,
                           c.cree_le, c.qr, c.id);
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

std::string adresse_perso() {
    std::string octets = commun::octets_aleatoires(16);
    octets[6] = static_cast<char>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<char>((octets[8] & 0x3F) | 0x80);
    return "perso:" + commun::hexadecimal(octets);
}

// Les adresses de chaque carte, corbeille comprise : l'article reste quand c'est une adresse
// « perso: » ou de Wikipédia, sinon une adresse « perso: » neuve le remplace ; une image ou une
// miniature reste quand elle est locale ou de Wikimedia, sinon elle s'efface. Une valeur qui
// n'est pas un texte n'est jamais gardée. Chaque adresse changée est nommée.
void nettoyer_adresses(base::Connexion& conn, Corrections& corrections) {
    struct Lue {
        std::int64_t id;
        std::string titre;
        std::optional<std::string> article, image, miniature;
        bool image_lue, miniature_lue;  // la colonne portait une valeur (pas NULL)
    };
    std::vector<Lue> lues;
    base::Requete lecture =
        conn.preparer("SELECT id, titre, url_article, url_image, url_miniature FROM main.cartes");
    while (lecture.avancer()) {
        auto texte = [&](int i) -> std::optional<std::string> {
            if (lecture.type(i) != base::TypeSql::Texte) return std::nullopt;
            return lecture.texte(i);
        };
        lues.push_back({lecture.entier(0), lecture.texte_ou_rien(1).value_or(""), texte(2),
                        texte(3), texte(4), lecture.type(3) != base::TypeSql::Nul,
                        lecture.type(4) != base::TypeSql::Nul});
    }
    base::Requete ecriture = conn.preparer(
        "UPDATE main.cartes SET url_article = ?, url_image = ?, url_miniature = ? WHERE id = ?");
    for (const Lue& c : lues) {
        std::string qui = "carte « " + nom_court(c.titre) + " » : ";
        bool article_garde = c.article && (c.article->starts_with("perso:") ||
                                           wikipedia::adresse_wikimedia(*c.article));
        std::optional<std::string> image = image_sure(c.image) ? c.image : std::nullopt;
        std::optional<std::string> miniature = image_sure(c.miniature) ? c.miniature : std::nullopt;
        if (!article_garde)
            corrections.noter(qui +
                              "adresse d'article non permise remplacée par une adresse « "
                              "perso: »");
        if (c.image_lue && !image) corrections.noter(qui + "adresse d'image non permise retirée");
        if (c.miniature_lue && !miniature)
            corrections.noter(qui + "adresse de miniature non permise retirée");
        ecriture.lier_tout(article_garde ? *c.article : adresse_perso(), image, miniature, c.id);
        ecriture.executer();
        ecriture.reinitialiser();
    }
}

void controler_reserve(base::Connexion& conn, Corrections& corrections) {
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
        corrections.noter(compte(retirees.size(), "carte de la réserve illisible retirée",
                                 "cartes de la réserve illisibles retirées"));
}

// --- Catégories, full-art, vitrines --------------------------------------------------------------

bool date_lisible(const std::optional<std::string>& date) {
    return date && commun::lire_date_iso(*date);
}

// Une catégorie seule passée à la vérification de la page ; rien quand elle la refuse.
std::optional<categories::CategorieVerifiee> verifiee(const json& entree) {
    categories::Verification v = categories::verifier_categories(json::array({entree}), {});
    if (!v.erreurs.empty()) return std::nullopt;
    return v.propres.front();
}

// Un texte sans ses caractères invisibles ou de sens d'écriture, rogné.
std::string nettoye(std::string_view texte) {
    return unicode::rogner(unicode::normaliser_caracteres(texte));
}

// Chaque meta nettoyée (`nettoyees` passe à vrai quand l'une change) ; celles qui ne passent
// toujours pas sont retirées (`retirees`).
json metas_gardees(const json& metas, bool& nettoyees, bool& retirees) {
    json gardees = json::array();
    for (const json& meta : metas) {
        const std::string& lue = meta.get_ref<const std::string&>();
        std::string propre = nettoye(lue);
        if (propre != unicode::rogner(lue)) nettoyees = true;
        if (propre.empty()) continue;
        if (verifiee({{"nom", "x"}, {"couleur", "#000000"}, {"metas", {propre}}}))
            gardees.push_back(propre);
        else
            retirees = true;
    }
    return gardees;
}

// Chaque catégorie jugée comme la page de configuration la jugerait, seule : ce qui s'y lit
// reste ; une couleur illisible devient celle d'une nouvelle catégorie, une meta illisible est
// retirée, une date illisible refaite ; sans nom possible, la catégorie est écartée avec ses
// liens ; sous le nom d'une catégorie déjà gardée (« Vins » et « Vins » suivi d'une espace sans
// largeur), elle lui est réunie : ses cartes passent dans la catégorie gardée. Leur nombre n'est
// pas borné ici : la page ne fait que refuser d'en ajouter au-delà.
void controler_categories(base::Connexion& conn, Corrections& corrections) {
    struct Lue {
        std::int64_t id;
        std::string nom, couleur;
        json metas;
        std::optional<std::string> cree_le;
    };
    std::vector<Lue> lues;
    base::Requete lecture = conn.preparer(
        "SELECT id, nom, couleur, meta1, meta2, meta3, meta4, meta5, cree_le FROM main.categories "
        "ORDER BY position, id");
    while (lecture.avancer()) {
        std::int64_t id = lecture.entier("id");
        if (id < 1 || id > ENTIER_MAX)
            refuser("un identifiant de catégorie hors limites", std::to_string(id));
        json metas = json::array();
        for (int i = 1; i <= categories::NB_METAS; ++i)
            if (std::string meta = lecture.texte("meta" + std::to_string(i)); !meta.empty())
                metas.push_back(meta);
        lues.push_back({id, lecture.texte("nom"), lecture.texte("couleur"), metas,
                        lecture.texte_ou_rien("cree_le")});
    }
    // Chaque clé est refaite depuis le nom : des clés provisoires d'abord, pour qu'une clé neuve
    // ne heurte jamais la clé gardée d'une catégorie pas encore relue.
    conn.executer("UPDATE main.categories SET cle = char(1) || id");
    struct Gardee {
        std::int64_t id;
        std::string nom;
    };
    std::map<std::string, Gardee> gardees;  // par clé
    std::vector<std::int64_t> ecartees;
    std::vector<std::pair<std::int64_t, std::int64_t>> reunies;  // (écartée, gardée)
    base::Requete ecriture = conn.preparer(
        "UPDATE main.categories SET nom = ?, cle = ?, couleur = ?, meta1 = ?, meta2 = ?, meta3 = "
        "?, meta4 = ?, meta5 = ?, cree_le = ? WHERE id = ?");
    for (const Lue& lue : lues) {
        std::string nom = nettoye(lue.nom);
        std::string qui = nom.empty() ? "catégorie n° " + std::to_string(lue.id)
                                      : "catégorie « " + nom_court(nom) + " »";
        json entree = {{"nom", nom}, {"couleur", lue.couleur}, {"metas", lue.metas}};
        if (!theme::couleur_valide(lue.couleur)) {
            entree["couleur"] = categories::COULEUR_PAR_DEFAUT;
            corrections.noter(qui + " : couleur illisible remplacée");
        }
        if (!nom.empty() && nom != unicode::rogner(lue.nom))
            corrections.noter(qui + " : caractères invisibles retirés du nom");
        bool nettoyees = false, retirees = false;
        entree["metas"] = metas_gardees(lue.metas, nettoyees, retirees);
        if (nettoyees) corrections.noter(qui + " : caractères invisibles retirés d'une meta");
        if (retirees) corrections.noter(qui + " : meta illisible retirée");
        std::optional<categories::CategorieVerifiee> c = verifiee(entree);
        if (!c) {
            corrections.noter(qui + " écartée : son nom est illisible");
            ecartees.push_back(lue.id);
            continue;
        }
        if (auto meme = gardees.find(c->cle); meme != gardees.end()) {
            corrections.noter(qui + " réunie à la catégorie « " + nom_court(meme->second.nom) +
                              " », qui porte déjà ce nom : ses cartes y passent");
            reunies.emplace_back(lue.id, meme->second.id);
            continue;
        }
        gardees.emplace(c->cle, Gardee{lue.id, c->nom});
        // Une date illisible est refaite à l'heure de la restauration.
        std::string cree_le = date_lisible(lue.cree_le) ? *lue.cree_le : commun::maintenant_iso();
        if (cree_le != lue.cree_le)
            corrections.noter(qui + " : date de création illisible refaite");
        ecriture.lier_tout(c->nom, c->cle, c->couleur, c->metas[0], c->metas[1], c->metas[2],
                           c->metas[3], c->metas[4], cree_le, lue.id);
        ecriture.executer();
        ecriture.reinitialiser();
    }
    for (const auto& [ecartee, gardee] : reunies) {
        // Une carte déjà rangée dans la catégorie gardée n'y prend pas de second lien.
        conn.executer(
            "INSERT OR IGNORE INTO main.cartes_categories (carte_id, categorie_id) SELECT "
            "carte_id, ? FROM main.cartes_categories WHERE categorie_id = ?",
            gardee, ecartee);
        ecartees.push_back(ecartee);
    }
    for (std::int64_t id : ecartees) {
        conn.executer("DELETE FROM main.cartes_categories WHERE categorie_id = ?", id);
        conn.executer("DELETE FROM main.categories WHERE id = ?", id);
    }
}

// Les effets se relisent comme le fait la collection : découpés sur « , », morceaux vides
// passés, un code répété dessiné deux fois, un code inconnu sauté au dessin ; ils restent donc
// tels quels. Un nom de calque qui n'est pas celui d'un fichier possible est vidé.
void controler_fullart(base::Connexion& conn, Corrections& corrections) {
    struct Vide {
        std::int64_t carte_id;
        const char* colonne;
    };
    std::vector<Vide> vides;
    base::Requete lecture = conn.preparer(
        "SELECT f.carte_id, f.zuul, f.gozer, c.titre FROM main.fullart f LEFT JOIN main.cartes c "
        "ON c.id = f.carte_id");
    while (lecture.avancer()) {
        std::string qui =
            "full-art de « " + nom_court(lecture.texte_ou_rien(3).value_or("?")) + " »";
        for (int calque : {1, 2}) {
            std::string nom = lecture.texte(calque);
            if (nom.empty() || fullart::nom_valide(std::string_view(nom))) continue;
            const char* colonne = calque == 1 ? "zuul" : "gozer";
            vides.push_back({lecture.entier(0), colonne});
            // Les calques sous les noms de la page du créateur (et de leurs dossiers).
            corrections.noter(qui + (calque == 1
                                         ? " : calque sur l'image (zuul) illisible retiré"
                                         : " : calque par-dessus (gozer) illisible retiré"));
        }
    }
    for (const Vide& v : vides)
        conn.executer(
            "UPDATE main.fullart SET " + std::string(v.colonne) + " = '' WHERE carte_id = ?",
            v.carte_id);
}

// Le titre sans les caractères que la règle des titres refuse, les espaces resserrées.
std::string titre_filtre(std::string_view titre) {
    std::string garde;
    for (std::size_t position = 0; position < titre.size();) {
        char32_t point = unicode::point_suivant(titre, position);
        if (unicode::espace_blanc(point) || valeurs::caractere_permis(point))
            unicode::ajouter(garde, point);
    }
    return unicode::resserrer(unicode::nfc(garde));
}

// Un titre que la page accepterait prend sa forme propre ; un titre plus long qu'elle ne le
// permet se lit sans danger et reste ; un caractère refusé (contrôle, sens d'écriture) est ôté.
void controler_vitrines(base::Connexion& conn, Corrections& corrections) {
    std::vector<std::pair<std::int64_t, std::string>> reecrits;
    base::Requete lecture = conn.preparer("SELECT position, titre FROM main.vitrines");
    while (lecture.avancer()) {
        std::int64_t position = lecture.entier(0);
        if (position > ENTIER_MAX)
            refuser("un emplacement de vitrine hors limites",
                    "vitrine " + std::to_string(position));
        std::string titre = lecture.texte(1);
        profil::TitreNettoye nettoye = profil::nettoyer_titre(json(titre));
        std::string propre = nettoye.titre ? *nettoye.titre : titre_filtre(titre);
        if (propre == titre) continue;
        if (!nettoye.titre && propre != unicode::resserrer(unicode::nfc(titre)))
            corrections.noter("titre de la vitrine " + std::to_string(position) +
                              " : caractères non permis retirés");
        reecrits.emplace_back(position, propre);
    }
    for (const auto& [position, titre] : reecrits)
        conn.executer("UPDATE main.vitrines SET titre = ? WHERE position = ?", titre, position);
    if (existe(conn, "SELECT 1 FROM main.vitrine_cartes WHERE vitrine > " +
                         std::to_string(ENTIER_MAX) + " OR emplacement > " +
                         std::to_string(ENTIER_MAX)))
        refuser("un emplacement de vitrine hors limites", "vitrines");
}

// --- Import en lot, jetons d'ouverture, pseudo et annuaire --------------------------------------

bool compte_admis(const std::optional<std::int64_t>& n) {
    return n && *n >= 0 && *n <= ENTIER_MAX;
}

bool duree_admise(const std::optional<double>& d) {
    return d && std::isfinite(*d) && *d >= 0 && *d <= static_cast<double>(ENTIER_MAX);
}

// L'état d'un import en lot n'est qu'un compte rendu : une date illisible est refaite, une durée
// ou un compteur impossibles repartent de zéro.
void controler_lot(base::Connexion& conn, Corrections& corrections) {
    base::Requete lecture = conn.preparer(
        "SELECT cree_le, termine_le, duree_active, requetes, ralentissements, sans_vues FROM "
        "main.import_lot WHERE id = 1");
    if (!lecture.avancer()) return;
    std::optional<std::string> cree_le = lecture.texte_ou_rien(0);
    std::optional<std::string> termine_le = lecture.texte_ou_rien(1);
    std::optional<double> duree = lecture.reel_ou_rien(2);
    std::array<std::optional<std::int64_t>, 3> comptes = {
        lecture.entier_ou_rien(3), lecture.entier_ou_rien(4), lecture.entier_ou_rien(5)};
    bool change = false;
    if (!date_lisible(cree_le)) {
        cree_le = commun::maintenant_iso();
        corrections.noter("import en lot : date de début illisible refaite");
        change = true;
    }
    if (termine_le && !date_lisible(termine_le)) {
        termine_le.reset();
        corrections.noter("import en lot : date de fin illisible retirée");
        change = true;
    }
    if (!duree_admise(duree)) {
        duree = 0.0;
        corrections.noter("import en lot : durée impossible remise à zéro");
        change = true;
    }
    if (!std::ranges::all_of(comptes, compte_admis)) {
        for (auto& n : comptes)
            if (!compte_admis(n)) n = 0;
        corrections.noter("import en lot : compteur impossible remis à zéro");
        change = true;
    }
    if (change)
        conn.executer(
            "UPDATE main.import_lot SET cree_le = ?, termine_le = ?, duree_active = ?, requetes = "
            "?, ralentissements = ?, sans_vues = ? WHERE id = 1",
            cree_le, termine_le, duree, comptes[0], comptes[1], comptes[2]);
}

// Le stock d'ouvertures d'une base neuve : plein, jamais renouvelé.
constexpr double JETONS_NEUFS = 1000;

// Les jetons d'ouverture se reconstituent d'eux-mêmes : hors de ce qu'une base tient (un stock
// au-delà de celui d'une base neuve, un instant avant l'époque ou à venir), la ligne repart de
// l'état d'une base neuve.
void controler_jetons(base::Connexion& conn, Corrections& corrections) {
    base::Requete lecture =
        conn.preparer("SELECT jetons, maj FROM main.ouverture_jetons WHERE id = 1");
    if (!lecture.avancer()) return;
    double jetons = lecture.reel(0);
    double maj = lecture.reel(1);
    double maintenant = horloge::en_secondes(horloge::maintenant());
    if (std::isfinite(jetons) && jetons >= 0 && jetons <= JETONS_NEUFS && std::isfinite(maj) &&
        maj >= 0 && maj <= maintenant)
        return;
    conn.executer("UPDATE main.ouverture_jetons SET jetons = ?, maj = 0 WHERE id = 1",
                  JETONS_NEUFS);
    corrections.noter("jetons d'ouverture impossibles : stock remis à neuf");
}

std::int64_t secondes_actuelles() {
    return static_cast<std::int64_t>(horloge::en_secondes(horloge::maintenant()));
}

// Le pseudo de l'utilisateur repasse la règle des pseudos ; sa date de revendication, que les
// autres nœuds liront dans sa fiche, doit être une date possible (de 0 à maintenant).
std::optional<std::string> controler_moi(base::Connexion& conn, Corrections& corrections) {
    base::Requete lecture =
        conn.preparer("SELECT pseudo, pseudo_depuis FROM main.p2p_moi WHERE id = 1");
    if (!lecture.avancer()) return std::nullopt;
    std::optional<std::string> pseudo = lecture.texte_ou_rien(0);
    std::optional<std::int64_t> depuis = lecture.entier_ou_rien(1);
    bool change = false;
    if (pseudo && !pseudo->empty()) {
        try {
            std::string valide = p2p_identite::valider_pseudo(json(*pseudo));
            change = valide != *pseudo;
            pseudo = std::move(valide);
        } catch (const p2p_identite::PseudoInvalide&) {
            pseudo.reset();
            change = true;
            corrections.noter("pseudo illisible retiré");
        }
    }
    if (!pseudo || pseudo->empty()) {
        change = change || depuis.has_value();
        depuis.reset();
    } else if (!depuis || *depuis < 0 || *depuis > secondes_actuelles()) {
        depuis = secondes_actuelles();
        change = true;
        corrections.noter("date du pseudo impossible : le pseudo compte depuis la restauration");
    }
    // La date sans optionnel : GCC croit sinon, sous Windows, lier une valeur non initialisée.
    if (change && depuis)
        conn.executer("UPDATE main.p2p_moi SET pseudo = ?, pseudo_depuis = ? WHERE id = 1", pseudo,
                      *depuis);
    else if (change)
        conn.executer("UPDATE main.p2p_moi SET pseudo = ?, pseudo_depuis = NULL WHERE id = 1",
                      pseudo);
    return pseudo && !pseudo->empty() ? pseudo : std::nullopt;
}

// Une revendication du pseudo de l'utilisateur par un autre collectionneur ne compte, pour ce
// nœud, que depuis qu'il l'a vue : une restauration est cette première vue. Sans quoi une
// sauvegarde portant une revendication antidatée donnerait le nom de l'utilisateur à un autre.
// Entre autres collectionneurs, la date déclarée reste.
void controler_pairs(base::Connexion& conn, const std::optional<std::string>& mon_pseudo,
                     Corrections& corrections) {
    if (!mon_pseudo) return;
    std::int64_t maintenant = secondes_actuelles();
    std::vector<std::string> avances;
    base::Requete lecture = conn.preparer(
        "SELECT id, pseudo_cle, depuis FROM main.p2p_pairs WHERE pseudo_cle IS NOT NULL AND "
        "depuis < ?");
    lecture.lier_tout(maintenant);
    while (lecture.avancer()) {
        std::string id = lecture.texte(0);
        if (p2p_annuaire::rivale_de_mon_pseudo(conn, lecture.texte(1), id)) avances.push_back(id);
    }
    for (const std::string& id : avances)
        conn.executer("UPDATE main.p2p_pairs SET depuis = ? WHERE id = ?", maintenant, id);
    if (!avances.empty())
        corrections.noter(compte(avances.size(),
                                 "revendication de ton pseudo par un autre collectionneur datée "
                                 "de la restauration",
                                 "revendications de ton pseudo par un autre collectionneur "
                                 "datées de la restauration"));
}

// Les images vues d'un article et l'image retirée d'une carte ne gardent, comme les cartes, que
// des adresses d'images permises ; une ligne qui en porte une autre n'est qu'un souvenir perdu.
void controler_images(base::Connexion& conn, Corrections& corrections) {
    struct Souvenir {
        std::string_view table, un, plusieurs;
    };
    for (const Souvenir& s : {Souvenir{"image_vue", "image déjà vue d'un article oubliée",
                                       "images déjà vues d'articles oubliées"},
                              Souvenir{"image_retiree", "image retirée d'une carte oubliée",
                                       "images retirées de cartes oubliées"}}) {
        const std::string table(s.table);
        std::vector<std::int64_t> retirees;
        base::Requete lecture = conn.preparer("SELECT rowid, image, miniature FROM main." + table);
        while (lecture.avancer())
            if (!image_sure(lecture.texte_ou_rien(1)) || !image_sure(lecture.texte_ou_rien(2)))
                retirees.push_back(lecture.entier(0));
        for (std::int64_t id : retirees)
            conn.executer("DELETE FROM main." + table + " WHERE rowid = ?", id);
        if (!retirees.empty())
            corrections.noter(compte(retirees.size(), s.un, s.plusieurs) +
                              " : adresse non permise");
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

void Corrections::noter(std::string_view texte) {
    textes.push_back(unicode::reparer(texte));
}

bool Corrections::journaliser() const {
    if (!journal::actif()) return false;
    for (const std::string& texte : textes) journal::logiciel("Restauration : " + texte);
    return true;
}

std::vector<std::string> Corrections::pour_la_page(bool au_journal) const {
    constexpr std::size_t MONTREES = 50;
    if (textes.size() <= MONTREES) return textes;
    std::vector<std::string> premieres(textes.begin(), textes.begin() + MONTREES);
    const std::size_t autres = textes.size() - MONTREES;
    const std::string reste = compte(autres, "autre correction", "autres corrections");
    premieres.push_back("et " + reste +
                        (au_journal ? (autres > 1 ? ", notées au journal" : ", notée au journal")
                                    : (autres > 1 ? ", non détaillées : le journal était éteint"
                                                  : ", non détaillée : le journal était éteint")));
    return premieres;
}

void controler_valeurs(base::Connexion& conn, Corrections& corrections) {
    nettoyer_adresses(conn, corrections);
    controler_cartes(conn, corrections);
    for (auto etape : {controler_reserve, controler_categories, controler_fullart,
                       controler_vitrines, controler_images, controler_lot, controler_jetons}) {
        verifier_arret();
        etape(conn, corrections);
    }
    verifier_arret();
    controler_pairs(conn, controler_moi(conn, corrections), corrections);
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
