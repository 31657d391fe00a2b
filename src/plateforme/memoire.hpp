// Réglage de l'allocateur de mémoire du processus, à faire avant le premier fil.
#pragma once

namespace plateforme {

// Quelques tas partagés au lieu d'un par fil, et les grands blocs (une page de la collection, près
// d'un mégaoctet) rendus au système dès leur libération au lieu de rester dans le tas du fil qui
// les a faits : sans cela, la mémoire d'un serveur sous charge montait à plus du double de celle
// du repos. Rien à faire hors de la bibliothèque C de GNU.
void regler_allocateur();

// Rend au système ce que les tas gardent de libre après un gros travail passager (le décodage
// d'une grande image) : sans cela, des centaines de mégaoctets restaient pris après coup. Rien
// hors de la bibliothèque C de GNU.
void rendre_memoire_libre();

}  // namespace plateforme
