// La cible d'une requête et ses formulaires, une seule lecture pour le serveur local et le
// serveur des pairs : le découpage de la cible en chemin et requête, celui d'une requête (ou
// d'un corps de formulaire) en champs, et le décodage des « %XX ». Chaque serveur range ensuite
// les champs à sa façon (toutes les valeurs d'un nom, ou la première) ; rien ici ne borne le
// nombre de champs, que chaque serveur compte avant de lire.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessilombe::http {

struct Cible {
    std::string chemin;   // jusqu'au premier « ? » ou « # », ni décodé ni normalisé
    std::string requete;  // entre « ? » et « # »
};

// La cible sans son fragment, ni le schéma ni l'hôte d'une forme absolue ; rien quand l'hôte
// d'une forme absolue est mal formé (crochets dépareillés).
std::optional<Cible> decouper_cible(std::string_view cible);

// Un champ « nom=valeur » tel qu'écrit, ni décodé ni trié.
struct ChampFormulaire {
    std::string_view nom;
    std::string_view valeur;
};

// Les champs séparés par « & », dans l'ordre ; un morceau sans « = », ou dont la valeur est vide,
// est laissé de côté.
std::vector<ChampFormulaire> champs_formulaire(std::string_view texte);

// Le nombre de champs qu'annonce une requête non vide : un de plus que ses « & ».
std::size_t nombre_de_champs(std::string_view texte);

}  // namespace tessilombe::http
