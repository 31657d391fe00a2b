// Le pool générique de requêtes parallèles d'une ouverture de paquet (et des statistiques d'un
// paquet, d'une recherche) : des tâches soumises par priorité à des fils auxiliaires, leurs
// résultats attendus avec un délai. Seuls ceux qui ouvrent un pool ou en lisent les résultats
// l'incluent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "tessilombe/wikipedia.hpp"

namespace tessilombe::wikipedia {

enum class Priorite : int { Urgente = 0, Normale = 1, Statistiques = 2 };

class TacheAnnulee : public std::runtime_error {
  public:
    TacheAnnulee() : std::runtime_error("tâche annulée avant d'avoir commencé") {}
};
class AttenteExpiree : public std::runtime_error {
  public:
    AttenteExpiree() : std::runtime_error("la tâche n'a pas fini à temps") {}
};

namespace detail {
// Issue d'une tâche, à un seul coup : en attente, en cours, puis valeur, échec ou annulation.
class EtatTache {
  public:
    virtual ~EtatTache() = default;
    bool marquer_en_cours();  // faux si la tâche a été annulée
    bool annuler();           // réussit seulement tant qu'elle attend
    bool finie() const;
    void executer();  // appelle la fonction et range sa valeur ou son échec
    void echouer(std::exception_ptr echec);
    // Attend la fin ; relance l'échec rangé, TacheAnnulee ou AttenteExpiree.
    void attendre(std::optional<std::chrono::nanoseconds> delai) const;

  protected:
    virtual void lancer() = 0;

  private:
    enum class Etat { EnAttente, EnCours, Valeur, Echec, Annulee };
    void conclure(Etat etat, std::exception_ptr echec);
    mutable std::mutex verrou_;  // couvre etat_ et echec_
    mutable std::condition_variable fin_;
    Etat etat_ = Etat::EnAttente;
    std::exception_ptr echec_;
};

template <class R>
class ValeurTache : public EtatTache {
  public:
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> valeur;
};

template <class R, class F>
class Tache final : public ValeurTache<R> {
  public:
    explicit Tache(F fonction) : fonction_(std::move(fonction)) {}

  protected:
    void lancer() override {
        if constexpr (std::is_void_v<R>) {
            fonction_();
            this->valeur.emplace(true);
        } else {
            this->valeur.emplace(fonction_());
        }
    }

  private:
    F fonction_;
};
}  // namespace detail

// Résultat en attente d'une tâche soumise au pool.
template <class R>
class Resultat {
  public:
    explicit Resultat(std::shared_ptr<detail::ValeurTache<R>> etat) : etat_(std::move(etat)) {}
    R obtenir() const { return lire(std::nullopt); }
    R obtenir(std::chrono::nanoseconds delai) const { return lire(delai); }
    bool annuler() const { return etat_->annuler(); }
    bool finie() const { return etat_->finie(); }

  private:
    R lire(std::optional<std::chrono::nanoseconds> delai) const {
        etat_->attendre(delai);
        if constexpr (!std::is_void_v<R>) return *etat_->valeur;
    }
    std::shared_ptr<detail::ValeurTache<R>> etat_;
};

// `simultanes` requêtes à la fois, le fil qui soumet compris : simultanes − 1 fils auxiliaires
// prennent les tâches par priorité ; les départs de requêtes sont espacés d'au moins `ecart`.
class Parallele {
  public:
    Parallele(double simultanes, horloge::Secondes ecart);
    ~Parallele();  // ferme le pool s'il ne l'est pas, puis rejoint ses fils
    Parallele(const Parallele&) = delete;
    Parallele& operator=(const Parallele&) = delete;

    // Soumet `fonction()` ; sans fil auxiliaire, ou une fois fermé, elle tourne tout de suite ici.
    template <class F>
    auto soumettre(F&& fonction, Priorite priorite = Priorite::Normale) {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto tache = std::make_shared<detail::Tache<R, std::decay_t<F>>>(std::forward<F>(fonction));
        deposer(tache, static_cast<int>(priorite));
        return Resultat<R>(std::move(tache));
    }
    // Annule les tâches pas encore prises et arrête les fils (30 s d'attente au plus chacun).
    void fermer();

    int simultanes() const;
    horloge::Secondes ecart() const;
    const std::shared_ptr<Arret>& arret() const;
    // L'état que reçoit un fil mis en mode parallèle par ce pool (travailleur faux).
    EtatParallele etat() const;
    std::size_t nombre_de_fils() const;

  private:
    struct Coeur;
    void deposer(std::shared_ptr<detail::EtatTache> tache, int priorite);
    std::unique_ptr<Coeur> coeur_;
};

namespace detail {
// Crée le pool des réglages, met le fil en mode parallèle ; à la sortie remet l'état d'avant
// puis ferme le pool.
class PorteeParallele {
  public:
    PorteeParallele(std::optional<double> simultanes, std::optional<horloge::Secondes> ecart);
    ~PorteeParallele();
    PorteeParallele(const PorteeParallele&) = delete;
    PorteeParallele& operator=(const PorteeParallele&) = delete;
    Parallele& pool() { return pool_; }

  private:
    Parallele pool_;
    std::optional<EtatParallele> ancien_;
};
}  // namespace detail

// Exécute `bloc(Parallele&)` en mode parallèle (PAQUET_SIMULTANEES et PAQUET_ECART par défaut).
template <class Bloc>
decltype(auto) en_parallele(std::optional<double> simultanes,
                            std::optional<horloge::Secondes> ecart, Bloc&& bloc) {
    detail::PorteeParallele portee(simultanes, ecart);
    return std::forward<Bloc>(bloc)(portee.pool());
}
template <class Bloc>
decltype(auto) en_parallele(Bloc&& bloc) {
    return en_parallele(std::nullopt, std::nullopt, std::forward<Bloc>(bloc));
}

}  // namespace tessilombe::wikipedia
