// Le fichier de clé du nœud : la graine Ed25519 en 64 chiffres hexadécimaux, lisible du seul
// propriétaire, jamais dans la base. Lu une fois par chemin et gardé pour la vie du processus ;
// un fichier présent mais illisible n'est jamais écrasé (le perdre, c'est perdre l'identifiant).
// Un seul verrou garde la lecture, la création et l'effacement : deux premiers appels simultanés
// ne créent qu'un fichier.
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "plateforme/fichier_prive.hpp"
#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/p2p_identite.hpp"

namespace tessilombe::p2p_identite {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOM_FICHIER = "identite_p2p.key";
constexpr std::size_t TAILLE_GRAINE = 32;

// Chemin du fichier de clé -> identité qui en a été lue ou créée ; son verrou couvre aussi la
// lecture, la création et l'effacement du fichier.
commun::SousVerrou<std::map<std::string, std::shared_ptr<const Identite>>> identites;

// Le fichier de clé qui ne se lit pas, avec sa raison : il n'est jamais écrasé.
[[noreturn]] void illisible(const std::string& raison) {
    throw IdentiteIllisible(std::string(NOM_FICHIER) + " est illisible (" + raison +
                            ") : il n'est pas écrasé ; restaure ta sauvegarde ou supprime-le "
                            "toi-même pour repartir de zéro");
}

bool blanc_ascii(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Paires de chiffres de l'une ou l'autre casse, blancs admis entre les paires.
std::string graine_du_texte(const std::string& texte) {
    std::string graine;
    std::size_t i = 0;
    while (i < texte.size()) {
        if (blanc_ascii(texte[i])) {
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(texte[i]) > 0x7F) illisible("octet non ASCII");
        const int fort = commun::chiffre_hexa(texte[i]);
        if (fort < 0) illisible("caractère non hexadécimal");
        if (i + 1 >= texte.size()) illisible("nombre impair de chiffres");
        const int faible = commun::chiffre_hexa(texte[i + 1]);
        if (faible < 0) illisible("paire de chiffres hexadécimaux coupée");
        graine += static_cast<char>(fort * 16 + faible);
        i += 2;
    }
    if (graine.size() != TAILLE_GRAINE) illisible("longueur");
    return graine;
}

std::string lire_fichier(const fs::path& chemin) {
    std::error_code erreur;
    if (fs::is_directory(chemin, erreur)) illisible("c'est un dossier");
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) illisible(std::generic_category().message(errno));
    std::ostringstream contenu;
    contenu << flux.rdbuf();
    if (flux.bad()) illisible(std::generic_category().message(errno));
    return contenu.str();
}

std::shared_ptr<const Identite> lire_identite(const fs::path& chemin) {
    return std::make_shared<const Identite>(graine_du_texte(lire_fichier(chemin)));
}

void ecrire_cle(const fs::path& chemin, const std::string& graine) {
    plateforme::creer_dossier_prive(chemin.parent_path());
    fs::path temporaire = chemin;
    temporaire += ".tmp";
    plateforme::ecrire_fichier_prive(chemin, temporaire, commun::hexadecimal(graine) + "\n");
}

bool present(const fs::path& chemin) {
    std::error_code ignore;
    return fs::exists(fs::symlink_status(chemin, ignore));
}

}  // namespace

fs::path chemin_cle() {
    return config::dossiers()->DOSSIER_DONNEES / plateforme::chemin_utf8(NOM_FICHIER);
}

bool existe() {
    return present(chemin_cle());
}

std::shared_ptr<const Identite> charger_ou_creer(Creation creer) {
    exiger();
    const fs::path chemin = chemin_cle();
    auto cache = identites.verrouiller();
    const auto trouvee = cache->find(plateforme::texte_utf8(chemin));
    if (trouvee != cache->end() && present(chemin)) return trouvee->second;
    std::shared_ptr<const Identite> identite;
    if (present(chemin)) {
        identite = lire_identite(chemin);
    } else if (creer == Creation::Non) {
        return nullptr;
    } else {
        const std::string graine = commun::octets_aleatoires(TAILLE_GRAINE);
        ecrire_cle(chemin, graine);
        identite = std::make_shared<const Identite>(graine);
    }
    (*cache)[plateforme::texte_utf8(chemin)] = identite;
    return identite;
}

void supprimer_identite() {
    const fs::path chemin = chemin_cle();
    auto cache = identites.verrouiller();
    cache->erase(plateforme::texte_utf8(chemin));
    fs::remove(chemin);
}

}  // namespace tessilombe::p2p_identite
