// La vie du nœud : démarrage, arrêt, reprise des réglages, réveil, et l'état que montre le Hall.
//
//   arrete / erreur ──demarrer──> demarrage ──fil──> serveur ──> en_ligne <──> erreur_tor
//          ▲                          └──────── échec du démarrage ──> erreur       │
//          └───────────────────────────── arreter (de tout état) ◄──────────────────┘
//
// Chaque démarrage ouvre une course à lui ; `arreter` la clôt pour de bon avant de couper ce
// qu'elle a en vol. Un fil du nœud qui passe le délai d'arrêt trouve sa course close : il ne note
// plus rien, ne range plus rien (il ferme ce qu'il ouvre encore) et ne fait plus aucune passe,
// même si une nouvelle course a commencé entre-temps. Une seule boucle vit donc à la fois.
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/p2p_service/interne.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_service {

namespace {

constexpr std::size_t JOURNAL_MESSAGE_MAX = 160;
// Le temps laissé à la boucle du serveur de pairs pour rendre la main après son arrêt.
constexpr std::chrono::seconds FIN_DE_BOUCLE_MAX{10};

const std::string INSTALLATION_ED25519 =
    "Le partage demande : la bibliothèque de signature Ed25519 d'OpenSSL 3 (libcrypto). "
    "Réinstalle le programme avec sa bibliothèque OpenSSL (sous Debian : « sudo apt-get install "
    "libssl3 »), puis réactive le partage.";

// Tor lancé par le programme quand aucun ne répond ; un échec est dit, le nœud démarre quand même.
void lancer_tor() {
    try {
        if (!p2p_tor::detecter().controle)
            std::cout << "Partage : lancement de Tor…" << std::endl;
        p2p_tor::lancer();
    } catch (const std::exception& erreur) {
        std::cout << "Partage : Tor n'a pas pu être lancé automatiquement : " << erreur.what()
                  << std::endl;
    }
}

template <class T>
void poser(std::optional<T>& champ, const std::optional<std::optional<T>>& nouveau) {
    if (nouveau) champ = *nouveau;
}

template <class T>
void ecrire(nlohmann::ordered_json& json, const char* cle, const std::optional<T>& valeur) {
    if (valeur)
        json[cle] = *valeur;
    else
        json[cle] = nullptr;
}

// Le reste du délai de visibilité, tronqué vers zéro ; DELAI_PRET sans publication connue.
std::int64_t reste_avant_visible(const std::optional<horloge::InstantReel>& publie_le) {
    if (!publie_le || *publie_le == horloge::InstantReel{}) return DELAI_PRET.count();
    const horloge::Secondes ecoule = horloge::InstantReel(horloge::maintenant()) - *publie_le;
    return static_cast<std::int64_t>(
        std::trunc(static_cast<double>(DELAI_PRET.count()) - ecoule.count()));
}

}  // namespace

Service SERVICE;

void to_json(nlohmann::ordered_json& json, const EtatNoeud& etat) {
    json = nlohmann::ordered_json::object();
    json["etat"] = etat.etat;
    json["message"] = etat.message;
    ecrire(json, "onion", etat.onion);
    ecrire(json, "adresse", etat.adresse);
    ecrire(json, "port", etat.port);
    ecrire(json, "bootstrap", etat.bootstrap);
    ecrire(json, "publie_le",
           etat.publie_le ? std::optional<double>(horloge::en_secondes(*etat.publie_le))
                          : std::nullopt);
    json["actif"] = etat.actif;
    json["mode"] = etat.mode;
    json["pret"] = etat.pret;
    ecrire(json, "attente", etat.attente);
}

void ServeurLance::fermer() {
    serveur->arreter();
    boucle_finie.attendre(FIN_DE_BOUCLE_MAX);
}

void Service::Interne::noter(const std::string& nom, const std::string& message,
                             const Champs& champs) {
    {
        std::lock_guard garde(verrou);
        etat.etat = nom;
        etat.message = message;
        poser(etat.onion, champs.onion);
        poser(etat.adresse, champs.adresse);
        poser(etat.port, champs.port);
        poser(etat.bootstrap, champs.bootstrap);
        poser(etat.publie_le, champs.publie_le);
    }
    changement.notify_all();
    journal::logiciel("Partage (Hall) : " + nom + " — " +
                      std::string(unicode::premiers_points(message, JOURNAL_MESSAGE_MAX)));
}

bool Service::Interne::en_cours(const Course& c) const {
    std::lock_guard garde(verrou);
    return course.get() == &c && !c.finie.load();
}

bool Service::Interne::noter_pour(const Course& c, const std::string& nom,
                                  const std::string& message, const Champs& champs) {
    std::unique_lock garde(verrou);
    if (course.get() != &c || c.finie.load()) return false;
    noter(nom, message, champs);
    return true;
}

Service::Service() : interne_(std::make_unique<Interne>(*this)) {}

Service::~Service() {
    // Fin du processus ou d'un essai : tout est coupé sans rien noter (le journal a pu finir).
    std::shared_ptr<Course> course;
    std::shared_ptr<ServeurLance> serveur;
    std::shared_ptr<p2p_transport::TorControle> tor;
    {
        std::lock_guard garde(interne_->verrou);
        course = std::exchange(interne_->course, nullptr);
        serveur = std::exchange(interne_->serveur, nullptr);
        tor = std::exchange(interne_->tor, nullptr);
    }
    if (course) {
        course->finie = true;
        course->signal.lever();
        course->abandon.abandonner();
    }
    if (serveur) serveur->fermer();
    if (tor) tor->fermer();
    rejoindre();
}

std::shared_ptr<const p2p_identite::Identite> Service::identite() const {
    return p2p_identite::charger_ou_creer(p2p_identite::Creation::Oui);
}

EtatNoeud Service::etat() const {
    EtatNoeud copie;
    {
        std::lock_guard garde(interne_->verrou);
        copie = interne_->etat;
    }
    copie.actif = config::P2P_ACTIF();
    copie.mode = config::P2P_TRANSPORT();
    copie.pret = false;
    copie.attente.reset();
    if (copie.etat == "en_ligne") {
        if (copie.mode != "tor") {
            copie.pret = true;
        } else {
            const std::int64_t reste = reste_avant_visible(copie.publie_le);
            if (copie.bootstrap && *copie.bootstrap < 100)
                copie.attente =
                    "Tor se connecte au réseau (" + std::to_string(*copie.bootstrap) + " %)…";
            else if (reste > 0)
                copie.attente = "Ton service Tor vient d'être publié : encore environ " +
                                std::to_string(reste) + " s avant qu'il soit visible des autres.";
            else
                copie.pret = true;
        }
        if (copie.pret)
            copie.message =
                std::string("Nœud en ligne et joignable") + (copie.mode == "tor" ? " via Tor." : ".");
    } else if (copie.etat == "serveur" || copie.etat == "demarrage") {
        copie.attente = "Démarrage du nœud…";
    }
    return copie;
}

bool Service::demarrer() {
    Interne& i = *interne_;
    // Ce qu'une course finie a laissé (un serveur lié avant un échec) part avant la nouvelle : le
    // port du réglage doit être libre pour elle.
    std::shared_ptr<ServeurLance> reste_serveur;
    std::shared_ptr<p2p_transport::TorControle> reste_tor;
    {
        std::lock_guard garde(i.verrou);
        if (!i.course || !i.course->fil_vivant.load()) {
            reste_serveur = std::exchange(i.serveur, nullptr);
            reste_tor = std::exchange(i.tor, nullptr);
        }
    }
    if (reste_serveur) reste_serveur->fermer();
    if (reste_tor) reste_tor->fermer();

    std::lock_guard garde(i.verrou);
    if (i.clos || !config::P2P_ACTIF()) return false;
    if (i.course && i.course->fil_vivant.load()) return false;
    if (!p2p_identite::disponible()) {
        i.noter("erreur", INSTALLATION_ED25519);
        return false;
    }
    auto course = std::make_shared<Course>();
    course->fil_vivant = true;
    auto precedente = std::exchange(i.course, course);
    try {
        // Le fil attend le verrou pour sa première note : « demarrage » passe avant.
        i.fils.lancer([&i, course] { i.travailler(course); });
    } catch (...) {
        i.course = std::move(precedente);
        throw;
    }
    i.noter("demarrage", "Démarrage du nœud…");
    return true;
}

void Service::arreter() {
    Interne& i = *interne_;
    std::shared_ptr<Course> course;
    std::shared_ptr<ServeurLance> serveur;
    std::shared_ptr<p2p_transport::TorControle> tor;
    {
        std::lock_guard garde(i.verrou);
        course = std::exchange(i.course, nullptr);
        serveur = std::exchange(i.serveur, nullptr);
        tor = std::exchange(i.tor, nullptr);
        if (course) course->finie = true;
        i.reveil = true;
        if (course) course->signal.lever();
    }
    // Une requête ou une publication en vol se termine tout de suite au lieu d'aller au bout de
    // son délai : le fil voit sa course close dès qu'il reprend la main.
    if (course) course->abandon.abandonner();
    if (serveur) serveur->fermer();
    if (tor) tor->fermer();
    if (course) course->fin_du_fil.attendre(ATTENTE_ARRET);
    i.noter("arrete", "Le partage n'est pas activé.",
            {.onion = std::optional<std::string>(), .adresse = std::optional<std::string>(),
             .port = std::optional<std::int64_t>()});
}

bool Service::appliquer_reglages() {
    vider_cache();
    if (config::P2P_ACTIF()) {
        bool vivant;
        {
            std::lock_guard garde(interne_->verrou);
            vivant = interne_->course && interne_->course->fil_vivant.load();
        }
        if (vivant) arreter();
        return demarrer();
    }
    arreter();
    return false;
}

void Service::reveiller() {
    std::lock_guard garde(interne_->verrou);
    interne_->cache.reset();
    interne_->cache_fait_a = {};
    interne_->reveil = true;
    if (interne_->course) interne_->course->signal.lever();
}

void Service::vider_cache() {
    std::lock_guard garde(interne_->verrou);
    interne_->cache.reset();
    interne_->cache_fait_a = {};
}

void Service::lancer_au_demarrage() {
    const bool tor_auto = config::P2P_TRANSPORT() == "tor" && config::P2P_TOR_AUTO();
    if (!tor_auto && !config::P2P_ACTIF()) return;
    interne_->fils_lancement.lancer([this, tor_auto] {
        if (tor_auto) lancer_tor();
        try {
            if (config::P2P_ACTIF() && demarrer())
                std::cout << "Partage : ton nœud démarre (Hall des collections)." << std::endl;
        } catch (const std::exception& erreur) {
            std::cout << "  Partage : le nœud n'a pas pu démarrer (" << erreur.what() << ")"
                      << std::endl;
        }
    });
}

void Service::clore() {
    {
        std::lock_guard garde(interne_->verrou);
        interne_->clos = true;
    }
    interne_->fermeture.abandonner();
    arreter();
}

void Service::rejoindre() {
    interne_->fils_lancement.rejoindre();
    interne_->fils.rejoindre();
    interne_->fils_serveur.rejoindre();
}

namespace essais {

void remplacer_serveur(Service& service, FabriqueServeur fabrique) {
    Service::Interne& i = Acces::de(service);
    std::lock_guard garde(i.verrou);
    i.fabrique = std::move(fabrique);
}

void poser_etat(Service& service, const EtatNoeud& etat) {
    Service::Interne& i = Acces::de(service);
    std::lock_guard garde(i.verrou);
    i.etat.etat = etat.etat;
    i.etat.message = etat.message;
    i.etat.onion = etat.onion;
    i.etat.adresse = etat.adresse;
    i.etat.port = etat.port;
    i.etat.bootstrap = etat.bootstrap;
    i.etat.publie_le = etat.publie_le;
}

bool reveil_demande(const Service& service) {
    std::lock_guard garde(Acces::de(service).verrou);
    return Acces::de(service).reveil;
}

bool attendre_etat(const Service& service, const std::string& nom, std::chrono::milliseconds delai) {
    Service::Interne& i = Acces::de(service);
    std::unique_lock garde(i.verrou);
    return i.changement.wait_for(garde, delai, [&] { return i.etat.etat == nom; });
}

std::int64_t passes(const Service& service) {
    std::lock_guard garde(Acces::de(service).verrou);
    return Acces::de(service).passes;
}

bool attendre_passes(const Service& service, std::int64_t n, std::chrono::milliseconds delai) {
    Service::Interne& i = Acces::de(service);
    std::unique_lock garde(i.verrou);
    return i.changement.wait_for(garde, delai, [&] { return i.passes >= n; });
}

}  // namespace essais

}  // namespace tessilombe::p2p_service
