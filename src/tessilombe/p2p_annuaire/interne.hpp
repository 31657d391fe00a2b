// Outils partagés des fichiers de l'annuaire.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "tessilombe/p2p_annuaire.hpp"

namespace tessilombe::p2p_annuaire::interne {

// L'heure de référence en secondes entières.
std::int64_t secondes(Moment maintenant);

// `travail()` dans une transaction immédiate, ou dans celle que l'appelant a déjà ouverte.
void ecrire(base::Connexion& conn, const std::function<void()>& travail);

// La clé d'unicité d'un pseudo ; rien sans pseudo ou pour un pseudo vide.
std::optional<std::string> cle_de(const std::optional<std::string>& pseudo);

// Générateur des mélanges, semé par la source cryptographique.
std::mt19937_64 generateur();

}  // namespace tessilombe::p2p_annuaire::interne
