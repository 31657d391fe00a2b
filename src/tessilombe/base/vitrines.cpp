// Vitrines du profil : des rangées numérotées d'emplacements que l'utilisateur remplit de cartes
// de sa collection, chacune avec un titre facultatif. Les bornes (nombre de vitrines et
// d'emplacements) sont celles des réglages, que les appelants passent et vérifient ; une ligne
// au-delà garde sa carte et la remontre quand les bornes remontent. Une carte à la corbeille
// disparaît de ses emplacements sans les perdre.
#include "tessilombe/base/cartes.hpp"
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

std::map<Emplacement, Carte> cartes_des_vitrines(Connexion& conn, std::int64_t nb_vitrines,
                                                 std::int64_t nb_emplacements) {
    std::vector<Emplacement> places;
    std::vector<Carte> cartes;
    Requete requete = conn.preparer(
        "SELECT v.vitrine, v.emplacement, c.* FROM vitrine_cartes v JOIN cartes c ON c.id = "
        "v.carte_id WHERE c.supprime_le IS NULL AND v.vitrine <= ? AND v.emplacement <= ?");
    requete.lier_tout(nb_vitrines, nb_emplacements);
    while (requete.avancer()) {
        places.emplace_back(requete.entier(0), requete.entier(1));
        cartes.push_back(depuis_ligne(requete));
    }
    avec_categories(conn, cartes);
    std::map<Emplacement, Carte> resultat;
    for (std::size_t i = 0; i < cartes.size(); ++i) resultat.emplace(places[i], cartes[i]);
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

std::int64_t compter_carte_exposees(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT COUNT(DISTINCT v.carte_id) FROM vitrine_cartes v JOIN cartes c ON c.id = "
            "v.carte_id WHERE c.supprime_le IS NULL")
        .value_or(0);
}

}  // namespace tessilombe::base
