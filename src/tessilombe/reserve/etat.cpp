// Ce que le pré-chargeur dit de lui : l'état de la réserve pour le panneau de la page de
// configuration et les routes de la réserve, sa phrase d'état, et l'écriture courte d'une durée.
// Les comptes sont lus avant de prendre le verrou et les jetons après : l'état n'est pas un
// instantané exact, mais les valeurs du pré-chargeur y sont cohérentes entre elles.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve {

namespace {

// Keeps an absent instant absent instead of turning it into 0 seconds, so that to_json writes null
// for a reserve that has not been filled since launch.
std::optional<double> secondes_ou_rien(const std::optional<horloge::Instant>& instant) {
    if (!instant) return std::nullopt;
    return horloge::en_secondes(*instant);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const EtatReserve& e) {
    // Both branches build an ordered_json because the conditional operator needs one common type;
    // an empty optional becomes null and its key stays in the object.
    auto ou_nul = [](const auto& valeur) {
        return valeur ? nlohmann::ordered_json(*valeur) : nlohmann::ordered_json(nullptr);
    };
    const std::optional<double> remplissage = secondes_ou_rien(e.dernier_remplissage);
    j = nlohmann::ordered_json{{"actif", e.actif},
                               {"pretes", e.pretes},
                               {"cible", e.cible},
                               {"seuil", e.seuil},
                               {"paquets_prets", e.paquets_prets},
                               {"budget_utilise", e.budget_utilise},
                               {"budget_max", e.budget_max},
                               {"budget_attente", e.budget_attente},
                               {"en_cours", e.en_cours},
                               {"echecs", e.echecs},
                               {"derniere_erreur", e.derniere_erreur},
                               {"pause", e.pause},
                               {"plus_ancienne", ou_nul(e.plus_ancienne)},
                               {"dernier_remplissage", ou_nul(remplissage)},
                               {"preparees_total", e.preparees_total},
                               {"fil_actif", e.fil_actif},
                               {"bloque_actif", e.bloque_actif},
                               {"paquets_cible", e.paquets_cible},
                               {"delai_paquet", e.delai_paquet},
                               {"jetons", ou_nul(e.jetons)}};
}

EtatReserve etat() {
    EtatReserve e;
    base::Budget budget;
    {
        // The connection lives only inside this block, so it is closed before copie_etat takes the
        // module's lock.
        base::Connexion conn = base::connexion_rapide();
        e.pretes = base::reserve_compter(conn);
        budget = interne::budget(conn);
        e.plus_ancienne = base::reserve_plus_ancienne(conn);
    }
    const interne::Etat module = interne::copie_etat();
    e.actif = config::RESERVE_ACTIVE();
    e.cible = cible();
    e.seuil = seuil();
    // Whole packs only: 23 cards at 5 per pack give 4. The floor of 1 avoids a division by zero.
    // This divides the reserve_compter count, whereas statut_ouverture divides cartes_completes().
    e.paquets_prets = e.pretes / std::max<std::int64_t>(1, config::NOMBRE_CARTES_PAQUET());
    e.budget_utilise = budget.utilisees;
    e.budget_max = budget.maxi;
    e.budget_attente = commun::entier_arrondi_pair(budget.attente.count());
    e.en_cours = module.en_cours;
    e.echecs = module.echecs;
    e.derniere_erreur = module.derniere_erreur;
    // Negative once the pause is over, or when none was ever set; the next line brings that back
    // to 0, which texte_statut reads as no pause.
    const horloge::Secondes pause = module.pause_jusqu_a - horloge::monotone();
    e.pause = commun::entier_arrondi_pair(std::max(horloge::Secondes::zero(), pause).count());
    e.dernier_remplissage = module.dernier_remplissage;
    e.preparees_total = module.preparees_total;
    // Asked directly of the thread's commands, which are not part of the copied state.
    e.fil_actif = interne::module().commandes.vivant();
    e.bloque_actif = bloque_actif();
    e.paquets_cible = paquets_d_avance();
    e.delai_paquet = commun::entier_arrondi_pair(delai_paquet().count());
    // Left empty when opening is not rationed, hence null in the JSON. The rounding is for
    // display: 0.996 shows as 1.0 while statut_ouverture, working on the unrounded value, still
    // counts no pack ready.
    if (e.bloque_actif) e.jetons = commun::arrondi_pair(jetons_disponibles(), 2);
    return e;
}

// The first matching case wins, so the order of the tests decides the sentence. It works on the
// durations already rounded by etat().
std::string texte_statut(const EtatReserve& e) {
    if (!e.actif) return "Désactivé : les paquets sont tirés à l'ouverture.";
    if (e.en_cours) return "Préparation de cartes en cours…";
    const auto plafond = [](std::int64_t attente) {
        return "Plafond horaire atteint : reprise dans " +
               duree_lisible(horloge::Secondes(static_cast<double>(attente))) + ".";
    };
    // Une pause après des échecs comptés se dit avant le plafond : c'est elle qui retient le
    // pré-chargeur, souvent plus longtemps. Celle que pose le plafond (aucun échec compté) se dit
    // comme lui, jamais « échec n° 0 ».
    if (e.pause > 0 && e.echecs > 0)
        return "En pause : Wikipédia a ralenti ou n'a pas répondu, reprise dans " +
               duree_lisible(horloge::Secondes(static_cast<double>(e.pause))) + " (échec n° " +
               std::to_string(e.echecs) + ").";
    // Tested before the full reserve: even with pretes at cible, the ceiling is announced as long
    // as a wait remains.
    if (e.budget_attente > 0) return plafond(e.budget_attente);
    if (e.pause > 0) return plafond(e.pause);
    if (e.pretes >= e.cible) return "Réserve pleine.";
    if (e.bloque_actif)
        return "Remplissage en cours : la réserve se complète poliment, un paquet est prêt dès "
               "qu'il a toutes ses cartes.";
    // Reached only below cible and without rationing. With a cible of 50 and a seuil of 20, 30
    // cards are at rest, while 10 go on to the last two sentences.
    if (e.pretes >= e.seuil)
        return "Au repos : la réserve est suffisante (elle sera complétée sous le seuil bas).";
    if (e.fil_actif) return "En attente : un remplissage va démarrer.";
    return std::string("Le pré-chargement démarre avec le serveur local (") +
           plateforme::commande_de_lancement(plateforme::SYSTEME) + ").";
}

// Fractions of a second are dropped and a negative duration counts as 0. Seconds are shown below
// 90, minutes below 5400, then hours and minutes.
std::string duree_lisible(horloge::Secondes duree) {
    const std::int64_t s =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(duree.count())));
    if (s < 90) return std::to_string(s) + " s";
    // Dividing by 60.0 keeps the fraction for the rounding: 90 s gives 2 min and 5399 s gives 90
    // min.
    if (s < 5400) return std::to_string(commun::entier_arrondi_pair(s / 60.0)) + " min";
    std::int64_t heures = s / 3600;
    std::int64_t minutes = commun::entier_arrondi_pair(static_cast<double>(s % 3600) / 60.0);
    // 59 min 30 s et plus arrondissent à l'heure suivante : jamais « 1 h 60 ».
    if (minutes == 60) {
        // For 7170 s, heures is 1 and the remaining 3570 s make 59.5, rounded to 60; the carry
        // gives 2 h 00.
        ++heures;
        minutes = 0;
    }
    // Large enough for two long long values of 20 characters each, the 3 characters between them
    // and the final null.
    char texte[48];
    std::snprintf(texte, sizeof texte, "%lld h %02lld", static_cast<long long>(heures),
                  static_cast<long long>(minutes));
    return texte;
}

}  // namespace tessilombe::reserve
