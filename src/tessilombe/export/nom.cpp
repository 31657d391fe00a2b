// Nom de fichier d'une carte exportée. La date vient du tirage telle qu'elle est écrite, sans
// conversion de fuseau : le nom reste celui que la page a montré.
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/export.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::export_ {

namespace {

bool a_remplacer(char32_t c) {
    if (c < 0x20 || unicode::espace_blanc(c)) return true;
    switch (c) {
        case '\'':
        case 0x2019:
        case 0x2018:
        case '`':
        case 0xB4:
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

std::u32string sans_soulignes_aux_bouts(std::u32string texte) {
    auto debut = texte.find_first_not_of(U'_');
    if (debut == std::u32string::npos) return {};
    return texte.substr(debut, texte.find_last_not_of(U'_') - debut + 1);
}

}  // namespace

std::string nettoyer_titre(std::string_view titre) {
    std::u32string nettoye;
    bool dans_une_suite = false;  // une suite de caractères remplacés ne donne qu'un « _ »
    for (char32_t c : unicode::decoder(titre)) {
        if (!a_remplacer(c))
            nettoye += c;
        else if (!dans_une_suite)
            nettoye += U'_';
        dans_une_suite = a_remplacer(c);
    }
    nettoye = sans_soulignes_aux_bouts(std::move(nettoye));
    if (nettoye.size() > 100) nettoye.resize(100);
    nettoye = sans_soulignes_aux_bouts(std::move(nettoye));
    return nettoye.empty() ? "article" : unicode::encoder(nettoye);
}

std::string nom_fichier(const Carte& art) {
    constexpr const char* FORMAT = "%d%m%Y%H%M%S";
    // L'heure de la machine (et le verrou du fuseau qu'elle prend) seulement à défaut de date.
    auto date = commun::ecrire_date_telle_quelle(art.tire_le, FORMAT);
    if (!date) date = commun::date_locale(horloge::maintenant(), FORMAT);
    return config::symbole(art.rarete) + "_" + nettoyer_titre(art.titre) + "_" + *date;
}

}  // namespace tessilombe::export_
