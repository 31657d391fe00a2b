// Lignes des requêtes du navigateur : une ligne HUMAIN (ERREUR pour un statut de 500 ou plus)
// par action de l'utilisateur. Les suivis automatiques des pages et les fichiers n'en ont pas,
// sauf en cas d'échec ; les valeurs dont le nom paraît privé deviennent « ••• », les longues
// valeurs leur taille, et les champs de la connexion, du Hall et de l'import d'une sauvegarde
// sont seulement comptés. Rien n'est lu ni formaté tant que le journal est éteint.
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/journal/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::journal {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> PAS_DE_DETAIL = {"/connexion", "/api/hall/",
                                                           "/api/sauvegardes/importer"};
constexpr std::array<std::string_view, 10> BRUYANTS = {
    "/api/journal/", "/api/lot/etat", "/api/reserve", "/api/cartes/stats", "/image/",
    "/fullart/",     "/son",          "/logo",        "/favicon",          "/static/"};
constexpr std::string_view MASQUE = "•••";
constexpr std::size_t TEXTE_MAX = 60;
constexpr std::size_t LISTE_MAX = 6;
constexpr std::size_t REGLAGES_MAX = 40;
constexpr std::size_t RESUME_MAX = 500;

bool commence_par_un(std::string_view texte, const auto& prefixes) {
    for (std::string_view prefixe : prefixes)
        if (texte.starts_with(prefixe)) return true;
    return false;
}

// Le motif des noms privés, compilé une fois ; insensible à la casse selon Unicode.
class MotifSensible {
  public:
    MotifSensible() {
        static constexpr char MOTIF[] =
            "(code|mot_?de_?passe|password|jeton|token|secret|cle|contact|invitation|identite|"
            "pseudo_prive)";
        int erreur = 0;
        PCRE2_SIZE position = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(MOTIF), PCRE2_ZERO_TERMINATED,
                              PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF,
                              &erreur, &position, nullptr);
    }
    ~MotifSensible() { pcre2_code_free(code_); }
    MotifSensible(const MotifSensible&) = delete;
    MotifSensible& operator=(const MotifSensible&) = delete;

    bool trouve_dans(std::string_view texte) const {
        // Sans motif compilé, tout nom est tenu pour privé : mieux vaut masquer trop.
        if (!code_) return true;
        std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> donnees(
            pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
        if (!donnees) return true;
        int resultat = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(texte.data()), texte.size(),
                                   0, 0, donnees.get(), nullptr);
        // Une erreur de recherche compte aussi comme un nom privé.
        return resultat != PCRE2_ERROR_NOMATCH;
    }

  private:
    pcre2_code* code_ = nullptr;
};

std::string texte_reel(double valeur) {
    if (std::isnan(valeur)) return "nan";
    if (std::isinf(valeur)) return valeur > 0 ? "inf" : "-inf";
    return commun::reel_court(valeur);
}

// Texte de null, d'un booléen ou d'un nombre.
std::string texte_scalaire(const ojson& v) {
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return texte_reel(v.get<double>());
}

bool imprimable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// Ajoute `brut` échappé à `sortie` (voir `interne::echappe`) ; le délimiteur d'un texte cité,
// s'il y en a un, est précédé d'une barre oblique inversée.
void ajouter_echappe(std::string& sortie, std::string_view brut, char delimiteur = 0) {
    const auto* octets = reinterpret_cast<const std::uint8_t*>(brut.data());
    const auto n = static_cast<std::int64_t>(brut.size());
    std::int64_t i = 0;
    char code[16];
    while (i < n) {
        std::int64_t debut = i;
        UChar32 c;
        U8_NEXT(octets, i, n, c);
        if (c < 0) {
            for (std::int64_t k = debut; k < i; ++k) {
                std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(octets[k]));
                sortie += code;
            }
        } else if (c == '\\' || (delimiteur && c == delimiteur)) {
            sortie += '\\';
            sortie += static_cast<char>(c);
        } else if (c == '\t') {
            sortie += "\\t";
        } else if (c == '\n') {
            sortie += "\\n";
        } else if (c == '\r') {
            sortie += "\\r";
        } else if (!imprimable(c)) {
            if (c < 0x100)
                std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(c));
            else if (c < 0x10000)
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            else
                std::snprintf(code, sizeof code, "\\U%08x", static_cast<unsigned>(c));
            sortie += code;
        } else {
            sortie.append(brut, static_cast<std::size_t>(debut),
                          static_cast<std::size_t>(i - debut));
        }
    }
}

// Le texte entre apostrophes (entre guillemets s'il contient une apostrophe et pas de
// guillemet), les caractères non imprimables écrits en échappements.
std::string texte_cite(std::string_view texte) {
    const bool guillemets =
        texte.find('\'') != std::string::npos && texte.find('"') == std::string::npos;
    const char delimiteur = guillemets ? '"' : '\'';
    std::string resultat(1, delimiteur);
    ajouter_echappe(resultat, texte, delimiteur);
    return resultat + delimiteur;
}

