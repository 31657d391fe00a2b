// Aiguillage des requêtes du serveur local et ses portes, dans cet ordre :
//
//   POST : liste des chemins admis (404) → hôte et origine (403) → session du mode réseau (sauf
//          SansSession) → jeton de page X-Jeton (403, sauf SansJeton) → refus des routes
//          Wikipédia pendant une importation en lot (409) → réglage avancé (403) → délai propre
//          de la route → place d'un envoi (503 quand les places de son genre sont prises) →
//          cycle de la requête, et 409 pendant une restauration sauf SansEcriture →
//          gestionnaire.
//   GET  : hôte et origine (403) → session du mode réseau (sauf SansSession : icône, page de
//          connexion) → 404 sans route → jeton de page quand la ligne le demande (403) →
//          réglage avancé (403) → délai propre → cycle de la requête → gestionnaire ; sous la
//          musique, une page (Porte::Page) ouverte comme document entier se construit sans
//          prendre l'accueil du lancement, et seule sa réponse 200 en HTML part remplacée par la
//          page du lecteur.
//
// Avant tout cela, sur la boucle du serveur HTTP, le corps d'un POST qui passe déjà ces portes
// est lu sans occuper de fil (preparer) ; celui d'une requête qu'elles refusent n'est jamais lu.
//
// L'hôte et l'origine arrêtent le « DNS rebinding » et les envois d'un autre site ; le jeton
// arrête les POST d'une page qui n'est pas la nôtre. Les exceptions des gestionnaires s'arrêtent
// ici, et seulement ici : elles reçoivent encore leur réponse tant que l'en-tête n'est pas parti.
// Portes et gestionnaires rendent leur réponse ; seul l'aiguillage l'envoie (Echange::envoyer).
// Un Refus répond son statut, sa phrase et ses membres en plus, sans rien noter : c'est une
// réponse prévue, sauf un refus 500, noté comme une panne. Un échec du stockage (EchecStockage,
// posé par serveur::travailler) répond 500 avec son préfixe, en JSON ; toute autre exception 500 «
// erreur interne : » (JSON pour /api/, une courte page sinon) ; ces deux-là laissent une ligne au
// journal. Après l'en-tête, la connexion se termine, rien de plus ; une connexion perdue ne dit
// rien.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <optional>
#include <system_error>

#include "tessilombe/acces.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/essais.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

namespace {

std::atomic<bool (*)()> importation_active{nullptr};

// Les places des envois, genre par genre, huit en tout (un quart des fils de requête) : des
// envois lents, ou qui attendent leur tour de décodage, laissent toujours de quoi servir les pages
// et l'état du paquet, et un genre qui prend toutes ses places n'en prend aucune aux autres. Une
// archive se lit sur son fil tant qu'elle arrive ; les autres envois ne prennent leur place
// qu'une fois leur corps lu par la boucle.
struct PlacesDuGenre {
    Porte genre;
    int places;
};
constexpr PlacesDuGenre PLACES_ENVOIS[] = {
    {Porte::EnvoiSauvegarde, 2}, {Porte::EnvoiSon, 1},    {Porte::EnvoiPhoto, 1},
    {Porte::EnvoiImage, 2},      {Porte::EnvoiExport, 2},
};
constexpr int ENVOIS_SIMULTANES = [] {
    int total = 0;
    for (const auto& genre : PLACES_ENVOIS) total += genre.places;
    return total;
}();
static_assert(ENVOIS_SIMULTANES == static_cast<int>(http::Limites{}.fils / 4));
std::atomic<int> envois_en_cours[std::size(PLACES_ENVOIS)];

// L'indice du genre d'envoi de la ligne, ou rien pour une route qui n'est pas un envoi.
std::optional<std::size_t> genre_d_envoi(Porte portes) {
    for (std::size_t i = 0; i < std::size(PLACES_ENVOIS); ++i)
        if (contient(portes, PLACES_ENVOIS[i].genre)) return i;
    return std::nullopt;
}

// La place d'un envoi pour la durée de son gestionnaire ; sans place libre dans son genre, un
// refus tout de suite, sans lire le corps.
class PlaceEnvoi {
  public:
    explicit PlaceEnvoi(const Route& route) : genre_(genre_d_envoi(route.portes)) {
        if (!genre_) return;
        auto& en_cours = envois_en_cours[*genre_];
        int pris = en_cours.load();
        do {
            if (pris >= PLACES_ENVOIS[*genre_].places)
                throw Refus("Trop d'envois en cours : réessaie dans un instant.", 503);
        } while (!en_cours.compare_exchange_weak(pris, pris + 1));
    }
    ~PlaceEnvoi() {
        if (genre_) --envois_en_cours[*genre_];
    }
    PlaceEnvoi(const PlaceEnvoi&) = delete;
    PlaceEnvoi& operator=(const PlaceEnvoi&) = delete;

