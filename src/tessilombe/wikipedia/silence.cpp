// Le silence des travaux de fond discrets (GIF animés, statistiques, réserve de cartes,
// préchauffage) pendant les ouvertures de paquet. Le paquet tire ses requêtes une à une derrière
// le verrou réseau : une requête de fond glissée entre deux des siennes lui coûterait une place,
// et la pause qui la suit. Le droit d'envoyer se prend sous le verrou réseau, juste avant
// l'envoi : une ouverture qui commence ensuite attend la réponse de cette requête, les suivantes
// attendent la fin de l'ouverture sans tenir aucun verrou.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/wikipedia/erreurs.hpp"
#include "tessilombe/wikipedia/essais.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

struct Silence {
    std::mutex verrou;  // couvre ce qui suit
    std::condition_variable signal;
    int ouvertures = 0;                 // les ouvertures de paquet en cours
    int en_vol = 0;                     // les requêtes discrètes parties, pas encore répondues
    std::function<void()> attente_vue;  // essais
};

Silence& silence() {
    static Silence s;
    return s;
}

// Attente la plus longue d'une ouverture pour une requête de fond déjà partie.
constexpr horloge::Secondes ATTENTE_EN_VOL_MAX{30.0};

void signaler(Silence& s) {
    s.signal.notify_all();
    horloge::signaler_les_attentes();
}

}  // namespace

void taire_le_fond() {
    Silence& s = silence();
    std::unique_lock garde(s.verrou);
    ++s.ouvertures;
    horloge::attendre_jusqua(s.signal, garde,
                             horloge::monotone() + horloge::en_nanosecondes(ATTENTE_EN_VOL_MAX),
                             [&s] { return s.en_vol == 0; });
}

void rendre_la_parole_au_fond() {
    Silence& s = silence();
    {
        std::lock_guard garde(s.verrou);
        --s.ouvertures;
    }
    s.signal.notify_all();  // seules les requêtes discrètes l'attendent, sans horloge
}

namespace interne {

bool EnvoiDiscret::prendre() {
    Silence& s = silence();
    std::lock_guard garde(s.verrou);
    if (s.ouvertures > 0) return false;
    ++s.en_vol;
    pris_ = true;
    return true;
}

EnvoiDiscret::~EnvoiDiscret() {
    if (!pris_) return;
    Silence& s = silence();
    {
        std::lock_guard garde(s.verrou);
        --s.en_vol;
    }
    signaler(s);
}

void attendre_la_parole() {
    Silence& s = silence();
    std::unique_lock garde(s.verrou);
    if (s.attente_vue && s.ouvertures > 0) s.attente_vue();
    s.signal.wait(garde, [&s] { return s.ouvertures == 0 || requetes_coupees(); });
    if (requetes_coupees()) throw EchecRequete("arrêt du programme en cours");
}

void reveiller_les_discrets() {
    Silence& s = silence();
    { std::lock_guard garde(s.verrou); }
    s.signal.notify_all();
}

bool fil_discret() {
    const ModeArrierePlan* arriere = local().arriere;
    return arriere && arriere->discretion == Discretion::SeTaitPendantLesPaquets;
}

}  // namespace interne

void essais::a_chaque_attente_discrete(std::function<void()> rappel) {
    std::lock_guard garde(silence().verrou);
    silence().attente_vue = std::move(rappel);
}

}  // namespace tessilombe::wikipedia
