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
//
// Un hôte qui répond 429 ou 503 avec « Retry-After » est retenu jusqu'à la fin du délai pour tous
// les fils, pas seulement pour celui qui réessaie : au premier plan on l'attend (60 s au plus par
// tentative, comme la pause imposée), en arrière-plan la requête renonce sans partir. La retenue
// est posée avant que le verrou réseau ne soit rendu, et relue sous ce verrou : une requête série
// qui attendait le verrou ne part jamais juste après la réponse qui demandait d'attendre.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "plateforme/console.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using horloge::Monotone;
using horloge::Secondes;

constexpr Secondes ATTENTE_IMPOSEE_MAX{60.0};
constexpr Secondes DELAI_MAX_PREMIER_PLAN{60.0};
constexpr Secondes DELAI_MAX_ARRIERE_PLAN{3600.0};
constexpr std::size_t LONGUEUR_ADRESSE_MONTREE = 80;

bool est_ralentissement(long statut) {
    return statut == 429 || statut == 503;
}

// Hôte -> instant (horloge monotone) avant lequel aucune requête ne part chez lui ; son verrou
// n'est jamais tenu avec un autre.
using Retenues = commun::SousVerrou<std::map<std::string, Monotone>>;

Retenues& retenues() {
    static Retenues r;
    return r;
}

// L'hôte d'une adresse « https://hote[:port]/... », en minuscules.
std::string hote_de(std::string_view url) {
    auto debut = url.find("://");
    debut = debut == std::string_view::npos ? 0 : debut + 3;
    auto fin = url.find_first_of(":/?#", debut);
    std::string hote(url.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
    std::transform(hote.begin(), hote.end(), hote.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hote;
}

Secondes retenue_restante(const std::string& hote) {
    auto jusqu_a = retenues().verrouiller();
    auto it = jusqu_a->find(hote);
    return it == jusqu_a->end() ? Secondes::zero() : Secondes(it->second - horloge::monotone());
}

// « Retry-After » en secondes (blancs et fraction admis). La forme date, un texte qui n'est pas
// un nombre, NaN et l'infini comptent comme absents ; un nombre négatif compte 0.
std::optional<Secondes> lire_retry_after(const std::optional<std::string>& valeur) {
    if (!valeur) return std::nullopt;
    std::string_view texte = *valeur;
    if (!texte.empty() && texte.front() == '+') texte.remove_prefix(1);
    double delai = 0;
    auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), delai);
    if (erreur != std::errc{} || fin != texte.data() + texte.size() || !std::isfinite(delai))
        return std::nullopt;
    return Secondes(std::max(0.0, delai));
}

// Une réponse de ralentissement qui dit combien attendre retient son hôte d'autant (plafonné).
void retenir_si_demande(const std::string& url, const Reponse& reponse, bool arriere) {
    if (!est_ralentissement(reponse.statut)) return;
    auto delai = lire_retry_after(reponse.entetes.valeur("Retry-After"));
    if (!delai || *delai <= Secondes::zero()) return;
    const Monotone fin = horloge::monotone() +
                         horloge::en_nanosecondes(std::min(
                             *delai, arriere ? DELAI_MAX_ARRIERE_PLAN : DELAI_MAX_PREMIER_PLAN));
    auto jusqu_a = retenues().verrouiller();
    auto [place, nouvelle] = jusqu_a->try_emplace(hote_de(url), fin);
    if (!nouvelle) place->second = std::max(place->second, fin);
}

// En arrière-plan, un hôte retenu refuse la requête sans l'envoyer.
void refuser_si_retenu(const std::string& hote) {
    const Secondes reste = retenue_restante(hote);
    if (reste > Secondes::zero()) throw LimiteDebit(reste);
}

// Au premier plan, attend la fin de la retenue de l'hôte, sans dépasser `limite`.
void attendre_la_retenue(const std::string& hote, Monotone limite) {
    interne::dormir(std::min(retenue_restante(hote), Secondes(limite - horloge::monotone())));
}

// Vrai quand l'hôte est encore retenu et qu'on peut encore l'attendre.
bool encore_retenu(const std::string& hote, Monotone limite) {
    return retenue_restante(hote) > Secondes::zero() && horloge::monotone() < limite;
}

// Envoie le GET, mesuré ; un échec réseau est compté, noté dans `lignes` et relancé tel quel.
Reponse envoyer(const std::string& url, const Parametres& params, Monotone& debut, Monotone& fin,
                interne::LignesApresVerrou& lignes) {
    debut = horloge::monotone();
    interne::requete_partie();
    try {
        Reponse reponse = interne::session().obtenir(url, params, interne::options_requete());
        fin = horloge::monotone();
        interne::requete_finie(fin - debut);
        return reponse;
    } catch (const EchecReseau& echec) {
        interne::requete_finie(horloge::monotone() - debut);
        lignes.erreur("Wikipédia injoignable (" + echec.genre() + ") : " +
                      std::string(unicode::premiers_points(url, LONGUEUR_ADRESSE_MONTREE)));
        throw;
    } catch (...) {
        interne::requete_finie(horloge::monotone() - debut);
        throw;
    }
}

