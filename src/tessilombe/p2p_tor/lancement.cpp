// Lancement et arrêt du Tor du programme. Un seul processus retenu, celui que le programme a
// lancé lui-même ; aucun autre Tor n'est jamais cherché, signalé ni arrêté.
//
// clang-format off
//   vide ──lancer (torrc écrit, processus lancé)──► en marche ──fin de lui-même──► fini
//     ▲                                               │  │                          │
//     └──── arreter, ou fin pendant l'attente ────────┘  └── arreter ──► vide ◄─────┘
// clang-format on
//
// Le verrou ne couvre que des sections courtes (décision, écriture du torrc et lancement ;
// retrait du processus) ; jamais une détection, l'attente, le sommeil, le lien à l'objet de
// travail ni l'attente de la fin. Un lancement qui voit son Tor finir pendant l'attente ne vide
// la place que si elle tient encore ce même processus : un arrêt suivi d'un nouveau lancement
// entre-temps a mis là un autre Tor, qu'il ne faut pas oublier (il survivrait au programme).
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_tor/interne.hpp"

namespace fs = std::filesystem;

namespace tessilombe::p2p_tor {

namespace {

// Le Tor que le programme a lancé, nul sinon.
commun::SousVerrou<std::shared_ptr<plateforme::ProcessusEnfant>> processus;

// Le texte du dernier lancement manqué, remplacé d'un bloc : la page le lit sans verrou.
std::atomic<std::shared_ptr<const std::string>> derniere_erreur;

constexpr auto PAUSE_ATTENTE = std::chrono::milliseconds(300);

[[noreturn]] void echouer(const std::string& texte) {
    derniere_erreur.store(std::make_shared<const std::string>(texte));
    throw TorEchec(texte);
}

// Écrit le torrc et lance Tor ; sous le verrou.
std::shared_ptr<plateforme::ProcessusEnfant> demarrer(const fs::path& executable) {
    const fs::path dossier = config::dossiers()->DOSSIER_DONNEES / "tor";
    plateforme::creer_dossier_prive(dossier);
    const fs::path torrc = dossier / "torrc";
    std::string texte = contenu_torrc(dossier / "donnees");
    std::string fichier;
    for (char c : texte)
        fichier += c == '\n' ? std::string(plateforme::FIN_DE_LIGNE) : std::string(1, c);
    plateforme::ecrire_fichier_atomique(torrc, fichier);
    try {
        return std::make_shared<plateforme::ProcessusEnfant>(
            executable, std::vector<std::string>{"-f", plateforme::texte_utf8(torrc)},
            executable.parent_path());
    } catch (const std::system_error& erreur) {
        echouer("Tor n'a pas pu être lancé : " + erreur.code().message());
    }
}

// Arrête un processus retiré de la place.
void arreter_processus(const std::shared_ptr<plateforme::ProcessusEnfant>& pris, Secondes delai) {
    if (!pris || pris->etat()) return;
    pris->terminer();
    if (!pris->attendre(p2p_transport::en_millisecondes(delai))) pris->tuer();
    journal::logiciel("Tor arrêté (il avait été lancé par le programme)");
}

// Retire `le_notre` de la place s'il y est encore ; vrai quand c'était lui.
bool retirer_si_notre(const std::shared_ptr<plateforme::ProcessusEnfant>& le_notre) {
    auto place = processus.verrouiller();
    if (*place != le_notre) return false;
    place->reset();
    return true;
}

}  // namespace

// Le même conseil que l'aide du Hall : sous Windows, le programme tor.exe à déposer à côté du
// programme ; ailleurs, le paquet « tor » du système ou le navigateur Tor.
std::string message_introuvable(plateforme::Systeme systeme) {
    if (systeme == plateforme::Systeme::Windows)
        return std::string(
                   "Je n'ai pas trouvé le programme Tor (tor.exe) sur cet ordinateur. "
                   "Télécharge le « Tor Expert Bundle » (lien ci-dessus), décompresse-le, "
                   "puis place son dossier « tor » à côté de ") +
               plateforme::NOM_EXECUTABLE_PROGRAMME +
               " (chemin par défaut : tor\\tor.exe), ou indique le chemin de tor.exe dans la "
               "Configuration (« Partage : chemin de tor.exe »).";
    return "Je n'ai pas trouvé le programme Tor sur cet ordinateur. Installe le navigateur Tor "
           "(lien ci-dessus) et laisse-le ouvert, ou installe le paquet « tor » de ton système "
           "(par exemple « sudo apt install tor »), puis clique sur « Lancer Tor ». Un Tor posé "
           "ailleurs s'indique dans la Configuration (« Partage : chemin du programme tor »).";
}

std::shared_ptr<const std::string> erreur_du_dernier_lancement() {
    return derniere_erreur.load();
}

DetectionTor lancer(Secondes delai) {
    DetectionTor detection = detecter();
    if (detection.socks && detection.controle) return detection;
    const auto executable = trouver_executable();
    if (!executable) throw TorIntrouvable(message_introuvable(plateforme::SYSTEME));

    std::shared_ptr<plateforme::ProcessusEnfant> le_notre;
    {
        auto place = processus.verrouiller();
        if (*place && !(*place)->etat())
            le_notre = *place;
        else
            le_notre = *place = demarrer(*executable);
    }
    journal::logiciel("Tor lancé par le programme (pid " + std::to_string(le_notre->pid()) + ")");
    plateforme::lier_a_notre_vie(*le_notre);

    const auto echeance = std::chrono::steady_clock::now() + p2p_transport::en_millisecondes(delai);
    while (std::chrono::steady_clock::now() < echeance) {
        if (auto code = le_notre->etat()) {
            retirer_si_notre(le_notre);
            echouer("Tor s'est arrêté tout de suite (code " + std::to_string(*code) +
                    "). Un autre Tor utilise peut-être déjà les ports " + config::P2P_TOR_SOCKS() +
                    " / " + config::P2P_TOR_CONTROLE() + ", ou le fichier torrc est refusé.");
        }
        detection = detecter();
        if (detection.socks && detection.controle) {
            derniere_erreur.store(nullptr);
            return detection;
        }
        std::this_thread::sleep_for(PAUSE_ATTENTE);
    }
    if (retirer_si_notre(le_notre)) arreter_processus(le_notre, DELAI_ARRET);
    echouer("Tor n'a pas répondu en " +
            std::to_string(static_cast<long long>(std::floor(std::max(delai.count(), 0.0)))) +
            " secondes.");
}

void arreter(Secondes delai) {
    std::shared_ptr<plateforme::ProcessusEnfant> pris;
    {
        auto place = processus.verrouiller();
        pris = std::move(*place);
        place->reset();
    }
    arreter_processus(pris, delai);
}

bool en_cours() {
    auto place = processus.verrouiller();
    return *place && !(*place)->etat();
}

bool lance_par_nous() {
    return en_cours();
}

}  // namespace tessilombe::p2p_tor