  private:
    std::optional<std::size_t> genre_;
};

// L'échange sur la connexion acceptée par le serveur HTTP.
class TransportConnexion final : public Transport {
  public:
    explicit TransportConnexion(http::Connexion& connexion) : connexion_(connexion) {}
    std::size_t lire(char* tampon, std::size_t taille) override {
        return connexion_.lire(tampon, taille);
    }
    std::string lire_corps(std::size_t longueur) override {
        return connexion_.lire_corps(longueur);
    }
    void ecrire(std::string_view octets) override { connexion_.ecrire(octets); }
    void ecrire_entete_reponse(int statut, const http::Entetes& entetes) override {
        connexion_.ecrire_entete_reponse(statut, entetes);
    }
    std::string adresse_distante() const override { return connexion_.adresse_distante(); }
    bool client_parti() override { return connexion_.fermee_par_le_client(); }
    void prolonger_delai(std::chrono::milliseconds delai) override {
        connexion_.prolonger_delai(delai);
    }

  private:
    http::Connexion& connexion_;
};

bool nom_de_boucle_locale(const std::string& nom) {
    return nom == "127.0.0.1" || nom == "localhost" || nom == "[::1]";
}

// Un seul en-tête Host ; hors mode réseau, un nom de la boucle locale avec notre port ; une
// origine annoncée doit être celle de l'hôte demandé.
bool hote_autorise(const http::Requete& requete, const ContexteServeur& serveur) {
    if (requete.nombre_entetes("Host") != 1) return false;
    std::string hote = *requete.entete("Host");
    std::string nom = acces::nom_hote(hote);
    if (nom.empty()) return false;
    if (!serveur.reseau_ouvert) {
        if (!nom_de_boucle_locale(nom)) return false;
        const std::string_view port = std::string_view(hote).substr(nom.size());
        if (!port.starts_with(':') || port.substr(1) != std::to_string(serveur.port)) {
            return false;
        }
    }
    auto origine = requete.entete("Origin");
    if (!origine) return true;
    if (http::egal_sans_casse(*origine, "http://" + hote)) return true;
    return serveur.reseau_ouvert && http::egal_sans_casse(*origine, "https://" + hote);
}

bool hote_autorise(const Echange& echange) {
    return hote_autorise(echange.requete(), echange.serveur());
}

bool session_admise(const http::Requete& requete, const std::string& adresse,
                    const ContexteServeur& serveur) {
    return !serveur.reseau_ouvert || acces::client_de_cet_ordinateur(adresse, requete.entetes) ||
           acces::session_valide(requete.entetes);
}

// L'époque du jeton X-Jeton reçu (jeton.cpp), rien quand il ne passe pas.
std::optional<std::uint64_t> epoque_du_jeton_recu(const http::Requete& requete,
                                                  const ContexteServeur& serveur) {
    return epoque_du_jeton(requete.entete("X-Jeton").value_or(""), serveur);
}

// Le refus d'une porte ; rien quand la requête passe.
using RefusDePorte = std::optional<Reponse>;

RefusDePorte refus_json(int statut, std::string phrase) {
    return Reponse::json(statut, {{"erreur", std::move(phrase)}});
}

// Rien quand la requête passe la session du mode réseau.
RefusDePorte porte_acces(const Echange& echange) {
    if (session_admise(echange.requete(), echange.adresse_client(), echange.serveur()))
        return std::nullopt;
    if (echange.methode() == "GET" && !echange.chemin().starts_with("/api/"))
        return Reponse::redirection("/connexion");
    return refus_json(401, "code d'accès requis");
}

Reponse introuvable() {
    return Reponse::json(404, {{"erreur", "introuvable"}});
}

RefusDePorte jeton_invalide() {
    return refus_json(403, "jeton invalide");
}

bool jeton_de_l_adresse_valide(const Echange& echange) {
    std::string recu = parametre(echange.parametres(), "jeton").value_or("");
    return epoque_du_jeton(recu, echange.serveur()).has_value();
}

// `recuperer=1` : la variante d'un GET qui consomme un état (le résultat d'un paquet ouvert).
bool recuperation_demandee(const Echange& echange) {
    auto parametres = echange.parametres();
    auto valeurs = parametres.find("recuperer");
    return valeurs != parametres.end() && !valeurs->second.empty() &&
           valeurs->second.front() == "1";
}

// Les portes d'une ligne trouvée, après l'hôte et la session ; rien quand la requête passe.
RefusDePorte portes_de_la_route(Echange& echange, const Route& route) {
    const bool jeton_exige = route.methode == Methode::Post
                                 ? !contient(route.portes, Porte::SansJeton)
                                 : contient(route.portes, Porte::Jeton);
    if (jeton_exige && !jeton_valide(echange)) return jeton_invalide();
    if (contient(route.portes, Porte::Wikipedia) && importation_en_cours()) {
        return refus_json(409,
                          "Une importation de cartes en lot est en cours : patiente jusqu'à sa fin "
                          "(ou interromps-la).");
    }
    // Toujours en JSON, comme les autres portes, quel que soit le chemin.
    if (contient(route.portes, Porte::Avance) && !echange.avance_visible())
        return refus_json(403, std::string(AVANCE_RESERVE));
    if (contient(route.portes, Porte::JetonAdresse) && !jeton_de_l_adresse_valide(echange))
        return jeton_invalide();
    if (contient(route.portes, Porte::JetonPourRecuperer) && recuperation_demandee(echange) &&
        !jeton_valide(echange))
        return jeton_invalide();
    // Le délai propre d'une route ne va qu'à une requête admise : un inconnu ne garde pas un fil.
    const auto delai = delai_de_la_requete(route, echange.longueur());
    if (delai.count() > 0) echange.prolonger_delai(delai);
    return std::nullopt;
}

// Le cycle de la requête, ouvert quand elle est admise : l'époque de ce qu'elle lira. Une ligne
// qui écrit reçoit le 409 tout de suite pendant une restauration (son cycle est mort) ; admise,
// elle ne tient rien de plus que son cycle : chacune de ses écritures prend le droit le temps de
// se faire, jamais pendant la lecture d'un corps ni une réponse en flux. Son jeton doit être celui
// de l'époque de son cycle : une page d'avant une restauration, dont le jeton a passé la porte
// juste avant que la restauration ne finisse, n'écrit pas dans la collection restaurée, elle est
// priée de se recharger.
RefusDePorte porte_ecriture(const Echange& echange, const Route& route,
                            std::optional<base::CycleDeRequete>& cycle) {
    cycle.emplace(ecrit(route));
    if (!ecrit(route)) return std::nullopt;
    if (!cycle->vivant()) return refus_json(409, std::string(base::ECRITURE_PENDANT_RESTAURATION));
    if (!contient(route.portes, Porte::SansJeton) &&
        epoque_du_jeton_recu(echange.requete(), echange.serveur()) !=
            base::epoque_de_ce_fil().numero())
        return jeton_invalide();
    return std::nullopt;
}

Reponse reponse_post(Echange& echange, const TableRoutes& routes, const Route*& route,
                     std::optional<base::CycleDeRequete>& cycle) {
    route = routes.trouver(Methode::Post, echange.chemin());
    if (!route) return introuvable();
    if (!hote_autorise(echange)) return Reponse::json(403, {{"erreur", "hôte non autorisé"}});
    if (!contient(route->portes, Porte::SansSession))
        if (auto refus = porte_acces(echange)) return std::move(*refus);
    if (auto refus = portes_de_la_route(echange, *route)) return std::move(*refus);
    PlaceEnvoi place(*route);
    if (auto refus = porte_ecriture(echange, *route, cycle)) return std::move(*refus);
    return route->gestion(echange);
}

// Sous la musique, la page ouverte comme document entier se construit sans prendre l'accueil du
// lancement : remplacée par la page du lecteur, personne ne la voit, et la page du cadre le
// prendra. Seule une page 200 est remplacée ; un refus, un renvoi, un JSON partent tels quels, et
// l'accueil qu'ils montrent est alors consommé.
Reponse page_sous_le_lecteur(Echange& echange, Gestion gestion) {
    identite::SansConsommerAccueil garde;
    Reponse reponse = gestion(echange);
    if (reponse.statut() == 200 && reponse.genre() == Reponse::Genre::Octets &&
        reponse.type().starts_with("text/html"))
        return echange.page_du_lecteur();
    garde.garder();
    return reponse;
}

Reponse reponse_get(Echange& echange, const TableRoutes& routes, const Route*& route,
                    std::optional<base::CycleDeRequete>& cycle) {
    if (!hote_autorise(echange)) return Reponse::json(403, {{"erreur", "hôte non autorisé"}});
    route = routes.trouver(Methode::Get, echange.chemin());
    // Sans ligne, la session passe avant le 404 : un visiteur sans code n'apprend rien des chemins.
    bool sans_session = route && contient(route->portes, Porte::SansSession);
    if (!sans_session)
        if (auto refus = porte_acces(echange)) return std::move(*refus);
    if (!route) return introuvable();
    if (auto refus = portes_de_la_route(echange, *route)) return std::move(*refus);
    cycle.emplace(false);
    if (contient(route->portes, Porte::Page) && echange.sous_le_lecteur())
        return page_sous_le_lecteur(echange, route->gestion);
    return route->gestion(echange);
}

Reponse reponse_a(Echange& echange, const TableRoutes& routes, const Route*& route,
                  std::optional<base::CycleDeRequete>& cycle) {
    if (echange.methode() == "POST") return reponse_post(echange, routes, route, cycle);
    if (echange.methode() == "GET") return reponse_get(echange, routes, route, cycle);
    return Reponse::json(405, {{"erreur", "méthode non permise"}}, {{"Allow", "GET, POST"}});
}

// Connexion coupée, refusée, remise à zéro, ou délai : le navigateur est parti, rien à noter.
bool connexion_perdue(const std::system_error& erreur) {
    auto code = erreur.code();
    return code == std::errc::connection_reset || code == std::errc::broken_pipe ||
           code == std::errc::connection_refused || code == std::errc::connection_aborted ||
           code == std::errc::timed_out;
}

// La réponse d'une exception sortie d'un gestionnaire : JSON sous /api/ et pour une route
// EchecsJson, une courte page sinon.
Reponse reponse_d_echec(const Echange& echange, const Route* route, int statut,
                        const nlohmann::ordered_json& corps) {
    if (echange.chemin().starts_with("/api/") ||
        (route && contient(route->portes, Porte::EchecsJson)))
        return Reponse::json(statut, corps);
    return Reponse::page(page_d_erreur(corps.value("erreur", ""), statut), statut);
}

// Un refus 500 dit une panne du programme (une clé illisible...) : sa cause va au journal, ou
// sur la console quand il est éteint. Les autres refus sont des réponses prévues.
void noter_refus_en_panne(const Refus& refus) {
    if (refus.statut() == 500) journal::panne(ERREUR_IMPREVUE, refus);
}

// Une exception imprévue : sa cause au journal, ou sur la console quand il est éteint, puis 500.
Reponse erreur_interne(const Echange& echange, const Route* route, const std::exception& erreur) {
    journal::panne(ERREUR_IMPREVUE, erreur);
    return reponse_d_echec(echange, route, 500,
                           {{"erreur", std::string(PREFIXE_ERREUR_INTERNE) + erreur.what()}});
}

}  // namespace

