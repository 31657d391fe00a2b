// La requête polie : le seul GET JSON du programme vers Wikipédia et Wikimedia.
//
// Une tentative suit l'un de trois chemins, d'après l'état du fil :
//   arrière-plan  le fil a un ModeArrierePlan : sa pause à lui, son crochet, puis le verrou
//                 réseau ; un ralentissement lève LimiteDebit, sans nouvelle tentative ;
//   parallèle     le fil a un EtatParallele dont l'arrêt n'est pas levé (et pas d'arrière-plan) :
//                 pas de verrou réseau, départs espacés de `ecart` pour tout le programme ;
//   série         tout le reste : une requête à la fois sous le verrou réseau, PAUSE après la
//                 dernière réponse. Au premier plan, un ralentissement fait attendre puis
//                 réessayer, MAX_ESSAIS fois en tout.
// Chaque requête envoyée est mesurée et journalisée ; seules les réponses autres que 429 et 503
// font bouger la latence.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "plateforme/console.hpp"
#include "tessilombe/api/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::api {

namespace {

constexpr double ATTENTE_IMPOSEE_MAX = 60.0;
constexpr double DELAI_MAX_PREMIER_PLAN = 60.0;
constexpr double DELAI_MAX_ARRIERE_PLAN = 3600.0;
constexpr std::size_t LONGUEUR_ADRESSE_MONTREE = 80;

bool est_ralentissement(long statut) {
    return statut == 429 || statut == 503;
}

// « Retry-After » en secondes (blancs et fraction admis). La forme date, un texte qui n'est pas
// un nombre, NaN et l'infini comptent comme absents ; un nombre négatif compte 0.
std::optional<double> lire_retry_after(const std::optional<std::string>& valeur) {
    if (!valeur) return std::nullopt;
    std::string_view texte = *valeur;
    if (!texte.empty() && texte.front() == '+') texte.remove_prefix(1);
    double delai = 0;
    auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), delai);
    if (erreur != std::errc{} || fin != texte.data() + texte.size() || !std::isfinite(delai))
        return std::nullopt;
    return std::max(0.0, delai);
}

// Envoie le GET, mesuré ; un échec réseau est compté, journalisé et relancé tel quel.
Reponse envoyer(const std::string& url, const Parametres& params, double& debut, double& fin) {
    debut = interne::maintenant();
    interne::requete_partie();
    try {
        Reponse reponse = interne::session().obtenir(url, params, interne::options_requete());
        fin = interne::maintenant();
        interne::requete_finie(fin - debut);
        return reponse;
    } catch (const EchecReseau& echec) {
        interne::requete_finie(interne::maintenant() - debut);
        interne::journal_erreur(
            "Wikipédia injoignable (" + echec.genre() +
            ") : " + std::string(unicode::premiers_points(url, LONGUEUR_ADRESSE_MONTREE)));
        throw;
    } catch (...) {
        interne::requete_finie(interne::maintenant() - debut);
        throw;
    }
}

Reponse tentative_serie(const std::string& url, const Parametres& params,
                        ModeArrierePlan* arriere) {
    if (arriere) {
        if (arriere->avant) arriere->avant();
        interne::dormir(arriere->pause - (interne::maintenant() - arriere->derniere));
    }
    std::lock_guard garde(interne::verrou_reseau());
    double pause = config::PAUSE();
    if (arriere && arriere->pause_reseau) pause = std::min(pause, *arriere->pause_reseau);
    interne::dormir(pause - (interne::maintenant() - interne::derniere_requete().load()));
    double debut = 0, fin = 0;
    Reponse reponse = envoyer(url, params, debut, fin);
    interne::derniere_requete() = fin;
    interne::journal_reseau(url, params, reponse.statut, fin - debut);
    if (!est_ralentissement(reponse.statut)) interne::mettre_a_jour_latence(fin - debut);
    return reponse;
}

Reponse tentative_parallele(const std::string& url, const Parametres& params,
                            const EtatParallele& etat) {
    {
        std::lock_guard garde(interne::verrou_departs());
        interne::dormir(etat.ecart - (interne::maintenant() - interne::dernier_depart().load()));
        interne::dernier_depart() = interne::maintenant();
    }
    double debut = 0, fin = 0;
    Reponse reponse = envoyer(url, params, debut, fin);
    std::lock_guard garde(interne::verrou_mesures());
    interne::derniere_requete() = fin;
    interne::journal_reseau(url, params, reponse.statut, fin - debut);
    if (!est_ralentissement(reponse.statut)) interne::mettre_a_jour_latence(fin - debut);
    return reponse;
}

