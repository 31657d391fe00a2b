// Un tour de remplissage : purge des cartes périmées, décision (y a-t-il à faire, et peut-on le
// faire maintenant), puis un seul travail, jamais les deux : compléter les statistiques d'au
// plus 20 cartes de la réserve, ou préparer au plus 20 nouvelles cartes. Un tour qui échoue passe
// par `echec`, qui pose l'attente qui double ; un tour qui n'a rien à faire ne coûte qu'une
// connexion courte et aucune requête.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/echecs.hpp"

namespace tessilombe::reserve {

namespace interne {

namespace {

// Le travail d'un tour : statistiques d'abord, sinon de nouvelles cartes.
std::int64_t travailler(std::int64_t manques, std::int64_t presentes, bool bloquant) {
    if (manques > 0) return completer_stats_reserve();
    std::int64_t a_faire = cible() - presentes;
    if (bloquant) {
        // Rationné : seulement jusqu'au prochain paquet entier, pour qu'il s'ouvre au plus tôt.
        const std::int64_t n = std::max<std::int64_t>(1, config::NOMBRE_CARTES_PAQUET());
        a_faire = std::min(a_faire, n - cartes_completes() % n);
    }
    return preparer(std::min(LOT_MAX, a_faire));
}

void reussite(std::int64_t ajoutees) {
    auto partage = module().partage.verrouiller();
    Etat& e = partage->etat;
    e.echecs = 0;
    e.derniere_erreur.clear();
    e.pause_jusqu_a = {};
    e.demande = false;
    e.preparees_total += ajoutees;
    if (ajoutees != 0) e.dernier_remplissage = horloge::maintenant();
}

void fin_du_travail() {
    auto partage = module().partage.verrouiller();
    partage->etat.en_cours = false;
}

}  // namespace

bool echec_de_travail(const std::exception& erreur) {
    return dynamic_cast<const wikipedia::EchecRequete*>(&erreur) ||
           dynamic_cast<const wikipedia::ReponseMalformee*>(&erreur) ||
           dynamic_cast<const nlohmann::json::exception*>(&erreur) ||
           dynamic_cast<const std::out_of_range*>(&erreur) ||
           dynamic_cast<const std::invalid_argument*>(&erreur);
}

std::int64_t cycle(Forcer forcer) {
    std::int64_t presentes;
    base::Budget plafond;
    std::int64_t manques;
    {
        base::Connexion conn = base::connexion_rapide();
        base::reserve_purger(conn, config::RESERVE_VALIDITE_JOURS());
        presentes = base::reserve_compter(conn);
        plafond = budget(conn);
        manques = manques_stats(conn);
    }
    const bool bloquant = bloque_actif();
    // Des statistiques qui manquent se complètent toujours, même réserve pleine.
    if (manques == 0) {
        if (presentes >= cible()) return 0;
        if (presentes >= seuil() && forcer == Forcer::Non && !bloquant) return 0;
    }
    {
        auto partage = module().partage.verrouiller();
        if (horloge::monotone() < partage->etat.pause_jusqu_a) return 0;
    }
    if (plafond.maxi - plafond.utilisees < REQUETES_CYCLE_MIN) return 0;
    {
        auto partage = module().partage.verrouiller();
        partage->etat.en_cours = true;
    }
    std::int64_t ajoutees;
    try {
        ajoutees = travailler(manques, presentes, bloquant);
    } catch (const std::exception& erreur) {
        fin_du_travail();
        if (!echec_de_travail(erreur)) throw;
        // Un tour coupé par l'arrêt du programme n'est pas un échec de Wikipédia.
        if (!module().arret_demande()) echec(erreur);
        return 0;
    } catch (...) {
        fin_du_travail();
        throw;
    }
    fin_du_travail();
    reussite(ajoutees);
    if (ajoutees != 0) {
        if (manques > 0)
            journal::logiciel("Réserve : statistiques de " + std::to_string(ajoutees) +
                              " carte(s) complétées");
        else
            journal::logiciel("Réserve : " + std::to_string(ajoutees) +
                              " carte(s) préparée(s) à l'avance (réserve : " +
                              std::to_string(presentes + ajoutees) + "/" + std::to_string(cible()) +
                              ")");
    }
    return ajoutees;
}

void echec(const std::exception& erreur) {
    const std::string texte = erreur.what();
    horloge::Secondes attente;
    {
        auto partage = module().partage.verrouiller();
        Etat& e = partage->etat;
        attente =
            wikipedia::attente_apres_echec(e.echecs, erreur, ATTENTE_ECHEC_BASE, ATTENTE_ECHEC_MAX);
        e.pause_jusqu_a = horloge::monotone() + horloge::en_nanosecondes(attente);
        e.derniere_erreur = std::string(unicode::premiers_points(texte, 200));
        e.demande = false;
    }
    journal::logiciel("Réserve : échec (" + journal::nom_du_type(erreur) + ": " +
                      std::string(unicode::premiers_points(texte, 120)) +
                      "), nouvelle tentative dans " +
                      std::to_string(commun::entier_arrondi_pair(attente.count())) + " s");
}

}  // namespace interne

std::int64_t cartes_completes() {
    base::Connexion conn = base::connexion_rapide();
    base::reserve_purger(conn, config::RESERVE_VALIDITE_JOURS());
    return interne::completes_en_base(conn);
}

bool complete() {
    std::int64_t presentes;
    std::int64_t manques;
    {
        base::Connexion conn = base::connexion_rapide();
        base::reserve_purger(conn, config::RESERVE_VALIDITE_JOURS());
        presentes = base::reserve_compter(conn);
        manques = interne::manques_stats(conn);
    }
    return presentes >= cible() && manques == 0;
}

}  // namespace tessilombe::reserve
