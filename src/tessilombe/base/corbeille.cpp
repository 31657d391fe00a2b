// Corbeille de la collection et drapeau des favoris. La corbeille est un effacement doux : la
// ligne reste, marquée de l'heure de sa mise à la corbeille (`supprime_le`), et toute requête de
// la collection l'écarte. Seules ces fonctions posent ou effacent la marque ; l'effacement pour
// de bon emporte par cascade catégories, vitrines, full-art, première illustration et cadrage.
//
// Une liste d'identifiants coûte une instruction par id, dans une seule transaction : l'appel
// change toutes les cartes qu'il atteint ou aucune.
#include <algorithm>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/commun/dates.hpp"

namespace tessilombe::base {

namespace {

// Somme des lignes changées par `sql` lancé pour chaque id ; `avant` se lie devant l'id.
std::int64_t pour_chaque_id(Connexion& conn, std::string_view sql,
                            const std::vector<std::int64_t>& ids,
                            const std::optional<std::string>& avant = std::nullopt) {
    return transaction(conn, [&] {
        std::int64_t changees = 0;
        Requete requete = conn.preparer(sql);
        for (auto id : ids) {
            requete.reinitialiser();
            if (avant)
                requete.lier_tout(*avant, id);
            else
                requete.lier(1, id);
            requete.executer();
            changees += conn.changements();
        }
        return changees;
    });
}

std::int64_t en_une_fois(Connexion& conn, std::string_view sql) {
    return transaction(conn, [&] {
        conn.executer(sql);
        return conn.changements();
    });
}

}  // namespace

std::int64_t mettre_a_la_corbeille(Connexion& conn, const std::vector<std::int64_t>& ids) {
    return pour_chaque_id(conn,
                          "UPDATE cartes SET supprime_le = ? WHERE id = ? AND supprime_le IS NULL",
                          ids, commun::maintenant_iso());
}

std::int64_t restaurer_cartes(Connexion& conn, const Identifiants& ids) {
    if (!ids)
        return en_une_fois(conn,
                           "UPDATE cartes SET supprime_le = NULL WHERE supprime_le IS NOT NULL");
    return pour_chaque_id(
        conn, "UPDATE cartes SET supprime_le = NULL WHERE id = ? AND supprime_le IS NOT NULL",
        *ids);
}

std::int64_t supprimer_definitivement(Connexion& conn, const Identifiants& ids) {
    if (!ids) return en_une_fois(conn, "DELETE FROM cartes WHERE supprime_le IS NOT NULL");
    return pour_chaque_id(conn, "DELETE FROM cartes WHERE id = ? AND supprime_le IS NOT NULL",
                          *ids);
}

std::int64_t supprimer_cartes_du_paquet(Connexion& conn, const std::vector<std::int64_t>& ids) {
    return pour_chaque_id(conn, "DELETE FROM cartes WHERE id = ? AND supprime_le IS NULL", ids);
}

PageCartes lister_corbeille_page(Connexion& conn, std::int64_t page, std::int64_t par_page) {
    PageCartes resultat;
    resultat.par_page = std::max<std::int64_t>(1, par_page);
    resultat.total = resultat.total_filtre = compter_corbeille(conn);
    resultat.pages =
        std::max<std::int64_t>(1, (resultat.total + resultat.par_page - 1) / resultat.par_page);
    resultat.page = std::clamp<std::int64_t>(page, 1, resultat.pages);
    Requete requete = conn.preparer(
        "SELECT * FROM cartes WHERE supprime_le IS NOT NULL ORDER BY supprime_le DESC, id DESC "
        "LIMIT ? OFFSET ?");
    requete.lier_tout(resultat.par_page, (resultat.page - 1) * resultat.par_page);
    while (requete.avancer()) resultat.cartes.push_back(depuis_ligne(requete));
    avec_categories(conn, resultat.cartes, AvecDoublons::Non);
    return resultat;
}

bool definir_favori(Connexion& conn, std::int64_t identifiant, bool favori) {
    return transaction(conn, [&] {
        conn.executer("UPDATE cartes SET favori = ? WHERE id = ?", favori ? 1 : 0, identifiant);
        return conn.changements() == 1;
    });
}

}  // namespace tessilombe::base
