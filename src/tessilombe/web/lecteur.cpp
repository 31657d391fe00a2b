// Le lecteur d'une page : en un passage sur le texte décodé, tout ce dont une carte peut être
// faite (métas, titre, premier grand titre, description courte de Wikipédia, paragraphes et
// images, chacun marqué dans ou hors du contenu principal). Rien de la page n'est exécuté ni
// chargé.
//
// Le texte est lu par gumbo, puis son arbre est parcouru pour rendre les évènements des balises
// telles qu'écrites, dans l'ordre du source : pas de début pour un élément que gumbo a inséré,
// pas de fin pour une fin implicite, une fin pour une balise auto-fermante, et les balises de fin
// orphelines, que l'arbre n'a pas, reprises de ses erreurs d'analyse.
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

bool lettre_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Parcours {
  public:
    explicit Parcours(std::string_view source) : source_(source) {}

    std::vector<Evenement> evenements(const GumboOutput& sortie) {
        visiter(sortie.document);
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

    void element(const GumboNode& noeud) {
        const GumboElement& e = noeud.v.element;
        const unsigned inseree = GUMBO_INSERTION_BY_PARSER |
                                 GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                 GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
        std::string_view ouvrante(e.original_tag.data, e.original_tag.length);
        if (!(noeud.parse_flags & inseree) && ouvrante.starts_with('<') &&
            debuts_.insert(e.start_pos.offset).second) {
            Evenement debut{Evenement::Genre::Debut, e.start_pos.offset, nom_ecrit(ouvrante), {}};
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                auto* attribut = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                debut.attributs.emplace_back(interne::minuscules_ascii(attribut->name),
                                             attribut->value);
            }
            std::string nom = debut.nom;
            evenements_.push_back(std::move(debut));
            if (ouvrante.ends_with("/>")) fin(nom, e.start_pos.offset);
        }
        for (unsigned i = 0; i < e.children.length; ++i)
            visiter(static_cast<const GumboNode*>(e.children.data[i]));
        std::string_view fermante(e.original_end_tag.data, e.original_end_tag.length);
        if (!(noeud.parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG) && fermante.starts_with("</"))
            fin(nom_ecrit(fermante), e.end_pos.offset);
    }

    void visiter(const GumboNode* noeud) {
        switch (noeud->type) {
            case GUMBO_NODE_DOCUMENT:
                for (unsigned i = 0; i < noeud->v.document.children.length; ++i)
                    visiter(static_cast<const GumboNode*>(noeud->v.document.children.data[i]));
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                element(*noeud);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
                evenements_.push_back({Evenement::Genre::Texte,
                                       noeud->v.text.start_pos.offset,
                                       noeud->v.text.text,
                                       {}});
                break;
            default:  // commentaires, sections CDATA : rien
                break;
        }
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
