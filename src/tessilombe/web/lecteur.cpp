// Le lecteur d'une page : en un passage sur le texte décodé, tout ce dont une carte peut être
// faite (métas, titre, premier grand titre, description courte de Wikipédia, paragraphes et
// images, chacun marqué dans ou hors du contenu principal). Rien de la page n'est exécuté ni
// chargé.
//
// Le texte est lu par gumbo, puis son arbre est parcouru pour rendre les évènements des balises
// telles qu'écrites, dans l'ordre du source : pas de début pour un élément que gumbo a inséré,
// pas de fin pour une fin implicite, une fin pour une balise auto-fermante, et les balises de fin
// orphelines, que l'arbre n'a pas, reprises de ses erreurs d'analyse.
//
// L'arbre de gumbo coûte, pour chaque balise, de l'ordre de la profondeur de ses éléments ouverts
// (et, pour une balise, du carré de ses attributs) : une page de quelques centaines de milliers
// d'éléments imbriqués l'occupait des minutes. Un premier regard sur le source estime ces coûts
// et arrête la lecture à la balise qui dépasse la profondeur ou le travail permis, comme un
// analyseur qui abandonne : ce qui précède est lu, ce qui reste ouvert n'est pas recueilli.
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/interne.hpp"

namespace tessilombe::web {

namespace {

constexpr std::string_view CONTENU = "#contenu";

const std::set<std::string, std::less<>> IGNORES = {
    "head",   "form",   "noscript", "script", "template", "svg",  "nav",
    "button", "iframe", "select",   "style",  "footer",   "aside"};
const std::set<std::string, std::less<>> VIDES = {"track", "br",  "source", "area", "hr",
                                                  "input", "col", "base",   "meta", "link",
                                                  "wbr",   "img", "embed"};

std::string recueillir(const std::vector<std::string>& morceaux) {
    std::string tout;
    for (const std::string& morceau : morceaux) tout += morceau;
    return unicode::resserrer(tout);
}

std::vector<std::string> mots(std::string_view texte) {
    std::vector<std::string> resultat;
    std::string propre = unicode::resserrer(texte);
    std::size_t debut = 0;
    while (debut < propre.size()) {
        auto fin = propre.find(' ', debut);
        if (fin == std::string::npos) fin = propre.size();
        resultat.emplace_back(propre.substr(debut, fin - debut));
        debut = fin + 1;
    }
    return resultat;
}

bool contient_mot(std::string_view texte, std::string_view mot) {
    std::vector<std::string> liste = mots(texte);
    return std::find(liste.begin(), liste.end(), mot) != liste.end();
}

// --- Évènements tirés de l'arbre de gumbo -----------------------------------------------------

struct Evenement {
    enum class Genre { Debut, Fin, Texte } genre;
    std::size_t position;
    std::string nom;  // ou le texte
    LecteurPage::Attributs attributs;
};

// Le début des erreurs de gumbo, dont l'en-tête n'est pas public : genre, position, puis le
// texte d'origine. Seule l'adresse du texte sert, et seulement si elle tombe dans le source.
struct DebutErreurGumbo {
    int genre;
    GumboSourcePosition position;
    const char* texte_origine;
};

// Le nom d'une balise tel qu'écrit (« <P class=x> », « </Div > »), en minuscules.
std::string nom_ecrit(std::string_view balise) {
    std::size_t i = 1;
    if (i < balise.size() && balise[i] == '/') ++i;
    std::size_t fin = i;
    while (fin < balise.size() && balise[fin] != '/' && balise[fin] != '>' &&
           !unicode::espace_blanc(static_cast<unsigned char>(balise[fin])))
        ++fin;
    return interne::minuscules_ascii(balise.substr(i, fin - i));
}

// --- Borne de la lecture -------------------------------------------------------------------

constexpr std::size_t PROFONDEUR_MAX = 512;
constexpr std::uint64_t TRAVAIL_MAX = 50'000'000;

// Fermées d'elles-mêmes par leurs voisines : elles n'approfondissent pas l'arbre et ne comptent
// pas dans la profondeur estimée (le tableau, la liste ou le bloc qui les contient compte).
const std::set<std::string, std::less<>> FERMETURE_IMPLICITE = {
    "p", "li", "dt", "dd", "option", "thead", "tbody", "tfoot", "colgroup"};
// Une cellule (ou une légende) ferme la précédente et tout ce qui y restait ouvert, mises en
// forme comprises ; une rangée aussi.
const std::set<std::string, std::less<>> CELLULES = {"td", "th", "caption"};
// Les éléments de mise en forme : fermés par leur parent, ils restent actifs et l'arbre les
// recrée dans le texte suivant ; mal imbriqués, leur fin laisse ouverts les blocs qu'ils
// contenaient.
const std::set<std::string, std::less<>> MISE_EN_FORME = {
    "a",    "b", "big",   "code",   "em",     "font", "i",
    "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Leur contenu est du texte jusqu'à leur balise de fin, hors d'un svg ou d'un math.
const std::set<std::string, std::less<>> TEXTE_BRUT = {"script", "style",  "textarea", "title",
                                                       "xmp",    "iframe", "noembed",  "noframes"};

bool blanc_html(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool lettre_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Une balise vue par l'estimation : son nom, ses attributs tels qu'écrits, leur nombre, sa fin.
struct BaliseVue {
    bool fermante = false;
    std::string_view nom, attributs;
    std::uint64_t nombre_attributs = 0;
    std::size_t fin = 0;  // après « > »
};

// La balise qui commence à `debut` (« <nom » ou « </nom ») ; rien quand le source finit avant.
std::optional<BaliseVue> voir_balise(std::string_view source, std::size_t debut) {
    BaliseVue balise;
    balise.fermante = source[debut + 1] == '/';
    std::size_t i = debut + (balise.fermante ? 2 : 1);
    std::size_t debut_nom = i;
    while (i < source.size() && !blanc_html(source[i]) && source[i] != '>' && source[i] != '/') ++i;
    balise.nom = source.substr(debut_nom, i - debut_nom);
    std::size_t debut_attributs = i;
    while (i < source.size()) {
        char c = source[i];
        if (c == '>') {
            balise.attributs = source.substr(debut_attributs, i - debut_attributs);
            balise.fin = i + 1;
            return balise;
        }
        if (blanc_html(c) || c == '/') {
            ++i;
            continue;
        }
        ++balise.nombre_attributs;
        while (i < source.size() && !blanc_html(source[i]) && source[i] != '>' &&
               source[i] != '/' && source[i] != '=')
            ++i;
        while (i < source.size() && blanc_html(source[i])) ++i;
        if (i >= source.size() || source[i] != '=') continue;
        ++i;
        while (i < source.size() && blanc_html(source[i])) ++i;
        if (i < source.size() && (source[i] == '"' || source[i] == '\'')) {
            std::size_t fin = source.find(source[i], i + 1);
            if (fin == std::string_view::npos) return std::nullopt;
            i = fin + 1;
        } else {
            while (i < source.size() && !blanc_html(source[i]) && source[i] != '>') ++i;
        }
    }
    return std::nullopt;
}

// L'estimation des éléments ouverts et des mises en forme actives, et du travail qu'ils coûtent.
class Estimation {
  public:
    // Faux quand la balise dépasse la profondeur ou le travail permis.
    bool passer(const BaliseVue& balise) {
        travail_ += 1 + ouverts_.size() + actives_.size() +
                    balise.nombre_attributs * balise.nombre_attributs / 2;
        if (travail_ > TRAVAIL_MAX) return false;
        if (!lettre_ascii(balise.nom.front()) || VIDES.contains(balise.nom) ||
            FERMETURE_IMPLICITE.contains(balise.nom))
            return true;
        if (CELLULES.contains(balise.nom) || balise.nom == "tr") {
            fermer_cellule();
            if (!balise.fermante && balise.nom != "tr") ouverts_.push_back({CELLULE, {}});
        } else if (balise.fermante) {
            fermer(balise.nom);
        } else {
            ouverts_.push_back({balise.nom, balise.attributs});
            if (etranger(balise.nom)) ++etrangers_;
        }
        return ouverts_.size() + actives_.size() <= PROFONDEUR_MAX;
    }

    // Dans un svg ou un math, où le texte brut n'existe pas.
    bool dans_etranger() const { return etrangers_ > 0; }

  private:
    struct Ouvert {
        std::string_view nom, attributs;
        bool operator==(const Ouvert&) const = default;
    };
    std::vector<Ouvert> ouverts_, actives_;
    std::uint64_t travail_ = 0;
    std::size_t etrangers_ = 0;  // svg et math ouverts

    static constexpr std::string_view CELLULE = "|";

    static bool etranger(std::string_view nom) { return nom == "svg" || nom == "math"; }

    // Ferme la cellule ouverte du tableau le plus proche, avec ce qu'elle contient encore.
    void fermer_cellule() {
        for (auto it = ouverts_.rbegin(); it != ouverts_.rend() && it->nom != "table"; ++it) {
            if (it->nom != CELLULE) continue;
            for (auto e = std::prev(it.base()); e != ouverts_.end(); ++e)
                if (etranger(e->nom)) --etrangers_;
            ouverts_.erase(std::prev(it.base()), ouverts_.end());
            return;
        }
    }

    void fermer(std::string_view nom) {
        auto meme_nom = [&](const Ouvert& ouvert) { return ouvert.nom == nom; };
        auto ouvert = std::find_if(ouverts_.rbegin(), ouverts_.rend(), meme_nom);
        if (MISE_EN_FORME.contains(nom)) {
            if (ouvert != ouverts_.rend()) {
                ouverts_.erase(std::prev(ouvert.base()));
            } else if (auto active = std::find_if(actives_.rbegin(), actives_.rend(), meme_nom);
                       active != actives_.rend()) {
                actives_.erase(std::prev(active.base()));
            }
            return;
        }
        if (ouvert == ouverts_.rend()) return;
        for (auto it = std::prev(ouvert.base()); it != ouverts_.end(); ++it) {
            if (etranger(it->nom)) --etrangers_;
            if (MISE_EN_FORME.contains(it->nom) &&
                std::count(actives_.begin(), actives_.end(), *it) < 3)
                actives_.push_back(*it);
        }
        ouverts_.erase(std::prev(ouvert.base()), ouverts_.end());
    }
};

// La fin d'un commentaire qui commence à `debut` (« <!-- »), ou rien.
std::optional<std::size_t> fin_de_commentaire(std::string_view texte, std::size_t debut) {
    std::string_view apres = texte.substr(debut + 4);
    if (apres.starts_with(">")) return debut + 5;
    if (apres.starts_with("->")) return debut + 6;
    std::size_t fin = std::min(texte.find("-->", debut + 4), texte.find("--!>", debut + 4));
    if (fin == std::string_view::npos) return std::nullopt;
    return texte.find('>', fin) + 1;
}

// La longueur du début du source que l'arbre peut lire dans les bornes : tout le source, ou le
// début de la première balise qui ouvrirait trop d'éléments ou coûterait trop de travail.
std::size_t longueur_lisible(std::string_view source) {
    std::string minuscules = interne::minuscules_ascii(source);
    std::string_view texte = minuscules;
    Estimation estimation;
    std::size_t i = 0;
    while ((i = texte.find('<', i)) != std::string_view::npos && i + 1 < texte.size()) {
        if (texte.substr(i).starts_with("<!--")) {
            auto fin = fin_de_commentaire(texte, i);
            if (!fin) break;
            i = *fin;
            continue;
        }
        char suivant = texte[i + 1] == '/' && i + 2 < texte.size() ? texte[i + 2] : texte[i + 1];
        if (!lettre_ascii(suivant) && suivant != '!' && suivant != '?') {
            ++i;
            continue;
        }
        auto balise = voir_balise(texte, i);
        if (!balise) break;
        if (!estimation.passer(*balise)) return i;
        i = balise->fin;
        if (balise->fermante || estimation.dans_etranger()) continue;
        if (balise->nom == "plaintext") break;
        if (TEXTE_BRUT.contains(balise->nom)) {
            std::size_t fin_brut = texte.find("</" + std::string(balise->nom), i);
            if (fin_brut != std::string_view::npos) i = fin_brut;
        }
    }
    return source.size();
}

// --- Parcours de l'arbre, sans récursion -----------------------------------------------------

class Parcours {
  public:
    explicit Parcours(std::string_view source) : source_(source) {}

    std::vector<Evenement> evenements(const GumboOutput& sortie) {
        parcourir(*sortie.document);
        reprendre_fins_orphelines(sortie.errors);
        std::stable_sort(
            evenements_.begin(), evenements_.end(),
            [](const Evenement& a, const Evenement& b) { return a.position < b.position; });
        return std::move(evenements_);
    }

  private:
    std::string_view source_;
    std::vector<Evenement> evenements_;
    std::set<std::size_t> debuts_, fins_;  // une balise du source ne donne qu'un évènement

    void fin(std::string nom, std::size_t position) {
        if (!fins_.insert(position).second) return;
        evenements_.push_back({Evenement::Genre::Fin, position, std::move(nom), {}});
    }

    static const GumboVector* enfants(const GumboNode& noeud) {
        switch (noeud.type) {
            case GUMBO_NODE_DOCUMENT:
                return &noeud.v.document.children;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                return &noeud.v.element.children;
            default:
                return nullptr;
        }
    }

    // En profondeur d'abord, par une pile à soi : la profondeur de l'arbre ne touche pas celle
    // des appels.
    void parcourir(const GumboNode& racine) {
        struct Etape {
            const GumboNode* noeud;
            unsigned suivant;  // le prochain enfant à visiter
        };
        std::vector<Etape> pile{{&racine, 0}};
        while (!pile.empty()) {
            Etape& etape = pile.back();
            const GumboNode& noeud = *etape.noeud;
            const GumboVector* liste = enfants(noeud);
            if (etape.suivant == 0 && noeud.type != GUMBO_NODE_DOCUMENT) entrer(noeud);
            if (liste && etape.suivant < liste->length) {
                auto* enfant = static_cast<const GumboNode*>(liste->data[etape.suivant++]);
                pile.push_back({enfant, 0});
                if (!enfants(*enfant)) {
                    entrer(*enfant);
                    pile.pop_back();
                }
                continue;
            }
            if (liste && noeud.type != GUMBO_NODE_DOCUMENT) sortir(noeud);
            pile.pop_back();
        }
    }

    void entrer(const GumboNode& noeud) {
        switch (noeud.type) {
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                debut(noeud);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
                evenements_.push_back({Evenement::Genre::Texte,
                                       noeud.v.text.start_pos.offset,
                                       noeud.v.text.text,
                                       {}});
                break;
            default:  // commentaires, sections CDATA : rien
                break;
        }
    }

    void debut(const GumboNode& noeud) {
        const GumboElement& e = noeud.v.element;
        const unsigned inseree = GUMBO_INSERTION_BY_PARSER |
                                 GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                 GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
        std::string_view ouvrante(e.original_tag.data, e.original_tag.length);
        if ((noeud.parse_flags & inseree) || !ouvrante.starts_with('<') ||
            !debuts_.insert(e.start_pos.offset).second)
            return;
        Evenement evenement{Evenement::Genre::Debut, e.start_pos.offset, nom_ecrit(ouvrante), {}};
        for (unsigned i = 0; i < e.attributes.length; ++i) {
            auto* attribut = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            evenement.attributs.emplace_back(interne::minuscules_ascii(attribut->name),
                                             attribut->value);
        }
        std::string nom = evenement.nom;
        evenements_.push_back(std::move(evenement));
        if (ouvrante.ends_with("/>")) fin(nom, e.start_pos.offset);
    }

    void sortir(const GumboNode& noeud) {
        const GumboElement& e = noeud.v.element;
        std::string_view fermante(e.original_end_tag.data, e.original_end_tag.length);
        if (!(noeud.parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG) && fermante.starts_with("</"))
            fin(nom_ecrit(fermante), e.end_pos.offset);
    }

    // Une balise de fin que rien n'a ouverte n'est pas dans l'arbre : gumbo l'a signalée.
    void reprendre_fins_orphelines(const GumboVector& erreurs) {
        auto debut = reinterpret_cast<std::uintptr_t>(source_.data());
        for (unsigned i = 0; i < erreurs.length; ++i) {
            auto texte = reinterpret_cast<std::uintptr_t>(
                static_cast<const DebutErreurGumbo*>(erreurs.data[i])->texte_origine);
            if (texte < debut || texte - debut + 3 > source_.size()) continue;
            std::string_view balise = source_.substr(texte - debut);
            if (!balise.starts_with("</") || !lettre_ascii(balise[2])) continue;
            fin(nom_ecrit(balise), texte - debut);
        }
    }
};

}  // namespace

LecteurPage::LecteurPage() = default;

bool LecteurPage::dans_contenu() const {
    return contenu_ > 0;
}

void LecteurPage::lire(std::string_view texte) {
    std::string source = unicode::reparer(texte);
    source.resize(longueur_lisible(source));
    GumboOutput* sortie =
        gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size());
    if (!sortie) return;
    std::vector<Evenement> evenements = Parcours(source).evenements(*sortie);
    gumbo_destroy_output(&kGumboDefaultOptions, sortie);
    for (const Evenement& e : evenements) {
        switch (e.genre) {
            case Evenement::Genre::Debut:
                debut_balise(e.nom, e.attributs);
                break;
            case Evenement::Genre::Fin:
                fin_balise(e.nom);
                break;
            case Evenement::Genre::Texte:
                donnees(e.nom);
                break;
        }
    }
}

void LecteurPage::debut_balise(const std::string& tag, const Attributs& attrs) {
    std::map<std::string, std::string, std::less<>> table;
    for (const auto& [nom, valeur] : attrs) table[nom] = valeur.value_or("");
    auto attribut = [&](std::string_view nom) {
        auto trouve = table.find(nom);
        return trouve == table.end() ? std::string() : trouve->second;
    };

    if (tag == "meta") {
        std::string cle = attribut("property");
        if (cle.empty()) cle = attribut("name");
        cle = interne::minuscules_ascii(cle);
        if (!cle.empty() && table.contains("content") && !meta.contains(cle))
            meta[cle] = attribut("content");
        return;
    }
    if (tag == "link") {
        if (contient_mot(interne::minuscules_ascii(attribut("rel")), "image_src") &&
            !attribut("href").empty())
            image_rel = attribut("href");
        return;
    }
    if (tag == "img") {
        if (ignore_ != 0) return;
        std::string source = attribut("src");
        if (source.empty()) source = attribut("data-src");
        std::optional<std::int64_t> largeur;
        std::string texte_largeur = attribut("width");
        if (!texte_largeur.empty() && texte_largeur.size() <= 9 &&
            std::all_of(texte_largeur.begin(), texte_largeur.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            largeur = std::stoll(texte_largeur);
        if (!source.empty()) images.push_back({source, dans_contenu(), largeur});
        return;
    }
    if (VIDES.contains(tag)) return;

    pile_.push_back(tag);
    if (IGNORES.contains(tag) && tag != "head") ++ignore_;
    if (tag == "title") titre_.emplace();
    if (tag == "main" || tag == "article" || attribut("role") == "main") {
        ++contenu_;
        pile_.back() = tag + std::string(CONTENU);
    }
    if (tag == "h1" && h1.empty() && ignore_ == 0) h1_.emplace();
    if (tag == "div" && courte.empty() && contient_mot(attribut("class"), "shortdescription")) {
        courte_niveau_ = pile_.size();
        courte_.clear();
    }
    if (tag == "p" && ignore_ == 0 && !p_) p_.emplace();
}

void LecteurPage::fin_balise(const std::string& tag) {
    if (VIDES.contains(tag)) return;
    while (!pile_.empty()) {
        std::string entree = std::move(pile_.back());
        pile_.pop_back();
        std::string base = entree.substr(0, entree.find('#'));
        if (IGNORES.contains(base) && base != "head" && ignore_ != 0) --ignore_;
        if (entree.ends_with(CONTENU)) contenu_ = std::max(0, contenu_ - 1);
        if (base == "title" && titre_) {
            titre_balise = recueillir(*titre_);
            titre_.reset();
        }
        if (base == "h1" && h1_) {
            h1 = recueillir(*h1_);
            h1_.reset();
        }
        if (base == "p" && p_) {
            paragraphes.push_back({recueillir(*p_), dans_contenu()});
            p_.reset();
        }
        if (courte_niveau_ && pile_.size() < *courte_niveau_) {
            courte = recueillir(courte_);
            courte_niveau_.reset();
        }
        if (base == tag) break;
    }
}

void LecteurPage::donnees(const std::string& texte) {
    if (titre_) titre_->push_back(texte);
    if (ignore_ != 0) return;
    if (h1_) h1_->push_back(texte);
    if (courte_niveau_) courte_.push_back(texte);
    if (p_) p_->push_back(texte);
}

}  // namespace tessilombe::web
