// Prises des essais sur le nœud ; incluses par les essais seuls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tessilombe/p2p_service.hpp"

namespace tessilombe::p2p_service::essais {

// Fait faire le serveur de pairs par `fabrique` au lieu de `p2p_serveur`.
void remplacer_serveur(Service& service, FabriqueServeur fabrique);
// Pose les sept clés de l'état tenu, sans transition ni ligne de journal.
void poser_etat(Service& service, const EtatNoeud& etat);
// Vrai quand une republication et un bouche-à-oreille sont demandés au fil du nœud.
bool reveil_demande(const Service& service);
// Attend au plus `delai` que l'état tenu soit `etat` ; vrai s'il l'est à la sortie.
bool attendre_etat(const Service& service, Etat etat, std::chrono::milliseconds delai);
// Passes finies par les fils du nœud depuis sa création ; `attendre_passes` attend d'en compter au
// moins `n` (au plus `delai`).
std::int64_t passes(const Service& service);
bool attendre_passes(const Service& service, std::int64_t n, std::chrono::milliseconds delai);
// Actualisations lancées depuis la création du nœud ; `attendre_actualisations` attend que plus
// aucune ne tourne.
std::int64_t actualisations_lancees(const Service& service);
void attendre_actualisations(Service& service);
// Reprises des réglages (`appliquer_reglages`) depuis la création du nœud.
std::int64_t reprises_des_reglages(const Service& service);

}  // namespace tessilombe::p2p_service::essais
