// Le cadre commun des pages : remplissage des modèles à « $ », lecture des fichiers de modèles et
// de scripts, et les trois ajouts d'une page entière (attributs de disposition, nom de la page,
// icône et scripts de disposition en tête). Chaque ajout ne touche que la première occurrence de
// son ancre ; une ancre absente laisse simplement l'ajout de côté.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages.hpp"
#include "tessilombe/config/reglages_apparence.hpp"
#include "tessilombe/config/reglages_disposition.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/favicon.hpp"
#include "tessilombe/identite.hpp"
#include "tessilombe/logo.hpp"
#include "tessilombe/rendu.hpp"
#include "tessilombe/rendu/interne.hpp"
#include "tessilombe/serveur.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::rendu {

namespace {

bool debut_de_cle(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool suite_de_cle(char c) {
    return debut_de_cle(c) || (c >= '0' && c <= '9');
}

// Ligne et colonne (à partir de 1, colonne en caractères) de l'octet `position`.
std::string position_texte(std::string_view texte, std::size_t position) {
    std::size_t ligne = 1;
    std::size_t debut_ligne = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (texte[i] == '\n') {
            ++ligne;
            debut_ligne = i + 1;
        }
    }
    std::size_t colonne =
        unicode::nombre_de_points(texte.substr(debut_ligne, position - debut_ligne)) + 1;
    return "ligne " + std::to_string(ligne) + ", colonne " + std::to_string(colonne);
}

const Valeur& valeur_de(std::string_view cle, const Valeurs& valeurs, const Valeurs& nommees) {
    if (auto it = nommees.find(cle); it != nommees.end()) return it->second;
    if (auto it = valeurs.find(cle); it != valeurs.end()) return it->second;
    throw ErreurModele("modèle : aucune valeur pour la clé « " + std::string(cle) + " »");
}

void ecrire_valeur(std::string& sortie, std::string_view cle, const Valeurs& valeurs,
                   const Valeurs& nommees, const Ecrivains& ecrivains) {
    if (auto it = ecrivains.find(cle); it != ecrivains.end()) return it->second.ecrire(sortie);
    const Valeur& valeur = valeur_de(cle, valeurs, nommees);
    if (valeur.drapeau())
        throw ErreurModele("modèle : la clé « " + std::string(cle) +
                           " » est un drapeau, elle n'ouvre qu'une section");
    sortie += valeur.html();
}

// Le texte entre guillemets d'un attribut de disposition, échappé.
std::string attribut(std::string_view nom, std::string_view valeur) {
    std::string texte(" ");
    texte.append(nom).append("=\"").append(echapper(valeur)).append("\"");
    return texte;
}

// Une seule réservation pour toute la sortie : le modèle, chaque valeur une fois et la place des
// ajouts d'une page entière. Une page de la collection pèse près d'un mégaoctet ; la laisser
// grandir la recopiait à chaque doublement.
constexpr std::size_t MARGE_AJOUTS = 16 * 1024;

std::size_t taille_des(const Valeurs& valeurs) {
    std::size_t taille = 0;
    for (const auto& [cle, valeur] : valeurs) taille += valeur.html().size();
    return taille;
}

std::size_t taille_des(const Ecrivains& ecrivains) {
    std::size_t taille = 0;
    for (const auto& [cle, ecrivain] : ecrivains) taille += ecrivain.taille;
    return taille;
}

// Un texte à glisser à une position de la page.
struct Insertion {
    std::size_t position;
    std::string texte;
};

std::optional<Insertion> titre_de_page(std::string_view page);

// Les insertions faites en un seul passage, de la fin vers le début : chaque morceau de la page ne
// se déplace qu'une fois, dans la place que la réservation avait prévue pour les ajouts.
void inserer(std::string& page, std::vector<Insertion> ajouts) {
    std::stable_sort(ajouts.begin(), ajouts.end(), [](const Insertion& a, const Insertion& b) {
        return a.position < b.position;
    });
    std::size_t decalage = 0;
    for (const Insertion& ajout : ajouts) decalage += ajout.texte.size();
    std::size_t fin = page.size();
    page.resize(fin + decalage);
    char* octets = page.data();
    for (auto ajout = ajouts.rbegin(); ajout != ajouts.rend(); ++ajout) {
        std::memmove(octets + ajout->position + decalage, octets + ajout->position,
                     fin - ajout->position);
        decalage -= ajout->texte.size();
        std::memcpy(octets + ajout->position + decalage, ajout->texte.data(), ajout->texte.size());
        fin = ajout->position;
    }
}

}  // namespace

Valeur::Valeur(std::string_view texte) : rendu_(echapper(texte)) {}

