// Le cadre commun des pages : remplissage des modèles à « $ », lecture des fichiers de modèles et
// de scripts, et les clés du cadre d'une page entière (attributs de disposition, nom de la page,
// icône et scripts de disposition en tête, scripts de fin), que le modèle place où il veut ; un
// modèle qui n'en nomme pas une s'en passe.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "plateforme/plateforme.hpp"
#include "tessilombe/commun/html.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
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
#include "tessilombe/serveur/politique.hpp"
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

const Valeur& valeur_de(std::string_view cle, const Valeurs& valeurs, const Valeurs& nommees,
                        const Valeurs& cadre) {
    if (auto it = cadre.find(cle); it != cadre.end()) return it->second;
    if (auto it = nommees.find(cle); it != nommees.end()) return it->second;
    if (auto it = valeurs.find(cle); it != valeurs.end()) return it->second;
    throw ErreurModele("modèle : aucune valeur pour la clé « " + std::string(cle) + " »");
}

void ecrire_valeur(std::string& sortie, std::string_view cle, const Valeurs& valeurs,
                   const Valeurs& nommees, const Ecrivains& ecrivains, const Valeurs& cadre) {
    if (!cadre.contains(cle))
        if (auto it = ecrivains.find(cle); it != ecrivains.end()) return it->second.ecrire(sortie);
    const Valeur& valeur = valeur_de(cle, valeurs, nommees, cadre);
    if (valeur.drapeau())
        throw ErreurModele("modèle : la clé « " + std::string(cle) +
                           " » est un drapeau, elle n'ouvre qu'une section");
    sortie += valeur.html();
}

// Le texte entre guillemets d'un attribut de disposition, échappé.
std::string attribut(std::string_view nom, std::string_view valeur) {
    std::string texte(" ");
    texte.append(nom).append("=\"").append(echapper_html(valeur)).append("\"");
    return texte;
}

// Une seule réservation pour toute la sortie : le modèle, chaque valeur une fois (les clés du
// cadre d'une page entière comprises) et une marge. Une page de la collection pèse près d'un
// mégaoctet ; la laisser grandir la recopiait à chaque doublement.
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

}  // namespace

Valeur::Valeur(std::string_view texte) : rendu_(echapper_html(texte)) {}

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

namespace {

// Note la place dans la sortie (de taille `ecrits` avant ce morceau) des repères que couvre le
// morceau qui commence à `position` du modèle et dont le texte tel quel va de `debut` à `fin` ;
// ceux d'avant, passés dans une section cachée, n'ont pas de place.
void noter_reperes(const std::vector<std::size_t>& modele, std::vector<std::size_t>& sortie,
                   std::size_t position, std::size_t debut, std::size_t fin, std::size_t ecrits) {
    while (sortie.size() < modele.size() && modele[sortie.size()] < position)
        sortie.push_back(std::string::npos);
    while (sortie.size() < modele.size() && modele[sortie.size()] < std::max(fin, position + 1)) {
        const std::size_t repere = modele[sortie.size()];
        sortie.push_back(ecrits + (repere > debut ? std::min(repere, fin) - debut : 0));
    }
}

}  // namespace

template <class Ecrire, class Drapeau>
void Modele::parcourir(std::string& sortie, Ecrire&& ecrire, Drapeau&& drapeau,
                       Reperes* reperes) const {
    const std::string_view texte = texte_;
    for (std::size_t m = 0; m < morceaux_.size();) {
        const Morceau& morceau = morceaux_[m];
        const std::string_view cle = texte.substr(morceau.debut, morceau.taille);
        if (reperes) {
            const bool tel_quel = morceau.genre == Genre::Texte;
            noter_reperes(reperes->dans_le_modele, reperes->dans_la_sortie, morceau.position,
                          morceau.debut, tel_quel ? morceau.debut + morceau.taille : 0,
                          sortie.size());
        }
        switch (morceau.genre) {
            case Genre::Texte:
                sortie.append(cle);
                break;
            case Genre::Cle:
                ecrire(cle);
                break;
            case Genre::Si:
            case Genre::SiNon:
                // Une section cachée est sautée entière : rien n'y est cherché.
                if (drapeau(cle, morceau.position) != (morceau.genre == Genre::Si)) {
                    m = morceau.apres;
                    continue;
                }
                break;
            case Genre::Fin:
                break;
        }
        ++m;
    }
    if (reperes) reperes->dans_la_sortie.resize(reperes->dans_le_modele.size(), std::string::npos);
}

std::string Modele::remplir(const Valeurs& valeurs, const Valeurs& nommees,
                            const Ecrivains& ecrivains) const {
    return remplir_avec_cadre(valeurs, nommees, ecrivains, {});
}

