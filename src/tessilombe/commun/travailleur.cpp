// Le modèle partagé des travailleurs de fond. États d'un travailleur :
//
//   arrêté ──demarrer──> délai de départ ──(délai écoulé)──> en service ──arrêt vu──> arrêté
//                          │ arrêt pendant le délai : fin sans travail ─────────────────┘
//
// En service, le corps du fil fait ses tours et dort entre deux sur le réveil ; l'arrêt lève
// aussi le réveil pour couper une attente en cours. Le fil est toujours rejoint, jamais détaché.
#include "tessilombe/commun/travailleur.hpp"

#include <chrono>
#include <cmath>

#include "tessilombe/api.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/fil.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tessilombe::commun {

namespace {

std::atomic<double> echelle{1.0};

std::chrono::duration<double> duree_reelle(double secondes) {
    return std::chrono::duration<double>(std::max(0.0, secondes) * echelle.load());
}

}  // namespace

double secondes_monotones() {
    return std::chrono::duration<double>(horloge::monotone().time_since_epoch()).count();
}

double secondes_murales() {
    return std::chrono::duration<double>(horloge::maintenant().time_since_epoch()).count();
}

void Evenement::lever() {
    {
        std::lock_guard garde(verrou_);
        leve_ = true;
    }
    signal_.notify_all();
}

void Evenement::baisser() {
    std::lock_guard garde(verrou_);
    leve_ = false;
}

bool Evenement::est_leve() const {
    std::lock_guard garde(verrou_);
    return leve_;
}

bool Evenement::attendre(double secondes) {
    std::unique_lock garde(verrou_);
    return signal_.wait_for(garde, duree_reelle(secondes), [this] { return leve_; });
}

double attente_apres_echecs(std::int64_t echecs, double base, double maxi) {
    if (echecs < 1) echecs = 1;
    // Au-delà de 60 doublements, tout réel positif a dépassé n'importe quel plafond raisonnable.
    double attente =
        base * std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(echecs - 1, 60)));
    return std::min(maxi, attente);
}

Budget budget_horaire(base::Connexion& conn, std::string_view source, std::int64_t maxi) {
    auto recentes = base::reserve_requetes_recentes(conn, 3600, source);
    Budget budget{recentes.nombre, maxi, 0.0};
    if (budget.utilisees >= budget.maxi && recentes.plus_ancienne)
        budget.attente = std::max(1.0, *recentes.plus_ancienne + 3600 - secondes_murales());
    return budget;
}

void noter_requete_sous_plafond(std::string_view source, std::int64_t maxi,
                                const std::string& message) {
    base::Connexion conn = base::connexion_rapide();
    if (budget_horaire(conn, source, maxi).utilisees >= maxi) throw api::BudgetEpuise(message);
    base::reserve_noter_requete(conn, source);
}

void Priorite::sortir() {
    --compte_;
    if (a_la_sortie_) a_la_sortie_();
}

Travailleur::Travailleur(std::string nom, double delai_depart)
    : nom_(std::move(nom)), delai_depart_(delai_depart) {}

Travailleur::~Travailleur() {
    arreter();
    rejoindre();
}

bool Travailleur::demarrer(std::function<void()> corps) {
    if (vivant_.load()) return false;
    if (fil_.joinable()) fil_.join();  // le fil d'avant a fini : il ne reste qu'à le rejoindre
    const bool arret_avant = arret_.est_leve();
    const double demarrage_avant = demarrage_a_.load();
    arret_.baisser();
    demarrage_a_.store(secondes_monotones() + delai_depart_);
    vivant_.store(true);
    try {
        fil_ = std::thread([this, corps = std::move(corps)] {
            struct Fin {
                std::atomic<bool>& vivant;
                ~Fin() { vivant.store(false); }
            } fin{vivant_};
            nommer_fil(nom_);
            corps();
        });
    } catch (...) {
        // Le fil n'a pas démarré : tout reste comme avant.
        vivant_.store(false);
        demarrage_a_.store(demarrage_avant);
        if (arret_avant) arret_.lever();
        throw;
    }
    return true;
}

void Travailleur::arreter() {
    arret_.lever();
    reveil_.lever();
}

void Travailleur::rejoindre() {
    if (fil_.joinable() && fil_.get_id() != std::this_thread::get_id()) fil_.join();
}

void Travailleur::reinitialiser() {
    demarrage_a_.store(0.0);
    arret_.baisser();
    reveil_.baisser();
}

double Travailleur::attente_depart() const {
    return std::max(0.0, demarrage_a_.load() - secondes_monotones());
}

bool Travailleur::attendre_depart() {
    return arret_.attendre(delai_depart_);
}

void Travailleur::dormir(double secondes) {
    reveil_.attendre(secondes);
    reveil_.baisser();
}

namespace essais {
void echelle_des_attentes(double facteur) {
    echelle.store(facteur);
}
}  // namespace essais

}  // namespace tessilombe::commun
