// Statistiques sous les cartes : langues, taille, nombre de modifications et liens entrants d'un
// article, et leur complétion dans des cartes, une requête à la fois (mode arrière-plan, arrêt au
// premier échec passager) ou sur un pool parallèle dont les résultats se rangent à mesure qu'ils
// arrivent, jusqu'à une échéance. Ce qui manque encore à la fin revient au travailleur des
// statistiques.
//
// Une statistique manque quand elle n'a pas de valeur ; 0 est une valeur. Le nombre de
// modifications voyage toujours avec sa marque de plafond.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

// Serves both as the loop step and as the slice length in langues_wikipedia; the two must stay
// equal, or titles would be skipped or sent twice. With 120 titles, the slices start at 0, 50 and
// 100.
constexpr std::size_t TITRES_PAR_REQUETE_LANGUES = 50;
constexpr double PART_DE_LATENCE = 0.7;  // d'une requête, qui doit encore tenir avant l'échéance

// Keeps the order of first appearance and drops blank titles. Duplicates are compared after
// espaces_pour_soulignes, so two spellings that it maps to the same string are requested once. The
// blank test trims, but the title kept is not trimmed by it.
std::vector<std::string> titres_nettoyes(const std::vector<std::string>& titres) {
    std::vector<std::string> nettoyes;
    for (const std::string& titre : titres) {
        if (unicode::rogner(titre).empty()) continue;
        std::string propre = interne::espaces_pour_soulignes(titre);
        if (std::find(nettoyes.begin(), nettoyes.end(), propre) == nettoyes.end())
            nettoyes.push_back(std::move(propre));
    }
    return nettoyes;
}

// A reply without a usable "query" or "pages" object adds nothing and does not throw, so the
// totals from earlier replies stay intact.
void compter_langues(const Json& reponse, LanguesParTitre& langues) {
    if (!reponse.is_object() || !reponse.contains("query") || !reponse["query"].is_object()) return;
    const Json& query = reponse["query"];
    if (!query.contains("pages") || !query["pages"].is_object()) return;
    for (const Json& page : query["pages"]) {
        // Une redirection n'a pas de liens interlangues à elle : ses 0 ne sont pas ceux de
        // l'article, on n'en compte rien.
        if (!page.is_object() || !page.contains("title") || !page["title"].is_string() ||
            page.contains("missing") || page.contains("redirect"))
            continue;
        // A page without "langlinks" still gets an entry, with 0: the article is known to have no
        // link to other languages, which differs from having no entry at all.
        std::int64_t liens = 0;
        if (auto l = page.find("langlinks"); l != page.end() && l->is_array())
            liens = static_cast<std::int64_t>(l->size());
        // Adds instead of assigning, because a continued reply can bring the same page back with
        // further links: 500 links, then 120 more, must give 620.
        langues[page["title"].get<std::string>()] += liens;
    }
}

// The returned reference points into objet, so the caller must keep that Json alive while using
// it. The key is checked first because the const operator[] of nlohmann has undefined behaviour on
// a missing key.
const Json& membre(const Json& objet, const char* nom) {
    if (!objet.is_object() || !objet.contains(nom))
        throw ReponseMalformee(std::string("clé manquante : ") + nom);
    return objet[nom];
}

std::int64_t nombre_ou(const Json& valeur, const char* message) {
    auto nombre = entier_positif(valeur);
    if (!nombre) throw ValeurInvalide(message);
    return *nombre;
}

// An empty result means there is no deadline, not that time has run out. A deadline already passed
// gives zero, so a negative duration never reaches the wait.
std::optional<std::chrono::nanoseconds> temps_restant(std::optional<horloge::Monotone> echeance) {
    if (!echeance) return std::nullopt;
    return std::max(
        std::chrono::nanoseconds::zero(),
        std::chrono::duration_cast<std::chrono::nanoseconds>(*echeance - horloge::monotone()));
}

// The future is dereferenced without a check, so it must hold a value; ranger_stats tests it
// before calling.
template <class R>
std::optional<R> attendre_resultat(const std::optional<Resultat<R>>& futur,
                                   std::optional<horloge::Monotone> echeance) {
    try {
        auto restant = temps_restant(echeance);
        return restant ? futur->obtenir(*restant) : futur->obtenir();
    } catch (const std::exception&) {
        return std::nullopt;  // délai, annulation ou échec de la requête : la statistique manque
    }
}

