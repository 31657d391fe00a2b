#include "tessilombe/commun/dates.hpp"

#include <cstdio>
#include <ctime>

#include "plateforme/plateforme.hpp"

namespace tessilombe::commun {

namespace {

bool chiffres(std::string_view texte, std::size_t debut, std::size_t n, int& valeur) {
    if (debut + n > texte.size()) return false;
    valeur = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
        char c = texte[i];
        if (c < '0' || c > '9') return false;
        valeur = valeur * 10 + (c - '0');
    }
    return true;
}

int jours_du_mois(int annee, int mois) {
    static constexpr int JOURS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
    return mois == 2 && bissextile ? 29 : JOURS[mois - 1];
}

// Les champs d'une heure civile lue, pour l'heure locale du système ou strftime.
std::tm heure_civile(int annee, int mois, int jour, int heure, int minute, int seconde) {
    std::tm champs{};
    champs.tm_year = annee - 1900;
    champs.tm_mon = mois - 1;
    champs.tm_mday = jour;
    champs.tm_hour = heure;
    champs.tm_min = minute;
    champs.tm_sec = seconde;
    return champs;
}

// Un instant compte des nanosecondes sur 64 bits (de 1677 à 2262) : une date plus lointaine,
// valide sur le papier (0001 ou 9999), déborderait à chaque calcul qui suit. Elle est refusée
// ici, à la lecture, une seconde de marge gardant la place de la fraction.
bool representable(long long secondes) {
    using namespace std::chrono;
    constexpr long long PLUS_GRAND =
        duration_cast<seconds>(horloge::Instant::duration::max()).count() - 1;
    constexpr long long PLUS_PETIT =
        duration_cast<seconds>(horloge::Instant::duration::min()).count() + 1;
    return secondes >= PLUS_PETIT && secondes <= PLUS_GRAND;
}

}  // namespace

std::string date_iso_locale(horloge::Instant instant, Precision precision) {
    using namespace std::chrono;
    auto depuis_epoque = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    auto secondes = static_cast<std::time_t>(depuis_epoque / 1000);
    auto millis = static_cast<int>(depuis_epoque % 1000);
    if (millis < 0) {
        millis += 1000;
        secondes -= 1;
    }
    plateforme::HeureLocale locale = plateforme::heure_locale(secondes);
    const std::tm& t = locale.champs;
    long decalage = locale.decalage_secondes;
    char signe = decalage < 0 ? '-' : '+';
    if (decalage < 0) decalage = -decalage;
    char tampon[64];
    int n = std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string resultat(tampon, static_cast<std::size_t>(n));
    if (precision == Precision::Milliseconde) {
        std::snprintf(tampon, sizeof tampon, ".%03d", millis);
        resultat += tampon;
    }
    std::snprintf(tampon, sizeof tampon, "%c%02ld:%02ld", signe, decalage / 3600,
                  (decalage % 3600) / 60);
    return resultat + tampon;
}

std::string date_locale(horloge::Instant instant, const char* format) {
    using namespace std::chrono;
    auto secondes = duration_cast<seconds>(instant.time_since_epoch()).count();
    if (instant < horloge::Instant(seconds(secondes))) --secondes;  // arrondi vers le bas
    std::tm champs = plateforme::heure_locale(static_cast<std::time_t>(secondes)).champs;
    char tampon[256];
    std::size_t n = std::strftime(tampon, sizeof tampon, format, &champs);
    return std::string(tampon, n);
}

std::string maintenant_iso() {
    return date_iso_locale(horloge::maintenant());
}