std::string Modele::remplir_avec_cadre(const Valeurs& valeurs, const Valeurs& nommees,
                                       const Ecrivains& ecrivains, const Valeurs& cadre,
                                       Reperes* reperes) const {
    if (!faute_.empty()) throw ErreurModele(faute_);
    std::string sortie;
    sortie.reserve(texte_.size() + taille_des(valeurs) + taille_des(nommees) +
                   taille_des(ecrivains) + taille_des(cadre) + MARGE_AJOUTS);
    parcourir(
        sortie,
        [&](std::string_view cle) {
            ecrire_valeur(sortie, cle, valeurs, nommees, ecrivains, cadre);
        },
        [&](std::string_view cle, std::size_t position) {
            auto drapeau = valeur_de(cle, valeurs, nommees, cadre).drapeau();
            if (!drapeau)
                throw ErreurModele("modèle : la section « " + std::string(cle) +
                                   " » attend un drapeau, " + position_texte(texte_, position));
            return *drapeau;
        },
        reperes);
    return sortie;
}

void Modele::remplir_dans(std::string& sortie, const ValeursPlates& valeurs) const {
    if (!faute_.empty()) throw ErreurModele(faute_);
    const std::size_t debut = sortie.size();
    // Une faute se dit par le remplissage ordinaire, qui la trouve au même endroit.
    auto faute = [&] {
        sortie.resize(debut);
        (void)remplir(valeurs.en_valeurs());
        throw ErreurModele("modèle : remplissage impossible");
    };
    using Sorte = ValeursPlates::Sorte;
    std::size_t suivante = 0;
    parcourir(
        sortie,
        [&](std::string_view cle) {
            const auto* valeur = valeurs.trouver(cle, suivante);
            if (!valeur || valeur->sorte == Sorte::Drapeau) faute();
            if (valeur->sorte == Sorte::Texte)
                commun::echapper_html_dans(sortie, valeur->contenu());
            else
                sortie.append(valeur->contenu());
        },
        [&](std::string_view cle, std::size_t) {
            const auto* valeur = valeurs.trouver(cle, suivante);
            if (!valeur || valeur->sorte != Sorte::Drapeau) faute();
            return valeur->garde;
        });
}

namespace {

// Un bloc <script> que le navigateur exécute : ni source à part, ni type de données (un bloc
// JSON se lit, il ne tourne pas).
bool balise_de_script_execute(std::string_view balise) {
    if (balise.find(" src=") != std::string_view::npos) return false;
    auto type = balise.find(" type=\"");
    if (type == std::string_view::npos) return true;
    auto valeur = balise.substr(type + 7);
    return valeur.starts_with("module\"") || valeur.starts_with("text/javascript\"");
}

// Début et fin du texte des blocs <script> exécutés du modèle, par paires.
std::vector<std::size_t> blocs_de_script(std::string_view modele) {
    static constexpr std::string_view OUVERTURE = "<script";
    static constexpr std::string_view FERMETURE = "</script>";
    std::vector<std::size_t> blocs;
    for (auto debut = modele.find(OUVERTURE); debut != std::string_view::npos;
         debut = modele.find(OUVERTURE, debut + 1)) {
        const auto apres_nom = debut + OUVERTURE.size();
        if (apres_nom >= modele.size() || (modele[apres_nom] != '>' && modele[apres_nom] != ' '))
            continue;
        const auto fin_balise = modele.find('>', apres_nom);
        if (fin_balise == std::string_view::npos) break;
        const auto fin = modele.find(FERMETURE, fin_balise);
        if (fin == std::string_view::npos) break;
        if (balise_de_script_execute(modele.substr(debut, fin_balise - debut))) {
            blocs.push_back(fin_balise + 1);
            blocs.push_back(fin);
        }
        debut = fin;
    }
    return blocs;
}

}  // namespace

Page::Page(std::string texte, FenetreLot lot, favicon::Adresse icone)
    : Modele(std::move(texte)), lot_(lot), icone_(icone), scripts_(blocs_de_script(this->texte())) {
    static constexpr std::string_view MAIN = "<main class=\"page ";
    const std::string_view t = this->texte();
    auto debut = t.find(MAIN);
    if (debut == std::string_view::npos) return;
    debut += MAIN.size();
    auto fin = t.find('"', debut);
    if (fin != std::string_view::npos) classes_.emplace(std::string(t.substr(debut, fin - debut)));
}

