// Le lecteur d'une page : en un passage sur le texte décodé, tout ce dont une carte peut être
// faite (métas, titre, premier grand titre, description courte de Wikipédia, paragraphes et
// images, chacun marqué dans ou hors du contenu principal). Rien de la page n'est exécuté ni
// chargé.
//
// Le texte est découpé par un découpeur de balises à nous, qui suit les règles de découpage de
// HTML5 sans construire d'arbre : les balises telles qu'écrites, dans l'ordre du source (une fin
// pour une balise auto-fermante, aucune fin implicite), le texte entre elles avec ses références
// de caractères converties, le contenu de script, style et des autres éléments de texte brut
// rendu comme texte ; commentaires, déclarations et instructions de traitement sont sautés. Une
// balise que le source laisse inachevée arrête la lecture, comme un analyseur qui abandonne : ce
// qui précède est lu, ce qui reste ouvert n'est pas recueilli.
//
// Un seul passage, sans récursion ni arbre : le travail est linéaire dans la taille du source
// (qui vient d'un téléchargement borné), quelles que soient la profondeur et la forme des
// balises ; celui du lecteur, par balise de fin, est borné par sa pile, qui ne se vide qu'une
// fois de ce qu'elle a reçu.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "tessilombe/commun/valeurs.hpp"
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

// --- Découpage des balises --------------------------------------------------------------------

// Leur contenu est du texte jusqu'à leur balise de fin, hors d'un svg ou d'un math ; celui des
// deux premiers garde ses références de caractères.
const std::set<std::string, std::less<>> TEXTE_ECHAPPABLE = {"title", "textarea"};
const std::set<std::string, std::less<>> TEXTE_BRUT = {"script", "style",   "xmp",
                                                       "iframe", "noembed", "noframes"};

