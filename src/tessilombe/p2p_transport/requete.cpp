// Une requête vers un autre collectionneur et sa réponse signée. Tout ce qui revient est hostile :
// corps plafonné (une longueur annoncée trop grande est refusée avant la lecture), chaque attente
// bornée, aucune redirection suivie, et une réponse dont la signature n'est pas celle du pair
// appelé, pour ce nonce, ce chemin et ce corps, est jetée quel que soit son statut. Seul un échec
// pour joindre le pair par Tor a droit à un second essai ; rien n'est gardé d'un appel à l'autre.
#include <nlohmann/json.hpp>

#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/erreurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_transport {

namespace {

// Profondeur d'imbrication la plus grande d'une réponse JSON lue.
constexpr std::size_t PROFONDEUR_MAX = 64;

// L'échéance d'un échange se compte au temps réel, comme les attentes de ses prises.
using Horloge = std::chrono::steady_clock;

// Un échec qui vaut un autre essai ; porte l'erreur à rendre quand il n'en reste plus.
struct Retentable {
    std::exception_ptr origine;
};

bool passe_par_tor(Mode transport, Mode moi) {
    return transport == Mode::Tor || (transport == Mode::Direct && moi == Mode::Tor);
}

std::string entete_hote(const std::string& hote, std::uint16_t port) {
    std::string texte = hote.find(':') != std::string::npos ? "[" + hote + "]" : hote;
    return port == 80 ? texte : texte + ":" + std::to_string(port);
}

ReponsePair une_fois(const p2p_identite::Fiche& fiche, std::string_view chemin,
                     const OptionsRequete& options, Secondes delai, Horloge::time_point echeance) {
    const std::string nonce = commun::hexadecimal(commun::octets_aleatoires(16));
    std::unique_ptr<ConnexionPair> connexion;
    try {
        connexion = ouvrir_connexion(fiche, delai);
    } catch (const TorErreur&) {
        throw Retentable{std::current_exception()};
    }
    connexion->fixer_echeance(echeance);
    http::RequeteSortante requete;
    requete.methode = options.methode;
    requete.cible = std::string(chemin);
    requete.hote = entete_hote(connexion->hote(), connexion->port());
    requete.entetes = {
        {"X-QX-Nonce", nonce}, {"Connection", "close"}, {"User-Agent", "Tessilombe-P2P/1"}};
    if (options.corps) requete.entetes.emplace_back("Content-Type", "application/json");
    requete.corps = options.corps;

    std::optional<Abandon::Inscription> inscription;
    if (options.abandon)
        inscription.emplace(options.abandon->inscrire([&] { connexion->couper(); }));

    http::ReponseRecue reponse;
    try {
        connexion->connecter();
        reponse = connexion->prise().echanger(requete, options.maxi);
    } catch (const TorErreur&) {
        throw Retentable{std::current_exception()};
    } catch (const http::ReponseTropGrande&) {
        throw TransportErreur("réponse trop volumineuse");
    } catch (const std::system_error& erreur) {
        throw Retentable{std::make_exception_ptr(
            TransportErreur("pair injoignable : " + commun::phrase_systeme(erreur.code())))};
    } catch (const http::ReponseIllisible&) {
        throw Retentable{std::make_exception_ptr(
            TransportErreur("pair injoignable : réponse incomplète ou illisible"))};
    }
    inscription.reset();
    connexion.reset();

    const auto signature = http::entete(reponse.entetes, "X-QX-Sig");
    if (!signature || signature->empty() ||
        !p2p_identite::verifier_reponse(fiche.id, nonce, chemin, reponse.corps, *signature))
        throw TransportErreur(
            "réponse non signée ou signature incorrecte : ignorée (ce n'est pas le bon pair)");
    return {reponse.statut, std::move(reponse.corps)};
}

}  // namespace

Abandon::Inscription::Inscription(Inscription&& autre) noexcept
    : abandon_(std::exchange(autre.abandon_, nullptr)), numero_(autre.numero_) {}

Abandon::Inscription::~Inscription() {
    if (!abandon_) return;
    abandon_->etat_.avec([this](Etat& etat) { etat.coupures.erase(numero_); });
}

Abandon::Inscription Abandon::inscrire(std::function<void()> couper) {
    const std::uint64_t numero = etat_.avec([&](Etat& etat) {
        if (etat.abandonne)
            couper();
        else
            etat.coupures.emplace(etat.suivant, std::move(couper));
        return etat.suivant++;
    });
    return Inscription(this, numero);
}

void Abandon::abandonner() noexcept {
    etat_.avec([](Etat& etat) {
        etat.abandonne = true;
        for (auto& [numero, couper] : etat.coupures) couper();
        etat.coupures.clear();
    });
    signal_.notify_all();
    horloge::signaler_les_attentes();
}

