// Détails d'articles par l'API Action : pour des titres connus (import en lot, rafraîchissement
// d'une carte), en suivant normalisations et redirections sous la garde « maxlag » ; et pour des
// titres tirés, en série par lots de LOT_DETAILS titres espacés de PAUSE. Une page « missing » ou
// « invalid » ne donne jamais de carte : un article disparu n'entre pas dans la collection.
//
// Le service ne donne les vues que de quelques pages par réponse et renvoie la suite par
// « continue » : on la suit, comme pour les langues, pour que chaque carte ait ses vues et son
// vrai rang plutôt que zéro vue.
#include <algorithm>
#include <cmath>
#include <map>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Caps the hops in par_redirection, so a table where A leads to B and B back to A still ends.
constexpr int REDIRECTIONS_SUIVIES = 6;
// Floor for the wait carried by MaxLag: a reported lag of 2 gives 5 seconds, a lag of 12 gives 12.
constexpr horloge::Secondes ATTENTE_MAXLAG_MIN{5.0};
constexpr std::size_t TITRES_PAR_LOT = static_cast<std::size_t>(LOT_DETAILS);

// Null, false, 0, empty text, an empty list and an empty object all count as not filled, so an
// "error" member holding one of them does not fail the request.
bool rempli(const Json& valeur) {
    if (valeur.is_null()) return false;
    if (valeur.is_boolean()) return valeur.get<bool>();
    if (valeur.is_number()) return valeur.get<double>() != 0;
    return !valeur.empty();  // texte, liste, objet
}

// The lag may come as a number or as text. std::stod reads the leading number of a text and throws
// when there is none, which is treated as a lag of 0.
horloge::Secondes retard_de(const Json& erreur) {
    double retard = 0;
    auto lag = erreur.find("lag");
    if (lag != erreur.end() && lag->is_number()) retard = lag->get<double>();
    if (lag != erreur.end() && lag->is_string()) {
        try {
            retard = std::stod(lag->get<std::string>());
        } catch (const std::exception&) {
            retard = 0;
        }
    }
    // std::stod also accepts "inf" and "nan", hence the finiteness test. A negative lag passes
    // this line but is raised to the floor by the max below.
    if (!std::isfinite(retard) || retard == 0) return ATTENTE_MAXLAG_MIN;
    return std::max(ATTENTE_MAXLAG_MIN, horloge::Secondes(retard));
}

// Passed as `verifier` to reponse_suivie, so it sees every response before it is merged: an error
// in a later continuation throws and drops what the earlier ones brought.
void refuser_si_erreur(const Json& reponse) {
    if (!reponse.is_object() || !reponse.contains("error") || !rempli(reponse["error"])) return;
    const Json& erreur = reponse["error"];
    // The contains test must come first, because operator[] on a const object requires the key to
    // exist. Without a code, the value stays null and the message shows "null".
    Json code = erreur.is_object() && erreur.contains("code") ? erreur["code"] : Json();
    // Tested before the general failure so that the caller gets the wait along with the exception.
    if (code == "maxlag") throw MaxLag(retard_de(erreur));
    std::string texte = code.is_string() ? code.get<std::string>() : code.dump();
    throw EchecRequete("Wikipédia a refusé la requête (" + texte + ")");
}

// « from » -> « to » d'une liste de la réponse ; les éléments mal formés sont sautés.
std::map<std::string, std::string> correspondances(const Json& query, const char* nom) {
    std::map<std::string, std::string> table;
    auto liste = query.find(nom);
    if (liste == query.end() || !liste->is_array()) return table;
    for (const Json& element : *liste) {
        if (!element.is_object()) continue;
        auto de = element.find("from");
        auto vers = element.find("to");
        if (de == element.end() || vers == element.end() || !de->is_string() || !vers->is_string())
            continue;
        table[de->get<std::string>()] = vers->get<std::string>();
    }
    return table;
}

// Untitled pages are skipped here, whereas ranger_pages throws on them, and absent pages are kept
// for the caller to filter. Each page is copied into shared ownership, so it outlives the
// response.
std::map<std::string, std::shared_ptr<PageWiki>> pages_par_titre(const Json& query) {
    std::map<std::string, std::shared_ptr<PageWiki>> pages;
    auto liste = query.find("pages");
    if (liste == query.end() || !liste->is_object()) return pages;
    for (const Json& page : *liste)
        if (page.is_object() && page.contains("title") && page["title"].is_string())
            pages[page["title"].get<std::string>()] = std::make_shared<PageWiki>(page);
    return pages;
}

// Presence of the key decides, whatever its value, so an empty text under "missing" still marks
// the page as absent.
bool page_absente(const PageWiki& page) {
    return page.contains("missing") || page.contains("invalid");
}

