// Les vérificateurs des réglages et des préférences, leurs fabriques, les convertisseurs de
// chemin et les constructeurs de lignes du registre. Un vérificateur répond vrai ou faux, ne lève
// jamais et ne change rien : une valeur d'un genre inattendu (null pour un texte, un texte pour
// un nombre, 3.0 pour un entier, true pour 1) est simplement refusée. Les longueurs comptent des
// points de code, sauf où la longueur affichée est nommée.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tessilombe/parametres.hpp"

namespace tessilombe::parametres::verificateurs {

using nlohmann::json;

// --- Fabriques (bornes incluses) ---
Verificateur entier(std::int64_t mini, std::int64_t maxi);
Verificateur nombre(Nombre mini, Nombre maxi);
// La valeur doit être une clé de la table (comparaison exacte ; un libellé n'est pas une clé).
Verificateur choix(std::shared_ptr<const TableChoix> options);
// Texte sans caractère de catégorie C, longueur rognée de `mini` à `maxi`.
Verificateur texte(std::size_t mini, std::size_t maxi);
// Texte que la normalisation ne change pas au-delà de NFC, longueur affichée rognée bornée.
Verificateur texte_affiche(std::size_t mini, std::size_t maxi);

// --- Vérificateurs simples ---
bool booleen(const json& v);
bool code(const json& v);  // code de rang : [A-Za-z0-9]{1,6}
bool couleur(const json& v);
bool langue(const json& v);
bool contact(const json& v);
// Le code d'accès tel que tapé, avant hachage : vide, ou 8 à 64 caractères sans C ni Z.
bool code_acces(const json& v);
bool liste_mots(const json& v);
bool son(const json& v);
bool papier(const json& v);
bool hote_port(const json& v);
// « hôte:port » dont l'hôte est de cet ordinateur : 127.x.y.z, [::1] ou localhost (le port de
// contrôle de Tor reçoit la clé secrète du nœud).
bool hote_port_local(const json& v);
bool nom_categorie_auto(const json& v);
bool booster_image(const json& v);
bool tor_executable(const json& v);
bool filtre_rangs(const json& v);
bool filtre_categorie(const json& v);

// --- Chemin de l'exécutable de Tor : gardé avec « / », montré avec « \ » si demandé ---
json normaliser_chemin(const json& v);
json afficher_chemin(const json& v);

// --- Réglages de rang ---
bool paliers(const json& v);
bool poids(const json& v);
bool symboles(const json& v);
bool themes(const json& v);
// Copie des apparences, couleurs en minuscules ; lève ValeurIndecodable pour ce qui n'est pas
// une table d'apparences.
json decoder_themes(const json& v);
bool theme_unique(const json& v);
bool symbole_perso(const json& v);
bool nom_perso(const json& v);

// --- Constructeurs de lignes ---
Param entier_p(std::string nom, std::string groupe, std::string libelle, std::int64_t mini,
               std::int64_t maxi, std::string aide = "", std::string unite = "",
               bool redemarrage = false);
Param nombre_p(std::string nom, std::string groupe, std::string libelle, Nombre mini, Nombre maxi,
               Nombre pas, std::string aide = "", std::string unite = "");
Param choix_p(std::string nom, std::string groupe, std::string libelle,
              std::shared_ptr<const TableChoix> options, std::string aide = "",
              bool redemarrage = false);

}  // namespace tessilombe::parametres::verificateurs
