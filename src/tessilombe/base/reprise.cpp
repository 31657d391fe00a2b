/*
 * Runs a savepoint's SQL, with one flag turning any cancellation after the first ending, the
 * destructor's included, into a no-op.
 */
#include "tessilombe/base/reprise.hpp"

namespace tessilombe::base {

PointDeReprise::PointDeReprise(Connexion& connexion) : connexion_(connexion) {
    connexion_.executer("SAVEPOINT reprise");
}

PointDeReprise::~PointDeReprise() {
    try {
        annuler();
    } catch (...) {
        // La transaction qui l'entoure décidera du reste.
    }
}

void PointDeReprise::valider() {
    ouvert_ = false;
    connexion_.executer("RELEASE reprise");
}

void PointDeReprise::annuler() {
    if (!ouvert_) return;
    ouvert_ = false;
    connexion_.executer("ROLLBACK TO reprise");
    // ROLLBACK TO undoes the writes but leaves the savepoint on SQLite's stack; RELEASE removes
    // it.
    connexion_.executer("RELEASE reprise");
}

}  // namespace tessilombe::base
