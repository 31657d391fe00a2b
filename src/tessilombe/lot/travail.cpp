// Le fil « importation-lot » et sa boucle des lots. Une course du fil :
//
// clang-format off
//   départ ──> [arrêt ? ──> fin « interrompu »]
//          ──> lot suivant (vide ──> fin « termine »)
//          ──> pause de courtoisie (ce qui reste de la pause depuis le départ de la requête d'avant)
//          ──> requête ──> réponse : rangée, pause × 0,9 (jamais sous la pause de base)
//                      ──> ralentissement (429, 503, maxlag) : attente qui double, pause × 1,5 ;
//                          le 7e d'affilée ──> fin « interrompu »
//                      ──> échec (réseau, réponse illisible) : attente 5 s puis 15 s ;
//                          le 3e d'affilée ──> fin « interrompu »
// clang-format on
//
// Une requête partie n'est jamais coupée par une interruption : l'arrêt demandé pendant elle se
// voit au tour suivant, une fois sa réponse rangée. Toute attente passe par `attendre`, par
// tranches de 0,5 s au plus sur l'évènement d'arrêt de son groupe : un arrêt prend effet
// aussitôt. Le fil ne prend jamais le verrou des commandes. À la fermeture, l'arrêt ordonné lève
// cet arrêt pour de bon et laisse à la requête en vol un temps borné pour ranger sa réponse,
// avant de couper les requêtes vers Wikipédia ; une requête coupée par l'arrêt n'est pas un échec
// de Wikipédia : la course finit « interrompu » comme après toute interruption. Tué avant
// (kill -9), la tâche restée « en_cours » devient interrompue au lancement suivant.
#include <atomic>
#include <cmath>
#include <iostream>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::lot {

namespace {

constexpr const char* INTERROMPUE = "Interrompue : tu peux la reprendre quand tu veux.";

// L'état du module. Son fil naît dans le groupe que la commande reçoit (FilsImportation), que la
// racine du programme possède et que l'arrêt ordonné ferme et rejoint avant la fin de main.
struct Module {
    // Ne couvre aucune donnée : une commande à la fois (création, reprise, abandon).
    std::mutex verrou;
    commun::Evenement fini;  // levé par le fil à sa toute fin
    std::atomic<bool> vivant{false};
    std::atomic<bool> lance{false};  // un fil a déjà été lancé dans ce lancement
    std::function<void(horloge::Secondes, const interne::Vivant&)> espion_attente;  // essais
    std::function<void(horloge::Secondes)> espion_tranche;
};
Module& module() {
    static Module m;
    return m;
}

std::string entier_texte(horloge::Secondes duree) {
    return std::to_string(commun::entier_arrondi_pair(duree.count()));
}

enum class Issue { Reponse, Ralentissement, Echec };
struct Tentative {
    Issue issue = Issue::Reponse;
    wikipedia::DetailsParTitre resultat;
    horloge::Secondes delai{0};
    std::string texte;
};

Tentative demander(const interne::Lot& lot) {
    std::vector<std::string> titres;
    for (const auto& [rang, titre] : lot) titres.push_back(titre);
    Tentative t;
    try {
        t.resultat = wikipedia::details_par_titres(titres);
    } catch (const wikipedia::LimiteDebit& e) {
        t = {Issue::Ralentissement, {}, e.delai(), e.what()};
    } catch (const wikipedia::MaxLag& e) {
        t = {Issue::Ralentissement, {}, e.delai(), e.what()};
    } catch (const wikipedia::EchecRequete& e) {
        t = {Issue::Echec, {}, {}, e.what()};
    } catch (const wikipedia::ReponseMalformee& e) {
        t = {Issue::Echec, {}, {}, e.what()};
    } catch (const nlohmann::json::exception& e) {
        t = {Issue::Echec, {}, {}, e.what()};
    }
    return t;
}

void compter_ralentissement() {
    base::Connexion conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        conn.executer("UPDATE import_lot SET ralentissements = ralentissements + 1 WHERE id = 1");
    });
}

void signaler(const std::string& quoi) {
    std::cout << "  (importation en lot : " << quoi << ")" << std::endl;
    journal::erreur("Importation en lot : " + quoi);
}

// `ligne_de_depart`, quand elle n'est pas vide, ouvre le journal de la course : écrite par le
// fil, hors du verrou des commandes, avant toute autre ligne de la course.
// `epoque` : celle du cycle de la requête qui a lancé la course, qui a lu la tâche.
void boucle(commun::Evenement& arret, const std::string& ligne_de_depart, base::Epoque epoque) {
    if (!ligne_de_depart.empty()) journal::logiciel(ligne_de_depart);
    struct Fin {
        ~Fin() {
            wikipedia::local().lot = false;
            module().vivant.store(false);
            module().fini.lever();
        }
    } fin;
    wikipedia::local().lot = true;
    try {
        base::CycleDeFond cycle(epoque);
        wikipedia::en_arriere_plan(
            wikipedia::OptionsArrierePlan(horloge::Secondes::zero()),
            [&arret](wikipedia::ModeArrierePlan&) { interne::travailler(arret); });
    } catch (const base::EcritureSuspendue&) {
        // Une restauration remplace la collection, et la tâche avec elle : la course s'arrête sans
        // rien écrire de plus ; la tâche restaurée se reprend ou se dit interrompue comme une
        // autre.
    } catch (const std::exception& erreur) {
        try {
            interne::terminer("interrompu", "Arrêtée par une erreur imprévue (" +
                                                journal::nom_du_type(erreur) +
                                                ") : tu peux la reprendre.");
        } catch (const std::exception& encore) {
            // La tâche reste « en_cours » sans fil : la reprise l'accepte, le lancement suivant
            // la dit interrompue.
            signaler(encore.what());
        }
    }
}

}  // namespace

