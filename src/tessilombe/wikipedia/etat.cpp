// Ce que la couche de requêtes garde pour tout le processus : la session HTTPS, les trois
// verrous, les instants de la cadence, l'état de chaque fil, les deux crochets et les échecs.
// Rien n'est enregistré ; tout vit du premier usage à la fin du processus.
//
// Les valeurs lues sans verrou (dernière réponse, pause imposée, latence) sont des atomiques
// écrits d'un bloc ; la pause imposée ne monte que par un maximum atomique.
#include <atomic>
#include <chrono>

#include "plateforme/par_fil.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"
#include "tessilombe/wikipedia/etat_mesures.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

// A message given by the caller wins. An empty one is replaced by the prefix and the rounded
// delay, so 30 s gives « Wikipédia demande de patienter 30 s ».
std::string texte_ou_defaut(const std::string& message, const char* prefixe,
                            horloge::Secondes delai) {
    if (!message.empty()) return message;
    return prefixe + interne::texte_delai(delai) + " s";
}

constexpr const char* PATIENTER = "Wikipédia demande de patienter ";

// Holds a replaceable function without a lock. A reader takes its own shared_ptr, so a function
// being called stays alive even if another thread replaces it meanwhile.
template <class Fonction>
class Crochet {
  public:
    void remplacer(Fonction fonction) {
        // An empty function is stored as a null pointer. Calling an empty std::function would
        // throw, so readers need only test the pointer.
        fonction_.store(fonction ? std::make_shared<const Fonction>(std::move(fonction)) : nullptr);
    }
    std::shared_ptr<const Fonction> lire() const { return fonction_.load(); }

  private:
    std::atomic<std::shared_ptr<const Fonction>> fonction_;
};

// The function-local static is built on first use, so no other static's initialisation can reach
// it too early.
Crochet<std::function<bool()>>& bloque_par_lot() {
    static Crochet<std::function<bool()>> crochet;
    return crochet;
}

Crochet<EcouteurRalentissement>& ecouteur() {
    static Crochet<EcouteurRalentissement> crochet;
    return crochet;
}

// The set of delays is replaced as one object, so a reader cannot mix the waiting time of one
// setting with the total of another.
std::atomic<std::shared_ptr<const essais::Delais>>& delais_courants() {
    static std::atomic<std::shared_ptr<const essais::Delais>> courant{
        std::make_shared<const essais::Delais>()};
    return courant;
}

}  // namespace

// The text is built from the parameter, not from `delai_`: the base class is constructed before
// the member has a value.
LimiteDebit::LimiteDebit(horloge::Secondes delai, const std::string& message)
    : EchecRequete(texte_ou_defaut(message, PATIENTER, delai)), delai_(delai) {}

LimiteParallele::LimiteParallele(horloge::Secondes delai, const std::string& message)
    : EchecRequete(texte_ou_defaut(message, PATIENTER, delai)), delai_(delai) {}

MaxLag::MaxLag(horloge::Secondes delai, const std::string& message)
    : EchecRequete(
          texte_ou_defaut(message, "Les serveurs de Wikipédia sont chargés : patienter ", delai)),
      delai_(delai) {}

EtatDuFil& local() {
    return plateforme::par_fil<EtatDuFil>();
}

void remplacer_bloque_par_lot(std::function<bool()> predicat) {
    bloque_par_lot().remplacer(std::move(predicat));
}

void remplacer_ecouteur_ralentissement(EcouteurRalentissement fonction) {
    ecouteur().remplacer(std::move(fonction));
}

std::string agent() {
    return "Tessilombe/1.0 (projet personnel local; " + config::CONTACT() + ")";
}

std::string url_api() {
    return "https://" + config::LANGUE() + "." + std::string(DOMAINE_WIKIPEDIA) + "/w/api.php";
}

namespace essais {

void regler_delais(const Delais& delais) {
    delais_courants().store(std::make_shared<const Delais>(delais));
}

Delais delais() {
    // The temporary shared_ptr lives until the end of the expression, so the copy is finished
    // before the old object can be released.
    return *delais_courants().load();
}

// Each step stands alone, so a request running at the same time could see a half-reset state. The
// delays set by `regler_delais` and the raised stop event are left as they are.
void reinitialiser() {
    interne::derniere_requete().effacer();
    interne::dernier_depart().effacer();
    interne::pause_imposee().effacer();
    interne::remettre_mesures();
    interne::vider_caches();
    interne::oublier_retenues();
    remplacer_bloque_par_lot({});
    remplacer_ecouteur_ralentissement({});
}

}  // namespace essais

namespace interne {

ClientHttps& session() {
    static ClientHttps client;
    return client;
}

std::mutex& verrou_reseau() {
    static std::mutex verrou;
    return verrou;
}

std::mutex& verrou_departs() {
    static std::mutex verrou;
    return verrou;
}

commun::SousVerrou<EtatMesures>& mesures_partagees() {
    static commun::SousVerrou<EtatMesures> etat;
    return etat;
}

namespace {

// Levé par l'arrêt du programme, jamais baissé.
commun::Evenement& arret_des_requetes() {
    static commun::Evenement arret;
    return arret;
}

}  // namespace

void couper() {
    // The event is raised before the session is cut, so a thread whose exchange breaks off already
    // finds `requetes_coupees` true. `verrou_reseau` is not taken here: waiting for it would mean
    // waiting for the very exchange to be cut.
    arret_des_requetes().lever();
    session().couper();
}

void dormir(horloge::Secondes duree) {
    arret_des_requetes().dormir(duree);
}

bool requetes_coupees() {
    return arret_des_requetes().est_leve();
}

InstantAtomique& derniere_requete() {
    static InstantAtomique instant;
    return instant;
}

void noter_reponse(horloge::Monotone fin) {
    derniere_requete().repousser(fin);
}

// Sleeps for what remains of the pause: with a pause of 1 s and a last response 0.4 s old, 0.6 s.
// The caller should hold `verrou_reseau`, as `lire_plage` does, or two threads could count from
// the same response and leave together.
void attendre_la_pause(horloge::Secondes pause) {
    dormir(pause - (horloge::monotone() - lu(derniere_requete())));
}

InstantAtomique& dernier_depart() {
    static InstantAtomique instant;
    return instant;
}

InstantAtomique& pause_imposee() {
    static InstantAtomique instant;
    return instant;
}

void imposer_pause_jusqu_a(horloge::Monotone instant) {
    // A shorter pause never replaces a longer one: after a pause until instant 100, a request for
    // 80 changes nothing.
    pause_imposee().repousser(instant);
}

bool refuse_par_lot() {
    auto predicat = bloque_par_lot().lire();
    // True only when a hook is set, it reports a batch, and the current thread does not carry the
    // `lot` mark itself. Without that last test the batch would refuse its own requests.
    return predicat && (*predicat)() && !local().lot;
}

std::shared_ptr<const EcouteurRalentissement> ecouteur_ralentissement() {
    return ecouteur().lire();
}

std::string texte_delai(horloge::Secondes delai) {
    return std::to_string(commun::entier_arrondi_pair(delai.count()));
}

OptionsEchange options_requete() {
    // One copy serves both fields, so they come from the same setting.
    auto d = essais::delais();
    return {.attente = d.requete, .total = d.total_requete, .connexion = {}, .entetes = {}};
}

OptionsEchange options_telechargement() {
    auto d = essais::delais();
    return {.attente = d.telechargement,
            .total = d.total_telechargement,
            .connexion = {},
            .entetes = {}};
}

}  // namespace interne

void couper_les_requetes() {
    interne::couper();
}

}  // namespace tessilombe::wikipedia
