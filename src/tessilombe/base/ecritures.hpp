// Le droit d'écrire la collection ou les réglages, et sa suspension le temps d'une restauration.
//
// Une restauration remplace la collection et les réglages en entier : une écriture qui passerait
// pendant ce temps serait perdue après un 200, et une écriture faite après elle avec des
// identifiants lus avant tomberait sur la carte restaurée qui porte le même. D'où deux règles.
//
// Le droit d'écrire n'est tenu que le temps d'une écriture de la base : une transaction sur la
// collection, une instruction d'écriture hors transaction (Requete::avancer), ou une courte portée
// qu'un gestionnaire ouvre lui-même autour d'un placement qui n'est pas du SQL (un fichier posé
// avec sa ligne, des réglages appliqués en mémoire avec leur valeur enregistrée). Jamais pendant
// la lecture d'un corps, une attente du réseau, une pause ou une réponse en flux : une
// restauration n'attend que ces courtes écritures.
//
// Chaque fil qui écrit a un cycle (CycleDeRequete pour une requête, ouvert par l'aiguillage ;
// CycleDeFond pour un tour d'un travail de fond, ou un fil qui finit ce qu'une requête a lu) qui
// note l'époque du moment où ses identifiants sont lus. Une écriture n'est admise que si aucune
// restauration n'est demandée ni en cours et que l'époque est encore celle de son cycle. Un cycle
// ouvert pendant une restauration (demandée ou en cours) est mort : aucune de ses écritures n'est
// admise, ni pendant, ni après.
//
// La restauration refuse toute nouvelle écriture dès sa demande, attend au plus un temps borné
// celles déjà en cours, et ne change l'époque qu'au moment où elle commence vraiment (juste avant
// son premier changement) : une restauration qui ne commence pas laisse tout comme avant.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tessilombe/refus.hpp"

namespace tessilombe::base {

// Ce que reçoit une écriture refusée pendant une restauration (409).
inline constexpr std::string_view ECRITURE_PENDANT_RESTAURATION =
    "une restauration de sauvegarde est en cours : rien n'est enregistré, réessaie une fois "
    "qu'elle sera finie";

// Une écriture refusée dans une requête : le 409 ci-dessus, rendu tel quel par l'aiguillage.
class EcritureRefusee : public Refus {
  public:
    EcritureRefusee() : Refus(std::string(ECRITURE_PENDANT_RESTAURATION), 409) {}
};

// Une écriture refusée hors d'une requête (un cycle de fond, un fil sans cycle) : le cycle
// s'arrête sans rien écrire, le suivant repart de la collection restaurée.
class EcritureSuspendue : public std::runtime_error {
  public:
    EcritureSuspendue() : std::runtime_error("écritures suspendues par une restauration") {}
};

// L'époque d'un cycle : le numéro de la dernière restauration commencée au moment où il s'est
// ouvert, ou morte quand une restauration était alors demandée ou en cours.
class Epoque {
  public:
    bool vivante() const noexcept { return vivante_; }
    std::uint64_t numero() const noexcept { return numero_; }
    bool operator==(const Epoque&) const = default;

  private:
    friend struct AccesEpoque;
    std::uint64_t numero_ = 0;
    bool vivante_ = false;
};

// L'époque du cycle de ce fil ; hors cycle, celle de ce moment (morte pendant une restauration).
// Un fil lancé pour finir ce qu'une requête a lu la reçoit de la requête (CycleDeFond).
Epoque epoque_de_ce_fil();

// Le numéro de la dernière restauration commencée (0 avant la première), pour les essais.
std::uint64_t epoque_des_ecritures();

// Vrai tant qu'une restauration est demandée ou en cours.
bool ecritures_suspendues();

// Le numéro de la collection en place avant la restauration demandée ou en cours (celui de ce
// moment hors restauration) : ce qu'une page construite pendant une restauration a pu lire.
std::uint64_t epoque_d_avant_la_restauration();

// Le droit d'écrire, partagé, rendu quand il est détruit. Un fil qui le tient déjà le reprend sans
// condition (une transaction ouverte dans une portée explicite).
class Ecriture {
  public:
    Ecriture(Ecriture&& autre) noexcept;
    Ecriture(const Ecriture&) = delete;
    Ecriture& operator=(const Ecriture&) = delete;
    Ecriture& operator=(Ecriture&&) = delete;
    ~Ecriture();

