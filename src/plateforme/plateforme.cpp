// Implémentations POSIX et Windows de la couche plateforme ; seule la partie POSIX est compilée
// et testée sur Linux, la partie Windows se trouve derrière _WIN32.
#include "plateforme/plateforme.hpp"

#include "plateforme/fichier_prive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
// winsock2.h avant windows.h, qui sinon amène l'ancien winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <sddl.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plateforme {

namespace {

// Reads errno itself, so a caller that has to clean up first saves errno and puts it back before
// calling, as synchroniser_fichier does.
[[noreturn]] void echec_systeme(const std::string& quoi) {
    throw std::system_error(errno, std::generic_category(), quoi);
}

#ifdef _WIN32
// Fonction d'une DLL du système cherchée à l'exécution : absente des vieilles versions de
// Windows, ou que les bibliothèques d'import de mingw ne déclarent pas.
template <typename Fonction>
Fonction fonction_systeme(const wchar_t* dll, const char* nom) {
    // Finds a module that is already loaded, without loading it or taking a reference, so there is
    // nothing to release. A null result means the DLL or the function is absent, and callers test
    // for it.
    HMODULE module = GetModuleHandleW(dll);
    if (!module) return nullptr;
    return reinterpret_cast<Fonction>(reinterpret_cast<void*>(GetProcAddress(module, nom)));
}

[[noreturn]] void echec_windows(const std::string& quoi) {
    throw std::system_error(static_cast<int>(GetLastError()), categorie_systeme(), quoi);
}

// Le descripteur de sécurité d'un dossier privé : une liste d'accès protégée (rien n'est hérité
// du parent) qui donne tout à l'utilisateur du processus, et à lui seul, sur le dossier et sur
// ce qui s'y crée.
class DescripteurPrive {
  public:
    DescripteurPrive() {
        HANDLE jeton = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &jeton))
            echec_windows("lecture de l'utilisateur du processus");
        DWORD taille = 0;
        // This first call has no buffer and is expected to fail: it only puts the needed size in
        // taille, which the second call then fills.
        GetTokenInformation(jeton, TokenUser, nullptr, 0, &taille);
        std::string tampon(taille, '\0');
        BOOL lu = GetTokenInformation(jeton, TokenUser, tampon.data(), taille, &taille);
        CloseHandle(jeton);
        if (!lu) echec_windows("lecture de l'utilisateur du processus");
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(tampon.data())->User.Sid, &sid))
            echec_windows("lecture de l'utilisateur du processus");
        // D:P is a protected access list, A allows, OICI passes the entry on to files and
        // subfolders, FA is full access. For a user S-1-5-21-1-2-3-1001 the text is
        // "D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)".
        std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descripteur_, nullptr))
            echec_windows("droits du dossier privé");
    }
    // The conversion function allocates the descriptor for LocalFree. It is the last step of the
    // constructor, so an earlier throw has nothing of it to release.
    ~DescripteurPrive() { LocalFree(descripteur_); }
    DescripteurPrive(const DescripteurPrive&) = delete;
    DescripteurPrive& operator=(const DescripteurPrive&) = delete;

    // The structure points to the descriptor without owning it: this object must outlive its use.
    // FALSE keeps child processes from inheriting the handle.
    SECURITY_ATTRIBUTES attributs() {
        return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descripteur_, FALSE};
    }

  private:
    PSECURITY_DESCRIPTOR descripteur_ = nullptr;
};

// Force l'écriture d'un fichier sur le disque avant son renommage : FlushFileBuffers veut une
// poignée ouverte en écriture.
void synchroniser_fichier(const fs::path& chemin) {
    // L'erreur est relevée avant que le message ne se fasse : la conversion du chemin peut la
    // changer.
    HANDLE h = CreateFileW(chemin.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD erreur = GetLastError();
        throw std::system_error(static_cast<int>(erreur), categorie_systeme(),
                                "ouverture de " + texte_utf8_a_montrer(chemin));
    }
    const BOOL vide = FlushFileBuffers(h);
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD erreur = vide ? 0 : GetLastError();
    CloseHandle(h);
    if (!vide)
        throw std::system_error(static_cast<int>(erreur), categorie_systeme(),
                                "synchronisation de " + texte_utf8_a_montrer(chemin));
}
#else
// Force l'écriture d'un fichier sur le disque avant son renommage.
void synchroniser_fichier(const fs::path& chemin) {
    // Under POSIX fsync accepts a descriptor opened for reading, so write access is not needed
    // here.
    int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) echec_systeme("ouverture de " + texte_utf8_a_montrer(chemin));
    int resultat = ::fsync(fd);
    // close may change errno, so the fsync error is set aside, then restored for echec_systeme.
    int erreur = errno;
    ::close(fd);
    if (resultat != 0) {
        errno = erreur;
        echec_systeme("synchronisation de " + texte_utf8_a_montrer(chemin));
    }
}
#endif

}  // namespace

