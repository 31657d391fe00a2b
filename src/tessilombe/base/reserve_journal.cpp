// Seau de jetons des ouvertures de paquets et journal des requêtes d'arrière-plan.
//
// Le seau est une seule ligne (stock, instant de la dernière écriture) : le rattrapage du temps
// écoulé appartient à la réserve, ce magasin ne garde que la paire. Le journal note chaque requête
// d'un travailleur de fond (« reserve » ou « stats ») pour ses plafonds horaires ; comme il vit en
// base, les requêtes d'un lancement précédent comptent aussi. Il garde deux heures d'entrées au
// plus, le double de la fenêtre d'un plafond.
//
// Une entrée datée après l'instant présent ne peut venir que d'une horloge remise en arrière : elle
// ne compte dans aucune fenêtre et disparaît à la purge suivante, sinon elle bloquerait les
// travailleurs jusqu'à ce que l'horloge l'ait rattrapée.
#include <algorithm>
#include <chrono>

#include "tessilombe/base/reprise.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::base {

namespace {

constexpr std::string_view SQL_FENETRE =
    " FROM reserve_requetes WHERE instant >= ? AND instant <= ? AND source = ?";

}  // namespace

Jetons jetons_lire(Connexion& conn) {
    Requete ligne = conn.preparer("SELECT jetons, maj FROM ouverture_jetons WHERE id = 1");
    if (!ligne.avancer()) return {};
    return {ligne.reel(0), ligne.reel(1)};
}

void jetons_ecrire(Connexion& conn, double jetons, double instant) {
    // NaN n'est pas plus grand que 0 : il devient 0 comme un stock négatif.
    double stock = jetons > 0.0 ? jetons : 0.0;
    dans_une_transaction(conn, [&] {
        conn.executer("UPDATE ouverture_jetons SET jetons = ?, maj = ? WHERE id = 1", stock,
                      instant);
    });
}

void reserve_noter_requete(Connexion& conn, std::string_view source) {
    transaction(conn, [&] {
        const horloge::InstantReel instant = horloge::maintenant();
        conn.executer("INSERT INTO reserve_requetes (instant, source) VALUES (?, ?)",
                      horloge::en_secondes(instant), source);
        // L'entrée qu'on vient de noter reste, même si l'horloge a reculé entre les deux lectures.
        const horloge::InstantReel purge = horloge::maintenant();
        conn.executer("DELETE FROM reserve_requetes WHERE instant < ? OR instant > ?",
                      horloge::en_secondes(purge - RETENTION_REQUETES),
                      horloge::en_secondes(std::max(purge, instant)));
    });
}

RequetesRecentes reserve_requetes_recentes(Connexion& conn, horloge::Secondes fenetre,
                                           std::string_view source) {
    const horloge::InstantReel present = horloge::maintenant();
    Requete ligne =
        conn.preparer(std::string("SELECT COUNT(*), MIN(instant)") + std::string(SQL_FENETRE));
    ligne.lier_tout(horloge::en_secondes(present - fenetre), horloge::en_secondes(present), source);
    ligne.avancer();
    RequetesRecentes recentes{ligne.entier(0), std::nullopt};
    if (const auto plus_ancienne = ligne.reel_ou_rien(1))
        recentes.plus_ancienne = horloge::InstantReel(horloge::Secondes(*plus_ancienne));
    return recentes;
}

std::vector<horloge::InstantReel> reserve_instants(Connexion& conn, horloge::Secondes fenetre,
                                                   std::string_view source) {
    const horloge::InstantReel present = horloge::maintenant();
    Requete lignes = conn.preparer(std::string("SELECT instant") + std::string(SQL_FENETRE) +
                                   " ORDER BY instant ASC");
    lignes.lier_tout(horloge::en_secondes(present - fenetre), horloge::en_secondes(present),
                     source);
    std::vector<horloge::InstantReel> instants;
    while (lignes.avancer()) instants.emplace_back(horloge::Secondes(lignes.reel(0)));
    return instants;
}

}  // namespace tessilombe::base
