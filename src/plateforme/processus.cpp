// Lancement détaché. POSIX : double fork, pour que le programme lancé soit adopté par init et
// qu'aucun zombie ne reste sans que l'on attende l'application ; un tube fermé à l'exec rapporte
// l'échec d'execve au parent, qui ne patiente que le temps de ce lancement. Entre fork et exec,
// seuls des appels sûrs en contexte de signal (le processus a d'autres fils).
#include "plateforme/processus.hpp"

#include "plateforme/plateforme.hpp"

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// shellapi.h suppose windows.h déjà inclus.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plateforme {

namespace {

#ifdef _WIN32
// The first call only measures and the second fills the buffer. Because the byte count is passed
// explicitly, n counts no terminator: "é" is two bytes and gives n = 1. An empty text gives n = 0
// and an empty result.
std::wstring large(const std::string& texte) {
    int n =
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    std::wstring resultat(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), resultat.data(),
                        n);
    return resultat;
}

// Un argument de ligne de commande tel que CommandLineToArgvW le relira.
std::wstring argument_cite(const std::wstring& argument) {
    // Backslashes alone need no quotes, since they are only special in front of a quote mark. An
    // empty argument does need them, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring cite = L"\"";
    // Length of the current run of backslashes, held back until the next character tells whether
    // they must be doubled.
    std::size_t barres = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++barres;
            continue;
        }
        // Before a quote mark, each backslash is doubled and one more escapes the mark itself: one
        // backslash then a quote becomes three backslashes then a quote. Before any other
        // character the run is copied unchanged.
        if (c == L'"')
            cite.append(barres * 2 + 1, L'\\');
        else
            cite.append(barres, L'\\');
        barres = 0;
        cite += c;
    }
    // Backslashes at the end are doubled because the closing quote follows them. Otherwise an
    // argument such as "C:\My folder\" would escape that quote and swallow the next argument.
    cite.append(barres * 2, L'\\');
    return cite + L"\"";
}

// ShellExecuteW dit son échec par sa valeur de retour (0 à 32), non par GetLastError() : elle
// se traduit ici en code d'erreur du système.
int code_de_shell_execute(INT_PTR resultat) {
    switch (resultat) {
        case 0:
        case SE_ERR_OOM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_FNF:
            return ERROR_FILE_NOT_FOUND;
        case SE_ERR_PNF:
            return ERROR_PATH_NOT_FOUND;
        case SE_ERR_ACCESSDENIED:
            return ERROR_ACCESS_DENIED;
        case ERROR_BAD_FORMAT:
            return ERROR_BAD_EXE_FORMAT;
        case SE_ERR_SHARE:
            return ERROR_SHARING_VIOLATION;
        case SE_ERR_ASSOCINCOMPLETE:
        case SE_ERR_NOASSOC:
            return ERROR_NO_ASSOCIATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND:
            return ERROR_DLL_NOT_FOUND;
        // The remaining values are passed on unchanged as system error codes.
        default:
            return static_cast<int>(resultat);
    }
}
#else
[[noreturn]] void echec(int erreur, const std::string& quoi) {
    throw std::system_error(erreur, std::generic_category(), quoi);
}

// Le premier fichier exécutable de ce nom dans les dossiers de PATH, dans l'ordre.
std::optional<fs::path> chercher_dans_path(const std::string& nom) {
    // Without PATH, a short list of usual folders is searched instead.
    const char* chemins = std::getenv("PATH");
    std::string_view reste = chemins ? chemins : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto fin = reste.find(':');
        std::string dossier(reste.substr(0, fin));
        // An empty entry in PATH, as between the two colons of "/usr/bin::/bin", means the current
        // folder.
        fs::path candidat = fs::path(dossier.empty() ? "." : dossier) / nom;
        // access with X_OK also succeeds on a folder that can be entered, so folders are ruled out
        // separately.
        if (::access(candidat.c_str(), X_OK) == 0 && !fs::is_directory(candidat)) return candidat;
        // The last entry has no colon after it: substr with npos has already taken all that was
        // left, and the search ends here.
        if (fin == std::string_view::npos) break;
        reste.remove_prefix(fin + 1);
    }
    return std::nullopt;
}

