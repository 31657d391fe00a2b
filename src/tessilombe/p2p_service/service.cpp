// La vie du nœud : démarrage, arrêt, reprise des réglages, réveil, et l'état que montre le Hall.
//
// clang-format off
//   arrete / erreur ──demarrer──> demarrage ──fil──> serveur ──> en_ligne <──> erreur_tor
//          ▲                          └──────── échec du démarrage ──> erreur       │
//          └───────────────────────────── arreter (de tout état) ◄──────────────────┘
// clang-format on
//
// Les flèches du schéma sont celles de `transition_permise` ; un état peut aussi se renoter (un
// incident change son message), et `demarrer` repart aussi d'un état laissé par un fil fini.
//
// Chaque démarrage ouvre une course à lui ; `arreter` la clôt pour de bon avant de couper ce
// qu'elle a en vol. Un fil du nœud qui passe le délai d'arrêt trouve sa course close : il ne note
// plus rien, ne range plus rien (il ferme ce qu'il ouvre encore) et ne fait plus aucune passe,
// même si une nouvelle course a commencé entre-temps. Une seule boucle vit donc à la fois.
#include <cassert>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_service/essais.hpp"
#include "tessilombe/p2p_service/interne.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_transport.hpp"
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
        if (!p2p_tor::detecter().controle) std::cout << "Partage : lancement de Tor…" << std::endl;
        p2p_tor::lancer();
    } catch (const std::exception& erreur) {
        std::cout << "Partage : Tor n'a pas pu être lancé automatiquement : " << erreur.what()
                  << std::endl;
    }
}

using p2p_transport::Mode;

