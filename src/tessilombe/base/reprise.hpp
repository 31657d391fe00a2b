// Un travail d'écriture qui se range dans la transaction déjà ouverte sur sa connexion, sous un
// point de reprise, ou qui ouvre la sienne : les étapes d'un même travail (la prise d'un paquet
// dans la réserve, son rangement, son classement) se valident ainsi ensemble, en une seule écriture
// sur le disque, chacune gardant ses garanties. `transaction` elle-même ne s'emboîte jamais.
#pragma once

#include <functional>
#include <type_traits>

#include "tessilombe/base/sqlite.hpp"

namespace tessilombe::base {

// SAVEPOINT dans la transaction ouverte, puis RELEASE à la validation ou ROLLBACK TO à
// l'annulation, qui n'efface que ce qui a été écrit depuis. Sans `valider()`, la destruction
// annule sans rien lever.
class PointDeReprise {
  public:
    explicit PointDeReprise(Connexion& connexion);
    ~PointDeReprise();
    PointDeReprise(const PointDeReprise&) = delete;
    PointDeReprise& operator=(const PointDeReprise&) = delete;

    void valider();
    void annuler();

  private:
    Connexion& connexion_;
    bool ouvert_ = true;
};

// `travail()` sous un point de reprise de la transaction ouverte (un échec n'efface que ses
// propres écritures, et l'exception repart telle quelle), ou sinon dans sa propre transaction
// immédiate (`transaction`).
template <class F>
auto dans_une_transaction(Connexion& connexion, F&& travail) -> std::invoke_result_t<F&> {
    if (!connexion.en_transaction()) return transaction(connexion, travail);
    PointDeReprise reprise(connexion);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            std::invoke(travail);
            reprise.valider();
        } else {
            auto resultat = std::invoke(travail);
            reprise.valider();
            return resultat;
        }
    } catch (...) {
        reprise.annuler();
        throw;
    }
}

}  // namespace tessilombe::base