namespace {

// Les champs d'une date ISO lue, tels qu'ils sont écrits.
struct ChampsIso {
    int annee, mois, jour, heure, minute, seconde;
    long micro = 0;
    std::optional<long> decalage;  // absent : heure locale
};

std::optional<ChampsIso> lire_champs_iso(std::string_view texte) {
    ChampsIso c{};
    if (texte.size() < 19 || texte[4] != '-' || texte[7] != '-' || texte[10] != 'T' ||
        texte[13] != ':' || texte[16] != ':')
        return std::nullopt;
    if (!chiffres(texte, 0, 4, c.annee) || !chiffres(texte, 5, 2, c.mois) ||
        !chiffres(texte, 8, 2, c.jour) || !chiffres(texte, 11, 2, c.heure) ||
        !chiffres(texte, 14, 2, c.minute) || !chiffres(texte, 17, 2, c.seconde))
        return std::nullopt;
    if (c.annee < 1 || c.mois < 1 || c.mois > 12 || c.jour < 1 ||
        c.jour > jours_du_mois(c.annee, c.mois) || c.heure > 23 || c.minute > 59 ||
        c.seconde > 59)
        return std::nullopt;

    std::size_t i = 19;
    if (i < texte.size() && texte[i] == '.') {
        std::size_t debut = ++i;
        while (i < texte.size() && texte[i] >= '0' && texte[i] <= '9') ++i;
        std::size_t n = i - debut;
        if (n == 0 || n > 9) return std::nullopt;
        for (std::size_t k = 0; k < 6; ++k)
            c.micro = c.micro * 10 + (k < n ? texte[debut + k] - '0' : 0);
    }

    if (i < texte.size()) {
        if (texte[i] == 'Z' && i + 1 == texte.size()) {
            c.decalage = 0;
        } else if ((texte[i] == '+' || texte[i] == '-') && i + 6 == texte.size() &&
                   texte[i + 3] == ':') {
            int h, m;
            if (!chiffres(texte, i + 1, 2, h) || !chiffres(texte, i + 4, 2, m) || h > 23 || m > 59)
                return std::nullopt;
            c.decalage = (h * 3600L + m * 60L) * (texte[i] == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }
    return c;
}

// Secondes depuis 1970 de l'heure civile écrite, comme si elle était UTC (jours par la formule
// civile, puis l'heure).
long long secondes_civiles(const ChampsIso& c) {
    int a = c.annee - (c.mois <= 2 ? 1 : 0);
    long ere = (a >= 0 ? a : a - 399) / 400;
    long annee_ere = a - ere * 400;
    long jour_annee = (153 * (c.mois + (c.mois > 2 ? -3 : 9)) + 2) / 5 + c.jour - 1;
    long jour_ere = annee_ere * 365 + annee_ere / 4 - annee_ere / 100 + jour_annee;
    long long jours = ere * 146097LL + jour_ere - 719468;
    return jours * 86400LL + c.heure * 3600LL + c.minute * 60LL + c.seconde;
}

void deux_chiffres(std::string& sortie, int valeur) {
    sortie += static_cast<char>('0' + valeur / 10 % 10);
    sortie += static_cast<char>('0' + valeur % 10);
}

}  // namespace

std::optional<horloge::Instant> lire_date_iso(std::string_view texte) {
    auto c = lire_champs_iso(texte);
    if (!c) return std::nullopt;
    std::time_t secondes;
    if (c->decalage) {
        secondes = static_cast<std::time_t>(secondes_civiles(*c) - *c->decalage);
    } else {
        secondes = plateforme::depuis_heure_locale(
            heure_civile(c->annee, c->mois, c->jour, c->heure, c->minute, c->seconde));
    }
    if (!representable(secondes)) return std::nullopt;
    return horloge::Instant(std::chrono::seconds(secondes)) + std::chrono::microseconds(c->micro);
}

// Appelée pour chaque carte dessinée : ni fuseau de la machine ni strftime (qui prend le verrou
// du fuseau horaire de la bibliothèque C à chaque appel), pour les chiffres du jour et de
// l'heure ; une autre directive passe par strftime.
std::optional<std::string> ecrire_date_telle_quelle(std::string_view texte, const char* format) {
    auto c = lire_champs_iso(texte);
    if (!c) return std::nullopt;
    // Sans décalage, l'heure locale est à moins d'un jour de l'heure écrite lue comme UTC : la
    // même borne que `lire_date_iso`, à un jour près.
    constexpr long long JOUR = 86400;
    long long secondes = secondes_civiles(*c);
    if (c->decalage ? !representable(secondes - *c->decalage)
                    : !representable(secondes - JOUR) || !representable(secondes + JOUR))
        return std::nullopt;
    std::string resultat;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            resultat += *p;
            continue;
        }
        switch (*++p) {
            case 'd': deux_chiffres(resultat, c->jour); break;
            case 'm': deux_chiffres(resultat, c->mois); break;
            case 'Y':
                deux_chiffres(resultat, c->annee / 100);
                deux_chiffres(resultat, c->annee % 100);
                break;
            case 'H': deux_chiffres(resultat, c->heure); break;
            case 'M': deux_chiffres(resultat, c->minute); break;
            case 'S': deux_chiffres(resultat, c->seconde); break;
            case '%': resultat += '%'; break;
            default: {
                std::tm champs =
                    heure_civile(c->annee, c->mois, c->jour, c->heure, c->minute, c->seconde);
                char tampon[128];
                std::size_t n = std::strftime(tampon, sizeof tampon, format, &champs);
                return std::string(tampon, n);
            }
        }
    }
    return resultat;
}

}  // namespace tessilombe::commun
