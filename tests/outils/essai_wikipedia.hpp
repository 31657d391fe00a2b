// Socle des tests qui parlent au faux Wikipédia : un serveur pour tout le binaire, le programme
// dans un dossier temporaire, la couche de requêtes remise à son état du démarrage, PAUSE à 0.
// `horloge_manuelle()` rend les attentes instantanées et exactes : la couche et le faux serveur
// lisent la même horloge, et y dormir l'avance.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outils/dossier_temporaire.hpp"
#include "outils/faux_wikipedia.hpp"
#include "tessilombe/commun/horloge.hpp"

namespace tests {

inline const std::string API_FR = "https://fr.wikipedia.org/w/api.php";
inline const Route ROUTE_API_FR{"fr.wikipedia.org", "/w/api.php"};
inline const std::string HOTE_UPLOAD = "upload.wikimedia.org";
inline const nlohmann::ordered_json JSON_OK = {{"ok", true}};

// Le 15 mars 2025 à midi, heure locale : la liste des plus vus du mois dernier est alors celle de
// février 2025, que les essais du tirage scriptent.
tessilombe::horloge::Instant mi_mars_2025();

class AvecFauxWikipedia : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    FauxWikipedia& serveur() { return *serveur_; }
    // Installe une horloge manuelle pour le reste du test.
    std::shared_ptr<tessilombe::horloge::HorlogeManuelle> horloge_manuelle();
    // Allume le journal d'activité du dossier temporaire (il écrit aussi sur la console).
    void allumer_journal();
    // Les entrées du journal, « NIVEAU texte » (« WIKIPEDIA GET fr.wikipedia.org ... »).
    std::vector<std::string> journal() const;
    // Secondes entre deux instants monotones.
    static double ecart(tessilombe::horloge::Monotone avant, tessilombe::horloge::Monotone apres);

  private:
    static FauxWikipedia* serveur_;
    DossierTemporaire dossier_;
};

}  // namespace tests
