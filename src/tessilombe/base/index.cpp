// Index posés au démarrage quand ils manquent, sans changer la version du schéma : ils ne
// changent rien aux données et une version plus ancienne du programme les ignore.
//
// `cartes_vues` sert le tri par défaut de la collection (vues par jour, puis date, puis id par
// l'ordre implicite des lignes) : une page se lit dans l'index sans trier toute la table.
#include "tessilombe/base.hpp"

namespace tessilombe::base {

void preparer_index(Connexion& conn) {
    conn.executer(
        "CREATE INDEX IF NOT EXISTS cartes_vues ON cartes (vues_moyenne DESC, tire_le DESC) WHERE "
        "supprime_le IS NULL");
}

}  // namespace tessilombe::base
