// Propriété des pseudos, décidée par chaque nœud d'après les fiches qu'il connaît : parmi les
// pseudos de même clé, la plus ancienne revendication (`depuis`) l'emporte, puis le plus petit
// identifiant ; une fiche muette depuis 30 jours ne compte plus. La date d'une revendication est
// celle que la fiche déclare, pour que tous les nœuds s'accordent ; seule une revendication rivale
// du pseudo de mon collectionneur compte au plus tôt du moment où le nœud l'a vue (voir
// `fusionner`).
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

namespace interne {

std::optional<std::string> cle_de(const std::optional<std::string>& pseudo) {
    if (!pseudo || pseudo->empty()) return std::nullopt;
    return p2p_identite::cle_pseudo(*pseudo);
}

}  // namespace interne

namespace {

// Le pseudo que mon collectionneur quitte n'est plus qu'entre les autres : ses revendications
// rivales reprennent la date que déclarent leurs fiches, comme sur tout autre nœud.
void rendre_dates_declarees(base::Connexion& conn, const std::string& cle) {
    conn.executer(
        "UPDATE p2p_pairs SET depuis = json_extract(fiche_json, '$.depuis') WHERE pseudo_cle = ? "
        "AND CASE WHEN json_valid(fiche_json) THEN json_type(fiche_json, '$.depuis') = 'integer' "
        "ELSE 0 END",
        cle);
}

}  // namespace

void definir_pseudo(base::Connexion& conn, const std::optional<std::string>& pseudo,
                    std::optional<std::int64_t> depuis) {
    std::optional<std::int64_t> date;
    if (pseudo && !pseudo->empty()) date = depuis ? *depuis : interne::secondes(std::nullopt);
    interne::ecrire(conn, [&] {
        const auto ancienne = interne::cle_de(mon_pseudo(conn).pseudo);
        conn.executer("UPDATE p2p_moi SET pseudo = ?, pseudo_depuis = ? WHERE id = 1", pseudo,
                      date);
        if (ancienne && ancienne != interne::cle_de(pseudo))
            rendre_dates_declarees(conn, *ancienne);
    });
}

}  // namespace tessilombe::p2p_annuaire
