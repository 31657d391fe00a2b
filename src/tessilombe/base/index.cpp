// Index posés au démarrage quand ils manquent, sans changer la version du schéma : ils ne
// changent rien aux données et une version plus ancienne du programme les ignore.
//
// `cartes_vues` sert le tri par défaut de la collection (vues par jour, puis date, puis id par
// l'ordre implicite des lignes) : une page se lit dans l'index sans trier toute la table.
//
// Puis les statistiques de deux index : sans elles, SQLite croit très sélectives l'égalité
// « supprime_le IS NULL » que pose chaque liste de la collection, et « rarete = ? », prend leur
// index et trie toute la collection au lieu de lire un index déjà dans l'ordre et de s'arrêter à
// la dernière carte de la page. Elles se refont à chaque démarrage (quelques millisecondes à
// 100 000 cartes), à la taille du moment.
#include "tessilombe/base.hpp"

namespace tessilombe::base {

void preparer_index(Connexion& conn) {
    conn.executer(
        "CREATE INDEX IF NOT EXISTS cartes_vues ON cartes (vues_moyenne DESC, tire_le DESC) WHERE "
        "supprime_le IS NULL");
    try {
        conn.executer("ANALYZE cartes_supprime_le");
        conn.executer("ANALYZE cartes_rarete");
    } catch (const ErreurBase&) {
        // Base occupée ou index absent : les listes sont seulement plus lentes.
    }
}

}  // namespace tessilombe::base