// Le chemin exécutable de `programme`, cherché dans PATH quand il ne contient pas de « / ».
fs::path trouver_programme(const fs::path& programme) {
    const std::string nom = programme.string();
    if (nom.find('/') != std::string::npos) {
        // A name with a slash is taken as a path and never looked up in PATH. The check happens
        // here so that the caller gets the precise errno before any process is created.
        if (::access(nom.c_str(), X_OK) != 0) echec(errno, nom);
        return programme;
    }
    if (auto trouve = chercher_dans_path(nom)) return *trouve;
    echec(ENOENT, nom + " introuvable");
}

// Dans le petit-fils : redirige l'entrée et les sorties vers /dev/null, rend au signal SIGPIPE
// son effet par défaut et ferme à l'exec tout autre descripteur (sockets du serveur compris).
void preparer_petit_fils() {
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
        ::dup2(nul, STDIN_FILENO);
        ::dup2(nul, STDOUT_FILENO);
        ::dup2(nul, STDERR_FILENO);
        // If a standard descriptor was closed in the parent, open may itself return 0, 1 or 2.
        // Closing it then would undo the redirection just made.
        if (nul > STDERR_FILENO) ::close(nul);
    }
    // An ignored signal stays ignored across exec, and so does the signal mask cleared below. The
    // launched program would otherwise inherit the settings of this one. The descriptors from 3 up
    // are only marked close-on-exec, not closed at once, because the write end of the pipe must
    // survive to report a failed execve.
    struct sigaction defaut {};
    defaut.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaut, nullptr);
    sigset_t aucun;
    sigemptyset(&aucun);
    ::sigprocmask(SIG_SETMASK, &aucun, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}
#endif

}  // namespace

void lancer_detache(const fs::path& programme, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    // CreateProcessW gets no separate application name, so it reads the program from the first
    // word of this line. Quoting keeps a path with spaces in one piece.
    std::wstring ligne = argument_cite(programme.wstring());
    for (const std::string& argument : arguments) ligne += L" " + argument_cite(large(argument));
    STARTUPINFOW demarrage{};
    demarrage.cb = sizeof demarrage;
    PROCESS_INFORMATION processus{};
    if (!CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &demarrage, &processus))
        throw std::system_error(static_cast<int>(GetLastError()), categorie_systeme(),
                                "lancement de " + texte_utf8_a_montrer(programme));
    // Closing these handles does not stop the process. It only gives up our means of following it.
    CloseHandle(processus.hThread);
    CloseHandle(processus.hProcess);
