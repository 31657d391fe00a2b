// Serveur HTTP/1.0, une requête par connexion. Quelques boucles d'évènements (une par paire de
// cœurs, quatre au plus) se partagent les connexions : chacune accepte sur sa propre copie de
// l'écoute quand le système le permet (sinon la première accepte et confie chaque connexion à
// tour de rôle à l'une d'elles). La boucle d'une connexion lit la tête de la requête (et un petit
// corps annoncé), puis met la connexion dans la file d'un groupe fixe de fils ; la requête
// s'exécute sur l'un d'eux, bloquante, aussi longtemps qu'elle veut (flux NDJSON de plusieurs
// minutes). La réponse finie, le fil ferme la connexion si la requête est lue jusqu'au bout et que
// rien d'autre n'attend ; sinon la boucle lit encore brièvement ce que le pair envoie, puis ferme.
// Les délais (tête, vidange) sont relevés par un balayage périodique de chaque boucle, pas par
// une minuterie par connexion.
//
// Ce qui tient la charge : une connexion inactive ne coûte qu'un descripteur et un peu de
// mémoire, jamais un fil ; la tête et le petit corps doivent arriver avant le délai de la
// requête ; au-delà du plafond de connexions ouvertes, un court 503 ; une acceptation qui échoue
// (plus de descripteurs) fait une pause puis reprend. La file n'a pas de borne propre : le
// plafond la borne, et aucun fil n'attend jamais une autre requête, donc pas d'interblocage.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <thread>
#include <vector>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/http/interne.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using net::ip::tcp;

namespace tessilombe::http {

namespace {

using EtatPtr = std::shared_ptr<Connexion::Etat>;
using Phase = Connexion::Etat::Phase;

// Un corps annoncé jusqu'à cette taille est lu par la boucle avant que la requête prenne un fil.
constexpr std::size_t PRELECTURE = 64 * 1024;
// Après la réponse : ce qu'on lit encore au plus, et combien de temps.
constexpr std::size_t VIDANGE_OCTETS = 256 * 1024;
constexpr std::chrono::milliseconds VIDANGE_DUREE{1000};
// Intervalle du balayage des délais : une fraction du délai de la requête, sans tomber dans
// l'attente active ni dépasser le dixième de seconde.
constexpr std::chrono::milliseconds BALAYAGE_MIN{5};
constexpr std::chrono::milliseconds BALAYAGE_MAX{100};
// Pause de l'acceptation après un échec (descripteurs épuisés, mémoire...).
constexpr std::chrono::milliseconds PAUSE_ACCEPTATION{100};

const std::string REPONSE_SURCHARGE = [] {
    std::string corps =
        R"({"erreur":"Le serveur a trop de connexions ouvertes : réessaie dans un instant."})";
    return "HTTP/1.0 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(corps.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" + corps;
}();

// Le plafond demandé, réduit pour laisser au reste du programme (base, journal, client HTTPS)
// une part des descripteurs du processus.
std::size_t plafond_connexions(std::size_t demande) {
    std::size_t limite = plateforme::limite_descripteurs();
    if (limite == 0) return demande;
    std::size_t reserve = std::max<std::size_t>(64, limite / 4);
    return std::min(demande, limite > reserve * 2 ? limite - reserve : limite / 2);
}

// La requête entière a été remise au traitement : tête valide, corps annoncé lu jusqu'au bout
// (ou pas de corps), aucun octet de plus déjà reçu.
bool requete_lue(const Connexion::Etat& etat) {
    if (!etat.invalide.empty() || etat.tampon.size() > 0 || etat.analyseur->chunked()) {
        return false;
    }
    auto longueur = etat.analyseur->content_length();
    return !longueur || etat.corps_lus >= *longueur;
}

bool erreur_de_syntaxe(const beast::error_code& erreur) {
    return erreur.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           erreur != bhttp::error::end_of_stream && erreur != bhttp::error::partial_message;
}

// Une boucle d'évènements et les connexions qu'elle porte ; tout ce qui suit n'est touché que
// depuis son fil, sauf `contexte` (où l'on poste) et `registre`, sous `verrou` : le fil d'une
// requête finie y retire sa connexion.
struct Boucle {
    // Les services de la boucle (attente des prises, minuteries) naissent ici : créés à la
    // première connexion, ils demanderaient leurs descripteurs au pire moment, quand il n'y en a
    // plus.
    Boucle() { tcp::socket amorce(contexte); }

