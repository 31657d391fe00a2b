// Le fil « p2p » d'une course du nœud : il fait le serveur de pairs et le lance sur son fil
// « p2p-serveur », rend le nœud joignable (en mode Tor, publication du service oignon de la clé du
// nœud par le port de contrôle), puis fait ses passes jusqu'à la fin de sa course :
//
// clang-format off
//   démarrage ── serveur lié ──> « serveur » ──┬─ tor : publication ──> « en_ligne » | « erreur_tor »
//       │                                      └─ direct, local ──────> « en_ligne »
//       └── échec (clé illisible, port pris…) ──> « erreur » : le serveur lié est relâché, fin du fil
// clang-format on
//
//   passe : fiche republiée (600 s), bouche-à-oreille (300 s), ou les deux sur un réveil ; puis un
//   pas de la surveillance de Tor (progression, perte de la connexion, nouvel essai toutes les
//   20 s au plus) ; puis attente de 15 s que le réveil ou l'arrêt abrège.
//
// Le réveil se prend et se baisse au début d'une passe : un réveil qui arrive pendant la passe
// sert à la suivante. Un fil dont la course est close (arrêt passé pendant une publication ou une
// requête) ne range plus rien : il ferme ce qu'il vient d'ouvrir et ne note plus rien.
#include <nlohmann/json.hpp>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/p2p_service/interne.hpp"

namespace tessilombe::p2p_service {

namespace {

constexpr std::string_view DEBUT_INCIDENT = " (dernier incident : ";
const std::string TOR_PERDU =
    "La connexion à Tor a été perdue : je réessaie toutes les 20 secondes. Vérifie que Tor est "
    "toujours lancé.";
const std::string CONSEIL_TOR =
    ". Le nœud écoute mais personne ne peut te joindre : lance Tor puis réactive le partage. "
    "Navigateur Tor : laisse-le OUVERT (il utilise les ports 9150 et 9151, essayés "
    "automatiquement). Sinon, lance " +
    std::string(plateforme::NOM_EXECUTABLE_TOR) +
    " avec un fichier torrc contenant « ControlPort 9051 » "
    "et « CookieAuthentication 1 » (voir le README, partie « Partage et Tor »).";

using Identite = p2p_identite::Identite;
using p2p_transport::Mode;
using p2p_transport::TorControle;

// « a, b » : les adresses essayées.
std::string joindre(const std::vector<std::string>& textes) {
    std::string joint;
    for (const std::string& texte : textes) joint += (joint.empty() ? "" : ", ") + texte;
    return joint;
}

// Le texte qui suit le premier « : » (le texte entier sans « : »).
std::string apres_deux_points(const std::string& texte) {
    const auto position = texte.find(": ");
    return position == std::string::npos ? texte : texte.substr(position + 2);
}

std::uint16_t port_du_reglage() {
    const std::int64_t port = config::P2P_PORT();
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port du nœud invalide (" + std::to_string(port) + ")");
    return static_cast<std::uint16_t>(port);
}

// La première connexion de contrôle qui s'ouvre parmi les candidats du réglage.
std::shared_ptr<TorControle> ouvrir_controle() {
    const std::vector<std::string> essais =
        p2p_transport::candidats_tor("controle", config::P2P_TOR_CONTROLE());
    std::string derniere;
    for (const std::string& adresse : essais) {
        const p2p_transport::HotePort hote_port = p2p_transport::analyser_hote_port(adresse);
        try {
            return std::make_shared<TorControle>(hote_port.hote, hote_port.port);
        } catch (const p2p_transport::TorErreur& erreur) {
            derniere = erreur.what();
        }
    }
    throw p2p_transport::TorErreur("port de contrôle de Tor injoignable (" + joindre(essais) +
                                   ") : " + apres_deux_points(derniere));
}

}  // namespace

// --- Publication oignon et surveillance de Tor ---

namespace {

struct Noeud {
    Service::Interne& i;
    Course& course;