Modele::Modele(std::string texte) : texte_(std::move(texte)) {
    const std::string_view t = texte_;
    std::vector<std::size_t> ouvertes;  // les sections ouvertes, par leur morceau
    auto cle_de = [&](std::size_t m) { return t.substr(morceaux_[m].debut, morceaux_[m].taille); };
    auto texte_tel_quel = [&](std::size_t debut, std::size_t fin) {
        if (fin > debut) morceaux_.push_back({Genre::Texte, debut, fin - debut, 0, debut});
    };
    std::size_t i = 0;
    while (i < t.size()) {
        auto dollar = t.find('$', i);
        if (dollar == std::string_view::npos) {
            texte_tel_quel(i, t.size());
            break;
        }
        texte_tel_quel(i, dollar);
        std::size_t j = dollar + 1;
        if (j < t.size() && t[j] == '$') {
            morceaux_.push_back({Genre::Texte, j, 1, 0, dollar});
            i = j + 1;
            continue;
        }
        bool accolade = j < t.size() && t[j] == '{';
        char marque = accolade && j + 1 < t.size() ? t[j + 1] : '\0';
        bool section = marque == '#' || marque == '^' || marque == '/';
        std::size_t debut = accolade ? j + 1 + section : j;
        std::size_t fin = debut;
        if (fin < t.size() && debut_de_cle(t[fin])) {
            ++fin;
            while (fin < t.size() && suite_de_cle(t[fin])) ++fin;
        }
        bool valide = fin > debut && (!accolade || (fin < t.size() && t[fin] == '}'));
        if (!valide) {
            faute_ = "modèle : « $ » isolé, " + position_texte(t, dollar);
            return;
        }
        const std::string_view cle = t.substr(debut, fin - debut);
        i = accolade ? fin + 1 : fin;
        if (marque == '/') {
            if (ouvertes.empty() || cle_de(ouvertes.back()) != cle) {
                faute_ = "modèle : fin de la section « " + std::string(cle) +
                         " » sans son début, " + position_texte(t, dollar);
                return;
            }
            morceaux_.push_back({Genre::Fin, debut, cle.size(), 0, dollar});
            morceaux_[ouvertes.back()].apres = morceaux_.size();
            ouvertes.pop_back();
        } else {
            Genre genre = marque == '#' ? Genre::Si : marque == '^' ? Genre::SiNon : Genre::Cle;
            if (genre != Genre::Cle) ouvertes.push_back(morceaux_.size());
            morceaux_.push_back({genre, debut, cle.size(), 0, dollar});
        }
    }
    if (!ouvertes.empty())
        faute_ = "modèle : la section « " + std::string(cle_de(ouvertes.back())) +
                 " » n'est pas fermée, " + position_texte(t, morceaux_[ouvertes.back()].position);
}

std::string Modele::remplir(const Valeurs& valeurs, const Valeurs& nommees,
                            const Ecrivains& ecrivains) const {
    if (!faute_.empty()) throw ErreurModele(faute_);
    std::string sortie;
    sortie.reserve(texte_.size() + taille_des(valeurs) + taille_des(nommees) +
                   taille_des(ecrivains) + MARGE_AJOUTS);
    const std::string_view texte = texte_;
    for (std::size_t m = 0; m < morceaux_.size();) {
        const Morceau& morceau = morceaux_[m];
        const std::string_view cle = texte.substr(morceau.debut, morceau.taille);
        switch (morceau.genre) {
            case Genre::Texte:
                sortie.append(cle);
                break;
            case Genre::Cle:
                ecrire_valeur(sortie, cle, valeurs, nommees, ecrivains);
                break;
            case Genre::Si:
            case Genre::SiNon: {
                auto drapeau = valeur_de(cle, valeurs, nommees).drapeau();
                if (!drapeau)
                    throw ErreurModele("modèle : la section « " + std::string(cle) +
                                       " » attend un drapeau, " +
                                       position_texte(texte, morceau.position));
                // Une section cachée est sautée entière : rien n'y est cherché.
                if (*drapeau != (morceau.genre == Genre::Si)) {
                    m = morceau.apres;
                    continue;
                }
                break;
            }
            case Genre::Fin:
                break;
        }
        ++m;
    }
    return sortie;
}

