// Accès au serveur local depuis d'autres appareils : mode réseau, code d'accès et sessions,
// client de cet ordinateur ou du réseau local, port réellement ouvert et test du pare-feu.
//
// Le mode réseau n'ouvre le serveur aux autres appareils que si un code d'accès est défini ;
// tout ce qui ne vient pas de cet ordinateur doit alors le taper sur la page /connexion, qui ouvre
// une session (cookie tiré au hasard, HttpOnly, SameSite=Strict, qui expire). Les essais manqués
// bloquent l'adresse qui les fait, de plus en plus longtemps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/http.hpp"

namespace tessilombe::acces {

// Vrai quand le réglage ACCES_RESEAU vaut "reseau" au moment de l'appel.
bool mode_reseau();
// Vrai en mode réseau quand le réglage ACCES_CODE n'est pas vide.
bool exige_code();

// Port que le serveur local a réellement ouvert ; 0 tant qu'il n'en a ouvert aucun.
struct Port {
    int valeur = 0;
};
Port PORT();
void noter_port(int port);

// Test du pare-feu : chaque adresse locale, et si une connexion TCP à elle sur le port du
// serveur a abouti en 1,5 s ; `ts` en secondes depuis l'époque (0 avant le premier test).
// (Le nom TEST seul est celui d'une macro de GoogleTest.)
struct TestPareFeu {
    std::vector<std::pair<std::string, bool>> adresses;
    double ts = 0.0;
    bool en_cours = false;
};
TestPareFeu TEST_PARE_FEU();
void tester_adresses();

// Adresses IPv4 de cet ordinateur sur ses réseaux, sans celles en « 127. » ni doublons.
std::vector<std::string> adresses_locales();

// Commande Windows qui ouvre le port en entrée ; le programme la montre, ne l'exécute jamais.
std::string commande_pare_feu(int port);

// Requête de cet ordinateur ou du réseau local : adresse de connexion locale, toute adresse
// annoncée par un relais lisible et locale, et sans relais, un nom d'hôte qui n'est pas un nom
// de domaine public.
bool client_du_reseau_local(std::string_view adresse_client, const http::Entetes& entetes);

// Requête de cet ordinateur même : connexion par la boucle locale, sans relais, adressée à un
// nom de la boucle locale (un tunnel qui arrive par 127.0.0.1 n'en est donc pas une).
bool client_de_cet_ordinateur(std::string_view adresse_client, const http::Entetes& entetes);

// Nom de l'hôte d'un en-tête Host, sans port ni crochets ; vide s'il est mal formé.
std::string nom_hote(std::string_view hote);

// --- Code d'accès et sessions ---

inline constexpr std::string_view NOM_COOKIE = "tessilombe_session";
inline constexpr std::chrono::hours DUREE_SESSION{12};

// Vrai quand l'en-tête Cookie porte une session ouverte, pas expirée, ouverte sous le code
// d'accès actuel.
bool session_valide(const http::Entetes& entetes);

struct Essai {
    enum class Issue { Acceptee, Refusee, Bloquee, SansCode };
    Issue issue = Issue::Refusee;
    std::string cookie;          // valeur de Set-Cookie quand la session est ouverte
    std::int64_t attente_s = 0;  // secondes avant le prochain essai permis
};

// Un essai du code depuis `adresse_client` : ouvre une session quand il est juste ; sinon compte
// l'échec et bloque l'adresse (1 s, puis 2, 4... jusqu'à une heure). Une adresse bloquée n'est pas
// même essayée.
Essai essayer_code(std::string_view adresse_client, std::string_view code);

// Ferme la session que porte l'en-tête Cookie ; rend la valeur de Set-Cookie qui l'efface.
std::string fermer_session(const http::Entetes& entetes);

}  // namespace tessilombe::acces
