// Le client HTTPS du programme, sur libcurl. Une seule session pour tout le processus : ses
// connexions, ses résolutions de noms et ses sessions TLS sont partagées entre tous les fils
// (un « share handle » sous verrous), chaque échange a son propre handle. Les certificats sont
// toujours vérifiés.
//
// Couture de test, lue ici seulement : TESSILOMBE_CONNECT_TO (forme CONNECT_TO de curl,
// « HOTE:443:127.0.0.1:PORT », plusieurs séparées par des virgules) détourne les connexions,
// TESSILOMBE_CA ajoute un paquet de certificats de confiance. Sans elles, les vrais hôtes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/refus.hpp"

namespace tessilombe::https {

// Les paramètres d'une requête, dans l'ordre où ils partent.
using Parametres = std::vector<std::pair<std::string, std::string>>;

// Échec d'une requête : réseau, statut d'erreur HTTP, réponse illisible, et les refus de la couche
// de requêtes au-dessus (ralentissement, budget épuisé). Qui attrape celui-ci les attrape tous.
class EchecRequete : public Refus {
  public:
    explicit EchecRequete(const std::string& phrase) : Refus(phrase, 502) {}
};

// Aucune réponse complète : connexion, nom d'hôte, certificat, délai, transfert coupé...
class EchecReseau : public EchecRequete {
  public:
    EchecReseau(std::string genre, std::string detail);
    // Nom court du genre d'échec, en français (« délai dépassé », « connexion »...).
    const std::string& genre() const { return genre_; }
    // Le message de libcurl, pour qui veut comprendre.
    const std::string& detail() const { return detail_; }

  private:
    std::string genre_;
    std::string detail_;
};

// Réponse de statut 400 à 599 ; elle porte la réponse pour que l'appelant lise son statut.
class ErreurHttp : public EchecRequete {
  public:
    ErreurHttp(long statut, std::string corps);
    long statut() const { return statut_; }
    const std::string& corps() const { return corps_; }

  private:
    long statut_;
    std::string corps_;
};

struct EnTetes {
    std::vector<std::pair<std::string, std::string>> lignes;  // dans l'ordre reçu
    // Valeur du premier en-tête de ce nom (casse ignorée), blancs autour retirés.
    std::optional<std::string> valeur(std::string_view nom) const;
};

struct Reponse {
    long statut = 0;
    EnTetes entetes;
    std::string corps;
};

struct OptionsEchange {
    std::chrono::milliseconds attente{15000};  // connexion, et chaque attente de données
    std::chrono::milliseconds total{60000};    // tout l'échange
    // La connexion seule, quand elle a son propre délai ; sinon `attente`.
    std::optional<std::chrono::milliseconds> connexion;
    // En-têtes de la requête en plus (« Range »...), dans l'ordre.
    std::vector<std::pair<std::string, std::string>> entetes;
};

enum class Suite { Continuer, Arreter };

class ClientHttps {
  public:
    ClientHttps();
    ~ClientHttps();
    ClientHttps(const ClientHttps&) = delete;
    ClientHttps& operator=(const ClientHttps&) = delete;

    // En-tête User-Agent des échanges suivants ; sûr pendant que d'autres fils envoient.
    void definir_agent(std::string agent);
    // Depuis n'importe quel fil, une fois pour toutes : les échanges en vol s'arrêtent (libcurl
    // regarde au moins une fois par seconde) et les suivants échouent sans partir ; EchecReseau
    // « arrêt du programme ».
    void couper();

    // GET complet ; suit lui-même les redirections https. Lève EchecReseau sans réponse complète.
    Reponse obtenir(const std::string& url, const Parametres& params,
                    const OptionsEchange& options);

    // GET en flux, sans suivre de redirection : `sur_entetes` reçoit le statut et les en-têtes
    // avant le premier octet du corps, `sur_morceau` le corps par morceaux de 64 Kio au plus,
    // déjà décodé de l'encodage de contenu que le serveur a appliqué (gzip, deflate...).
    // Rendre Suite::Arreter ferme l'échange sans erreur ; une exception levée par un rappel
    // ferme l'échange et sort d'ici telle quelle.
    void obtenir_en_flux(const std::string& url, const OptionsEchange& options,
                         const std::function<Suite(long statut, const EnTetes&)>& sur_entetes,
                         const std::function<Suite(std::string_view morceau)>& sur_morceau);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Le nom court d'un échec de libcurl (un CURLcode), celui que montrent les messages : « délai
// dépassé », « connexion impossible », « certificat »...
std::string genre_echec(int code_curl);

// Adresse avec sa requête encodée (lettres, chiffres et « -._~ » gardés, le reste en %XX).
std::string adresse_avec_requete(const std::string& url, const Parametres& params);

// Une référence (Location) résolue contre l'adresse de base, par les règles des références
// relatives ; rien si l'une ou l'autre ne se lit pas.
std::optional<std::string> resoudre_reference(const std::string& base,
                                              const std::string& reference);

}  // namespace tessilombe::https
