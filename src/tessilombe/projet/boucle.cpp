// Boucle principale du programme autour du serveur local : ouverture, adresses affichées,
// navigateur, étapes qui suivent l'ouverture, service jusqu'à la demande d'arrêt, arrêt ordonné.
#include <iostream>

#include "tessilombe/acces.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/projet/cycle.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::projet {

namespace {

void annoncer_reseau(int port) {
    std::cout << "Mode réseau : les autres appareils du réseau peuvent ouvrir le programme "
                 "(avec le code d'accès) :"
              << std::endl;
    auto adresses = acces::adresses_locales();
    if (adresses.empty()) std::cout << "  aucune adresse de réseau local détectée" << std::endl;
    for (const auto& adresse : adresses) {
        std::cout << "  http://" << adresse << ":" << port << "/" << std::endl;
    }
    std::cout << "  Si un appareil n'y arrive pas, le pare-feu de Windows bloque sans doute le "
                 "port ; dans une invite de commandes en administrateur :"
              << std::endl
              << "  " << acces::commande_pare_feu(port) << std::endl;
}

}  // namespace

void servir(serveur::TableRoutes routes) {
    if (acces::mode_reseau() && !acces::exige_code()) {
        std::cout << "Mode réseau : en attente d'un code d'accès. Tant que le réglage du code "
                     "d'accès est vide, le programme reste réservé à cet ordinateur (127.0.0.1)."
                  << std::endl;
    }
    auto options = serveur::options_des_reglages();
    auto local = serveur::creer_serveur(identite::jeton(), options, std::move(routes));
    int port = local->port();
    std::string adresse = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (port != options.premier_port) {
        std::cout << "Le port " << options.premier_port << " est occupé : le serveur prend le port "
                  << port << "." << std::endl;
    }
    std::cout << "Serveur local : " << adresse << std::endl;
    if (local->reseau()) annoncer_reseau(port);
    std::cout << "Ctrl+C pour arrêter le programme." << std::endl;

    // Les fils de la boucle : rejoints par l'arrêt ordonné, avant qu'elle rende la main. La porte
    // se ferme la première : les requêtes en traitement ont leur délai pour répondre, puis les
    // autres sont coupées ; leurs fils, qui peuvent encore finir un travail (une restauration,
    // une requête vers Wikipédia que l'arrêt coupe ensuite), sont rejoints après la fermeture
    // des groupes et des travailleurs qu'ils pourraient relancer.
    commun::GroupeFils fils("serveur");
    a_l_arret(Arret::Serveur, "serveur local", [&local] { local->fermer(FIN_DES_REQUETES); });
    a_l_arret(Arret::Requetes, "fils du serveur local", [&fils] {
        fils.fermer();
        fils.rejoindre();
    });
    // Le crochet tient `local` et `fils` : quoi qu'il arrive ensuite, l'arrêt ordonné passe avant
    // qu'ils disparaissent, jamais après (un second appel d'arreter_tout ne refait rien).
    try {
        if (local->reseau()) fils.lancer(acces::tester_adresses);

        if (config::OUVRIR_NAVIGATEUR()) {
            try {
                ouvrir_navigateur(adresse + "paquets");
            } catch (const std::exception& erreur) {
                std::cout << "  Le navigateur n'a pas pu être ouvert (" << erreur.what()
                          << ") : ouvre toi-même " << adresse << std::endl;
            }
        }
        passer_etape(Etape::Purges);
        passer_etape(Etape::IdentitePair);
        passer_etape(Etape::Travailleurs);

        fils.lancer([&local] {
            local->servir();
            demander_arret();
        });
        attendre_arret();
    } catch (...) {
        arreter_tout();
        throw;
    }
    arreter_tout();
    fils.rejoindre();
}

}  // namespace tessilombe::projet