void aiguiller(Echange& echange, const TableRoutes& routes) {
    const Route* route = nullptr;
    // Jusqu'à la fin de la réponse : une réponse en flux écrit encore après le gestionnaire.
    std::optional<base::CycleDeRequete> cycle;
    // Une exception reçoit encore sa réponse tant que l'en-tête n'est pas parti : le navigateur ne
    // reste jamais sans réponse. Après l'en-tête, la connexion finit là ; un navigateur parti
    // entre-temps n'attend plus rien.
    auto repondre_a_l_echec = [&echange](const Reponse& reponse) {
        if (echange.entete_envoye()) return;
        try {
            echange.envoyer(reponse);
        } catch (const std::exception&) {
        }
    };
    try {
        echange.envoyer(reponse_a(echange, routes, route, cycle));
    } catch (const http::ConnexionPerdue&) {
    } catch (const Refus& refus) {
        noter_refus_en_panne(refus);
        repondre_a_l_echec(reponse_d_echec(echange, route, refus.statut(), refus.corps()));
    } catch (const EchecStockage& echec) {
        noter(echec);
        repondre_a_l_echec(Reponse::json(500, {{"erreur", echec.what()}}));
    } catch (const std::system_error& erreur) {
        if (connexion_perdue(erreur)) return;
        repondre_a_l_echec(erreur_interne(echange, route, erreur));
    } catch (const std::exception& erreur) {
        repondre_a_l_echec(erreur_interne(echange, route, erreur));
    } catch (...) {
        journal::panne(ERREUR_IMPREVUE);
        repondre_a_l_echec(reponse_d_echec(echange, route, 500, {{"erreur", "erreur interne"}}));
    }
}