// Les flèches du schéma du haut. Un état nouveau oblige à dire ici d'où on y arrive.
// (Vérifiée par les constructions de mise au point ; NDEBUG la laisse sans appel.)
[[maybe_unused]] bool transition_permise(Etat de, Etat vers) {
    if (de == vers) return true;
    switch (vers) {
        case Etat::Arrete:
        case Etat::Erreur:
            return true;
        case Etat::Demarrage:
            return de == Etat::Arrete || de == Etat::Erreur || de == Etat::EnLigne ||
                   de == Etat::ErreurTor;
        case Etat::Serveur:
            return de == Etat::Demarrage;
        case Etat::EnLigne:
            return de == Etat::Serveur || de == Etat::ErreurTor;
        case Etat::ErreurTor:
            return de == Etat::Serveur || de == Etat::EnLigne;
    }
    return false;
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

std::string_view nom(Etat etat) {
    switch (etat) {
        case Etat::Arrete:
            return "arrete";
        case Etat::Demarrage:
            return "demarrage";
        case Etat::Serveur:
            return "serveur";
        case Etat::EnLigne:
            return "en_ligne";
        case Etat::Erreur:
            return "erreur";
        case Etat::ErreurTor:
            return "erreur_tor";
    }
    return "erreur";
}

void to_json(nlohmann::ordered_json& json, const EtatNoeud& etat) {
    json = nlohmann::ordered_json::object();
    json["etat"] = nom(etat.etat);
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

std::string Tenu::noter(Etat nouvel, const std::string& message, const Champs& champs) {
    assert(transition_permise(etat.etat, nouvel));
    ++transitions;
    etat.etat = nouvel;
    etat.message = message;
    poser(etat.onion, champs.onion);
    poser(etat.adresse, champs.adresse);
    poser(etat.port, champs.port);
    poser(etat.bootstrap, champs.bootstrap);
    poser(etat.publie_le, champs.publie_le);
    return "Partage (Hall) : " + std::string(nom(nouvel)) + " — " +
           std::string(unicode::premiers_points(message, JOURNAL_MESSAGE_MAX));
}

void Service::Interne::annoncer(const std::string& ligne) {
    struct Annoncee {
        Service::Interne& i;
        ~Annoncee() {
            i.tenu.avec([](Tenu& t) { ++t.annoncees; });
            i.changement.notify_all();
        }
    } annoncee{*this};
    journal::logiciel(ligne);
}

void Service::Interne::noter(Etat nouvel, const std::string& message, const Champs& champs) {
    annoncer(tenu.avec([&](Tenu& t) { return t.noter(nouvel, message, champs); }));
}

bool Service::Interne::en_cours(const Course& c) const {
    return tenu.avec([&](const Tenu& t) { return t.en_cours(c); });
}

bool Service::Interne::noter_pour(const Course& c, Etat nouvel, const std::string& message,
                                  const Champs& champs) {
    const std::optional<std::string> ligne = tenu.avec([&](Tenu& t) -> std::optional<std::string> {
        if (!t.en_cours(c)) return std::nullopt;
        return t.noter(nouvel, message, champs);
    });
    if (ligne) annoncer(*ligne);
    return ligne.has_value();
}

Service::Service() : interne_(std::make_unique<Interne>(*this)) {}

Service::~Service() {
    // Fin du processus ou d'un essai : tout est coupé sans rien noter (le journal a pu finir).
    std::shared_ptr<Course> course;
    std::shared_ptr<ServeurLance> serveur;
    std::shared_ptr<p2p_transport::TorControle> tor;
    {
        auto t = interne_->tenu.verrouiller();
        course = std::exchange(t->course, nullptr);
        serveur = std::exchange(t->serveur, nullptr);
        tor = std::exchange(t->tor, nullptr);
    }
    if (course) {
        course->finie = true;
        course->signal.lever();
        course->abandon.abandonner();
    }
    if (serveur) serveur->fermer();
    if (tor) tor->fermer();
    interne_->fils_actualisation.arreter();
    rejoindre();
}

std::shared_ptr<const p2p_identite::Identite> Service::identite() const {
    return p2p_identite::charger_ou_creer(p2p_identite::Creation::Oui);
}

EtatNoeud Service::etat() const {
    EtatNoeud copie = interne_->tenu.avec([](const Tenu& t) { return t.etat; });
    copie.actif = config::P2P_ACTIF();
    copie.mode = config::P2P_TRANSPORT();
    const Mode mode = p2p_transport::mode_de(copie.mode);
    copie.pret = false;
    copie.attente.reset();
    if (copie.etat == Etat::EnLigne) {
        if (mode != Mode::Tor) {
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
                std::string("Nœud en ligne et joignable") + (mode == Mode::Tor ? " via Tor." : ".");
    } else if (copie.etat == Etat::Serveur || copie.etat == Etat::Demarrage) {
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
        auto t = i.tenu.verrouiller();
        if (!t->course || !t->course->fil_vivant.load()) {
            reste_serveur = std::exchange(t->serveur, nullptr);
            reste_tor = std::exchange(t->tor, nullptr);
        }
    }
    if (reste_serveur) reste_serveur->fermer();
    if (reste_tor) reste_tor->fermer();

    // Le fil lancé attend `depart` pour sa première note : « demarrage » passe avant lui, dans
    // l'état comme au journal.
    struct Depart {
        std::shared_ptr<Course> course;
        ~Depart() {
            if (course) course->depart.lever();
        }
    } depart;
    std::string ligne;
    {
        auto t = i.tenu.verrouiller();
        if (t->clos || !config::P2P_ACTIF()) return false;
        if (t->course && t->course->fil_vivant.load()) return false;
        if (!p2p_identite::disponible()) {
            ligne = t->noter(Etat::Erreur, INSTALLATION_ED25519);
        } else {
            auto course = std::make_shared<Course>();
            course->fil_vivant = true;
            auto precedente = std::exchange(t->course, course);
            try {
                i.fils.lancer([&i, course] { i.travailler(course); });
            } catch (...) {
                t->course = std::move(precedente);
                throw;
            }
            depart.course = course;
            ligne = t->noter(Etat::Demarrage, "Démarrage du nœud…");
        }
    }
    i.annoncer(ligne);
    return depart.course != nullptr;
}

void Service::arreter() {
    Interne& i = *interne_;
    std::shared_ptr<Course> course;
    std::shared_ptr<ServeurLance> serveur;
    std::shared_ptr<p2p_transport::TorControle> tor;
    {
        auto t = i.tenu.verrouiller();
        course = std::exchange(t->course, nullptr);
        serveur = std::exchange(t->serveur, nullptr);
        tor = std::exchange(t->tor, nullptr);
        if (course) course->finie = true;
        t->reveil = true;
        if (course) course->signal.lever();
    }
    // Une requête ou une publication en vol se termine tout de suite au lieu d'aller au bout de
    // son délai : le fil voit sa course close dès qu'il reprend la main.
    if (course) course->abandon.abandonner();
    if (serveur) serveur->fermer();
    if (tor) tor->fermer();
    if (course) course->fin_du_fil.attendre(ATTENTE_ARRET);
    i.noter(Etat::Arrete, "Le partage n'est pas activé.",
            {.onion = std::optional<std::string>(),
             .adresse = std::optional<std::string>(),
             .port = std::optional<std::int64_t>()});
}

bool Service::appliquer_reglages() {
    ++interne_->reprises_des_reglages;
    vider_cache();
    if (config::P2P_ACTIF()) {
        const bool vivant = interne_->tenu.avec(
            [](const Tenu& t) { return t.course && t.course->fil_vivant.load(); });
        if (vivant) arreter();
        return demarrer();
    }
    arreter();
    return false;
}

void Service::reveiller() {
    vider_cache();
    interne_->tenu.avec([](Tenu& t) {
        t.reveil = true;
        if (t.course) t.course->signal.lever();
    });
}

void Service::vider_cache() {
    interne_->cache.avec([](CacheFiche& c) {
        c.fiche.reset();
        c.fait_a = {};
    });
}

void Service::lancer_au_demarrage() {
    const bool tor_auto = p2p_transport::mon_mode() == Mode::Tor && config::P2P_TOR_AUTO();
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

bool Service::actualiser_en_fond() {
    Interne& i = *interne_;
    bool attendu = false;
    if (!i.actualisation_en_cours.compare_exchange_strong(attendu, true)) return false;
    try {
        ++i.actualisations;
        const bool lance = i.fils_actualisation.lancer([this, &i] {
            // Coupée par une restauration, l'actualisation n'écrit plus rien dans l'annuaire.
            base::CycleDeFond cycle;
            try {
                publier_localement();
            } catch (const std::exception&) {
            }
            // L'arrêt venu pendant la fiche épargne le bouche-à-oreille.
            if (!i.fils_actualisation.arret().est_leve()) {
                try {
                    decouvrir();
                } catch (const std::exception&) {
                }
            }
            i.actualisation_en_cours = false;
        });
        // Le groupe fermé par l'arrêt n'a rien lancé.
        if (!lance) i.actualisation_en_cours = false;
        return lance;
    } catch (...) {
        i.actualisation_en_cours = false;
        throw;
    }
}

void Service::arreter_actualisation() {
    interne_->fils_actualisation.arreter();
    interne_->fils_actualisation.rejoindre();
}

void Service::clore() {
    interne_->tenu.avec([](Tenu& t) { t.clos = true; });
    // Aucun groupe du nœud ne lance plus rien, même un lancement qui croiserait l'arrêt (Tor et
    // le nœud au démarrage, une actualisation demandée par le Hall).
    for (commun::GroupeFils* groupe : {&interne_->fils_lancement, &interne_->fils_actualisation,
                                       &interne_->fils, &interne_->fils_serveur})
        groupe->fermer();
    interne_->fermeture.abandonner();
    arreter();
}

void Service::rejoindre() {
    interne_->fils_actualisation.rejoindre();
    interne_->fils_lancement.rejoindre();
    interne_->fils.rejoindre();
    interne_->fils_serveur.rejoindre();
}

namespace essais {

void remplacer_serveur(Service& service, FabriqueServeur fabrique) {
    Acces::de(service).tenu.avec([&](Tenu& t) { t.fabrique = std::move(fabrique); });
}

void poser_etat(Service& service, const EtatNoeud& etat) {
    Acces::de(service).tenu.avec([&](Tenu& t) {
        t.etat.etat = etat.etat;
        t.etat.message = etat.message;
        t.etat.onion = etat.onion;
        t.etat.adresse = etat.adresse;
        t.etat.port = etat.port;
        t.etat.bootstrap = etat.bootstrap;
        t.etat.publie_le = etat.publie_le;
    });
}

bool reveil_demande(const Service& service) {
    return Acces::de(service).tenu.avec([](const Tenu& t) { return t.reveil; });
}

bool attendre_etat(const Service& service, Etat etat, std::chrono::milliseconds delai) {
    Service::Interne& i = Acces::de(service);
    return i.tenu.attendre(i.changement, delai, [&](const Tenu& t) {
        return t.etat.etat == etat && t.annoncees == t.transitions;
    });
}

std::int64_t passes(const Service& service) {
    return Acces::de(service).tenu.avec([](const Tenu& t) { return t.passes; });
}

bool attendre_passes(const Service& service, std::int64_t n, std::chrono::milliseconds delai) {
    Service::Interne& i = Acces::de(service);
    return i.tenu.attendre(i.changement, delai, [&](const Tenu& t) { return t.passes >= n; });
}

std::int64_t actualisations_lancees(const Service& service) {
    return Acces::de(service).actualisations.load();
}

std::int64_t reprises_des_reglages(const Service& service) {
    return Acces::de(service).reprises_des_reglages.load();
}

void attendre_actualisations(Service& service) {
    Acces::de(service).fils_actualisation.rejoindre();
}

}  // namespace essais

}  // namespace tessilombe::p2p_service