#else
    // A program that cannot be found throws here, before the pipe and the fork exist, so nothing
    // has to be undone.
    const fs::path executable = trouver_programme(programme);
    // Tout ce dont l'enfant a besoin est préparé avant fork : ensuite, pas d'allocation.
    const std::string chemin = executable.string();
    // The program sees the name as the caller wrote it in argv[0], while execve receives the
    // resolved path.
    const std::string nom = programme.string();
    // argv only borrows the characters of nom and arguments, which must stay alive and unchanged
    // until execve.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(nom.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int tube[2];
    // O_CLOEXEC makes the pipe a success signal: a successful execve closes the write end, and the
    // parent reads end of file instead of an error code.
    if (::pipe2(tube, O_CLOEXEC) != 0) echec(errno, "lancement de " + nom);
    pid_t enfant = ::fork();
    if (enfant < 0) {
        // errno is saved first, because the close calls may change it.
        int erreur = errno;
        ::close(tube[0]);
        ::close(tube[1]);
        echec(erreur, "lancement de " + nom);
    }
    if (enfant == 0) {
        ::close(tube[0]);
        ::setsid();
        // The intermediate child has just started its own session. This second fork leaves the
        // program without session leadership, so it cannot acquire a controlling terminal by
        // simply opening one.
        pid_t petit_fils = ::fork();
        if (petit_fils == 0) {
            preparer_petit_fils();
            ::execve(chemin.c_str(), argv.data(), environ);
        }
        // execve ou fork a échoué : le parent le lit dans le tube.
        int erreur = errno;
        // When the second fork worked, the intermediate child leaves at once and writes nothing,
        // which orphans the grandchild. The lines below are therefore reached only by a grandchild
        // whose execve failed, or by the child itself when its fork returned -1. _exit skips the
        // exit handlers and stream buffers copied from the parent.
        if (petit_fils > 0) ::_exit(0);
        [[maybe_unused]] auto n = ::write(tube[1], &erreur, sizeof erreur);
        ::_exit(127);
    }
    ::close(tube[1]);
    int statut = 0;
    // This reaps the intermediate child, which exits right after its fork, so the wait is short. A
    // signal may interrupt waitpid, hence the retry on EINTR.
    while (::waitpid(enfant, &statut, 0) < 0 && errno == EINTR) {
    }
    // The parent has closed its own write end above. Had it kept it, this read would never see end
    // of file after a successful launch.
    int erreur = 0;
    ssize_t lus;
    do {
        lus = ::read(tube[0], &erreur, sizeof erreur);
    } while (lus < 0 && errno == EINTR);
    ::close(tube[0]);
    // A full integer means that fork or execve failed, and it holds the errno of that failure.
    // Zero bytes read means the program has started.
    if (lus == static_cast<ssize_t>(sizeof erreur)) echec(erreur, "lancement de " + nom);
#endif
}

void ouvrir_avec_application(const fs::path& fichier) {
#ifdef _WIN32
    auto resultat = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", fichier.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success, and the HINSTANCE type is only a
    // historical wrapper around that number.
    if (resultat <= 32)
        throw std::system_error(code_de_shell_execute(resultat), categorie_systeme(),
                                "ouverture de " + texte_utf8_a_montrer(fichier));
#else
    // Only a failure to start xdg-open is reported. What it does afterwards, including its exit
    // code, is not followed.
    lancer_detache("xdg-open", {texte_utf8(fichier)});
#endif
}

}  // namespace plateforme

// --- Enfant surveillé ---
//
// POSIX : posix_spawn, sans shell ; l'enfant reçoit /dev/null pour entrée et sorties, son
// dossier de travail, un masque de signaux vide, SIGPIPE rendu à son effet par défaut, et aucun
// autre descripteur du programme (prises du serveur comprises). Son code de sortie est relevé
// une seule fois (waitpid) sous le verrou de l'objet, d'où qu'on le demande ; une fin par signal
// se lit comme le signal en négatif. Windows : CreateProcessW avec CREATE_NO_WINDOW.

namespace plateforme {

struct ProcessusEnfant::Interne {
    std::mutex verrou;  // protège fin (et, sous POSIX, le relevé unique de waitpid)
    // Empty until the end has been observed, then never changed. Under POSIX an exit with code 3
    // is kept as 3 and a death by SIGKILL as -9.
    std::optional<int> fin;
#ifdef _WIN32
    // Owned by the object and closed in its destructor.
    HANDLE processus = nullptr;
    DWORD pid = 0;
#else
    pid_t pid = -1;
#endif
};

#ifdef _WIN32

ProcessusEnfant::ProcessusEnfant(const fs::path& programme,
                                 const std::vector<std::string>& arguments,
                                 const fs::path& dossier_travail)
    : interne_(std::make_unique<Interne>()) {
    std::wstring ligne = argument_cite(programme.wstring());
    for (const std::string& argument : arguments) ligne += L" " + argument_cite(large(argument));
    // The handle to NUL must be inheritable, or the child could not use it as its standard input
    // and outputs.
    SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &heritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW demarrage{};
    demarrage.cb = sizeof demarrage;
    if (nul != INVALID_HANDLE_VALUE) {
        demarrage.dwFlags = STARTF_USESTDHANDLES;
        demarrage.hStdInput = demarrage.hStdOutput = demarrage.hStdError = nul;
    }
    PROCESS_INFORMATION processus{};
    BOOL lance =
        CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE,
                       CREATE_NO_WINDOW, nullptr, dossier_travail.c_str(), &demarrage, &processus);
    // Read before CloseHandle, which may replace the last error.
    DWORD erreur = GetLastError();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!lance)
        throw std::system_error(static_cast<int>(erreur), categorie_systeme(),
                                "lancement de " + texte_utf8_a_montrer(programme));
    CloseHandle(processus.hThread);
    // The process handle is kept for waiting and for the exit code. While it stays open, Windows
    // does not give the same identifier to another process.
    interne_->processus = processus.hProcess;
    interne_->pid = processus.dwProcessId;
}

