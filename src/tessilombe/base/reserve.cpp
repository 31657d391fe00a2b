// La réserve de cartes pré-tirées (table `reserve`) : des articles tirés et détaillés à l'avance
// pour qu'un paquet s'ouvre sans attendre Wikipédia. Le pré-chargement y range ses articles et
// complète leurs statistiques ; l'ouverture d'un paquet y prend ses cartes, et les rend quand le
// paquet ne peut pas s'ouvrir.
//
// Garanties : une carte n'est prise qu'une fois (la sélection et les suppressions sont une seule
// transaction immédiate, la seconde prise ne sélectionne qu'après la validation de la première) ;
// une carte préparée il y a plus de la validité n'est jamais rendue, purgée ou non. Les heures de
// préparation sont des textes UTC de largeur fixe, comparés comme des instants. La table reste
// petite (le stock visé par le pré-chargement) : une prise est un SELECT borné et un DELETE par
// carte.
//
// Une carte prise n'est pas effacée tout de suite : elle passe dans `reserve_prises`, d'où elle
// ne sort que rangée dans la collection (dans la transaction même qui range le paquet) ou rendue.
// Si le programme meurt entre les deux, le démarrage suivant la remet en réserve : aucune carte
// ne se perd. La table est faite à la demande sur les colonnes de `reserve` (sans `id`) et
// défaite à chaque reprise, si bien qu'elle suit toujours le schéma du moment.
#include <chrono>
#include <cstdio>

#include "tessilombe/base/reprise.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/base/reserve_interne.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"

