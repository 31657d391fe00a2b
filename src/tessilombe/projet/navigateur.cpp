// Ouverture du programme dans le navigateur au lancement.
#include "plateforme/navigateurs.hpp"
#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_sons.hpp"
#include "tessilombe/projet/cycle.hpp"

namespace tessilombe::projet {

void ouvrir_navigateur(const std::string& adresse) {
    if (config::FENETRE_APPLICATION()) {
        auto navigateurs = plateforme::navigateurs_application();
        if (!navigateurs.empty()) {
            auto profil = config::dossiers()->DOSSIER_DONNEES / "navigateur";
            plateforme::creer_dossier_prive(profil);
            // La fenêtre d'application a son propre profil ; la musique d'ambiance peut y
            // démarrer sans premier clic.
            plateforme::lancer_detache(
                navigateurs.front(),
                {"--app=" + adresse, "--user-data-dir=" + plateforme::texte_utf8(profil),
                 "--no-first-run", "--no-default-browser-check",
                 "--autoplay-policy=no-user-gesture-required"});
            return;
        }
    }
    plateforme::ouvrir_avec_application(plateforme::chemin_utf8(adresse));
}

}  // namespace tessilombe::projet