ProcessusEnfant::~ProcessusEnfant() {
    // Closing the handle does not end the child, which keeps running if it has not been stopped.
    if (interne_->processus) CloseHandle(interne_->processus);
}

long ProcessusEnfant::pid() const {
    return static_cast<long>(interne_->pid);
}

std::optional<int> ProcessusEnfant::etat() {
    std::lock_guard verrou(interne_->verrou);
    // A wait of zero milliseconds is a simple test. The exit code alone would be ambiguous, since
    // 259 is also what a running process reports.
    if (!interne_->fin && WaitForSingleObject(interne_->processus, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(interne_->processus, &code);
        interne_->fin = static_cast<int>(code);
    }
    return interne_->fin;
}

void ProcessusEnfant::terminer() {
    TerminateProcess(interne_->processus, 1);
}

bool ProcessusEnfant::attendre(std::chrono::milliseconds delai) {
    // A negative delay is brought up to 0: converted directly, -1 would become INFINITE and the
    // wait could last forever.
    WaitForSingleObject(interne_->processus,
                        static_cast<DWORD>(std::max<long long>(0, delai.count())));
    return etat().has_value();
}

void ProcessusEnfant::tuer() {
    TerminateProcess(interne_->processus, 1);
}

std::intptr_t ProcessusEnfant::poignee() const {
    return reinterpret_cast<std::intptr_t>(interne_->processus);
}

namespace {

// JOBOBJECT_EXTENDED_LIMIT_INFORMATION et ses deux parties, avec nos noms de champs : leur
// disposition est celle de Windows 64 bits, vérifiée à la compilation contre celle du système.
struct BASE {
    // Field order and widths must not change, since the system reads this memory directly. On 64
    // bits, options sits at offset 16 and four bytes of padding follow it; four more follow
    // processus_actifs, which brings the total to 64.
    std::int64_t temps_par_processus;
    std::int64_t temps_travail;
    std::uint32_t options;
    std::size_t ens_min;
    std::size_t ens_max;
    std::uint32_t processus_actifs;
    std::size_t affinite;
    std::uint32_t priorite;
    std::uint32_t ordonnancement;
};
struct COMPTEURS {
    std::uint64_t lectures, ecritures, autres, octets_lus, octets_ecrits, octets_autres;
};
struct ETENDUE {
    BASE base;
    COMPTEURS compteurs;
    std::size_t memoire_processus;
    std::size_t memoire_travail;
    std::size_t pic_processus;
    std::size_t pic_travail;
};
#ifdef _WIN64
static_assert(sizeof(BASE) == 64 && sizeof(COMPTEURS) == 48 && sizeof(ETENDUE) == 144);
#endif
static_assert(sizeof(BASE) == sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION));
static_assert(sizeof(COMPTEURS) == sizeof(IO_COUNTERS));
static_assert(sizeof(ETENDUE) == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION));
static_assert(offsetof(ETENDUE, compteurs) ==
              offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, IoInfo));
static_assert(offsetof(BASE, options) == offsetof(JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags));

