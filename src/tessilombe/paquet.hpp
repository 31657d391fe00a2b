// L'ouverture d'un paquet : de la réserve et de Wikipédia aux cartes rangées dans la collection,
// avec le compte à rebours promis une fois à la page (l'annonceur et son flux d'évènements),
// l'état de l'ouverture en cours ou finie pour une page qui revient, et le retrait de cartes du
// dernier paquet pendant une heure.
//
// Une seule ouverture à la fois dans tout le programme : la seconde échoue tout de suite
// (PaquetEnCours), elle n'attend jamais.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/instant_atomique.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/parametres.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::tirage {
class FilsCandidats;
}

namespace tessilombe::paquet {

// --- Erreurs ----------------------------------------------------------------------------------

inline constexpr std::string_view MESSAGE_EN_COURS = "un paquet est déjà en cours d'ouverture";

// Une autre ouverture tient le verrou des paquets (le serveur répond 409).
class PaquetEnCours : public Refus {
  public:
    PaquetEnCours() : Refus(std::string(MESSAGE_EN_COURS), 409) {}
};
// Le tirage n'a rien donné d'utilisable (502) ; la phrase est montrée telle quelle.
class PaquetImpossible : public Refus {
  public:
    explicit PaquetImpossible(const std::string& phrase) : Refus(phrase, 502) {}
};
// Les cartes sont rangées, mais la page du paquet n'a pas pu être faite (500) : le message le
// dit, pour que personne ne croie le paquet perdu.
class PaquetRangeSansPage : public Refus {
  public:
    explicit PaquetRangeSansPage(const std::string& detail);
};
// Retrait de cartes refusé (400) : c'est une valeur refusée comme une autre.
class PaquetInvalide : public parametres::ValeurInvalide {
  public:
    using parametres::ValeurInvalide::ValeurInvalide;
};

// --- Délais -----------------------------------------------------------------------------------

// Le temps pendant lequel le résultat d'une ouverture attend encore une page.
inline constexpr horloge::Secondes VALIDITE_RESULTAT{1800};
// Le temps pendant lequel on peut retirer des cartes du dernier paquet.
inline constexpr horloge::Secondes DELAI_RETRAIT{3600};

// --- Annonceur --------------------------------------------------------------------------------

// Un évènement du flux d'une ouverture (`type` d'abord), et la fonction qui l'envoie à la page.
using Evenement = nlohmann::ordered_json;
using Emission = std::function<void(const Evenement&)>;

// L'annonceur d'une ouverture : il promet une fois le compte à rebours (`promettre`), dit
// l'avancement (`plan`, `etape`), prolonge la promesse quand Wikipédia demande d'attendre
// (`ralentissement`, appelé depuis les fils du pool) et attend la fin promise (`terminer`).
// Chaque évènement part entier, sous le verrou de l'annonceur : deux fils n'écrivent jamais en
// même temps. Un annonceur sert une seule ouverture.
class Annonceur {
  public:
    static constexpr double MARGE = 1.12;
    static constexpr horloge::Secondes MARGE_FIXE{0.6};
    static constexpr horloge::Secondes ATTENTE_MAX{2.5};
    static constexpr double PART_SANS_VUES = 0.35;
    // Coefficient de départ d'un mode : "p" (requêtes simultanées) 1.3, "s" (une à la fois) 1.6.
    static double k_depart(std::string_view mode);

    // Ce que `promettre` a reçu, dans l'ordre.
    struct Parametres {
        int lots = 0;
        int nombre = 0;
        int details = 0;
        int stats = 0;
        int relectures = 0;
    };

    explicit Annonceur(Emission emettre);
    Annonceur(const Annonceur&) = delete;
    Annonceur& operator=(const Annonceur&) = delete;

