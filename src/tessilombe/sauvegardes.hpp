// Les sauvegardes : archives zip de quatre types (ultra, complète, paramètres, collection) dans
// `data/sauvegardes/archives`, avec leur manifeste écrit en dernier. On les crée, les liste, les
// importe, les inspecte, les supprime et les restaure depuis les pages.
//
// Une création ou une restauration à la fois (verrou pris d'un seul essai, jamais attendu) ; la
// liste, l'inspection, l'import, la suppression et le téléchargement ne le prennent pas. Un
// fichier n'existe sous son nom final qu'entier : il s'écrit sous « .partiel » puis se renomme.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessilombe/refus.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::sauvegardes {

// --- Constantes ---------------------------------------------------------------------------------

inline constexpr std::string_view FORMAT = "tessilombe-sauvegarde";
inline constexpr int VERSION_FORMAT = 1;
inline constexpr std::uint64_t TAILLE_MAX_IMPORT = 4294967296ULL;         // 4 Gio, compris
inline constexpr std::uint64_t TAILLE_MAX_DECOMPRESSEE = 25769803776ULL;  // 24 Gio, compris
inline constexpr std::uint64_t NB_FICHIERS_MAX = 300000;                  // compris
inline constexpr std::uint64_t TAILLE_MAX_JSON = 8388608;                 // 8 Mio, compris
inline constexpr std::size_t HOTES_ECRITURE = 1048576;                    // blocs de 1 Mio
inline constexpr std::array<std::string_view, 6> DOSSIERS_IGNORES = {
    ".git", ".idea", ".vscode", "__pycache__", ".pytest_cache", "node_modules"};

struct TypeSauvegarde {
    std::string_view code;
    std::string_view libelle;
    std::string_view detail;
    bool avec_parametres;
    bool avec_collection;
};
// Dans l'ordre d'affichage.
inline constexpr std::array<TypeSauvegarde, 4> TYPES = {{
    {"ultra", "Ultra complète",
     "Paramètres actuels, collection et arborescence complète du programme", true, true},
    {"complete", "Complète", "Paramètres actuels et collection", true, true},
    {"parametres", "Uniquement les paramètres", "Les réglages de la Configuration", true, false},
    {"collection", "Uniquement la collection", "Cartes, catégories, vitrines, corbeille, réserve",
     false, true},
}};
const TypeSauvegarde* type_nomme(std::string_view code);

// --- Exceptions ---------------------------------------------------------------------------------

class SauvegardeInvalide : public Refus {
  public:
    explicit SauvegardeInvalide(const std::string& phrase) : Refus(phrase, 400) {}
};
class SauvegardeIntrouvable : public Refus {
  public:
    explicit SauvegardeIntrouvable(const std::string& phrase) : Refus(phrase, 404) {}
};
class SauvegardeEnCours : public Refus {
  public:
    explicit SauvegardeEnCours(const std::string& phrase) : Refus(phrase, 409) {}
};
// Le programme s'arrête : la création ou la restauration s'est interrompue sans rien changer.
class ArretDuProgramme : public Refus {
  public:
    explicit ArretDuProgramme(const std::string& phrase) : Refus(phrase, 503) {}
};
// Échec de la bibliothèque zip elle-même (flux abîmé, somme de contrôle, écriture impossible).
class ErreurArchive : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    ErreurArchive(const std::string& phrase, std::error_code systeme)
        : std::runtime_error(phrase), systeme_(systeme) {}
    // L'erreur du système sous l'échec (écriture refusée faute de place...), vide sans elle.
    const std::error_code& systeme() const noexcept { return systeme_; }

  private:
    std::error_code systeme_;
};

// --- Dossier et noms ----------------------------------------------------------------------------

// `data/sauvegardes/archives`, créé (0700) à chaque appel.
std::filesystem::path dossier();
// Le fichier d'un nom simple de sauvegarde existante ; lève SauvegardeIntrouvable. `nom` est la
// valeur reçue telle quelle (tout ce qui n'est pas un texte est refusé).
std::filesystem::path chemin(const nlohmann::ordered_json& nom);
bool nom_fichier_valide(std::string_view nom);
// Le premier nom libre « prefixe-type-AAAAMMJJ-HHMMSS[-n].zip ».
std::filesystem::path nom_libre(std::string_view prefixe, std::string_view type);

// --- Opérations ---------------------------------------------------------------------------------

