// Couche mince sur ce qui diffère entre Windows et POSIX : dossier du programme, droits des
// dossiers, remplacement atomique d'un fichier. Le reste du programme n'appelle jamais le système
// directement pour ces choses-là.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace plateforme {

// Nom du programme Tor tel qu'il se trouve dans le dossier « tor » du programme.
#ifdef _WIN32
inline constexpr const char* NOM_EXECUTABLE_TOR = "tor.exe";
#else
inline constexpr const char* NOM_EXECUTABLE_TOR = "tor";
#endif

// Le texte du programme est en UTF-8, sur toute plateforme. Un chemin ne se fait d'un texte, et
// ne redevient texte, que par ces fonctions : sous Windows, std::filesystem::path(std::string)
// et path::string() passent par la page de code ANSI, un octet par caractère, et « café »
// deviendrait « cafÃ© ». Ne lèvent jamais : sous Windows, une suite invalide devient U+FFFD ;
// sous POSIX, les octets passent tels quels.
std::filesystem::path chemin_utf8(std::string_view texte);
std::string texte_utf8(const std::filesystem::path& chemin);
// Le texte UTF-8 du chemin avec « / » pour séparateur (noms de membres d'archive, réglages).
std::string texte_utf8_generique(const std::filesystem::path& chemin);
// Le texte UTF-8 du chemin avec les séparateurs du système (« \ » sous Windows), pour un
// message à l'utilisateur.
std::string texte_utf8_a_montrer(std::filesystem::path chemin);

// Valeur d'une variable d'environnement en UTF-8 (sous Windows lue en UTF-16 par _wgetenv) ;
// rien quand elle n'existe pas.
std::optional<std::string> variable_environnement(const char* nom);

// Les codes d'erreur de Windows (GetLastError, ShellExecuteW...) dits en français ; ailleurs,
// la catégorie du système.
const std::error_category& categorie_systeme();

// Les textes d'aide qui dépendent du système (où trouver Tor).
#ifdef _WIN32
inline constexpr bool SOUS_WINDOWS = true;
#else
inline constexpr bool SOUS_WINDOWS = false;
#endif
// Le système dont parle un texte d'aide : les textes se choisissent par une fonction de ce
// système, pour que le choix de Windows se vérifie aussi sur une autre machine.
enum class Systeme { Windows, Posix };
inline constexpr Systeme SYSTEME = SOUS_WINDOWS ? Systeme::Windows : Systeme::Posix;

// La commande qui lance le programme, pour un texte d'aide : sous Windows, le programme lui-même ;
// ailleurs, le programme se lance depuis ses sources, par la commande du README.
constexpr const char* commande_de_lancement(Systeme systeme) {
    return systeme == Systeme::Windows ? "tessilombe.exe" : "make run";
}

// Le système de fichiers de Windows confond les noms qui ne diffèrent que par la casse.
#ifdef _WIN32
inline constexpr bool CASSE_IGNOREE = true;
#else
inline constexpr bool CASSE_IGNOREE = false;
#endif

// Un nom que le système ne laisse pas être un fichier ordinaire : sous Windows, les noms de
// périphériques (CON, NUL, COM1…, avec ou sans extension) et les noms finis par un point ou une
// espace ; ailleurs, aucun.
bool nom_reserve(std::string_view nom);
// La même règle que sous Windows, sur toute plateforme : pour un nom venu d'ailleurs (un pair)
// qui finira peut-être en fichier sur une machine Windows (la même collection, une sauvegarde).
bool nom_reserve_sous_windows(std::string_view nom);

// Dossier réel de l'exécutable (liens résolus), quel que soit le dossier de travail.
std::filesystem::path dossier_programme();

// Crée le dossier et ses parents ; les dossiers créés ne sont accessibles qu'au propriétaire.
void creer_dossier_prive(const std::filesystem::path& dossier);