namespace {

// Les petits corps qu'une ligne n'a pas à déclarer (ceux des routes JSON) : la boucle les lit
// d'avance comme les plus grands que sa ligne admet.
constexpr std::size_t CORPS_COURTS = http::Limites{}.prelecture;

// Sur une boucle du serveur HTTP, la tête seule reçue : le corps d'un POST est lu d'avance, jusqu'à
// la taille de sa ligne (ou CORPS_COURTS), seulement quand la requête passe déjà les portes (hôte,
// session, jeton, importation en lot, réglage avancé, restauration pour une route qui écrit), que
// le gestionnaire revérifie ensuite. Un inconnu n'y gagne ni un fil ni de la mémoire, même pour un
// petit corps : son fil le refuse sans le lire. Les corps des routes qui ne sont pas des envois
// ont leur propre part de la prélecture : des envois lents ne les renvoient jamais aux fils de
// requête. Une requête admise qui ne tient aucun droit (ni jeton ni session : la connexion) n'a
// que le corps que déclare sa ligne, sur la petite part des requêtes sans droit : une inondation
// de connexions ne prend rien aux enregistrements de l'utilisateur. En mode réseau, les autres
// appareils partagent chaque part par adresse.
http::LectureCorps preparer(const http::Requete& requete, const std::string& adresse,
                            const ContexteServeur& contexte, const TableRoutes& routes) {
    if (requete.methode != "POST") return {};
    const Route* route = routes.trouver(Methode::Post, requete.chemin);
    if (!route) return {};
    const bool jeton = epoque_du_jeton_recu(requete, contexte).has_value();
    const bool admise =
        hote_autorise(requete, contexte) &&
        (contient(route->portes, Porte::SansSession) ||
         session_admise(requete, adresse, contexte)) &&
        (contient(route->portes, Porte::SansJeton) || jeton) &&
        !(contient(route->portes, Porte::Wikipedia) && importation_en_cours()) &&
        !(contient(route->portes, Porte::Avance) && !avance_permise(adresse, requete.entetes)) &&
        !(ecrit(*route) && base::ecritures_suspendues());
    if (!admise) return {};
    const bool droit = jeton || (contexte.reseau_ouvert && acces::session_valide(requete.entetes));
    const bool court = !contient(route->portes, Porte::Envoi);
    return {droit ? std::max(route->corps, CORPS_COURTS) : route->corps,
            delai_de_la_requete(*route, longueur_annoncee(requete)), court, court && !droit,
            court && contexte.reseau_ouvert &&
                !acces::client_de_cet_ordinateur(adresse, requete.entetes)};
}

void traiter(http::Connexion& connexion, const ContexteServeur& contexte,
             const TableRoutes& routes) {
    http::Requete requete;
    try {
        requete = connexion.lire_requete();
    } catch (const http::RequeteInvalide&) {
        connexion.ecrire_entete_reponse(400, {{"Content-Length", "0"}});
        return;
    } catch (const http::ConnexionPerdue&) {
        return;
    }
    TransportConnexion transport(connexion);
    Echange echange(transport, std::move(requete), contexte);
    aiguiller(echange, routes);
}

class ServeurBeast final : public ServeurLocal {
  public:
    ServeurBeast(std::string jeton, const Options& options, TableRoutes routes)
        : contexte_{std::move(jeton), options.reseau, 0, base::epoque_des_ecritures()},
          routes_(std::move(routes)),
          http_(
              options.reseau ? "0.0.0.0" : "127.0.0.1", options.premier_port,
              options.nombre_de_ports, limites(options),
              [this](http::Connexion& connexion) { traiter(connexion, contexte_, routes_); },
              [this](const http::Requete& requete, const std::string& adresse) {
                  return preparer(requete, adresse, contexte_, routes_);
              }) {
        contexte_.port = http_.port();
        acces::noter_port(contexte_.port);
    }

