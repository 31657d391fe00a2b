// Le pool de requêtes parallèles d'une ouverture de paquet : `simultanes` − 1 fils auxiliaires
// prennent des tâches dans une file à priorités (0 urgentes, 1 par défaut, 2 statistiques,
// 99 les marques d'arrêt, prises après toute tâche), le fil qui soumet compte pour le dernier.
//
// clang-format off
//   ouvert  --ralentissement-->  arrêté (les tâches prises ensuite échouent aussitôt)
//   ouvert/arrêté  --fermer-->  fermé (tâches en file annulées, soumissions exécutées sur place)
// clang-format on
//
// Les fils sont rejoints, jamais détachés : `fermer` n'attend chacun que 30 s, le destructeur
// attend la fin de ceux qui travaillent encore (leurs requêtes ont leurs délais).
#include <cmath>
#include <limits>
#include <queue>

#include "tessilombe/commun/fil.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/wikipedia/interne.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

namespace tessilombe::wikipedia {

namespace {

constexpr int PRIORITE_ARRET = 99;
constexpr std::chrono::seconds ATTENTE_FERMETURE{30};
constexpr horloge::Secondes ECART_MIN{0.05};  // entre deux départs, quoi qu'on demande

struct Entree {
    int priorite;
    std::uint64_t sequence;
    std::shared_ptr<detail::EtatTache> tache;  // vide : marque d'arrêt
};

struct PlusTard {
    bool operator()(const Entree& a, const Entree& b) const {
        return a.priorite != b.priorite ? a.priorite > b.priorite : a.sequence > b.sequence;
    }
};

int nombre_simultanes(double valeur) {
    if (!(valeur > -1e9 && valeur < 1e9))
        throw std::invalid_argument("nombre de requêtes simultanées invalide");
    return std::max(1, static_cast<int>(std::trunc(valeur)));
}

}  // namespace

namespace detail {

bool EtatTache::marquer_en_cours() {
    std::lock_guard garde(verrou_);
    if (etat_ == Etat::Annulee) return false;
    etat_ = Etat::EnCours;
    return true;
}

bool EtatTache::annuler() {
    {
        std::lock_guard garde(verrou_);
        if (etat_ != Etat::EnAttente) return false;
        etat_ = Etat::Annulee;
    }
    fin_.notify_all();
    return true;
}

bool EtatTache::finie() const {
    std::lock_guard garde(verrou_);
    return etat_ == Etat::Valeur || etat_ == Etat::Echec || etat_ == Etat::Annulee;
}

void EtatTache::executer() {
    try {
        lancer();
    } catch (...) {
        conclure(Etat::Echec, std::current_exception());
        return;
    }
    conclure(Etat::Valeur, nullptr);
}

void EtatTache::echouer(std::exception_ptr echec) {
    conclure(Etat::Echec, std::move(echec));
}

void EtatTache::conclure(Etat etat, std::exception_ptr echec) {
    {
        std::lock_guard garde(verrou_);
        etat_ = etat;
        echec_ = std::move(echec);
    }
    fin_.notify_all();
}

void EtatTache::attendre(std::optional<std::chrono::nanoseconds> delai) const {
    std::unique_lock garde(verrou_);
    auto fini = [this] {
        return etat_ == Etat::Valeur || etat_ == Etat::Echec || etat_ == Etat::Annulee;
    };
    if (delai) {
        if (!fin_.wait_for(garde, *delai, fini)) throw AttenteExpiree();
    } else {
        fin_.wait(garde, fini);
    }
    if (etat_ == Etat::Echec) std::rethrow_exception(echec_);
    if (etat_ == Etat::Annulee) throw TacheAnnulee();
}

}  // namespace detail

struct Parallele::Coeur {
    int simultanes = 1;
    horloge::Secondes ecart = ECART_MIN;
    std::shared_ptr<Arret> arret = std::make_shared<Arret>();
    std::atomic<bool> ferme{false};
    // Les requêtes des fils auxiliaires comptent dans les mesures du fil qui a ouvert le pool.
    std::shared_ptr<CompteursMesures> mesures = local().mesures;

    std::mutex verrou_file;  // couvre `file` et `compteur`
    std::condition_variable file_non_vide;
    std::priority_queue<Entree, std::vector<Entree>, PlusTard> file;
    std::uint64_t compteur = 0;

    commun::GroupeFils fils{"paquet"};
    std::size_t nombre = 0;  // fils lancés dans le groupe
    std::mutex verrou_fins;  // couvre `finis`
    std::condition_variable fin_d_un_fil;
    std::vector<bool> finis;

