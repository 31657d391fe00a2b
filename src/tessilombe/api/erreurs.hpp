// Les échecs de la couche de requêtes, seuls : qui n'attrape qu'eux n'a pas besoin du reste de
// la couche. Chacun est un Refus qui porte son statut.
#pragma once

#include <string>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::api {

// Échec d'une requête : réseau, statut d'erreur HTTP, réponse illisible, et les refus de la couche
// (ralentissement, budget épuisé). Qui attrape celui-ci les attrape tous.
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

// Corps de réponse qui n'est pas du JSON.
class ErreurDecodage : public EchecRequete {
  public:
    using EchecRequete::EchecRequete;
};

// Wikipédia demande de ralentir (429 ou 503), ou un import en lot retient la requête.
class LimiteDebit : public EchecRequete {
  public:
    explicit LimiteDebit(horloge::Secondes delai, const std::string& message = {});
    horloge::Secondes delai() const { return delai_; }

  private:
    horloge::Secondes delai_;
};

// Ralentissement reçu pendant des requêtes simultanées : le mode parallèle s'arrête.
class LimiteParallele : public EchecRequete {
  public:
    explicit LimiteParallele(horloge::Secondes delai, const std::string& message = {});
    horloge::Secondes delai() const { return delai_; }

  private:
    horloge::Secondes delai_;
};

// Erreur « maxlag » de l'API : ses serveurs sont en retard, revenir après `delai`.
class MaxLag : public EchecRequete {
  public:
    explicit MaxLag(horloge::Secondes delai, const std::string& message = {});
    horloge::Secondes delai() const { return delai_; }

  private:
    horloge::Secondes delai_;
};

// Plafond horaire de requêtes d'arrière-plan atteint.
class BudgetEpuise : public EchecRequete {
  public:
    using EchecRequete::EchecRequete;
};

// L'article n'existe plus, ou plus sous ce titre ; ce n'est pas un échec de requête.
class ArticleIntrouvable : public Refus {
  public:
    explicit ArticleIntrouvable(const std::string& phrase) : Refus(phrase, 404) {}
};

// Valeur refusée (adresse hors Wikimedia, fichier trop lourd, trop de redirections...).
class ValeurInvalide : public Refus {
  public:
    using Refus::Refus;
};

}  // namespace tessilombe::api
