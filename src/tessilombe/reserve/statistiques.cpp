// Compléter les statistiques des cartes de la réserve (modifications et liens entrants) : au plus
// 20 cartes par appel, les plus anciennes d'abord, en arrière-plan sous le plafond horaire ; ce qui
// a été obtenu est écrit avant que l'échec rencontré soit levé.
//
// Une statistique à laquelle Wikipédia répond 400, 403 ou 404 (article supprimé, titre refusé par
// le service) n'aura jamais de valeur : elle est réglée « sans valeur » pour la carte, en mémoire
// et par titre tant que la carte attend en réserve. La colonne reste vide, comme pour toute carte
// sans cette statistique, mais la réserve la compte comme faite : une telle carte ne fait plus
// échouer les tours ni ne bloque la réserve jusqu'à sa péremption.
#include <map>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::reserve::interne {

namespace {

std::map<std::string, SansValeur> copie_reglees() {
    return module().reglees.avec([](const auto& reglees) { return reglees; });
}

bool reglee(const std::optional<std::int64_t>& valeur, bool sans_valeur) {
    return valeur.has_value() || sans_valeur;
}

// Une valeur réglée ne repart pas en requête : le temps de l'appel, elle reçoit un compte fictif,
// retiré aussitôt après. Rend les fictifs posés.
std::vector<SansValeur> poser_fictifs(std::vector<Carte>& articles,
                                      const std::vector<SansValeur>& deja) {
    std::vector<SansValeur> poses(articles.size());
    for (std::size_t i = 0; i < articles.size() && i < deja.size(); ++i) {
        if (deja[i].revisions && !articles[i].nb_revisions) {
            articles[i].nb_revisions = 0;
            poses[i].revisions = true;
        }
        if (deja[i].liens && !articles[i].nb_liens_entrants) {
            articles[i].nb_liens_entrants = 0;
            poses[i].liens = true;
        }
    }
    return poses;
}

void retirer_fictifs(std::vector<Carte>& articles, const std::vector<SansValeur>& poses) {
    for (std::size_t i = 0; i < articles.size() && i < poses.size(); ++i) {
        if (poses[i].revisions) articles[i].nb_revisions.reset();
        if (poses[i].liens) articles[i].nb_liens_entrants.reset();
    }
}

}  // namespace

bool stats_voulues() {
    return config::STATS_CARTES() && config::STATS_AVEC_PAQUET();
}

void noter_sans_valeur(const std::string& titre, SansValeur sans_valeur) {
    if (!sans_valeur.revisions && !sans_valeur.liens) return;
    auto reglees = module().reglees.verrouiller();
    SansValeur& entree = (*reglees)[titre];
    entree.revisions = entree.revisions || sans_valeur.revisions;
    entree.liens = entree.liens || sans_valeur.liens;
}

Reglees valeurs_reglees(base::Connexion& conn) {
    const auto copie = copie_reglees();
    if (copie.empty()) return {};
    Reglees r;
    std::set<std::string> en_attente;
    for (const auto& carte :
         base::reserve_sans_stats(conn, std::numeric_limits<std::int32_t>::max())) {
        auto trouvee = copie.find(carte.titre);
        if (trouvee == copie.end()) continue;
        en_attente.insert(carte.titre);
        const SansValeur& sv = trouvee->second;
        r.valeurs += (!carte.nb_revisions && sv.revisions) + (!carte.nb_liens_entrants && sv.liens);
        if (reglee(carte.nb_revisions, sv.revisions) && reglee(carte.nb_liens_entrants, sv.liens))
            ++r.cartes;
    }
    auto reglees = module().reglees.verrouiller();
    for (const auto& [titre, sv] : copie)
        if (!en_attente.count(titre)) reglees->erase(titre);
    return r;
}

std::int64_t manques_stats(base::Connexion& conn) {
    if (!stats_voulues()) return 0;
    return base::reserve_manques_stats(conn) - valeurs_reglees(conn).valeurs;
}

std::int64_t completes_en_base(base::Connexion& conn) {
    if (!stats_voulues()) return base::reserve_compter_completes(conn, base::AvecStats::Non);
    return base::reserve_compter_completes(conn) + valeurs_reglees(conn).cartes;
}

