// Le modèle partagé des travailleurs de fond. États d'un travailleur :
//
// clang-format off
//   arrêté ──demarrer──> délai de départ ──(délai écoulé)──> en service ──arrêt vu──> arrêté
//                          │ arrêt pendant le délai : fin sans travail ─────────────────┘
// clang-format on
//
// En service, le corps du fil fait ses tours et dort entre deux sur le réveil ; l'arrêt lève
// aussi le réveil pour couper une attente en cours. Le fil est toujours rejoint, jamais détaché.
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/commun/essais.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <system_error>

#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/fil.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/sous_verrou.hpp"

namespace tessilombe::commun {

namespace {

std::atomic<bool> fils_refuses{false};

// Les fils vivants du modèle, par numéro d'inscription.
struct Vivants {
    std::map<std::uint64_t, std::string> noms;
    std::uint64_t suivant = 0;
};

// Jamais détruit : le dernier fil d'un test peut finir pendant la sortie du processus.
SousVerrou<Vivants>& registre() {
    static auto* r = new SousVerrou<Vivants>;
    return *r;
}

std::uint64_t inscrire_fil(const std::string& nom) {
    return registre().avec([&nom](Vivants& vivants) {
        vivants.noms.emplace(vivants.suivant, nom);
        return vivants.suivant++;
    });
}

void effacer_fil(std::uint64_t numero) {
    registre().avec([numero](Vivants& vivants) { vivants.noms.erase(numero); });
}

}  // namespace

void Evenement::lever() {
    {
        std::lock_guard garde(verrou_);
        leve_ = true;
    }
    signal_.notify_all();
    horloge::signaler_les_attentes();
}

void Evenement::baisser() {
    std::lock_guard garde(verrou_);
    leve_ = false;
}

bool Evenement::est_leve() const {
    std::lock_guard garde(verrou_);
    return leve_;
}

bool Evenement::attendre(horloge::Secondes duree) {
    return attendre_jusqua(horloge::echeance_dans(duree));
}

bool Evenement::attendre_jusqua(horloge::Monotone echeance) {
    std::unique_lock garde(verrou_);
    return horloge::attendre_jusqua(signal_, garde, echeance, [this] { return leve_; });
}

bool Evenement::dormir(horloge::Secondes duree) {
    std::unique_lock garde(verrou_);
    if (duree <= horloge::Secondes::zero()) return leve_;
    return horloge::dormir_sauf(horloge::en_nanosecondes(duree), signal_, garde,
                                [this] { return leve_; });
}

horloge::Secondes attente_apres_echecs(std::int64_t echecs, horloge::Secondes base,
                                       horloge::Secondes maxi) {
    if (echecs < 1) echecs = 1;
    // Au-delà de 60 doublements, tout réel positif a dépassé n'importe quel plafond raisonnable.
    const horloge::Secondes attente =
        base * std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(echecs - 1, 60)));
    return std::min(maxi, attente);
}

std::optional<horloge::Secondes> attente_de_pause(horloge::Monotone fin) {
    const horloge::Secondes reste = fin - horloge::monotone();
    if (reste <= horloge::Secondes::zero()) return std::nullopt;
    return std::clamp(reste, horloge::Secondes(5), horloge::Secondes(600));
}

void Priorite::sortir() {
    --compte_;
    if (a_la_sortie_) a_la_sortie_();
}

std::thread demarrer_fil(std::string nom, std::function<void()> corps) {
    if (fils_refuses.load())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "fil refusé");
    const std::uint64_t numero = inscrire_fil(nom);
    try {
        return std::thread([nom = std::move(nom), corps = std::move(corps), numero] {
            struct Fin {
                std::uint64_t numero;
                ~Fin() { effacer_fil(numero); }
            } fin{numero};
            nommer_fil(nom);
            corps();
        });
    } catch (...) {
        effacer_fil(numero);
        throw;
    }
}

std::vector<std::string> fils_vivants() {
    return registre().avec([](const Vivants& vivants) {
        std::vector<std::string> noms;
        for (const auto& [numero, nom] : vivants.noms) noms.push_back(nom);
        return noms;
    });
}

GroupeFils::GroupeFils(std::string nom) : nom_(std::move(nom)) {}

GroupeFils::~GroupeFils() {
    arreter();
    rejoindre();
}

bool GroupeFils::lancer(std::function<void()> travail) {
    auto fini = std::make_shared<std::atomic<bool>>(false);
    // Les fils déjà finis sortent de la liste sous le verrou et sont rejoints après : aucun
    // join ne se fait verrou tenu. Déclarée avant la garde, la liste se vide après elle, même
    // quand le nouveau fil est refusé.
    struct Finis {
        std::list<Fil> fils;
        ~Finis() {
            for (Fil& f : fils) f.fil.join();
        }
    } finis;
    std::lock_guard garde(verrou_);
    if (ferme_) return false;
    for (auto it = fils_.begin(); it != fils_.end();) {
        auto suivant = std::next(it);
        if (it->fini->load()) finis.fils.splice(finis.fils.end(), fils_, it);
        it = suivant;
    }
    // Créé avant d'entrer dans la liste : un fil refusé n'y laisse rien.
    auto fil = demarrer_fil(nom_, [travail = std::move(travail), fini] {
        struct Fin {
            std::atomic<bool>& fini;
            ~Fin() { fini.store(true); }
        } fin{*fini};
        travail();
    });
    fils_.push_back({std::move(fil), std::move(fini)});
    return true;
}

