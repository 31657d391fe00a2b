// L'annonceur d'une ouverture et son compte à rebours. La promesse est faite une fois, avant la
// première requête du tirage, à partir des seuls comptes de requêtes à venir : elle n'est jamais
// corrigée en route, sauf quand Wikipédia demande explicitement d'attendre. À la fin du travail,
// le coefficient de vitesse du mode apprend de l'écart entre la durée réelle et l'estimation.
//
//   créé (rien de promis) --promettre--> promis --travail_termine--> travail fait --terminer-->
//
// `fin` est le seul champ que deux fils touchent : le fil du pool qui reçoit un ralentissement
// le repousse pendant que le fil de l'ouverture l'attend.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "tessilombe/api.hpp"
#include "tessilombe/api/articles.hpp"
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

namespace tessilombe::paquet {

namespace {

constexpr double RIEN = std::numeric_limits<double>::quiet_NaN();

double arrondi(double valeur, int decimales) {
    return commun::arrondi_pair_exact(valeur, decimales);
}

// Le délai au dixième, écrit comme les pages l'attendent : un nombre entier de secondes sans
// décimale (12, pas 12.0).
nlohmann::ordered_json delai_ecrit(double delai) {
    double valeur = arrondi(delai, 1);
    if (std::isfinite(valeur) && valeur == std::trunc(valeur) && std::fabs(valeur) < 1e15)
        return static_cast<std::int64_t>(valeur);
    return valeur;
}

int simultanes() {
    return static_cast<int>(std::max<std::int64_t>(1, config::PAQUET_SIMULTANEES()));
}

}  // namespace

double monotone() {
    return std::chrono::duration<double>(horloge::monotone().time_since_epoch()).count();
}

double murale() {
    return std::chrono::duration<double>(horloge::maintenant().time_since_epoch()).count();
}

double Annonceur::k_depart(std::string_view mode) {
    return mode == "s" ? 1.6 : 1.3;
}

Annonceur::Annonceur(Emission emettre) : fin_(RIEN) {
    // L'émission protégée : un évènement entier à la fois, même depuis plusieurs fils.
    auto verrou = std::make_shared<std::mutex>();
    emettre_ = [verrou, emettre = std::move(emettre)](const Evenement& evenement) {
        std::lock_guard garde(*verrou);
        emettre(evenement);
    };
}

std::optional<double> Annonceur::fin() const {
    double valeur = fin_.load();
    if (std::isnan(valeur)) return std::nullopt;
    return valeur;
}

std::pair<double, double> Annonceur::estimer(double latence) const {
    const Parametres& p = parametres_.value();
    int n = simultanes();
    double serie = p.lots != 0 ? api::estimer_duree(p.lots) : 0.0;
    double coeur = 0;
    double complet = 0;
    if (n > 1) {
        auto [sans, avec] =
            api::simuler_pipeline(latence, n, config::PAQUET_ECART(),
                                  config::STATS_CARTES() ? api::Langues::Avec : api::Langues::Sans,
                                  p.relectures, p.stats);
        coeur = serie + sans;
        complet = serie + avec;
    } else {
        coeur = serie + api::estimer_duree(p.details);
        complet = coeur + p.stats * (config::STATS_PAUSE_PAQUET() + latence);
    }
    double attente_stats = std::max(0.0, static_cast<double>(config::STATS_ATTENTE_PAQUET()));
    double budget = 0;
    if (p.stats != 0) {
        budget = std::max(0.0, complet - coeur);
        // En parallèle, les statistiques ne comptent que jusqu'où le réglage laisse attendre ;
        // en série elles viennent avec le paquet et comptent en entier.
        if (n > 1) budget = std::min(budget, attente_stats);
    }
    return {coeur, budget};
}

void Annonceur::promettre(int lots, int nombre, int details, int stats,
                          std::optional<int> relectures) {
    bool parallele = simultanes() > 1;
    mode_ = parallele ? "p" : "s";
    k_ = calibrage_lire(mode_, k_depart(mode_));
    double latence = std::max(api::latence(), 0.05);
    // La durée gardée du lancement précédent ne peut que ralentir l'estimation, et seulement
    // tant que ce lancement a trop peu mesuré.
    if (api::nb_mesures() < 3) {
        if (auto enregistree = latence_lire()) latence = std::max(latence, *enregistree);
    }
    int relues = relectures.value_or(static_cast<int>(std::ceil(PART_SANS_VUES * nombre)));
    parametres_ = Parametres{lots, nombre, details, stats, relues};
    auto [coeur, budget] = estimer(latence);
    brut_ = coeur + budget;
    double duree = *brut_ * k_ * MARGE + MARGE_FIXE;
    debut_ = monotone();
    fin_.store(*debut_ + duree);
    double attente =
        parallele ? std::max(0.0, static_cast<double>(config::STATS_ATTENTE_PAQUET())) : budget;
    echeance_stats_.reset();
    if (stats != 0 && attente > 0)
        echeance_stats_ = *debut_ + coeur * k_ * MARGE + MARGE_FIXE + attente;
    restantes_ = lots + details;
    stats_ = stats;
    envoyer({{"type", "plan"},
             {"promesse", true},
             {"duree", arrondi(duree, 2)},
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

void Annonceur::ralentissement(double delai) {
    Evenement evenement = {{"type", "ralentissement"}, {"delai", delai_ecrit(delai)}};
    double fin = fin_.load();
    if (!std::isnan(fin)) {
        // Seul le fil qui reçoit un ralentissement écrit `fin` ; la boucle garde l'ajout entier
        // si deux ralentissements arrivent ensemble.
        while (!fin_.compare_exchange_weak(fin, fin + delai)) {
        }
        evenement["promesse"] = true;
        evenement["duree"] = arrondi(std::max(0.0, fin + delai - monotone()), 2);
    }
    envoyer(evenement);
}

void Annonceur::travail_termine() {
    if (debut_ && !duree_travail_) duree_travail_ = monotone() - *debut_;
}

void Annonceur::enregistrer_calibrage() {
    if (!fin() || !duree_travail_ || !brut_ || *brut_ < 0.5) return;
    double brut = *brut_;
    double observee = api::mesures().moyenne;
    if (observee > 0.02 && parametres_) {
        auto [coeur, budget] = estimer(observee);
        brut = std::max(0.3, coeur + budget);
    }
    double k = std::min(5.0, std::max(0.6, 0.5 * k_ + 0.5 * (*duree_travail_ / brut)));
    calibrage_ecrire(mode_, k);
    try {
        auto conn = base::connexion_rapide();
        parametres::ecrire(conn, "reseau.latence", arrondi(api::latence(), 3));
    } catch (const std::exception&) {
        // Apprendre n'est jamais une raison de faire échouer un paquet.
    }
}

void Annonceur::terminer() {
    if (!fin()) return;
    double limite = monotone() + ATTENTE_MAX;
    for (;;) {
        // `fin` est relue à chaque pas : un ralentissement pendant l'attente la repousse.
        double reste = std::min(fin_.load(), limite) - monotone();
        if (reste <= 0) return;
        // Arrondi vers le haut : un reste plus court qu'une nanoseconde dort quand même.
        horloge::dormir(std::chrono::ceil<std::chrono::nanoseconds>(
            std::chrono::duration<double>(std::min(reste, 0.25))));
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
