// Demande d'arrêt : partie POSIX (un fil réservé attend les signaux bloqués partout ailleurs)
// construite et testée ici, partie Windows (gestionnaire de la console) derrière _WIN32.
#include "plateforme/arret.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace plateforme {

namespace {

std::function<void()> rappel_demande;    // demande d'arrêt (Ctrl+C, signaux)
std::function<void()> rappel_fermeture;  // fenêtre fermée, fin de session (Windows)

#ifdef _WIN32
BOOL WINAPI gestionnaire_console(DWORD evenement) {
    switch (evenement) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (rappel_demande) rappel_demande();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows met fin au processus au retour : le nettoyage doit être fini avant.
            if (rappel_fermeture) rappel_fermeture();
            return TRUE;
        default:
            return FALSE;
    }
}
#endif

}  // namespace

#ifdef _WIN32
struct SurveillanceArret::Interne {};

SurveillanceArret::SurveillanceArret(std::function<void()> demande, std::function<void()> fermeture)
    : interne_(std::make_unique<Interne>()) {
    rappel_demande = std::move(demande);
    rappel_fermeture = std::move(fermeture);
    SetConsoleCtrlHandler(gestionnaire_console, TRUE);
}

SurveillanceArret::~SurveillanceArret() {
    SetConsoleCtrlHandler(gestionnaire_console, FALSE);
}
#else
struct SurveillanceArret::Interne {
    sigset_t signaux;
    std::atomic<bool> fin{false};
    std::thread fil;
};

SurveillanceArret::SurveillanceArret(std::function<void()> demande, std::function<void()> fermeture)
    : interne_(std::make_unique<Interne>()) {
    rappel_demande = std::move(demande);
    rappel_fermeture = std::move(fermeture);
    sigemptyset(&interne_->signaux);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interne_->signaux, signal);
    pthread_sigmask(SIG_BLOCK, &interne_->signaux, nullptr);
    interne_->fil = std::thread([interne = interne_.get()] {
        int demandes = 0;
        for (;;) {
            int recu = 0;
            if (sigwait(&interne->signaux, &recu) != 0) continue;
            if (interne->fin) return;
            // Un arrêt qui traîne ne doit pas empêcher l'utilisateur d'insister.
            if (++demandes > 1) std::_Exit(128 + recu);
            if (rappel_demande) rappel_demande();
        }
    });
}

SurveillanceArret::~SurveillanceArret() {
    interne_->fin = true;
    pthread_kill(interne_->fil.native_handle(), SIGTERM);
    interne_->fil.join();
}
#endif

}  // namespace plateforme
