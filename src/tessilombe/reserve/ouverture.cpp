// L'état de l'ouverture de paquet quand elle est rationnée : un paquet s'ouvre quand il y a à la
// fois un jeton du stock et les cartes complètes d'un paquet. Combien de paquets sont prêts,
// faut-il bloquer le clic, combien de temps avant le suivant, et pourquoi. Rien n'est gardé entre
// deux appels ; hors rationnement, l'état est fixe et ne lit ni horloge ni base.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/reserve/interne.hpp"

namespace tessilombe::reserve {

void to_json(nlohmann::ordered_json& j, const StatutOuverture& s) {
    j = nlohmann::ordered_json{
        {"bloque", s.bloque},
        {"prets", s.prets ? nlohmann::ordered_json(*s.prets) : nlohmann::ordered_json(nullptr)},
        {"capacite", s.capacite},
        {"secondes", s.secondes},
        {"minutes", s.minutes},
        {"reste", s.reste},
        {"texte", s.texte},
        {"raison", s.raison},
        {"progression",
         s.progression ? nlohmann::ordered_json(*s.progression) : nlohmann::ordered_json(nullptr)},
        {"en_cours", s.en_cours}};
}

StatutOuverture statut_ouverture(std::optional<horloge::InstantReel> maintenant) {
    using horloge::Secondes;
    StatutOuverture s;
    s.capacite = paquets_d_avance();
    if (!bloque_actif()) return s;

    const horloge::InstantReel instant = maintenant.value_or(horloge::maintenant());
    const double jetons = jetons_disponibles(instant);
    const std::int64_t voulues = std::max<std::int64_t>(1, config::NOMBRE_CARTES_PAQUET());
    const std::int64_t cartes = cartes_completes();
    // Un jeton à un milliardième près d'un entier compte pour cet entier.
    const std::int64_t prets =
        std::min(static_cast<std::int64_t>(jetons + 1e-09), cartes / voulues);
    const std::int64_t suivant = prets + 1;
    Secondes attente_jeton{0};
    Secondes attente_cartes{0};
    if (suivant <= s.capacite) {
        attente_jeton =
            std::max(Secondes::zero(), (static_cast<double>(suivant) - jetons) * delai_paquet());
        if (cartes < suivant * voulues)
            attente_cartes = estimer_attente_cartes(suivant * voulues, instant);
    }
    const Secondes prochain = std::max(attente_jeton, attente_cartes);
    s.secondes =
        prochain > Secondes::zero()
            ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(prochain.count())))
            : 0;

    std::string erreur;
    {
        auto partage = interne::module().partage.verrouiller();
        const interne::Etat& e = partage->etat;
        if (e.pause_jusqu_a > horloge::monotone()) erreur = e.derniere_erreur;
    }
    if (s.secondes == 0)
        s.raison = "";
    else if (!erreur.empty())
        s.raison = "Wikipédia a ralenti ou n'a pas répondu : nouvel essai bientôt.";
    else if (attente_jeton >= attente_cartes)
        s.raison = "Les paquets se reconstituent peu à peu : un toutes les " +
                   duree_lisible(delai_paquet()) + " (stock de " + std::to_string(s.capacite) +
                   ").";
    else
        s.raison = "Préparation des cartes et de leurs statistiques…";

    const auto travail = reste_travail();
    if (travail && s.secondes > 0 && attente_cartes >= attente_jeton)
        s.progression = travail->progression;
    s.minutes = s.secondes / 60;
    s.reste = s.secondes % 60;
    if (s.secondes > 0) {
        char texte[64];
        std::snprintf(texte, sizeof texte, "Prochain paquet dans %lld min %02lld s",
                      static_cast<long long>(s.minutes), static_cast<long long>(s.reste));
        s.texte = texte;
    }
    s.prets = prets;
    s.bloque = prets < 1;
    s.en_cours = travail.has_value();
    return s;
}

}  // namespace tessilombe::reserve