// Le court texte qui tient lieu de la valeur d'un champ dans une ligne.
std::string valeur_resumee(std::string_view cle, const ojson& v) {
    if (sensible(cle)) return std::string(MASQUE);
    if (v.is_null() || v.is_boolean() || v.is_number()) return texte_scalaire(v);
    if (v.is_string()) {
        const auto& texte = v.get_ref<const std::string&>();
        std::size_t longueur = unicode::nombre_de_points(texte);
        if (longueur <= TEXTE_MAX) return texte_cite(texte);
        return std::string("<texte de ").append(std::to_string(longueur)).append(" caractères>");
    }
    if (v.is_array()) {
        bool court = v.size() <= LISTE_MAX;
        for (const ojson& element : v)
            court = court && (element.is_number() || element.is_boolean());
        if (!court) return std::string("[").append(std::to_string(v.size())).append(" éléments]");
        std::string resultat = "[";
        for (const ojson& element : v) {
            if (resultat.size() > 1) resultat += ", ";
            resultat += texte_scalaire(element);
        }
        return resultat + "]";
    }
    return std::string("{").append(std::to_string(v.size())).append(" champs}");
}

std::string joindre(const std::vector<std::string>& parties) {
    std::string resultat;
    for (std::size_t i = 0; i < parties.size(); ++i) resultat += (i ? ", " : "") + parties[i];
    return resultat;
}

// " page=3" quand la chaîne de requête porte `nom=` suivi de chiffres, au début ou après « & ».
std::string detail_de_page(std::string_view requete_url, std::string_view nom) {
    std::size_t debut = 0;
    while (debut <= requete_url.size()) {
        std::string_view morceau = requete_url.substr(debut);
        if (morceau.starts_with(nom) && morceau.size() > nom.size() && morceau[nom.size()] == '=') {
            std::string_view reste = morceau.substr(nom.size() + 1);
            std::size_t chiffres = 0;
            while (chiffres < reste.size() && reste[chiffres] >= '0' && reste[chiffres] <= '9')
                ++chiffres;
            if (chiffres > 0)
                return std::string(" ").append(nom).append("=").append(reste.substr(0, chiffres));
        }
        std::size_t esperluette = requete_url.find('&', debut);
        if (esperluette == std::string_view::npos) break;
        debut = esperluette + 1;
    }
    return {};
}

}  // namespace

bool sensible(std::string_view cle) {
    static const MotifSensible motif;
    return motif.trouve_dans(cle);
}

namespace interne {

std::string echappe(std::string_view brut) {
    std::string resultat;
    resultat.reserve(brut.size());
    ajouter_echappe(resultat, brut);
    return resultat;
}

std::string masquer_chaine_de_requete(std::string_view adresse) {
    std::size_t question = adresse.find('?');
    if (question == std::string_view::npos) return std::string(adresse);
    std::string resultat(adresse.substr(0, question + 1));
    std::string_view requete = adresse.substr(question + 1);
    while (true) {
        std::size_t fin = requete.find('&');
        std::string_view paire = requete.substr(0, fin);
        std::size_t egal = paire.find('=');
        if (egal != std::string_view::npos && sensible(paire.substr(0, egal)))
            resultat += std::string(paire.substr(0, egal + 1)) + std::string(MASQUE);
        else
            resultat += paire;
        if (fin == std::string_view::npos) break;
        resultat += '&';
        requete.remove_prefix(fin + 1);
    }
    return resultat;
}

}  // namespace interne

bool bruyant(std::string_view methode, std::string_view chemin_url, std::string_view type_contenu,
             int statut) {
    if (statut >= 400) return chemin_url.starts_with("/api/journal/");
    if (commence_par_un(chemin_url, BRUYANTS)) return true;
    return methode == "GET" && !type_contenu.starts_with("text/html");
}

std::string resumer_parametres(std::string_view chemin_url, const ojson* demande) {
    if (!demande || !demande->is_object() || demande->empty()) return {};
    if (commence_par_un(chemin_url, PAS_DE_DETAIL))
        return std::to_string(demande->size()) + " champ(s)";
    std::vector<std::string> parties;
    for (const auto& [nom, valeur] : demande->items()) {
        if (nom == "valeurs" && valeur.is_object()) {
            std::vector<std::string> reglages;
            for (const auto& [reglage, v] : valeur.items()) {
                if (reglages.size() == REGLAGES_MAX) break;
                reglages.push_back(interne::echappe(reglage) + "=" + valeur_resumee(reglage, v));
            }
            parties.push_back("réglages : " + joindre(reglages));
        } else {
            parties.push_back(interne::echappe(nom) + "=" + valeur_resumee(nom, valeur));
        }
    }
    std::string resultat = joindre(parties);
    return std::string(unicode::premiers_points(resultat, RESUME_MAX));
}

void requete(std::string_view methode, std::string_view chemin_url, int statut, Millisecondes duree,
             std::string_view type_contenu, const ojson* demande,
             std::string_view requete_url) noexcept {
    if (!actif()) return;
    try {
        if (bruyant(methode, chemin_url, type_contenu, statut)) return;
        // Le chemin et la méthode viennent du navigateur, ou de n'importe qui en mode réseau.
        const std::string chemin = interne::echappe(chemin_url);
        std::string texte;
        if (methode == "GET") {
            std::string detail =
                detail_de_page(requete_url, "page") + detail_de_page(requete_url, "nouveau");
            texte =
                statut < 400 ? "Page " + chemin + detail + " affichée" : "GET " + chemin + detail;
        } else {
            texte = "Action " + interne::echappe(methode) + " " + chemin;
            std::string champs = resumer_parametres(chemin_url, demande);
            if (!champs.empty()) texte += " {" + champs + "}";
        }
        texte += interne::fin_de_ligne(statut, duree);
        ecrire(statut >= 500 ? "ERREUR" : "HUMAIN", texte);
    } catch (...) {
        // Le serveur ignore déjà tout échec de cet appel ; rien ne doit lui parvenir.
    }
}

}  // namespace tessilombe::journal
