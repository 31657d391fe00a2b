// Comptes de la collection et effacement des cartes d'un paquet. Une instruction par compte.
#include "tessilombe/base/comptes.hpp"

namespace tessilombe::base {

std::map<std::string, std::int64_t> compter_par_rang(Connexion& conn) {
    std::map<std::string, std::int64_t> comptes;
    auto requete = conn.preparer(
        "SELECT rarete, COUNT(*) FROM cartes WHERE supprime_le IS NULL GROUP BY rarete");
    while (requete.avancer()) comptes[requete.texte(0)] = requete.entier(1);
    return comptes;
}

std::int64_t compter_favoris(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT COUNT(*) FROM cartes WHERE supprime_le IS NULL AND favori = 1")
        .value_or(0);
}

std::int64_t supprimer_cartes_du_paquet(Connexion& conn, const std::vector<std::int64_t>& ids) {
    return transaction(conn, [&] {
        std::int64_t effacees = 0;
        auto requete = conn.preparer("DELETE FROM cartes WHERE id = ? AND supprime_le IS NULL");
        for (auto id : ids) {
            requete.reinitialiser();
            requete.lier(1, id);
            requete.executer();
            effacees += conn.changements();
        }
        return effacees;
    });
}

}  // namespace tessilombe::base
