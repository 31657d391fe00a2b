// Un tour de travail des statistiques : au plus un travail, dans cet ordre. D'abord relire les
// vues d'une carte à 0 vue (une requête libre suffit) ; sinon compléter la carte la plus récente
// à qui il manque quelque chose (deux requêtes libres) : langues et taille par lot quand ce sont
// elles qui lui manquent, sinon ses modifications et ses liens entrants. Un échec de requête ou
// de lecture passe à `echec` ; toute autre erreur remonte à la boucle.
#include <optional>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/stats/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"

namespace tessilombe::stats::interne {

namespace {

// `en_cours` vrai le temps d'un travail, remis à faux sur tout chemin.
class EnCours {
  public:
    EnCours() { marquer(true); }
    ~EnCours() { marquer(false); }
    EnCours(const EnCours&) = delete;
    EnCours& operator=(const EnCours&) = delete;

  private:
    static void marquer(bool valeur) {
        modifier_etat([valeur](Etat& e) { e.en_cours = valeur; });
    }
};

// Lance le travail ; faux après un échec de requête ou de lecture, passé à `echec`.
template <class Travail>
bool sans_echec(Travail&& travail) {
    try {
        EnCours en_cours;
        travail();
        return true;
    } catch (const std::exception& erreur) {
        if (!wikipedia::erreur_de_requete_ou_de_donnees(erreur)) throw;
        echec(erreur);
        return false;
    }
}

std::string ligne_de_completion(const base::CarteACompleter& carte) {
    if (carte.base) return "Statistiques en arrière-plan : langues et taille d'un lot de cartes";
    const std::string titre = carte.titre.empty()
                                  ? std::string("?")
                                  : std::string(unicode::premiers_points(carte.titre, 50));
    return "Statistiques en arrière-plan : modifications et liens entrants de « " + titre + " »";
}

}  // namespace

bool cycle() {
    if (!config::STATS_CARTES()) return false;
    if (horloge::monotone() < copie_etat().pause_jusqu_a) return false;
    base::Budget plafond;
    std::optional<base::CarteACompleter> carte;
    {
        base::Connexion conn = base::connexion_rapide();
        plafond = budget(conn);
        carte = base::prochaine_carte_a_completer(conn);
    }
    const std::int64_t libres = plafond.maxi - plafond.utilisees;
    if (libres >= 1) {
        bool relue = false;
        if (!sans_echec([&] { relue = reverifier_vues(); })) return false;
        if (relue) {
            // Une relecture réussie remet la série à zéro ; le texte du dernier échec reste.
            modifier_etat([](Etat& e) { e.echecs = 0; });
            return true;
        }
    }
    if (!carte || libres < REQUETES_MIN) return false;
    const bool fait = sans_echec([&] {
        if (carte->base)
            completer_base();
        else
            completer_page(*carte);
        journal::logiciel(ligne_de_completion(*carte));
    });
    if (!fait) return false;
    modifier_etat([](Etat& e) {
        e.echecs = 0;
        e.derniere_erreur.clear();
    });
    return true;
}

}  // namespace tessilombe::stats::interne