    void publier_oignon(const Identite& identite, std::uint16_t port) {
        std::shared_ptr<TorControle> tor;
        try {
            tor = ouvrir_controle();
            auto inscription = course.abandon.inscrire([tor] { tor->fermer(); });
            tor->authentifier();
            const std::string onion = tor->publier(identite, port);
            const bool rangee = i.tenu.avec([&](Tenu& t) {
                if (!t.en_cours(course)) return false;
                t.tor = tor;
                return true;
            });
            if (!rangee) {
                tor->fermer();
                return;
            }
            i.noter_pour(course, Etat::EnLigne,
                         "Nœud démarré : Tor publie ton service (1 à 2 minutes avant d'être "
                         "joignable).",
                         {.onion = onion,
                          .bootstrap = std::optional<std::int64_t>(),
                          .publie_le = horloge::InstantReel(horloge::maintenant())});
            maj_progression();
        } catch (const p2p_transport::TransportErreur& erreur) {
            const bool gardee = i.tenu.avec([&](const Tenu& t) { return tor && t.tor == tor; });
            if (tor && !gardee) tor->fermer();
            i.noter_pour(course, Etat::ErreurTor,
                         "Tor : " + std::string(erreur.what()) + CONSEIL_TOR);
        }
    }

    // L'amorçage lu sur `tor`, noté tant que c'est encore la connexion de la course.
    void noter_progression(const std::shared_ptr<TorControle>& tor, int progression) {
        i.tenu.avec([&](Tenu& t) {
            if (t.en_cours(course) && t.tor == tor) t.etat.bootstrap = progression;
        });
    }

    void maj_progression() {
        const auto tor = i.tenu.avec([](const Tenu& t) { return t.tor; });
        if (!tor) return;
        int progression;
        try {
            progression = tor->progression();
        } catch (const p2p_transport::TransportErreur&) {
            return;
        }
        noter_progression(tor, progression);
    }

    void surveiller_tor() {
        if (p2p_transport::mon_mode() != Mode::Tor) return;
        std::shared_ptr<TorControle> tor;
        std::optional<std::int64_t> port_note;
        {
            auto t = i.tenu.verrouiller();
            if (t->etat.etat != Etat::EnLigne && t->etat.etat != Etat::ErreurTor) return;
            if (!t->en_cours(course)) return;
            tor = t->tor;
            port_note = t->etat.port;
        }
        if (tor) {
            try {
                noter_progression(tor, tor->progression());
                return;
            } catch (const p2p_transport::TransportErreur&) {
                tor->fermer();
                i.tenu.avec([&](Tenu& t) {
                    if (t.tor == tor) t.tor = nullptr;
                });
                i.noter_pour(course, Etat::ErreurTor, TOR_PERDU,
                             {.onion = std::optional<std::string>(),
                              .bootstrap = std::optional<std::int64_t>(),
                              .publie_le = std::optional<horloge::InstantReel>()});
            }
        }
        const horloge::Monotone maintenant = horloge::monotone();
        const bool trop_tot = i.tenu.avec([&](Tenu& t) {
            if (t.dernier_essai_tor && maintenant - *t.dernier_essai_tor < INTERVALLE_SURVEILLANCE)
                return true;
            t.dernier_essai_tor = maintenant;
            return false;
        });
        if (trop_tot) return;
        const std::uint16_t port =
            port_note ? static_cast<std::uint16_t>(*port_note) : port_du_reglage();
        publier_oignon(*i.service.identite(), port);
    }

    // --- Démarrage de la course ---

