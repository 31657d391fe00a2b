// Écho console. Sous Windows, la page de code de la console décide de ce qui se montre ; sous
// POSIX, le jeu de caractères de la locale de l'environnement (la locale « C », qui n'en déclare
// aucun, est traitée comme UTF-8 : c'est ce que montrent les terminaux d'aujourd'hui). La
// conversion se fait caractère par caractère, pour qu'un caractère impossible donne un seul « ? ».
#include "plateforme/console.hpp"

#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#endif

namespace plateforme {

namespace {

// Parcourt les caractères de `ligne` ; `convertir` rend la forme d'un caractère, ou rien quand
// le jeu cible ne le représente pas. Une suite d'octets invalide compte comme un caractère.
template <typename Conversion>
std::string convertir_par_caractere(std::string_view ligne, Conversion convertir) {
    std::string resultat;
    resultat.reserve(ligne.size());
    const auto* octets = reinterpret_cast<const std::uint8_t*>(ligne.data());
    std::int64_t i = 0;
    const auto n = static_cast<std::int64_t>(ligne.size());
    while (i < n) {
        std::int64_t debut = i;
        UChar32 c;
        U8_NEXT(octets, i, n, c);
        std::optional<std::string> forme;
        if (c >= 0)
            forme = convertir(c, ligne.substr(static_cast<std::size_t>(debut),
                                              static_cast<std::size_t>(i - debut)));
        resultat += forme ? *forme : std::string("?");
    }
    return resultat;
}

#ifndef _WIN32
class Iconv {
  public:
    explicit Iconv(const char* jeu) : cd_(::iconv_open(jeu, "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::system_error(errno, std::generic_category(), std::string("jeu ") + jeu);
    }
    ~Iconv() { ::iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    std::optional<std::string> convertir(std::string_view caractere) {
        char sortie[32];
        char* entree = const_cast<char*>(caractere.data());
        std::size_t reste_entree = caractere.size();
        char* curseur = sortie;
        std::size_t reste_sortie = sizeof sortie;
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cd_, &entree, &reste_entree, &curseur, &reste_sortie) ==
            static_cast<std::size_t>(-1))
            return std::nullopt;
        return std::string(sortie, static_cast<std::size_t>(curseur - sortie));
    }

  private:
    iconv_t cd_;
};

// Le jeu de caractères de la console, ou rien pour UTF-8 (la ligne passe telle quelle).
const std::optional<std::string>& jeu_console() {
    static const std::optional<std::string> jeu = []() -> std::optional<std::string> {
        locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (!locale) return std::nullopt;
        std::string nom = ::nl_langinfo_l(CODESET, locale);
        ::freelocale(locale);
        if (nom == "UTF-8" || nom == "ANSI_X3.4-1968") return std::nullopt;
        return nom;
    }();
    return jeu;
}
#endif

void ecrire_sortie(std::string_view ligne) {
    std::fwrite(ligne.data(), 1, ligne.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

}  // namespace

std::string vers_jeu_de_caracteres(std::string_view ligne, const char* jeu) {
#ifdef _WIN32
    (void)jeu;
    UINT page = GetConsoleOutputCP();
    return convertir_par_caractere(
        ligne, [page](UChar32 c, std::string_view) -> std::optional<std::string> {
            wchar_t unites[2];
            int longueur = 0;
            U16_APPEND_UNSAFE(unites, longueur, c);
            char sortie[16];
            BOOL defaut = FALSE;
            int n = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, unites, longueur, sortie,
                                        sizeof sortie, nullptr, &defaut);
            if (n <= 0 || defaut) return std::nullopt;
            return std::string(sortie, static_cast<std::size_t>(n));
        });
#else
    Iconv conversion(jeu);
    return convertir_par_caractere(ligne, [&conversion](UChar32, std::string_view octets) {
        return conversion.convertir(octets);
    });
#endif
}

void preparer_console() noexcept {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

void afficher_ligne(std::string_view ligne) noexcept {
    try {
#ifdef _WIN32
        HANDLE sortie = GetStdHandle(STD_OUTPUT_HANDLE);
        if (sortie == nullptr || sortie == INVALID_HANDLE_VALUE) return;
        DWORD mode = 0;
        if (GetConsoleMode(sortie, &mode) && GetConsoleOutputCP() != CP_UTF8) {
            ecrire_sortie(vers_jeu_de_caracteres(ligne, nullptr));
            return;
        }
        ecrire_sortie(ligne);
#else
        if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) return;
        const auto& jeu = jeu_console();
        if (jeu) {
            ecrire_sortie(vers_jeu_de_caracteres(ligne, jeu->c_str()));
            return;
        }
        ecrire_sortie(ligne);
#endif
    } catch (...) {
        // L'écho n'est qu'une copie du fichier : un échec ici ne doit jamais remonter.
    }
}

}  // namespace plateforme