#ifdef _WIN32
namespace {

// Conversions de Windows elles-mêmes : une suite invalide (octets, ou moitié de paire UTF-16 dans
// un nom de fichier) y devient U+FFFD au lieu de lever au milieu d'une liste de dossier.
std::wstring utf16_de(std::string_view texte) {
    if (texte.empty()) return {};
    // The first call only measures; a failure gives 0 and ends as an empty string instead of an
    // exception.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    std::wstring large(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), large.data(),
                            n);
    return large;
}

std::string utf8_de(std::wstring_view large) {
    if (large.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, large.data(), static_cast<int>(large.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string texte(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, large.data(), static_cast<int>(large.size()), texte.data(),
                            n, nullptr, nullptr);
    return texte;
}

}  // namespace

fs::path chemin_utf8(std::string_view texte) {
    return fs::path(utf16_de(texte));
}

std::string texte_utf8(const fs::path& chemin) {
    return utf8_de(chemin.native());
}

// Same conversion as texte_utf8, but with '/' as separator whatever the system uses.
std::string texte_utf8_generique(const fs::path& chemin) {
    return utf8_de(chemin.generic_wstring());
}
#else
// Sous POSIX, un chemin est fait d'octets : le texte UTF-8 y passe tel quel.
fs::path chemin_utf8(std::string_view texte) {
    return fs::path(std::string(texte));
}

std::string texte_utf8(const fs::path& chemin) {
    return chemin.native();
}

std::string texte_utf8_generique(const fs::path& chemin) {
    return chemin.generic_string();
}
#endif

// The path is taken by value because make_preferred changes it in place. Under Windows "C:/a/b" is
// shown as "C:\a\b"; under POSIX nothing changes.
std::string texte_utf8_a_montrer(fs::path chemin) {
    return texte_utf8(chemin.make_preferred());
}

std::optional<std::string> variable_environnement(const char* nom) {
#ifdef _WIN32
    const wchar_t* valeur = _wgetenv(utf16_de(nom).c_str());
    if (!valeur) return std::nullopt;
    return utf8_de(valeur);
#else
    // An unset variable gives nullopt and one set to nothing gives an empty string, so the caller
    // can tell them apart.
    const char* valeur = std::getenv(nom);
    if (!valeur) return std::nullopt;
    return std::string(valeur);
#endif
}

#ifdef _WIN32
namespace {

// Les erreurs que l'utilisateur peut rencontrer, en français ; les autres gardent leur numéro,
// que le journal complète du texte du système.
class CategorieWindows : public std::error_category {
  public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override {
        switch (code) {
            case ERROR_FILE_NOT_FOUND:
                return "le fichier est introuvable";
            case ERROR_PATH_NOT_FOUND:
                return "le chemin est introuvable";
            case ERROR_ACCESS_DENIED:
                return "accès refusé";
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_OUTOFMEMORY:
                return "mémoire insuffisante";
            case ERROR_WRITE_PROTECT:
                return "le support est protégé en écriture";
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return "le fichier est utilisé par un autre programme";
            case ERROR_HANDLE_DISK_FULL:
            case ERROR_DISK_FULL:
                return "le disque est plein";
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return "le fichier existe déjà";
            case ERROR_INVALID_NAME:
                return "le nom de fichier n'est pas valide";
            case ERROR_DIR_NOT_EMPTY:
                return "le dossier n'est pas vide";
            case ERROR_BAD_EXE_FORMAT:
                return "ce n'est pas un programme Windows valide";
            case ERROR_DIRECTORY:
                return "ce n'est pas un dossier";
            case ERROR_NO_ASSOCIATION:
                return "aucune application n'est associée à ce type de fichier";
            case ERROR_DDE_FAIL:
                return "l'application associée n'a pas répondu";
            case ERROR_DLL_NOT_FOUND:
                return "une bibliothèque du système est introuvable";
            case ERROR_CANCELLED:
                return "l'opération a été annulée";
            default:
                return "erreur du système Windows n° " + std::to_string(code);
        }
    }
    // Delegating to the standard category keeps comparisons with std::errc working for the codes
    // it maps; with the default, a Windows number would match only this category.
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }
};

}  // namespace
#endif

