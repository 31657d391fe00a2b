// Ce que les fichiers du module partagent : l'enveloppe de libzip (lecture et écriture d'une
// archive), le verrou des créations et restaurations, et les étapes internes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/sqlite.hpp"
#include "tessilombe/commun/occupation.hpp"
#include "tessilombe/sauvegardes.hpp"

struct zip;
struct zip_file;

namespace tessilombe::sauvegardes::interne {

// « 1 carte retirée », « 3 cartes retirées » : le nombre et la forme qui s'accorde avec lui.
inline std::string compte(std::size_t nombre, std::string_view un, std::string_view plusieurs) {
    return std::to_string(nombre) + " " + std::string(nombre > 1 ? plusieurs : un);
}

// Un membre tel que le répertoire central l'annonce.
struct Membre {
    std::string nom;
    bool nom_avec_nul = false;  // libzip change un NUL du nom en espace : on le voit ici
    bool chiffre = false;       // bit 0 des drapeaux
    std::uint32_t attributs_externes = 0;
    std::uint64_t taille = 0;
    std::uint64_t taille_compressee = 0;
};

// Un membre ouvert, lu décompressé par blocs ; la somme de contrôle est vérifiée à la fin.
class FluxMembre {
  public:
    explicit FluxMembre(zip_file* fichier) : fichier_(fichier) {}
    FluxMembre(FluxMembre&& autre) noexcept;
    FluxMembre(const FluxMembre&) = delete;
    FluxMembre& operator=(const FluxMembre&) = delete;
    ~FluxMembre();
    // 0 à la fin du membre ; ErreurArchive pour un flux abîmé.
    std::size_t lire(char* tampon, std::size_t taille);

  private:
    zip_file* fichier_;
};

class ArchiveLue {
  public:
    // ErreurArchive quand le fichier manque, ne s'ouvre pas ou n'est pas une archive zip.
    explicit ArchiveLue(const std::filesystem::path& fichier);
    ArchiveLue(const ArchiveLue&) = delete;
    ArchiveLue& operator=(const ArchiveLue&) = delete;
    ~ArchiveLue();

    std::uint64_t nombre() const;
    Membre membre(std::uint64_t index) const;
    std::string nom(std::uint64_t index) const;
    std::optional<std::uint64_t> trouver(std::string_view nom) const;
    bool contient_prefixe(std::string_view prefixe) const;
    FluxMembre ouvrir(std::uint64_t index) const;
    // Le membre entier, jamais plus de `maximum` octets lus (au-delà : ErreurArchive).
    std::string lire_entier(std::uint64_t index, std::uint64_t maximum) const;

  private:
    zip* archive_ = nullptr;
    std::vector<bool> noms_avec_nul_;
};

enum class Methode { Stockee, Deflate };

// Une archive en écriture : les membres s'ajoutent, les octets se lisent à la fermeture, bloc
// par bloc. Sans `fermer`, rien n'est écrit.
class ArchiveEcrite {
  public:
    explicit ArchiveEcrite(const std::filesystem::path& fichier);
    ArchiveEcrite(const ArchiveEcrite&) = delete;
    ArchiveEcrite& operator=(const ArchiveEcrite&) = delete;
    ~ArchiveEcrite();

    // Le fichier lu à la fermeture ; disparu ou illisible, la fermeture échoue.
    void ajouter_fichier(const std::string& nom, const std::filesystem::path& fichier,
                         Methode methode);
    // Un fichier dont l'échec de lecture ne fait qu'appeler `echec` (avec la raison) : le membre
    // garde les octets lus jusque-là.
    void ajouter_fichier_tolerant(const std::string& nom, const std::filesystem::path& fichier,
                                  Methode methode, std::function<void(std::string)> echec);
    void ajouter_texte(const std::string& nom, std::string octets, Methode methode);
    // Un texte fait au moment où la fermeture l'écrit (le manifeste, qui voit les échecs
    // relevés pendant l'écriture des membres d'avant).
    void ajouter_differe(const std::string& nom, std::function<std::string()> fabrique,
                         Methode methode);
    void fermer();

