// Les règles de texte partagées par tout ce qui mesure ou nettoie un texte tapé par
// l'utilisateur ou reçu de l'extérieur (pages, pairs, fichiers, lignes de la base). Textes en
// UTF-8 ; rien n'est gardé d'un appel à l'autre : appelable de n'importe quel fil sans verrou.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessilombe::unicode {

// La longueur vue par le lecteur : un emoji composé (famille, drapeau, teinte de peau, touche de
// clavier, cœur avec son sélecteur) compte un seul caractère.
std::size_t longueur_affichee(std::string_view texte);

// Le plus long début de `texte` dont la longueur affichée ne dépasse pas `maxi`, sans rien
// ajouter ; un emoji composé n'est jamais coupé en deux.
std::string tronquer_affichage(std::string_view texte, std::int64_t maxi);

// Retire ce qui n'est pas du vrai texte : mise en NFC, espaces spéciales et sauts de ligne changés
// en espace simple, caractères invisibles, de direction et de contrôle retirés ; les jointures
// des emoji composés restent.
std::string normaliser_caracteres(std::string_view texte);

}  // namespace tessilombe::unicode