    // Vrai quand la boucle peut commencer.
    bool demarrer() {
        std::shared_ptr<ServeurLance> lance;
        try {
            const auto identite = i.service.identite();
            const Mode mode = p2p_transport::mon_mode();
            // Toutes les interfaces seulement pour le mode direct nommé tel quel : un texte
            // inconnu, que les requêtes lisent comme direct, n'ouvre pas le nœud au réseau.
            const std::string hote = config::P2P_TRANSPORT() == "direct" ? "0.0.0.0" : "127.0.0.1";
            const FabriqueServeur fabrique = i.tenu.avec([](const Tenu& t) { return t.fabrique; });
            lance = std::make_shared<ServeurLance>();
            lance->serveur = fabrique(i.service, hote, port_du_reglage());
            const std::uint16_t port = lance->serveur->port();
            const bool range = i.tenu.avec([&](Tenu& t) {
                if (!t.en_cours(course)) return false;
                t.serveur = lance;
                return true;
            });
            if (!range) {
                lance->boucle_finie.lever();
                return false;
            }
            try {
                i.fils_serveur.lancer([lance] {
                    struct Fin {
                        commun::Evenement& finie;
                        ~Fin() { finie.lever(); }
                    } fin{lance->boucle_finie};
                    lance->serveur->servir();
                });
            } catch (...) {
                lance->boucle_finie.lever();
                throw;
            }
            i.noter_pour(course, Etat::Serveur,
                         "Nœud à l'écoute (port " + std::to_string(port) + ").",
                         {.port = std::int64_t{port}});
            if (mode == Mode::Tor)
                publier_oignon(*identite, port);
            else
                i.noter_pour(course, Etat::EnLigne, "Nœud en ligne.",
                             {.adresse = adresse_publiee(port)});
            return true;
        } catch (const std::exception& erreur) {
            // Rien de la course ratée ne reste lié : le prochain démarrage reprend le même port.
            const auto a_fermer = i.tenu.avec([&](Tenu& t) {
                return lance && t.serveur == lance ? std::exchange(t.serveur, nullptr) : nullptr;
            });
            if (a_fermer) a_fermer->fermer();
            i.noter_pour(course, Etat::Erreur,
                         "Le nœud n'a pas pu démarrer : " + std::string(erreur.what()));
            return false;
        }
    }

    // --- Boucle ---

    void noter_incident(const std::exception& erreur) {
        const std::optional<std::string> ligne =
            i.tenu.avec([&](Tenu& t) -> std::optional<std::string> {
                if (!t.en_cours(course)) return std::nullopt;
                std::string message = t.etat.message;
                const auto debut = message.find(DEBUT_INCIDENT);
                if (debut != std::string::npos) message.resize(debut);
                return t.noter(t.etat.etat, message + std::string(DEBUT_INCIDENT) +
                                                std::string(erreur.what()) + ")");
            });
        if (ligne) i.annoncer(*ligne);
    }

    void boucle() {
        std::optional<horloge::Monotone> derniere_fiche;
        std::optional<horloge::Monotone> dernier_gossip;
        for (;;) {
            bool reveil;
            {
                auto t = i.tenu.verrouiller();
                if (!t->en_cours(course)) return;
                reveil = std::exchange(t->reveil, false);
                course.signal.baisser();
            }
            const horloge::Monotone maintenant = horloge::monotone();
            try {
                // Le cycle de la passe : une restauration qui commence pendant elle, ou qui était
                // demandée à son début, la coupe à sa prochaine écriture (transaction ou
                // instruction seule : le nettoyage, les échecs, les pairs vus), et plus rien
                // n'entre dans l'annuaire restauré. Une restauration qui renonce la laisse finir.
                base::CycleDeFond cycle;
                if (!derniere_fiche || maintenant - *derniere_fiche >= INTERVALLE_FICHE || reveil) {
                    i.service.publier_localement();
                    derniere_fiche = maintenant;
                }
                if (!dernier_gossip || maintenant - *dernier_gossip >= INTERVALLE_GOSSIP ||
                    reveil) {
                    decouvrir_avec(i.service, PAIRS_PAR_PASSE, &course.abandon);
                    dernier_gossip = maintenant;
                }
            } catch (const base::EcritureSuspendue&) {
                // La passe suivante reprend l'annuaire restauré : ce n'est pas un incident.
            } catch (const std::exception& erreur) {
                noter_incident(erreur);
            }
            try {
                surveiller_tor();
            } catch (const std::exception&) {
                // Un pas raté de la surveillance se refait à la passe suivante, sans trace.
            }
            i.tenu.avec([](Tenu& t) { ++t.passes; });
            i.changement.notify_all();
            course.signal.attendre(ATTENTE_ENTRE_PASSES);
        }
    }
};

}  // namespace

void Service::Interne::travailler(std::shared_ptr<Course> c) {
    struct Fin {
        Course& course;
        ~Fin() {
            course.fil_vivant = false;
            course.fin_du_fil.lever();
        }
    } fin{*c};
    c->depart.attendre(ATTENTE_ARRET);
    Noeud noeud{*this, *c};
    try {
        if (noeud.demarrer()) noeud.boucle();
    } catch (const std::exception& erreur) {
        noeud.noter_incident(erreur);
    }
}

}  // namespace tessilombe::p2p_service