void ecrire(Carte& carte, const Revisions& revisions) {
    carte.nb_revisions = revisions.first;
    carte.revisions_plafonnees = revisions.second;
}

}  // namespace

// Batches go out one after the other. An error from requete leaves the function at once, and the
// counts gathered so far are lost with it.
LanguesParTitre langues_wikipedia(const std::vector<std::string>& titres) {
    std::vector<std::string> nettoyes = titres_nettoyes(titres);
    LanguesParTitre langues;
    for (std::size_t debut = 0; debut < nettoyes.size(); debut += TITRES_PAR_REQUETE_LANGUES) {
        std::optional<Parametres> params = Parametres{
            {"action", "query"},
            {"format", "json"},
            {"prop", "langlinks"},
            {"lllimit", "max"},
            {"titles", interne::joindre_titres(nettoyes, debut, TITRES_PAR_REQUETE_LANGUES)}};
        // The loop ends when suite_de returns no further parameters. MAX_SUITES caps the requests
        // of one batch, the first included; when the cap is reached, the counts keep only the
        // links received by then.
        for (int envoi = 0; params && envoi < MAX_SUITES; ++envoi) {
            Json reponse = requete(url_api(), *params);
            compter_langues(reponse, langues);
            params = interne::suite_de(reponse, std::move(*params));
        }
    }
    return langues;
}

// The titles are all checked before the first request, so a Refus leaves every card unchanged.
void ajouter_langues(std::vector<Carte>& articles) {
    std::vector<std::string> titres;
    for (const Carte& carte : articles) {
        if (carte.titre.empty())
            throw Refus("carte sans titre : son nombre de langues ne peut pas être demandé");
        titres.push_back(carte.titre);
    }
    LanguesParTitre langues = langues_wikipedia(titres);
    for (Carte& carte : articles) {
        // The map is keyed by the titles of the replies, so the card's title goes through the same
        // conversion as the titles sent. A card with no match, such as a redirect or a missing
        // page, keeps the value it had.
        auto trouve = langues.find(interne::espaces_pour_soulignes(carte.titre));
        if (trouve != langues.end()) carte.nb_langues = trouve->second;
    }
}

// Two kinds of absence are kept apart: a missing page has no entry, while a redirect or a page
// without a length has an entry with no value.
TaillesParTitre tailles(const std::vector<std::string>& titres) {
    TaillesParTitre resultat;
    if (titres.empty()) return resultat;  // rien à demander : pas de requête
    Json pages = appeler_api({{"action", "query"},
                              {"format", "json"},
                              {"prop", "info"},
                              {"titles", interne::joindre_titres(titres)}});
    if (!pages.is_object()) return resultat;
    for (const Json& page : pages) {
        if (!page.is_object() || !page.contains("title") || !page["title"].is_string() ||
            page.contains("missing"))
            continue;
        // La longueur d'une redirection est celle de son renvoi, pas celle de l'article.
        auto longueur = page.find("length");
        // The condition groups as (no length or redirect), so the iterator is dereferenced only
        // when the length was found.
        resultat[page["title"].get<std::string>()] =
            longueur == page.end() || page.contains("redirect") ? std::nullopt
                                                                : entier_positif(*longueur);
    }
    return resultat;
}

Revisions nb_revisions(const std::string& titre) {
    Json reponse =
        requete("https://" + config::LANGUE() + "." + std::string(DOMAINE_WIKIPEDIA) +
                "/w/rest.php/v1/page/" + interne::encoder_titre(titre, interne::NON_RESERVES) +
                "/history/counts/edits");
    std::int64_t nombre = nombre_ou(membre(reponse, "count"), "nombre de modifications invalide");
    auto limite = reponse.find("limit");
    // The cap mark is set only by a JSON true; an absent, null or numeric "limit" leaves it false.
    return {nombre, limite != reponse.end() && *limite == true};
}