  private:
    void poser(std::int64_t index, Methode methode, std::time_t date, std::uint32_t mode);
    zip* archive_ = nullptr;
};

// Une date que le format zip sait écrire : avant 1980, le 1er janvier 1980 à minuit.
std::time_t date_zip(std::time_t date);
// La description système d'une erreur d'entrée-sortie, sinon son texte.
std::string raison(const std::exception& erreur);

// --- Étapes internes ----------------------------------------------------------------------------

// Une seule création ou restauration à la fois : la main se prend sans attendre et se rend avec
// son jeton ; sans elle, SauvegardeEnCours.
std::optional<commun::Occupation::Jeton> essayer_de_prendre_la_main();
commun::Occupation::Jeton prendre_la_main();
// Une restauration en cours, pour `restauration_en_cours`, le temps de sa vie ; prise sous la main.
// Les écritures de la collection et des réglages sont refusées tant qu'elle vit : elle attend au
// plus ATTENTE_DES_ECRITURES celles déjà commencées (de courtes écritures de la base), sinon
// SauvegardeEnCours, l'époque des écritures inchangée : elles reprennent comme avant.
inline constexpr std::chrono::seconds ATTENTE_DES_ECRITURES{30};
class MarqueRestauration {
  public:
    MarqueRestauration();
    MarqueRestauration(const MarqueRestauration&) = delete;
    MarqueRestauration& operator=(const MarqueRestauration&) = delete;
    // Juste avant le premier changement d'un fichier de l'utilisateur ou de la base : ce qui a
    // été lu avant ne s'écrira plus (base::EcrituresSuspendues::commencer). Une restauration qui
    // s'arrête avant n'a rien changé.
    void commencer() { suspension_->commencer(); }