    // (durée jusqu'à l'ouverture, durée des statistiques attendues avant elle) pour des
    // requêtes qui durent `latence` ; demande une promesse faite.
    std::pair<horloge::Secondes, horloge::Secondes> estimer(horloge::Secondes latence) const;
    // La promesse, et le compte `restantes` de son évènement : toutes les requêtes prévues (lots,
    // détails, statistiques), que les `etape` suivantes tiennent à jour. La page ne montre que
    // la durée promise ; passé zéro, elle ne dit plus de chiffre.
    void promettre(int lots, int nombre, int details, int stats,
                   std::optional<int> relectures = std::nullopt);
    void plan(int restantes, int stats = 0);
    void etape(int restantes, std::optional<int> stats = std::nullopt);
    void ralentissement(horloge::Secondes delai);
    void travail_termine();
    void enregistrer_calibrage();
    void terminer();

    // L'émission courante, et son remplacement (l'ouverture y pose son relais).
    Emission emission() const { return emettre_; }
    void remplacer_emission(Emission emission) { emettre_ = std::move(emission); }

    int restantes() const { return restantes_; }
    int stats() const { return stats_; }
    // Instants de l'horloge monotone et durées ; rien tant que rien n'est promis.
    std::optional<horloge::Monotone> fin() const;
    std::optional<horloge::Monotone> echeance_stats() const { return echeance_stats_; }
    std::optional<horloge::Secondes> brut() const { return brut_; }
    std::optional<horloge::Secondes> duree_travail() const { return duree_travail_; }
    std::optional<Parametres> parametres() const { return parametres_; }
    double k() const { return k_; }
    const std::string& mode() const { return mode_; }

  private:
    void envoyer(const Evenement& evenement) const { emettre_(evenement); }

    Emission emettre_;
    int restantes_ = 0;
    int stats_ = 0;
    // Lue par `terminer` pendant qu'un fil du pool la repousse (`ralentissement`) : atomique.
    horloge::InstantAtomique fin_;
    std::optional<horloge::Monotone> echeance_stats_;
    std::optional<horloge::Monotone> debut_;
    std::optional<horloge::Secondes> brut_;
    std::optional<horloge::Secondes> duree_travail_;
    std::optional<Parametres> parametres_;
    double k_ = 1.0;
    std::string mode_ = "p";
};

// --- Ouverture --------------------------------------------------------------------------------

// Le groupe des fils « stats-paquet », qui recueillent les statistiques d'un nouveau paquet après
// son ouverture : la racine du programme le possède, l'arrête et le rejoint (90 s au plus
// d'attente des réponses, plus la fermeture de leurs requêtes).
class FilsStats : public commun::GroupeFils {
  public:
    FilsStats() : GroupeFils("stats-paquet") {}
};

// Les groupes des fils qu'une ouverture lance en finissant : la réserve de candidats du tirage
// et les statistiques du paquet. La racine les donne à la table des routes.
struct FilsOuverture {
    tirage::FilsCandidats& candidats;
    FilsStats& stats;
};

// Ouvre un paquet de bout en bout et rend les données de la page (DonneesPaquet). Sans
// annonceur (route simple), ni évènement ni compte à rebours. Lève PaquetEnCours,
// PaquetImpossible, ou l'erreur de la base telle quelle. Un groupe de `fils` arrêté (arrêt du
// programme) ne lance plus rien : ni statistiques en fond, ni réserve de candidats.
nlohmann::ordered_json ouvrir_paquet(const FilsOuverture& fils, Annonceur* annonceur = nullptr);

// L'état de l'ouverture pour une page (EtatOuverture) ; avec `recuperer`, le résultat qui
// attend est remis à cette page seule et marqué vu.
nlohmann::ordered_json etat_ouverture(bool recuperer = false);
// La page qui a demandé le paquet a reçu son résultat : aucune autre ne le recevra.
void marquer_vu();

// Retire pour de bon des cartes du dernier paquet (la valeur `ids` reçue de la page) et rend
// les données de la page recalculées, avec `retirees`. Lève PaquetInvalide.
nlohmann::ordered_json retirer_du_paquet(const nlohmann::ordered_json& identifiants);

}  // namespace tessilombe::paquet