    net::io_context contexte{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> garde;
    net::steady_timer balayage{contexte};
    std::optional<tcp::acceptor> ecoute;  // copie de l'écoute, pour les boucles après la première
    net::steady_timer pause{contexte};    // de l'acceptation après un échec
    tcp::endpoint distante;               // adresse du pair de la dernière connexion acceptée
    std::mutex verrou;                    // `registre` et la fermeture de ses connexions
    std::list<EtatPtr> registre;          // connexions ouvertes
    std::array<char, 16 * 1024> poubelle{};  // octets vidés après la réponse
    std::size_t indice = 0;                  // place dans les boucles du serveur
    bool arret = false;
    bool balayage_arme = false;
    std::thread fil;  // sans fil pour la première, qui tourne sur celui de `servir`
};

// Une boucle par paire de cœurs, au moins une, quatre au plus : au-delà, les fils de requête
// manqueraient de cœurs.
std::size_t nombre_de_boucles() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

}  // namespace

struct Serveur::Interne {
    std::vector<std::unique_ptr<Boucle>> boucles = [] {
        std::vector<std::unique_ptr<Boucle>> b(nombre_de_boucles());
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = std::make_unique<Boucle>();
            b[i]->indice = i;
        }
        return b;
    }();
    Boucle& premiere = *boucles.front();  // celle de l'écoute d'origine
    tcp::acceptor accepteur{premiere.contexte};
    Limites limites;
    Traitement traitement;
    std::uint16_t port = 0;
    std::size_t plafond = 0;
    std::chrono::milliseconds pas_du_balayage = BALAYAGE_MAX;
    std::size_t actives = 1;               // boucles dont le fil tourne (première boucle)
    bool chacune_accepte = false;          // chaque boucle active a sa copie de l'écoute
    std::size_t suivante = 0;              // prochaine boucle servie (première boucle)
    std::atomic<std::size_t> ouvertes{0};  // connexions acceptées et pas encore fermées

    std::mutex verrou_file;  // protège `file`, `fin_des_fils` et `fils_vivants`
    std::condition_variable arrivee;
    std::deque<EtatPtr> file;
    bool fin_des_fils = false;
    std::size_t fils_vivants = 0;
    std::vector<std::thread> fils;