bool actif() {
    return module().vivant.load();
}

void arreter(FilsImportation& fils) {
    fils.fermer();
}

bool attendre_la_fin(horloge::Secondes delai) {
    return !module().lance.load() || module().fini.attendre(delai);
}

Json interrompre(FilsImportation& fils, horloge::Secondes attendre) {
    fils.arreter();
    if (attendre != horloge::Secondes::zero()) attendre_la_fin(attendre);
    return etat();
}

namespace interne {

std::mutex& verrou() {
    return module().verrou;
}

void lancer_fil(FilsImportation& fils, std::string ligne_de_depart) {
    Module& m = module();
    m.fini.baisser();
    vivant_remplacer({.phase = "requete",
                      .message = "Démarrage…",
                      .attente_jusqua = {},
                      .cycle = std::nullopt,
                      .pause = std::nullopt,
                      .debut = horloge::monotone()});
    m.vivant.store(true);
    bool lance = false;
    try {
        // Le groupe rejoint ses fils avant de disparaître : son arrêt vaut toute la course. Fermé
        // (arrêt du programme), il ne lance rien : la tâche restée « en_cours » devient
        // interrompue au lancement suivant.
        lance = fils.lancer([&arret = fils.arret(), ligne = std::move(ligne_de_depart),
                             epoque = base::epoque_de_ce_fil()] { boucle(arret, ligne, epoque); });
    } catch (...) {
        m.vivant.store(false);
        m.fini.lever();
        throw;
    }
    if (!lance) {
        m.vivant.store(false);
        m.fini.lever();
        return;
    }
    m.lance.store(true);
}

bool attendre(commun::Evenement& arret, horloge::Secondes duree) {
    using horloge::Secondes;
    Module& m = module();
    if (m.espion_attente) m.espion_attente(duree, *vivant());
    const horloge::Monotone fin =
        horloge::monotone() + horloge::en_nanosecondes(std::max(Secondes::zero(), duree));
    for (;;) {
        const horloge::Monotone debut = horloge::monotone();
        const Secondes reste = fin - debut;
        if (reste <= Secondes::zero()) return arret.est_leve();
        const Secondes tranche = std::min(Secondes(0.5), reste);
        // L'échéance de la tranche se prend avant l'espion, qui peut faire passer le temps.
        const horloge::Monotone fin_tranche = debut + horloge::en_nanosecondes(tranche);
        if (m.espion_tranche) m.espion_tranche(tranche);
        if (arret.attendre_jusqua(fin_tranche)) return true;
    }
}

void terminer(const std::string& etat_final, const std::string& message) {
    const horloge::Monotone fin = horloge::monotone();
    const bool termine = etat_final == "termine";
    {
        base::Connexion conn = base::connexion_rapide();
        base::transaction(conn, [&] {
            conn.executer(
                "UPDATE import_lot SET etat = ?, message = ?, termine_le = ?, "
                "duree_active = duree_active + ? WHERE id = 1",
                etat_final, unicode::premiers_points(message, 400),
                termine ? std::optional<std::string>(maintenant()) : std::nullopt,
                std::max(horloge::Secondes::zero(), horloge::Secondes(fin - vivant()->debut))
                    .count());
        });
    }
    vivant_maj([&](Vivant& v) {
        v.phase = etat_final;
        v.message = message;
    });
    journal::logiciel(std::string("Importation en lot ") + (termine ? "terminée" : "interrompue") +
                      (message.empty() ? "" : " : " + message));
    // Les statistiques et la vérification des GIF des nouvelles cartes attendaient la fin.
    try {
        stats::reveiller();
    } catch (const std::exception&) {
    }
    try {
        gifs::reveiller();
    } catch (const std::exception&) {
    }
}

void travailler(commun::Evenement& arret) {
    std::optional<Tache> tache;
    {
        base::Connexion conn = base::connexion_rapide();
        tache = ligne_tache(conn);
    }
    const Tache t = tache.value_or(Tache{});
    using horloge::Secondes;
    const Secondes pause_base = std::max(t.pause, Secondes(config::PAUSE()));
    Secondes pause = pause_base;
    vivant_maj([&](Vivant& v) { v.pause = pause; });
    // Le début de la requête précédente, quand elle compte pour la pause (sans optional, dont
    // GCC croit à tort la valeur lue non initialisée).
    bool precedente = false;
    horloge::Monotone debut_precedent{};
    int avertissements = 0;
    int echecs = 0;

    for (;;) {
        if (arret.est_leve()) return terminer("interrompu", INTERROMPUE);
        Lot lot = prochains();
        if (lot.empty()) return terminer("termine", "Importation terminée.");
        if (precedente) {
            const Secondes reste = pause - (horloge::monotone() - debut_precedent);
            if (reste > Secondes::zero()) {
                vivant_maj([&](Vivant& v) {
                    v.phase = "pause";
                    v.message = "Pause de courtoisie entre deux requêtes…";
                    v.attente_jusqua = horloge::monotone() + horloge::en_nanosecondes(reste);
                });
                if (attendre(arret, reste)) continue;
            }
        }

        const horloge::Monotone debut = horloge::monotone();
        vivant_maj([&](Vivant& v) {
            v.phase = "requete";
            v.message =
                "Demande à Wikipédia des détails de " + std::to_string(lot.size()) + " articles…";
            v.attente_jusqua = {};
            v.requete_depuis = debut;
        });
        Tentative tentative = demander(lot);

        if (tentative.issue == Issue::Ralentissement) {
            ++avertissements;
            compter_ralentissement();
            if (avertissements > AVERTISSEMENTS_MAX)
                return terminer("interrompu",
                                "Wikipédia demande sans cesse de ralentir : importation "
                                "interrompue par prudence. Reprends-la plus tard.");
            const Secondes delai =
                std::isfinite(tentative.delai.count()) && tentative.delai > Secondes::zero()
                    ? tentative.delai
                    : Secondes::zero();
            const Secondes attente = std::min(
                ATTENTE_MAX,
                std::max(delai, ATTENTE_RALENTISSEMENT * std::ldexp(1.0, avertissements - 1)));
            pause = std::min(PAUSE_MAX, pause * 1.5);
            vivant_maj([&](Vivant& v) {
                v.phase = "ralentissement";
                v.requete_depuis = {};
                v.pause = pause;
                v.attente_jusqua = horloge::monotone() + horloge::en_nanosecondes(attente);
                v.message = "Wikipédia demande de patienter : attente de " + entier_texte(attente) +
                            " s, puis on ralentit.";
            });
            attendre(arret, attente);
            precedente = false;
            continue;
        }
        if (tentative.issue == Issue::Echec) {
            // Coupée par l'arrêt du programme : Wikipédia n'y est pour rien.
            if (arret.est_leve()) continue;
            ++echecs;
            if (echecs >= ECHECS_MAX)
                return terminer("interrompu", "Wikipédia ne répond pas (" + tentative.texte +
                                                  ") : importation interrompue. Reprends-la "
                                                  "quand la connexion est revenue.");
            const Secondes attente = ATTENTE_ECHEC * std::pow(3.0, echecs - 1);
            vivant_maj([&](Vivant& v) {
                v.phase = "ralentissement";
                v.requete_depuis = {};
                v.attente_jusqua = horloge::monotone() + horloge::en_nanosecondes(attente);
                v.message = "Pas de réponse de Wikipédia : nouvelle tentative dans " +
                            entier_texte(attente) + " s…";
            });
            attendre(arret, attente);
            precedente = false;
            continue;
        }

        avertissements = 0;
        echecs = 0;
        // La base en panne, ou qui refuse (plus aucun numéro de carte libre) : la course s'arrête
        // sur sa phrase, le lot reste à reprendre.
        auto arreter_sur = [&](const std::exception& erreur) {
            terminer("interrompu", std::string("Erreur d'enregistrement (") + erreur.what() +
                                       ") : importation interrompue.");
        };
        try {
            enregistrer(lot, tentative.resultat, t.ignorer_possedes);
        } catch (const base::ErreurBase& erreur) {
            return arreter_sur(erreur);
        } catch (const Refus& refus) {
            return arreter_sur(refus);
        }
        pause = std::max(pause_base, pause * 0.9);
        const horloge::Monotone fin = horloge::monotone();
        const Secondes mesure =
            precedente ? Secondes(fin - debut_precedent) : Secondes(fin - debut) + pause;
        vivant_maj([&](Vivant& v) {
            v.cycle = v.cycle ? 0.7 * *v.cycle + 0.3 * mesure : mesure;
            v.pause = pause;
            // La requête est comptée en base : elle n'est plus en vol.
            v.requete_depuis = {};
        });
        debut_precedent = debut;
        precedente = true;
    }
}

namespace essais {

void espionner(std::function<void(horloge::Secondes, const Vivant&)> attente,
               std::function<void(horloge::Secondes)> tranche) {
    module().espion_attente = std::move(attente);
    module().espion_tranche = std::move(tranche);
}

void remettre_a_zero(FilsImportation& fils) {
    Module& m = module();
    fils.arreter();
    fils.rejoindre();
    std::lock_guard garde(m.verrou);
    fils.rouvrir();
    m.fini.baisser();
    m.lance.store(false);
    m.espion_attente = {};
    m.espion_tranche = {};
    vivant_remplacer({});
}

}  // namespace essais

}  // namespace interne

}  // namespace tessilombe::lot
