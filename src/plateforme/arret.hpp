// Demande d'arrêt venue du système : Ctrl+C, SIGTERM et SIGHUP hors Windows ; sous Windows, la
// fermeture de la fenêtre de commandes, la fin de session et l'arrêt de la machine.
#pragma once

#include <functional>
#include <memory>

namespace plateforme {

// Tant qu'elle vit, la demande d'arrêt du système appelle `demande` (Ctrl+C ; hors Windows,
// SIGTERM et SIGHUP) ; une seconde demande termine le processus sur-le-champ. Sous Windows, la
// fermeture de la fenêtre de commandes, la fin de session et l'arrêt de la machine appellent
// `fermeture`, qui doit avoir fini avant de rendre la main. À créer avant tout autre fil : les
// signaux sont bloqués dans les fils créés ensuite et reçus par un fil qui leur est réservé.
class SurveillanceArret {
  public:
    SurveillanceArret(std::function<void()> demande, std::function<void()> fermeture);
    ~SurveillanceArret();
    SurveillanceArret(const SurveillanceArret&) = delete;
    SurveillanceArret& operator=(const SurveillanceArret&) = delete;

  private:
    struct Interne;
    std::unique_ptr<Interne> interne_;
};

}  // namespace plateforme