std::int64_t nb_liens_entrants(const std::string& titre) {
    std::string cite = titre;
    std::replace(cite.begin(), cite.end(), '"', ' ');  // le titre ne ferme pas la citation
    // Only the total number of hits is read, so a single result is requested and its properties
    // are left out.
    Json reponse = requete(url_api(), {{"action", "query"},
                                       {"format", "json"},
                                       {"list", "search"},
                                       {"srnamespace", "0"},
                                       {"srlimit", "1"},
                                       {"srinfo", "totalhits"},
                                       {"srprop", ""},
                                       {"srsearch", "linksto:\"" + cite + "\""}});
    const Json& total = membre(membre(membre(reponse, "query"), "searchinfo"), "totalhits");
    return nombre_ou(total, "nombre de liens invalide");
}

// Tests the presence of a value, not the value itself: a card with 0 revisions and no link count
// adds 1, not 2.
int stats_manquantes_des(const std::vector<Carte>& articles) {
    int manquantes = 0;
    for (const Carte& carte : articles)
        manquantes += (carte.nb_revisions ? 0 : 1) + (carte.nb_liens_entrants ? 0 : 1);
    return manquantes;
}

// An error without an HTTP status is not definitive. For these three statuses, completer_stats
// moves on to the next statistic instead of stopping.
bool stats_en_erreur_definitive(const std::exception& erreur) {
    auto statut = interne::statut_http(erreur);
    return statut && (*statut == 400 || *statut == 403 || *statut == 404);
}

// Wider than echec_de_reponse: it also accepts the standard out_of_range and invalid_argument
// exceptions, which completer_stats would rethrow.
bool erreur_de_requete_ou_de_donnees(const std::exception& erreur) {
    return interne::echec_de_reponse(erreur) || dynamic_cast<const std::out_of_range*>(&erreur) ||
           dynamic_cast<const std::invalid_argument*>(&erreur);
}

Panne panne_de(const std::exception& erreur) {
    const bool ralenti =
        dynamic_cast<const LimiteDebit*>(&erreur) || dynamic_cast<const MaxLag*>(&erreur);
    return ralenti ? Panne::Ralentissement : Panne::Injoignable;
}

// Returns the number of statistics dealt with, not of values obtained: a definitive error counts
// although the field stays empty. With two statistics missing, a 404 followed by a success calls
// rappel(1), then rappel(0), and returns 2.
int completer_stats(std::vector<Carte>& articles, const std::function<void(int)>& rappel,
                    std::optional<horloge::Monotone> echeance) {
    int restantes = stats_manquantes_des(articles);
    int faites = 0;
    for (Carte& carte : articles) {
        for (bool modifications : {true, false}) {
            if (modifications ? carte.nb_revisions.has_value()
                              : carte.nb_liens_entrants.has_value())
                continue;
            // Stops before sending when 70% of the usual latency no longer fits. With a latency of
            // 2 s, at least 1.4 s must remain, and exactly 1.4 s is already too little.
            if (echeance && horloge::monotone() + horloge::en_nanosecondes(horloge::Secondes(
                                                      PART_DE_LATENCE * latence())) >=
                                *echeance)
                return faites;
            if (carte.titre.empty()) return faites;
            try {
                if (modifications)
                    ecrire(carte, nb_revisions(carte.titre));
                else
                    carte.nb_liens_entrants = nb_liens_entrants(carte.titre);
            } catch (const std::exception& erreur) {
                // The definitive case is tested first, so that a 404 does not end the pass. Other
                // request or data failures end it and keep what was done; anything else is
                // rethrown to the caller.
                if (!stats_en_erreur_definitive(erreur)) {
                    if (interne::echec_de_reponse(erreur)) return faites;
                    throw;
                }
            }
            ++faites;
            --restantes;
            // Called outside the try block, so an exception thrown by the callback reaches the
            // caller and is not taken for a failed request.
            if (rappel) rappel(std::max(0, restantes));
        }
    }
    return faites;
}

SuiteStats::SuiteStats(std::unique_ptr<Parallele> pool, std::map<std::string, StatsEnAttente> f)
    : parallele(std::move(pool)), futurs(std::move(f)) {}

// The deadline is one instant shared by all the cards, so time spent waiting for one is no longer
// available to the next. Cards are matched by exact title; one whose title has changed since
// lancer_stats is skipped.
int SuiteStats::attendre(std::vector<Carte>& articles, std::optional<horloge::Monotone> echeance) {
    int obtenues = 0;
    for (Carte& carte : articles) {
        auto paire = futurs.find(carte.titre);
        if (paire != futurs.end())
            obtenues +=
                ranger_stats(carte, paire->second.modifications, paire->second.liens, echeance);
    }
    return obtenues;
}