void prevenir_ecouteur(double delai) {
    if (auto ecouteur = interne::ecouteur_ralentissement()) (*ecouteur)(delai);
}

// Réponse 429 ou 503 à la tentative `essai` : lève, ou attend avant la tentative suivante.
void ralentir(const Reponse& reponse, int essai, ModeArrierePlan* arriere,
              const EtatParallele* parallele) {
    double delai = lire_retry_after(reponse.entetes.valeur("Retry-After"))
                       .value_or(2.0 * std::ldexp(1.0, essai));
    delai = std::min(delai, arriere ? DELAI_MAX_ARRIERE_PLAN : DELAI_MAX_PREMIER_PLAN);
    std::string texte = interne::texte_delai(delai);

    if (parallele) {
        bool deja_arrete = parallele->arret->lever();
        if (parallele->travailleur) {
            interne::imposer_pause_jusqu_a(interne::maintenant() + delai);
            if (!deja_arrete) {
                interne::journal_logiciel(
                    "Wikipédia demande de ralentir : toutes les requêtes patientent " + texte +
                    " s");
                prevenir_ecouteur(delai);
            }
            throw LimiteParallele(delai);
        }
    }
    if (arriere) throw LimiteDebit(delai);

    interne::journal_logiciel("Wikipédia demande de ralentir : nouvelle tentative dans " + texte +
                              " s");
    plateforme::afficher_ligne("  (Wikipedia demande de ralentir : nouvelle tentative dans " +
                               texte + " s...)");
    prevenir_ecouteur(delai);
    interne::dormir(delai);
}

nlohmann::ordered_json decoder(const std::string& corps) {
    try {
        return nlohmann::ordered_json::parse(corps);
    } catch (const nlohmann::json::parse_error&) {
        throw ErreurDecodage("réponse illisible : ce n'est pas du JSON");
    }
}

nlohmann::ordered_json requete_sans_memoire(const std::string& url, const Parametres& params) {
    interne::session().definir_agent(agent());
    ModeArrierePlan* arriere = local().arriere;
    if (interne::refuse_par_lot()) {
        if (arriere) throw LimiteDebit(30, "importation en lot en cours");
        throw EchecRequete("une importation en lot est en cours : patiente jusqu'à sa fin");
    }
    int essais = arriere ? 1 : static_cast<int>(std::max<std::int64_t>(1, config::MAX_ESSAIS()));
    long statut_ralenti = 429;
    for (int essai = 0; essai < essais; ++essai) {
        if (!arriere) {
            double attente = interne::pause_imposee().load() - interne::maintenant();
            if (attente > 0) interne::dormir(std::min(attente, ATTENTE_IMPOSEE_MAX));
        }
        std::optional<EtatParallele> parallele = local().parallele;
        if (parallele && (parallele->arret->est_leve() || arriere)) parallele.reset();

        Reponse reponse = parallele ? tentative_parallele(url, params, *parallele)
                                    : tentative_serie(url, params, arriere);
        if (arriere) arriere->derniere = interne::maintenant();

        if (est_ralentissement(reponse.statut)) {
            statut_ralenti = reponse.statut;
            ralentir(reponse, essai, arriere, parallele ? &*parallele : nullptr);
            continue;
        }
        if (reponse.statut >= 400 && reponse.statut <= 599)
            throw ErreurHttp(reponse.statut, std::move(reponse.corps));
        return decoder(reponse.corps);
    }
    // Le message nomme le statut vraiment reçu en dernier (429 ou 503).
    throw EchecRequete("Wikipedia limite le débit (" + std::to_string(statut_ralenti) +
                       "). Réessaie dans quelques minutes.");
}

}  // namespace

nlohmann::ordered_json requete(const std::string& url, const Parametres& params) {
    ModeArrierePlan* arriere = local().arriere;
    if (!arriere) return requete_sans_memoire(url, params);
    try {
        return requete_sans_memoire(url, params);
    } catch (const EchecRequete&) {
        arriere->erreur = std::current_exception();
        throw;
    }
}

nlohmann::ordered_json appeler_api(const Parametres& params) {
    nlohmann::ordered_json reponse = requete(url_api(), params);
    if (reponse.is_object()) {
        auto query = reponse.find("query");
        if (query != reponse.end() && query->is_object()) {
            auto pages = query->find("pages");
            if (pages != query->end()) return *pages;
        }
    }
    return nlohmann::ordered_json::object();
}

}  // namespace tessilombe::api
