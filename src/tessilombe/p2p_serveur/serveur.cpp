// Cœur du serveur de pairs : une seconde instance du serveur HTTP du programme, avec ses limites,
// son admission et sa signature. Toute la requête (tête, et un corps annoncé jusqu'à CORPS_MAX)
// arrive sous un seul délai avant que le traitement commence : un pair qui envoie goutte à goutte
// n'occupe ni fil ni place, il est coupé sans réponse à l'échéance.
//
// Admission d'un GET ou d'un POST, dans cet ordre ; chaque refus répond et s'arrête :
//
// clang-format off
//   cible > 600 octets ──► 414, signé si le nonce est valide
//   nonce absent ou mal formé ──► 400, jamais signé
//   aucune des 8 places libre (prise sans attendre) ──► 503, signé
//   seau des requêtes vide (la place est rendue d'abord) ──► 429, signé
//   admise : les portes de la ligne (seau des annonces 429, longueur du corps 411 et 413), puis
//   la route répond, signé ; la place est rendue à la fin, quelle qu'elle soit
// clang-format on
//
// Un RefusDuNoeud levé par une porte ou une route répond son statut et sa phrase, comme un Refus
// au serveur local ; un refus du propriétaire 403 {"refus": ...} ; toute autre erreur d'un GET
// 500 « erreur du nœud », sans rien noter ; un POST qui échoue hors de ses refus finit sans
// réponse.
//
// PUT, DELETE, PATCH, OPTIONS et HEAD reçoivent 405 sans passer l'admission. Le serveur ne garde
// aucun nonce : c'est au visiteur de vérifier que la réponse est signée sur le sien. Rien n'est
// journalisé ici : ni les requêtes, ni les têtes illisibles, ni les délais dépassés.
#include <array>
#include <optional>
#include <semaphore>
#include <stdexcept>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/p2p_serveur/interne.hpp"
#include "tessilombe/partage.hpp"

