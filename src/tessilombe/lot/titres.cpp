// Lecture d'un fichier de titres : le texte coupé en lignes, chaque ligne nettoyée en un titre
// (ou une adresse d'article de Wikipédia ramenée à son titre), les doublons écartés par leur
// clé, et l'essai à blanc qui dit ce qu'une importation de ce fichier ferait.
//
// Une ligne qui ne donne aucun titre n'est jamais une erreur : elle compte parmi les invalides,
// y compris une adresse mal formée et un titre dont la clé dépasserait la colonne des titres. Le
// fichier entier n'est refusé que pour sa forme ou ses limites. Tout est pur, sauf la lecture
// des titres possédés, qui ne fait que lire.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::lot {

namespace {

constexpr std::u32string_view INTERDITS = U"<>[]{}|";
constexpr std::string_view SUFFIXE_HOTE = ".wikipedia.org";
constexpr std::string_view PREFIXE_CHEMIN = "/wiki/";

bool fin_de_ligne(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case U'\x1c':
        case U'\x1d':
        case U'\x1e':
        case U'\x85':
        case U'\u2028':
        case U'\u2029':
            return true;
        default:
            return false;
    }
}

// Les lignes du texte, sans leurs fins ; CR LF est une seule fin, la dernière fin n'ouvre pas de
// ligne.
std::vector<std::string_view> couper_lignes(std::string_view texte) {
    std::vector<std::string_view> lignes;
    std::size_t debut = 0;
    std::size_t position = 0;
    while (position < texte.size()) {
        std::size_t avant = position;
        char32_t c = unicode::point_suivant(texte, position);
        if (!fin_de_ligne(c)) continue;
        lignes.push_back(texte.substr(debut, avant - debut));
        if (c == U'\r' && position < texte.size() && texte[position] == '\n') ++position;
        debut = position;
    }
    if (debut < texte.size()) lignes.push_back(texte.substr(debut));
    return lignes;
}

bool commence_sans_casse(std::u32string_view texte, std::string_view prefixe) {
    if (texte.size() < prefixe.size()) return false;
    for (std::size_t i = 0; i < prefixe.size(); ++i) {
        char32_t c = texte[i];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != static_cast<unsigned char>(prefixe[i])) return false;
    }
    return true;
}

// Le titre d'une adresse d'article de Wikipédia (toute langue, version mobile comprise), ou rien :
// autre hôte, domaine nu, chemin hors de « /wiki/ », ou autorité que le découpage refuse (crochet
// seul, hôte entre crochets, qui ne peut pas être un hôte de Wikipédia).
std::optional<std::string> titre_d_adresse(const std::string& adresse) {
    std::size_t debut = adresse.find("//") + 2;
    std::size_t fin_autorite = adresse.find_first_of("/?#", debut);
    if (fin_autorite == std::string::npos) fin_autorite = adresse.size();
    std::string autorite = adresse.substr(debut, fin_autorite - debut);
    if (std::size_t arobase = autorite.rfind('@'); arobase != std::string::npos)
        autorite.erase(0, arobase + 1);
    if (autorite.find_first_of("[]") != std::string::npos) return std::nullopt;
    std::string hote = unicode::minuscules(autorite.substr(0, autorite.find(':')));
    if (hote.size() <= SUFFIXE_HOTE.size() || !hote.ends_with(SUFFIXE_HOTE)) return std::nullopt;
    std::size_t fin_chemin = adresse.find_first_of("?#", fin_autorite);
    if (fin_chemin == std::string::npos) fin_chemin = adresse.size();
    std::string_view chemin =
        std::string_view(adresse).substr(fin_autorite, fin_chemin - fin_autorite);
    if (!chemin.starts_with(PREFIXE_CHEMIN)) return std::nullopt;
    return commun::decoder_pourcent(chemin.substr(PREFIXE_CHEMIN.size()));
}

std::u32string rogner32(std::u32string_view texte) {
    auto blanc = [](char32_t c) { return unicode::espace_blanc(c); };
    auto debut = std::find_if_not(texte.begin(), texte.end(), blanc);
    auto fin = std::find_if_not(texte.rbegin(), texte.rend(), blanc).base();
    return debut < fin ? std::u32string(debut, fin) : std::u32string();
}

}  // namespace

std::string cle_du_titre(std::string_view titre) {
    if (titre.empty()) return {};
    std::size_t position = 0;
    char32_t premier = unicode::point_suivant(titre, position);
    return unicode::majuscules(unicode::encoder(premier)) + std::string(titre.substr(position));
}

