// L'échange d'une requête du serveur local : lecture du corps JSON, réponse complète (en gzip pour
// un navigateur qui l'accepte, quand elle est compressible), page du lecteur de musique, primitives
// des réponses en flux, et ligne de journal de la requête.
#include "tessilombe/serveur/echange.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/compression.hpp"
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

// Sous ce nombre d'octets, la compression ne gagne rien qui se voie.
constexpr std::size_t COMPRESSION_DES = 1024;

// Une seule barre en tête : « //hôte/x » (ou « /\hôte », que les navigateurs lisent pareil)
// ferait montrer un autre site dans le cadre du lecteur.
bool cible_locale(std::string_view cible) {
    return cible.starts_with('/') && (cible.size() == 1 || (cible[1] != '/' && cible[1] != '\\'));
}

}  // namespace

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
      debut_(horloge::monotone()) {}

Echange::~Echange() = default;

std::string Echange::entete(std::string_view nom) const {
    return requete_.entete(nom).value_or("");
}

std::int64_t Echange::longueur() const {
    auto texte = requete_.entete("Content-Length");
    if (!texte) return 0;
    return commun::entier_decimal(*texte).value_or(0);
}

std::chrono::nanoseconds Echange::duree() const {
    return horloge::monotone() - debut_;
}

void Echange::repondre(int statut, const nlohmann::ordered_json& corps,
                       const http::Entetes& entetes) {
    auto texte = corps.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    repondre(statut, texte, TYPE_JSON, entetes);
}

bool Echange::repondre_par_le_lecteur() {
    auto actif = lecteur_actif.load();
    if (!actif || requete_.methode != "GET" || entete("Sec-Fetch-Dest") != "document" ||
        !cible_locale(requete_.cible) || !actif())
        return false;
    repondre(200, lecteur_page.load()(requete_.cible, contexte_.jeton), TYPE_HTML);
    return true;
}

void Echange::repondre(const Reponse& reponse) {
    switch (reponse.genre()) {
        case Reponse::Genre::Json:
            return repondre(reponse.statut(),
                            reponse.valeur().dump(-1, ' ', false,
                                                  nlohmann::ordered_json::error_handler_t::replace),
                            TYPE_JSON, reponse.entetes(), reponse.compression());
        case Reponse::Genre::Octets:
            return repondre(reponse.statut(), reponse.corps(), reponse.type(), reponse.entetes(),
                            reponse.compression());
        case Reponse::Genre::Flux:
            envoyer_entete_reponse(reponse.statut(), reponse.entetes());
            reponse.ecrivain()(*this);
            return;
    }
}

void Echange::repondre(int statut, std::string_view corps, std::string_view type_contenu,
                       const http::Entetes& entetes, Compression compression) {
    const bool page = type_contenu.starts_with("text/html");
    const bool compressible = page || compression == Compression::Permise;
    std::string compresse;
    if (compressible && corps.size() >= COMPRESSION_DES &&
        commun::accepte_gzip(entete("Accept-Encoding"))) {
        compresse = commun::gzip(corps);
        corps = compresse;
    }
    std::string cache = "no-store";
    http::Entetes autres;
    for (const auto& [nom, valeur] : entetes) {
        if (http::egal_sans_casse(nom, "Cache-Control"))
            cache = valeur;
        else
            autres.emplace_back(nom, valeur);
    }
    http::Entetes tous = {{"Content-Type", std::string(type_contenu)},
                          {"Content-Length", std::to_string(corps.size())},
                          {"Cache-Control", cache},
                          {"X-Content-Type-Options", "nosniff"}};
    if (!compresse.empty()) tous.emplace_back("Content-Encoding", "gzip");
    if (compressible) tous.emplace_back("Vary", "Accept-Encoding");
    if (page) tous.emplace_back("Content-Security-Policy", politique_de_page(scripts_));
    tous.insert(tous.end(), autres.begin(), autres.end());
    envoyer_entete_reponse(statut, tous);
    transport_.ecrire(corps);
    journaliser(statut, type_contenu);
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