// Ajoute à `cible` ce que `ajout` porte de plus, à toute profondeur, sans rien remplacer : une
// suite complète les pages déjà reçues (les vues d'une page, ses jours).
void completer(Json& cible, const Json& ajout) {
    for (auto it = ajout.begin(); it != ajout.end(); ++it) {
        auto deja = cible.find(it.key());
        if (deja == cible.end())
            cible[it.key()] = it.value();
        else if (deja->is_object() && it.value().is_object())
            completer(*deja, it.value());
    }
}

}  // namespace

// Handles at most TITRES_PAR_LOT titles; those beyond get no entry in the result. A title kept but
// without a usable page does get an entry, with a null pointer.
DetailsParTitre details_par_titres(const std::vector<std::string>& titres, horloge::Secondes maxlag,
                                   int vues_de_secours) {
    std::vector<std::string> gardes(
        titres.begin(),
        titres.begin() + static_cast<std::ptrdiff_t>(std::min(titres.size(), TITRES_PAR_LOT)));
    Parametres params = interne::params_lot_de_details(gardes, 0);
    // The existing "prop" value is extended in place, since its entries are separated by "|"
    // within one parameter.
    for (auto& [nom, valeur] : params)
        if (nom == "prop") valeur += "|pageprops";
    // Truncated toward zero: 5.9 seconds is sent as "5".
    params.emplace_back("maxlag",
                        std::to_string(static_cast<std::int64_t>(std::trunc(maxlag.count()))));
    params.emplace_back("ppprop", "disambiguation");

    Json reponse = interne::reponse_suivie(std::move(params), refuser_si_erreur);
    // A lasting empty object lets `query` bind by reference in both cases, without copying the
    // response.
    static const Json VIDE = Json::object();
    const Json& query =
        reponse.is_object() && reponse.contains("query") && reponse["query"].is_object()
            ? reponse["query"]
            : VIDE;
    interne::Destinations destinations;
    interne::noter_destinations(reponse, destinations);
    auto pages = pages_par_titre(query);

    DetailsParTitre resultat;
    for (const std::string& titre : gardes) {
        // A title asked for twice gives one entry, at the place of its first occurrence.
        if (std::any_of(resultat.begin(), resultat.end(),
                        [&](const auto& entree) { return entree.first == titre; }))
            continue;
        auto page = pages.find(destinations.de(titre));
        std::shared_ptr<PageWiki> trouvee;
        if (page != pages.end() && !page_absente(*page->second)) trouvee = page->second;
        resultat.emplace_back(titre, trouvee);
    }

    if (vues_de_secours != 0) {
        // Two titles redirected to the same article share one PageWiki, so pointers are compared
        // to pass each page once. They stay valid because `resultat` holds the owners.
        std::vector<PageWiki*> distinctes;
        for (const auto& [titre, page] : resultat)
            if (page &&
                std::find(distinctes.begin(), distinctes.end(), page.get()) == distinctes.end())
                distinctes.push_back(page.get());
        completer_vues(distinctes, vues_de_secours);
    }
    return resultat;
}

std::vector<Carte> recuperer_details(const std::vector<TitreTire>& tirages,
                                     Statistiques avec_stats) {
    std::vector<std::string> titres = interne::titres_des(tirages);
    Json par_titre = Json::object();
    interne::Destinations destinations;
    for (std::size_t debut = 0; debut < titres.size(); debut += TITRES_PAR_LOT) {
        // No pause before the first lot. With lots of 20 and 45 titles, lots start at 0, 20 and
        // 40, with two pauses.
        if (debut != 0) interne::dormir(horloge::Secondes(config::PAUSE()));
        interne::ranger_reponse(
            interne::reponse_suivie(interne::params_lot_de_details(titres, debut)), par_titre,
            destinations);
    }
    // Addresses are taken only once all lots are stored: ordered_json keeps its members in a
    // vector, and inserting another page could move them and leave these pointers dangling.
    std::vector<PageWiki*> pages;
    for (auto& page : par_titre) pages.push_back(&page);
    completer_vues(pages);

    std::vector<Carte> cartes = interne::cartes_des_tirages(tirages, par_titre, destinations);
    if (avec_stats == Statistiques::Avec && config::STATS_CARTES()) {
        // The cards are already built, so an EchecRequete here costs only the languages; other
        // exceptions still reach the caller.
        try {
            ajouter_langues(cartes);
        } catch (const EchecRequete&) {
            // les langues restent à compléter par le travailleur des statistiques
        }
    }
    return cartes;
}