std::optional<std::string> nettoyer_ligne(std::string_view ligne) {
    std::u32string points;
    for (char32_t c : unicode::decoder(ligne)) {
        if (c == U'\uFEFF' || c == U'\u200B') continue;
        if (c == U'\u00A0' || c <= U'\x1f' || c == U'\x7f') c = U' ';
        points += c;
    }
    points = rogner32(points);
    if (points.empty()) return std::nullopt;

    std::string texte = unicode::encoder(points);
    if (commence_sans_casse(points, "http://") || commence_sans_casse(points, "https://")) {
        auto titre = titre_d_adresse(texte);
        if (!titre) return std::nullopt;
        texte = std::move(*titre);
    }
    texte = texte.substr(0, texte.find('#'));
    std::replace(texte.begin(), texte.end(), '_', ' ');
    texte = unicode::resserrer(texte);

    if (texte.empty()) return std::nullopt;
    // La limite vaut pour la clé rangée en base : une capitale plus longue (« ß ») compte.
    if (unicode::nombre_de_points(cle_du_titre(texte)) > LONGUEUR_TITRE_MAX) return std::nullopt;
    for (char32_t c : unicode::decoder(texte))
        if (INTERDITS.find(c) != std::u32string_view::npos) return std::nullopt;
    return texte;
}

TitresLus lire_titres(const Json& texte) {
    if (!texte.is_string()) throw LotImpossible("le fichier n'est pas un texte");
    const std::string& contenu = texte.get_ref<const std::string&>();
    if (contenu.size() > MAX_OCTETS)
        throw LotImpossible("le fichier est trop gros (plus de " +
                            std::to_string(MAX_OCTETS / 1000000) + " Mo)");
    std::vector<std::string_view> lignes = couper_lignes(contenu);
    if (lignes.size() > MAX_LIGNES)
        throw LotImpossible("le fichier a trop de lignes (plus de " + std::to_string(MAX_LIGNES) +
                            ")");

    TitresLus lus;
    lus.compteurs.lignes = static_cast<std::int64_t>(lignes.size());
    std::unordered_set<std::string> vues;
    for (std::string_view ligne : lignes) {
        if (unicode::rogner(ligne).empty()) {
            ++lus.compteurs.vides;
            continue;
        }
        std::optional<std::string> titre = nettoyer_ligne(ligne);
        if (!titre) {
            ++lus.compteurs.invalides;
            continue;
        }
        std::string cle = cle_du_titre(*titre);
        if (!vues.insert(cle).second) {
            ++lus.compteurs.doublons;
            continue;
        }
        lus.titres.push_back(std::move(cle));
    }
    if (lus.titres.size() > MAX_TITRES)
        throw LotImpossible("trop de titres distincts (" + std::to_string(lus.titres.size()) +
                            " ; " + std::to_string(MAX_TITRES) +
                            " au plus par importation) : coupe ton fichier en plusieurs");
    return lus;
}

std::unordered_set<std::string> titres_possedes(base::Connexion& conn) {
    std::unordered_set<std::string> titres;
    base::Requete requete =
        conn.preparer("SELECT titre FROM cartes WHERE supprime_le IS NULL AND personnalisee = 0");
    while (requete.avancer()) titres.insert(requete.texte(0));
    return titres;
}

std::pair<std::int64_t, horloge::Secondes> duree_estimee(std::int64_t nb_titres,
                                                         std::optional<horloge::Secondes> pause) {
    using horloge::Secondes;
    std::int64_t requetes = (std::max<std::int64_t>(nb_titres, 0) + TAILLE_LOT - 1) / TAILLE_LOT;
    const Secondes p =
        std::max(pause.value_or(Secondes(config::LOT_PAUSE())), Secondes(config::PAUSE()));
    const Secondes cycle = p + Secondes(wikipedia::latence());
    return {requetes, static_cast<double>(requetes) * cycle};
}

Json analyser(const Json& texte, bool ignorer_possedes) {
    TitresLus lus = lire_titres(texte);
    std::unordered_set<std::string> possedes;
    {
        base::Connexion conn = base::connexion_rapide();
        possedes = titres_possedes(conn);
    }
    auto deja = static_cast<std::int64_t>(
        std::count_if(lus.titres.begin(), lus.titres.end(),
                      [&](const std::string& t) { return possedes.contains(t); }));
    auto titres = static_cast<std::int64_t>(lus.titres.size());
    std::int64_t a_importer = ignorer_possedes ? titres - deja : titres;
    auto [requetes, secondes] = duree_estimee(a_importer);
    Json exemples = Json::array();
    for (std::size_t i = 0; i < lus.titres.size() && i < 5; ++i) exemples.push_back(lus.titres[i]);
    return Json{{"ok", true},
                {"lignes", lus.compteurs.lignes},
                {"vides", lus.compteurs.vides},
                {"invalides", lus.compteurs.invalides},
                {"doublons", lus.compteurs.doublons},
                {"titres", titres},
                {"deja_possedes", deja},
                {"a_importer", a_importer},
                {"requetes", requetes},
                {"secondes", commun::entier_arrondi_pair(secondes.count())},
                {"taille_lot", TAILLE_LOT},
                {"pause", std::max(config::LOT_PAUSE(), config::PAUSE())},
                {"exemples", exemples}};
}

}  // namespace tessilombe::lot
