// Écho console. Sous Windows, une console reçoit ses lignes en UTF-16 (WriteConsoleW), quelle que
// soit sa page de code, et un fichier ou un tube les reçoit en octets UTF-8 ; std::cout y passe
// par le même chemin. Sous POSIX, le jeu de caractères de la locale de l'environnement décide (la
// locale « C », qui n'en déclare aucun, est traitée comme UTF-8 : c'est ce que montrent les
// terminaux d'aujourd'hui) ; la conversion se fait caractère par caractère, pour qu'un caractère
// impossible donne un seul « ? ».
#include "plateforme/console.hpp"

#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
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

#ifndef _WIN32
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

#ifdef _WIN32
// La sortie standard quand c'est une console ; rien quand c'est un fichier, un tube ou rien.
HANDLE console_de_sortie() {
    HANDLE sortie = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (sortie == nullptr || sortie == INVALID_HANDLE_VALUE || !GetConsoleMode(sortie, &mode))
        return nullptr;
    return sortie;
}

// Le texte UTF-8 écrit sur la console en UTF-16 ; une suite d'octets invalide y devient U+FFFD.
void ecrire_console(HANDLE console, std::string_view texte) {
    if (texte.empty()) return;
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    if (n <= 0) return;
    std::wstring large(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), large.data(), n);
    DWORD ecrits = 0;
    WriteConsoleW(console, large.data(), static_cast<DWORD>(large.size()), &ecrits, nullptr);
}

// Tampon de std::cout sur une console : les octets UTF-8 s'y amassent et partent ligne par
// ligne (ou à chaque vidage) par WriteConsoleW. Plusieurs fils écrivent sur std::cout : le
// verrou couvre le texte en attente.
class TamponConsole : public std::streambuf {
  public:
    explicit TamponConsole(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char octet = traits_type::to_char_type(c);
        xsputn(&octet, 1);
        return c;
    }
    std::streamsize xsputn(const char* octets, std::streamsize n) override {
        std::lock_guard verrou(verrou_);
        attente_.append(octets, static_cast<std::size_t>(n));
        const auto fin = attente_.rfind('\n');
        if (fin != std::string::npos) {
            ecrire_console(console_, std::string_view(attente_).substr(0, fin + 1));
            attente_.erase(0, fin + 1);
        }
        return n;
    }
    int sync() override {
        std::lock_guard verrou(verrou_);
        // Un caractère coupé par le vidage attend sa fin.
        std::size_t complet = attente_.size();
        std::size_t debut = complet;
        while (debut > 0 && (static_cast<unsigned char>(attente_[debut - 1]) & 0xC0) == 0x80)
            --debut;
        if (debut > 0) {
            const auto tete = static_cast<unsigned char>(attente_[debut - 1]);
            const std::size_t longueur = tete >= 0xF0 ? 4 : tete >= 0xE0 ? 3 : tete >= 0xC0 ? 2 : 1;
            if (complet - (debut - 1) < longueur) complet = debut - 1;
        }
        ecrire_console(console_, std::string_view(attente_).substr(0, complet));
        attente_.erase(0, complet);
        return 0;
    }

  private:
    HANDLE console_;
    std::mutex verrou_;  // protège attente_
    std::string attente_;
};
#endif

}  // namespace

#ifndef _WIN32
std::string vers_jeu_de_caracteres(std::string_view ligne, const char* jeu) {
    Iconv conversion(jeu);
    return convertir_par_caractere(ligne, [&conversion](UChar32, std::string_view octets) {
        return conversion.convertir(octets);
    });
}
#endif

void preparer_console() noexcept {
#ifdef _WIN32
    // Le tampon vit jusqu'à la fin du processus : std::cout peut encore servir pendant la
    // destruction des objets statiques.
    if (HANDLE console = console_de_sortie()) {
        static TamponConsole* tampon = new TamponConsole(console);
        std::cout.rdbuf(tampon);
    }
#endif
}

void afficher_ligne(std::string_view ligne) noexcept {
    try {
#ifdef _WIN32
        HANDLE sortie = GetStdHandle(STD_OUTPUT_HANDLE);
        if (sortie == nullptr || sortie == INVALID_HANDLE_VALUE) return;
        if (HANDLE console = console_de_sortie()) {
            std::cout.flush();
            ecrire_console(console, std::string(ligne) + "\n");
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
