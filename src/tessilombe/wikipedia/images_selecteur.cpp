// La liste du sélecteur d'illustration : l'image principale que Wikipédia donne aujourd'hui, les
// images déjà vues que la liste fraîche a perdues (une page mal lue, un fichier renommé ne les
// font jamais disparaître), et l'ordre montré avec ses trois marques. Chaque fichier une fois, par
// sa clé ; les mineures en dernier. Seule `image_actuelle` fait une requête.
#include <map>
#include <set>

#include "tessilombe/commun/dates.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::wikipedia {

namespace {

// Applies only to names built in this file; candidates keep the name they arrive with.
constexpr std::size_t NOM_MAX = 120;

// Turns the SANS_IMAGE placeholder into nullopt, so that callers have a single form of absence to
// test.
std::optional<std::string> sauf_bouche_trou(const std::optional<std::string>& valeur) {
    if (!valeur || *valeur == SANS_IMAGE) return std::nullopt;
    return valeur;
}

// L'entrée d'une image qui n'est pas parmi les candidats.
ImageArticle nouvelle_entree(const std::string& adresse,
                             const std::optional<std::string>& miniature,
                             std::string_view etiquette) {
    // The label is used as the name only when no file name can be drawn from the address.
    std::string nom = nom_fichier(adresse).value_or(std::string(etiquette));
    // Dimensions and marks keep the defaults of ImageArticle, as only the address is known. An
    // absent or empty thumbnail is replaced by the full image.
    return ImageArticle{.nom = std::string(unicode::premiers_points(nom, NOM_MAX)),
                        .image = adresse,
                        .miniature = miniature && !miniature->empty() ? *miniature : adresse};
}

// Built from all the candidates, then fed by ajouter, then read by resultat. The index only serves
// to look entries up: a candidate appears in the result only once it has been added.
class Selecteur {
  public:
    explicit Selecteur(const std::vector<ImageArticle>& candidats) {
        // If two candidates share a key the later one stays in the index, whereas ajouter keeps
        // the first one it receives.
        for (const ImageArticle& c : candidats) index_[cle_fichier(c.image)] = c;
    }

    // A known file returns the candidate itself, with its own address, thumbnail and dimensions;
    // the arguments then only serve to find it. The result is a copy, so the caller can set marks
    // on it without touching the index.
    ImageArticle entree(const std::string& adresse, const std::optional<std::string>& miniature,
                        std::string_view etiquette) const {
        auto candidat = index_.find(cle_fichier(adresse));
        return candidat != index_.end() ? candidat->second
                                        : nouvelle_entree(adresse, miniature, etiquette);
    }

    // A second addition of the same file passes on only its three marks; name, dimensions, mineure
    // and place remain those of the first. The order of the calls is therefore part of the result.
    void ajouter(const ImageArticle& entree) {
        std::string cle = cle_fichier(entree.image);
        auto deja = positions_.find(cle);
        if (deja != positions_.end()) {
            ImageArticle& existante = liste_[deja->second];
            existante.actuelle = existante.actuelle || entree.actuelle;
            existante.principale = existante.principale || entree.principale;
            existante.precedente = existante.precedente || entree.precedente;
            return;
        }
        // The size before push_back is the index of the new entry. Indices stay valid when the
        // vector grows, which pointers to its elements would not.
        positions_[cle] = liste_.size();
        liste_.push_back(entree);
    }

    std::vector<ImageArticle> resultat() const {
        std::vector<ImageArticle> ordre;
        // Two passes over the same list keep the order of addition inside each group.
        for (bool mineures : {false, true})
            for (const ImageArticle& e : liste_)
                if (e.mineure == mineures) ordre.push_back(e);
        return ordre;
    }

  private:
    std::map<std::string, ImageArticle> index_;
    std::map<std::string, std::size_t> positions_;
    std::vector<ImageArticle> liste_;
};

}  // namespace

PaireImage image_actuelle(const std::string& titre) {
    std::vector<Carte> cartes =
        recuperer_details({TitreTire{titre, "C", commun::maintenant_iso()}}, Statistiques::Sans);
    // An article without a card is an error, unlike a card without an image, which returns a pair
    // of empty values.
    if (cartes.empty()) throw ArticleIntrouvable();
    return {sauf_bouche_trou(cartes.front().image), sauf_bouche_trou(cartes.front().miniature)};
}

// Fresh entries come first and are copied as they are; only remembered ones are filtered. With a,
// b fresh and b, c, c remembered, the result is a, b, c. An entry whose address gives no key is
// left out.
std::vector<ImageArticle> reunir_images(const std::vector<ImageArticle>& frais,
                                        const std::vector<ImageArticle>& memorisees) {
    std::set<std::string> connues;
    for (const ImageArticle& e : frais) connues.insert(cle_fichier(e.image));
    std::vector<ImageArticle> liste = frais;
    for (const ImageArticle& e : memorisees) {
        std::string cle = cle_fichier(e.image);
        if (cle.empty() || connues.contains(cle)) continue;
        connues.insert(cle);
        liste.push_back(e);
    }
    return liste;
}

// The current image is added first, then the main one, the previous one and the candidates. A file
// that is both current and main gives one entry with two marks, at the place of the first
// addition.
std::vector<ImageArticle> fusionner_images(const std::vector<ImageArticle>& candidats,
                                           const std::optional<PaireImage>& principale,
                                           const std::optional<std::string>& actuelle,
                                           const std::optional<std::string>& miniature_actuelle,
                                           const std::optional<PaireImage>& precedente) {
    Selecteur selecteur(candidats);
    if (actuelle && !actuelle->empty()) {
        ImageArticle e = selecteur.entree(*actuelle, miniature_actuelle, "image actuelle");
        // Unlike the two cases below, mineure is left as found, so a minor current image goes into
        // the last group.
        e.actuelle = true;
        selecteur.ajouter(e);
    }
    if (principale && principale->first && !principale->first->empty()) {
        ImageArticle e =
            selecteur.entree(*principale->first, principale->second, "image principale");
        e.principale = true;
        // The main image belongs in the first group even when its size or name made the candidate
        // minor.
        e.mineure = false;
        selecteur.ajouter(e);
    }
    if (precedente && precedente->first && !precedente->first->empty()) {
        ImageArticle e =
            selecteur.entree(*precedente->first, precedente->second, "image d'origine");
        e.precedente = true;
        e.mineure = false;
        selecteur.ajouter(e);
    }
    // Comes last so that the chosen images lead; a candidate already added brings no second entry.
    for (const ImageArticle& c : candidats) selecteur.ajouter(c);
    return selecteur.resultat();
}

}  // namespace tessilombe::wikipedia
