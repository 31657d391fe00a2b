// Prendre et rendre des cartes de la réserve. Un paquet prend les siennes d'un coup, sans requête ;
// deux paquets ne reçoivent jamais la même carte, parce que le magasin les choisit et les retire
// dans une seule transaction. Les cartes prises restent gardées par le magasin jusqu'à ce que le
// paquet les range ou les rende : un arrêt brutal entre les deux ne les perd pas. Aucun verrou du
// module ici.
#include "tessilombe/base.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve {

std::vector<Carte> prelever(base::Connexion& conn, std::int64_t nombre) {
    if (!config::RESERVE_ACTIVE()) return {};
    const std::int64_t validite = config::RESERVE_VALIDITE_JOURS();
    // La purge et la prise s'écrivent ensemble, dans la transaction de l'appelant s'il en a une.
    std::vector<Carte> cartes = base::dans_une_transaction(conn, [&] {
        base::reserve_purger(conn, validite);
        return base::reserve_prelever(conn, nombre, validite);
    });
    // Le travailleur regarde aussitôt s'il faut remplir ; il en décide seul.
    if (!cartes.empty()) interne::module().reveiller_le_fil();
    return cartes;
}

std::int64_t rendre(const std::vector<Carte>& articles) noexcept {
    if (articles.empty()) return 0;
    try {
        base::Connexion conn = base::connexion_rapide();
        return base::reserve_rendre(conn, articles);
    } catch (...) {
        // L'appelant traite déjà son propre échec : les cartes qui n'ont pas pu revenir sont
        // perdues pour la réserve, rien de plus.
        return 0;
    }
}

std::int64_t reprendre_prises() {
    base::Connexion conn = base::connexion_rapide();
    return base::reserve_reprendre_prises(conn);
}

std::int64_t vider() {
    base::Connexion conn = base::connexion_rapide();
    return base::reserve_vider(conn);
}

}  // namespace tessilombe::reserve