// Remplace `cible` par `source` en une seule étape (renommage atomique, cible écrasée).
void remplacer_fichier(const std::filesystem::path& source, const std::filesystem::path& cible);

// Nom de travail d'un fichier en cours d'écriture : `<nom>.partiel` dans le même dossier.
std::filesystem::path chemin_partiel(const std::filesystem::path& cible);

// Écriture qui ne laisse jamais de fichier à moitié écrit sous le nom final : tout passe par
// `<nom>.partiel`, puis `valider()` le renomme sur la cible. Sans `valider()`, le fichier
// partiel est supprimé à la destruction.
class EcriturePartielle {
  public:
    explicit EcriturePartielle(std::filesystem::path cible);
    ~EcriturePartielle();
    EcriturePartielle(const EcriturePartielle&) = delete;
    EcriturePartielle& operator=(const EcriturePartielle&) = delete;

    std::ofstream& flux() { return flux_; }
    const std::filesystem::path& chemin_temporaire() const { return partiel_; }
    // Vide le flux sur le disque et met le fichier en place ; lève en cas d'échec.
    void valider();

  private:
    std::filesystem::path cible_;
    std::filesystem::path partiel_;
    std::ofstream flux_;
    bool valide_ = false;
};

// Écrit tout `contenu` dans `cible` par la voie de `EcriturePartielle`.
void ecrire_fichier_atomique(const std::filesystem::path& cible, std::string_view contenu);

// Ajoute `contenu` à la fin du fichier, créé s'il n'existe pas, puis le referme. L'ouverture ne
// bloque jamais (un tube nommé sans lecteur est refusé) ; lève std::system_error en cas d'échec.
void ajouter_au_fichier(const std::filesystem::path& fichier, std::string_view contenu);

// Heure locale d'un instant, avec le décalage de l'heure locale sur UTC en secondes
// (3600 pour "+01:00"), heure d'été comprise.
struct HeureLocale {
    std::tm champs{};
    long decalage_secondes = 0;
};
HeureLocale heure_locale(std::time_t instant);

// Instant d'une heure locale donnée (champs tm_year.. tm_sec, sans décalage connu).
std::time_t depuis_heure_locale(std::tm champs);

// Nom et version du système d'exploitation, séparés par une espace ("Linux 6.1.0-18-amd64",
// "Windows 10.0.19045").
std::string systeme_exploitation();

// Le signal SIGPIPE (écriture vers un navigateur parti) ne doit jamais tuer le processus.
void ignorer_sigpipe();

// Limite souple du nombre de descripteurs ouverts du processus ; 0 quand il n'y en a pas
// (Windows, ou limite infinie).
std::size_t limite_descripteurs();
// Relève la limite souple des descripteurs jusqu'à la limite dure (POSIX ; rien sous Windows),
// pour que les connexions du serveur ne manquent pas de descripteurs ; rend la limite obtenue.
std::size_t relever_limite_descripteurs();

// Attend qu'une prise connectée puisse être lue (ou, avec `ecriture`, écrite), au plus `delai`,
// sans boucle d'évènements. Une prise coupée, fermée par le pair ou en erreur compte comme prête :
// l'opération qui suit dit ce qu'il en est. Faux seulement quand le délai est passé.
bool attendre_prise(std::intptr_t prise, bool ecriture, std::chrono::milliseconds delai);

// Une seconde prise sur la même écoute TCP (même file d'attente du système, fermée à l'exec),
// pour qu'une autre boucle d'évènements accepte elle-même ses connexions ; -1 quand ce n'est pas
// possible : sous Windows une prise n'appartient qu'à un seul port d'achèvement.
std::intptr_t doubler_ecoute(std::intptr_t prise);

// Donne au fil courant son nom pour le système (débogueurs, listes de processus). POSIX n'en
// garde que 15 octets : le nom est coupé à une limite de caractère UTF-8.
void nommer_fil_systeme(std::string_view nom);

}  // namespace plateforme
