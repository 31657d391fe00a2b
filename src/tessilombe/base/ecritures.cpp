// Le droit d'écrire partagé et sa suspension par une restauration (voir ecritures.hpp).
#include "tessilombe/base/ecritures.hpp"

#include <atomic>
#include <condition_variable>
#include <utility>

#include "tessilombe/base/essais.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"

namespace tessilombe::base {

struct AccesEpoque {
    static Epoque faire(std::uint64_t numero, bool vivante) {
        Epoque e;
        e.numero_ = numero;
        e.vivante_ = vivante;
        return e;
    }
    static std::uint64_t numero(const Epoque& e) { return e.numero_; }
};

struct AccesEcriture {
    static Ecriture faire(bool tenue) { return Ecriture(tenue); }
};

namespace {

struct EtatEcritures {
    int en_cours = 0;           // droits tenus, par tous les fils
    bool suspendues = false;    // une restauration est demandée ou en cours
    std::uint64_t epoque = 0;   // restaurations commencées
    std::uint64_t avant = 0;    // l'époque à la demande de la restauration en cours
    bool arret = false;         // le programme s'arrête : plus d'attente de l'issue
    bool en_attente = false;    // la restauration attend les écritures en cours (essais)
    int attendent_l_issue = 0;  // écritures de fond qui attendent l'issue (essais)
};
// Couvre les droits tenus, la suspension et l'époque ; `changement` dit qu'un droit est rendu, ou
// que la suspension, l'époque ou l'arrêt ont changé.
commun::SousVerrou<EtatEcritures> etat;
std::condition_variable changement;

// Les droits que ce fil tient : repris sans condition tant qu'il en tient un.
thread_local int tenues_par_ce_fil = 0;
// Le cycle de ce fil, quand il en a un.
thread_local bool dans_un_cycle = false;
// (En nombres : sous Windows, un thread_local d'une classe corrompt le tas à la fin du fil.)
thread_local std::uint64_t numero_du_cycle = 0;
thread_local bool cycle_vivant = false;
thread_local int genre_du_cycle_ = 0;

Epoque epoque_du_cycle() {
    return AccesEpoque::faire(numero_du_cycle, cycle_vivant);
}

void noter_le_cycle(const Epoque& epoque) {
    numero_du_cycle = AccesEpoque::numero(epoque);
    cycle_vivant = epoque.vivante();
}

GenreDeCycle genre_du_cycle() {
    return static_cast<GenreDeCycle>(genre_du_cycle_);
}
// Vrai sur le fil de la restauration, qui écrit pendant sa suspension.
thread_local bool suspend_ici = false;

// La couture d'essai, pour tout le processus (les gestionnaires tournent sur les fils du serveur).
std::atomic<int> compte_sans_droit{0};
std::atomic<int> compte_sans_ecriture{0};

Epoque epoque_de_l_etat(const EtatEcritures& e) {
    return AccesEpoque::faire(e.epoque, !e.suspendues);
}

bool admissible(const EtatEcritures& e, const std::optional<Epoque>& epoque) {
    if (e.suspendues) return false;
    if (!epoque) return true;  // un fil sans cycle : seule la suspension compte
    return epoque->vivante() && AccesEpoque::numero(*epoque) == e.epoque;
}

void signaler() {
    changement.notify_all();
    horloge::signaler_les_attentes();
}

// Le droit pour ce fil, ou rien ; `attendre` : un cycle de fond vivant attend l'issue d'une
// restauration demandée tant que l'époque est encore la sienne.
std::optional<Ecriture> prendre(bool attendre) {
    if (suspend_ici) return AccesEcriture::faire(false);
    if (dans_un_cycle && genre_du_cycle() == GenreDeCycle::RequeteSansEcriture &&
        ecritures_suspendues())
        ++compte_sans_ecriture;
    // Une écriture dans une autre (une instruction dans sa transaction) : rien de plus à tenir.
    if (tenues_par_ce_fil > 0) return AccesEcriture::faire(false);
    std::optional<Epoque> epoque;
    if (dans_un_cycle) epoque = epoque_du_cycle();
    bool admise = etat.avec([&](EtatEcritures& e) {
        if (!admissible(e, epoque)) return false;
        ++e.en_cours;
        return true;
    });
    if (!admise && attendre && dans_un_cycle && genre_du_cycle() == GenreDeCycle::Fond &&
        cycle_vivant) {
        const std::uint64_t numero = numero_du_cycle;
        // Sans rien tenir : la restauration attend les seuls droits tenus.
        etat.avec([](EtatEcritures& e) { ++e.attendent_l_issue; });
        signaler();
        etat.attendre_jusqua(
            changement, horloge::echeance_dans(ATTENTE_DE_L_ISSUE),
            [&](const EtatEcritures& e) { return !e.suspendues || e.epoque != numero || e.arret; });
        admise = etat.avec([&](EtatEcritures& e) {
            --e.attendent_l_issue;
            if (e.arret || !admissible(e, epoque)) return false;
            ++e.en_cours;
            return true;
        });
    }
    if (!admise) return std::nullopt;
    ++tenues_par_ce_fil;
    return AccesEcriture::faire(true);
}

}  // namespace

Ecriture::Ecriture(Ecriture&& autre) noexcept : tenue_(std::exchange(autre.tenue_, false)) {}

Ecriture::~Ecriture() {
    if (!tenue_) return;
    --tenues_par_ce_fil;
    bool dernier = etat.avec([](EtatEcritures& e) { return --e.en_cours == 0; });
    if (dernier) signaler();
}

Epoque epoque_de_ce_fil() {
    if (dans_un_cycle) return epoque_du_cycle();
    return etat.avec([](EtatEcritures& e) { return epoque_de_l_etat(e); });
}

std::uint64_t epoque_des_ecritures() {
    return etat.copie(&EtatEcritures::epoque);
}

bool ecritures_suspendues() {
    return etat.copie(&EtatEcritures::suspendues);
}

std::uint64_t epoque_d_avant_la_restauration() {
    return etat.avec([](EtatEcritures& e) { return e.suspendues ? e.avant : e.epoque; });
}

Ecriture droit_d_ecrire() {
    if (auto droit = prendre(true)) return std::move(*droit);
    if (dans_un_cycle && genre_du_cycle() != GenreDeCycle::Fond) throw EcritureRefusee();
    throw EcritureSuspendue();
}

std::optional<Ecriture> ecriture_admise() {
    return prendre(false);
}

std::optional<Ecriture> menage_admis() {
    if (!epoque_de_ce_fil().vivante() || ecritures_suspendues()) return std::nullopt;
    return prendre(false);
}

void constater_une_ecriture() noexcept {
    if (suspend_ici || tenues_par_ce_fil > 0) return;
    if (ecritures_suspendues()) ++compte_sans_droit;
}

void annoncer_l_arret_aux_ecritures(bool arret) {
    etat.modifier(&EtatEcritures::arret, [arret](bool& a) { a = arret; });
    signaler();
}

Cycle::Cycle(GenreDeCycle genre, std::optional<Epoque> epoque) : premier_(!dans_un_cycle) {
    if (!premier_) return;
    dans_un_cycle = true;
    genre_du_cycle_ = static_cast<int>(genre);
    // Une époque reçue d'une requête est morte si une restauration a commencé depuis ; sinon
    // elle reste telle quelle, et l'admission de chaque écriture la compare encore.
    noter_le_cycle(
        epoque.value_or(etat.avec([](EtatEcritures& e) { return epoque_de_l_etat(e); })));
}

Cycle::~Cycle() {
    if (premier_) dans_un_cycle = false;
}

bool Cycle::vivant() const {
    return cycle_vivant;
}

EcrituresSuspendues::EcrituresSuspendues(EcrituresSuspendues&& autre) noexcept
    : tenue_(std::exchange(autre.tenue_, false)), commencee_(autre.commencee_) {}

void EcrituresSuspendues::commencer() {
    if (!tenue_ || commencee_) return;
    commencee_ = true;
    etat.modifier(&EtatEcritures::epoque, [](std::uint64_t& e) { ++e; });
    signaler();
}

EcrituresSuspendues::~EcrituresSuspendues() {
    if (!tenue_) return;
    suspend_ici = false;
    const std::uint64_t epoque = etat.avec([](EtatEcritures& e) {
        e.suspendues = false;
        return e.epoque;
    });
    // Le fil de la restauration a lu la collection restaurée : son cycle continue sur elle.
    if (commencee_ && dans_un_cycle) noter_le_cycle(AccesEpoque::faire(epoque, true));
    signaler();
}

std::optional<EcrituresSuspendues> suspendre_les_ecritures(std::chrono::milliseconds attente) {
    // L'époque ne change pas encore : seulement quand la restauration commence (commencer).
    etat.avec([](EtatEcritures& e) {
        e.suspendues = true;
        e.en_attente = true;
        e.avant = e.epoque;
    });
    signaler();
    const bool finies =
        etat.attendre_jusqua(changement, horloge::echeance_dans(attente),
                             [](const EtatEcritures& e) { return e.en_cours == 0; });
    etat.avec([&](EtatEcritures& e) {
        e.en_attente = false;
        if (!finies) e.suspendues = false;
    });
    signaler();
    if (!finies) return std::nullopt;
    suspend_ici = true;
    return EcrituresSuspendues();
}

int essais::ecritures_sans_droit() {
    return compte_sans_droit.load();
}

int essais::tentatives_des_routes_sans_ecriture() {
    return compte_sans_ecriture.load();
}

void essais::remettre_a_zero() {
    compte_sans_droit = 0;
    compte_sans_ecriture = 0;
}

bool essais::restauration_en_attente_des_ecritures() {
    return etat.copie(&EtatEcritures::en_attente);
}

int essais::ecritures_qui_attendent_l_issue() {
    return etat.copie(&EtatEcritures::attendent_l_issue);
}

}  // namespace tessilombe::base
