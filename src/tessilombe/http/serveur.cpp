// Serveur HTTP/1.0, une requête par connexion. Quelques boucles d'évènements (une par paire de
// cœurs, quatre au plus) se partagent les connexions : chacune accepte sur sa propre copie de
// l'écoute quand le système le permet (sinon la première accepte et confie chaque connexion à
// tour de rôle à l'une d'elles). Un groupe fixe de fils fait tourner les boucles : le fil d'une
// boucle lit la tête de la requête et son corps (celui que la préparation admet, tête vue, ou
// sans elle un petit corps : un envoi lent n'occupe ainsi aucun fil), puis exécute la requête
// lui-même, bloquante, aussi longtemps qu'elle veut (flux NDJSON de plusieurs minutes). Passer la
// requête à un autre fil coûterait un réveil et deux changements de contexte à chaque requête ;
// c'est la boucle qui change de fil, et seulement quand la requête dure : le fil de relève, qui
// regarde chaque boucle toutes les millisecondes, donne à un fil libre du groupe celle dont la même
// requête tourne depuis son dernier passage. Le fil de la requête finie retourne au groupe.
//
// clang-format off
//   fil du groupe : libre ──► fait tourner une boucle ──► exécute une requête ──┬─► (même boucle)
//                     ▲                                   relève : la boucle    │
//                     └───────────── requête finie ◄──── passe à un fil libre ◄┘
// clang-format on
//
// La réponse finie, le fil ferme la connexion si la requête est lue jusqu'au bout et que rien
// d'autre n'attend ; sinon la boucle lit encore brièvement ce que le pair envoie, puis ferme. Les
// délais (tête, vidange) sont relevés par un balayage périodique de chaque boucle, pas par une
// minuterie par connexion.
//
// Ce qui tient la charge : une connexion inactive ne coûte qu'un descripteur et un peu de
// mémoire, jamais un fil ; la tête et le corps lu par la boucle doivent arriver avant le délai
// de la requête, le corps au débit minimum, et les corps que les boucles gardent ensemble, petits
// compris, sont bornés, ceux des envois à part des autres, et ceux des requêtes sans droit à part
// encore (la mémoire d'une rafale retourne au système quand elle est passée) ; au plafond de
// connexions ouvertes, la plus ancienne qui n'a pas encore livré sa requête, ou qui ne fait plus
// que vider après sa réponse, est fermée pour faire place (un court 503 quand toutes sont en
// traitement) ; une acceptation qui échoue (plus de descripteurs) fait une pause puis
// reprend. Au plus autant de requêtes à la fois que de fils dans le groupe : une boucle relevée
// sans fil libre attend le premier qui se libère, et le système garde les connexions en attente ;
// aucun fil n'attend jamais une autre requête, donc pas d'interblocage.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plateforme/memoire.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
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

// Après la réponse : ce qu'on lit encore au plus (la durée est dans les limites).
constexpr std::size_t VIDANGE_OCTETS = 256 * 1024;
// Plus grande lecture d'un corps par la boucle : la mémoire suit ce qui arrive, pas ce qui est
// annoncé.
constexpr std::size_t PAS_DE_PRELECTURE = 256 * 1024;
// Intervalle du balayage des délais : une fraction du délai de la requête, sans tomber dans
// l'attente active ni dépasser le dixième de seconde.
constexpr std::chrono::milliseconds BALAYAGE_MIN{5};
constexpr std::chrono::milliseconds BALAYAGE_MAX{100};
// Un total lu d'avance qui a passé ce pic, une fois retombé à zéro, ou un nombre de connexions
// ouvertes qui a passé le sien, une fois toutes fermées, fait rendre au système la mémoire
// libérée : la bibliothèque C garde sinon dans ses tas ce qu'une rafale a pris.
constexpr std::size_t PIC_A_RENDRE = 16 * 1024 * 1024;
constexpr std::size_t CONNEXIONS_A_RENDRE = 1024;
// Les parts de la prélecture : les envois, les corps courts, ceux des requêtes sans droit.
enum Part : std::size_t { PART_ENVOIS, PART_COURTS, PART_SANS_DROIT, NOMBRE_DE_PARTS };
// Un corps compté par adresse prend au plus ce quotient de sa part pour son adresse.
constexpr std::size_t PARTS_PAR_ADRESSE = 4;
// Pause de l'acceptation après un échec (descripteurs épuisés, mémoire...).
constexpr std::chrono::milliseconds PAUSE_ACCEPTATION{100};
// Pas du fil de relève : une requête vue deux fois de suite lâche sa boucle. Après une centaine
// de pas sans requête, il dort jusqu'à la suivante.
constexpr std::chrono::milliseconds PAS_DE_RELEVE{1};
constexpr int PAS_AVANT_SOMMEIL = 100;
// Requête d'une boucle : aucune, le numéro de celle que son fil exécute, ou la boucle relevée.
constexpr std::uint64_t LIBRE = 0;
constexpr std::uint64_t RELEVEE = std::numeric_limits<std::uint64_t>::max();

