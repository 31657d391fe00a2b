// Séquence de la base au démarrage, sur le fil principal, avant le serveur et les travaux de
// fond : la synchronisation des réglages doit précéder la copie quotidienne, qui lit les réglages
// repris de la base (écart entre deux copies, nombre de copies gardées).
#include "tessilombe/projet/demarrage.hpp"

#include <iostream>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/parametres/enregistrement.hpp"

namespace tessilombe::projet {

namespace {

std::string joindre(const std::vector<std::string>& noms) {
    std::string texte;
    for (const std::string& nom : noms) texte += (texte.empty() ? "" : ", ") + nom;
    return texte;
}

}  // namespace

Demarrage ouvrir_au_demarrage() {
    Demarrage resultat;
    base::Connexion conn = base::connexion();
    resultat.reglages_repris = parametres::synchroniser(conn);
    if (!resultat.reglages_repris.empty()) {
        std::cout << "Réglages repris de la base : " << joindre(resultat.reglages_repris)
                  << std::endl;
    }
    resultat.sauvegarde = base::sauvegarder(conn);
    if (resultat.sauvegarde) {
        std::cout << "Sauvegarde de la base : "
                  << plateforme::texte_utf8(resultat.sauvegarde->filename()) << std::endl;
    }
    resultat.nombre_cartes = base::compter(conn);
    std::cout << resultat.nombre_cartes << (resultat.nombre_cartes > 1 ? " cartes" : " carte")
              << " dans la collection" << std::endl;
    base::garder_en_veille(std::move(conn));
    return resultat;
}

}  // namespace tessilombe::projet
