// Encodeur QR du programme : le code QR d'un texte (modèle 2, mode octet, niveau L, versions 1 à
// 20) en matrice de modules et en SVG en ligne, et celui de l'adresse d'un article pour les cartes.
// Fonctions pures sur des tables constantes : appelables de partout en même temps, sans verrou.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::qr {

// Le texte ne tient dans aucun QR code géré (version 20, niveau L).
class TexteTropLong : public Refus {
  public:
    using Refus::Refus;
};

// Lignes de haut en bas, modules de gauche à droite, true = sombre ; sans marge.
using Modules = std::vector<std::vector<bool>>;

// Le symbole fini du texte (encodé en UTF-8), sous le masque de moindre pénalité.
// Lève TexteTropLong au-delà de 858 octets.
Modules creer(std::string_view texte);

// L'élément SVG du code QR de `texte`. `classe` et `description` sont écrites telles quelles dans
// des attributs entre guillemets : l'appelant les donne déjà sûres. Lève TexteTropLong.
std::string svg(std::string_view texte, std::string_view classe = "carte__qr-image",
                std::string_view description = "QR code", int bordure = 2);

// Le code QR de l'adresse d'un article (forcée en https, encodée en pourcentages, marge de 4
// modules), étiqueté par son titre ; le texte vide sans adresse ou quand elle est trop longue.
std::string svg_article(std::string_view url, std::string_view titre);

// Vrai quand `dessin` a exactement la forme que `svg` écrit (un fond, un chemin de modules, un
// libellé échappé) : rien d'autre, aucun élément ni attribut de plus, ne peut y entrer dans une
// page. Un dessin rangé qui ne l'a pas se refait depuis l'adresse.
bool dessin_conforme(std::string_view dessin);

// Le code QR qu'une carte range avec elle, posé avant de la confier au magasin : elle garde le
// sien ; sinon celui de son adresse, sauf pour une carte faite à la main sans article
// (« perso: »), qui n'en a pas.
void completer(Carte& carte);
void completer(std::vector<Carte>& cartes);

}  // namespace tessilombe::qr
