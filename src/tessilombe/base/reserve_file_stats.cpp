// Les deux files que lit le travailleur des statistiques de fond, sur la table `cartes` :
//
// - file des statistiques : cartes hors corbeille, non faites à la main, à moins de
//   `STATS_ESSAIS_MAX` échecs, à qui manque une des quatre statistiques ; la plus récente d'abord.
//   Le compteur d'échecs fait abandonner une page qui ne répond jamais.
// - file des cartes à 0 vue : hors corbeille, non faites à la main, non full-art, de la langue des
//   réglages ; les 200 plus récentes au plus, celles déjà relues par l'appelant écartées.
//
// Chaque question est une seule instruction ; seul le compte d'échecs écrit.
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"

// Morceaux des instructions, collés à la compilation.
#define A_COMPLETER                                                                          \
    "personnalisee = 0 AND (nb_langues IS NULL OR taille_octets IS NULL OR nb_revisions IS " \
    "NULL OR nb_liens_entrants IS NULL)"
#define DANS_LA_FILE "WHERE supprime_le IS NULL AND stats_essais < ? AND "
#define FILE_STATS "FROM cartes " DANS_LA_FILE
#define SANS_VUES                                                                           \
    "FROM cartes c WHERE c.supprime_le IS NULL AND c.personnalisee = 0 AND c.vues_total = " \
    "0 AND c.langue = ? AND NOT EXISTS (SELECT 1 FROM fullart f WHERE f.carte_id = c.id)"

namespace tessilombe::base {

std::int64_t stats_manquantes(Connexion& conn) {
    return conn.valeur<std::int64_t>("SELECT COUNT(*) " FILE_STATS A_COMPLETER, STATS_ESSAIS_MAX)
        .value_or(0);
}

// Les cartes de la plus récente à la plus ancienne, jusqu'à la première de la file : l'index de
// la file (base/annexes.cpp), que SQLite prendrait, obligerait à trier toute la file.
std::optional<CarteACompleter> prochaine_carte_a_completer(Connexion& conn) {
    Requete ligne = conn.preparer(
        "SELECT id, titre, nb_langues, taille_octets, nb_revisions, nb_liens_entrants FROM cartes "
        "NOT INDEXED " DANS_LA_FILE A_COMPLETER " ORDER BY id DESC LIMIT 1");
    ligne.lier_tout(STATS_ESSAIS_MAX);
    if (!ligne.avancer()) return std::nullopt;
    return CarteACompleter{ligne.entier("id"), ligne.texte("titre"),
                           ligne.nul("nb_langues") || ligne.nul("taille_octets"),
                           ligne.nul("nb_revisions"), ligne.nul("nb_liens_entrants")};
}

std::vector<std::pair<std::int64_t, std::string>> cartes_sans_base(Connexion& conn,
                                                                   std::int64_t limite) {
    Requete lignes = conn.preparer(
        "SELECT id, titre " FILE_STATS
        "personnalisee = 0 AND (nb_langues IS NULL OR taille_octets IS NULL) ORDER BY id DESC "
        "LIMIT ?");
    lignes.lier_tout(STATS_ESSAIS_MAX, limite);
    std::vector<std::pair<std::int64_t, std::string>> cartes;
    while (lignes.avancer()) cartes.emplace_back(lignes.entier(0), lignes.texte(1));
    return cartes;
}

void noter_echec_stats(Connexion& conn, std::int64_t identifiant) {
    transaction(conn, [&] {
        conn.executer("UPDATE cartes SET stats_essais = stats_essais + 1 WHERE id = ?",
                      identifiant);
    });
}

std::optional<CarteSansVues> prochaine_carte_sans_vues(
    Connexion& conn, const std::set<std::int64_t>& deja_verifiees) {
    Requete lignes =
        conn.preparer("SELECT c.id, c.titre " SANS_VUES " ORDER BY c.id DESC LIMIT 200");
    lignes.lier_tout(config::LANGUE());
    while (lignes.avancer()) {
        std::int64_t id = lignes.entier(0);
        if (!deja_verifiees.contains(id)) return CarteSansVues{id, lignes.texte(1)};
    }
    return std::nullopt;
}

std::int64_t compter_sans_vues(Connexion& conn) {
    return conn.valeur<std::int64_t>("SELECT COUNT(*) " SANS_VUES, config::LANGUE()).value_or(0);
}

}  // namespace tessilombe::base
