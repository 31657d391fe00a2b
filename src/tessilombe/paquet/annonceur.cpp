// L'annonceur d'une ouverture et son compte à rebours. La promesse est faite une fois, avant la
// première requête du tirage, à partir des seuls comptes de requêtes à venir : elle n'est jamais
// corrigée en route, sauf quand Wikipédia demande explicitement d'attendre. À la fin du travail,
// le coefficient de vitesse du mode apprend de l'écart entre la durée réelle et l'estimation.
//
// clang-format off
//   créé (rien de promis) --promettre--> promis --travail_termine--> travail fait --terminer--> fini
// clang-format on
//
// `fin` est le seul champ que deux fils touchent : le fil du pool qui reçoit un ralentissement
// le repousse pendant que le fil de l'ouverture l'attend.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/parametres/enregistrement.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::paquet {

namespace {

using horloge::Secondes;

double arrondi(double valeur, int decimales) {
    return commun::arrondi_pair_exact(valeur, decimales);
}

// Le délai au dixième, écrit comme les pages l'attendent : un nombre entier de secondes sans
// décimale (12, pas 12.0).
nlohmann::ordered_json delai_ecrit(Secondes delai) {
    double valeur = arrondi(delai.count(), 1);
    if (std::isfinite(valeur) && valeur == std::trunc(valeur) && std::fabs(valeur) < 1e15)
        return static_cast<std::int64_t>(valeur);
    return valeur;
}

int simultanes() {
    return static_cast<int>(std::max<std::int64_t>(1, config::PAQUET_SIMULTANEES()));
}

}  // namespace

double Annonceur::k_depart(std::string_view mode) {
    return mode == "s" ? 1.6 : 1.3;
}

Annonceur::Annonceur(Emission emettre) {
    // L'émission protégée : un évènement entier à la fois, même depuis plusieurs fils.
    auto verrou = std::make_shared<std::mutex>();
    emettre_ = [verrou, emettre = std::move(emettre)](const Evenement& evenement) {
        std::lock_guard garde(*verrou);
        emettre(evenement);
    };
}

std::optional<horloge::Monotone> Annonceur::fin() const {
    return fin_.lire();
}

std::pair<Secondes, Secondes> Annonceur::estimer(Secondes latence) const {
    const Parametres& p = parametres_.value();
    int n = simultanes();
    const Secondes serie(p.lots != 0 ? wikipedia::estimer_duree(p.lots) : 0.0);
    Secondes coeur{0};
    Secondes complet{0};
    if (n > 1) {
        auto [sans, avec] = wikipedia::simuler_pipeline(
            latence.count(), n, config::PAQUET_ECART(),
            config::STATS_CARTES() ? wikipedia::Langues::Avec : wikipedia::Langues::Sans,
            p.relectures, p.stats);
        coeur = serie + Secondes(sans);
        complet = serie + Secondes(avec);
    } else {
        coeur = serie + Secondes(wikipedia::estimer_duree(p.details));
        complet = coeur + p.stats * (Secondes(config::STATS_PAUSE_PAQUET()) + latence);
    }
    const Secondes attente_stats(
        std::max(0.0, static_cast<double>(config::STATS_ATTENTE_PAQUET())));
    Secondes budget{0};
    if (p.stats != 0) {
        budget = std::max(Secondes::zero(), complet - coeur);
        // En parallèle, les statistiques ne comptent que jusqu'où le réglage laisse attendre ;
        // en série elles viennent avec le paquet et comptent en entier.
        if (n > 1) budget = std::min(budget, attente_stats);
    }
    return {coeur, budget};
}

void Annonceur::promettre(int lots, int nombre, int details, int stats,
                          std::optional<int> relectures) {
    bool parallele = simultanes() > 1;
    mode_.assign(1, parallele ? 'p' : 's');
    k_ = calibrage_lire(mode_, k_depart(mode_));
    Secondes latence(std::max(wikipedia::latence(), 0.05));
    // La durée gardée du lancement précédent ne peut que ralentir l'estimation, et seulement
    // tant que ce lancement a trop peu mesuré.
    if (wikipedia::nb_mesures() < 3) {
        if (auto enregistree = latence_lire()) latence = std::max(latence, Secondes(*enregistree));
    }
    int relues = relectures.value_or(static_cast<int>(std::ceil(PART_SANS_VUES * nombre)));
    parametres_ = Parametres{lots, nombre, details, stats, relues};
    auto [coeur, budget] = estimer(latence);
    brut_ = coeur + budget;
    const Secondes duree = *brut_ * k_ * MARGE + MARGE_FIXE;
    debut_ = horloge::monotone();
    fin_.ecrire(*debut_ + horloge::en_nanosecondes(duree));
    const Secondes attente =
        parallele ? Secondes(std::max(0.0, static_cast<double>(config::STATS_ATTENTE_PAQUET())))
                  : budget;
    echeance_stats_.reset();
    if (stats != 0 && attente > Secondes::zero())
        echeance_stats_ =
            *debut_ + horloge::en_nanosecondes(coeur * k_ * MARGE + MARGE_FIXE + attente);
    restantes_ = lots + details;
    stats_ = stats;
    envoyer({{"type", "plan"},
             {"promesse", true},
             {"duree", arrondi(duree.count(), 2)},
             {"restantes", lots + details + stats},
             {"pause", config::valeur(config::Reglage::PAUSE)}});
}