void SuiteStats::fermer() {
    parallele->fermer();
}

// A value already on the card is neither waited for nor overwritten, so calling again only tries
// what is still missing. Returns from 0 to 2.
int ranger_stats(Carte& art, const std::optional<Resultat<Revisions>>& futur_modifications,
                 const std::optional<Resultat<std::int64_t>>& futur_liens,
                 std::optional<horloge::Monotone> echeance) {
    int obtenues = 0;
    if (futur_modifications && !art.nb_revisions) {
        if (auto revisions = attendre_resultat(futur_modifications, echeance)) {
            ecrire(art, *revisions);
            ++obtenues;
        }
    }
    if (futur_liens && !art.nb_liens_entrants) {
        if (auto liens = attendre_resultat(futur_liens, echeance)) {
            art.nb_liens_entrants = *liens;
            ++obtenues;
        }
    }
    return obtenues;
}

// Returns without waiting for the results. The pool moves into the SuiteStats, which keeps it
// alive until attendre collects them.
SuiteStats lancer_stats(const std::vector<Carte>& articles) {
    auto pool = std::make_unique<Parallele>(static_cast<double>(config::PAQUET_SIMULTANEES()),
                                            horloge::Secondes(config::PAQUET_ECART()));
    std::map<std::string, StatsEnAttente> futurs;
    for (const Carte& carte : articles) {
        StatsEnAttente paire = interne::soumettre_stats(*pool, carte);
        // Cards with nothing to request get no entry. When two cards share a title, the later pair
        // replaces the earlier one, and attendre uses it for both.
        if (paire.modifications || paire.liens) futurs.insert_or_assign(carte.titre, paire);
    }
    return SuiteStats(std::move(pool), std::move(futurs));
}

int completer_stats_rapide(std::vector<Carte>& articles,
                           std::optional<horloge::Monotone> echeance) {
    return en_parallele([&](Parallele& pool) {
        std::vector<StatsEnAttente> futurs;
        // Everything is submitted before the first wait; waiting inside this loop would run the
        // cards one by one. futurs[i] belongs to articles[i], so each card needs its pair, even an
        // empty one.
        for (const Carte& carte : articles) futurs.push_back(interne::soumettre_stats(pool, carte));
        int obtenues = 0;
        for (std::size_t i = 0; i < articles.size(); ++i)
            obtenues +=
                ranger_stats(articles[i], futurs[i].modifications, futurs[i].liens, echeance);
        return obtenues;
    });
}

namespace interne {

bool echec_de_reponse(const std::exception& erreur) {
    return dynamic_cast<const EchecRequete*>(&erreur) ||
           dynamic_cast<const ReponseMalformee*>(&erreur) ||
           dynamic_cast<const ValeurInvalide*>(&erreur) ||
           dynamic_cast<const nlohmann::json::exception*>(&erreur);
}

// The lambdas copy the title because they run later on the pool, when the caller's string may be
// gone. A statistic not asked for leaves its future empty, which ranger_stats skips.
StatsEnAttente soumettre_stats(Parallele& pool, const std::string& titre, bool modifications,
                               bool liens) {
    StatsEnAttente paire;
    if (modifications)
        paire.modifications =
            pool.soumettre([titre] { return nb_revisions(titre); }, Priorite::Statistiques);
    if (liens)
        paire.liens =
            pool.soumettre([titre] { return nb_liens_entrants(titre); }, Priorite::Statistiques);
    return paire;
}

StatsEnAttente soumettre_stats(Parallele& pool, const Carte& carte) {
    bool modifications = !carte.nb_revisions;
    bool liens = !carte.nb_liens_entrants;
    // The title is required only when something is missing: a complete card without a title passes
    // and gets an empty pair.
    if ((modifications || liens) && carte.titre.empty())
        throw Refus("carte sans titre : ses statistiques ne peuvent pas être demandées");
    return soumettre_stats(pool, carte.titre, modifications, liens);
}

}  // namespace interne

}  // namespace tessilombe::wikipedia