// Le court 503 du plafond de connexions, sous les en-têtes de toute réponse.
std::string reponse_surcharge(std::string_view produit) {
    static const std::string corps =
        R"({"erreur":"Le serveur a trop de connexions ouvertes : réessaie dans un instant."})";
    return tete_de_reponse(503, produit) +
           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(corps.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" + corps;
}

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

// Un corps que la boucle lit d'avance et qui arrive sous le débit minimum, ou ne vient plus. Lu
// par la boucle seule, comme le tampon en tête.
bool debit_trop_faible(const Connexion::Etat& etat, Horloge::time_point maintenant) {
    return etat.analyseur->is_header_done() && maintenant >= etat.echeance_debit;
}

// Prend `octets` sur une part de prélecture dont `pris` sont déjà pris, sans passer `plafond`.
bool reserver(std::atomic<std::size_t>& pris, std::size_t plafond, std::size_t octets) {
    std::size_t avant = pris.load();
    do {
        if (octets > plafond - std::min(avant, plafond)) return false;
    } while (!pris.compare_exchange_weak(avant, avant + octets));
    return true;
}

// `pic` monte jusqu'à `valeur`.
void noter_maximum(std::atomic<std::size_t>& pic, std::size_t valeur) {
    std::size_t vu = pic.load();
    while (vu < valeur && !pic.compare_exchange_weak(vu, valeur)) {
    }
}

// Vrai, une seule fois, pour un pic qui avait atteint `seuil` : il repart de zéro.
bool retombe_apres(std::atomic<std::size_t>& pic, std::size_t seuil) {
    return pic.load() >= seuil && pic.exchange(0) >= seuil;
}

bool erreur_de_syntaxe(const beast::error_code& erreur) {
    return erreur.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           erreur != bhttp::error::end_of_stream && erreur != bhttp::error::partial_message;
}

// Une boucle d'évènements et les connexions qu'elle porte. Un seul fil du groupe la fait tourner
// à la fois ; tout ce qui suit n'est touché que par lui, sauf `contexte` (où l'on poste),
// `registre`, sous `verrou` (le fil d'une requête y retire sa connexion), et les deux compteurs
// atomiques, lus par la relève.
struct Boucle {
    // Les services de la boucle (attente des prises, minuteries) naissent ici : créés à la
    // première connexion, ils demanderaient leurs descripteurs au pire moment, quand il n'y en a
    // plus.
    Boucle() { tcp::socket amorce(contexte); }

    // Sans indice d'un seul fil : pendant une relève, le fil de la requête est encore dans un
    // gestionnaire de la boucle quand le suivant la reprend.
    net::io_context contexte;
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
    std::atomic<std::uint64_t> en_requete{LIBRE};  // LIBRE, numéro de la requête, ou RELEVEE
    std::atomic<std::uint64_t> numero{0};          // dernière requête commencée ici
};

// Le fil du groupe qui exécute le code courant : `relevee` est posé quand sa boucle est passée à
// un autre fil pendant sa requête.
struct Coureur {
    bool relevee = false;
};
thread_local Coureur* coureur = nullptr;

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
    Preparation preparation;
    // Corps admis par la préparation, réservés ensemble, part par part (Part).
    std::array<std::atomic<std::size_t>, NOMBRE_DE_PARTS> prelus{};
    // Ce que chaque adresse tient de chaque part, pour les corps comptés par adresse ; une adresse
    // qui ne tient plus rien en sort.
    commun::SousVerrou<std::unordered_map<std::string, std::array<std::size_t, NOMBRE_DE_PARTS>>>
        par_adresse;
    // Le plus haut total des deux parts depuis la dernière remise de la mémoire au système.
    std::atomic<std::size_t> pic_prelus{0};
    std::uint16_t port = 0;
    std::size_t plafond = 0;
    std::chrono::milliseconds pas_du_balayage = BALAYAGE_MAX;
    std::size_t actives = 1;               // boucles servies, les premières du tableau
    bool chacune_accepte = false;          // chaque boucle active a sa copie de l'écoute
    std::size_t suivante = 0;              // prochaine boucle servie (première boucle)
    std::atomic<std::size_t> ouvertes{0};  // connexions acceptées et pas encore fermées
    // Le plus haut nombre de connexions ouvertes depuis la dernière remise de la mémoire.
    std::atomic<std::size_t> pic_ouvertes{0};
    std::atomic<bool> arret_demande{false};

    std::mutex verrou_groupe;  // protège `sans_fil`, `finies` et `fin_du_groupe`
    std::condition_variable appel;
    std::deque<Boucle*> sans_fil;  // boucles qui attendent un fil libre
    std::size_t finies = 0;
    bool fin_du_groupe = false;
    std::vector<std::thread> fils;

    std::mutex verrou_releve;  // protège `reveil_releve` et `fin_releve`
    std::condition_variable signal_releve;
    bool reveil_releve = false;
    bool fin_releve = false;
    std::atomic<bool> releve_endormie{false};
    std::thread releve;

    // L'arrêt demandé, et la fermeture qui laisse finir les requêtes en traitement.
    struct Arret {
        bool voulu = false;
        std::chrono::milliseconds delai{0};  // laissé aux requêtes en traitement
        bool en_service = false;             // `servir` attend l'arrêt, ou le fait
        bool coupure_faite = false;          // plus aucune requête n'est en traitement ou coupée
    };
    commun::SousVerrou<Arret> arret;
    std::condition_variable signal_arret;
    // Requêtes entre leur tête et la fin de leur réponse. Une fois l'arrêt demandé, celle qui
    // finit la dernière réveille l'attente de la fermeture.
    std::atomic<std::size_t> en_traitement{0};

    void ouvrir(const std::string& adresse, std::uint16_t premier, int nombre);
    void lancer_releve();
    void lancer_fils();
    void lancer_boucles();
    void fil_du_groupe();
    void courir(Boucle& boucle, Coureur& moi);
    void confier(Boucle& boucle);
    void surveiller();
    bool aucune_requete() const;
    void reveiller_releve();
    void accepter(Boucle& source);
    void refuser_surcharge(Boucle& source, tcp::socket prise);
    void recevoir(Boucle& boucle, std::size_t indice, tcp::socket prise, std::string adresse,
                  bool plein);
    bool evincer(Boucle& boucle);
    void accueillir(Boucle& boucle, std::size_t indice, tcp::socket prise, std::string adresse);
    void lire_tete(const EtatPtr& etat);
    std::size_t corps_a_prelire(Connexion::Etat& etat, std::uint64_t longueur);
    std::size_t plafond_de(std::size_t part) const;
    bool reserver_pour_l_adresse(const Connexion::Etat& etat, std::size_t part, std::size_t octets);
    void rendre_part(Connexion::Etat& etat);
    std::size_t total_prelu() const;
    void noter_pic(std::size_t octets);
    void rendre_apres_rafale(Boucle& boucle);
    void prelire(const EtatPtr& etat, std::size_t manque);
    void traiter(const EtatPtr& etat);
    bool executer(const EtatPtr& etat);
    void vider(const EtatPtr& etat);
    void lire_vidange(const EtatPtr& etat);
    void armer_balayage(Boucle& boucle);
    void balayer(Boucle& boucle);
    void fermer(const EtatPtr& etat);
    void requete_finie();
    void tout_arreter(std::chrono::milliseconds delai);
    void arreter_boucle(Boucle& boucle);
    void rejoindre();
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
        if (!erreur) {
            int file = limites.file_attente > 0 ? limites.file_attente
                                                : net::socket_base::max_listen_connections;
            accepteur.listen(file, erreur);
        }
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
    if (nombre == 1) throw PortsOccupes("le port " + std::to_string(premier) + " est déjà pris");
    throw PortsOccupes("aucun port libre de " + std::to_string(premier) + " à " +
                       std::to_string(premier + nombre - 1));
}

