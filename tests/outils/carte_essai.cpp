#include "outils/carte_essai.hpp"

namespace tests {

tessilombe::Carte carte_de_ville(const std::string& titre) {
    tessilombe::Carte a;
    a.titre = titre;
    a.description = "Ville de France";
    a.intro = titre + " est une ville.";
    a.rarete = "R";
    a.rarete_tiree = "R";
    a.vues_moyenne = 64.5;
    a.vues_total = 3870;
    a.url = "https://fr.wikipedia.org/wiki/" + titre;
    a.image = "https://upload.wikimedia.org/" + titre + ".jpg";
    a.miniature = "https://upload.wikimedia.org/320px-" + titre + ".jpg";
    a.langue = "fr";
    a.nb_revisions = 900;
    a.nb_liens_entrants = 1200;
    return a;
}

}  // namespace tests
