// Vitrines du profil : des rangées numérotées d'emplacements que l'utilisateur remplit de cartes
// de sa collection, chacune avec un titre facultatif. Les bornes (nombre de vitrines et
// d'emplacements) sont celles des réglages, que les appelants passent et vérifient ; une ligne
// au-delà garde sa carte et la remontre quand les bornes remontent. Une carte à la corbeille
// disparaît de ses emplacements sans les perdre.
#include <set>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/collection.hpp"

namespace tessilombe::base {

std::map<std::int64_t, std::string> titres_vitrines(Connexion& conn) {
    std::map<std::int64_t, std::string> titres;
    Requete requete = conn.preparer("SELECT position, titre FROM vitrines");
    while (requete.avancer()) titres[requete.entier(0)] = requete.texte(1);
    return titres;
}

void definir_titre_vitrine(Connexion& conn, std::int64_t position, std::string_view titre) {
    transaction(conn, [&] {
        conn.executer(
            "INSERT INTO vitrines (position, titre) VALUES (?, ?) ON CONFLICT (position) DO UPDATE "
            "SET titre = excluded.titre",
            position, titre);
    });
}

// Les emplacements, puis leurs cartes par identifiant. Joints en une requête, SQLite lit toute la
// collection (filtre de Bloom sur les cartes, ou index des dates de corbeille) : faute de
// statistiques sur les emplacements, il les croit plus nombreux que les cartes.
std::map<Emplacement, Carte> cartes_des_vitrines(Connexion& conn, std::int64_t nb_vitrines,
                                                 std::int64_t nb_emplacements) {
    std::vector<std::pair<Emplacement, std::int64_t>> places;
    std::set<std::int64_t> ids;
    Requete requete = conn.preparer(
        "SELECT vitrine, emplacement, carte_id FROM vitrine_cartes WHERE vitrine <= ? AND "
        "emplacement <= ?");
    requete.lier_tout(nb_vitrines, nb_emplacements);
    while (requete.avancer()) {
        places.push_back({{requete.entier(0), requete.entier(1)}, requete.entier(2)});
        ids.insert(requete.entier(2));
    }
    std::vector<Carte> cartes = interne::lire_par_tranches(
        conn, "SELECT * FROM cartes WHERE +supprime_le IS NULL AND id IN (",
        std::vector<std::int64_t>(ids.begin(), ids.end()));
    avec_categories(conn, cartes);
    std::map<std::int64_t, const Carte*> par_id;
    for (const Carte& carte : cartes) par_id.emplace(*carte.id, &carte);
    std::map<Emplacement, Carte> resultat;
    for (const auto& [place, id] : places)
        if (auto it = par_id.find(id); it != par_id.end()) resultat.emplace(place, *it->second);
    return resultat;
}

std::optional<std::vector<Emplacement>> placer_carte(Connexion& conn, std::int64_t vitrine,
                                                     std::int64_t emplacement,
                                                     std::int64_t carte_id) {
    return transaction(conn, [&]() -> std::optional<std::vector<Emplacement>> {
        if (!conn.valeur<std::int64_t>("SELECT 1 FROM cartes WHERE id = ? AND supprime_le IS NULL",
                                       carte_id))
            return std::nullopt;
        conn.executer(
            "INSERT INTO vitrine_cartes (vitrine, emplacement, carte_id) VALUES (?, ?, ?) ON "
            "CONFLICT (vitrine, emplacement) DO UPDATE SET carte_id = excluded.carte_id",
            vitrine, emplacement, carte_id);
        return std::vector<Emplacement>{{vitrine, emplacement}};
    });
}

std::int64_t retirer_carte_vitrine(Connexion& conn, std::int64_t vitrine,
                                   std::int64_t emplacement) {
    return transaction(conn, [&] {
        conn.executer("DELETE FROM vitrine_cartes WHERE vitrine = ? AND emplacement = ?", vitrine,
                      emplacement);
        return conn.changements();
    });
}

// Chaque carte exposée cherchée par son identifiant, pour la même raison que plus haut.
std::int64_t compter_carte_exposees(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT COUNT(*) FROM (SELECT DISTINCT carte_id FROM vitrine_cartes) v WHERE (SELECT "
            "c.supprime_le IS NULL FROM cartes c WHERE c.id = v.carte_id)")
        .value_or(0);
}

}  // namespace tessilombe::base
