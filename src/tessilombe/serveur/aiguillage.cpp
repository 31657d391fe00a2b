// Aiguillage des requêtes du serveur local et ses portes, dans cet ordre :
//
//   POST : liste des chemins admis (404) → hôte et origine (403) → [/connexion] → session du
//          mode réseau → jeton de page X-Jeton (403) → refus des routes Wikipédia pendant une
//          importation en lot (409) → gestionnaire.
//   GET  : hôte et origine (403) → icône et page de connexion → session du mode réseau →
//          gestionnaire (404 sans route).
//
// L'hôte et l'origine arrêtent le « DNS rebinding » et les envois d'un autre site ; le jeton
// arrête les POST d'une page qui n'est pas la nôtre. Une exception qui sort d'un gestionnaire
// termine la requête sans réponse ; sauf connexion perdue ou délai, elle va au journal.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/secret.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::serveur {

namespace {

std::atomic<bool (*)()> importation_active{nullptr};

bool nom_de_boucle_locale(const std::string& nom) {
    return nom == "127.0.0.1" || nom == "localhost" || nom == "[::1]";
}

// Un seul en-tête Host ; hors mode réseau, un nom de la boucle locale avec notre port ; une
// origine annoncée doit être celle de l'hôte demandé.
bool hote_autorise(const Echange& echange) {
    const auto& requete = echange.requete();
    if (requete.nombre_entetes("Host") != 1) return false;
    std::string hote = *requete.entete("Host");
    std::string nom = acces::nom_hote(hote);
    if (nom.empty()) return false;
    if (!echange.serveur().reseau_ouvert) {
        if (!nom_de_boucle_locale(nom)) return false;
        if (std::string_view(hote).substr(nom.size()) !=
            ":" + std::to_string(echange.serveur().port)) {
            return false;
        }
    }
    auto origine = requete.entete("Origin");
    if (!origine) return true;
    if (http::egal_sans_casse(*origine, "http://" + hote)) return true;
    return echange.serveur().reseau_ouvert && http::egal_sans_casse(*origine, "https://" + hote);
}

// Vrai quand la requête peut passer ; sinon la réponse est partie.
bool porte_acces(Echange& echange) {
    if (!echange.serveur().reseau_ouvert) return true;
    if (acces::client_de_cet_ordinateur(echange.adresse_client(), echange.requete().entetes) ||
        acces::session_valide(echange.requete().entetes)) {
        return true;
    }
    if (echange.methode() == "GET" && !echange.chemin().starts_with("/api/")) {
        echange.repondre(303, "", TYPE_HTML, {{"Location", "/connexion"}});
    } else {
        echange.repondre(401, {{"erreur", "code d'accès requis"}});
    }
    return false;
}

const RoutePost* route_post(const Tables& tables, std::string_view chemin) {
    const auto& table = tables.post;
    auto trouvee = std::find_if(table.begin(), table.end(),
                                [&](const RoutePost& route) { return route.chemin == chemin; });
    return trouvee == table.end() ? nullptr : &*trouvee;
}

const RouteGet* route_get(const Tables& tables, std::string_view chemin) {
    const auto& table = tables.get;
    auto trouvee = std::find_if(table.begin(), table.end(), [&](const RouteGet& route) {
        return route.correspondance == Correspondance::Exacte ? route.chemin == chemin
                                                              : chemin.starts_with(route.chemin);
    });
    return trouvee == table.end() ? nullptr : &*trouvee;
}

void introuvable(Echange& echange) {
    echange.repondre(404, {{"erreur", "introuvable"}});
}

void aiguiller_post(Echange& echange, const Tables& tables) {
    const std::string& chemin = echange.chemin();
    const RoutePost* route = route_post(tables, chemin);
    if (!route) return introuvable(echange);
    if (!hote_autorise(echange)) return echange.repondre(403, {{"erreur", "hôte non autorisé"}});
    // La connexion se fait sans session ni jeton : c'est elle qui ouvre la session, et la page
    // qui l'envoie est un simple formulaire.
    if (chemin == "/connexion") return route->gestion(echange);
    if (!porte_acces(echange)) return;
    if (!jeton_valide(echange)) return echange.repondre(403, {{"erreur", "jeton invalide"}});
    auto actif = importation_active.load();
    if (actif && actif() &&
        std::find(ROUTES_RESEAU.begin(), ROUTES_RESEAU.end(), chemin) != ROUTES_RESEAU.end()) {
        return echange.repondre(
            409, {{"erreur",
                   "Une importation de cartes en lot est en cours : patiente jusqu'à sa fin (ou "
                   "interromps-la)."}});
    }
    route->gestion(echange);
}

void aiguiller_get(Echange& echange, const Tables& tables) {
    if (!hote_autorise(echange)) return echange.repondre(403, {{"erreur", "hôte non autorisé"}});
    const std::string& chemin = echange.chemin();
    const RouteGet* route = route_get(tables, chemin);
    bool sans_session = std::find(CHEMINS_SANS_SESSION.begin(), CHEMINS_SANS_SESSION.end(),
                                  chemin) != CHEMINS_SANS_SESSION.end();
    if (!sans_session && !porte_acces(echange)) return;
    if (!route) return introuvable(echange);
    route->gestion(echange);
}

// Connexion coupée, refusée, remise à zéro, ou délai : le navigateur est parti, rien à noter.
bool connexion_perdue(const std::system_error& erreur) {
    auto code = erreur.code();
    return code == std::errc::connection_reset || code == std::errc::broken_pipe ||
           code == std::errc::connection_refused || code == std::errc::connection_aborted ||
           code == std::errc::timed_out;
}

constexpr std::string_view ERREUR_IMPREVUE = "Erreur imprévue pendant une requête";

void traiter(http::Connexion& connexion, const ContexteServeur& contexte, const Tables& tables) {
    http::Requete requete;
    try {
        requete = connexion.lire_requete();
    } catch (const http::RequeteInvalide&) {
        connexion.ecrire_entete_reponse(400, {{"Content-Length", "0"}});
        return;
    } catch (const http::ConnexionPerdue&) {
        return;
    }
    Echange echange(connexion, std::move(requete), contexte);
    try {
        if (echange.methode() == "POST") {
            aiguiller_post(echange, tables);
        } else if (echange.methode() == "GET") {
            aiguiller_get(echange, tables);
        } else {
            echange.repondre(405, {{"erreur", "méthode non permise"}}, {{"Allow", "GET, POST"}});
        }
    } catch (const http::ConnexionPerdue&) {
    } catch (const std::system_error& erreur) {
        if (!connexion_perdue(erreur)) journal::erreur(ERREUR_IMPREVUE, erreur);
    } catch (const std::exception& erreur) {
        journal::erreur(ERREUR_IMPREVUE, erreur);
    } catch (...) {
        journal::erreur(ERREUR_IMPREVUE);
    }
}

class ServeurBeast final : public ServeurLocal {
  public:
    ServeurBeast(std::string jeton, const Options& options, Tables tables)
        : contexte_{std::move(jeton), options.reseau, 0},
          tables_(std::move(tables)),
          http_(options.reseau ? "0.0.0.0" : "127.0.0.1", options.premier_port,
                options.nombre_de_ports, limites(options),
                [this](http::Connexion& connexion) { traiter(connexion, contexte_, tables_); }) {
        contexte_.port = http_.port();
        acces::noter_port(contexte_.port);
    }

