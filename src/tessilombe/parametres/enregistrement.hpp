// Les réglages stockés en base : leur synchronisation au démarrage avec les valeurs de départ du
// programme, l'enregistrement d'un lot tout ou rien, les écritures d'une seule clé, les
// réinitialisations et la lecture des préférences des pages.
//
// Une valeur n'atteint `config` qu'après la validation de sa transaction ; chaque ligne garde la
// valeur de départ enregistrée à côté d'elle. Aucun verrou : chaque appel travaille sur la
// connexion de l'appelant, qui ne doit pas avoir de transaction ouverte.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/parametres.hpp"

namespace tessilombe::parametres {

// Réconcilie, une fois au démarrage, chaque réglage du registre avec sa ligne : ligne absente ou
// valeur de départ changée depuis son écriture -> la valeur de départ s'applique et s'écrit ;
// sinon la valeur stockée s'applique si elle se décode et passe son contrôle, et la valeur de
// départ la remplace sinon. Les quatre réglages de rang sont repris ensemble ou pas du tout.
// Rend les noms des réglages repris de la base. `valeurs_fichier` : les valeurs de départ
// (par défaut `config::valeurs_du_fichier()`, à prendre avant tout changement).
std::vector<std::string> synchroniser(base::Connexion& conn,
                                      const std::optional<Lot>& valeurs_fichier = std::nullopt);

// La valeur de départ d'un réglage, décodée : celle de sa ligne, sinon (ou si elle ne se décode
// pas) sa valeur courante.
nlohmann::json valeur_par_defaut(base::Connexion& conn, std::string_view nom);
// Les valeurs de départ de tous les réglages, dans l'ordre du registre.
Lot valeurs_par_defaut(base::Connexion& conn);

// Enregistre en une transaction des valeurs acceptées par `preparer`, puis les applique.
void ecrire_decodees(base::Connexion& conn, const Lot& decodees);
// `preparer` puis `ecrire_decodees` ; sur un refus (ValeursInvalides), rien ne change.
void enregistrer_tout(base::Connexion& conn, const Lot& valeurs);

// Remet des réglages (tous sans `noms`) à leur valeur de départ, en une transaction, puis les
// applique ; rend les noms remis. Un réglage sans valeur de départ utilisable garde sa valeur.
// Les règles qui lient plusieurs réglages tiennent après coup : un réglage de rang ou une taille
// remis entraîne ses compagnons quand il le faut, ou le groupe entier garde sa valeur.
std::vector<std::string> reinitialiser(
    base::Connexion& conn, const std::optional<std::vector<std::string>>& noms = std::nullopt);

// Restauration des réglages d'une sauvegarde : chaque valeur est jugée contre l'état qui
// s'appliquera vraiment (les valeurs de départ pour ce que la sauvegarde ne donne pas), les
// refusées sont écartées, puis tout est remis au départ et les acceptées enregistrées, en une
// seule transaction.
struct Restauration {
    Lot decodees;
    std::vector<std::string> ecartes;  // dans l'ordre des refus, sans doublon
    Lot en_vigueur;                    // les valeurs de départ remises, puis les acceptées
};
Restauration restaurer(base::Connexion& conn, Lot candidates);
// La même restauration écrite dans la transaction que l'appelant a ouverte sur `conn`, sans rien
// appliquer : l'appelant passe `en_vigueur` à `appliquer` une fois sa transaction validée, pour
// qu'une transaction annulée ne laisse aucun réglage en cours qui ne soit en base.
Restauration restaurer_dans_la_transaction(base::Connexion& conn, Lot candidates);
void appliquer(const Lot& valeurs);

// Une clé : un réglage (null le remet à sa valeur de départ) ou une préférence des pages. Lève
// ValeurInvalide ("valeur refusée pour <clé>", "paramètre inconnu : <clé>") ou
// ValeursInvalides.
void ecrire(base::Connexion& conn, std::string_view cle, const nlohmann::json& valeur);

// La valeur stockée d'une préférence des pages, ou `defaut` quand elle manque, ne se lit pas ou
// ne passe pas son contrôle. N'écrit jamais.
nlohmann::json lire_preference(base::Connexion& conn, std::string_view cle,
                               const nlohmann::json& defaut = nullptr);

}  // namespace tessilombe::parametres
