// Propriété des pseudos, décidée par chaque nœud d'après les fiches qu'il connaît : parmi les
// pseudos de même clé, la plus ancienne revendication (`depuis`) l'emporte, puis le plus petit
// identifiant ; une fiche muette depuis 30 jours ne compte plus. La date d'une revendication est
// celle que l'annuaire a rangée : pour un autre pair, jamais avant que le nœud l'ait vue, car une
// date déclarée dans le passé ne prouve rien (voir `fusionner`).
#include "tessilombe/p2p_annuaire/interne.hpp"

namespace tessilombe::p2p_annuaire {

std::map<std::string, std::string> gagnants(base::Connexion& conn, Moment maintenant) {
    auto lignes = conn.preparer(
        "SELECT id, pseudo_cle, depuis FROM p2p_pairs WHERE pseudo_cle IS NOT NULL AND t >= ? "
        "ORDER BY depuis ASC, id ASC");
    lignes.lier(1, interne::secondes(maintenant) - EXPIRATION_PSEUDO);
    std::map<std::string, std::string> proprietaires;
    while (lignes.avancer())
        proprietaires.try_emplace(lignes.texte("pseudo_cle"), lignes.texte("id"));
    return proprietaires;
}

bool pseudo_pris(base::Connexion& conn, std::string_view pseudo,
                 std::optional<std::string_view> mon_id, Moment maintenant) {
    const auto proprietaires = gagnants(conn, maintenant);
    const auto detenteur = proprietaires.find(p2p_identite::cle_pseudo(pseudo));
    if (detenteur == proprietaires.end()) return false;
    return !mon_id || detenteur->second != *mon_id;
}

MonPseudo mon_pseudo(base::Connexion& conn) {
    auto ligne = conn.preparer("SELECT pseudo, pseudo_depuis FROM p2p_moi WHERE id = 1");
    if (!ligne.avancer()) return {};
    auto pseudo = ligne.texte_ou_rien("pseudo");
    if (!pseudo || pseudo->empty()) return {};
    return {std::move(pseudo), ligne.entier_ou_rien("pseudo_depuis").value_or(0)};
}

void definir_pseudo(base::Connexion& conn, const std::optional<std::string>& pseudo,
                    std::optional<std::int64_t> depuis) {
    std::optional<std::int64_t> date;
    if (pseudo && !pseudo->empty()) date = depuis ? *depuis : interne::secondes(std::nullopt);
    conn.executer("UPDATE p2p_moi SET pseudo = ?, pseudo_depuis = ? WHERE id = 1", pseudo, date);
}

}  // namespace tessilombe::p2p_annuaire