std::string Page::remplir(const Valeurs& valeurs, const Valeurs& nommees,
                          const Ecrivains& ecrivains) const {
    std::string page = Modele::remplir(valeurs, nommees, ecrivains);
    // L'accueil du lancement est pris par la première page remplie, même quand le réglage ne le
    // montre pas : il ne revient pas plus tard dans le même lancement.
    Accueil accueil =
        identite::prendre_accueil() && config::ACCUEIL_AFFICHER() ? Accueil::Oui : Accueil::Non;
    // Lue une fois : l'attribut et le script de la fenêtre de l'importation s'accordent.
    const bool importation = serveur::importation_en_cours();
    // Quatre ajouts, chacun après la première occurrence de son ancre dans la page remplie (les
    // scripts appelés : avant la dernière fin du corps ; aucun ne contient l'ancre d'un autre) :
    // la page ne se décale qu'une fois pour tous.
    std::vector<Insertion> ajouts;
    constexpr std::string_view HTML = "<html lang=\"fr\"";
    if (auto html = page.find(HTML); html != std::string::npos)
        ajouts.push_back({html + HTML.size(),
                          std::string(" ").append(attributs_disposition(accueil, importation))});
    if (auto titre = titre_de_page(page)) ajouts.push_back(std::move(*titre));
    constexpr std::string_view TETE = "<head>";
    if (auto tete = page.find(TETE); tete != std::string::npos)
        ajouts.push_back({tete + TETE.size(), std::string("\n")
                                                  .append(favicon::lien_html())
                                                  .append("<script>")
                                                  .append(SCRIPT_MOBILE)
                                                  .append(SCRIPT_ECHELLE)
                                                  .append("</script>")});
    std::vector<std::string_view> appeles;
    if (accueil == Accueil::Oui) appeles.push_back("accueil.js");
    if (importation || lot_ == FenetreLot::Toujours) appeles.push_back("lot.js");
    constexpr std::string_view FIN_CORPS = "</body>";
    if (auto fin = page.rfind(FIN_CORPS); fin != std::string::npos && !appeles.empty()) {
        std::string scripts = "<script>\n";
        for (std::string_view nom : appeles)
            scripts.append(lire(config::dossiers()->DOSSIER_STATIC, nom)).append("\n");
        ajouts.push_back({fin, scripts.append("</script>\n")});
    }
    inserer(page, std::move(ajouts));
    return page;
}

namespace {

// Le texte du fichier tel que `lire` le rend, lu sur le disque.
std::string lire_du_disque(const std::filesystem::path& chemin) {
    std::ifstream fichier(chemin, std::ios::binary);
    if (!fichier)
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "lecture de " + plateforme::texte_utf8(chemin));
    std::ostringstream contenu;
    contenu << fichier.rdbuf();
    if (fichier.bad())
        throw std::system_error(EIO, std::generic_category(),
                                "lecture de " + plateforme::texte_utf8(chemin));
    std::string brut = std::move(contenu).str();
    if (!unicode::utf8_valide(brut))
        throw ErreurModele(plateforme::texte_utf8(chemin) + " n'est pas un texte UTF-8 valide");
    if (brut.find('\r') == std::string::npos) return brut;
    std::string texte;
    texte.reserve(brut.size());
    for (std::size_t i = 0; i < brut.size(); ++i) {
        if (brut[i] == '\r') {
            texte += '\n';
            if (i + 1 < brut.size() && brut[i + 1] == '\n') ++i;
        } else {
            texte += brut[i];
        }
    }
    return texte;
}

// Les fichiers déjà lus, avec la date et la taille qu'ils avaient : un fichier qui n'a changé ni
// de date ni de taille n'est pas relu. Une date trop proche de la lecture ne prouve rien (elle
// avance par pas de quelques millisecondes, et un fichier récrit dans le même pas garderait la
// même) : un tel fichier est relu à chaque fois, jusqu'à ce que sa date soit assez ancienne.
struct FichierLu {
    std::filesystem::file_time_type date;
    std::uintmax_t taille = 0;
    std::shared_ptr<const std::string> texte;
};
constexpr auto RECUL_DES_DATES = std::chrono::seconds(2);
constexpr std::size_t FICHIERS_GARDES = 256;

std::shared_mutex verrou_lus;  // couvre `lus`
// Par chemin, et non par son texte étroit, qui perdrait sous Windows les noms hors de la page de
// code du système.
std::map<std::filesystem::path, FichierLu> lus;

}  // namespace

std::string lire(const std::filesystem::path& dossier, std::string_view nom) {
    const std::filesystem::path chemin = dossier / plateforme::chemin_utf8(nom);
    const auto avant = std::filesystem::file_time_type::clock::now();
    std::error_code erreur;
    const auto date = std::filesystem::last_write_time(chemin, erreur);
    const auto taille = erreur ? 0 : std::filesystem::file_size(chemin, erreur);
    if (!erreur) {
        std::shared_lock garde(verrou_lus);
        if (auto lu = lus.find(chemin);
            lu != lus.end() && lu->second.date == date && lu->second.taille == taille)
            return *lu->second.texte;
    }
    std::string texte = lire_du_disque(chemin);
    if (!erreur && avant - date > RECUL_DES_DATES) {
        std::unique_lock garde(verrou_lus);
        if (lus.size() >= FICHIERS_GARDES) lus.clear();
        lus[chemin] = {date, taille, std::make_shared<const std::string>(texte)};
    }
    return texte;
}

