// Y a-t-il un Tor qui répond, et où est un programme Tor ? Un port « répond » quand il accepte
// une connexion TCP : rien n'est envoyé ni lu. Le programme ne lance que des fichiers nommés
// « tor » ou « tor.exe » trouvés là où l'utilisateur ou un installateur les a mis : le réglage,
// la recherche de commandes, le navigateur Tor (bureau, installation de l'utilisateur), Program
// Files et les dossiers du système. Les dossiers où n'importe qui peut déposer un programme
// téléchargé (bureau, téléchargements, documents, dossier personnel, racine de C:) ne sont pas
// fouillés : ce serait lancer du code que rien n'a vérifié. Rien non plus du dossier des données,
// où une restauration dépose les fichiers d'une sauvegarde.
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "plateforme/processus.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/http/client.hpp"
#include "tessilombe/p2p_tor.hpp"
#include "tessilombe/p2p_tor/essais.hpp"

namespace fs = std::filesystem;

namespace tessilombe::p2p_tor {

namespace {

// Les emplacements d'installation de chaque système, et de lui seul : sous Wine, un chemin Unix
// trouverait le tor de Linux, que le programme Windows ne saurait pas lancer.
#ifdef _WIN32
const std::vector<std::string> EMPLACEMENTS_SYSTEME = {"C:/Program Files/Tor/tor.exe"};
#else
const std::vector<std::string> EMPLACEMENTS_SYSTEME = {"/usr/bin/tor", "/usr/local/bin/tor",
                                                       "/opt/homebrew/bin/tor", "/usr/sbin/tor"};
#endif

// Les emplacements que les essais mettent à la place de ceux du système.
commun::SousVerrou<std::optional<std::vector<std::string>>> emplacements_essai;

std::vector<std::string> emplacements_systeme() {
    auto essai = emplacements_essai.verrouiller();
    return *essai ? **essai : EMPLACEMENTS_SYSTEME;
}

bool ouvert(const std::string& adresse, Secondes delai = Secondes(0.6)) {
    try {
        auto [hote, port] = p2p_transport::analyser_hote_port(adresse);
        const auto attente = std::chrono::duration_cast<std::chrono::milliseconds>(delai);
        http::Prise prise(attente);
        prise.connecter(hote, port, attente);
        prise.couper();
        return true;
    } catch (const p2p_transport::TransportErreur&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::string> premier_ouvert(std::string_view genre, const std::string& valeur) {
    for (const std::string& candidat : p2p_transport::candidats_tor(genre, valeur))
        if (ouvert(candidat)) return candidat;
    return std::nullopt;
}

bool nom_valide(const std::string& chemin) {
    const std::string nom = commun::minuscules_ascii(chemin.substr(chemin.find_last_of("/\\") + 1));
    return nom == "tor" || nom == "tor.exe";
}

// Le chemin, liens et « .. » résolus, tombe dans le dossier des données du programme : ce qu'une
// sauvegarde ultra vient d'y sortir (data/restaurations/...) ou qu'une restauration y dépose n'est
// pas un programme que l'utilisateur a installé. Les noms se comparent sans la casse, comme sous
// Windows.
bool dans_les_donnees(const fs::path& chemin) {
    std::error_code erreur;
    const fs::path resolu = fs::weakly_canonical(fs::absolute(chemin, erreur), erreur);
    if (erreur) return true;
    const fs::path donnees =
        fs::weakly_canonical(fs::absolute(config::dossiers()->DOSSIER_DONNEES, erreur), erreur);
    if (erreur) return true;
    auto partie = resolu.begin();
    for (const fs::path& morceau : donnees) {
        if (morceau.empty()) continue;
        if (partie == resolu.end() || commun::minuscules_ascii(plateforme::texte_utf8(*partie)) !=
                                          commun::minuscules_ascii(plateforme::texte_utf8(morceau)))
            return false;
        ++partie;
    }
    return true;
}

void ajouter_s_il_existe(std::vector<std::string>& liste, const fs::path& chemin) {
    std::error_code erreur;
    if (!chemin.empty() && fs::exists(chemin, erreur))
        liste.push_back(plateforme::texte_utf8(chemin));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DetectionTor& detection) {
    j = nlohmann::ordered_json::object();
    j["socks"] = detection.socks ? nlohmann::ordered_json(*detection.socks) : nullptr;
    j["controle"] = detection.controle ? nlohmann::ordered_json(*detection.controle) : nullptr;
    j["navigateur"] = detection.navigateur;
}

DetectionTor detecter() {
    DetectionTor detection;
    detection.socks = premier_ouvert("socks", config::P2P_TOR_SOCKS());
    detection.controle = premier_ouvert("controle", config::P2P_TOR_CONTROLE());
    detection.navigateur = detection.controle && detection.controle->ends_with(":9151");
    return detection;
}

std::vector<std::string> candidats_executables() {
    std::vector<std::string> candidats;
    const std::string reglage = config::P2P_TOR_EXECUTABLE();
    if (!reglage.empty()) candidats.push_back(reglage);
    for (const char* nom : {"tor", "tor.exe"})
        if (auto trouve = plateforme::chercher_commande(nom))
            candidats.push_back(plateforme::texte_utf8(*trouve));
    const fs::path maison = plateforme::dossier_personnel();
    if (!maison.empty())
        ajouter_s_il_existe(candidats, maison / "Desktop" / "Tor Browser" / "Browser" /
                                           "TorBrowser" / "Tor" / "tor.exe");
    const std::string local = plateforme::variable_environnement("LOCALAPPDATA").value_or("");
    if (!local.empty())
        ajouter_s_il_existe(candidats, plateforme::chemin_utf8(local) / "Tor Browser" / "Browser" /
                                           "TorBrowser" / "Tor" / "tor.exe");
    for (const std::string& emplacement : emplacements_systeme())
        ajouter_s_il_existe(candidats, plateforme::chemin_utf8(emplacement));
    std::erase(candidats, std::string());
    return candidats;
}

std::optional<fs::path> trouver_executable() {
    for (const std::string& candidat : candidats_executables()) {
        if (!nom_valide(candidat)) continue;
        std::error_code erreur;
        const fs::path chemin = plateforme::chemin_utf8(candidat);
        if (fs::is_regular_file(chemin, erreur) && plateforme::executable(chemin) &&
            !dans_les_donnees(chemin))
            return chemin;
    }
    return std::nullopt;
}

namespace essais {

void remplacer_emplacements(std::optional<std::vector<std::string>> emplacements) {
    *emplacements_essai.verrouiller() = std::move(emplacements);
}

}  // namespace essais

}  // namespace tessilombe::p2p_tor