namespace tessilombe::p2p_serveur {

namespace {

constexpr std::array<std::string_view, 5> METHODES_REFUSEES = {"PUT", "DELETE", "PATCH", "OPTIONS",
                                                               "HEAD"};
// Connexions ouvertes au plus (une connexion qui attend ne coûte qu'un descripteur et quelques Kio
// à la boucle ; au plafond, la plus ancienne qui n'a pas livré sa requête fait place) et fils du
// serveur : de quoi répondre à la fois aux 8 requêtes admises et aux refus immédiats.
constexpr std::size_t CONNEXIONS_MAX = 2048;
constexpr std::size_t FILS = 2 * SIMULTANES_MAX;
constexpr int FILE_ATTENTE = 32;

bool nonce_valide(std::string_view valeur) {
    return valeur.size() == 32 &&
           valeur.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

using Semaphore = std::counting_semaphore<SIMULTANES_MAX>;

// Une place prise sans attendre, rendue une seule fois : à la fin de la requête ou avant le 429.
class Place {
  public:
    explicit Place(Semaphore& semaphore) : semaphore_(semaphore), prise_(semaphore.try_acquire()) {}
    ~Place() { rendre(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    explicit operator bool() const { return prise_; }
    void rendre() {
        if (prise_) semaphore_.release();
        prise_ = false;
    }

  private:
    Semaphore& semaphore_;
    bool prise_;
};

// Les portes de la ligne, après l'admission ; un refus lève RefusDuNoeud.
void passer_les_portes(const Route& route, Demande& demande) {
    if (contient(route.portes, Porte::Annonces) && !demande.contexte.annonces.autoriser())
        throw RefusDuNoeud("trop d'annonces", 429);
    if (route.corps > 0) {
        // Un entier décimal, signe et blancs autour permis ; trop grand, il reste au-delà de la
        // borne.
        const auto longueur = commun::entier_decimal_borne(
            commun::sans_blancs_ascii(demande.requete.entete("Content-Length").value_or("")),
            commun::Signe::Permis);
        if (!longueur) throw RefusDuNoeud("longueur attendue", 411);
        if (*longueur < 1 || *longueur > static_cast<std::int64_t>(route.corps))
            throw RefusDuNoeud("corps trop gros", 413);
        demande.longueur = static_cast<std::size_t>(*longueur);
    }
    if (route.delai.count() > 0) demande.connexion.prolonger_delai(route.delai);
}

// Ce qui part vers le pair : le statut, le corps et son type. Un JSON s'écrit clés dans l'ordre où
// la route les a mises, ", " et ": ", non ASCII tel quel : le pair vérifie la signature sur ces
// octets mêmes.
struct Envoi {
    int statut = 200;
    std::string corps;
    std::string type;
};

Envoi envoi_json(int statut, const nlohmann::ordered_json& corps) {
    return {statut,
            commun::json_ordonne(corps, commun::Separateurs::Espaces, commun::NonAscii::TelsQuels),
            std::string(TYPE_JSON)};
}

Envoi erreur(int statut, std::string_view phrase) {
    return envoi_json(statut, {{"erreur", phrase}});
}

// Un flux ne se signe pas : aucune route de pair n'en rend, et une qui le ferait est en faute.
Envoi envoi_de(const Reponse& reponse) {
    switch (reponse.genre()) {
        case Reponse::Genre::Json:
            return envoi_json(reponse.statut(), reponse.valeur());
        case Reponse::Genre::Octets:
            return {reponse.statut(), reponse.corps(), reponse.type()};
        case Reponse::Genre::Flux:
            break;
    }
    throw std::logic_error("réponse en flux refusée au serveur de pairs");
}

// Les portes de la ligne et sa route, sous la règle des erreurs. Ce qu'un pair fait écrire dans
// l'annuaire ne s'écrit pas pendant une restauration : la transaction échoue comme sur une base
// occupée.
Envoi executer_route(const Route& route, Demande& demande) {
    const bool lecture = route.methode == http::Methode::Get;
    try {
        base::CycleDeFond cycle;
        passer_les_portes(route, demande);
        return envoi_de(route.gestion(demande));
    } catch (const RefusDuNoeud& refus) {
        return envoi_json(refus.statut(), refus.corps());
    } catch (const partage::Refuse& refus) {
        if (!lecture) throw;
        return envoi_json(403, {{"refus", refus.quoi()}});
    } catch (...) {
        if (!lecture) throw;
        return erreur(500, "erreur du nœud");
    }
}

}  // namespace

struct Serveur::Interne {
    Interne(Noeud service, const Options& options)
        : contexte{std::move(service), Limiteur(20, 0.5, options.horloge)},
          limiteur(options.rafale, options.debit, options.horloge),
          http(options.hote, options.port, 1, limites(options),
               [this](http::Connexion& connexion) { traiter(connexion); }) {}

    static http::Limites limites(const Options& options) {
        http::Limites limites;
        limites.delai = options.delai;
        limites.corps = CORPS_MAX;
        limites.prelecture = CORPS_MAX;
        limites.connexions = CONNEXIONS_MAX;
        limites.fils = FILS;
        limites.file_attente = FILE_ATTENTE;
        limites.produit = PRODUIT;
        return limites;
    }

    void traiter(http::Connexion& connexion);
    void admettre(http::Connexion& connexion, const http::Requete& requete);
    void servir_route(Demande& demande, std::string_view nonce);
    void repondre(http::Connexion& connexion, const http::Requete& requete, const Envoi& reponse,
                  std::optional<std::string_view> nonce);

    Contexte contexte;
    Limiteur limiteur;
    Semaphore semaphore{SIMULTANES_MAX};
    http::Serveur http;
};

// Les en-têtes de la réponse, dans cet ordre, après Server et Date que la couche HTTP écrit ; la
// signature est faite avant que rien ne parte.
void Serveur::Interne::repondre(http::Connexion& connexion, const http::Requete& requete,
                                const Envoi& reponse, std::optional<std::string_view> nonce) {
    http::Entetes entetes = {{"Content-Type", reponse.type},
                             {"Content-Length", std::to_string(reponse.corps.size())},
                             {"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"}};
    if (nonce && !nonce->empty()) {
        const auto identite = contexte.service.identite();
        entetes.emplace_back(
            "X-QX-Sig", p2p_identite::signer_reponse(
                            *identite, *nonce, latin1_vers_utf8(requete.cible), reponse.corps));
    }
    connexion.ecrire_entete_reponse(reponse.statut, entetes);
    connexion.ecrire(reponse.corps);
}

void Serveur::Interne::traiter(http::Connexion& connexion) {
    http::Requete requete;
    try {
        requete = connexion.lire_requete();
    } catch (const http::RequeteInvalide&) {
        return connexion.ecrire_entete_reponse(400, {{"Content-Length", "0"}});
    }
    if (requete.methode == "GET" || requete.methode == "POST") return admettre(connexion, requete);
    for (auto methode : METHODES_REFUSEES) {
        if (requete.methode == methode) {
            return connexion.ecrire_entete_reponse(
                405, {{"Allow", "GET, POST"}, {"Content-Length", "0"}});
        }
    }
    connexion.ecrire_entete_reponse(501, {{"Content-Length", "0"}});
}

void Serveur::Interne::admettre(http::Connexion& connexion, const http::Requete& requete) {
    const auto valeur = requete.entete("X-QX-Nonce").value_or("");
    const std::optional<std::string_view> nonce =
        nonce_valide(valeur) ? std::optional<std::string_view>(valeur) : std::nullopt;
    if (requete.cible.size() > CHEMINS_MAX) {
        return repondre(connexion, requete, erreur(414, "adresse trop longue"), nonce);
    }
    if (!nonce) {
        return repondre(connexion, requete,
                        erreur(400, "en-tête X-QX-Nonce attendu (32 caractères hexadécimaux)"),
                        std::nullopt);
    }
    Place place(semaphore);
    if (!place) return repondre(connexion, requete, erreur(503, "trop de connexions"), nonce);
    if (!limiteur.autoriser()) {
        place.rendre();
        return repondre(connexion, requete, erreur(429, "trop de requêtes, patiente"), nonce);
    }
    auto cible = decouper_cible(requete.cible);
    if (!cible) return;
    Demande demande{requete, connexion, contexte, std::move(cible->chemin), {}};
    if (requete.methode == "GET") {
        auto parametres = lire_formulaire(cible->requete);
        if (!parametres) return;
        demande.parametres = std::move(*parametres);
    }
    servir_route(demande, *nonce);
}

void Serveur::Interne::servir_route(Demande& demande, std::string_view nonce) {
    const auto& requete = demande.requete;
    const auto methode = http::methode_de(requete.methode);
    const Route* route =
        methode ? http::trouver_ligne(routes(), *methode, demande.chemin) : nullptr;
    repondre(demande.connexion, requete,
             route ? executer_route(*route, demande) : erreur(404, INTROUVABLE), nonce);
}

Serveur::Serveur(std::unique_ptr<Interne> interne) : interne_(std::move(interne)) {}
Serveur::~Serveur() = default;

std::uint16_t Serveur::port() const {
    return interne_->http.port();
}

void Serveur::servir() {
    interne_->http.servir();
}

void Serveur::arreter() {
    interne_->http.arreter();
}

std::unique_ptr<Serveur> creer_serveur(Noeud service, Options options) {
    return std::make_unique<Serveur>(
        std::make_unique<Serveur::Interne>(std::move(service), options));
}

}  // namespace tessilombe::p2p_serveur