namespace interne {

std::optional<Parametres> suite_de(const Json& reponse, Parametres params) {
    if (!reponse.is_object() || !reponse.contains("continue")) return std::nullopt;
    const Json& suite = reponse["continue"];
    if (!suite.is_object() || suite.empty()) return std::nullopt;
    for (auto it = suite.begin(); it != suite.end(); ++it) {
        // Text is taken as is because dump would put quotes around it; a number such as 20 becomes
        // "20".
        std::string valeur =
            it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        // From the third request on, the key is already there from the previous continuation. Its
        // value is replaced, otherwise the old position would be sent beside the new one.
        auto meme = std::find_if(params.begin(), params.end(),
                                 [&](const auto& p) { return p.first == it.key(); });
        if (meme != params.end())
            meme->second = valeur;
        else
            params.emplace_back(it.key(), valeur);
    }
    return params;
}

Json reponse_suivie(Parametres params, const std::function<void(const Json&)>& verifier) {
    Json complete;
    std::optional<Parametres> suivante = std::move(params);
    // MAX_SUITES counts the first request too. When the limit is reached, what has been merged so
    // far is returned.
    for (int envoi = 0; suivante && envoi < MAX_SUITES; ++envoi) {
        Json reponse = requete(url_api(), *suivante);
        if (verifier) verifier(reponse);
        // Must be read before the first response is moved into `complete` below.
        suivante = suite_de(reponse, std::move(*suivante));
        if (envoi == 0)
            complete = std::move(reponse);
        else if (complete.is_object() && reponse.is_object())
            completer(complete, reponse);
    }
    // The member came from the first response and is used up by now; left in place, it would make
    // the merged result look unfinished.
    if (complete.is_object()) complete.erase("continue");
    return complete;
}

Parametres params_lot_de_details(const std::vector<std::string>& titres, std::size_t debut) {
    Parametres params = params_details();
    params.emplace_back("titles", joindre_titres(titres, debut, TITRES_PAR_LOT));
    params.emplace_back("redirects", "1");
    return params;
}

// Normalisation comes first because redirections start from the normalised title: "foo_bar"
// becomes "Foo bar", then a redirection from "Foo bar" to "Baz" gives "Baz".
std::string Destinations::de(std::string titre) const {
    if (auto n = normalises.find(titre); n != normalises.end()) titre = n->second;
    return par_redirection(std::move(titre));
}

// With A to B and B to C, A gives C. A title without a redirection comes back unchanged, and a
// chain longer than the limit gives the title reached at the last hop.
std::string Destinations::par_redirection(std::string titre) const {
    for (int saut = 0; saut < REDIRECTIONS_SUIVIES; ++saut) {
        auto r = redirections.find(titre);
        if (r == redirections.end()) break;
        titre = r->second;
    }
    return titre;
}

void noter_destinations(const Json& reponse, Destinations& destinations) {
    if (!reponse.is_object() || !reponse.contains("query") || !reponse["query"].is_object()) return;
    const Json& query = reponse["query"];
    // merge keeps keys already present, so for a title seen in several lots the first destination
    // noted stays.
    destinations.normalises.merge(correspondances(query, "normalized"));
    destinations.redirections.merge(correspondances(query, "redirects"));
}

void ranger_reponse(const Json& reponse, Json& par_titre, Destinations& destinations) {
    if (reponse.is_object() && reponse.contains("query") && reponse["query"].is_object() &&
        reponse["query"].contains("pages"))
        ranger_pages(reponse["query"]["pages"], par_titre);
    noter_destinations(reponse, destinations);
}

void ranger_pages(const Json& pages, Json& par_titre) {
    for (const Json& page : pages) {
        // Checked before absence, so even a missing page must carry a title. Pages stored before
        // the throw remain in `par_titre`.
        if (!page.is_object() || !page.contains("title") || !page["title"].is_string())
            throw ReponseMalformee("page de détails sans titre");
        if (page_absente(page)) continue;
        par_titre[page["title"].get<std::string>()] = page;
    }
}

std::vector<std::string> titres_des(const std::vector<TitreTire>& tirages) {
    std::vector<std::string> titres;
    for (const TitreTire& tirage : tirages) titres.push_back(tirage.titre);
    return titres;
}

// Walks the draws, not the pages, so cards follow the draw order: draws A, B, A with B missing
// give two cards, both for A.
std::vector<Carte> cartes_des_tirages(const std::vector<TitreTire>& tirages,
                                      const Json& par_titre, const Destinations& destinations) {
    std::vector<Carte> cartes;
    for (const TitreTire& tirage : tirages) {
        auto page = par_titre.find(destinations.par_redirection(tirage.titre));
        if (page != par_titre.end())
            cartes.push_back(article(*page, tirage.code_tire, tirage.tire_le));
    }
    return cartes;
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
