// Le droit d'écrire partagé et sa suspension par une restauration (voir ecritures.hpp).
#include "tessilombe/base/ecritures.hpp"

#include <condition_variable>
#include <utility>

#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"

namespace tessilombe::base {

namespace {

struct EtatEcritures {
    int en_cours = 0;          // droits tenus, par tous les fils
    bool suspendues = false;   // une restauration est demandée ou en cours
    std::uint64_t epoque = 0;  // restaurations commencées
};
// Couvre les droits tenus, la suspension et l'époque ; `fin_d_ecriture` dit qu'un droit est rendu.
commun::SousVerrou<EtatEcritures> etat;
std::condition_variable fin_d_ecriture;
// Les droits que ce fil tient : repris sans condition tant qu'il en tient un.
thread_local int tenues_par_ce_fil = 0;
// L'époque du début du cycle de fond de ce fil, quand il est dans un cycle.
thread_local bool dans_un_cycle = false;
thread_local std::uint64_t epoque_du_cycle = 0;
// Vrai sur le fil de la restauration, qui écrit pendant sa suspension.
thread_local bool suspend_ici = false;
thread_local int transactions_sans_droit = 0;  // voir base/essais.hpp

}  // namespace

Ecriture::Ecriture(Ecriture&& autre) noexcept : tenue_(std::exchange(autre.tenue_, false)) {}

Ecriture::~Ecriture() {
    if (!tenue_) return;
    --tenues_par_ce_fil;
    bool dernier = etat.avec([](EtatEcritures& e) { return --e.en_cours == 0; });
    if (!dernier) return;
    fin_d_ecriture.notify_all();
    horloge::signaler_les_attentes();
}

std::uint64_t epoque_des_ecritures() {
    return etat.copie(&EtatEcritures::epoque);
}

std::optional<Ecriture> ecriture_admise(std::optional<std::uint64_t> epoque) {
    const bool admise = etat.avec([&](EtatEcritures& e) {
        const bool deja_tenue = tenues_par_ce_fil > 0;
        if (!deja_tenue && (e.suspendues || (epoque && *epoque != e.epoque))) return false;
        ++e.en_cours;
        return true;
    });
    if (!admise) return std::nullopt;
    ++tenues_par_ce_fil;
    return Ecriture();
}

bool ecritures_suspendues() {
    return etat.copie(&EtatEcritures::suspendues);
}

std::optional<Ecriture> menage_admis() {
    return ecriture_admise();
}

CycleDeFond::CycleDeFond(std::optional<std::uint64_t> epoque) : premier_(!dans_un_cycle) {
    if (!premier_) return;
    dans_un_cycle = true;
    epoque_du_cycle = epoque.value_or(epoque_des_ecritures());
}

CycleDeFond::~CycleDeFond() {
    if (premier_) dans_un_cycle = false;
}

std::optional<Ecriture> droit_de_la_transaction() {
    if (!dans_un_cycle) {
        if (tenues_par_ce_fil == 0 && !suspend_ici && ecritures_suspendues())
            ++transactions_sans_droit;
        return std::nullopt;
    }
    auto droit = ecriture_admise(epoque_du_cycle);
    if (!droit) throw EcritureSuspendue();
    return droit;
}

EcrituresSuspendues::EcrituresSuspendues(EcrituresSuspendues&& autre) noexcept
    : tenue_(std::exchange(autre.tenue_, false)) {}

EcrituresSuspendues::~EcrituresSuspendues() {
    if (!tenue_) return;
    suspend_ici = false;
    etat.modifier(&EtatEcritures::suspendues, [](bool& s) { s = false; });
}

std::optional<EcrituresSuspendues> suspendre_les_ecritures(std::chrono::milliseconds attente) {
    // L'époque change dès la demande : une lecture faite avant n'écrira pas après.
    etat.avec([](EtatEcritures& e) {
        e.suspendues = true;
        ++e.epoque;
    });
    const bool finies =
        etat.attendre_jusqua(fin_d_ecriture, horloge::echeance_dans(attente),
                             [](const EtatEcritures& e) { return e.en_cours == 0; });
    if (!finies) {
        etat.modifier(&EtatEcritures::suspendues, [](bool& s) { s = false; });
        return std::nullopt;
    }
    suspend_ici = true;
    return EcrituresSuspendues();
}

int essais::transactions_sans_droit_sur_ce_fil() {
    return transactions_sans_droit;
}

}  // namespace tessilombe::base