// Le verrou réseau, pris quand l'hôte n'est plus retenu (ou que l'attente permise est passée).
std::unique_lock<std::mutex> prendre_le_reseau(const std::string& hote, ModeArrierePlan* arriere) {
    const Monotone limite = horloge::monotone() + horloge::en_nanosecondes(ATTENTE_IMPOSEE_MAX);
    for (;;) {
        std::unique_lock garde(interne::verrou_reseau());
        if (!encore_retenu(hote, limite)) return garde;
        garde.unlock();
        if (arriere) refuser_si_retenu(hote);
        attendre_la_retenue(hote, limite);
    }
}

// Le verrou réseau, la pause faite.
std::unique_lock<std::mutex> prendre_pour_envoyer(const std::string& hote,
                                                  ModeArrierePlan* arriere) {
    Secondes pause(config::PAUSE());
    if (arriere && arriere->pause_reseau) pause = std::min(pause, *arriere->pause_reseau);
    auto garde = prendre_le_reseau(hote, arriere);
    interne::attendre_la_pause(pause);
    return garde;
}

Reponse tentative_serie(const std::string& url, const Parametres& params,
                        ModeArrierePlan* arriere) {
    const std::string hote = hote_de(url);
    if (arriere) {
        refuser_si_retenu(hote);  // avant le crochet : une requête refusée ne compte nulle part
        if (arriere->avant) arriere->avant();
        interne::dormir(arriere->pause - (horloge::monotone() - arriere->derniere));
    }
    // Une requête à la fois vers Wikipédia : le verrou couvre la pause et l'échange ; ses lignes
    // de journal s'écrivent après lui.
    interne::LignesApresVerrou lignes;
    auto garde = prendre_pour_envoyer(hote, arriere);
    Monotone debut, fin;
    Reponse reponse = envoyer(url, params, debut, fin, lignes);
    retenir_si_demande(url, reponse, arriere != nullptr);
    interne::noter_reponse(fin);
    lignes.reseau(url, params, reponse.statut, fin - debut);
    if (!est_ralentissement(reponse.statut)) interne::mettre_a_jour_latence(fin - debut);
    return reponse;
}

Reponse tentative_parallele(const std::string& url, const Parametres& params,
                            const EtatParallele& etat) {
    const std::string hote = hote_de(url);
    const Monotone limite = horloge::monotone() + horloge::en_nanosecondes(ATTENTE_IMPOSEE_MAX);
    for (;;) {
        std::unique_lock garde(interne::verrou_departs());
        if (encore_retenu(hote, limite)) {
            garde.unlock();
            attendre_la_retenue(hote, limite);
            continue;
        }
        interne::dormir(etat.ecart -
                        (horloge::monotone() - interne::lu(interne::dernier_depart())));
        interne::dernier_depart().ecrire(horloge::monotone());
        break;
    }
    interne::LignesApresVerrou lignes;
    Monotone debut, fin;
    Reponse reponse = envoyer(url, params, debut, fin, lignes);
    retenir_si_demande(url, reponse, false);
    interne::noter_reponse(fin);
    lignes.reseau(url, params, reponse.statut, fin - debut);
    if (!est_ralentissement(reponse.statut)) interne::mettre_a_jour_latence(fin - debut);
    return reponse;
}

void prevenir_ecouteur(Secondes delai) {
    if (auto ecouteur = interne::ecouteur_ralentissement()) (*ecouteur)(delai);
}

// Réponse 429 ou 503 à la tentative `essai` : lève, ou attend avant la tentative suivante.
void ralentir(const Reponse& reponse, int essai, ModeArrierePlan* arriere,
              const EtatParallele* parallele) {
    Secondes delai = lire_retry_after(reponse.entetes.valeur("Retry-After"))
                         .value_or(Secondes(2.0 * std::ldexp(1.0, essai)));
    delai = std::min(delai, arriere ? DELAI_MAX_ARRIERE_PLAN : DELAI_MAX_PREMIER_PLAN);
    std::string texte = interne::texte_delai(delai);

    if (parallele) {
        bool deja_arrete = parallele->arret->lever();
        if (parallele->travailleur) {
            interne::imposer_pause_jusqu_a(horloge::monotone() + horloge::en_nanosecondes(delai));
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
    if (interne::requetes_coupees()) throw EchecRequete("arrêt du programme en cours");
    interne::session().definir_agent(agent());
    ModeArrierePlan* arriere = local().arriere;
    if (interne::refuse_par_lot()) {
        if (arriere) throw LimiteDebit(std::chrono::seconds(30), "importation en lot en cours");
        throw EchecRequete("une importation en lot est en cours : patiente jusqu'à sa fin");
    }
    int essais = arriere ? 1 : static_cast<int>(std::max<std::int64_t>(1, config::MAX_ESSAIS()));
    long statut_ralenti = 429;
    for (int essai = 0; essai < essais; ++essai) {
        if (!arriere) {
            const Secondes attente = interne::lu(interne::pause_imposee()) - horloge::monotone();
            if (attente > Secondes::zero()) interne::dormir(std::min(attente, ATTENTE_IMPOSEE_MAX));
        }
        std::optional<EtatParallele> parallele = local().parallele;
        if (parallele && (parallele->arret->est_leve() || arriere)) parallele.reset();

        Reponse reponse = parallele ? tentative_parallele(url, params, *parallele)
                                    : tentative_serie(url, params, arriere);
        if (arriere) arriere->derniere = horloge::monotone();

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

namespace interne {

void oublier_retenues() {
    auto jusqu_a = retenues().verrouiller();
    jusqu_a->clear();
}

}  // namespace interne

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

}  // namespace tessilombe::wikipedia
