// L'échange d'une requête du serveur local : lecture du corps JSON, envoi de la réponse d'un
// gestionnaire sous les en-têtes communs, page du lecteur de musique, primitives des réponses en
// flux, et ligne de journal de la requête.
#include "tessilombe/serveur/echange.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/http/cible.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/serveur.hpp"

namespace tessilombe::serveur {

namespace {

// Branché une fois au démarrage, lu par chaque réponse.
std::atomic<bool (*)()> lecteur_actif{nullptr};
std::atomic<std::string (*)(std::string_view, std::string_view)> lecteur_page{nullptr};

// Une seule barre en tête : « //hôte/x » (ou « /\hôte », que les navigateurs lisent pareil)
// ferait montrer un autre site dans le cadre du lecteur.
bool cible_locale(std::string_view cible) {
    return cible.starts_with('/') && (cible.size() == 1 || (cible[1] != '/' && cible[1] != '\\'));
}

// Ce qui décrit le corps (sa taille, la part envoyée, son nom de fichier) : juste après son type.
bool decrit_le_corps(std::string_view nom) {
    return http::egal_sans_casse(nom, "Content-Length") ||
           http::egal_sans_casse(nom, "Accept-Ranges") ||
           http::egal_sans_casse(nom, "Content-Range") ||
           http::egal_sans_casse(nom, "Content-Disposition");
}

bool type_json(std::string_view type) {
    return type.starts_with("application/json") || type.starts_with("application/x-ndjson");
}

}  // namespace

http::Entetes entetes_de_reponse(std::string_view type, std::optional<std::size_t> longueur,
                                 const http::Entetes& donnes, const ScriptsPermis& scripts) {
    // Sans type, une réponse sans contenu (une plage hors du fichier) : ses seuls en-têtes.
    if (type.empty()) return donnes;
    http::Entetes tous = {{"Content-Type", std::string(type)}};
    if (longueur) tous.emplace_back("Content-Length", std::to_string(*longueur));
    std::string cache = "no-store";
    std::optional<std::string> politique;
    http::Entetes autres;
    for (const auto& [nom, valeur] : donnes) {
        if (http::egal_sans_casse(nom, "Content-Type") ||
            http::egal_sans_casse(nom, "X-Content-Type-Options") ||
            (longueur && http::egal_sans_casse(nom, "Content-Length")))
            continue;
        if (http::egal_sans_casse(nom, "Cache-Control"))
            cache = valeur;
        else if (http::egal_sans_casse(nom, "Content-Security-Policy"))
            politique = valeur;
        else if (decrit_le_corps(nom))
            tous.emplace_back(nom, valeur);
        else
            autres.emplace_back(nom, valeur);
    }
    tous.emplace_back("Cache-Control", cache);
    tous.emplace_back("X-Content-Type-Options", "nosniff");
    if (type.starts_with("text/html"))
        tous.emplace_back("Content-Security-Policy", politique_de_page(scripts));
    else if (!type_json(type) && politique != SANS_POLITIQUE)
        tous.emplace_back("Content-Security-Policy", politique.value_or(std::string(CSP_FICHIER)));
    tous.insert(tous.end(), autres.begin(), autres.end());
    return tous;
}

void brancher_lecteur(Lecteur lecteur) {
    lecteur_page = lecteur.page;
    lecteur_actif = lecteur.actif;
}

Parametres decoder_formulaire(std::string_view texte) {
    Parametres parametres;
    for (const auto& champ : http::champs_formulaire(texte))
        parametres[commun::pourcent_en_octets(champ.nom, commun::Plus::Espace)].push_back(
            commun::pourcent_en_octets(champ.valeur, commun::Plus::Espace));
    return parametres;
}

std::string decoder_chemin(std::string_view morceau) {
    return commun::pourcent_en_octets(morceau, commun::Plus::Garde);
}

Echange::Echange(Transport& transport, http::Requete requete, const ContexteServeur& contexte)
    : transport_(transport),
      requete_(std::move(requete)),
      contexte_(contexte),
      debut_(horloge::monotone()),
      scripts_(std::make_unique<ScriptsPermis>()) {}

Echange::~Echange() = default;

std::string Echange::entete(std::string_view nom) const {
    return requete_.entete(nom).value_or("");
}

std::int64_t longueur_annoncee(const http::Requete& requete) {
    auto texte = requete.entete("Content-Length");
    if (!texte) return 0;
    return commun::entier_decimal(*texte).value_or(0);
}

std::int64_t Echange::longueur() const {
    return longueur_annoncee(requete_);
}

std::chrono::nanoseconds Echange::duree() const {
    return horloge::monotone() - debut_;
}

bool Echange::sous_le_lecteur() const {
    auto actif = lecteur_actif.load();
    return actif && requete_.methode == "GET" && entete("Sec-Fetch-Dest") == "document" &&
           cible_locale(requete_.cible) && actif();
}

Reponse Echange::page_du_lecteur() {
    // Le recueil de la page remplacée fermé d'abord : le nouveau reçoit les scripts du lecteur.
    scripts_.reset();
    scripts_ = std::make_unique<ScriptsPermis>();
    return Reponse::page(lecteur_page.load()(requete_.cible, jeton()));
}

void Echange::envoyer(const Reponse& reponse) {
    if (reponse.genre() == Reponse::Genre::Flux) {
        envoyer_entete_reponse(reponse.statut(), entetes_de_reponse(reponse.type(), std::nullopt,
                                                                    reponse.entetes(), *scripts_));
        reponse.ecrivain()(*this);
        return;
    }
    std::string json;
    if (reponse.genre() == Reponse::Genre::Json)
        json =
            reponse.valeur().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::string_view corps = reponse.genre() == Reponse::Genre::Json
                                       ? std::string_view(json)
                                       : std::string_view(reponse.corps());
    envoyer_entete_reponse(reponse.statut(), entetes_de_reponse(reponse.type(), corps.size(),
                                                                reponse.entetes(), *scripts_));
    transport_.ecrire(corps);
    journaliser(reponse.statut(), reponse.type());
}

nlohmann::ordered_json Echange::json_du_corps(std::int64_t longueur, std::int64_t maximum) {
    if (longueur < 1 || longueur > maximum) throw Refus("corps invalide");
    std::string corps;
    try {
        corps = transport_.lire_corps(static_cast<std::size_t>(longueur));
    } catch (const http::CorpsIncomplet&) {
        throw Refus("corps incomplet");
    }
    // nlohmann refuse l'UTF-8 mal formé dans les chaînes ; hors des chaînes, tout octet non
    // ASCII est déjà une faute de syntaxe. Trop profond, il est refusé avant d'être lu : sa copie
    // pour le journal et sa réponse descendraient la pile d'un appel par niveau.
    auto valeur = commun::json_trop_profond(corps)
                      ? nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded)
                      : nlohmann::ordered_json::parse(corps, nullptr, false);
    if (valeur.is_discarded()) throw Refus("JSON invalide");
    noter_demande(valeur);
    return valeur;
}

