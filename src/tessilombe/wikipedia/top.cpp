// Les articles les plus vus du mois dernier dans la Wikipédia de la langue LANGUE, avec leurs vues
// moyennes par jour, lus au service REST de Wikimedia et gardés 6 heures en mémoire. Le tirage
// d'un paquet les demande à chaque fois ; un fil de préchauffage les charge peu après le
// démarrage pour que le premier paquet n'attende pas.
//
// Le service ne publie un mois que quelques jours après sa fin : un 404 pour le mois dernier fait
// lire le mois d'avant, rangé sous la clé du mois dernier. La page d'accueil figure en tête de
// ces listes ; son titre dépend de la langue et n'a pas toujours de deux-points (« Main Page »,
// « Hauptseite »...), on le demande donc une fois par langue aux informations du site.
#include <cstdio>

#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

constexpr std::string_view ACCUEIL_ANGLAIS = "Main Page";

// Titres des pages d'accueil déjà appris, par langue, sous leur verrou.
using Accueils = commun::SousVerrou<std::map<std::string, std::string>>;

Accueils& accueils() {
    static Accueils a;
    return a;
}

year_month_day mois_avant(year_month_day jour) {
    return year_month_day{sys_days{jour.year() / jour.month() / 1} - days{1}};
}

CleTop cle_de(year_month_day mois) {
    return {config::LANGUE(), static_cast<int>(mois.year()),
            static_cast<int>(unsigned{mois.month()})};
}

bool frais(const std::optional<EntreeTop>& entree) {
    return entree && horloge::monotone() - entree->chargee_le < DUREE_CACHE_TOP;
}

std::string url_top(year_month_day mois) {
    char chemin[32];
    std::snprintf(chemin, sizeof chemin, "%d/%02u", static_cast<int>(mois.year()),
                  unsigned{mois.month()});
    std::string url(TOP_URL);
    url.replace(url.find("{langue}"), 8, config::LANGUE());
    url.replace(url.find("{annee}/{mois:02d}"), 18, chemin);
    return url;
}

const Json& articles_de(const Json& reponse) {
    if (!reponse.is_object() || !reponse.contains("items") || !reponse["items"].is_array() ||
        reponse["items"].empty())
        throw ReponseMalformee("liste des plus vus sans « items »");
    const Json& premier = reponse["items"][0];
    if (!premier.is_object() || !premier.contains("articles") || !premier["articles"].is_array())
        throw ReponseMalformee("liste des plus vus sans « articles »");
    return premier["articles"];
}

// Le titre de la page d'accueil de la langue ; « Main Page » tant qu'on ne l'a pas appris.
std::string titre_accueil(const std::string& langue) {
    {
        auto titres = accueils().verrouiller();
        if (auto connu = titres->find(langue); connu != titres->end()) return connu->second;
    }
    try {
        Json reponse = requete(
            url_api(),
            {{"action", "query"}, {"format", "json"}, {"meta", "siteinfo"}, {"siprop", "general"}});
        const Json& titre = reponse.at("query").at("general").at("mainpage");
        if (titre.is_string() && !titre.get_ref<const std::string&>().empty()) {
            (*accueils().verrouiller())[langue] = titre.get<std::string>();
            return titre.get<std::string>();
        }
    } catch (const std::exception&) {
        // sans réponse, on retentera au prochain chargement
    }
    return std::string(ACCUEIL_ANGLAIS);
}

std::vector<TitreVues> lire_liste(const Json& articles, year_month_day mois) {
    auto jours = static_cast<double>(unsigned{(mois.year() / mois.month() / last).day()});
    std::vector<TitreVues> liste;
    for (const Json& article : articles) {
        if (!article.is_object() || !article.contains("article") ||
            !article["article"].is_string() || !article.contains("views") ||
            !article["views"].is_number())
            throw ReponseMalformee("article mal formé dans la liste des plus vus");
        std::string titre = interne::espaces_pour_soulignes(article["article"].get<std::string>());
        if (titre.find(':') == std::string::npos && titre != ACCUEIL_ANGLAIS)
            liste.emplace_back(std::move(titre), article["views"].get<double>() / jours);
    }
    std::string accueil = titre_accueil(config::LANGUE());
    std::erase_if(liste, [&](const TitreVues& entree) { return entree.first == accueil; });
    return liste;
}

void prechauffer(commun::Evenement& arret, horloge::Monotone echeance, std::promise<void>& fini) {
    if (!arret.attendre_jusqua(echeance)) {
        try {
            if (!top_en_cache())
                en_arriere_plan(OptionsArrierePlan(horloge::Secondes(config::RESERVE_PAUSE())),
                                [](ModeArrierePlan&) { charger_top_articles(); });
        } catch (const std::exception&) {
            // le premier tirage chargera la liste lui-même
        }
    }
    fini.set_value();
}

}  // namespace

CleTop cle_top() {
    return cle_de(mois_avant(interne::aujourd_hui()));
}

bool top_en_cache() {
    return frais(cache_top_lire(cle_top()));
}

void vider_cache() {
    cache_top_vider();
    accueils().verrouiller()->clear();
}

std::vector<TitreVues> charger_top_articles() {
    year_month_day mois = mois_avant(interne::aujourd_hui());
    CleTop cle = cle_de(mois);
    if (auto entree = cache_top_lire(cle); frais(entree)) return entree->articles;

    std::vector<TitreVues> liste;
    for (int essai = 0;; ++essai) {
        try {
            Json reponse = requete(url_top(mois));
            liste = lire_liste(articles_de(reponse), mois);
            break;
        } catch (const ErreurHttp& erreur) {
            if (erreur.statut() != 404 || essai == 1) throw;
            mois = mois_avant(mois);  // mois pas encore publié
        }
    }
    cache_top_ranger(std::move(cle), EntreeTop{horloge::monotone(), liste});
    return liste;
}

std::shared_future<void> prechauffer_top(commun::GroupeFils& groupe, horloge::Secondes delai) {
    std::promise<void> fini;
    std::shared_future<void> futur = fini.get_future().share();
    // Le délai compte dès l'appel, pas dès que le fil commence à attendre.
    const auto echeance = horloge::echeance_dans(delai);
    groupe.lancer(
        [&groupe, echeance, fini = std::make_shared<std::promise<void>>(std::move(fini))] {
            prechauffer(groupe.arret(), echeance, *fini);
        });
    return futur;
}

}  // namespace tessilombe::wikipedia