void Annonceur::plan(int restantes, int stats) {
    restantes_ = restantes;
    stats_ = stats;
    envoyer({{"type", "etape"}, {"restantes", restantes + stats}});
}

void Annonceur::etape(int restantes, std::optional<int> stats) {
    restantes_ = restantes;
    if (stats) stats_ = *stats;
    envoyer({{"type", "etape"}, {"restantes", restantes_ + stats_}});
}

void Annonceur::ralentissement(Secondes delai) {
    Evenement evenement = {{"type", "ralentissement"}, {"delai", delai_ecrit(delai)}};
    // Deux ralentissements reçus ensemble allongent tous deux la promesse.
    if (const auto nouvelle = fin_.prolonger(horloge::en_nanosecondes(delai))) {
        evenement["promesse"] = true;
        evenement["duree"] = arrondi(
            std::max(Secondes::zero(), Secondes(*nouvelle - horloge::monotone())).count(), 2);
    }
    envoyer(evenement);
}

void Annonceur::travail_termine() {
    if (debut_ && !duree_travail_) duree_travail_ = horloge::monotone() - *debut_;
}

void Annonceur::enregistrer_calibrage() {
    if (!fin() || !duree_travail_ || !brut_ || *brut_ < Secondes(0.5)) return;
    Secondes brut = *brut_;
    const double observee = wikipedia::mesures().moyenne;
    if (observee > 0.02 && parametres_) {
        auto [coeur, budget] = estimer(Secondes(observee));
        brut = std::max(Secondes(0.3), coeur + budget);
    }
    double k = std::min(5.0, std::max(0.6, 0.5 * k_ + 0.5 * (*duree_travail_ / brut)));
    calibrage_ecrire(mode_, k);
    try {
        auto conn = base::connexion_rapide();
        parametres::ecrire(conn, "reseau.latence", arrondi(wikipedia::latence(), 3));
    } catch (const std::exception&) {
        // Apprendre n'est jamais une raison de faire échouer un paquet.
    }
}

void Annonceur::terminer() {
    if (!fin()) return;
    const horloge::Monotone limite = horloge::monotone() + horloge::en_nanosecondes(ATTENTE_MAX);
    for (;;) {
        // `fin` est relue à chaque pas : un ralentissement pendant l'attente la repousse.
        const std::chrono::nanoseconds reste = std::min(*fin(), limite) - horloge::monotone();
        if (reste <= std::chrono::nanoseconds::zero()) return;
        horloge::dormir(std::min<std::chrono::nanoseconds>(reste, std::chrono::milliseconds(250)));
    }
}

// --- Magasin du calibrage -----------------------------------------------------------------------

namespace {

std::optional<double> nombre_entre(const nlohmann::json& valeur, double mini, double maxi) {
    if (!valeur.is_number()) return std::nullopt;  // un booléen n'est pas un nombre ici
    double v = valeur.get<double>();
    if (v < mini || v > maxi) return std::nullopt;
    return v;
}

std::optional<double> preference_entre(const std::string& cle, double mini, double maxi) {
    try {
        auto conn = base::connexion_rapide();
        return nombre_entre(parametres::lire_preference(conn, cle, nullptr), mini, maxi);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

double calibrage_lire(const std::string& mode, double defaut) {
    return preference_entre("reseau.k_paquet_" + mode, 0.5, 6.0).value_or(defaut);
}

void calibrage_ecrire(const std::string& mode, double k) {
    try {
        auto conn = base::connexion_rapide();
        parametres::ecrire(conn, "reseau.k_paquet_" + mode, arrondi(k, 3));
    } catch (const std::exception&) {
        // Valeur refusée, mode inconnu ou base occupée : la prochaine promesse prend le défaut.
    }
}

std::optional<double> latence_lire() {
    return preference_entre("reseau.latence", 0.05, 5.0);
}

}  // namespace tessilombe::paquet