    std::uint16_t port() const override { return contexte_.port; }
    bool reseau() const override { return contexte_.reseau_ouvert; }
    const ContexteServeur& contexte() const { return contexte_; }
    void servir() override { http_.servir(); }
    void arreter() override { http_.arreter(); }
    void fermer(std::chrono::milliseconds delai) override { http_.fermer(delai); }

  private:
    static http::Limites limites(const Options& options) {
        http::Limites limites;
        limites.produit = PRODUIT;
        limites.delai = options.delai;
        // Les gestionnaires bornent eux-mêmes leurs corps ; celui-ci ne sert que de garde-fou.
        limites.corps = 256 * 1024 * 1024;
        limites.debit_minimum = DEBIT_MINIMUM;
        limites.grace_debit = options.grace_debit;
        limites.fenetre_debit = options.fenetre_debit;
        limites.connexions = options.connexions;
        limites.prelecture_courts = options.prelecture_courts;
        limites.prelecture_sans_droit = options.prelecture_sans_droit;
        return limites;
    }

    ContexteServeur contexte_;
    TableRoutes routes_;
    http::Serveur http_;
};

}  // namespace

void servir(Echange& echange, const Gestion& gestion) {
    echange.envoyer(gestion(echange));
}

bool jeton_valide(const Echange& echange) {
    return epoque_du_jeton_recu(echange.requete(), echange.serveur()).has_value();
}

Options options_des_reglages() {
    Options options;
    options.reseau = acces::exige_code();
    options.premier_port = static_cast<std::uint16_t>(config::PORT_SERVEUR());
    return options;
}

std::unique_ptr<ServeurLocal> creer_serveur(std::string jeton, Options options,
                                            TableRoutes routes) {
    return std::make_unique<ServeurBeast>(std::move(jeton), options, std::move(routes));
}

std::string essais::jeton_de_page(const ServeurLocal& serveur) {
    return serveur::jeton_de_page(dynamic_cast<const ServeurBeast&>(serveur).contexte());
}

void brancher_importation(bool (*actif)()) {
    importation_active = actif;
}

bool importation_en_cours() {
    auto actif = importation_active.load();
    return actif && actif();
}

}  // namespace tessilombe::serveur