bool blanc_html(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool lettre_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Ce que le découpeur rend, au fil du source.
class Destinataire {
  public:
    virtual ~Destinataire() = default;
    virtual void debut(const std::string& nom, const LecteurPage::Attributs& attributs) = 0;
    virtual void fin(const std::string& nom) = 0;
    virtual void texte(const std::string& texte) = 0;
};

class Decoupeur {
  public:
    Decoupeur(std::string_view source, Destinataire& destinataire)
        : source_(source), minuscules_(commun::minuscules_ascii(source)), d_(destinataire) {}

    void lire() {
        while (i_ < source_.size()) {
            std::size_t chevron = source_.find('<', i_);
            if (chevron == std::string_view::npos) chevron = source_.size();
            texte_ += source_.substr(i_, chevron - i_);
            i_ = chevron;
            if (i_ >= source_.size() || !balise()) break;
        }
        rendre_texte();
    }

  private:
    std::string_view source_;
    std::string minuscules_;  // pour chercher les fins de texte brut sans souci de la casse
    Destinataire& d_;
    std::size_t i_ = 0;
    std::string texte_;          // le texte en attente, tel qu'écrit
    std::size_t etrangers_ = 0;  // svg et math ouverts

    void rendre_texte() {
        if (texte_.empty()) return;
        d_.texte(decoder_references(texte_));
        texte_.clear();
    }

    char a(std::size_t position) const {
        return position < source_.size() ? source_[position] : '\0';
    }

    // Ce qui commence à `i_` par « < » ; faux quand le source finit dans la balise.
    bool balise() {
        char suivant = a(i_ + 1);
        if (lettre_ascii(suivant)) return ouvrante();
        if (suivant == '/' && lettre_ascii(a(i_ + 2))) return fermante();
        if (suivant == '/' && a(i_ + 2) == '>') {  // « </> » : rien
            i_ += 3;
            return true;
        }
        if (suivant == '!' || suivant == '?' || suivant == '/') return sauter_commentaire();
        texte_ += '<';
        ++i_;
        return true;
    }

    bool sauter_commentaire() {
        std::string_view reste = source_.substr(i_);
        std::size_t fin;
        if (reste.starts_with("<!--")) {
            if (reste.starts_with("<!-->")) {
                fin = i_ + 5;
            } else if (reste.starts_with("<!--->")) {
                fin = i_ + 6;
            } else {
                std::size_t a = source_.find("-->", i_ + 4), b = source_.find("--!>", i_ + 4);
                if (a == std::string_view::npos && b == std::string_view::npos) return false;
                fin = a < b ? a + 3 : b + 4;
            }
        } else if (etrangers_ > 0 && reste.starts_with("<![CDATA[")) {
            std::size_t bout = source_.find("]]>", i_ + 9);
            if (bout == std::string_view::npos) return false;
            texte_ += source_.substr(i_ + 9, bout - i_ - 9);
            i_ = bout + 3;
            return true;
        } else {
            std::size_t chevron = source_.find('>', i_ + 2);
            if (chevron == std::string_view::npos) return false;
            fin = chevron + 1;
        }
        rendre_texte();
        i_ = fin;
        return true;
    }

    // Le nom qui commence à `i_`, en minuscules.
    std::string nom() {
        std::size_t debut = i_;
        while (i_ < source_.size() && !blanc_html(source_[i_]) && source_[i_] != '/' &&
               source_[i_] != '>')
            ++i_;
        return minuscules_.substr(debut, i_ - debut);
    }

    struct Fin {
        bool auto_fermante = false;
    };

    // Les attributs jusqu'au « > » ; rien quand le source finit avant.
    std::optional<Fin> attributs(LecteurPage::Attributs* sortie) {
        while (true) {
            while (i_ < source_.size() && blanc_html(source_[i_])) ++i_;
            if (i_ >= source_.size()) return std::nullopt;
            if (source_[i_] == '>') {
                ++i_;
                return Fin{};
            }
            if (source_[i_] == '/') {
                ++i_;
                if (a(i_) == '>') {
                    ++i_;
                    return Fin{true};
                }
                continue;
            }
            std::size_t debut = i_++;  // un « = » en tête fait partie du nom
            while (i_ < source_.size() && !blanc_html(source_[i_]) && source_[i_] != '/' &&
                   source_[i_] != '>' && source_[i_] != '=')
                ++i_;
            std::string nom_attribut = minuscules_.substr(debut, i_ - debut);
            std::size_t apres_nom = i_;
            while (i_ < source_.size() && blanc_html(source_[i_])) ++i_;
            std::optional<std::string> valeur;
            if (a(i_) == '=') {
                ++i_;
                while (i_ < source_.size() && blanc_html(source_[i_])) ++i_;
                if (i_ >= source_.size()) return std::nullopt;
                char guillemet = source_[i_];
                std::size_t fin;
                if (guillemet == '"' || guillemet == '\'') {
                    fin = source_.find(guillemet, i_ + 1);
                    if (fin == std::string_view::npos) return std::nullopt;
                    valeur = decoder_references(source_.substr(i_ + 1, fin - i_ - 1));
                    i_ = fin + 1;
                } else {
                    fin = i_;
                    while (fin < source_.size() && !blanc_html(source_[fin]) && source_[fin] != '>')
                        ++fin;
                    valeur = decoder_references(source_.substr(i_, fin - i_));
                    i_ = fin;
                }
            } else {
                i_ = apres_nom;
            }
            if (sortie) sortie->emplace_back(std::move(nom_attribut), std::move(valeur));
        }
    }

    bool ouvrante() {
        std::size_t debut = i_++;
        std::string balise = nom();
        LecteurPage::Attributs liste;
        std::optional<Fin> fin = attributs(&liste);
        if (!fin) {
            i_ = debut;
            return false;
        }
        rendre_texte();
        d_.debut(balise, liste);
        if (fin->auto_fermante) {
            d_.fin(balise);
            return true;
        }
        if (balise == "svg" || balise == "math") ++etrangers_;
        if (etrangers_ == 0) contenu_brut(balise);
        return true;
    }

    bool fermante() {
        std::size_t debut = i_;
        i_ += 2;
        std::string balise = nom();
        if (!attributs(nullptr)) {
            i_ = debut;
            return false;
        }
        rendre_texte();
        if ((balise == "svg" || balise == "math") && etrangers_ > 0) --etrangers_;
        d_.fin(balise);
        return true;
    }

    // Après la balise ouvrante d'un élément de texte brut : tout jusqu'à sa balise de fin est du
    // texte (jusqu'au bout du source quand elle manque).
    void contenu_brut(const std::string& balise) {
        bool echappable = TEXTE_ECHAPPABLE.contains(balise);
        if (balise == "plaintext") {
            texte_brut(source_.size(), false);
            return;
        }
        if (!echappable && !TEXTE_BRUT.contains(balise)) return;
        std::string cherche = "</" + balise;
        std::size_t fin = i_;
        while ((fin = minuscules_.find(cherche, fin)) != std::string::npos) {
            char apres = a(fin + cherche.size());
            if (blanc_html(apres) || apres == '/' || apres == '>') break;
            fin += cherche.size();
        }
        texte_brut(std::min(fin, source_.size()), echappable);
    }

    void texte_brut(std::size_t fin, bool echappable) {
        std::string_view contenu = source_.substr(i_, fin - i_);
        if (!contenu.empty())
            d_.texte(echappable ? decoder_references(contenu) : std::string(contenu));
        i_ = fin;
    }
};

}  // namespace

// Le lecteur reçoit les évènements du découpeur par ce relais, qui garde ses gestionnaires privés.
class LecteurPage::Relais : public Destinataire {
  public:
    explicit Relais(LecteurPage& lecteur) : l_(lecteur) {}
    void debut(const std::string& nom, const Attributs& attributs) override {
        l_.debut_balise(nom, attributs);
    }
    void fin(const std::string& nom) override { l_.fin_balise(nom); }
    void texte(const std::string& texte) override { l_.donnees(texte); }

  private:
    LecteurPage& l_;
};

LecteurPage::LecteurPage() = default;

bool LecteurPage::dans_contenu() const {
    return contenu_ > 0;
}

void LecteurPage::lire(std::string_view texte) {
    std::string source = unicode::reparer(texte);
    Relais relais(*this);
    Decoupeur(source, relais).lire();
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
        cle = commun::minuscules_ascii(cle);
        if (!cle.empty() && table.contains("content") && !meta.contains(cle))
            meta[cle] = attribut("content");
        return;
    }
    if (tag == "link") {
        if (contient_mot(commun::minuscules_ascii(attribut("rel")), "image_src") &&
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
        if (texte_largeur.size() <= 9) largeur = commun::entier_decimal(texte_largeur);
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