    std::uint16_t port() const override { return contexte_.port; }
    bool reseau() const override { return contexte_.reseau_ouvert; }
    void servir() override { http_.servir(); }
    void arreter() override { http_.arreter(); }

  private:
    static http::Limites limites(const Options& options) {
        http::Limites limites;
        limites.delai = options.delai;
        // Les gestionnaires bornent eux-mêmes leurs corps ; celui-ci ne sert que de garde-fou.
        limites.corps = 256 * 1024 * 1024;
        return limites;
    }

    ContexteServeur contexte_;
    Tables tables_;
    http::Serveur http_;
};

}  // namespace

bool jeton_valide(const Echange& echange) {
    std::string recu = echange.entete("X-Jeton");
    bool ascii = std::all_of(recu.begin(), recu.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return commun::egaux_temps_constant(recu, echange.jeton()) && ascii;
}

Options options_des_reglages() {
    Options options;
    options.reseau = acces::exige_code();
    options.premier_port = static_cast<std::uint16_t>(config::PORT_SERVEUR());
    return options;
}

std::unique_ptr<ServeurLocal> creer_serveur(std::string jeton, Options options) {
    return creer_serveur(std::move(jeton), options, tables_du_programme());
}

std::unique_ptr<ServeurLocal> creer_serveur(std::string jeton, Options options, Tables tables) {
    return std::make_unique<ServeurBeast>(std::move(jeton), options, std::move(tables));
}

void brancher_importation(bool (*actif)()) {
    importation_active = actif;
}

bool importation_en_cours() {
    auto actif = importation_active.load();
    return actif && actif();
}

}  // namespace tessilombe::serveur