  private:
    std::optional<base::EcrituresSuspendues> suspension_;
};

// Levée au pas d'une création ou d'une restauration qui suit l'annonce de l'arrêt ; `creer` et
// `restaurer` la changent en ArretDuProgramme avec leur phrase, après avoir tout défait.
class Interruption : public std::runtime_error {
  public:
    Interruption() : std::runtime_error("arrêt du programme") {}
};
bool arret_annonce();
// Un pas : Interruption quand l'arrêt est annoncé ; ne coûte qu'une lecture atomique.
void verifier_arret();

nlohmann::ordered_json lire_manifeste(const ArchiveLue& archive);
// Le JSON des deux membres faits en mémoire : une clé ou un élément par ligne, une espace par
// niveau, caractères non ASCII tels quels.
std::string json_indente(const nlohmann::ordered_json& valeur);

nlohmann::ordered_json creer_sans_prendre_la_main(std::string_view type, bool avec_cle,
                                                  std::string_view prefixe);
nlohmann::json parametres_actuels(base::Connexion& conn);
void instantane_collection(base::Connexion& conn, const std::filesystem::path& destination);

struct FichiersProgramme {
    std::vector<std::filesystem::path> fichiers;  // relatifs à la racine
    std::vector<std::string> ignores;
};
FichiersProgramme fichiers_programme(bool avec_cle);

// Un membre dont la taille annoncée (vérifiée par l'inspection, et que l'extraction ne laisse
// jamais dépasser) passe `taille_max_membre` n'est pas sorti du tout.
std::vector<std::filesystem::path> extraire(
    const ArchiveLue& archive, std::string_view prefixe, const std::filesystem::path& destination,
    std::uint64_t limite = TAILLE_MAX_DECOMPRESSEE,
    std::uint64_t taille_max_membre = std::numeric_limits<std::uint64_t>::max());

struct ResultatParametres {
    std::int64_t appliques = 0;
    std::vector<std::string> ignores;
    // Ce qui s'applique aux réglages en cours une fois l'écriture validée.
    std::vector<std::pair<std::string, nlohmann::json>> en_vigueur;
};
// parametres.json lu et décodé, sans rien changer : SauvegardeInvalide quand il est illisible.
nlohmann::ordered_json lire_parametres(const ArchiveLue& archive);
// Pour un autre appareil, les réglages réservés à cet ordinateur gardent leur valeur et
// sont nommés parmi les écartés quand la sauvegarde en portait une autre. Les valeurs sont
// jugées et écrites dans la transaction que l'appelant a ouverte sur `conn`, rien n'est appliqué.
ResultatParametres inscrire_parametres(const nlohmann::ordered_json& valeurs, base::Connexion& conn,
                                       Demandeur demandeur = Demandeur::CetOrdinateur);
// `inscrire_parametres` dans une transaction à lui, puis les valeurs appliquées.
ResultatParametres appliquer_parametres(const nlohmann::ordered_json& valeurs,
                                        base::Connexion& conn,
                                        Demandeur demandeur = Demandeur::CetOrdinateur);
ResultatParametres restaurer_parametres(const ArchiveLue& archive, base::Connexion& conn);
// La copie de la base contrôlée (intégrité, marques, version) et mise au schéma, sans rien
// changer à la collection.
void controler_copie(const std::filesystem::path& fichier_db);
// La copie contrôlée, puis ses tables à la place de celles de la collection ; ce qui a été
// nettoyé ou écarté va dans `corrections` quand il est donné.
std::int64_t restaurer_collection(const std::filesystem::path& fichier_db, base::Connexion& conn,
                                  std::vector<std::string>* corrections = nullptr);

// Un dossier neuf « prefixe » + suffixe aléatoire dans `parent`, réservé au propriétaire.
std::filesystem::path dossier_temporaire(const std::filesystem::path& parent,
                                         std::string_view prefixe);
// Le chemin sans lien ni « . » ou « .. », même pour ce qui n'existe pas encore.
std::filesystem::path resolu(const std::filesystem::path& chemin);
// Droits réservés au propriétaire ; un échec est ignoré.
void reserver(const std::filesystem::path& chemin, std::filesystem::perms droits);
std::string date_nom_fichier();

void signaler_etape(EtapeRestauration etape);

// --- Contrôle de la collection restaurée (controle.cpp), sur `conn` où la copie est « sauv » ---

// Chacune des tables `attendues` est une vraie table de la copie (ni absente, ni une vue).
void controler_tables(base::Connexion& conn, const std::vector<std::string>& attendues);
// Les valeurs des `tables` copiées ont le type de leur colonne ; aucun réel n'est infini.
void controler_types(base::Connexion& conn, const std::vector<std::string>& tables);
// Ce qu'une restauration a dû nettoyer ou écarter. Le journal ne les reçoit qu'une fois la
// restauration faite : une restauration refusée n'a rien corrigé.
struct Corrections {
    std::vector<std::string> textes;
    // Le texte reprend des noms de la sauvegarde : il est relu en UTF-8 bien formé.
    void noter(std::string_view texte);
    // Chaque correction au journal allumé, une ligne chacune ; faux quand il est éteint.
    bool journaliser() const;
    // Pour la page : les premières, puis le nombre des autres, que le journal a toutes quand
    // elles y sont allées (`au_journal`).
    std::vector<std::string> pour_la_page(bool au_journal) const;
};
// Les valeurs copiées relues, nettoyées ou écartées (chacune notée dans `corrections`) ; les
// adresses, les dates et les dessins des QR codes des cartes réécrits. Lève SauvegardeInvalide pour
// une faute de structure.
void controler_valeurs(base::Connexion& conn, Corrections& corrections);
// Le refus en français d'une erreur de la base levée en copiant `table` (contrainte, type), le
// texte technique noté au journal ; rien pour une erreur qui n'est pas la faute de la sauvegarde.
std::optional<SauvegardeInvalide> refus_de_la_base(const base::ErreurBase& erreur,
                                                   base::Connexion& conn, const std::string& table);

}  // namespace tessilombe::sauvegardes::interne
