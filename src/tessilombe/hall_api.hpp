// L'api du Hall des collections : les routes POST « /api/hall/… » que la page du Hall et la page
// de visite appellent (son propre état dans le réseau, le pseudo et l'identité, les interrupteurs
// du partage, la liste des collectionneurs, les contacts, Tor), et les pages du Hall elles-mêmes.
// Rien ici ne partage quoi que ce soit avec les autres collectionneurs : le serveur de pairs et
// les pastilles P et C en décident ; ce module n'agit que pour l'utilisateur.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::hall_api {

// L'identité du nœud quand la signature Ed25519 est là : lue du fichier de clé, créée avec
// Creation::Oui quand il manque, sinon rien. IdentiteIllisible pour un fichier présent mais
// illisible (jamais écrasé).
std::shared_ptr<const p2p_identite::Identite> identite(
    p2p_identite::Creation creer = p2p_identite::Creation::Non);

// Note une fois par identité et par lancement l'identifiant du nœud dans l'annuaire (l'ancien,
// s'il a changé, est oublié pour de bon). Un échec de la base est tu : il sera retenté au
// prochain lancement.
void suivre_identite(const std::shared_ptr<const p2p_identite::Identite>& identite);

// Une image d'un autre collectionneur relayée par notre nœud : 200 et ses octets, ou 403 (il ne
// partage pas), 404 (valeur ou image refusée), 502 (pair inconnu ou injoignable), sans octets.
struct ReponseImage {
    int statut = 200;
    std::string octets;
    std::string type_mime;
};
// L'image rangée chez le pair d'une de ses cartes.
ReponseImage image(const std::string& pair, const std::string& nom);
// Sa photo de profil ; `empreinte` ne sert que si elle a 16 chiffres hexadécimaux minuscules.
ReponseImage photo(const std::string& pair, const std::string& empreinte);
// Un calque full-art d'une de ses cartes, toujours « image/png ».
ReponseImage fullart_calque(const std::string& pair, const std::string& genre,
                            const std::string& nom);

// --- Pages du Hall ---

// Un collectionneur que l'annuaire ne connaît pas (ou plus).
class CollectionneurInconnu : public Refus {
  public:
    explicit CollectionneurInconnu(const std::string& phrase) : Refus(phrase, 404) {}
};

// Le cadre du Hall, que « hall.js » remplit ; ne lit rien du partage.
// L'étape de l'aide du Hall qui dit où trouver Tor sur ce système (balisage, liens compris).
std::string aide_installation_tor(plateforme::Systeme systeme);
std::string page_hall(std::string_view jeton = "",
                      const std::optional<std::string>& logo_src = std::nullopt);
// La visite d'un collectionneur de l'annuaire, `mode` "profil" ou "collection" ; « visite.js »
// la remplit. std::invalid_argument « mode inconnu » avant toute lecture de la base ;
// CollectionneurInconnu quand l'annuaire n'a pas la fiche de `pair`.
std::string page_visite(std::string_view mode, std::string_view pair, std::string_view jeton = "",
                        const std::optional<std::string>& logo_src = std::nullopt);
// Les cartes d'une page de sa collection, sans étoile ni exports, avec la case de sélection et la
// pastille « Dans ta collection » quand l'utilisateur a déjà l'article (corbeille exceptée).
std::string html_visite_cartes(const std::vector<p2p_client::CarteDuPair>& cartes);
// Ses vitrines en lecture seule, les emplacements vides compris.
std::string html_visite_vitrines(const std::vector<p2p_client::Vitrine>& vitrines);

// Les lignes du serveur local : les routes POST du Hall (jeton de page, corps de 20 000 octets au
// plus, ouvertes pendant une importation en lot) et ses pages GET. Celles qui se servent du nœud
// du partage reçoivent `noeud`.
std::vector<serveur::Route> routes(p2p_service::Service& noeud);

}  // namespace tessilombe::hall_api