// Sans fil de relève, une longue requête tiendrait sa boucle : pas de serveur.
void Serveur::Interne::lancer_releve() {
    releve = commun::demarrer_fil("serveur-releve", [this] { surveiller(); });
}

// Un groupe plus petit que demandé vaut mieux que pas de serveur ; aucun fil, c'est l'échec.
// Les fils attendent qu'une boucle leur soit confiée.
void Serveur::Interne::lancer_fils() {
    std::size_t voulus = std::max<std::size_t>(1, limites.fils);
    for (std::size_t i = 0; i < voulus; ++i) {
        try {
            fils.push_back(commun::demarrer_fil("requete-http", [this] { fil_du_groupe(); }));
        } catch (const std::system_error&) {
            if (fils.empty()) throw;
            break;
        }
    }
    // Une boucle pour deux fils au plus, pour qu'il en reste de libres à qui la confier.
    actives = std::clamp<std::size_t>((fils.size() + 1) / 2, 1, boucles.size());
}

// Les boucles actives, chacune confiée à un fil du groupe. Chacune accepte elle-même si toutes ont
// eu leur copie de l'écoute ; sinon la première confie.
void Serveur::Interne::lancer_boucles() {
    for (std::size_t i = 0; i < actives; ++i) {
        boucles[i]->garde.emplace(boucles[i]->contexte.get_executor());
    }
    chacune_accepte = true;
    for (std::size_t i = 1; i < actives && chacune_accepte; ++i) {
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
    for (std::size_t i = 0; i < actives; ++i) {
        auto& b = *boucles[i];
        if (i == 0 || chacune_accepte) {
            net::post(b.contexte, [this, &b] { accepter(b); });
        } else if (b.ecoute) {
            // Une copie inutilisée ne doit pas rester ouverte.
            beast::error_code ignoree;
            b.ecoute->close(ignoree);
            b.ecoute.reset();
        }
    }
    {
        std::lock_guard verrou(verrou_groupe);
        for (std::size_t i = 0; i < actives; ++i) sans_fil.push_back(boucles[i].get());
    }
    appel.notify_all();
}

void Serveur::Interne::fil_du_groupe() {
    Coureur moi;
    coureur = &moi;
    for (;;) {
        Boucle* boucle;
        {
            std::unique_lock verrou(verrou_groupe);
            appel.wait(verrou, [&] { return fin_du_groupe || !sans_fil.empty(); });
            if (sans_fil.empty()) break;
            boucle = sans_fil.front();
            sans_fil.pop_front();
        }
        courir(*boucle, moi);
    }
    coureur = nullptr;
}

// Fait tourner la boucle jusqu'à ce qu'elle passe à un autre fil, ou jusqu'à sa fin (plus aucun
// travail après l'arrêt) ; la dernière boucle finie libère tout le groupe.
void Serveur::Interne::courir(Boucle& boucle, Coureur& moi) {
    moi.relevee = false;
    boucle.en_requete.store(LIBRE);
    while (!moi.relevee) {
        if (boucle.contexte.run_one() == 0) {
            std::lock_guard verrou(verrou_groupe);
            if (++finies == actives) {
                fin_du_groupe = true;
                appel.notify_all();
            }
            return;
        }
    }
}

void Serveur::Interne::confier(Boucle& boucle) {
    {
        std::lock_guard verrou(verrou_groupe);
        sans_fil.push_back(&boucle);
    }
    appel.notify_one();
}

// Le fil de relève. Une requête dont le numéro est le même qu'au pas précédent dure depuis au
// moins un pas : sa boucle est reprise (RELEVEE) et confiée à un fil libre ; le fil de la
// requête, qui le voit en finissant, retourne au groupe.
void Serveur::Interne::surveiller() {
    std::vector<std::uint64_t> vues(actives, LIBRE), derniers(actives, 0);
    int calmes = 0;
    std::unique_lock verrou(verrou_releve);
    while (!fin_releve) {
        if (calmes < PAS_AVANT_SOMMEIL) {
            signal_releve.wait_for(verrou, PAS_DE_RELEVE, [&] { return fin_releve; });
        } else {
            // Une requête qui commence après ce drapeau le voit et réveille la relève ; une qui
            // a commencé avant est vue par aucune_requete.
            releve_endormie.store(true);
            if (aucune_requete()) {
                signal_releve.wait(verrou, [&] { return fin_releve || reveil_releve; });
            }
            releve_endormie.store(false);
            reveil_releve = false;
            calmes = 0;
        }
        bool actif = false;
        for (std::size_t i = 0; i < actives; ++i) {
            auto& boucle = *boucles[i];
            auto numero = boucle.en_requete.load();
            auto dernier = boucle.numero.load(std::memory_order_relaxed);
            actif = actif || dernier != derniers[i];
            derniers[i] = dernier;
            if (numero == LIBRE || numero == RELEVEE) {
                vues[i] = LIBRE;
            } else if (numero != vues[i]) {
                vues[i] = numero;
                actif = true;
            } else {
                vues[i] = LIBRE;
                if (boucle.en_requete.compare_exchange_strong(numero, RELEVEE)) confier(boucle);
            }
        }
        calmes = actif ? 0 : calmes + 1;
    }
}

bool Serveur::Interne::aucune_requete() const {
    for (std::size_t i = 0; i < actives; ++i) {
        auto numero = boucles[i]->en_requete.load();
        if (numero != LIBRE && numero != RELEVEE) return false;
    }
    return true;
}

void Serveur::Interne::reveiller_releve() {
    {
        std::lock_guard verrou(verrou_releve);
        reveil_releve = true;
    }
    signal_releve.notify_one();
}

// Réponse d'une traite, sans attendre : une prise qui ne la prend pas la perd.
void Serveur::Interne::refuser_surcharge(Boucle& source, tcp::socket prise) {
    beast::error_code e;
    try {
        const std::string reponse = reponse_surcharge(limites.produit);
        prise.non_blocking(true, e);
        prise.write_some(net::buffer(reponse), e);
    } catch (const std::exception&) {
        // Mémoire épuisée : la connexion se ferme sans réponse.
    }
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
                    const std::size_t avant = ouvertes.fetch_add(1);
                    const bool plein = avant >= plafond;
                    noter_maximum(pic_ouvertes, avant + 1);
                    if (&cible == &source) {
                        recevoir(cible, indice, std::move(prise),
                                 source.distante.address().to_string(), plein);
                    } else {
                        net::post(cible.contexte,
                                  [this, &cible, indice, plein, p = std::move(prise),
                                   a = source.distante.address().to_string()]() mutable {
                                      recevoir(cible, indice, std::move(p), std::move(a), plein);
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

// Sur la boucle qui portera la connexion. Au plafond, la plus ancienne des connexions qui n'ont
// pas encore livré leur requête, ou dont la réponse est déjà partie, lui laisse la place : des
// centaines de connexions muettes, goutte à goutte ou refusées ne ferment pas la porte à un
// client qui envoie sa requête d'un coup. Le court 503 ne reste que quand toutes les connexions
// sont en traitement.
void Serveur::Interne::recevoir(Boucle& boucle, std::size_t indice, tcp::socket prise,
                                std::string adresse, bool plein) {
    if (plein && !evincer(boucle)) {
        --ouvertes;
        refuser_surcharge(boucle, std::move(prise));
        return;
    }
    accueillir(boucle, indice, std::move(prise), std::move(adresse));
}

namespace {

// La plus ancienne connexion de `boucle` qui attend encore sa requête, ou dont la réponse est
// partie et qui ne fait plus que vider ce que le pair envoie, ou rien. Le registre est dans
// l'ordre d'acceptation ; seule la boucle fait sortir une connexion de ces deux phases.
EtatPtr plus_ancienne_a_evincer(Boucle& boucle) {
    std::lock_guard verrou(boucle.verrou);
    for (const auto& etat : boucle.registre) {
        const auto phase = etat->phase.load();
        if (phase == Phase::Tete || phase == Phase::Vidange) return etat;
    }
    return nullptr;
}

}  // namespace

// Sur le fil de `boucle` : sa plus ancienne connexion en tête ou en vidange est fermée tout de
// suite ; à défaut, celle d'une autre boucle qui en a une, fermée par cette boucle-là (une prise
// n'est touchée que par le fil de sa boucle). Une inondation de requêtes refusées, qui vident leur
// corps, laisse ainsi passer une page. Faux quand toutes sont en traitement.
bool Serveur::Interne::evincer(Boucle& boucle) {
    if (EtatPtr etat = plus_ancienne_a_evincer(boucle)) {
        fermer(etat);
        return true;
    }
    for (std::size_t i = 0; i < actives; ++i) {
        Boucle& autre = *boucles[i];
        if (&autre == &boucle || !plus_ancienne_a_evincer(autre)) continue;
        net::post(autre.contexte, [this, &autre] {
            if (EtatPtr etat = plus_ancienne_a_evincer(autre)) fermer(etat);
        });
        return true;
    }
    return false;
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
    bhttp::async_read_header(etat->prise, etat->tampon, *etat->analyseur,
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
                                     etat->noter_corps(etat->tampon.size(), Horloge::now());
                                     auto longueur = etat->analyseur->content_length();
                                     if (longueur && *longueur > etat->tampon.size()) {
                                         if (auto manque = corps_a_prelire(*etat, *longueur)) {
                                             return prelire(etat, manque);
                                         }
                                     }
                                 }
                                 traiter(etat);
                             });
}

// Ce qui reste à lire par la boucle d'un corps annoncé de `longueur` octets, dont le début est
// peut-être déjà dans le tampon ; 0 : le fil de la requête le lira, ou le refusera sans le lire.
// La préparation juge d'abord la tête : aucun octet n'est lu d'avance pour une requête que ses
// portes refuseraient sans son corps, si petit soit-il. Sans préparation, la prélecture commune.
// Le corps admis doit encore tenir dans la part de sa prélecture (envois, corps courts, ou corps
// courts sans droit), et, compté par adresse, dans le quotient de son adresse ; un corps court
// sans place n'est lu par personne.
std::size_t Serveur::Interne::corps_a_prelire(Connexion::Etat& etat, std::uint64_t longueur) {
    LectureCorps lecture{limites.prelecture, {}, true};
    if (preparation) {
        try {
            etat.requete = requete_recue(etat);
            lecture = preparation(*etat.requete, etat.adresse);
        } catch (const std::exception&) {
            return 0;  // mémoire épuisée : le fil de la requête s'en charge
        }
    }
    if (lecture.delai.count() > 0) {
        etat.fin_requete = std::max(etat.fin_requete, etat.acceptee + lecture.delai);
    }
    if (longueur > lecture.corps) return 0;
    const auto octets = static_cast<std::size_t>(longueur);
    const std::size_t part =
        !lecture.court ? PART_ENVOIS : (lecture.sans_droit ? PART_SANS_DROIT : PART_COURTS);
    if (!reserver(prelus[part], plafond_de(part), octets)) {
        etat.sans_place = lecture.court;
        return 0;
    }
    if (lecture.par_adresse && !reserver_pour_l_adresse(etat, part, octets)) {
        prelus[part] -= octets;
        etat.sans_place = lecture.court;
        return 0;
    }
    noter_pic(octets);
    etat.reserve = octets;
    etat.part = part;
    etat.reserve_par_adresse = lecture.par_adresse;
    return etat.reserve - etat.tampon.size();
}

std::size_t Serveur::Interne::plafond_de(std::size_t part) const {
    switch (part) {
        case PART_ENVOIS:
            return limites.prelecture_totale;
        case PART_COURTS:
            return limites.prelecture_courts;
        default:
            return limites.prelecture_sans_droit;
    }
}

// Ce que l'adresse de `etat` tient déjà de `part`, plus `octets`, doit tenir dans son quotient.
bool Serveur::Interne::reserver_pour_l_adresse(const Connexion::Etat& etat, std::size_t part,
                                               std::size_t octets) {
    const std::size_t plafond = plafond_de(part) / PARTS_PAR_ADRESSE;
    return par_adresse.avec([&](auto& tenus) {
        auto trouvee = tenus.find(etat.adresse);
        const std::size_t tenu = trouvee == tenus.end() ? 0 : trouvee->second[part];
        if (octets > plafond - std::min(tenu, plafond)) return false;
        tenus[etat.adresse][part] += octets;
        return true;
    });
}

// La part que tenait `etat` revient à tous, et à son adresse.
void Serveur::Interne::rendre_part(Connexion::Etat& etat) {
    if (etat.reserve == 0) return;
    const std::size_t octets = std::exchange(etat.reserve, 0);
    if (etat.reserve_par_adresse) {
        par_adresse.avec([&](auto& tenus) {
            auto trouvee = tenus.find(etat.adresse);
            if (trouvee == tenus.end()) return;
            auto& tenu = trouvee->second[etat.part];
            tenu -= std::min(tenu, octets);
            if (std::all_of(trouvee->second.begin(), trouvee->second.end(),
                            [](std::size_t n) { return n == 0; }))
                tenus.erase(trouvee);
        });
    }
    prelus[etat.part] -= octets;
}

std::size_t Serveur::Interne::total_prelu() const {
    std::size_t total = 0;
    for (const auto& part : prelus) total += part.load();
    return total;
}

// `octets` viennent d'être réservés sur l'une des parts.
void Serveur::Interne::noter_pic(std::size_t octets) {
    noter_maximum(pic_prelus, std::max(total_prelu(), octets));
}

// Une connexion vient d'être fermée, et sa part rendue. Quand plus rien n'est lu d'avance après
// un gros pic de corps, ou que plus rien n'est ouvert après un pic de connexions, la mémoire
// libérée retourne au système. Postée sur la boucle, la remise passe après les gestionnaires
// annulés par la fermeture, qui lâchent les derniers tampons.
void Serveur::Interne::rendre_apres_rafale(Boucle& boucle) {
    const bool corps = total_prelu() == 0 && retombe_apres(pic_prelus, PIC_A_RENDRE);
    const bool connexions =
        ouvertes.load() == 0 && retombe_apres(pic_ouvertes, CONNEXIONS_A_RENDRE);
    if (corps || connexions) net::post(boucle.contexte, [] { plateforme::rendre_memoire_libre(); });
}

// Un corps qui s'arrête avant sa longueur va quand même au traitement, qui le refuse.
void Serveur::Interne::prelire(const EtatPtr& etat, std::size_t manque) {
    std::size_t pas = std::min(manque, PAS_DE_PRELECTURE);
    beast::flat_buffer::mutable_buffers_type place;
    try {
        place = etat->tampon.prepare(pas);
    } catch (const std::exception&) {
        return fermer(etat);  // mémoire épuisée : cette connexion seule est perdue
    }
    etat->prise.async_read_some(
        place, [this, etat, manque](const beast::error_code& erreur, std::size_t octets) {
            if (etat->fermee) return;
            etat->tampon.commit(octets);
            etat->noter_corps(octets, Horloge::now());
            if (erreur == net::error::eof || (!erreur && octets == manque)) {
                return traiter(etat);
            }
            if (erreur) return fermer(etat);
            prelire(etat, manque - octets);
        });
}

// La tête est là : la requête s'exécute ici, sur le fil de la boucle. Elle est marquée en
// traitement avant de regarder l'arrêt, que l'arrêt pose avant de couper les requêtes en
// traitement : l'un des deux voit l'autre, aucune n'échappe à la coupure.
void Serveur::Interne::traiter(const EtatPtr& etat) {
    etat->phase = Phase::Traitement;
    ++en_traitement;
    if (arret_demande.load()) {
        requete_finie();
        return fermer(etat);
    }
    auto& boucle = boucle_de(etat);
    std::uint64_t numero = boucle.numero.load(std::memory_order_relaxed) + 1;
    boucle.numero.store(numero, std::memory_order_relaxed);
    boucle.en_requete.store(numero);
    if (releve_endormie.load()) reveiller_releve();
    bool a_vider = executer(etat);
    bool toujours_la = boucle.en_requete.compare_exchange_strong(numero, LIBRE);
    if (!toujours_la && coureur) coureur->relevee = true;
    if (!a_vider) return;
    if (toujours_la) return vider(etat);
    net::post(boucle.contexte, [this, etat] { vider(etat); });
}

// La requête elle-même ; vrai quand la connexion reste à vider par la boucle.
bool Serveur::Interne::executer(const EtatPtr& etat) {
    {
        Connexion connexion(etat);
        try {
            traitement(connexion);
        } catch (...) {
            // Le traitement décide lui-même de ce qu'il journalise ; ici la connexion se ferme.
        }
    }
    finir_reponse(*etat);
    requete_finie();
    // Une requête finie sur un délai, une erreur ou l'arrêt n'a plus de pair à ménager ; rien à
    // lire derrière la requête, la fermeture ne fera pas de « reset ».
    if (etat->perdue || etat->coupee || (requete_lue(*etat) && regarder(*etat) != Recu::Octets)) {
        fermer(etat);
        return false;
    }
    // Sinon la fin d'envoi part d'ici : le pair ferme de son côté pendant que la boucle vide.
    beast::error_code ignoree;
    etat->prise.shutdown(tcp::socket::shutdown_send, ignoree);
    return true;
}

// La fin d'envoi signalée, on lit ce que le pair envoie encore un court instant, pour
// qu'un corps non lu ne transforme pas la fermeture en « reset » qui lui ferait perdre la réponse.
void Serveur::Interne::vider(const EtatPtr& etat) {
    if (boucle_de(etat).arret || etat->fermee) return fermer(etat);
    etat->fin_vidange = Horloge::now() + limites.duree_vidange;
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
            if ((phase == Phase::Tete &&
                 (maintenant >= etat->fin_requete || debit_trop_faible(*etat, maintenant))) ||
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
    // La part des corps et la place de la connexion sont rendues avant la fermeture : un client
    // qui voit sa connexion fermée peut compter sur elles pour la suivante.
    rendre_part(*etat);
    --ouvertes;
    beast::error_code ignoree;
    etat->prise.close(ignoree);
    rendre_apres_rafale(boucle);
}

// Le compte est baissé avant que l'arrêt soit lu, que l'arrêt pose avant de lire le compte :
// l'attente de la fermeture voit la dernière fin, ou en est réveillée.
void Serveur::Interne::requete_finie() {
    if (--en_traitement == 0 && arret_demande.load()) {
        arret.avec([](Arret&) {});
        signal_arret.notify_all();
    }
}

// Sur le fil de `servir` : chaque boucle ferme son écoute et ses connexions sans requête en
// traitement, et lâche sa garde ; les requêtes en traitement ont `delai` pour finir, puis celles
// qui restent sont coupées (leur fil se réveille et finit). Une boucle sans plus rien à faire
// finit.
void Serveur::Interne::tout_arreter(std::chrono::milliseconds delai) {
    arret_demande.store(true);
    for (std::size_t i = 0; i < actives; ++i) {
        net::post(boucles[i]->contexte, [this, b = boucles[i].get()] { arreter_boucle(*b); });
    }
    if (delai.count() > 0)
        arret.attendre(signal_arret, delai, [this](const Arret&) { return en_traitement == 0; });
    beast::error_code ignoree;
    for (auto& boucle : boucles) {
        std::lock_guard verrou(boucle->verrou);
        for (const auto& etat : boucle->registre) {
            if (etat->phase == Phase::Traitement) {
                etat->coupee = true;
                etat->prise.shutdown(tcp::socket::shutdown_both, ignoree);
            }
        }
    }
}

// Les connexions en traitement restent au fil de leur requête, qui les ferme.
void Serveur::Interne::arreter_boucle(Boucle& boucle) {
    boucle.arret = true;
    beast::error_code ignoree;
    if (&boucle == &premiere) accepteur.close(ignoree);
    if (boucle.ecoute) boucle.ecoute->close(ignoree);
    boucle.pause.cancel();
    boucle.balayage.cancel();
    std::vector<EtatPtr> a_fermer;
    {
        std::lock_guard verrou(boucle.verrou);
        for (const auto& etat : boucle.registre) {
            if (etat->phase != Phase::Traitement) a_fermer.push_back(etat);
        }
    }
    for (const auto& etat : a_fermer) fermer(etat);
    boucle.garde.reset();
}

void Serveur::Interne::rejoindre() {
    for (auto& fil : fils) fil.join();
    fils.clear();
    {
        std::lock_guard verrou(verrou_releve);
        fin_releve = true;
    }
    signal_releve.notify_one();
    if (releve.joinable()) releve.join();
}

Serveur::Serveur(const std::string& adresse, std::uint16_t premier_port, int nombre_de_ports,
                 Limites limites, Traitement traitement, Preparation preparation)
    : interne_(std::make_unique<Interne>()) {
    interne_->preparation = std::move(preparation);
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
    // Une fermeture qui arrive pendant le service attend la coupure ; une qui arrive après rend
    // la main aussitôt.
    struct EnService {
        Interne& interne;
        explicit EnService(Interne& i) : interne(i) {
            interne.arret.avec([](Interne::Arret& a) { a.en_service = true; });
        }
        ~EnService() {
            interne.arret.avec([](Interne::Arret& a) { a.en_service = false; });
            interne.signal_arret.notify_all();
        }
    } en_service(interne);
    try {
        interne.lancer_fils();
        interne.lancer_releve();
    } catch (...) {
        {
            std::lock_guard verrou(interne.verrou_groupe);
            interne.fin_du_groupe = true;
        }
        interne.appel.notify_all();
        interne.rejoindre();
        throw;
    }
    interne.lancer_boucles();
    interne.arret.attendre(interne.signal_arret, [](const Interne::Arret& a) { return a.voulu; });
    interne.tout_arreter(interne.arret.copie(&Interne::Arret::delai));
    interne.arret.avec([](Interne::Arret& a) { a.coupure_faite = true; });
    interne.signal_arret.notify_all();
    interne.rejoindre();
}

void Serveur::arreter() {
    interne_->arret.avec([](Interne::Arret& a) { a.voulu = true; });
    interne_->signal_arret.notify_all();
}

void Serveur::fermer(std::chrono::milliseconds delai) {
    auto& interne = *interne_;
    interne.arret.avec([delai](Interne::Arret& a) {
        if (!a.voulu) a.delai = delai;
        a.voulu = true;
    });
    interne.signal_arret.notify_all();
    interne.arret.attendre(interne.signal_arret, [](const Interne::Arret& a) {
        return a.coupure_faite || !a.en_service;
    });
}

}  // namespace tessilombe::http
