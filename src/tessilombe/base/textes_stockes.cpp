// Clés de comparaison stockées des textes des cartes (table `textes_cartes`, tenue par les
// déclencheurs de base/annexes.cpp) : une recherche compare ses mots à ces clés au lieu de
// normaliser le titre, le sous-titre et l'introduction de chaque carte à chaque requête. Les
// déclencheurs remettent à NULL les clés d'une carte ajoutée ou dont un texte change ; le
// programme les recalcule ici avant usage, avec la fonction même de `norm`, si bien qu'une
// recherche sur les clés stockées trouve exactement ce que trouverait `norm(c.<colonne>)`.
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

}  // namespace interne

}  // namespace tessilombe::base