void GroupeFils::fermer() {
    std::lock_guard garde(verrou_);
    ferme_ = true;
    arret_.lever();
}

bool GroupeFils::rouvrir() {
    std::lock_guard garde(verrou_);
    if (ferme_) return false;
    arret_.baisser();
    return true;
}

void GroupeFils::rejoindre() {
    for (;;) {
        std::list<Fil> a_rejoindre;
        {
            std::lock_guard garde(verrou_);
            if (fils_.empty()) return;
            a_rejoindre.splice(a_rejoindre.end(), fils_);
        }
        for (auto& f : a_rejoindre) f.fil.join();
    }
}

std::size_t GroupeFils::en_cours() const {
    std::lock_guard garde(verrou_);
    return static_cast<std::size_t>(
        std::count_if(fils_.begin(), fils_.end(), [](const Fil& f) { return !f.fini->load(); }));
}

void Commandes::arreter() {
    arret_.lever();
    reveil_.lever();
}

void Commandes::reinitialiser() {
    demarrage_a_.store(horloge::Monotone{});
    arret_.baisser();
    reveil_.baisser();
}

horloge::Secondes Commandes::attente_depart() const {
    return std::max(horloge::Secondes::zero(),
                    horloge::Secondes(demarrage_a_.load() - horloge::monotone()));
}

bool Commandes::attendre_depart() {
    return arret_.attendre_jusqua(demarrage_a_.load());
}

void Commandes::dormir(horloge::Secondes duree) {
    reveil_.attendre(duree);
    reveil_.baisser();
}

Travailleur::Travailleur(std::string nom, horloge::Secondes delai_depart)
    : nom_(std::move(nom)), propres_(delai_depart), commandes_(propres_) {}

Travailleur::Travailleur(std::string nom, Commandes& commandes,
                         std::function<horloge::Secondes()> tour)
    : nom_(std::move(nom)),
      propres_(horloge::Secondes::zero()),
      commandes_(commandes),
      tour_(std::move(tour)) {}

Travailleur::~Travailleur() {
    arreter();
    rejoindre();
}

bool Travailleur::demarrer(std::function<void()> corps) {
    // Le fil d'avant a fini : il ne reste qu'à le rejoindre, une fois le verrou rendu.
    struct Fini {
        std::thread fil;
        ~Fini() {
            if (fil.joinable()) fil.join();
        }
    } fini;
    std::lock_guard garde(verrou_);
    Commandes& c = commandes_;
    if (ferme_ || c.vivant_.load()) return false;
    fini.fil = std::move(fil_);
    const bool arret_avant = c.arret_.est_leve();
    const horloge::Monotone demarrage_avant = c.demarrage_a_.load();
    c.arret_.baisser();
    c.demarrage_a_.store(horloge::echeance_dans(c.delai_depart_));
    c.vivant_.store(true);
    try {
        fil_ = demarrer_fil(nom_, [&c, corps = std::move(corps)] {
            struct Fin {
                std::atomic<bool>& vivant;
                ~Fin() { vivant.store(false); }
            } fin{c.vivant_};
            corps();
        });
    } catch (...) {
        // Le fil n'a pas démarré : tout reste comme avant.
        c.vivant_.store(false);
        c.demarrage_a_.store(demarrage_avant);
        if (arret_avant) c.arret_.lever();
        throw;
    }
    return true;
}

bool Travailleur::demarrer_tours() {
    if (!tour_) throw std::logic_error("travailleur sans tour de boucle");
    return demarrer([&c = commandes_, tour = tour_] {
        if (c.attendre_depart()) return;
        while (!c.arret_demande()) c.dormir(tour());
    });
}

void Travailleur::fermer() {
    {
        std::lock_guard garde(verrou_);
        ferme_ = true;
        arreter();
    }
    // Fermé : aucun démarrage ne touche plus au fil, qui se rejoint hors du verrou.
    rejoindre();
}

void Travailleur::rejoindre() {
    if (fil_.joinable() && fil_.get_id() != std::this_thread::get_id()) fil_.join();
}

void Travailleur::reinitialiser() {
    {
        std::lock_guard garde(verrou_);
        ferme_ = false;
    }
    commandes_.reinitialiser();
}

namespace essais {
void refuser_les_fils(bool refuser) {
    fils_refuses.store(refuser);
}
}  // namespace essais

}  // namespace tessilombe::commun