    void mettre(int priorite, std::shared_ptr<detail::EtatTache> tache) {
        {
            std::lock_guard garde(verrou_file);
            file.push(Entree{priorite, compteur++, std::move(tache)});
        }
        file_non_vide.notify_one();
    }

    Entree prendre() {
        std::unique_lock garde(verrou_file);
        file_non_vide.wait(garde, [this] { return !file.empty(); });
        Entree entree = file.top();
        file.pop();
        return entree;
    }

    void annuler_la_file() {
        std::lock_guard garde(verrou_file);
        while (!file.empty()) {
            if (file.top().tache) file.top().tache->annuler();
            file.pop();
        }
    }

    void boucle(std::size_t index) {
        commun::nommer_fil("paquet-" + std::to_string(index));
        local().parallele = EtatParallele{ecart, arret, true};
        local().mesures = mesures;
        for (;;) {
            Entree entree = prendre();
            if (!entree.tache) break;
            if (!entree.tache->marquer_en_cours()) continue;
            if (arret->est_leve()) {
                entree.tache->echouer(std::make_exception_ptr(
                    LimiteParallele(horloge::Secondes::zero(), "requêtes simultanées arrêtées")));
                continue;
            }
            entree.tache->executer();
        }
        {
            std::lock_guard garde(verrou_fins);
            finis[index] = true;
        }
        fin_d_un_fil.notify_all();
    }

    void arreter_les_fils() {
        for (std::size_t i = 0; i < nombre; ++i) mettre(PRIORITE_ARRET, nullptr);
    }
};

Parallele::Parallele(double simultanes, horloge::Secondes ecart)
    : coeur_(std::make_unique<Coeur>()) {
    coeur_->simultanes = nombre_simultanes(simultanes);
    coeur_->ecart = std::max(ECART_MIN, ecart);  // NaN donne aussi l'écart minimal
    auto nombre = static_cast<std::size_t>(coeur_->simultanes - 1);
    coeur_->finis.assign(nombre, false);
    try {
        for (std::size_t i = 0; i < nombre; ++i) {
            coeur_->fils.lancer([coeur = coeur_.get(), i] { coeur->boucle(i); });
            ++coeur_->nombre;
        }
    } catch (...) {
        // Un fil qui ne démarre pas : ceux qui tournent déjà s'arrêtent avant que l'échec sorte.
        coeur_->arreter_les_fils();
        coeur_->fils.rejoindre();
        throw;
    }
}

Parallele::~Parallele() {
    if (!coeur_->ferme.load()) fermer();
    coeur_->fils.rejoindre();
}

void Parallele::deposer(std::shared_ptr<detail::EtatTache> tache, int priorite) {
    if (coeur_->nombre == 0 || coeur_->ferme.load()) {
        tache->executer();
        return;
    }
    coeur_->mettre(priorite, std::move(tache));
}

void Parallele::fermer() {
    coeur_->ferme = true;
    coeur_->annuler_la_file();
    coeur_->arreter_les_fils();
    bool tous_finis = true;
    for (std::size_t i = 0; i < coeur_->nombre; ++i) {
        std::unique_lock garde(coeur_->verrou_fins);
        tous_finis = coeur_->fin_d_un_fil.wait_for(garde, ATTENTE_FERMETURE, [&] {
            return coeur_->finis[i];
        }) && tous_finis;
    }
    // Ceux qui travaillent encore seront attendus par le destructeur.
    if (tous_finis) coeur_->fils.rejoindre();
}

int Parallele::simultanes() const {
    return coeur_->simultanes;
}
horloge::Secondes Parallele::ecart() const {
    return coeur_->ecart;
}
const std::shared_ptr<Arret>& Parallele::arret() const {
    return coeur_->arret;
}
EtatParallele Parallele::etat() const {
    return EtatParallele{coeur_->ecart, coeur_->arret, false};
}
std::size_t Parallele::nombre_de_fils() const {
    return coeur_->nombre;
}

namespace detail {

PorteeParallele::PorteeParallele(std::optional<double> simultanes,
                                 std::optional<horloge::Secondes> ecart)
    : pool_(simultanes ? *simultanes : static_cast<double>(config::PAQUET_SIMULTANEES()),
            ecart ? *ecart : horloge::Secondes(config::PAQUET_ECART())),
      ancien_(local().parallele) {
    if (pool_.nombre_de_fils() > 0) local().parallele = pool_.etat();
}

PorteeParallele::~PorteeParallele() {
    local().parallele = ancien_;
    pool_.fermer();
}

}  // namespace detail

}  // namespace tessilombe::wikipedia
