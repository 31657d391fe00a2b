// Clés de comparaison stockées des textes des cartes (table `textes_cartes`, tenue par les
// déclencheurs de base/annexes.cpp) : une recherche compare ses mots à ces clés au lieu de
// normaliser le titre, le sous-titre et l'introduction de chaque carte à chaque requête. Les
// déclencheurs remettent à NULL les clés d'une carte ajoutée ou dont un texte change ; le
// programme les recalcule ici avant usage, avec la fonction même de `norm`, si bien qu'une
// recherche sur les clés stockées trouve exactement ce que trouverait `norm(c.<colonne>)`.
//
// Les trigrammes de ces clés (`textes_trigrammes`) se refont de même : les déclencheurs notent
// les cartes dont une ligne de `textes_cartes` bouge, et le programme refait leurs trigrammes
// avant une recherche, après les clés : la recherche se fie à eux sans relire les clés, un index en
// retard donnerait de fausses réponses.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/interne.hpp"

namespace tessilombe::base {

namespace {

// Une tranche des lignes à refaire ; l'index partiel les donne sans parcourir la table.
constexpr std::string_view A_REFAIRE =
    "SELECT t.carte_id, x.titre, x.description, x.intro, x.id IS NULL AS orpheline "
    "FROM textes_cartes t LEFT JOIN cartes x ON x.id = t.carte_id WHERE t.titre IS NULL "
    "LIMIT 1000";

using Cles = std::tuple<std::string, std::string, std::string>;

// Les trigrammes des cartes notées : ôtés par l'id, remis depuis les clés calculées des cartes
// hors corbeille.
void calculer_trigrammes(Connexion& conn) {
    conn.executer(
        "DELETE FROM textes_trigrammes WHERE rowid IN "
        "(SELECT carte_id FROM textes_trigrammes_a_refaire)");
    conn.executer(std::string(interne::TRIGRAMMES_DES_CLES) +
                  " WHERE t.carte_id IN (SELECT carte_id FROM textes_trigrammes_a_refaire) "
                  "AND t.titre IS NOT NULL AND t.actif = 1");
    conn.executer("DELETE FROM textes_trigrammes_a_refaire");
}

}  // namespace

namespace interne {

void calculer_textes(Connexion& conn) {
    auto ecrire = conn.preparer(
        "UPDATE textes_cartes SET titre = ?, description = ?, intro = ? WHERE carte_id = ?");
    auto retirer = conn.preparer("DELETE FROM textes_cartes WHERE carte_id = ?");
    for (;;) {
        std::vector<std::pair<std::int64_t, std::optional<Cles>>> tranche;
        {
            auto lignes = conn.preparer(A_REFAIRE);
            while (lignes.avancer()) {
                // Une ligne sans carte resterait à refaire pour toujours.
                if (lignes.entier("orpheline")) {
                    tranche.emplace_back(lignes.entier(0), std::nullopt);
                    continue;
                }
                tranche.emplace_back(lignes.entier(0), Cles{normaliser_valeur(lignes.valeur(1)),
                                                            normaliser_valeur(lignes.valeur(2)),
                                                            normaliser_valeur(lignes.valeur(3))});
            }
        }
        if (tranche.empty()) return;
        for (const auto& [carte_id, cles] : tranche) {
            Requete& requete = cles ? ecrire : retirer;
            requete.reinitialiser();
            if (cles)
                requete.lier_tout(std::get<0>(*cles), std::get<1>(*cles), std::get<2>(*cles),
                                  carte_id);
            else
                requete.lier_tout(carte_id);
            requete.executer();
        }
    }
}

bool completer_textes(Connexion& conn) {
    return completer(conn, "SELECT 1 FROM textes_cartes WHERE titre IS NULL LIMIT 1",
                     calculer_textes);
}

bool completer_trigrammes(Connexion& conn) {
    try {
        // Table absente, ou SQLite sans FTS5 devant un fichier qui en a une.
        conn.valeur<std::int64_t>("SELECT rowid FROM textes_trigrammes WHERE rowid = 0");
    } catch (const ErreurBase&) {
        return false;
    }
    return completer(conn, "SELECT 1 FROM textes_trigrammes_a_refaire LIMIT 1",
                     calculer_trigrammes);
}

}  // namespace interne

}  // namespace tessilombe::base
