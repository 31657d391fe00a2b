// La fiche signée du nœud : faite de l'état du programme au moment où on la demande (pseudo,
// titre du site, cartes partagées, pastilles, transport, adresse), gardée 30 secondes pour que
// les demandes des pairs ne coûtent pas une signature chacune, et rangée dans l'annuaire du nœud
// pour que l'utilisateur se voie dans son propre Hall.
//
// Le cache a trois états : vide (au départ, et après chaque vidage), frais (moins de 30 s, dans
// la collection en place), périmé (refait à la demande suivante ; une restauration le périme).
// L'heure `t` d'une fiche ne redescend jamais pendant un lancement, même quand l'horloge murale
// recule.
#include <cmath>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_identite.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_service/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"

namespace tessilombe::p2p_service {

namespace {

// Le nom de collection tiré du titre du site : texte nettoyé, blancs resserrés, coupé à
// COLLECTION_MAX caractères affichés ; « Ma collection » quand il n'en reste rien.
std::string nom_de_collection(std::string_view titre) {
    std::string nom = unicode::resserrer(unicode::normaliser_caracteres(titre));
    nom = unicode::rogner(unicode::tronquer_affichage(nom, COLLECTION_MAX));
    return nom.empty() ? "Ma collection" : nom;
}

std::int64_t secondes_entieres(horloge::InstantReel instant) {
    return static_cast<std::int64_t>(std::floor(horloge::en_secondes(instant)));
}

}  // namespace

std::optional<std::string> adresse_publiee(std::optional<std::int64_t> port_ecoute) {
    const p2p_transport::Mode mode = p2p_transport::mon_mode();
    if (mode == p2p_transport::Mode::Tor) return std::nullopt;
    std::string directe = config::P2P_ADRESSE_DIRECTE();
    if (!directe.empty()) return directe;
    if (mode == p2p_transport::Mode::Local) {
        const std::int64_t port =
            port_ecoute && *port_ecoute != 0 ? *port_ecoute : config::P2P_PORT();
        return "127.0.0.1:" + std::to_string(port);
    }
    return std::nullopt;
}

Fiche Service::ma_fiche() {
    Interne& i = *interne_;
    // Tenu pendant toute la fabrication : une seule fiche se fait à la fois, et ceux qui arrivent
    // pendant ce temps reçoivent celle-là.
    auto cache = i.cache.verrouiller();
    const horloge::InstantReel maintenant = horloge::maintenant();
    if (cache->fiche && maintenant - cache->fait_a < DUREE_CACHE_FICHE &&
        base::souvenir_valable(cache->epoque))
        return *cache->fiche;

    // Avant la lecture : la fiche ne vaut que pour la collection qu'elle décrit.
    const std::optional<std::uint64_t> epoque = base::epoque_de_lecture();
    const auto moi = identite();
    p2p_annuaire::MonPseudo pseudo;
    std::int64_t cartes = 0;
    {
        base::Connexion conn = base::connexion_lecture();
        pseudo = p2p_annuaire::mon_pseudo(conn);
        cartes = base::compter_partageables(conn);
    }
    p2p_identite::ValeursFiche valeurs;
    valeurs.pseudo = pseudo.pseudo;
    valeurs.depuis = pseudo.depuis;
    valeurs.collection = nom_de_collection(config::TITRE_SITE());
    valeurs.cartes = cartes;
    valeurs.profil = config::P2P_PROFIL_PUBLIC();
    valeurs.collection_ok = config::P2P_COLLECTION_PUBLIQUE();
    valeurs.adresse = adresse_publiee(i.tenu.avec([](const Tenu& t) { return t.etat.port; }));
    valeurs.transport = config::P2P_TRANSPORT();
    if (p2p_transport::mode_de(valeurs.transport) != p2p_transport::Mode::Tor && !valeurs.adresse)
        throw p2p_transport::TransportErreur(
            "adresse publique manquante (réglage « Partage : adresse publique »)");
    // Pris avant la signature : un échec de signature ne laisse jamais deux fiches du même `t`.
    cache->dernier_t = std::max(secondes_entieres(maintenant), cache->dernier_t + 1);
    valeurs.t = cache->dernier_t;
    Fiche fiche = p2p_identite::creer_fiche(*moi, valeurs);
    cache->fiche = fiche;
    cache->fait_a = maintenant;
    cache->epoque = epoque;
    return fiche;
}

Fiche Service::publier_localement() {
    vider_cache();
    Fiche fiche = ma_fiche();
    const Fiche propre = p2p_identite::verifier_fiche(nlohmann::json(fiche));
    base::Connexion conn = base::connexion_rapide();
    p2p_annuaire::fusionner(conn, propre, "moi", p2p_annuaire::Fusion::Mienne);
    return fiche;
}

}  // namespace tessilombe::p2p_service