bool Abandon::patienter(Secondes duree) const {
    return etat_.attendre_jusqua(signal_, horloge::echeance_dans(duree),
                                 [](const Etat& etat) { return etat.abandonne; });
}

bool Abandon::abandonne() const noexcept {
    return etat_.copie(&Etat::abandonne);
}

Mode mode_de(std::string_view texte) {
    if (texte == "tor") return Mode::Tor;
    if (texte == "local") return Mode::Local;
    return Mode::Direct;
}

Mode mon_mode() {
    return mode_de(config::P2P_TRANSPORT());
}

std::unique_ptr<ConnexionPair> ouvrir_connexion(const p2p_identite::Fiche& fiche, Secondes delai) {
    const Mode moi = mon_mode();
    const Mode transport = mode_de(fiche.transport);
    if (transport == Mode::Tor)
        return std::make_unique<ConnexionSocks>(p2p_identite::adresse_onion_de(fiche.id), 80,
                                                proxys_socks(), delai);
    const HotePort adresse = analyser_hote_port(fiche.adresse.value_or(""));
    if (transport == Mode::Local && moi != Mode::Local)
        throw TransportErreur(
            "ce pair est en mode local : joignable seulement depuis un nœud en mode local");
    auto approuvees = verifier_hote_distant(adresse.hote, adresse.port,
                                            moi == Mode::Local ? Local::Autorise : Local::Refuse);
    if (moi == Mode::Tor)
        return std::make_unique<ConnexionSocks>(adresse.hote, adresse.port, proxys_socks(), delai);
    return std::make_unique<ConnexionDirecte>(adresse.hote, adresse.port, delai,
                                              std::move(approuvees));
}

namespace {

// La pause avant le second essai, à l'horloge du programme ; vrai quand un abandon l'a coupée.
bool pause_abandonnee(const OptionsRequete& options) {
    if (options.abandon) return options.abandon->patienter(PAUSE_ENTRE_ESSAIS);
    horloge::dormir(horloge::en_nanosecondes(PAUSE_ENTRE_ESSAIS));
    return false;
}

}  // namespace

ReponsePair requete(const p2p_identite::Fiche& fiche, std::string_view chemin,
                    const OptionsRequete& options) {
    if (!chemin.starts_with("/p2p/")) throw TransportErreur("chemin invalide");
    const bool via_tor = passe_par_tor(mode_de(fiche.transport), mon_mode());
    const Secondes delai = options.delai.value_or(via_tor ? DELAI_TOR : DELAI);
    // Une seule échéance pour tout l'échange : un pair qui répond goutte à goutte ou deux essais
    // lents ne retiennent jamais l'appelant plus longtemps que ce délai.
    const auto echeance = Horloge::now() + std::chrono::duration_cast<Horloge::duration>(delai);
    const int essais = via_tor ? 2 : 1;
    for (int essai = 1;; ++essai) {
        if (options.abandon && options.abandon->abandonne())
            throw TransportErreur("requête abandonnée");
        try {
            return une_fois(fiche, chemin, options, delai, echeance);
        } catch (const Retentable& echec) {
            const bool reste_du_temps = Horloge::now() + PAUSE_ENTRE_ESSAIS < echeance;
            if (essai == essais || !reste_du_temps) std::rethrow_exception(echec.origine);
        }
        if (pause_abandonnee(options)) throw TransportErreur("requête abandonnée");
    }
}

namespace {

// Le corps lu comme un objet JSON d'UTF-8 strict, imbrication bornée.
template <class Json>
std::pair<int, Json> lire_objet(ReponsePair reponse) {
    if (!unicode::utf8_valide(reponse.corps)) throw TransportErreur("réponse du pair illisible");
    Json objet;
    try {
        objet = Json::parse(reponse.corps, [](int profondeur, typename Json::parse_event_t, Json&) {
            if (static_cast<std::size_t>(profondeur) > PROFONDEUR_MAX)
                throw std::length_error("imbrication trop profonde");
            return true;
        });
    } catch (const std::exception&) {
        throw TransportErreur("réponse du pair illisible");
    }
    if (!objet.is_object()) throw TransportErreur("réponse du pair invalide");
    return {reponse.statut, std::move(objet)};
}

}  // namespace

std::pair<int, nlohmann::json> appeler_json(const p2p_identite::Fiche& fiche,
                                            std::string_view chemin,
                                            const OptionsRequete& options) {
    return lire_objet<nlohmann::json>(requete(fiche, chemin, options));
}

std::pair<int, nlohmann::ordered_json> appeler_json_ordonne(const p2p_identite::Fiche& fiche,
                                                            std::string_view chemin,
                                                            const OptionsRequete& options) {
    return lire_objet<nlohmann::ordered_json>(requete(fiche, chemin, options));
}

}  // namespace tessilombe::p2p_transport