const std::error_category& categorie_systeme() {
#ifdef _WIN32
    // Error categories are compared by address, so there has to be a single instance for the whole
    // process.
    static const CategorieWindows categorie;
    return categorie;
#else
    // Under POSIX the codes come from errno, which the generic category describes.
    return std::generic_category();
#endif
}

// Applies the Windows rules on every system, so they can be checked elsewhere too; nom_reserve is
// the one that depends on the platform. An empty name is not reported as reserved.
bool nom_reserve_sous_windows(std::string_view nom) {
    if (nom.empty()) return false;
    // Windows drops a final dot or space, so "photo." would end up designating "photo".
    if (nom.back() == '.' || nom.back() == ' ') return true;
    // A device name stays reserved with an extension: "nul.txt" gives "nul", then "NUL", and is
    // refused. Spaces before the dot are removed as well, so "con .txt" is caught.
    std::string base(nom.substr(0, nom.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Only ASCII letters are raised, without the locale, which leaves the bytes of accented UTF-8
    // characters intact.
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::string_view SEULS[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view reserve : SEULS)
        if (base == reserve) return true;
    // COM1 à COM9 et LPT1 à LPT9, chiffres en exposant compris.
    if (base.size() >= 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
        // What follows the three letters must be exactly one digit from 1 to 9 or one superscript,
        // which takes two bytes in UTF-8. "COM1" is therefore reserved, while "COM0" and "COM10"
        // are not.
        std::string_view reste = std::string_view(base).substr(3);
        return (reste.size() == 1 && reste[0] >= '1' && reste[0] <= '9') || reste == "\xC2\xB9" ||
               reste == "\xC2\xB2" || reste == "\xC2\xB3";
    }
    return false;
}

bool nom_reserve(std::string_view nom) {
#ifdef _WIN32
    return nom_reserve_sous_windows(nom);
#else
    (void)nom;
    return false;
#endif
}

fs::path dossier_programme() {
#ifdef _WIN32
    std::wstring tampon(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
        if (n == 0) throw std::runtime_error("GetModuleFileNameW a échoué");
        // When the buffer is too small the function returns its full size, so only a strictly
        // smaller value proves the path is whole. Otherwise the buffer doubles: 260, 520, 1040
        // characters.
        if (n < tampon.size()) {
            tampon.resize(n);
            break;
        }
        tampon.resize(tampon.size() * 2);
    }
    return fs::canonical(fs::path(tampon)).parent_path();
#else
    // /proc/self/exe is a link to the running executable; canonical resolves it, so the result
    // does not depend on the current folder or on how the program was started.
    return fs::canonical("/proc/self/exe").parent_path();
#endif
}

void creer_dossier_prive(const fs::path& dossier) {
    // The recursion stops at the first existing folder, or at the empty parent of a relative path.
    // With "/a" present, "/a/b/c" creates "/a/b" and then "/a/b/c". Folders that already exist
    // keep their rights.
    if (dossier.empty() || fs::is_directory(dossier)) return;
    creer_dossier_prive(dossier.parent_path());
#ifdef _WIN32
    DescripteurPrive descripteur;
    SECURITY_ATTRIBUTES attributs = descripteur.attributs();
    // "Already exists" is tolerated because another thread or process may have created the folder
    // since the check above; the next test makes sure it really is a folder.
    if (!CreateDirectoryW(dossier.c_str(), &attributs) && GetLastError() != ERROR_ALREADY_EXISTS)
        echec_windows("création du dossier " + texte_utf8_a_montrer(dossier));
    if (!fs::is_directory(dossier)) {
        SetLastError(ERROR_DIRECTORY);
        echec_windows("création du dossier " + texte_utf8_a_montrer(dossier));
    }
#else
    // The rights are given at creation, so there is no moment when the folder is open to others.
    if (::mkdir(dossier.c_str(), 0700) != 0 && errno != EEXIST) {
        echec_systeme("création du dossier " + texte_utf8_a_montrer(dossier));
    }
    // EEXIST is also returned when a plain file bears this name; that case is reported as ENOTDIR.
    if (!fs::is_directory(dossier)) {
        errno = ENOTDIR;
        echec_systeme("création du dossier " + texte_utf8_a_montrer(dossier));
    }
#endif
}

void remplacer_fichier(const fs::path& source, const fs::path& cible) {
#ifdef _WIN32
    // Without the flag that allows copying, a move to another volume fails rather than becoming a
    // slow copy that could stop halfway.
    if (!MoveFileExW(source.c_str(), cible.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::system_error(static_cast<int>(GetLastError()), categorie_systeme(),
                                "remplacement de " + texte_utf8_a_montrer(cible));
    }
#else
    // rename swaps the target in one step: a reader sees the old file or the new one. Both paths
    // must be on the same file system.
    if (::rename(source.c_str(), cible.c_str()) != 0) {
        echec_systeme("remplacement de " + texte_utf8_a_montrer(cible));
    }
#endif
}

fs::path chemin_partiel(const fs::path& cible) {
    fs::path partiel = cible;
    // += extends the file name without adding a separator: "carte.db" becomes "carte.db.partiel".
    // Staying in the same folder is what lets the later rename work.
    partiel += ".partiel";
    return partiel;
}

EcriturePartielle::EcriturePartielle(fs::path cible)
    : cible_(std::move(cible)), partiel_(chemin_partiel(cible_)) {
    // Truncation discards whatever an interrupted write left under the same name. If opening fails
    // the constructor throws, and the destructor does not run.
    flux_.open(partiel_, std::ios::binary | std::ios::trunc);
    if (!flux_) echec_systeme("écriture de " + texte_utf8_a_montrer(partiel_));
}

EcriturePartielle::~EcriturePartielle() {
    if (valide_) return;
    // The stream is closed first because Windows does not normally delete a file that is still
    // open. The removal error is ignored, since a destructor must not throw; the target has not
    // been touched.
    flux_.close();
    std::error_code ignore;
    fs::remove(partiel_, ignore);
}

void EcriturePartielle::valider() {
    // The order matters: empty the stream, close it, force the data to disk, and only then rename.
    // A rename before the sync could leave the target's name on incomplete data after a power cut.
    flux_.flush();
    if (!flux_) echec_systeme("écriture de " + texte_utf8_a_montrer(partiel_));
    flux_.close();
    if (flux_.fail()) echec_systeme("écriture de " + texte_utf8_a_montrer(partiel_));
    synchroniser_fichier(partiel_);
    remplacer_fichier(partiel_, cible_);
    // Set last, so that an exception in an earlier step still makes the destructor remove the
    // partial file.
    valide_ = true;
}

void ecrire_fichier_atomique(const fs::path& cible, std::string_view contenu) {
    EcriturePartielle ecriture(cible);
    // A failed write is not tested here: it stays in the stream's state and valider throws on it,
    // leaving the old target in place.
    ecriture.flux().write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    ecriture.valider();
}

void ecrire_fichier_prive(const fs::path& cible, const fs::path& temporaire,
                          std::string_view contenu) {
    std::error_code ec;
    // An absent file is not an error for remove. The old one has to go, because the exclusive
    // creation under POSIX fails if the name is taken.
    fs::remove(temporaire, ec);
    if (ec) throw std::system_error(ec, "suppression de " + texte_utf8_a_montrer(temporaire));
    try {
#ifdef _WIN32
        {
            std::ofstream flux(temporaire, std::ios::binary | std::ios::trunc);
            flux.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
            flux.close();
            if (!flux)
                throw std::system_error(EIO, std::generic_category(),
                                        "écriture de " + texte_utf8_a_montrer(temporaire));
        }
        remplacer_fichier(temporaire, cible);
#else
        // O_EXCL refuses an existing file or link, and mode 0600 applies from creation, so the
        // content is never written into a file that others may open.
        const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) echec_systeme("création de " + texte_utf8_a_montrer(temporaire));
        std::string_view reste = contenu;
        int erreur = 0;
        while (!reste.empty() && erreur == 0) {
            const ssize_t ecrits = ::write(fd, reste.data(), reste.size());
            // An interruption by a signal is not an error: the loop tries again with the same
            // remainder. A partial write only shortens it: 4 bytes accepted out of 10 leave 6 for
            // the next turn.
            if (ecrits < 0 && errno != EINTR) erreur = errno;
            if (ecrits > 0) reste.remove_prefix(static_cast<std::size_t>(ecrits));
        }
        if (erreur == 0 && ::fsync(fd) != 0) erreur = errno;
        // close comes first in the condition so that it runs even after an error, while the first
        // error is the one kept.
        if (::close(fd) != 0 && erreur == 0) erreur = errno;
        if (erreur != 0) {
            errno = erreur;
            echec_systeme("écriture de " + texte_utf8_a_montrer(temporaire));
        }
        remplacer_fichier(temporaire, cible);
        // The umask may have removed bits at creation; chmod is not subject to it and sets exactly
        // 600. If it fails, the target has already been replaced.
        if (::chmod(cible.c_str(), 0600) != 0)
            echec_systeme("droits de " + texte_utf8_a_montrer(cible));
#endif
    } catch (...) {
        // The error goes into ec so that a failed removal does not take the place of the original
        // exception, which is rethrown.
        fs::remove(temporaire, ec);
        throw;
    }
}

void ajouter_au_fichier(const fs::path& fichier, std::string_view contenu) {
#ifdef _WIN32
    // With append access alone, each write goes to the current end of the file, even if another
    // program has extended it in the meantime.
    HANDLE h = CreateFileW(fichier.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), categorie_systeme(),
                                "ouverture de " + texte_utf8_a_montrer(fichier));
    while (!contenu.empty()) {
        DWORD ecrits = 0;
        // WriteFile counts in 32 bits, so the content goes in pieces of at most 1 GiB: 3 GiB need
        // at least three turns.
        DWORD morceau = static_cast<DWORD>(std::min<std::size_t>(contenu.size(), 1u << 30));
        if (!WriteFile(h, contenu.data(), morceau, &ecrits, nullptr)) {
            auto erreur = static_cast<int>(GetLastError());
            CloseHandle(h);
            throw std::system_error(erreur, categorie_systeme(),
                                    "écriture de " + texte_utf8_a_montrer(fichier));
        }
        contenu.remove_prefix(ecrits);
    }
    if (!CloseHandle(h))
        throw std::system_error(static_cast<int>(GetLastError()), categorie_systeme(),
                                "écriture de " + texte_utf8_a_montrer(fichier));
#else
    // O_NONBLOCK makes the opening of a named pipe without a reader fail at once instead of
    // waiting; it has no such effect on a regular file.
    int fd = ::open(fichier.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) echec_systeme("ouverture de " + texte_utf8_a_montrer(fichier));
    while (!contenu.empty()) {
        ssize_t n = ::write(fd, contenu.data(), contenu.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 does not set errno, so EIO stands in for it; carrying on
            // could loop forever.
            int erreur = n < 0 ? errno : EIO;
            ::close(fd);
            errno = erreur;
            echec_systeme("écriture de " + texte_utf8_a_montrer(fichier));
        }
        contenu.remove_prefix(static_cast<std::size_t>(n));
    }
    // On Linux the descriptor is already released when close is interrupted: it is not a failure,
    // and closing again could hit a descriptor reused by another thread.
    if (::close(fd) != 0 && errno != EINTR)
        echec_systeme("écriture de " + texte_utf8_a_montrer(fichier));
#endif
}

HeureLocale heure_locale(std::time_t instant) {
    HeureLocale resultat;
#ifdef _WIN32
    localtime_s(&resultat.champs, &instant);
    // Les champs locaux relus comme s'ils étaient UTC donnent l'avance de l'heure locale.
    std::tm copie = resultat.champs;
    // The offset is positive east of Greenwich: at instant 0 in UTC+2 the fields say 02:00, which
    // reread as UTC gives 7200, so the offset is 7200 seconds.
    resultat.decalage_secondes = static_cast<long>(_mkgmtime(&copie) - instant);
#else
    localtime_r(&instant, &resultat.champs);
    resultat.decalage_secondes = resultat.champs.tm_gmtoff;
#endif
    return resultat;
}

std::time_t depuis_heure_locale(std::tm champs) {
    // -1 asks mktime to work out for itself whether summer time applies on that date. The fields
    // are a copy because mktime normalises them; it returns -1 when the time cannot be
    // represented.
    champs.tm_isdst = -1;
    return std::mktime(&champs);
}

std::string systeme_exploitation() {
#ifdef _WIN32
    // GetVersionEx ment aux programmes sans manifeste ; RtlGetVersion donne la vraie version.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    // RtlGetVersion expects the size of the structure to be filled in before the call.
    info.dwOSVersionInfoSize = sizeof info;
    auto fonction = fonction_systeme<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (!fonction || fonction(&info) != 0) return "Windows ?";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." +
           std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
#else
    struct utsname nom {};
    if (::uname(&nom) != 0) return "POSIX ?";
    return std::string(nom.sysname) + " " + nom.release;
#endif
}

void ignorer_sigpipe() {
#ifndef _WIN32
    // Once ignored, a write to a connection closed by the other side returns EPIPE instead of
    // ending the process. Windows has no such signal.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
#endif
}

std::size_t limite_descripteurs() {
#ifdef _WIN32
    return 0;
#else
    rlimit limite{};
    // 0 means "no known limit": infinite, unreadable, or Windows. It must not be read as "no
    // descriptor available".
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limite.rlim_cur);
#endif
}