namespace tessilombe::base {

namespace {

using interne::compte;

Valeur ou_nul(const std::optional<std::string>& texte) {
    return texte ? Valeur(*texte) : Valeur(nullptr);
}

std::string texte_ou(const Requete& ligne, const char* colonne, std::string_view sinon) {
    auto valeur = ligne.texte_ou_rien(colonne);
    return valeur && !valeur->empty() ? *valeur : std::string(sinon);
}

std::string borne_validite(std::int64_t validite_jours) {
    return instant_utc(-86400 * validite_jours);
}

// Les 17 valeurs de l'INSERT, dans son ordre.
std::vector<Valeur> ligne_reserve(const Carte& article, const std::string& prepare_le) {
    auto image = texte_ou_rien(article.image, SANS_IMAGE);
    auto miniature = texte_ou_rien(article.miniature, SANS_IMAGE);
    if (!miniature) miniature = image;
    return {
        article.titre,
        ou_nul(texte_ou_rien(article.description, SANS_DESCRIPTION)),
        ou_nul(texte_ou_rien(article.intro, SANS_INTRO)),
        article.rarete,
        article.rarete_tiree.empty() ? article.rarete : article.rarete_tiree,
        article.vues_moyenne,
        article.vues_total,
        article.url,
        ou_nul(image),
        ou_nul(miniature),
        article.langue.empty() ? config::LANGUE() : article.langue,
        prepare_le,
        compte(article.nb_langues),
        compte(article.taille_octets),
        compte(article.nb_revisions),
        std::int64_t{article.revisions_plafonnees},
        compte(article.nb_liens_entrants),
    };
}

// Un article tiré tel que l'ouverture le reçoit : sans `id` ni heure de tirage.
Carte depuis_reserve(const Requete& ligne) {
    Carte c;
    c.titre = ligne.texte("titre");
    c.description = texte_ou(ligne, "description", SANS_DESCRIPTION);
    c.intro = texte_ou(ligne, "intro", SANS_INTRO);
    c.rarete = ligne.texte("rarete");
    c.rarete_nom = config::nom_rang(c.rarete);
    c.rarete_tiree = ligne.texte("rarete_tiree");
    c.vues_moyenne = ligne.reel("vues_moyenne");
    c.vues_total = ligne.entier("vues_total");
    c.url = ligne.texte("url_article");
    std::string image = texte_ou(ligne, "url_image", SANS_IMAGE);
    c.miniature = texte_ou(ligne, "url_miniature", image);
    c.image = std::move(image);
    c.langue = ligne.texte("langue");
    c.nb_langues = ligne.entier_ou_rien("nb_langues");
    c.taille_octets = ligne.entier_ou_rien("taille_octets");
    c.nb_revisions = ligne.entier_ou_rien("nb_revisions");
    c.revisions_plafonnees = ligne.entier("revisions_plafonnees") != 0;
    c.nb_liens_entrants = ligne.entier_ou_rien("nb_liens_entrants");
    return c;
}

std::int64_t nombre(Connexion& conn, std::string_view sql) {
    return conn.valeur<std::int64_t>(sql).value_or(0);
}

// Les colonnes d'une carte de la réserve, sans son `id`, dans l'ordre de l'INSERT.
constexpr std::string_view COLONNES =
    "titre, description, intro, rarete, rarete_tiree, vues_moyenne, vues_total, url_article, "
    "url_image, url_miniature, langue, prepare_le, nb_langues, taille_octets, nb_revisions, "
    "revisions_plafonnees, nb_liens_entrants";

void creer_table_des_prises(Connexion& conn) {
    conn.executer("CREATE TABLE IF NOT EXISTS reserve_prises AS SELECT " + std::string(COLONNES) +
                  " FROM reserve WHERE 0");
}

bool table_des_prises(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'reserve_prises'")
        .has_value();
}

// Efface des prises les cartes de ces adresses ; sans table, rien à effacer.
void oublier_prises(Connexion& conn, const std::vector<Carte>& cartes) {
    if (!table_des_prises(conn)) return;
    Requete oublier = conn.preparer("DELETE FROM reserve_prises WHERE url_article = ?");
    for (const Carte& carte : cartes) {
        oublier.reinitialiser();
        oublier.lier_tout(carte.url);
        oublier.executer();
    }
}

std::int64_t ajouter(Connexion& conn, const std::vector<Carte>& articles) {
    const std::string prepare_le = instant_utc();
    Requete inserer = conn.preparer(
        "INSERT INTO reserve (" + std::string(COLONNES) +
        ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (url_article) DO NOTHING");
    std::int64_t ajoutees = 0;
    for (const Carte& article : articles) {
        inserer.reinitialiser();
        int index = 0;
        for (const Valeur& valeur : ligne_reserve(article, prepare_le))
            inserer.lier(++index, valeur);
        try {
            inserer.executer();
        } catch (const ErreurBase& erreur) {
            if (!erreur.contrainte()) throw;
            continue;  // seul cet article est refusé ; la transaction continue
        }
        ajoutees += conn.changements();
    }
    return ajoutees;
}

}  // namespace

std::string instant_utc(std::int64_t decalage_secondes) {
    using namespace std::chrono;
    auto instant = floor<seconds>(horloge::maintenant()) + seconds(decalage_secondes);
    auto jour = floor<days>(instant);
    year_month_day date(jour);
    hh_mm_ss heure(instant - jour);
    char texte[32];
    std::snprintf(texte, sizeof texte, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(heure.hours().count()),
                  int(heure.minutes().count()), int(heure.seconds().count()));
    return texte;
}

std::int64_t reserve_ajouter(Connexion& conn, const std::vector<Carte>& articles) {
    return transaction(conn, [&] { return ajouter(conn, articles); });
}

std::vector<Carte> reserve_prelever(Connexion& conn, std::int64_t nombre,
                                    std::int64_t validite_jours) {
    if (nombre <= 0) return {};
    const std::string borne = borne_validite(validite_jours);
    return dans_une_transaction(conn, [&] {
        Requete choisies = conn.preparer(
            "SELECT * FROM reserve WHERE prepare_le >= ? ORDER BY (nb_revisions IS NULL OR "
            "nb_liens_entrants IS NULL) ASC, prepare_le ASC, id ASC LIMIT ?");
        choisies.lier_tout(borne, nombre);
        std::vector<std::int64_t> ids;
        std::vector<Carte> cartes;
        while (choisies.avancer()) {
            ids.push_back(choisies.entier("id"));
            cartes.push_back(depuis_reserve(choisies));
        }
        if (ids.empty()) return cartes;
        creer_table_des_prises(conn);
        Requete garder = conn.preparer("INSERT INTO reserve_prises SELECT " +
                                       std::string(COLONNES) + " FROM reserve WHERE id = ?");
        Requete retirer = conn.preparer("DELETE FROM reserve WHERE id = ?");
        for (std::int64_t id : ids) {
            for (Requete* etape : {&garder, &retirer}) {
                etape->reinitialiser();
                etape->lier_tout(id);
                etape->executer();
            }
        }
        return cartes;
    });
}

void reserve_prises_rangees(Connexion& conn, const std::vector<Carte>& cartes) {
    oublier_prises(conn, cartes);
}

std::int64_t reserve_rendre(Connexion& conn, const std::vector<Carte>& cartes) {
    return transaction(conn, [&] {
        oublier_prises(conn, cartes);
        return ajouter(conn, cartes);
    });
}

std::int64_t reserve_reprendre_prises(Connexion& conn) {
    if (!table_des_prises(conn)) return 0;
    return transaction(conn, [&] {
        // « WHERE true » : sans lui, SQLite lirait ON CONFLICT comme une jointure.
        conn.executer("INSERT INTO reserve (" + std::string(COLONNES) + ") SELECT " +
                      std::string(COLONNES) +
                      " FROM reserve_prises WHERE true ON CONFLICT DO NOTHING");
        std::int64_t reprises = conn.changements();
        conn.executer("DROP TABLE reserve_prises");
        return reprises;
    });
}

std::int64_t reserve_compter_prises(Connexion& conn) {
    if (!table_des_prises(conn)) return 0;
    return nombre(conn, "SELECT COUNT(*) FROM reserve_prises");
}

std::int64_t reserve_purger(Connexion& conn, std::int64_t validite_jours) {
    const std::string borne = borne_validite(validite_jours);
    return dans_une_transaction(conn, [&] {
        conn.executer("DELETE FROM reserve WHERE prepare_le < ?", borne);
        return conn.changements();
    });
}

std::int64_t reserve_vider(Connexion& conn) {
    return transaction(conn, [&] {
        conn.executer("DELETE FROM reserve");
        return conn.changements();
    });
}

void reserve_maj_stats(Connexion& conn, std::int64_t identifiant,
                       std::optional<std::int64_t> nb_revisions, bool revisions_plafonnees,
                       std::optional<std::int64_t> nb_liens_entrants) {
    Valeur revisions = compte(nb_revisions);
    transaction(conn, [&] {
        conn.executer(
            "UPDATE reserve SET nb_revisions = COALESCE(?, nb_revisions), revisions_plafonnees = "
            "CASE WHEN ? IS NULL THEN revisions_plafonnees ELSE ? END, nb_liens_entrants = "
            "COALESCE(?, nb_liens_entrants) WHERE id = ?",
            revisions, revisions, std::int64_t{revisions_plafonnees}, compte(nb_liens_entrants),
            identifiant);
    });
}

std::int64_t reserve_compter(Connexion& conn) {
    return nombre(conn, "SELECT COUNT(*) FROM reserve");
}

std::int64_t reserve_compter_completes(Connexion& conn, AvecStats avec_stats) {
    if (avec_stats == AvecStats::Non) return reserve_compter(conn);
    return nombre(conn,
                  "SELECT COUNT(*) FROM reserve WHERE nb_revisions IS NOT NULL AND "
                  "nb_liens_entrants IS NOT NULL");
}

std::optional<std::string> reserve_plus_ancienne(Connexion& conn) {
    return conn.valeur<std::string>("SELECT MIN(prepare_le) FROM reserve");
}

std::int64_t reserve_manques_stats(Connexion& conn) {
    return nombre(conn,
                  "SELECT COALESCE(SUM((nb_revisions IS NULL) + (nb_liens_entrants IS NULL)), 0) "
                  "FROM reserve");
}

std::int64_t reserve_compter_sans_stats(Connexion& conn) {
    return nombre(conn,
                  "SELECT COUNT(*) FROM reserve WHERE nb_revisions IS NULL OR nb_liens_entrants "
                  "IS NULL");
}

std::vector<CarteReserveSansStats> reserve_sans_stats(Connexion& conn, std::int64_t limite) {
    Requete lignes = conn.preparer(
        "SELECT id, titre, nb_revisions, revisions_plafonnees, nb_liens_entrants FROM reserve "
        "WHERE nb_revisions IS NULL OR nb_liens_entrants IS NULL ORDER BY prepare_le ASC, id ASC "
        "LIMIT ?");
    lignes.lier_tout(limite);
    std::vector<CarteReserveSansStats> cartes;
    while (lignes.avancer())
        cartes.push_back({lignes.entier(0), lignes.texte(1), lignes.entier_ou_rien(2),
                          lignes.entier(3) != 0, lignes.entier_ou_rien(4)});
    return cartes;
}

std::set<std::string> reserve_urls(Connexion& conn) {
    Requete lignes = conn.preparer("SELECT url_article FROM reserve");
    std::set<std::string> urls;
    while (lignes.avancer()) urls.insert(lignes.texte(0));
    return urls;
}

}  // namespace tessilombe::base
