/*
 * Gives each test a fresh program state in front of a shared fake server. The server is created
 * once per test suite and deleted at its end, while SetUp clears its scripts and journal and
 * points the configuration at the test's own folder. TearDown takes back the clock, the delays and
 * the configuration, so a test can change them without affecting the next one.
 */
#include "outils/essai_wikipedia.hpp"

#include <ctime>
#include <sstream>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/essais.hpp"

namespace tests {

FauxWikipedia* AvecFauxWikipedia::serveur_ = nullptr;

tessilombe::horloge::Instant mi_mars_2025() {
    std::tm local{};
    local.tm_year = 2025 - 1900;
    // Months count from 0, so 2 is March, and years count from 1900.
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving time applies, which keeps noon
    // at noon in any time zone.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

void AvecFauxWikipedia::SetUpTestSuite() {
    serveur_ = new FauxWikipedia();
    serveur_->installer_environnement();
}

void AvecFauxWikipedia::TearDownTestSuite() {
    delete serveur_;
    serveur_ = nullptr;
}

void AvecFauxWikipedia::SetUp() {
    // Un paquet ouvert rend ses cartes par les modèles du dossier du programme.
    copier_actifs_du_depot(dossier_.chemin());
    // The configuration is tied to the folder first; the pause is then set on top of it.
    tessilombe::config::initialiser(dossier_.chemin());
    tessilombe::config::appliquer("PAUSE", 0.0);
    tessilombe::wikipedia::essais::reinitialiser();
    serveur_->oublier_scripts();
    serveur_->definir_modele(nlohmann::ordered_json::object());
    serveur_->definir_retard(std::nullopt);
    serveur_->vider_journal();
}

void AvecFauxWikipedia::TearDown() {
    tessilombe::horloge::remplacer(nullptr);
    tessilombe::wikipedia::essais::regler_delais({});
    tessilombe::wikipedia::essais::reinitialiser();
    tessilombe::config::initialiser();
}

std::shared_ptr<tessilombe::horloge::HorlogeManuelle> AvecFauxWikipedia::horloge_manuelle() {
    auto horloge =
        std::make_shared<tessilombe::horloge::HorlogeManuelle>(std::chrono::system_clock::now());
    tessilombe::horloge::remplacer(horloge);
    // The reset comes after the clock is replaced, so the request layer starts again with the new
    // clock in place.
    tessilombe::wikipedia::essais::reinitialiser();
    return horloge;
}

void AvecFauxWikipedia::allumer_journal() {
    tessilombe::journal::initialiser();
    tessilombe::config::appliquer(tessilombe::config::Reglage::JOURNAL_ACTIF, true);
}

std::vector<std::string> AvecFauxWikipedia::journal() const {
    constexpr std::size_t PREFIXE = 38;  // date, heure, niveau et séparateurs
    std::istringstream flux(lire_fichier(tessilombe::journal::chemin()));
    std::vector<std::string> entrees;
    for (std::string ligne; std::getline(flux, ligne);) {
        // Keeps lines that have a separator at offset 23. The level then fills 9 columns from 26
        // to 34, and 3 more characters lead to the text at 38. Lines too short or without that
        // separator, such as the continuation of a multi-line message, are skipped.
        if (ligne.size() < PREFIXE || ligne.compare(23, 3, " | ") != 0) continue;
        std::string niveau = ligne.substr(26, 9);
        // Strips the padding on the right; for a level made of blanks, npos + 1 is 0 and the whole
        // string is erased.
        niveau.erase(niveau.find_last_not_of(' ') + 1);
        entrees.push_back(niveau + " " + ligne.substr(PREFIXE));
    }
    return entrees;
}

double AvecFauxWikipedia::ecart(tessilombe::horloge::Monotone avant,
                                tessilombe::horloge::Monotone apres) {
    return std::chrono::duration<double>(apres - avant).count();
}

}  // namespace tests
