// Le pipeline parallèle d'une ouverture de paquet tiré en direct : les détails des articles tirés
// par le fil appelant, pendant que les fils auxiliaires du pool prennent d'abord les vues des
// titres sans vues mémorisées et les langues (priorité urgente), puis les statistiques (priorité
// des statistiques, qu'on n'attend pas). Les vues relues après les détails doublent les
// statistiques encore en file.
//
// Propriété : le pool naît ici ; en cas de succès il part dans la SuiteStats rendue, dont le
// détenteur le ferme ; en cas d'échec il est fermé avant que l'échec sorte. L'état parallèle du
// fil appelant est remis tel qu'il était dans les deux cas.
#include <atomic>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

using Marqueur = std::function<void(std::vector<Carte>&)>;

std::atomic<std::shared_ptr<const Marqueur>>& marqueur_gifs() {
    static std::atomic<std::shared_ptr<const Marqueur>> marqueur;
    return marqueur;
}

struct Travail {
    Parallele& pool;
    const std::vector<TitreTire>& tirages;
    std::vector<std::string> titres;
    std::map<std::string, Resultat<VuesParJour>> futurs_vues;
    std::optional<Resultat<LanguesParTitre>> futur_langues;
    std::map<std::string, StatsEnAttente> stats;
    Json par_titre = Json::object();
    interne::Destinations destinations{};

    Resultat<VuesParJour> soumettre_vues(const std::string& titre) {
        return pool.soumettre([titre] { return vues_article(titre); }, Priorite::Urgente);
    }

    void soumettre(Langues avec_langues, bool avec_stat) {
        for (const std::string& titre : titres)
            if (!vues_connues(titre)) futurs_vues.insert_or_assign(titre, soumettre_vues(titre));
        if (config::STATS_CARTES() && avec_langues == Langues::Avec)
            futur_langues = pool.soumettre([liste = titres] { return langues_wikipedia(liste); },
                                           Priorite::Urgente);
        if (avec_stat)
            for (const std::string& titre : titres)
                stats.insert_or_assign(titre, interne::soumettre_stats(pool, titre, true, true));
    }

    void lire_details() {
        for (std::size_t debut = 0; debut < titres.size();
             debut += static_cast<std::size_t>(LOT_DETAILS)) {
            if (debut != 0) interne::dormir(horloge::Secondes(config::PAUSE()));
            interne::ranger_reponse(requete(url_api(), interne::params_lot_de_details(titres, debut)),
                                    par_titre, destinations);
        }
    }

    void poser_vues() {
        for (auto it = par_titre.begin(); it != par_titre.end(); ++it) {
            std::optional<VuesParJour> jours;
            if (auto futur = futurs_vues.find(it.key()); futur != futurs_vues.end())
                jours = interne::valeur_ou_rien(futur->second);  // sinon celles d'ailleurs
            if (jours && !jours->empty())
                it.value()["pageviews"] = interne::en_releve(*jours);
            else if (auto connues = vues_connues(it.key()))
                it.value()["pageviews"] = *connues;
        }
    }

    void relire_vues() {
        std::vector<std::pair<Json*, Resultat<VuesParJour>>> encore;
        for (auto it = par_titre.begin(); it != par_titre.end(); ++it)
            if (encore.size() < static_cast<std::size_t>(RELECTURES_MAX) &&
                vues_a_relire(it.value()) && !futurs_vues.contains(it.key()))
                encore.emplace_back(&it.value(), soumettre_vues(it.key()));
        for (auto& [page, futur] : encore)
            if (auto jours = interne::valeur_ou_rien(futur); jours && !jours->empty())
                (*page)["pageviews"] = interne::en_releve(*jours);
    }

    void poser_langues(std::vector<Carte>& cartes) {
        if (!futur_langues) return;
        try {
            LanguesParTitre langues = futur_langues->obtenir();
            for (Carte& carte : cartes) {
                auto trouve = langues.find(interne::espaces_pour_soulignes(carte.titre));
                if (trouve != langues.end()) carte.nb_langues = trouve->second;
            }
        } catch (const std::exception&) {
            // les langues restent à compléter par le travailleur des statistiques
        }
    }
};

}  // namespace

std::pair<std::vector<Carte>, SuiteStats> recuperer_paquet_rapide(
    const std::vector<TitreTire>& tirages, Langues avec_langues, Statistiques avec_statistiques) {
    bool avec_stat = avec_statistiques == Statistiques::Avec && config::STATS_CARTES() &&
                     config::STATS_AVEC_PAQUET();
    auto pool = std::make_unique<Parallele>(static_cast<double>(config::PAQUET_SIMULTANEES()),
                                            horloge::Secondes(config::PAQUET_ECART()));
    std::optional<EtatParallele> precedent = local().parallele;
    if (pool->nombre_de_fils() > 0) local().parallele = pool->etat();
    try {
        Travail travail{*pool, tirages, interne::titres_des(tirages), {}, {}, {}};
        travail.soumettre(avec_langues, avec_stat);
        travail.lire_details();
        travail.poser_vues();
        travail.relire_vues();
        std::vector<Carte> cartes =
            interne::cartes_des_tirages(tirages, travail.par_titre, travail.destinations);
        travail.poser_langues(cartes);
        local().parallele = precedent;
        return {std::move(cartes), SuiteStats(std::move(pool), std::move(travail.stats))};
    } catch (...) {
        pool->fermer();
        local().parallele = precedent;
        throw;
    }
}

std::vector<Carte> recuperer_details_rapide(const std::vector<TitreTire>& tirages,
                                            Langues avec_langues, Statistiques avec_statistiques,
                                            std::optional<horloge::Monotone> echeance) {
    auto [cartes, suite] = recuperer_paquet_rapide(tirages, avec_langues, avec_statistiques);
    try {
        marquer_gifs(cartes);
        suite.attendre(cartes, echeance);
    } catch (...) {
        suite.fermer();
        throw;
    }
    suite.fermer();
    return cartes;
}

void marquer_gifs(std::vector<Carte>& cartes) {
    if (auto marqueur = marqueur_gifs().load()) (*marqueur)(cartes);
}

void remplacer_marqueur_gifs(std::function<void(std::vector<Carte>&)> marqueur) {
    marqueur_gifs().store(marqueur ? std::make_shared<const Marqueur>(std::move(marqueur))
                                   : nullptr);
}

}  // namespace tessilombe::wikipedia