void Echange::noter_demande(const nlohmann::ordered_json& demande) {
    demande_ = std::make_unique<nlohmann::ordered_json>(demande);
}

bool avance_permise(std::string_view adresse_client, const http::Entetes& entetes) {
    if (!config::CONFIG_AVANCE_LOCAL()) return true;
    return acces::client_du_reseau_local(adresse_client, entetes);
}

bool Echange::avance_visible() const {
    return avance_permise(adresse_client(), requete_.entetes);
}

void Echange::envoyer_entete_reponse(int statut, const http::Entetes& entetes) {
    // Marqué avant l'écriture : un en-tête à moitié parti ne laisse pas répondre une seconde fois.
    entete_envoye_ = true;
    statut_envoye_ = statut;
    transport_.ecrire_entete_reponse(statut, entetes);
}

void Echange::ecrire(std::string_view octets) {
    transport_.ecrire(octets);
}

std::size_t Echange::lire(char* tampon, std::size_t taille) {
    return transport_.lire(tampon, taille);
}

std::string Echange::lire_corps(std::size_t longueur) {
    return transport_.lire_corps(longueur);
}

void Echange::journaliser(int statut, std::string_view type_contenu) {
    journal::requete(requete_.methode, requete_.chemin, statut, duree(), type_contenu,
                     demande_.get(), requete_.requete_url);
}

}  // namespace tessilombe::serveur