std::string attributs_disposition(Accueil accueil) {
    return attributs_disposition(accueil, serveur::importation_en_cours());
}

std::string attributs_disposition(Accueil accueil, bool importation) {
    std::int64_t flou =
        std::clamp<std::int64_t>(entier_tronque(config::Reglage::FLOU_FORCE), 4, 40);
    std::string texte = "style=\"--flou:" + std::to_string(flou) + "\"";
    texte += attribut("data-mobile", config::MOBILE_MODE());
    texte += attribut("data-mobile-entete", config::MOBILE_ENTETE());
    nlohmann::ordered_json sons = reglages_sons();
    texte += attribut("data-sons", commun::json_ordonne(sons, commun::Separateurs::Serres,
                                                        commun::NonAscii::TelsQuels));
    texte += attribut("data-menu-pos", config::MENU_POSITION());
    texte += attribut("data-menu", config::MENU_STYLE());
    texte += attribut("data-barre", config::BARRE_OUTILS());
    texte += attribut("data-paquet", config::PAQUET_POSITION());
    texte += attribut("data-paquet-survol", config::BOOSTER_SURVOL());
    texte += attribut("data-paquet-repos", config::BOOSTER_REPOS());
    texte += attribut("data-logo-align", config::LOGO_ALIGNEMENT());
    texte += attribut("data-titre-align", config::TITRE_ALIGNEMENT());
    texte += attribut("data-bio-align", config::BIO_ALIGNEMENT());
    texte += attribut("data-infos-align", config::INFOS_ALIGNEMENT());
    texte += attribut("data-accueil", accueil == Accueil::Oui ? "1" : "0");
    texte += " data-demarrage=\"" + identite::DEMARRAGE() + "\"";
    texte += attribut("data-lot", importation ? "1" : "0");
    texte += attribut("data-logo-accueil", logo::source().value_or(""));
    return texte;
}

namespace {

std::optional<Insertion> titre_de_page(std::string_view page) {
    static constexpr std::string_view MAIN = "<main class=\"page ";
    auto debut_main = page.find(MAIN);
    if (debut_main == std::string::npos) return std::nullopt;
    auto debut_classes = debut_main + MAIN.size();
    auto fin_classes = page.find('"', debut_classes);
    if (fin_classes == std::string::npos) return std::nullopt;
    std::string_view classes = page.substr(debut_classes, fin_classes - debut_classes);

    std::optional<std::string_view> nom;
    bool visite = false;
    std::size_t i = 0;
    while (i <= classes.size()) {
        auto fin = std::min(classes.find(' ', i), classes.size());
        std::string_view classe = classes.substr(i, fin - i);
        if (classe == "page--visite") visite = true;
        if (!nom && classe.starts_with("page--")) {
            for (const auto& [suffixe, libelle] : TITRES_DE_PAGE)
                if (classe.substr(6) == suffixe) nom = libelle;
        }
        i = fin + 1;
    }
    if (!nom) return std::nullopt;
    std::string ligne = "<p class=\"entete__page\">" +
                        echapper(visite ? "Hall des collections · collection visitée" : *nom) +
                        "</p>";

    std::size_t insertion = std::string::npos;
    if (auto bio = page.find("<p class=\"entete__bio\""); bio != std::string::npos) {
        auto chevron = page.find('>', bio);
        auto fin = chevron == std::string::npos ? chevron : page.find("</p>", chevron);
        if (fin != std::string::npos) insertion = fin + 4;
    }
    if (insertion == std::string::npos) {
        auto h1 = page.find("</h1>");
        if (h1 == std::string::npos) return std::nullopt;
        insertion = h1 + 5;
    }
    return Insertion{insertion, std::move(ligne)};
}

}  // namespace

std::string ajouter_titre_de_page(std::string page) {
    if (auto titre = titre_de_page(page)) page.insert(titre->position, titre->texte);
    return page;
}

const std::vector<std::pair<std::string_view, std::string_view>> TITRES_DE_PAGE = {
    {"collection", "Collection"}, {"paquets", "Paquets"},
    {"profil", "Profil"},         {"createur", "Créateur de cartes"},
    {"recherche", "Recherche"},   {"config", "Configuration"},
    {"corbeille", "Corbeille"},   {"hall", "Hall des collections"},
};

}  // namespace tessilombe::rendu