std::size_t relever_limite_descripteurs() {
#ifndef _WIN32
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < limite.rlim_max) {
        // Une limite dure « infinie » n'est pas acceptée telle quelle par Linux (nr_open).
        rlim_t voulue = limite.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limite.rlim_max;
        // With limits of 1024 and 524288 the first rises to 524288; with an infinite hard limit it
        // aims for 1048576. The test prevents lowering a current limit that is already above that.
        if (voulue > limite.rlim_cur) {
            rlimit nouvelle = limite;
            nouvelle.rlim_cur = voulue;
            ::setrlimit(RLIMIT_NOFILE, &nouvelle);
        }
    }
#endif
    // Read again rather than deduced, because setrlimit may have refused: the caller gets the
    // limit really in force.
    return limite_descripteurs();
}

bool attendre_prise(std::intptr_t prise, bool ecriture, std::chrono::milliseconds delai) {
    using horloge = std::chrono::steady_clock;
    // The deadline is fixed once, so waits restarted after a signal do not lengthen the total
    // delay.
    auto limite = horloge::now() + delai;
    for (;;) {
        auto reste = std::chrono::ceil<std::chrono::milliseconds>(limite - horloge::now());
        // Rounding up turns 0.4 ms left into 1 ms, not a premature 0. A negative remainder becomes
        // 0, which still polls once; a delay above 2^30 ms, about twelve days, is waited for in
        // several turns.
        int attente = static_cast<int>(std::clamp<std::int64_t>(reste.count(), 0, 1 << 30));
#ifdef _WIN32
        WSAPOLLFD attendu{static_cast<SOCKET>(prise),
                          static_cast<short>(ecriture ? POLLWRNORM : POLLRDNORM), 0};
        int prets = ::WSAPoll(&attendu, 1, attente);
        if (prets == SOCKET_ERROR) return true;
#else
        pollfd attendu{static_cast<int>(prise), static_cast<short>(ecriture ? POLLOUT : POLLIN), 0};
        int prets = ::poll(&attendu, 1, attente);
        if (prets < 0 && errno == EINTR) continue;
        // A polling error counts as ready: the caller goes on to its read or write, which can then
        // report the real error.
        if (prets < 0) return true;
#endif
        if (prets > 0) return true;
        // Only a poll with a zero wait concludes that time is up; after a longer one the loop
        // recomputes the remainder and looks one last time.
        if (attente == 0) return false;
    }
}

