// Le droit d'écrire la collection ou les réglages, et sa suspension le temps d'une restauration.
//
// Une restauration remplace la collection et les réglages en entier : une écriture qui passerait
// pendant ce temps serait perdue après un 200, ou tomberait sur la carte restaurée qui porte son
// identifiant. Chaque écriture (une requête qui écrit, un cycle d'un travail de fond) tient donc
// le droit d'écrire, partagé, le temps de lire ses identifiants et de les écrire ; la restauration
// le prend seule : dès sa demande, plus aucune écriture n'est admise, puis elle attend, avec une
// borne, celles déjà en cours. Un fil qui tient déjà le droit le reprend toujours (une requête qui
// écrit appelle des fonctions qui le demandent aussi).
//
// Un travail de fond dont le cycle parle longtemps au réseau entre sa lecture et son écriture ne
// garde pas le droit pendant l'attente : son cycle note l'époque à son début (CycleDeFond), et
// chacune de ses transactions n'est admise que si aucune restauration n'a commencé depuis.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessilombe::base {

// Ce que reçoit une écriture refusée pendant une restauration (409).
inline constexpr std::string_view ECRITURE_PENDANT_RESTAURATION =
    "une restauration de sauvegarde est en cours : rien n'est enregistré, réessaie une fois "
    "qu'elle sera finie";

// Le droit d'écrire, partagé, rendu quand il est détruit.
class Ecriture {
  public:
    Ecriture(Ecriture&& autre) noexcept;
    Ecriture(const Ecriture&) = delete;
    Ecriture& operator=(const Ecriture&) = delete;
    Ecriture& operator=(Ecriture&&) = delete;
    ~Ecriture();

  private:
    friend std::optional<Ecriture> ecriture_admise(std::optional<std::uint64_t> epoque);
    Ecriture() = default;
    bool tenue_ = true;
};

// Le numéro de la dernière restauration commencée (0 avant la première).
std::uint64_t epoque_des_ecritures();

// Le droit d'écrire, ou rien tant qu'une restauration est demandée ou en cours ; avec `epoque`,
// rien non plus quand une restauration a commencé depuis cette époque.
std::optional<Ecriture> ecriture_admise(std::optional<std::uint64_t> epoque = std::nullopt);

// Vrai tant qu'une restauration est demandée ou en cours.
bool ecritures_suspendues();

// Le droit d'un ménage fait en passant par une lecture (des tables dérivées complétées, un
// réglage devenu sans objet, l'identité notée dans l'annuaire) : rien, sans attendre ni refuser,
// tant qu'une restauration est demandée ou en cours. Le ménage s'en passe alors, et un appel
// suivant le refait.
std::optional<Ecriture> menage_admis();

// Levée par une transaction d'un cycle de fond quand une restauration est en cours ou a commencé
// depuis le début du cycle : le cycle s'arrête sans rien écrire, le suivant repart de la
// collection restaurée.
class EcritureSuspendue : public std::runtime_error {
  public:
    EcritureSuspendue() : std::runtime_error("écritures suspendues par une restauration") {}
};

// Le cycle d'un travail de fond sur ce fil, le temps de sa vie : chacune de ses transactions
// tient le droit d'écrire de l'époque où il a commencé (voir `droit_de_la_transaction`), ou de
// `epoque` pour un fil qui finit ce qu'une requête a lu (les identifiants de ses cartes). Un
// cycle ouvert dans un autre garde l'époque du premier.
class CycleDeFond {
  public:
    explicit CycleDeFond(std::optional<std::uint64_t> epoque = std::nullopt);
    CycleDeFond(const CycleDeFond&) = delete;
    CycleDeFond& operator=(const CycleDeFond&) = delete;
    ~CycleDeFond();

  private:
    bool premier_;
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
        return tour();
    } catch (const EcritureSuspendue&) {
        return repli;
    }
}

// Le droit d'une transaction qui s'ouvre sur ce fil : rien hors d'un cycle de fond (une requête
// qui écrit le tient déjà par sa route) ; dans un cycle, le droit, ou EcritureSuspendue.
std::optional<Ecriture> droit_de_la_transaction();

// Les écritures suspendues pour la restauration, jusqu'à sa destruction.
class EcrituresSuspendues {
  public:
    EcrituresSuspendues(EcrituresSuspendues&& autre) noexcept;
    EcrituresSuspendues(const EcrituresSuspendues&) = delete;
    EcrituresSuspendues& operator=(const EcrituresSuspendues&) = delete;
    EcrituresSuspendues& operator=(EcrituresSuspendues&&) = delete;
    ~EcrituresSuspendues();

  private:
    friend std::optional<EcrituresSuspendues> suspendre_les_ecritures(
        std::chrono::milliseconds attente);
    EcrituresSuspendues() = default;
    bool tenue_ = true;
};

// Refuse toute nouvelle écriture tout de suite, puis attend au plus `attente` (sur l'horloge du
// programme) la fin de celles en cours ; rien quand elles ne finissent pas à temps, et les
// écritures reprennent alors. Une seule suspension à la fois (la main des restaurations la
// garde) ; le fil qui l'appelle ne tient pas le droit d'écrire.
std::optional<EcrituresSuspendues> suspendre_les_ecritures(std::chrono::milliseconds attente);

}  // namespace tessilombe::base
