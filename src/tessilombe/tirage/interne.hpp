// Ce que partagent les fichiers du tirage ; rien ici ne sort du module.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/config.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::tirage::interne {

// Un indice uniforme dans [0, taille[ ; `taille` doit être au moins 1.
std::size_t indice_au_hasard(std::size_t taille);
// Un ordre uniforme au hasard.
void melanger(std::vector<std::string>& titres);
// Un code choisi avec la probabilité de son poids sur la somme des poids ; au hasard uniforme
// quand tous les poids sont nuls. `codes` ne doit pas être vide.
const std::string& code_au_hasard(const std::vector<std::string>& codes,
                                  const std::vector<double>& poids);

// Les poids de `POIDS` pour ces codes, dans leur ordre ; 0 pour un code qui n'en a pas.
std::vector<double> poids_de(const std::vector<std::string>& codes);
// Vrai pour un rang dont le seuil est au plus `seuil_top` (égalité comprise).
bool modeste(const config::Rangs& rangs, std::string_view code, double seuil_top);

// La liste des plus vus, ou rien quand la requête échoue (l'échec va dans `echec` quand il est
// donné) ou que la réponse est mal formée ; tout autre échec passe.
std::optional<std::vector<wikipedia::TitreVues>> top_ou_rien(std::exception_ptr* echec = nullptr);

}  // namespace tessilombe::tirage::interne