std::intptr_t doubler_ecoute([[maybe_unused]] std::intptr_t prise) {
#ifdef _WIN32
    return -1;
#else
    // The copy is a separate descriptor on the same socket, to be closed separately, and programs
    // launched by exec do not inherit it. Failure gives -1, the same value as Windows.
    return ::fcntl(static_cast<int>(prise), F_DUPFD_CLOEXEC, 0);
#endif
}

void nommer_fil_systeme(std::string_view nom) {
#ifdef _WIN32
    int octets = static_cast<int>(nom.size());
    int taille = MultiByteToWideChar(CP_UTF8, 0, nom.data(), octets, nullptr, 0);
    std::wstring large(static_cast<std::size_t>(taille), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, nom.data(), octets, large.data(), taille);
    // Windows 10 1607 et suivants seulement : ailleurs, le fil reste sans nom.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    auto nommer = fonction_systeme<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
    if (nommer) nommer(GetCurrentThread(), large.c_str());
#else
    // Linux accepts 16 bytes including the final zero and refuses a longer name outright, hence
    // the cut.
    constexpr std::size_t LIMITE = 15;
    std::size_t fin = std::min(nom.size(), LIMITE);
    // Ne jamais couper au milieu d'un caractère : on recule sur les octets de continuation.
    if (fin < nom.size())
        while (fin > 0 && (static_cast<unsigned char>(nom[fin]) & 0xC0) == 0x80) --fin;
    // For a 16-byte name ending in "é" (bytes 14 and 15), the cut at 15 falls on a continuation
    // byte and moves back to 14, so the whole letter is dropped.
    std::string court(nom.substr(0, fin));
    ::pthread_setname_np(::pthread_self(), court.c_str());
#endif
}

}  // namespace plateforme