constexpr std::uint32_t TUER_A_LA_FERMETURE = 0x2000;  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
constexpr int INFORMATION_ETENDUE = 9;                 // JobObjectExtendedLimitInformation

std::mutex verrou_travail;  // protège travail
HANDLE travail = nullptr;   // jamais fermé : il se ferme avec le programme, et tue ses processus

}  // namespace

bool lier_a_notre_vie(const ProcessusEnfant& enfant) noexcept {
    HANDLE job;
    {
        std::lock_guard verrou(verrou_travail);
        // The job is created at the first call and then shared by every child. After a failure
        // travail stays null, so the next call tries again.
        if (!travail) {
            HANDLE nouveau = CreateJobObjectW(nullptr, nullptr);
            if (!nouveau) return false;
            ETENDUE limites{};
            limites.base.options = TUER_A_LA_FERMETURE;
            // The limit is set before the job is published in travail, so no child can join a job
            // that lacks it.
            if (!SetInformationJobObject(nouveau,
                                         static_cast<JOBOBJECTINFOCLASS>(INFORMATION_ETENDUE),
                                         &limites, sizeof limites)) {
                CloseHandle(nouveau);
                return false;
            }
            travail = nouveau;
        }
        job = travail;
    }
    // Done outside the lock: once set, the shared handle no longer changes.
    return AssignProcessToJobObject(job, reinterpret_cast<HANDLE>(enfant.poignee())) != 0;
}

std::optional<fs::path> chercher_commande(const std::string& nom) {
    std::wstring large_nom = large(nom);
    wchar_t trouve[MAX_PATH];
    DWORD n = SearchPathW(nullptr, large_nom.c_str(), L".exe", MAX_PATH, trouve, nullptr);
    // 0 means not found. A value of MAX_PATH or more is the size that would have been needed, and
    // the buffer then holds no usable path.
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return fs::path(trouve);
}

bool executable(const fs::path& fichier) {
    std::error_code erreur;
    return fs::exists(fichier, erreur);
}

std::string nom_locale() {
    wchar_t nom[LOCALE_NAME_MAX_LENGTH];
    if (GetUserDefaultLocaleName(nom, LOCALE_NAME_MAX_LENGTH) == 0) return {};
    std::string texte;
    // Turns the Windows form into the POSIX one: "fr-FR" becomes "fr_FR". The narrowing cast
    // relies on locale names being ASCII.
    for (const wchar_t* c = nom; *c; ++c) texte += *c == L'-' ? '_' : static_cast<char>(*c);
    return texte;
}

fs::path dossier_personnel() {
    const wchar_t* profil = _wgetenv(L"USERPROFILE");
    return profil ? fs::path(profil) : fs::path();
}

#else

ProcessusEnfant::ProcessusEnfant(const fs::path& programme,
                                 const std::vector<std::string>& arguments,
                                 const fs::path& dossier_travail)
    : interne_(std::make_unique<Interne>()) {
    // The path is used as given, with no search in PATH.
    const std::string chemin = programme.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(chemin.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. The folder change comes before
    // exec, so a relative program path is resolved from dossier_travail.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dossier_travail.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributs;
    posix_spawnattr_init(&attributs);
    sigset_t aucun, pipe;
    sigemptyset(&aucun);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributs, &aucun);
    posix_spawnattr_setsigdefault(&attributs, &pipe);
    // Without these flags, the mask and the default signal set above would be ignored.
    posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int erreur = ::posix_spawn(&pid, chemin.c_str(), &actions, &attributs, argv.data(), environ);
    posix_spawnattr_destroy(&attributs);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly and does not report it through errno.
    if (erreur != 0) echec(erreur, "lancement de " + chemin);
    interne_->pid = pid;
}

// Neither stops nor waits for the child: the owner must have dealt with it beforehand.
ProcessusEnfant::~ProcessusEnfant() = default;

long ProcessusEnfant::pid() const {
    return static_cast<long>(interne_->pid);
}

