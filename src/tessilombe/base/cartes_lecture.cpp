// Lecture des cartes stockées, décorées (full-art, cadrage, bandeaux) : toute la collection, des
// cartes par identifiant, les cartes de titres donnés.
#include <algorithm>
#include <set>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/commun/dates.hpp"

namespace tessilombe::base {

namespace interne {

template <class T>
std::vector<Carte> lire_par_tranches(Connexion& conn, const std::string& debut_sql,
                                     const std::vector<T>& valeurs,
                                     const std::set<std::int64_t>& exclure) {
    std::vector<Carte> cartes;
    par_tranches(valeurs.size(), PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
        Requete r = conn.preparer(debut_sql + marques(fin - debut) + ")");
        for (std::size_t i = debut; i < fin; ++i)
            r.lier(static_cast<int>(i - debut + 1), valeurs[i]);
        while (r.avancer())
            if (!exclure.count(r.entier("id"))) cartes.push_back(depuis_ligne(r));
    });
    return cartes;
}

template std::vector<Carte> lire_par_tranches(Connexion&, const std::string&,
                                              const std::vector<std::int64_t>&,
                                              const std::set<std::int64_t>&);
template std::vector<Carte> lire_par_tranches(Connexion&, const std::string&,
                                              const std::vector<std::string>&,
                                              const std::set<std::int64_t>&);

}  // namespace interne

std::vector<Carte> lister_cartes(Connexion& conn) {
    std::vector<Carte> cartes;
    Requete r = conn.preparer(
        "SELECT * FROM cartes WHERE supprime_le IS NULL ORDER BY tire_le DESC, id ASC");
    while (r.avancer()) cartes.push_back(depuis_ligne(r));
    return avec_categories(conn, cartes);
}

std::vector<Carte> cartes_par_identifiants(Connexion& conn, const std::vector<std::int64_t>& ids) {
    std::vector<Carte> cartes =
        interne::lire_par_tranches(conn, "SELECT * FROM cartes WHERE id IN (", ids);
    // Les plus récentes d'abord (à l'instant près, décalages compris), puis par id croissant.
    std::vector<std::pair<horloge::Instant, Carte>> datees;
    for (Carte& carte : cartes) {
        auto instant = commun::lire_date_iso(carte.tire_le);
        datees.emplace_back(instant.value_or(horloge::Instant{}), std::move(carte));
    }
    std::stable_sort(datees.begin(), datees.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second.id < b.second.id;
    });
    cartes.clear();
    for (auto& [instant, carte] : datees) cartes.push_back(std::move(carte));
    return avec_categories(conn, cartes);
}

std::vector<Carte> cartes_meme_titre(Connexion& conn, const std::vector<std::string>& titres,
                                     const std::set<std::int64_t>& exclure) {
    std::vector<std::string> distincts;
    std::set<std::string> vus;
    for (const std::string& titre : titres)
        if (vus.insert(titre).second) distincts.push_back(titre);
    // « +supprime_le » : sans cela SQLite prend l'index des dates de corbeille, où presque toutes
    // les cartes ont NULL, au lieu de celui des titres, et relit toute la collection.
    std::vector<Carte> cartes = interne::lire_par_tranches(
        conn, "SELECT * FROM cartes WHERE +supprime_le IS NULL AND titre IN (", distincts, exclure);
    return avec_categories(conn, cartes);
}

}  // namespace tessilombe::base