  private:
    friend struct AccesEcriture;
    explicit Ecriture(bool tenue) : tenue_(tenue) {}
    bool tenue_;
};

// Le droit d'écrire pour le cycle de ce fil, ou le refus : EcritureRefusee dans une requête,
// EcritureSuspendue ailleurs. Dans un cycle de fond encore vivant, pendant une restauration
// seulement demandée, l'écriture attend son issue (ATTENTE_DE_L_ISSUE au plus, coupée par
// l'arrêt du programme), sans rien tenir : la restauration qui renonce la laisse passer.
// C'est la portée explicite d'un gestionnaire ; les transactions et les instructions d'écriture
// de la collection l'appellent d'elles-mêmes.
Ecriture droit_d_ecrire();

// Le même droit sans refus ni attente : rien quand il serait refusé.
std::optional<Ecriture> ecriture_admise();

// Pour l'enveloppe de SQLite : une écriture de la collection va partir de ce fil (la couture
// d'essai compte celles qui partent pendant une restauration sans le droit).
void constater_une_ecriture() noexcept;

// Le droit d'un ménage fait en passant par une lecture (des tables dérivées complétées, un
// réglage devenu sans objet, l'identité notée dans l'annuaire) : rien, sans attendre ni refuser,
// quand le cycle de ce fil est mort ou qu'une restauration est demandée ou en cours ; la couture
// d'essai n'y voit alors aucune tentative. Le ménage s'en passe, et un appel suivant le refait.
std::optional<Ecriture> menage_admis();

// Le plus long qu'une écriture de fond attend l'issue d'une restauration demandée.
inline constexpr std::chrono::minutes ATTENTE_DE_L_ISSUE{10};

// L'arrêt du programme : les écritures de fond qui attendent l'issue d'une restauration sont
// refusées tout de suite (EcritureSuspendue), et celles qui viennent ensuite n'attendent plus.
void annoncer_l_arret_aux_ecritures(bool arret = true);

// Le genre d'un cycle : ce qu'on fait d'une écriture refusée, et ce que la couture d'essai compte.
enum class GenreDeCycle {
    Fond,                // refus : EcritureSuspendue, après l'attente de l'issue
    Requete,             // refus : EcritureRefusee (409)
    RequeteSansEcriture  // la ligne dit n'écrire rien : refus 409, et compté par les essais
};

// Le cycle de ce fil, le temps de sa vie, avec l'époque lue à son ouverture (ou `epoque`, reçue
// d'une requête dont il finit le travail). Lire l'époque et voir si une restauration est
// demandée se fait d'un seul pas. Un cycle ouvert dans un autre garde l'époque et le genre du
// premier.
class Cycle {
  public:
    explicit Cycle(GenreDeCycle genre, std::optional<Epoque> epoque = std::nullopt);
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;
    ~Cycle();
    // Faux pour un cycle mort : aucune de ses écritures ne sera admise.
    bool vivant() const;

  private:
    bool premier_;
};

class CycleDeFond : public Cycle {
  public:
    explicit CycleDeFond(std::optional<Epoque> epoque = std::nullopt)
        : Cycle(GenreDeCycle::Fond, epoque) {}
};

// Celui de chaque requête, ouvert par l'aiguillage quand il l'admet ; `ecrit` : sa ligne écrit.
class CycleDeRequete : public Cycle {
  public:
    explicit CycleDeRequete(bool ecrit)
        : Cycle(ecrit ? GenreDeCycle::Requete : GenreDeCycle::RequeteSansEcriture) {}
};

// `tour()` d'un travail de fond comme un cycle (CycleDeFond) ; pendant une restauration, ou quand
// elle l'a interrompu, rien de plus n'est écrit et le tour rend `repli` (l'attente avant le
// suivant).
inline constexpr std::chrono::seconds ATTENTE_RESTAURATION{2};  // le repli des travailleurs
template <class Tour, class Repli>
auto en_cycle_de_fond(Tour&& tour, Repli repli) -> decltype(tour()) {
    if (ecritures_suspendues()) return repli;
    try {
        CycleDeFond cycle;
        if (!cycle.vivant()) return repli;
        return tour();
    } catch (const EcritureSuspendue&) {
        return repli;
    }
}

// Les écritures suspendues pour la restauration, jusqu'à sa destruction. Le fil qui la tient
// écrit seul pendant ce temps.
class EcrituresSuspendues {
  public:
    EcrituresSuspendues(EcrituresSuspendues&& autre) noexcept;
    EcrituresSuspendues(const EcrituresSuspendues&) = delete;
    EcrituresSuspendues& operator=(const EcrituresSuspendues&) = delete;
    EcrituresSuspendues& operator=(EcrituresSuspendues&&) = delete;
    ~EcrituresSuspendues();

    // La restauration commence : juste avant son premier changement d'un fichier ou de la base,
    // l'époque change, et tout cycle ouvert avant est refusé pour de bon. Sans cet appel, la
    // suspension finie laisse l'époque telle quelle, et les écritures reprennent comme avant.
    void commencer();

  private:
    friend std::optional<EcrituresSuspendues> suspendre_les_ecritures(
        std::chrono::milliseconds attente);
    EcrituresSuspendues() = default;
    bool tenue_ = true;
    bool commencee_ = false;
};

// Refuse toute nouvelle écriture tout de suite, puis attend au plus `attente` (sur l'horloge du
// programme) la fin de celles en cours ; rien quand elles ne finissent pas à temps, et les
// écritures reprennent alors, l'époque inchangée. Une seule suspension à la fois (la main des
// restaurations la garde) ; le fil qui l'appelle ne tient pas le droit d'écrire.
std::optional<EcrituresSuspendues> suspendre_les_ecritures(std::chrono::milliseconds attente);

}  // namespace tessilombe::base
