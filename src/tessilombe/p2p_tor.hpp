// Tor du nœud : savoir si un Tor répond (ports SOCKS et de contrôle), trouver un programme Tor
// déjà installé, écrire son torrc, le lancer, l'attendre, l'arrêter, et dire où tout cela en est
// pour la page du Hall. Le programme n'installe jamais Tor, ne lance que des fichiers nommés
// « tor » ou « tor.exe » posés par l'utilisateur ou un installateur, et n'arrête que le Tor qu'il
// a lui-même lancé.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/p2p_erreurs.hpp"
#include "tessilombe/p2p_transport.hpp"

namespace tessilombe::p2p_tor {

using p2p::TorEchec;
using p2p::TorIntrouvable;
using Secondes = p2p_transport::Secondes;

// Attente par défaut d'un lancement, jusqu'à ce que les deux ports répondent.
inline constexpr Secondes DELAI_LANCEMENT{25};
// Attente par défaut de la fin de Tor après la demande d'arrêt.
inline constexpr Secondes DELAI_ARRET{5};
inline constexpr const char* URL_EXPERT_BUNDLE = "https://www.torproject.org/download/tor/";
inline constexpr const char* URL_NAVIGATEUR = "https://www.torproject.org/download/";

// Le message de TorIntrouvable : où trouver Tor sur ce système, le même conseil que l'aide du
// Hall.
std::string message_introuvable(plateforme::Systeme systeme);

// --- Détection et recherche du programme ---

struct DetectionTor {
    std::optional<std::string> socks;     // premier candidat SOCKS qui accepte une connexion
    std::optional<std::string> controle;  // premier candidat de contrôle qui en accepte une
    bool navigateur = false;              // le port de contrôle qui répond finit par « :9151 »
};
void to_json(nlohmann::ordered_json& j, const DetectionTor& detection);

// Essaie les candidats SOCKS puis ceux du port de contrôle (0,6 s par essai), sans rien envoyer.
DetectionTor detecter();

// Les chemins où chercher Tor, dans l'ordre : le réglage P2P_TOR_EXECUTABLE, la recherche de
// commandes (« tor », puis « tor.exe »), puis les emplacements d'installation connus (navigateur
// Tor sur le bureau ou installé pour l'utilisateur, Program Files, dossiers du système).
std::vector<std::string> candidats_executables();
// Le premier candidat nommé « tor » ou « tor.exe » (casse indifférente), fichier ordinaire et
// exécutable ; rien sinon.
std::optional<std::filesystem::path> trouver_executable();

// --- torrc et pays des relais ---

// Pays de la langue de l'ordinateur (deux lettres minuscules), vide sinon.
std::string pays_systeme();
// Pays préféré des relais d'entrée d'après TOR_PAYS ("auto" : celui de l'ordinateur) ; vide :
// aucune préférence.
std::string pays_relais();
// Fichiers geoip et geoip6 livrés à côté du programme Tor trouvé.
std::pair<std::optional<std::filesystem::path>, std::optional<std::filesystem::path>>
fichiers_geoip();
// Le texte du torrc : ports, cookie, pays des relais et dossier de données quand `dossier` est
// donné. Lève TransportErreur pour un réglage de port qui n'est pas « hôte:port ».
std::string contenu_torrc(const std::optional<std::filesystem::path>& dossier = std::nullopt);
// Les trois premières lignes, à copier pour un Tor lancé à la main.
std::string torrc_a_copier();

// --- Lancement et arrêt ---

// Rend la détection dès qu'un Tor répond sur les deux ports ; sinon écrit le torrc, lance Tor et
// l'attend au plus `delai`. Lève TorIntrouvable (aucun programme) ou TorEchec.
DetectionTor lancer(Secondes delai = DELAI_LANCEMENT);
// Arrête le Tor lancé par le programme (demande, attente au plus `delai`, puis fin forcée) ; ne
// touche à aucun autre.
void arreter(Secondes delai = DELAI_ARRET);
// Vrai quand un Tor lancé par le programme tourne.
bool en_cours();
bool lance_par_nous();

// --- État pour la page du Hall ---

// Les treize clés de l'état de Tor, dans l'ordre de la page.
nlohmann::ordered_json etat_pour_page();

}  // namespace tessilombe::p2p_tor