std::optional<int> ProcessusEnfant::etat() {
    std::lock_guard verrou(interne_->verrou);
    // Once waitpid has collected the child, its pid may be given to another process, so it must
    // not be queried again.
    if (interne_->fin) return interne_->fin;
    int statut = 0;
    pid_t fini;
    do {
        // WNOHANG returns 0 while the child is still running, and fin then stays empty.
        fini = ::waitpid(interne_->pid, &statut, WNOHANG);
    } while (fini < 0 && errno == EINTR);
    if (fini == interne_->pid)
        interne_->fin = WIFSIGNALED(statut) ? -WTERMSIG(statut) : WEXITSTATUS(statut);
    return interne_->fin;
}

void ProcessusEnfant::terminer() {
    // The state is checked first so that a pid already collected, perhaps reused since, receives
    // no signal.
    if (!etat()) ::kill(interne_->pid, SIGTERM);
}

bool ProcessusEnfant::attendre(std::chrono::milliseconds delai) {
    if (etat()) return true;
    // Un descripteur du processus (Linux 5.3 et plus) que poll réveille à sa fin ; sans lui, un
    // relevé toutes les dix millisecondes.
    int descripteur = static_cast<int>(::syscall(SYS_pidfd_open, interne_->pid, 0));
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto echeance = std::chrono::steady_clock::now() + delai;
    while (!etat()) {
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            echeance - std::chrono::steady_clock::now());
        // The remainder is truncated to whole milliseconds, so less than one millisecond left
        // counts as expired.
        if (reste.count() <= 0) break;
        if (descripteur >= 0) {
            pollfd attente{descripteur, POLLIN, 0};
            ::poll(&attente, 1, static_cast<int>(reste.count()));
        } else {
            // With 4 ms left, the pause is 4 ms and not 10, which keeps the wait close to its
            // deadline.
            std::this_thread::sleep_for(std::min(reste, std::chrono::milliseconds(10)));
        }
    }
    if (descripteur >= 0) ::close(descripteur);
    // One last reading catches a child that ended just as the delay ran out.
    return etat().has_value();
}

void ProcessusEnfant::tuer() {
    if (!etat()) ::kill(interne_->pid, SIGKILL);
}

std::intptr_t ProcessusEnfant::poignee() const {
    // Here the handle is the pid, whereas under Windows it is the process HANDLE. It must be
    // interpreted according to the platform.
    return interne_->pid;
}

bool lier_a_notre_vie(const ProcessusEnfant&) noexcept {
    // No link is made here, so a caller that gets false must stop the child itself.
    return false;
}

std::optional<fs::path> chercher_commande(const std::string& nom) {
    return chercher_dans_path(nom);
}

bool executable(const fs::path& fichier) {
    return ::access(fichier.c_str(), X_OK) == 0;
}

std::string nom_locale() {
    auto forme_courte = [](std::string nom) {
        // Drops the encoding and the variant: "fr_FR.UTF-8" and "fr_FR@euro" both give "fr_FR".
        // The neutral locales "C" and "POSIX" give an empty text.
        nom = nom.substr(0, nom.find_first_of(".@"));
        return nom == "C" || nom == "POSIX" ? std::string() : nom;
    };
    // A null second argument only queries the locale. It is "C" until the program sets one, and
    // the environment is then consulted.
    const char* courante = std::setlocale(LC_CTYPE, nullptr);
    std::string nom = forme_courte(courante ? courante : "");
    if (!nom.empty()) return nom;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* valeur = std::getenv(variable);
        // The first variable that is not empty decides, even when it is neutral: LC_ALL=C with
        // LANG=fr_FR gives an empty text.
        if (valeur && *valeur) return forme_courte(valeur);
    }
    return {};
}

fs::path dossier_personnel() {
    const char* maison = std::getenv("HOME");
    // Without HOME the result is an empty path, which the caller must check before building on it.
    return maison ? fs::path(maison) : fs::path();
}

#endif

}  // namespace plateforme
