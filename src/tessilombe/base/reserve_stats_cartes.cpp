// Écriture dans `cartes` des statistiques lues sur Wikipédia après le tirage : langues, taille,
// modifications (avec leur plafond) et liens entrants, et des vues relues avec leur rang.
//
// Deux écrivains : `enregistrer_stats` pour les travailleurs de fond, qui écrivent ce qu'ils
// demandent, NULL compris (la valeur est alors à refaire) ; `mettre_a_jour_stats_carte` pour les
// relectures, qui ne touche qu'aux valeurs connues, remet le compte d'échecs à 0 et épargne les
// cartes à la corbeille et celles faites à la main. Chaque écriture est un seul UPDATE des seules
// colonnes à changer. Un compte n'entre en base que positif ou nul, sinon NULL.
#include <algorithm>
#include <chrono>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/base/reserve_interne.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::base {

namespace {

// Une page ne redemande pas plus de cartes à la fois.
constexpr std::size_t STATS_CARTES_MAX = 200;

using interne::compte;
using Champs = std::vector<std::pair<std::string_view, Valeur>>;

std::string_view colonne(Statistique nom) {
    switch (nom) {
        case Statistique::NbLangues:
            return "nb_langues";
        case Statistique::TailleOctets:
            return "taille_octets";
        case Statistique::NbRevisions:
            return "nb_revisions";
        case Statistique::RevisionsPlafonnees:
            return "revisions_plafonnees";
        case Statistique::NbLiensEntrants:
            return "nb_liens_entrants";
    }
    return "";
}

// « UPDATE cartes SET a = ?, b = ? WHERE id = ? » suivi de `condition` ; rend les lignes changées.
std::int64_t ecrire(Connexion& conn, std::int64_t identifiant, const Champs& champs,
                    std::string_view condition = "") {
    std::string sql = "UPDATE cartes SET ";
    for (std::size_t i = 0; i < champs.size(); ++i) {
        if (i) sql += ", ";
        sql += champs[i].first;
        sql += " = ?";
    }
    sql += " WHERE id = ?";
    sql += condition;
    return dans_une_transaction(conn, [&] {
        Requete requete = conn.preparer(sql);
        int index = 0;
        for (const auto& [nom, valeur] : champs) requete.lier(++index, valeur);
        requete.lier(++index, identifiant);
        requete.executer();
        return conn.changements();
    });
}

std::string date_sans_zone(horloge::Instant instant) {
    return commun::date_locale(instant, "%Y-%m-%dT%H:%M:%S");
}

// La date de relecture : maintenant, à la seconde, ou la première seconde suivante qu'aucune autre
// carte du même article (corbeille comprise) ne porte ; l'unicité (article, date) l'exige.
std::string date_libre(Connexion& conn, std::int64_t identifiant) {
    auto instant = std::chrono::floor<std::chrono::seconds>(horloge::maintenant());
    auto article =
        conn.valeur<std::string>("SELECT url_article FROM cartes WHERE id = ?", identifiant);
    if (article) {
        Requete prise =
            conn.preparer("SELECT 1 FROM cartes WHERE url_article = ? AND tire_le = ? AND id != ?");
        while (true) {
            prise.reinitialiser();
            prise.lier_tout(*article, date_sans_zone(instant), identifiant);
            if (!prise.avancer()) break;
            instant += std::chrono::seconds(1);
        }
    }
    return date_sans_zone(instant);
}

bool mettre_a_jour(Connexion& conn, std::int64_t identifiant, const StatsRelues& valeurs) {
    Champs champs;
    if (valeurs.vues_total && valeurs.vues_moyenne) {
        champs.emplace_back("vues_total", *valeurs.vues_total);
        champs.emplace_back("vues_moyenne", *valeurs.vues_moyenne);
        if (valeurs.maj_date) {
            std::string date = date_libre(conn, identifiant);
            champs.emplace_back("tire_le", date);
            champs.emplace_back("stats_maj_le", date);
        }
        if (valeurs.rarete && !valeurs.rarete->empty())
            champs.emplace_back("rarete", *valeurs.rarete);
    }
    auto si_donne = [&](std::string_view nom, const std::optional<std::int64_t>& valeur) {
        if (valeur) champs.emplace_back(nom, compte(valeur));
    };
    si_donne("taille_octets", valeurs.taille_octets);
    si_donne("nb_langues", valeurs.nb_langues);
    si_donne("nb_revisions", valeurs.nb_revisions);
    si_donne("nb_liens_entrants", valeurs.nb_liens_entrants);
    if (valeurs.nb_revisions && valeurs.revisions_plafonnees)
        champs.emplace_back("revisions_plafonnees", std::int64_t{*valeurs.revisions_plafonnees});
    if (champs.empty()) return false;
    champs.emplace_back("stats_essais", std::int64_t{0});
    return ecrire(conn, identifiant, champs, " AND supprime_le IS NULL AND personnalisee = 0") == 1;
}

}  // namespace

void enregistrer_stats(Connexion& conn, std::int64_t identifiant,
                       const std::vector<StatistiqueDonnee>& valeurs) {
    Champs champs;
    for (const auto& [nom, valeur] : valeurs) {
        if (nom == Statistique::RevisionsPlafonnees)
            champs.emplace_back(colonne(nom), std::int64_t{valeur.value_or(0) != 0});
        else
            champs.emplace_back(colonne(nom), compte(valeur));
    }
    if (champs.empty()) return;
    ecrire(conn, identifiant, champs);
}

bool mettre_a_jour_stats_carte(Connexion& conn, std::int64_t identifiant,
                               const StatsRelues& valeurs) {
    // Rien à écrire : pas de transaction, ni de droit d'écrire demandé.
    if (!(valeurs.vues_total && valeurs.vues_moyenne) && !valeurs.taille_octets &&
        !valeurs.nb_langues && !valeurs.nb_revisions && !valeurs.nb_liens_entrants)
        return false;
    // La date libre lue et l'écriture dans une même transaction : une autre écriture ne prend
    // pas la même date entre les deux.
    return dans_une_transaction(conn, [&] { return mettre_a_jour(conn, identifiant, valeurs); });
}

std::vector<Carte> stats_de_cartes(Connexion& conn, const std::vector<std::int64_t>& identifiants) {
    const std::size_t nombre = std::min<std::size_t>(identifiants.size(), STATS_CARTES_MAX);
    if (nombre == 0) return {};
    Requete lignes =
        conn.preparer("SELECT * FROM cartes WHERE id IN (" + interne::marques(nombre) + ")");
    for (std::size_t i = 0; i < nombre; ++i) lignes.lier(static_cast<int>(i) + 1, identifiants[i]);
    std::vector<Carte> cartes;
    while (lignes.avancer()) cartes.push_back(depuis_ligne(lignes));
    return cartes;
}

}  // namespace tessilombe::base
