// Ce que partagent les fichiers du module recherche ; rien ici ne sort du module.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"

namespace tessilombe::recherche::interne {

inline constexpr std::string_view AUTRE_OPERATION =
    "une autre opération avec Wikipédia est en cours";

// Un résultat gardé pour la complétion, sous son verrou.
class ResultatPartage {
  public:
    explicit ResultatPartage(Resultat valeur) : valeur_(std::move(valeur)) {}
    Resultat lire() const {
        return valeur_.avec([](const Resultat& valeur) { return valeur; });
    }
    void ecrire(Resultat valeur) { *valeur_.verrouiller() = std::move(valeur); }

  private:
    commun::SousVerrou<Resultat> valeur_;
};

// Les résultats récents par titre, dans l'ordre de leur première venue. Leurs possédés et leurs
// catégories prévues sont ceux de la collection lue à `epoque` (base/memoire.hpp) : après une
// restauration, ils ne sont plus rendus.
struct Derniers {
    using Entree = std::pair<std::string, std::shared_ptr<ResultatPartage>>;
    std::list<Entree> ordre;
    std::map<std::string, std::list<Entree>::iterator> index;
    std::optional<std::uint64_t> epoque;
};

// L'opération avec Wikipédia en cours, et la fin de l'étape Wikipédia de la dernière recherche
// (rien avant la première).
struct Operation {
    bool en_cours = false;
    std::optional<horloge::Monotone> derniere;
};

struct Module {
    commun::SousVerrou<Operation> operation;
    commun::SousVerrou<Derniers> derniers;
    std::atomic<std::int64_t> masques{0};
};
Module& module();

// Le verrou des opérations avec Wikipédia, essayé sans attendre : pris pour la vie de l'objet, ou
// RechercheTropRapide avec `refus`. Il n'est qu'une marque dans `operation` : rien ne l'attend,
// et aucun verrou n'est tenu pendant que l'opération parle à Wikipédia.
class VerrouEssaye {
  public:
    explicit VerrouEssaye(std::string_view refus);
    ~VerrouEssaye();
    VerrouEssaye(const VerrouEssaye&) = delete;
    VerrouEssaye& operator=(const VerrouEssaye&) = delete;
};

// `travail`, dont un échec de requête ou une réponse illisible devient RechercheImpossible.
template <class Travail>
decltype(auto) depuis_wikipedia(Travail&& travail) {
    return wikipedia::depuis_wikipedia(
        std::forward<Travail>(travail), [](wikipedia::Panne, const std::exception& erreur) {
            std::throw_with_nested(RechercheImpossible(wikipedia::phrase_injoignable(erreur)));
        });
}

}  // namespace tessilombe::recherche::interne
