// L'état de l'ouverture en cours ou finie, pour une page qui revient, et le dernier paquet rangé,
// pour le retrait de cartes. Tout vit en mémoire et repart à zéro à chaque lancement.
//
// clang-format off
//   au repos (vu) --début--> en cours --fin--> résultat ou erreur en attente (pas vu)
//        ^                                            | remise à une page, ou marquer_vu
//        +--------------------------------------------+  (ou 1800 s passées : plus offert)
// clang-format on
//
// Le résultat en attente et le dernier paquet portent l'époque de la collection où leurs cartes
// ont été rangées : après une restauration, ou pendant qu'elle se fait, ils comptent comme vides
// (base/memoire.hpp), sans quoi une page recevrait ou retirerait les cartes restaurées qui ont
// leurs identifiants.
//
// Deux verrous brefs, jamais tenus ensemble : l'un sur l'état de l'ouverture, l'autre sur le
// dernier paquet. Le verrou des paquets (ouverture.cpp) se prend toujours avant eux.
#include <algorithm>
#include <mutex>

#include "tessilombe/base/memoire.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/paquet.hpp"
#include "tessilombe/paquet/interne.hpp"

namespace tessilombe::paquet {

namespace {

struct Ouverture {
    bool actif = false;
    horloge::Instant debut{};
    horloge::Instant fin_prevue{};
    std::optional<nlohmann::ordered_json> resultat;
    std::optional<std::string> erreur;
    horloge::Instant instant{};
    bool vu = true;                       // rien n'attend au lancement
    std::optional<std::uint64_t> epoque;  // celle de la collection de `resultat` et `erreur`
};

// L'ouverture en cours ou la dernière, sous son verrou.
commun::SousVerrou<Ouverture> ouvertures;

// Le dernier paquet ouvert, sous son verrou.
commun::SousVerrou<Dernier> derniers;

}  // namespace

void ouverture_debut() {
    auto ouverture = ouvertures.verrouiller();
    const horloge::Instant maintenant = horloge::maintenant();
    ouverture->actif = true;
    ouverture->debut = maintenant;
    ouverture->fin_prevue = maintenant;
    ouverture->resultat.reset();
    ouverture->erreur.reset();
    ouverture->vu = true;
}

void ouverture_duree(horloge::Secondes duree) {
    auto ouverture = ouvertures.verrouiller();
    ouverture->fin_prevue = horloge::maintenant() +
                            horloge::en_nanosecondes(std::max(horloge::Secondes::zero(), duree));
}

void ouverture_fin(std::optional<nlohmann::ordered_json> donnees, std::optional<std::string> erreur,
                   std::optional<std::uint64_t> epoque) {
    auto ouverture = ouvertures.verrouiller();
    ouverture->actif = false;
    ouverture->resultat = std::move(donnees);
    ouverture->erreur = std::move(erreur);
    ouverture->instant = horloge::maintenant();
    ouverture->vu = false;
    ouverture->epoque = epoque;
}

void marquer_vu() {
    auto ouverture = ouvertures.verrouiller();
    ouverture->vu = true;
    ouverture->resultat.reset();
}

nlohmann::ordered_json etat_ouverture(bool recuperer) {
    auto ouverture = ouvertures.verrouiller();
    using horloge::Secondes;
    const horloge::Instant maintenant = horloge::maintenant();
    bool actif = ouverture->actif;
    // En secondes, fraction comprise : le compte à rebours de la page.
    auto secondes_positives = [](Secondes duree) {
        return std::max(Secondes::zero(), duree).count();
    };
    nlohmann::ordered_json etat = {
        {"en_cours", actif},
        {"restant", actif ? secondes_positives(ouverture->fin_prevue - maintenant) : 0.0},
        {"ecoule", actif ? secondes_positives(maintenant - ouverture->debut) : 0.0},
        {"termine", false},
        {"erreur", nullptr}};
    bool recent = !actif && !ouverture->vu &&
                  maintenant - ouverture->instant <= VALIDITE_RESULTAT &&
                  base::souvenir_valable(ouverture->epoque);
    if (recent && ouverture->resultat) {
        etat["termine"] = true;
        if (recuperer) {
            nlohmann::ordered_json donnees = {{"ok", true}};
            for (const auto& [cle, valeur] : ouverture->resultat->items()) donnees[cle] = valeur;
            etat["donnees"] = std::move(donnees);
            ouverture->vu = true;
            ouverture->resultat.reset();
        }
    } else if (recent && ouverture->erreur && !ouverture->erreur->empty()) {
        etat["erreur"] = *ouverture->erreur;
        if (recuperer) {
            ouverture->vu = true;
            ouverture->erreur.reset();
        }
    }
    return etat;
}

Dernier dernier() {
    auto dernier_paquet = derniers.verrouiller();
    return *dernier_paquet;
}

void noter_dernier(std::vector<std::int64_t> ids, horloge::Instant instant,
                   std::optional<std::uint64_t> epoque) {
    auto dernier_paquet = derniers.verrouiller();
    *dernier_paquet = {std::move(ids), instant, epoque};
}

void remplacer_ids_dernier(horloge::Instant instant, std::vector<std::int64_t> ids) {
    auto dernier_paquet = derniers.verrouiller();
    if (dernier_paquet->instant == instant) dernier_paquet->ids = std::move(ids);
}

void reinitialiser_etat() {
    {
        auto ouverture = ouvertures.verrouiller();
        *ouverture = {};
    }
    auto dernier_paquet = derniers.verrouiller();
    *dernier_paquet = {};
}

}  // namespace tessilombe::paquet
