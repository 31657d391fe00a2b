// Les fiches de l'annuaire : une ligne par pair, la plus récente acceptée, 3000 lignes au plus
// (un nouveau venu plus récent remplace la plus vieille), 1000 pairs oubliés au plus. L'heure `t`
// d'une fiche est le battement de cœur du pair : une fiche qui ne rajeunit plus depuis 60 jours
// est celle d'un nœud parti, et `nettoyer` la retire.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/p2p_annuaire/interne.hpp"

namespace tessilombe::p2p_annuaire {

namespace interne {

std::int64_t secondes(Moment maintenant) {
    const horloge::Instant instant = maintenant ? *maintenant : horloge::maintenant();
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

void ecrire(base::Connexion& conn, const std::function<void()>& travail) {
    if (conn.en_transaction()) {
        travail();
        return;
    }
    base::transaction(conn, travail);
}

std::mt19937_64 generateur() {
    const std::string graine = commun::octets_aleatoires(sizeof(std::uint64_t));
    std::uint64_t valeur = 0;
    for (unsigned char octet : graine) valeur = valeur << 8 | octet;
    return std::mt19937_64(valeur);
}

}  // namespace interne

namespace {

// La plus vieille fiche d'un annuaire plein part pour un nouveau venu strictement plus récent ;
// faux quand le nouveau venu n'a pas sa place.
bool faire_place(base::Connexion& conn, std::int64_t t) {
    if (conn.valeur<std::int64_t>("SELECT COUNT(*) FROM p2p_pairs").value_or(0) < CAPACITE)
        return true;
    auto plus_vieille = conn.preparer("SELECT id, t FROM p2p_pairs ORDER BY t ASC LIMIT 1");
    if (!plus_vieille.avancer() || plus_vieille.entier("t") >= t) return false;
    const std::string id = plus_vieille.texte("id");
    conn.executer("DELETE FROM p2p_pairs WHERE id = ?", id);
    return true;
}

// Entre autres collectionneurs, la date rangée est celle que la fiche déclare : tous les nœuds
// décident alors de même, quel que soit l'ordre où ils ont vu les fiches. Face au pseudo de mon
// collectionneur, une date déclarée ne prouve rien (0 suffirait à le lui prendre) : la
// revendication rivale compte au plus tôt du moment où le nœud la voit avec cette clé, et ce
// moment reste tant que la clé ne change pas.
void ranger(base::Connexion& conn, const Fiche& fiche, std::optional<std::string_view> source,
            bool mienne, std::int64_t vue_le) {
    const std::optional<std::string> cle = interne::cle_de(fiche.pseudo);
    const bool rivale = !mienne && rivale_de_mon_pseudo(conn, cle, fiche.id);
    const std::int64_t depuis = rivale ? std::max(fiche.depuis, vue_le) : fiche.depuis;
    conn.executer(
        "INSERT INTO p2p_pairs (id, fiche_json, pseudo_cle, pseudo, collection, nb_cartes, "
        "profil, collection_ok, t, depuis, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11) ON CONFLICT (id) DO UPDATE SET fiche_json = excluded.fiche_json, "
        "pseudo_cle = excluded.pseudo_cle, pseudo = excluded.pseudo, "
        "collection = excluded.collection, nb_cartes = excluded.nb_cartes, "
        "profil = excluded.profil, collection_ok = excluded.collection_ok, t = excluded.t, "
        "depuis = CASE WHEN ?13 AND p2p_pairs.pseudo_cle IS excluded.pseudo_cle "
        "THEN max(p2p_pairs.depuis, ?12) ELSE excluded.depuis END",
        fiche.id, p2p_identite::fiche_json(fiche), cle, fiche.pseudo, fiche.collection,
        fiche.cartes, fiche.p ? 1 : 0, fiche.c ? 1 : 0, fiche.t, depuis, source, fiche.depuis,
        rivale ? 1 : 0);
}

}  // namespace

bool rivale_de_mon_pseudo(base::Connexion& conn, const std::optional<std::string>& cle,
                          std::string_view id) {
    if (!cle) return false;
    auto moi = conn.preparer("SELECT pseudo, dernier_id FROM p2p_moi WHERE id = 1");
    if (!moi.avancer() || interne::cle_de(moi.texte_ou_rien("pseudo")) != cle) return false;
    return moi.texte_ou_rien("dernier_id") != id;
}

bool fusionner(base::Connexion& conn, const Fiche& fiche, std::optional<std::string_view> source,
               Fusion fusion, Moment maintenant) {
    bool change = false;
    const std::int64_t vue_le = interne::secondes(maintenant);
    interne::ecrire(conn, [&] {
        const bool forcee = fusion != Fusion::Normale;
        if (!forcee && est_oublie(conn, fiche.id)) return;
        const auto connue =
            conn.valeur<std::int64_t>("SELECT t FROM p2p_pairs WHERE id = ?", fiche.id);
        if (connue) {
            if (*connue >= fiche.t && !forcee) return;
        } else if (!faire_place(conn, fiche.t)) {
            return;
        }
        ranger(conn, fiche, source, fusion == Fusion::Mienne, vue_le);
        change = true;
    });
    return change;
}

std::optional<Fiche> fiche_de(base::Connexion& conn, std::string_view identifiant) {
    const auto texte =
        conn.valeur<std::string>("SELECT fiche_json FROM p2p_pairs WHERE id = ?", identifiant);
    if (!texte) return std::nullopt;
    return p2p_identite::lire_fiche_gardee(*texte);
}

bool est_oublie(base::Connexion& conn, std::string_view identifiant) {
    return conn.valeur<std::int64_t>("SELECT 1 FROM p2p_oublies WHERE id = ?", identifiant)
        .has_value();
}

void oublier(base::Connexion& conn, std::string_view identifiant) {
    interne::ecrire(conn,
                    [&] { conn.executer("DELETE FROM p2p_pairs WHERE id = ?", identifiant); });
}

bool oublier_definitivement(base::Connexion& conn, std::string_view identifiant,
                            Moment maintenant) {
    const std::int64_t instant = interne::secondes(maintenant);
    bool retire = false;
    interne::ecrire(conn, [&] {
        conn.executer("DELETE FROM p2p_pairs WHERE id = ?", identifiant);
        retire = conn.changements() > 0;
        conn.executer(
            "INSERT INTO p2p_oublies (id, t) VALUES (?, ?) ON CONFLICT (id) DO UPDATE SET "
            "t = excluded.t",
            identifiant, instant);
        conn.executer(
            "DELETE FROM p2p_oublies WHERE id IN (SELECT id FROM p2p_oublies ORDER BY t DESC "
            "LIMIT -1 OFFSET ?)",
            OUBLIES_MAX);
    });
    return retire;
}

void reprendre(base::Connexion& conn, std::string_view identifiant) {
    interne::ecrire(conn,
                    [&] { conn.executer("DELETE FROM p2p_oublies WHERE id = ?", identifiant); });
}

std::optional<std::string> suivre_mon_identifiant(base::Connexion& conn, std::string_view mon_id,
                                                  Moment maintenant) {
    std::optional<std::string> ancien;
    interne::ecrire(conn, [&] {
        const auto lu = conn.valeur<std::string>("SELECT dernier_id FROM p2p_moi WHERE id = 1");
        if (lu == mon_id) return;
        conn.executer("UPDATE p2p_moi SET dernier_id = ? WHERE id = 1", mon_id);
        if (!lu || lu->empty()) return;
        oublier_definitivement(conn, *lu, maintenant);
        ancien = lu;
    });
    return ancien;
}

void marquer_vu(base::Connexion& conn, std::string_view identifiant, Moment maintenant) {
    const std::int64_t instant = interne::secondes(maintenant);
    interne::ecrire(conn, [&] {
        conn.executer("UPDATE p2p_pairs SET vu_le = ?, echecs = 0 WHERE id = ?", instant,
                      identifiant);
    });
}

void marquer_echec(base::Connexion& conn, std::string_view identifiant) {
    interne::ecrire(conn, [&] {
        conn.executer("UPDATE p2p_pairs SET echecs = echecs + 1 WHERE id = ?", identifiant);
    });
}

std::int64_t nettoyer(base::Connexion& conn, Moment maintenant) {
    const std::int64_t limite = interne::secondes(maintenant) - p2p_identite::AGE_MAX_FICHE;
    std::int64_t retirees = 0;
    interne::ecrire(conn, [&] {
        conn.executer("DELETE FROM p2p_pairs WHERE t < ?", limite);
        retirees = conn.changements();
    });
    return retirees;
}

}  // namespace tessilombe::p2p_annuaire
