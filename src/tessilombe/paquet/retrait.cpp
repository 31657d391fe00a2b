// Retirer des cartes du dernier paquet : pour de bon (pas de corbeille), seulement des cartes de
// ce paquet, et pendant l'heure qui suit son ouverture. Les refus passent avant toute écriture.
// Le dernier paquet est lu puis réécrit en deux prises brèves de son verrou ; la réécriture ne
// se fait que s'il n'a pas changé entre-temps, si bien qu'un retrait n'écrase jamais le paquet
// ouvert pendant lui.
//
// Le dernier paquet ne vaut que dans la collection où il a été rangé : après une restauration,
// ses identifiants sont ceux d'autres cartes, et il n'y a plus de paquet récent. Le retrait tient
// le droit d'écrire de cette collection-là de sa vérification à sa relecture.
#include <algorithm>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/paquet/interne.hpp"

namespace tessilombe::paquet {

namespace {

// Une liste de 1 à 20 entiers ; ni booléen, ni texte, ni nombre écrit avec un point.
std::vector<std::int64_t> valider(const nlohmann::ordered_json& identifiants) {
    const PaquetInvalide refus("liste de cartes invalide");
    if (!identifiants.is_array() || identifiants.empty() || identifiants.size() > 20) throw refus;
    std::vector<std::int64_t> ids;
    for (const auto& valeur : identifiants) {
        auto identifiant = commun::entier_strict(valeur);
        if (!identifiant) throw refus;
        ids.push_back(*identifiant);
    }
    return ids;
}

constexpr std::string_view AUCUN_PAQUET = "aucun paquet récent dont on puisse retirer des cartes";

// Le droit d'écrire de la requête, tenu de la vérification à la relecture, et le paquet de sa
// collection : le 409 des restaurations quand une est demandée ou passée depuis l'arrivée de la
// requête, plus de paquet récent quand ses cartes ont été rangées dans une collection remplacée
// depuis.
base::Ecriture droit_sur_le_paquet(const Dernier& actuel) {
    base::Ecriture droit = base::droit_d_ecrire();
    if (actuel.epoque != base::epoque_de_ce_fil().numero())
        throw PaquetInvalide(std::string(AUCUN_PAQUET));
    return droit;
}

}  // namespace

nlohmann::ordered_json retirer_du_paquet(const nlohmann::ordered_json& identifiants) {
    std::vector<std::int64_t> ids = valider(identifiants);
    Dernier actuel = dernier();
    if (horloge::maintenant() - actuel.instant > DELAI_RETRAIT || actuel.ids.empty()) {
        throw PaquetInvalide(std::string(AUCUN_PAQUET));
    }
    const base::Ecriture droit = droit_sur_le_paquet(actuel);
    std::set<std::int64_t> retires(ids.begin(), ids.end());
    for (auto id : retires) {
        if (std::find(actuel.ids.begin(), actuel.ids.end(), id) == actuel.ids.end()) {
            throw PaquetInvalide("ces cartes ne font pas partie du dernier paquet");
        }
    }
    auto conn = base::connexion_rapide();
    base::supprimer_cartes_du_paquet(conn,
                                     std::vector<std::int64_t>(retires.begin(), retires.end()));
    std::vector<std::int64_t> restantes;
    for (auto id : actuel.ids) {
        if (!retires.count(id)) restantes.push_back(id);
    }
    std::vector<Carte> nouvelles;
    if (!restantes.empty()) nouvelles = base::cartes_par_identifiants(conn, restantes);
    Figures figures = lire_figures(conn, nouvelles, restantes);
    remplacer_ids_dernier(actuel.instant, restantes);
    auto donnees = donnees_collection(nouvelles, figures);
    donnees["retirees"] = ids.size();
    return donnees;
}

}  // namespace tessilombe::paquet