std::string Page::remplir(const Valeurs& valeurs, const Valeurs& nommees,
                          const Ecrivains& ecrivains) const {
    // L'accueil du lancement est pris par la première page remplie, même quand le réglage ne le
    // montre pas : il ne revient pas plus tard dans le même lancement.
    Accueil accueil =
        identite::prendre_accueil() && config::ACCUEIL_AFFICHER() ? Accueil::Oui : Accueil::Non;
    // Lue une fois : l'attribut et le script de la fenêtre de l'importation s'accordent.
    const bool importation = serveur::importation_en_cours();
    std::vector<std::string_view> appeles;
    if (accueil == Accueil::Oui) appeles.push_back("accueil.js");
    if (importation || lot_ == FenetreLot::Toujours) appeles.push_back("lot.js");
    std::string scripts;
    if (!appeles.empty()) {
        std::string texte = "\n";
        for (std::string_view nom : appeles)
            texte.append(*lire_partage(config::dossiers()->DOSSIER_STATIC, nom)).append("\n");
        serveur::permettre_script(texte);
        scripts = "<script>" + texte + "</script>\n";
    }
    const std::string disposition = std::string(SCRIPT_MOBILE).append(SCRIPT_ECHELLE);
    serveur::permettre_script(disposition);
    // Les clés du cadre sont faites ici de morceaux déjà échappés.
    const Valeurs cadre{
        {"cadre_disposition", Html{attributs_disposition(accueil, importation)}},
        {"cadre_tete", Html{std::string("\n")
                                .append(favicon::lien_html(icone_))
                                .append("<script>")
                                .append(disposition)
                                .append("</script>")}},
        {"cadre_nom_de_page",
         Html{classes_ ? ligne_nom_de_page(classes_->remplir(valeurs, nommees)) : std::string()}},
        {"cadre_scripts", Html{std::move(scripts)}},
    };
    Reperes reperes{scripts_};
    std::string page = remplir_avec_cadre(valeurs, nommees, ecrivains, cadre, &reperes);
    // Les blocs du modèle, remplis : leurs valeurs sont celles que le programme y met (les
    // scripts du site, des textes échappés). Une valeur qui fermerait le bloc plus tôt le
    // couperait de son empreinte : il ne tournerait pas, et ce qui suit non plus.
    const auto& places = reperes.dans_la_sortie;
    for (std::size_t i = 0; i + 1 < places.size(); i += 2)
        if (places[i] != std::string::npos && places[i + 1] != std::string::npos &&
            places[i] <= places[i + 1])
            serveur::permettre_script(
                std::string_view(page).substr(places[i], places[i + 1] - places[i]));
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

// Par chemin, et non par son texte étroit, qui perdrait sous Windows les noms hors de la page de
// code du système. Lu à chaque page, écrit à la première lecture d'un fichier.
commun::SousVerrouPartage<std::map<std::filesystem::path, FichierLu>> lus;

}  // namespace

std::shared_ptr<const std::string> lire_partage(const std::filesystem::path& dossier,
                                                std::string_view nom) {
    const std::filesystem::path chemin = dossier / plateforme::chemin_utf8(nom);
    const auto avant = std::filesystem::file_time_type::clock::now();
    std::error_code erreur;
    const auto date = std::filesystem::last_write_time(chemin, erreur);
    const auto taille = erreur ? 0 : std::filesystem::file_size(chemin, erreur);
    if (!erreur) {
        auto deja = lus.lire([&](const auto& gardes) -> std::shared_ptr<const std::string> {
            auto lu = gardes.find(chemin);
            if (lu == gardes.end() || lu->second.date != date || lu->second.taille != taille)
                return nullptr;
            return lu->second.texte;
        });
        if (deja) return deja;
    }
    auto texte = std::make_shared<const std::string>(lire_du_disque(chemin));
    if (!erreur && avant - date > RECUL_DES_DATES)
        lus.modifier([&](auto& gardes) {
            if (gardes.size() >= FICHIERS_GARDES) gardes.clear();
            gardes[chemin] = {date, taille, texte};
        });
    return texte;
}

std::string lire(const std::filesystem::path& dossier, std::string_view nom) {
    return *lire_partage(dossier, nom);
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

std::string ligne_nom_de_page(std::string_view classes) {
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
    if (!nom) return {};
    return "<p class=\"entete__page\">" +
           echapper_html(visite ? "Hall des collections · collection visitée" : *nom) + "</p>";
}

const std::vector<std::pair<std::string_view, std::string_view>> TITRES_DE_PAGE = {
    {"collection", "Collection"}, {"paquets", "Paquets"},
    {"profil", "Profil"},         {"createur", "Créateur de cartes"},
    {"recherche", "Recherche"},   {"config", "Configuration"},
    {"corbeille", "Corbeille"},   {"hall", "Hall des collections"},
};

}  // namespace tessilombe::rendu
