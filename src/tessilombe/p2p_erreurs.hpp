// Les erreurs des modules du partage entre collectionneurs (identité, annuaire, transport, Tor,
// nœud, client et Hall). Chacune porte une phrase française montrée telle quelle à l'utilisateur,
// d'où leur base commune `Refus` ; le statut est celui que répond une route qui la laisse passer.
//
//   Refus
//   ├── ValeurInvalide          valeur refusée (400) : ce qu'un pair ou une page a envoyé
//   │   ├── DonneeInvalide      valeur reçue d'un pair que l'on visite (502, p2p_client)
//   │   ├── FicheInvalide       fiche d'annuaire refusée (signature, forme, valeurs)
//   │   ├── IdentifiantInvalide clé publique ou identifiant de pair mal formé, non canonique
//   │   ├── PseudoInvalide      pseudo hors des règles
//   │   └── SignatureMalFormee  texte Base64 d'une signature mal formé
//   ├── P2PIndisponible         pas de signature Ed25519 : partage impossible (501)
//   ├── IdentiteIllisible       fichier de clé présent mais illisible, jamais écrasé (500)
//   ├── TorNonLance             Tor n'a pas pu être lancé par le programme
//   │   ├── TorIntrouvable      aucun programme Tor sur la machine (404)
//   │   └── TorEchec            Tor lancé mais pas démarré correctement (502)
//   └── TransportErreur         pair injoignable ou réponse inacceptable (502)
//       └── TorErreur           Tor injoignable ou qui refuse (SOCKS, port de contrôle)
//
// Qui traite les deux dernières à part teste `TorErreur` d'abord.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <system_error>

#include "tessilombe/refus.hpp"

namespace tessilombe::p2p {

class ValeurInvalide : public Refus {
  public:
    explicit ValeurInvalide(const std::string& phrase) : Refus(phrase, 400) {}

  protected:
    // Une valeur d'un autre nœud refusée n'est pas la faute de la page : son statut le dit.
    ValeurInvalide(const std::string& phrase, int statut) : Refus(phrase, statut) {}
};

class FicheInvalide : public ValeurInvalide {
  public:
    using ValeurInvalide::ValeurInvalide;
    // La phrase dite à qui a envoyé ou attendait la fiche : « fiche refusée : » et la raison.
    static std::string phrase_refusee(std::string_view raison) {
        return "fiche refusée : " + std::string(raison);
    }
    // Pour une page qui attendait la fiche d'un pair : la faute est au pair, d'où le 502.
    Refus refus_du_pair() const { return Refus(phrase_refusee(what()), 502); }
};

class IdentifiantInvalide : public ValeurInvalide {
  public:
    using ValeurInvalide::ValeurInvalide;
};

class PseudoInvalide : public ValeurInvalide {
  public:
    using ValeurInvalide::ValeurInvalide;
};

class SignatureMalFormee : public ValeurInvalide {
  public:
    using ValeurInvalide::ValeurInvalide;
};

class P2PIndisponible : public Refus {
  public:
    explicit P2PIndisponible(const std::string& phrase) : Refus(phrase, 501) {}
};

class IdentiteIllisible : public Refus {
  public:
    explicit IdentiteIllisible(const std::string& phrase) : Refus(phrase, 500) {}
};

class TorNonLance : public Refus {
  protected:
    TorNonLance(const std::string& phrase, int statut) : Refus(phrase, statut) {}
};

class TorIntrouvable : public TorNonLance {
  public:
    explicit TorIntrouvable(const std::string& phrase) : TorNonLance(phrase, 404) {}
};

class TorEchec : public TorNonLance {
  public:
    explicit TorEchec(const std::string& phrase) : TorNonLance(phrase, 502) {}
};

// La cause, quand il y en a une, est l'erreur du système dont le texte suit le « : » du message.
class TransportErreur : public Refus {
  public:
    explicit TransportErreur(const std::string& phrase, std::error_code cause = {})
        : Refus(phrase, 502), cause_(cause) {}
    const std::error_code& cause() const noexcept { return cause_; }
    // La phrase d'une page qui attendait ce pair : « collectionneur injoignable : » et le message.
    std::string phrase_injoignable() const {
        return "collectionneur injoignable : " + std::string(what());
    }
    // Pour une page qui attendait ce pair : sa phrase d'injoignable. Le message nu reste pour
    // l'état du Hall et le journal.
    Refus refus_injoignable() const { return Refus(phrase_injoignable(), 502); }
    // Pendant une visite : le même ; Tor y ajoute le renvoi vers son aide dans le Hall.
    virtual Refus refus_de_visite() const { return refus_injoignable(); }

  private:
    std::error_code cause_;
};

class TorErreur : public TransportErreur {
  public:
    using TransportErreur::TransportErreur;
    Refus refus_de_visite() const override {
        return Refus(phrase_injoignable() +
                         " Retourne dans le Hall des collections : une aide pour installer ou "
                         "lancer Tor s'y affiche.",
                     502, nlohmann::ordered_json{{"tor", true}});
    }
};

}  // namespace tessilombe::p2p