std::vector<SansValeur> completer_stats_en_reglant(std::vector<Carte>& articles,
                                                   const std::vector<SansValeur>& deja) {
    const std::vector<SansValeur> poses = poser_fictifs(articles, deja);
    // L'ordre des requêtes d'wikipedia::completer_stats : carte après carte, modifications puis
    // liens.
    struct Valeur {
        std::size_t carte;
        bool revisions;
    };
    std::vector<Valeur> ordre;
    for (std::size_t i = 0; i < articles.size(); ++i) {
        if (!articles[i].nb_revisions) ordre.push_back({i, true});
        if (!articles[i].nb_liens_entrants) ordre.push_back({i, false});
    }
    std::vector<SansValeur> nouvelles(articles.size());
    struct Retrait {
        std::vector<Carte>& articles;
        const std::vector<SansValeur>& poses;
        ~Retrait() { retirer_fictifs(articles, poses); }
    } retrait{articles, poses};
    const auto faites = static_cast<std::size_t>(std::max(0, wikipedia::completer_stats(articles)));
    // Une valeur demandée (réponse ou 400/403/404) qui manque encore n'a pas de valeur.
    for (std::size_t k = 0; k < faites && k < ordre.size(); ++k) {
        const Carte& art = articles[ordre[k].carte];
        if (ordre[k].revisions && !art.nb_revisions) nouvelles[ordre[k].carte].revisions = true;
        if (!ordre[k].revisions && !art.nb_liens_entrants) nouvelles[ordre[k].carte].liens = true;
    }
    return nouvelles;
}

std::exception_ptr erreur_a_lever(std::exception_ptr derniere, std::exception_ptr avant_stats) {
    if (!derniere || derniere == avant_stats) return derniere;
    try {
        std::rethrow_exception(derniere);
    } catch (const std::exception& erreur) {
        if (wikipedia::stats_en_erreur_definitive(erreur)) return avant_stats;
    } catch (...) {
    }
    return derniere;
}

std::int64_t completer_stats_reserve(std::int64_t lot) {
    const auto reglees = copie_reglees();
    std::vector<base::CarteReserveSansStats> cartes;
    {
        base::Connexion conn = base::connexion_rapide();
        cartes = base::reserve_sans_stats(conn, lot + static_cast<std::int64_t>(reglees.size()));
    }
    std::vector<Carte> articles;
    std::vector<std::int64_t> ids;
    std::vector<SansValeur> deja;
    for (const auto& c : cartes) {
        auto trouvee = reglees.find(c.titre);
        const SansValeur sv = trouvee == reglees.end() ? SansValeur{} : trouvee->second;
        if (reglee(c.nb_revisions, sv.revisions) && reglee(c.nb_liens_entrants, sv.liens))
            continue;  // déjà faite pour la réserve
        if (static_cast<std::int64_t>(articles.size()) >= lot) break;
        Carte art;
        art.titre = c.titre;
        art.nb_revisions = c.nb_revisions;
        art.revisions_plafonnees = c.revisions_plafonnees;
        art.nb_liens_entrants = c.nb_liens_entrants;
        articles.push_back(std::move(art));
        ids.push_back(c.id);
        deja.push_back(sv);
    }
    if (articles.empty()) return 0;

    std::vector<Carte> a_compter = articles;
    poser_fictifs(a_compter, deja);
    travail_debut("stats", static_cast<std::int64_t>(articles.size()), 0,
                  wikipedia::stats_manquantes_des(a_compter));
    std::exception_ptr erreur;
    std::vector<SansValeur> nouvelles;
    try {
        wikipedia::en_arriere_plan({horloge::Secondes(config::RESERVE_PAUSE()), avant_requete},
                                   [&](wikipedia::ModeArrierePlan& suivi) {
                                       nouvelles = completer_stats_en_reglant(articles, deja);
                                       erreur = erreur_a_lever(suivi.erreur, nullptr);
                                   });
    } catch (...) {
        travail_fin();
        throw;
    }
    travail_fin();

    std::int64_t complets = 0;
    {
        base::Connexion conn = base::connexion_rapide();
        for (std::size_t i = 0; i < articles.size(); ++i) {
            const Carte& art = articles[i];
            noter_sans_valeur(art.titre, nouvelles[i]);
            base::reserve_maj_stats(conn, ids[i], art.nb_revisions, art.revisions_plafonnees,
                                    art.nb_liens_entrants);
            if (reglee(art.nb_revisions, deja[i].revisions || nouvelles[i].revisions) &&
                reglee(art.nb_liens_entrants, deja[i].liens || nouvelles[i].liens))
                ++complets;
        }
    }
    if (erreur) std::rethrow_exception(erreur);
    if (complets == 0) throw wikipedia::EchecRequete("statistiques introuvables pour ces cartes");
    return complets;
}

}  // namespace tessilombe::reserve::interne
