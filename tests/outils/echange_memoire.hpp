// Un échange du serveur local sans socket : une requête construite en mémoire (méthode, cible,
// en-têtes, corps), passée à un gestionnaire seul ou à tout l'aiguillage avec ses portes, et la
// réponse relevée (statut, en-têtes, corps). Un corps plus court que son Content-Length se
// comporte comme une connexion fermée trop tôt.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/serveur/echange.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tests {

inline constexpr const char* JETON_MEMOIRE = "JetonDePageEnMemoire01";
inline constexpr std::uint16_t PORT_MEMOIRE = 8765;

struct RequeteMemoire {
    std::string methode = "POST";
    std::string cible = "/";
    // Host (127.0.0.1:8765), X-Jeton et Content-Length sont ajoutés quand ils manquent.
    std::vector<std::pair<std::string, std::string>> entetes;
    std::string corps;
    std::string adresse_client = "127.0.0.1";
    bool avec_jeton = true;  // X-Jeton du contexte ajouté pour un POST
};

struct ReponseMemoire {
    int statut = 0;  // 0 : rien n'est parti
    tessilombe::http::Entetes entetes;
    std::string corps;
    std::size_t octets_lus = 0;  // octets du corps que le gestionnaire a lus

    std::optional<std::string> entete(std::string_view nom) const;
    // Le corps lu comme JSON (discarded quand ce n'en est pas).
    nlohmann::ordered_json json() const;
};

// Les clés d'un objet JSON dans leur ordre (l'ordre d'une réponse se vérifie ainsi).
std::vector<std::string> cles_de(const nlohmann::ordered_json& objet);

// Une requête JSON : POST, corps sérialisé.
RequeteMemoire poster_json(std::string cible, const nlohmann::ordered_json& corps);
// Un POST dont le corps part tel quel (vide : sans corps).
RequeteMemoire poster_texte(std::string cible, std::string corps = {});
// Un GET.
RequeteMemoire obtenir(std::string cible);

// Le gestionnaire seul, sans porte ; une exception qui en sort passe à l'appelant.
ReponseMemoire executer(const RequeteMemoire& requete, tessilombe::serveur::Gestion gestion);
// Le gestionnaire seul, sans porte, sous la règle des exceptions de l'aiguillage : un refus ou
// une panne qui en sort reçoit sa réponse JSON, comme sous /api/.
ReponseMemoire servir(const RequeteMemoire& requete, tessilombe::serveur::Gestion gestion);
// Toute la route : portes, gestionnaire et règle des exceptions de l'aiguillage.
ReponseMemoire aiguiller(const RequeteMemoire& requete,
                         const tessilombe::serveur::TableRoutes& routes,
                         bool reseau_ouvert = false);

}  // namespace tests
