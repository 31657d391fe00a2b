// Un faux Internet public pour les essais du téléchargement gardé et de la lecture de pages : un
// serveur HTTP et un serveur HTTPS sur 127.0.0.1 (certificat fabriqué pour les noms donnés, signé
// par une autorité d'essai), des réponses par hôte et chemin (redirections, types, longueurs
// déclarées, corps en morceaux ou compressés, cookies), et le journal des requêtes reçues avec
// leurs en-têtes. Le module web y arrive par sa couture d'essai : les noms mènent à des adresses
// publiques, et les connexions vers ces adresses aboutissent ici.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/web.hpp"
#include "tessilombe/web/essais.hpp"

namespace tests {

struct ReponseWeb {
    enum class Envoi { Longueur, Morceaux, Fermeture };

    int statut = 200;
    std::vector<std::pair<std::string, std::string>> entetes;
    std::string corps;
    Envoi envoi = Envoi::Longueur;                   // Content-Length, chunked, ou jusqu'à la fin
    std::optional<std::uint64_t> longueur_declaree;  // un Content-Length qui ment
    bool gzip = false;                               // corps compressé, Content-Encoding: gzip
    // Le corps envoyé octet par octet, chacun après cette pause (un site qui goutte).
    std::optional<std::chrono::milliseconds> goutte;

    static ReponseWeb page(std::string html, std::string type = "text/html; charset=utf-8");
    static ReponseWeb redirection(int statut, std::string destination);
    ReponseWeb& avec(std::string nom, std::string valeur);
};

struct RequeteWeb {
    std::string hote;  // l'en-tête Host, sans port
    bool https = false;
    std::string cible;
    std::vector<std::pair<std::string, std::string>> entetes;
    std::optional<std::string> entete(std::string_view nom) const;
};

class FauxWeb {
  public:
    explicit FauxWeb(std::vector<std::string> noms_certifies = {
                         "exemple.test", "*.exemple.test", "autre.test", "xn--bcher-kva.test"});
    ~FauxWeb();
    FauxWeb(const FauxWeb&) = delete;
    FauxWeb& operator=(const FauxWeb&) = delete;

    // Sert `reponse` à chaque GET de (hôte, chemin sans requête) ; un chemin inconnu reçoit 404.
    void servir(std::string hote, std::string chemin, ReponseWeb reponse);
    std::vector<RequeteWeb> requetes() const;
    std::size_t connexions() const;

    // La couture du module web : chaque nom mène à ses adresses, toute connexion vers le port 443
    // aboutit au serveur HTTPS, toute autre au serveur HTTP.
    tessilombe::web::essais::Reseau reseau(
        std::map<std::string, std::vector<std::string>> noms) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// La couture installée le temps d'une portée.
class ReseauEssai {
  public:
    explicit ReseauEssai(tessilombe::web::essais::Reseau reseau);
    ~ReseauEssai();
    ReseauEssai(const ReseauEssai&) = delete;
    ReseauEssai& operator=(const ReseauEssai&) = delete;
};

}  // namespace tests
