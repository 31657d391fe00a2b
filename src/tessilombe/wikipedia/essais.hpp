// Coutures d'essai de la couche de requêtes : délais raccourcis et retour à l'état du démarrage.
// Incluses par les seuls essais (et par le fichier qui les définit).
#pragma once

#include <chrono>
#include <functional>

namespace tessilombe::wikipedia::essais {

struct Delais {
    std::chrono::milliseconds requete{15000};         // connexion et chaque attente de données
    std::chrono::milliseconds telechargement{20000};  // idem pour un téléchargement
    std::chrono::milliseconds total_requete{60000};   // tout un échange de la requête polie
    std::chrono::milliseconds total_telechargement{120000};  // tout un téléchargement
};
void regler_delais(const Delais& delais);
Delais delais();
// Temps, mesures, caches et crochets reviennent à leurs valeurs du démarrage.
void reinitialiser();

}  // namespace tessilombe::wikipedia::essais
