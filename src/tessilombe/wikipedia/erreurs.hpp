// Les échecs de la couche de requêtes, seuls : qui n'attrape qu'eux n'a pas besoin du reste de
// la couche. Chacun est un Refus qui porte son statut.
#pragma once

#include <exception>
#include <string>

#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/https.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::wikipedia {

using https::EchecRequete;
using https::EchecReseau;
using https::ErreurHttp;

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

// La phrase montrée quand une requête à Wikipédia n'aboutit pas, suivie de sa cause :
// « Wikipédia est injoignable (cause). ».
inline std::string phrase_injoignable(const std::exception& cause) {
    return "Wikipédia est injoignable (" + std::string(cause.what()) + ").";
}

// Échec d'une requête, ou réponse ou ligne illisible (clé manquante, valeur invalide ou hors
// bornes, type inattendu) : ce qu'un travailleur de fond compte comme l'échec de son travail, et
// ce qu'une route dit comme une panne de Wikipédia.
bool erreur_de_requete_ou_de_donnees(const std::exception& erreur);

// Ce qu'une panne de Wikipédia était : une demande de ralentir (limite de débit, retard de ses
// serveurs), ou une requête qui n'a pas abouti ou une réponse illisible.
enum class Panne { Ralentissement, Injoignable };
Panne panne_de(const std::exception& erreur);

// `travail`, dont une panne de Wikipédia (erreur_de_requete_ou_de_donnees) passe à `dire`, qui
// lève la phrase de la route, l'échec d'origine encore en cours ; le reste passe tel quel
// (l'article introuvable compris).
template <class Travail, class Dire>
decltype(auto) depuis_wikipedia(Travail&& travail, Dire&& dire) {
    try {
        return travail();
    } catch (const std::exception& erreur) {
        if (!erreur_de_requete_ou_de_donnees(erreur)) throw;
        dire(panne_de(erreur), erreur);
        throw;  // `dire` n'a rien levé : l'échec d'origine passe
    }
}

// L'article n'existe plus, ou plus sous ce titre ; ce n'est pas un échec de requête. Qui le
// laisse passer répond 404 avec sa phrase.
class ArticleIntrouvable : public Refus {
  public:
    ArticleIntrouvable() : Refus("l'article n'existe plus sous ce titre", 404) {}
};

// Valeur refusée (adresse hors Wikimedia, fichier trop lourd, trop de redirections...).
class ValeurInvalide : public Refus {
  public:
    using Refus::Refus;
};

}  // namespace tessilombe::wikipedia
