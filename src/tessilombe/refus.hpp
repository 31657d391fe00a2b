// Base de toutes les exceptions de refus : leur `what()` est la phrase française montrée telle
// quelle à l'utilisateur. Chaque module en dérive les siennes (LimiteDebit, PaquetEnCours, ...),
// avec le statut HTTP que le serveur répond quand un gestionnaire la laisse passer. Les rares
// réponses qui disent plus que la phrase ({"refus": ...}, {"tor": true}) portent leurs membres en
// plus dans le refus lui-même : l'aiguillage les envoie, aucun module ne bâtit la réponse.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace tessilombe {

class Refus : public std::runtime_error {
  public:
    explicit Refus(const std::string& phrase, int statut = 400)
        : std::runtime_error(phrase), statut_(statut) {}
    // `membres` : un objet JSON envoyé avec la phrase ; une clé « erreur » y marque la place de
    // la phrase, sinon elle vient en premier.
    Refus(const std::string& phrase, int statut, const nlohmann::ordered_json& membres);

    int statut() const noexcept { return statut_; }
    // Le corps de la réponse : {"erreur": phrase} et les membres en plus.
    nlohmann::ordered_json corps() const;

  private:
    int statut_;
    std::shared_ptr<const nlohmann::ordered_json> membres_;
};

}  // namespace tessilombe
