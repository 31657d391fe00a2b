/*
 * Puts the process into a known state, then reads back what the journal wrote. Time zone,
 * configuration and clock are global, so two of these objects must not overlap. The constructor
 * sets all three before initialising the journal and switching it on, and lines are reread from
 * disk on each call.
 */
#include "outils/journal_actif.hpp"

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/journal.hpp"

namespace tests {

using namespace tessilombe;

horloge::Instant JournalActif::depart() {
    // 2026-10-28T22:15:03Z
    return horloge::Instant(std::chrono::seconds(1793225703)) + std::chrono::milliseconds(5);
}

JournalActif::JournalActif() : horloge_(std::make_shared<horloge::HorlogeManuelle>(depart())) {
    setenv("TZ", "UTC", 1);
    tzset();
    config::initialiser(dossier_.chemin());
    horloge::remplacer(horloge_);
    journal::initialiser();
    allumer(true);
}

JournalActif::~JournalActif() {
    horloge::remplacer(nullptr);
    config::initialiser();
    unsetenv("TZ");
    tzset();
}

void JournalActif::allumer(bool actif) {
    config::appliquer(config::Reglage::JOURNAL_ACTIF, actif);
}

std::vector<std::string> JournalActif::lignes() const {
    std::istringstream flux(lire_fichier(fichier()));
    std::vector<std::string> resultat;
    for (std::string ligne; std::getline(flux, ligne);) resultat.push_back(ligne);
    return resultat;
}

std::string JournalActif::dernier_texte() const {
    auto toutes = lignes();
    // The size test keeps substr from throwing on a short line; exactly 38 characters give an
    // empty text.
    if (toutes.empty() || toutes.back().size() < 38) return "<aucune ligne>";
    return toutes.back().substr(38);
}

}  // namespace tests
