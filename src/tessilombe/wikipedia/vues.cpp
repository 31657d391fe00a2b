// Vues des articles : « aucune vue » n'est pas « 0 vue ». Les requêtes groupées de l'API Action
// laissent souvent sans vues des articles très lus ; on les relit une à une auprès du service des
// vues par article, dans un budget par appel, pour que leur rang repose sur de vraies vues. Les
// lots aléatoires suivent les suites de leur réponse (le service ne donne les vues que de
// quelques pages à la fois), écartent les pages sans vue et mémorisent les vues des autres (800
// titres au plus), ce qui épargne une requête quand l'un de ces articles est tiré ensuite.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "tessilombe/classement.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

std::string texte_jour(std::chrono::year_month_day jour) {
    char tampon[16];
    std::snprintf(tampon, sizeof tampon, "%04d%02u%02u", static_cast<int>(jour.year()),
                  static_cast<unsigned>(jour.month()), static_cast<unsigned>(jour.day()));
    return tampon;
}

std::string url_vues_article(const std::string& titre) {
    using namespace std::chrono;
    sys_days fin = sys_days{interne::aujourd_hui()} - days{1};
    sys_days debut = fin - days{std::max<std::int64_t>(1, config::JOURS_VUES()) - 1};
    std::string url(URL_VUES_ARTICLE);
    auto remplacer = [&url](std::string_view marque, const std::string& valeur) {
        url.replace(url.find(marque), marque.size(), valeur);
    };
    remplacer("{projet}", config::LANGUE() + ".wikipedia");
    remplacer("{titre}", interne::encoder_titre(titre, interne::NON_RESERVES));
    remplacer("{debut}", texte_jour(year_month_day{debut}));
    remplacer("{fin}", texte_jour(year_month_day{fin}));
    return url;
}

bool est_nombre(const Json& valeur) {
    return valeur.is_number();  // un booléen n'en est pas un pour nlohmann
}

// Les requêtes du dernier lot au hasard, suites comprises ; 0 avant le premier.
std::atomic<int>& requetes_du_dernier_lot() {
    static std::atomic<int> valeur{0};
    return valeur;
}

}  // namespace

bool vues_manquantes(const Json& page) {
    if (!page.is_object()) return true;
    auto vues = page.find("pageviews");
    if (vues == page.end() || !vues->is_object()) return true;
    return std::none_of(vues->begin(), vues->end(), est_nombre);
}

bool vues_a_relire(const Json& page) {
    if (!page.is_object() || page.contains("missing") || page.contains("invalid")) return false;
    auto titre = page.find("title");
    if (titre == page.end() || !titre->is_string() || titre->get_ref<const std::string&>().empty())
        return false;
    if (!vues_manquantes(page)) return false;
    auto ns = page.find("ns");
    if (ns != page.end() && *ns != 0) return false;
    auto proprietes = page.find("pageprops");
    return proprietes == page.end() || !proprietes->is_object() ||
           !proprietes->contains("disambiguation");
}

int completer_vues(const std::vector<PageWiki*>& pages, int maximum) {
    int relues = 0;
    for (PageWiki* page : pages) {
        if (!vues_a_relire(*page)) continue;
        if (relues >= maximum) break;
        VuesParJour jours;
        try {
            jours = vues_article((*page)["title"].get<std::string>());
        } catch (const std::exception&) {
            break;  // la politesse passe avant l'exhaustivité : le reste attendra
        }
        ++relues;
        if (!jours.empty()) (*page)["pageviews"] = interne::en_releve(jours);
    }
    return relues;
}

VuesParJour vues_article(const std::string& titre) {
    Json reponse;
    try {
        reponse = requete(url_vues_article(titre));
    } catch (const ErreurHttp& erreur) {
        if (erreur.statut() == 404) return {};  // article peu lu : le service n'a rien
        throw;
    }
    VuesParJour vues;
    if (!reponse.is_object()) return vues;
    auto items = reponse.find("items");
    if (items == reponse.end() || items->is_null()) return vues;
    if (items->is_number() || items->is_boolean())
        throw ReponseMalformee("« items » des vues n'est pas une liste");
    if (!items->is_array()) return vues;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        // Un compte du jour écrit 3.0 reste le nombre 3.
        auto nombre = classement::compte_du_jour(item.contains("views") ? item["views"] : Json());
        if (!nombre || *nombre < 0) continue;
        std::string jour;
        if (auto horodatage = item.find("timestamp"); horodatage != item.end())
            jour = horodatage->is_string() ? horodatage->get<std::string>() : horodatage->dump();
        vues[jour.substr(0, 8)] = *nombre;
    }
    return vues;
}

std::vector<TitreVues> lot_aleatoire() {
    int envois = 0;
    Json reponse = interne::reponse_suivie({{"action", "query"},
                                            {"format", "json"},
                                            {"generator", "random"},
                                            {"grnnamespace", "0"},
                                            {"grnlimit", std::to_string(config::TAILLE_LOT())},
                                            {"prop", "pageviews"},
                                            {"pvipdays", std::to_string(config::JOURS_VUES())}},
                                           [&envois](const Json&) { ++envois; });
    requetes_du_dernier_lot() = envois;
    static const Json VIDE = Json::object();
    const Json& pages = reponse.is_object() && reponse.contains("query") &&
                                reponse["query"].is_object() && reponse["query"].contains("pages")
                            ? reponse["query"]["pages"]
                            : VIDE;
    memoriser_vues(pages);
    std::vector<TitreVues> candidats;
    for (const Json& page : pages) {
        if (vues_manquantes(page)) continue;
        auto titre = page.find("title");
        if (titre == page.end() || !titre->is_string())
            throw ReponseMalformee("page d'un lot aléatoire sans titre");
        candidats.emplace_back(titre->get<std::string>(), interne::vues_de(page).second);
    }
    return candidats;
}

void memoriser_vues(const Json& pages) {
    if (!pages.is_object() && !pages.is_array()) return;
    for (const Json& page : pages) {
        if (!page.is_object() || vues_manquantes(page)) continue;
        auto titre = page.find("title");
        if (titre == page.end() || !titre->is_string() ||
            titre->get_ref<const std::string&>().empty())
            continue;
        cache_vues_ranger(titre->get<std::string>(), page["pageviews"]);
    }
}

std::optional<Json> vues_connues(const std::string& titre) {
    return cache_vues_lire(titre);
}

int requetes_par_lot() {
    std::int64_t taille = std::max<std::int64_t>(1, config::TAILLE_LOT());
    const auto prevues = static_cast<int>(
        std::min<std::int64_t>(MAX_SUITES, (taille + VUES_PAR_REPONSE - 1) / VUES_PAR_REPONSE));
    // Le dernier lot dit ce que le service rend vraiment, mais pas plus que la taille d'un lot
    // n'en demande : un lot plus petit depuis coûte moins.
    if (int vues = requetes_du_dernier_lot().load(); vues > 0) return std::min(vues, prevues);
    return prevues;
}

namespace interne {

void oublier_lots() {
    requetes_du_dernier_lot() = 0;
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
