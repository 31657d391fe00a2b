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

std::optional<horloge::Instant> lire_date_iso(std::string_view texte) {
    int annee, mois, jour, heure, minute, seconde;
    if (texte.size() < 19 || texte[4] != '-' || texte[7] != '-' || texte[10] != 'T' ||
        texte[13] != ':' || texte[16] != ':')
        return std::nullopt;
    if (!chiffres(texte, 0, 4, annee) || !chiffres(texte, 5, 2, mois) ||
        !chiffres(texte, 8, 2, jour) || !chiffres(texte, 11, 2, heure) ||
        !chiffres(texte, 14, 2, minute) || !chiffres(texte, 17, 2, seconde))
        return std::nullopt;
    if (annee < 1 || mois < 1 || mois > 12 || jour < 1 || jour > jours_du_mois(annee, mois) ||
        heure > 23 || minute > 59 || seconde > 59)
        return std::nullopt;

    std::size_t i = 19;
    long micro = 0;
    if (i < texte.size() && texte[i] == '.') {
        std::size_t debut = ++i;
        while (i < texte.size() && texte[i] >= '0' && texte[i] <= '9') ++i;
        std::size_t n = i - debut;
        if (n == 0 || n > 9) return std::nullopt;
        std::string fraction(texte.substr(debut, n));
        fraction.resize(6, '0');
        micro = std::stol(fraction.substr(0, 6));
    }

    std::optional<long> decalage;
    if (i < texte.size()) {
        if (texte[i] == 'Z' && i + 1 == texte.size()) {
            decalage = 0;
        } else if ((texte[i] == '+' || texte[i] == '-') && i + 6 == texte.size() &&
                   texte[i + 3] == ':') {
            int h, m;
            if (!chiffres(texte, i + 1, 2, h) || !chiffres(texte, i + 4, 2, m) || h > 23 || m > 59)
                return std::nullopt;
            decalage = (h * 3600L + m * 60L) * (texte[i] == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }

    std::tm champs = heure_civile(annee, mois, jour, heure, minute, seconde);
    std::time_t secondes;
    if (decalage) {
        // Jours depuis 1970 par la formule civile, puis l'heure moins le décalage.
        int a = annee - (mois <= 2 ? 1 : 0);
        long ere = (a >= 0 ? a : a - 399) / 400;
        long annee_ere = a - ere * 400;
        long jour_annee = (153 * (mois + (mois > 2 ? -3 : 9)) + 2) / 5 + jour - 1;
        long jour_ere = annee_ere * 365 + annee_ere / 4 - annee_ere / 100 + jour_annee;
        long jours = ere * 146097 + jour_ere - 719468;
        secondes = static_cast<std::time_t>(jours * 86400L + heure * 3600L + minute * 60L +
                                            seconde - *decalage);
    } else {
        secondes = plateforme::depuis_heure_locale(champs);
    }
    if (!representable(secondes)) return std::nullopt;
    return horloge::Instant(std::chrono::seconds(secondes)) + std::chrono::microseconds(micro);
}

std::optional<std::string> ecrire_date_telle_quelle(std::string_view texte, const char* format) {
    if (!lire_date_iso(texte)) return std::nullopt;
    int annee, mois, jour, heure, minute, seconde;
    chiffres(texte, 0, 4, annee);
    chiffres(texte, 5, 2, mois);
    chiffres(texte, 8, 2, jour);
    chiffres(texte, 11, 2, heure);
    chiffres(texte, 14, 2, minute);
    chiffres(texte, 17, 2, seconde);
    std::tm champs = heure_civile(annee, mois, jour, heure, minute, seconde);
    char tampon[128];
    std::size_t n = std::strftime(tampon, sizeof tampon, format, &champs);
    return std::string(tampon, n);
}

}  // namespace tessilombe::commun