// Une sauvegarde telle que la page la voit (clés dans l'ordre des pages).
nlohmann::ordered_json entree(const std::filesystem::path& fichier);
// Les sauvegardes du dossier, la plus récente d'abord ; un fichier disparu entre-temps est passé.
std::vector<nlohmann::ordered_json> lister();
void supprimer(const nlohmann::ordered_json& nom);

nlohmann::ordered_json creer(std::string_view type, bool avec_cle = false,
                             std::string_view prefixe = "tessilombe");

// Le manifeste d'une archive qui peut être traitée comme une sauvegarde, sinon
// SauvegardeInvalide ; lit le répertoire central, le manifeste, puis chaque membre (somme de
// contrôle et taille) sans rien écrire.
nlohmann::ordered_json inspecter(const std::filesystem::path& fichier);
bool nom_membre_sur(std::string_view nom);

// Le corps d'un envoi, lu par blocs : au plus `taille` octets, 0 quand l'envoyeur a fini.
using Lecteur = std::function<std::size_t(char* tampon, std::size_t taille)>;
// Range une archive envoyée (jamais gardée entière en mémoire), l'inspecte sous son nom partiel
// et ne lui donne son nom final qu'acceptée : chaque import accepté est un fichier de plus.
nlohmann::ordered_json recevoir(const Lecteur& flux, std::int64_t longueur);

// Qui demande la restauration : un autre appareil ne change pas, par une sauvegarde, les réglages
// que seul cet ordinateur peut changer (parametres::RESERVES_A_CET_ORDINATEUR).
enum class Demandeur { CetOrdinateur, AutreAppareil };

// Restaure la sauvegarde nommée après une sauvegarde de sécurité de l'état actuel. Le résumé
// nomme, sous « corrections », chaque valeur ou fichier nettoyé ou écarté en chemin.
nlohmann::ordered_json restaurer(const nlohmann::ordered_json& nom,
                                 Demandeur demandeur = Demandeur::CetOrdinateur);

// Vrai du moment où une restauration prend la main jusqu'à sa fin : les écritures de la
// collection et des réglages sont alors suspendues (base/ecritures.hpp), et les routes qui
// écrivent répondent 409 (la porte d'écriture de l'aiguillage).
bool restauration_en_cours();

// L'arrêt du programme, annoncé à sa première étape, avant que le serveur laisse leur délai aux
// requêtes en cours : une création ou une restauration en cours s'interrompt à son prochain pas
// (entre ses étapes, par lots de cartes, pendant l'écriture de l'archive) sans rien changer, et
// celles demandées ensuite aussi, par ArretDuProgramme (503), pour répondre avant que la porte
// ne se coupe. `false` retire l'annonce (essais).
void annoncer_arret(bool arret = true);

// Contrôle des fiches d'annuaire restaurées (branché par le module d'identité au démarrage) : une
// ligne de `p2p_pairs` dont la fiche, avec l'identifiant de la ligne, est refusée n'est pas
// restaurée. Sans contrôle branché, tout passe.
using VerificationFiche =
    std::function<bool(const std::string& identifiant, const std::string& fiche_json)>;
void brancher_verification_fiche(VerificationFiche verification);

// La reprise du partage (branchée par la racine au démarrage) : appelée après une restauration
// validée dont les réglages restaurés nomment le partage (P2P_…), une fois ces réglages
// appliqués, comme la page des réglages le fait après les siens. Rien par défaut.
void brancher_reprise_du_partage(std::function<void()> reprise);

// Au démarrage, avant l'ouverture du serveur : les dossiers de travail et fichiers partiels
// laissés par un arrêt brutal, et ce qu'a posé une restauration tuée avant sa validation (gardé
// quand elle a eu lieu).
void purger_restes();

// Les routes des sauvegardes.
std::span<const serveur::Route> routes();

// --- Essais -------------------------------------------------------------------------------------

// Étapes d'une restauration où un essai peut la retenir (arrêt brutal à chaque étape) :
// `DossierDuProgramme` quand le dossier daté d'une sauvegarde ultra vient d'être créé, `Copie`
// après chaque fichier posé, `Fichiers` une fois tous posés.
enum class EtapeRestauration {
    Securite,
    DossierDuProgramme,
    Copie,
    Fichiers,
    Collection,
    Parametres,
    Validee,
    Programme
};
// Appelé à chaque étape, sous le verrou (la collection, puis les réglages : dans leur transaction
// commune, avant sa validation ; une exception de l'observateur l'annule ; à partir de `Validee`,
// elle ne fait qu'une ligne du journal) ; rien par défaut.
void surveiller_restauration(std::function<void(EtapeRestauration)> observateur);

}  // namespace tessilombe::sauvegardes