    void ouvrir(const std::string& adresse, std::uint16_t premier, int nombre);
    void lancer_boucles();
    void lancer_fils();
    void travailler();
    void accepter(Boucle& source);
    void refuser_surcharge(Boucle& source, tcp::socket prise);
    void accueillir(Boucle& boucle, std::size_t indice, tcp::socket prise, std::string adresse);
    void lire_tete(const EtatPtr& etat);
    void prelire(const EtatPtr& etat, std::size_t manque);
    void mettre_en_file(const EtatPtr& etat);
    void vider(const EtatPtr& etat);
    void lire_vidange(const EtatPtr& etat);
    void armer_balayage(Boucle& boucle);
    void balayer(Boucle& boucle);
    void fermer(const EtatPtr& etat);
    void tout_arreter();
    void arreter_boucle(Boucle& boucle);
    Boucle& boucle_de(const EtatPtr& etat) { return *boucles[etat->boucle]; }
};

void Serveur::Interne::ouvrir(const std::string& adresse, std::uint16_t premier, int nombre) {
    auto ip = net::ip::make_address(adresse);
    for (int i = 0; i < nombre; ++i) {
        std::uint16_t essai = static_cast<std::uint16_t>(premier + i);
        beast::error_code erreur;
        accepteur.open(ip.is_v4() ? tcp::v4() : tcp::v6(), erreur);
        if (erreur) throw std::system_error(erreur, "ouverture de l'écoute");
#ifndef _WIN32
        // Sous POSIX, permet de relancer tout de suite après un arrêt ; sous Windows cette
        // option laisserait deux programmes écouter le même port.
        accepteur.set_option(tcp::acceptor::reuse_address(true), erreur);
#endif
        accepteur.bind(tcp::endpoint(ip, essai), erreur);
        if (!erreur) accepteur.listen(net::socket_base::max_listen_connections, erreur);
        if (!erreur) {
            port = accepteur.local_endpoint().port();
            return;
        }
        beast::error_code ignoree;
        accepteur.close(ignoree);
        if (erreur != net::error::address_in_use && erreur != net::error::access_denied) {
            throw std::system_error(erreur, "écoute sur " + adresse + ":" + std::to_string(essai));
        }
    }
    throw PortsOccupes("aucun port libre de " + std::to_string(premier) + " à " +
                       std::to_string(premier + nombre - 1));
}

// Les boucles en plus de la première : celles dont le fil est refusé ne servent simplement pas.
// Chacune accepte elle-même si toutes ont eu leur copie de l'écoute ; sinon la première confie.
void Serveur::Interne::lancer_boucles() {
    for (auto& boucle : boucles) boucle->garde.emplace(boucle->contexte.get_executor());
    chacune_accepte = true;
    for (std::size_t i = 1; i < boucles.size() && chacune_accepte; ++i) {
        auto copie =
            plateforme::doubler_ecoute(static_cast<std::intptr_t>(accepteur.native_handle()));
        beast::error_code erreur;
        if (copie >= 0) {
            boucles[i]->ecoute.emplace(boucles[i]->contexte);
            boucles[i]->ecoute->assign(accepteur.local_endpoint().protocol(),
                                       static_cast<tcp::acceptor::native_handle_type>(copie),
                                       erreur);
        }
        if (copie < 0 || erreur) chacune_accepte = false;
    }
    for (std::size_t i = 1; i < boucles.size(); ++i) {
        try {
            auto* b = boucles[i].get();
            b->fil = commun::demarrer_fil("serveur-boucle", [b] { b->contexte.run(); });
        } catch (const std::system_error&) {
            break;
        }
        actives = i + 1;
    }
    for (std::size_t i = 1; i < boucles.size(); ++i) {
        auto& b = *boucles[i];
        if (!chacune_accepte || i >= actives) {
            // Une boucle sans fil ne doit pas garder sa copie : l'écoute resterait ouverte.
            beast::error_code ignoree;
            if (b.ecoute) b.ecoute->close(ignoree);
            b.ecoute.reset();
        } else {
            net::post(b.contexte, [this, &b] { accepter(b); });
        }
    }
}

// Un groupe plus petit que demandé vaut mieux que pas de serveur ; aucun fil, c'est l'échec.
void Serveur::Interne::lancer_fils() {
    std::size_t voulus = std::max<std::size_t>(1, limites.fils);
    for (std::size_t i = 0; i < voulus; ++i) {
        try {
            {
                std::lock_guard verrou(verrou_file);
                ++fils_vivants;
            }
            fils.push_back(commun::demarrer_fil("requete-http", [this] { travailler(); }));
        } catch (const std::system_error&) {
            std::lock_guard verrou(verrou_file);
            --fils_vivants;
            if (fils.empty()) throw;
            break;
        }
    }
}

void Serveur::Interne::travailler() {
    for (;;) {
        EtatPtr etat;
        {
            std::unique_lock verrou(verrou_file);
            arrivee.wait(verrou, [&] { return fin_des_fils || !file.empty(); });
            if (file.empty()) break;
            etat = std::move(file.front());
            file.pop_front();
            etat->phase = Phase::Traitement;
        }
        {
            Connexion connexion(etat);
            try {
                traitement(connexion);
            } catch (...) {
                // Le traitement décide lui-même de ce qu'il journalise ; ici la connexion se ferme.
            }
            finir_reponse(*etat);
            if (!etat->perdue && !etat->coupee) {
                // Rien à lire derrière la requête : la fermeture ne fera pas de « reset », le
                // fil ferme lui-même, sans repasser par la boucle.
                if (requete_lue(*etat) && regarder(*etat) != Recu::Octets) {
                    fermer(etat);
                    continue;
                }
                // Sinon la fin d'envoi part d'ici : le pair ferme de son côté pendant que la
                // boucle reprend la connexion pour la vider.
                beast::error_code ignoree;
                etat->prise.shutdown(tcp::socket::shutdown_send, ignoree);
            }
        }
        auto& contexte = boucle_de(etat).contexte;
        net::post(contexte, [this, etat = std::move(etat)] { vider(etat); });
    }
    std::lock_guard verrou(verrou_file);
    if (--fils_vivants == 0) {
        for (auto& boucle : boucles) {
            net::post(boucle->contexte, [b = boucle.get()] { b->garde.reset(); });
        }
    }
}

// Réponse d'une traite, sans attendre : une prise qui ne la prend pas la perd.
void Serveur::Interne::refuser_surcharge(Boucle& source, tcp::socket prise) {
    beast::error_code e;
    prise.non_blocking(true, e);
    prise.write_some(net::buffer(REPONSE_SURCHARGE), e);
    prise.shutdown(tcp::socket::shutdown_send, e);
    prise.read_some(net::buffer(source.poubelle), e);  // requête déjà là
    prise.close(e);
}

// `source` accepte sur son écoute (la première sur celle d'origine) ; la connexion va à
// `source` elle-même, ou, quand une seule boucle accepte, à la suivante du tour.
void Serveur::Interne::accepter(Boucle& source) {
    std::size_t indice = source.indice;
    if (!chacune_accepte) {
        indice = suivante;
        suivante = (suivante + 1) % actives;
    }
    Boucle& cible = *boucles[indice];
    auto& ecoute = &source == &premiere ? accepteur : *source.ecoute;
    ecoute.async_accept(
        cible.contexte, source.distante,
        [this, &source, &cible, indice](const beast::error_code& erreur, tcp::socket prise) {
            if (source.arret) return;
            if (!erreur) {
                try {
                    if (ouvertes.fetch_add(1) >= plafond) {
                        --ouvertes;
                        refuser_surcharge(source, std::move(prise));
                    } else if (&cible == &source) {
                        accueillir(cible, indice, std::move(prise),
                                   source.distante.address().to_string());
                    } else {
                        net::post(cible.contexte,
                                  [this, &cible, indice, p = std::move(prise),
                                   a = source.distante.address().to_string()]() mutable {
                                      accueillir(cible, indice, std::move(p), std::move(a));
                                  });
                    }
                } catch (const std::exception&) {
                    // Mémoire épuisée, par exemple : cette connexion seule est perdue.
                }
                return accepter(source);
            }
            if (erreur == net::error::connection_aborted) return accepter(source);
            // Plus de descripteurs, par exemple : on laisse la file du système attendre un peu.
            source.pause.expires_after(PAUSE_ACCEPTATION);
            source.pause.async_wait([this, &source](const beast::error_code& e) {
                if (!e && !source.arret) accepter(source);
            });
        });
}

void Serveur::Interne::accueillir(Boucle& boucle, std::size_t indice, tcp::socket prise,
                                  std::string adresse) {
    beast::error_code erreur;
    if (boucle.arret) {
        --ouvertes;
        prise.close(erreur);
        return;
    }
    prise.non_blocking(true, erreur);
    prise.set_option(tcp::no_delay(true), erreur);
    std::shared_ptr<Connexion::Etat> etat;
    try {
        etat = std::make_shared<Connexion::Etat>(std::move(prise), limites);
        etat->boucle = indice;
        etat->adresse = std::move(adresse);
        etat->analyseur.emplace();
        std::lock_guard verrou(boucle.verrou);
        etat->place = boucle.registre.insert(boucle.registre.end(), etat);
    } catch (const std::exception&) {
        --ouvertes;  // la prise se ferme avec l'état
        return;
    }
    etat->analyseur->header_limit(static_cast<std::uint32_t>(limites.entetes));
    // Beast refuserait sinon toute tête annonçant plus d'un Mio ; le corps est borné par
    // lire_corps et par chaque gestionnaire. (Sans limite du tout, Beast 1.74 refuse tout.)
    etat->analyseur->body_limit(std::numeric_limits<std::uint64_t>::max());
    armer_balayage(boucle);
    lire_tete(etat);
}

void Serveur::Interne::lire_tete(const EtatPtr& etat) {
    bhttp::async_read_header(
        etat->prise, etat->tampon, *etat->analyseur,
        [this, etat](const beast::error_code& erreur, std::size_t) {
            if (etat->fermee) return;
            if (erreur == bhttp::error::header_limit) {
                etat->invalide = "en-têtes trop longs";
            } else if (erreur_de_syntaxe(erreur)) {
                etat->invalide = erreur.message();
            } else if (erreur) {
                return fermer(etat);
            }
            if (etat->invalide.empty()) {
                auto longueur = etat->analyseur->content_length();
                if (longueur && *longueur <= PRELECTURE && *longueur > etat->tampon.size()) {
                    return prelire(etat, static_cast<std::size_t>(*longueur) - etat->tampon.size());
                }
            }
            mettre_en_file(etat);
        });
}

// Un corps qui s'arrête avant sa longueur va quand même au traitement, qui le refuse.
void Serveur::Interne::prelire(const EtatPtr& etat, std::size_t manque) {
    etat->prise.async_read_some(
        etat->tampon.prepare(manque),
        [this, etat, manque](const beast::error_code& erreur, std::size_t octets) {
            if (etat->fermee) return;
            etat->tampon.commit(octets);
            if (erreur == net::error::eof || (!erreur && octets == manque)) {
                return mettre_en_file(etat);
            }
            if (erreur) return fermer(etat);
            prelire(etat, manque - octets);
        });
}

void Serveur::Interne::mettre_en_file(const EtatPtr& etat) {
    {
        std::lock_guard verrou(verrou_file);
        if (fin_des_fils) {
            // Une tête finie pendant l'arrêt, avant que sa boucle ne ferme ses connexions : aucun
            // fil ne doit plus la prendre.
            return fermer(etat);
        }
        etat->phase = Phase::File;
        file.push_back(etat);
    }
    // Réveillé hors du verrou, le fil ne se rendort pas aussitôt sur lui.
    arrivee.notify_one();
}

// La fin d'envoi signalée, on lit ce que le pair envoie encore un court instant, pour
// qu'un corps non lu ne transforme pas la fermeture en « reset » qui lui ferait perdre la réponse.
void Serveur::Interne::vider(const EtatPtr& etat) {
    // Une requête finie sur un délai ou une erreur n'a plus de pair à ménager.
    if (boucle_de(etat).arret || etat->fermee || etat->perdue) return fermer(etat);
    etat->fin_vidange = Horloge::now() + VIDANGE_DUREE;
    etat->phase = Phase::Vidange;  // la fin d'envoi est déjà partie du fil de la requête
    etat->vidange_restante = VIDANGE_OCTETS;
    armer_balayage(boucle_de(etat));
    lire_vidange(etat);
}

void Serveur::Interne::lire_vidange(const EtatPtr& etat) {
    auto& poubelle = boucle_de(etat).poubelle;
    std::size_t taille = std::min(poubelle.size(), etat->vidange_restante);
    etat->prise.async_read_some(net::buffer(poubelle.data(), taille),
                                [this, etat](const beast::error_code& erreur, std::size_t octets) {
                                    if (etat->fermee) return;
                                    etat->vidange_restante -=
                                        std::min(octets, etat->vidange_restante);
                                    if (erreur || octets == 0 || etat->vidange_restante == 0)
                                        return fermer(etat);
                                    lire_vidange(etat);
                                });
}

// Tant que la boucle porte des connexions, un balayage périodique ferme celles dont la tête ou
// la vidange a dépassé son échéance ; la boucle sans connexion ne se réveille pas pour rien.
void Serveur::Interne::armer_balayage(Boucle& boucle) {
    if (boucle.balayage_arme || boucle.arret) return;
    boucle.balayage_arme = true;
    boucle.balayage.expires_after(pas_du_balayage);
    boucle.balayage.async_wait([this, &boucle](const beast::error_code& e) {
        boucle.balayage_arme = false;
        if (!e) balayer(boucle);
    });
}

void Serveur::Interne::balayer(Boucle& boucle) {
    if (boucle.arret) return;
    auto maintenant = Horloge::now();
    std::vector<EtatPtr> echues;
    bool vide;
    {
        std::lock_guard verrou(boucle.verrou);
        for (const auto& etat : boucle.registre) {
            // L'échéance n'est lue que dans les phases où la boucle seule la touche.
            auto phase = etat->phase.load();
            if ((phase == Phase::Tete && maintenant >= etat->fin_requete) ||
                (phase == Phase::Vidange && maintenant >= etat->fin_vidange)) {
                echues.push_back(etat);
            }
        }
        vide = boucle.registre.size() == echues.size();
    }
    for (const auto& etat : echues) fermer(etat);
    if (!vide) armer_balayage(boucle);
}

// Depuis la boucle ou depuis le fil de la requête finie. Sortie du registre sous son verrou
// avant d'être fermée : la coupure de l'arrêt, qui parcourt le registre, ne vise jamais une prise
// déjà fermée (son numéro peut être repris).
void Serveur::Interne::fermer(const EtatPtr& etat) {
    auto& boucle = boucle_de(etat);
    {
        std::lock_guard verrou(boucle.verrou);
        if (etat->fermee) return;
        etat->fermee = true;
        boucle.registre.erase(etat->place);
    }
    beast::error_code ignoree;
    etat->prise.close(ignoree);
    --ouvertes;
}

// Dans la première boucle : plus d'acceptation sur l'écoute d'origine, les fils de requête
// prévenus, puis chaque boucle ferme sa copie de l'écoute et ses connexions en attente et coupe
// celles en traitement (leur fil se réveille et finit) ; les fils terminés lâchent les boucles.
void Serveur::Interne::tout_arreter() {
    if (premiere.arret) return;
    beast::error_code ignoree;
    accepteur.close(ignoree);
    premiere.pause.cancel();
    std::deque<EtatPtr> en_file;
    {
        std::lock_guard verrou(verrou_file);
        en_file.swap(file);
        fin_des_fils = true;
        arrivee.notify_all();
    }
    // Les connexions en file restent dans le registre de leur boucle, qui les ferme.
    for (auto& boucle : boucles) {
        net::post(boucle->contexte, [this, b = boucle.get()] { arreter_boucle(*b); });
    }
    premiere.arret = true;
}

void Serveur::Interne::arreter_boucle(Boucle& boucle) {
    boucle.arret = true;
    beast::error_code ignoree;
    if (boucle.ecoute) boucle.ecoute->close(ignoree);
    boucle.pause.cancel();
    boucle.balayage.cancel();
    std::vector<EtatPtr> a_fermer;
    {
        std::lock_guard verrou(boucle.verrou);
        for (const auto& etat : boucle.registre) {
            if (etat->phase == Phase::Traitement) {
                etat->coupee = true;
                etat->prise.shutdown(tcp::socket::shutdown_both, ignoree);
            } else {
                a_fermer.push_back(etat);
            }
        }
    }
    for (const auto& etat : a_fermer) fermer(etat);
}

Serveur::Serveur(const std::string& adresse, std::uint16_t premier_port, int nombre_de_ports,
                 Limites limites, Traitement traitement)
    : interne_(std::make_unique<Interne>()) {
    interne_->limites = limites;
    interne_->plafond = plafond_connexions(limites.connexions);
    interne_->pas_du_balayage = std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limites.delai) / 8, BALAYAGE_MIN,
        BALAYAGE_MAX);
    interne_->traitement = std::move(traitement);
    interne_->ouvrir(adresse, premier_port, nombre_de_ports);
}

Serveur::~Serveur() {
    beast::error_code ignoree;
    interne_->accepteur.close(ignoree);
}

std::uint16_t Serveur::port() const {
    return interne_->port;
}

void Serveur::servir() {
    auto& interne = *interne_;
    interne.lancer_boucles();
    interne.lancer_fils();
    interne.accepter(interne.premiere);
    interne.premiere.contexte.run();
    for (auto& boucle : interne.boucles) {
        if (boucle->fil.joinable()) boucle->fil.join();
    }
    for (auto& fil : interne.fils) fil.join();
    interne.fils.clear();
}

void Serveur::arreter() {
    net::post(interne_->premiere.contexte, [interne = interne_.get()] { interne->tout_arreter(); });
}

}  // namespace tessilombe::http
