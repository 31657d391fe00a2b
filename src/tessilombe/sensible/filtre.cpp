// Filtre du contenu sensible. Chaque liste de mots devient une seule expression (une alternance,
// les mots les plus longs d'abord) qui ne trouve que des mots entiers, ou des débuts de mot pour
// un mot fini par « * ». Les deux expressions se préparent une fois par changement des réglages
// et se gardent dans un cache remplacé d'un bloc (clé et expressions ensemble) : un fil ne
// marie jamais les expressions d'une paire de listes avec la clé d'une autre.
//
// Charge : une décision par carte dessinée, souvent des dizaines par page ; une carte coûte une
// normalisation de ses trois textes et au plus deux recherches, les exceptions d'abord.
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>

#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_sensible.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/sensible/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::sensible {

namespace {

constexpr std::size_t MOTS_MAX = 5000;
constexpr std::string_view SPECIAUX = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";

std::atomic<std::size_t> preparations{0};

std::string assembler(std::span<const std::string> pieces) {
    std::string source = "(?<!\\w)(?:";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) source += '|';
        source += pieces[i];
    }
    return source + ")(?!\\w)";
}

// Une liste préparée (PCRE2, UTF et propriétés Unicode : \w et \s couvrent toutes les
// écritures), partagée en lecture par tous les fils. Une alternance trop grande pour PCRE2 se
// prépare en plusieurs moitiés : « l'une d'elles trouve » revient au même que l'alternance
// entière, puisque seule compte l'existence d'une occurrence.
class Motif {
  public:
    explicit Motif(std::span<const std::string> pieces) {
        preparer(pieces);
        ++preparations;
    }
    ~Motif() {
        for (pcre2_code* code : codes_) pcre2_code_free(code);
    }
    Motif(const Motif&) = delete;
    Motif& operator=(const Motif&) = delete;

    bool cherche(const std::string& texte) const {
        for (pcre2_code* code : codes_) {
            pcre2_match_data* donnees = pcre2_match_data_create_from_pattern(code, nullptr);
            if (!donnees) throw std::bad_alloc();
            const int resultat = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(texte.data()),
                                             texte.size(), 0, 0, donnees, nullptr);
            pcre2_match_data_free(donnees);
            if (resultat >= 0) return true;
        }
        return false;
    }
    bool vide() const { return codes_.empty(); }

  private:
    void preparer(std::span<const std::string> pieces) {
        const std::string source = assembler(pieces);
        int erreur = 0;
        PCRE2_SIZE position = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                         PCRE2_UTF | PCRE2_UCP, &erreur, &position, nullptr);
        if (code) {
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            codes_.push_back(code);
            return;
        }
        if (erreur != PCRE2_ERROR_PATTERN_TOO_LARGE) {
            throw std::logic_error("expression du filtre refusée par PCRE2");
        }
        // Un mot seul trop grand pour PCRE2 (des milliers de traits d'union) est laissé de côté.
        if (pieces.size() == 1) return;
        preparer(pieces.first(pieces.size() / 2));
        preparer(pieces.subspan(pieces.size() / 2));
    }

    std::vector<pcre2_code*> codes_;
};

struct Cache {
    std::string mots;
    std::string exceptions;
    std::shared_ptr<const Motif> trouve;
    std::shared_ptr<const Motif> ecarte;
};

std::atomic<std::shared_ptr<const Cache>> cache;

std::string normaliser_mot(std::string_view mot) {
    return unicode::rogner(categories::normaliser(mot));
}

// Un mot de la liste en morceau d'expression, ou rien pour un mot vide.
std::optional<std::string> morceau(std::string_view brut) {
    std::string mot = normaliser_mot(brut);
    if (mot.empty()) return std::nullopt;
    const bool debut_de_mot = mot.back() == '*';
    while (!mot.empty() && mot.back() == '*') mot.pop_back();
    const std::string reste = unicode::rogner(mot);
    if (reste.empty()) return std::nullopt;
    std::string piece;
    for (char c : reste) {
        if (c == ' ') {
            piece += "\\s+";
        } else if (c == '-') {
            piece += "[-\\s]?";
        } else {
            if (SPECIAUX.find(c) != std::string_view::npos) piece += '\\';
            piece += c;
        }
    }
    if (debut_de_mot) piece += "\\w*";
    return piece;
}

std::vector<std::string> pieces_triees(const std::vector<std::string>& mots) {
    std::vector<std::string> pieces;
    for (const std::string& mot : mots) {
        if (auto piece = morceau(mot)) pieces.push_back(std::move(*piece));
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
        return unicode::nombre_de_points(a) > unicode::nombre_de_points(b);
    });
    return pieces;
}

std::shared_ptr<const Motif> motif(const std::vector<std::string>& mots) {
    const std::vector<std::string> pieces = pieces_triees(mots);
    if (pieces.empty()) return nullptr;
    auto prepare = std::make_shared<const Motif>(pieces);
    return prepare->vide() ? nullptr : prepare;
}

std::shared_ptr<const Cache> motifs() {
    std::string mots = config::FLOU_MOTS();
    std::string exceptions = config::FLOU_EXCEPTIONS();
    std::shared_ptr<const Cache> actuel = cache.load();
    if (actuel && actuel->mots == mots && actuel->exceptions == exceptions) return actuel;
    auto nouveau = std::make_shared<Cache>();
    nouveau->trouve = motif(mots_de_la_liste(mots));
    nouveau->ecarte = motif(mots_de_la_liste(exceptions));
    nouveau->mots = std::move(mots);
    nouveau->exceptions = std::move(exceptions);
    cache.store(nouveau);
    return nouveau;
}

}  // namespace

namespace interne {

std::optional<std::string> texte_du_motif(const std::vector<std::string>& mots) {
    const std::vector<std::string> pieces = pieces_triees(mots);
    if (pieces.empty()) return std::nullopt;
    return assembler(pieces);
}

std::size_t motifs_prepares() {
    return preparations.load();
}

}  // namespace interne

std::vector<std::string> mots_de_la_liste(std::string_view texte) {
    std::vector<std::string> mots;
    std::size_t debut = 0;
    while (debut <= texte.size() && mots.size() < MOTS_MAX) {
        const std::size_t fin = std::min(texte.find_first_of(",;\n", debut), texte.size());
        std::string mot = unicode::rogner(texte.substr(debut, fin - debut));
        if (!mot.empty()) mots.push_back(std::move(mot));
        debut = fin + 1;
    }
    return mots;
}

bool est_sensible(std::optional<std::string_view> titre, std::optional<std::string_view> sous_titre,
                  std::optional<std::string_view> description) {
    if (!config::FLOU_ACTIF()) return false;
    const std::shared_ptr<const Cache> actuel = motifs();
    if (!actuel->trouve) return false;
    std::string texte;
    bool premier = true;
    for (const auto& champ : {titre, sous_titre, description}) {
        if (!champ || *champ == SANS_DESCRIPTION || *champ == SANS_INTRO) continue;
        if (!premier) texte += ' ';
        texte += categories::normaliser(*champ);
        premier = false;
    }
    if (unicode::rogner(texte).empty()) return false;
    if (actuel->ecarte && actuel->ecarte->cherche(texte)) return false;
    return actuel->trouve->cherche(texte);
}

bool carte_sensible(const Carte& art) {
    if (art.personnalisee) return false;
    auto texte = [](const std::optional<std::string>& valeur) -> std::optional<std::string_view> {
        if (!valeur) return std::nullopt;
        return std::string_view(*valeur);
    };
    return est_sensible(art.titre, texte(art.description), texte(art.intro));
}

}  // namespace tessilombe::sensible
