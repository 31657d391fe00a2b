// L'illustration d'une carte de la collection : le sélecteur qui propose toutes les images de
// l'article (avec celles déjà vues, un avertissement et une ligne de diagnostic), le choix d'une
// de ces images, le cadrage et le retrait de l'illustration.
//
// Les images de l'article et la vérification des GIF animés appartiennent au module des images
// d'articles : les routes qui en ont besoin les reçoivent de l'appelant (`ServicesImages`), qui
// les inscrit dans la table avec les vrais services. Le cadrage et le retrait n'en demandent
// aucun.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/serveur/routes.hpp"

namespace tessilombe::illustrations {

// (image, miniature) ; chacune absente quand l'article n'en a pas.
using PaireImage = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct ServicesImages {
    // L'image principale de l'article : lève wikipedia::ArticleIntrouvable quand l'article n'existe
    // plus sous ce titre, un wikipedia::EchecRequete quand Wikipédia ne répond pas.
    std::function<PaireImage(const std::string& titre)> image_actuelle;
    // Les images de l'article dans l'ordre de la page ; lève un wikipedia::EchecRequete.
    std::function<std::vector<ImageArticle>(const std::string& titre)> images_article;
    // Ce que la liste a noté des sources de ces images (comptes "page", "fichiers",
    // "nb_ecartees", "media"...), ou un objet vide.
    std::function<nlohmann::ordered_json(const std::string& titre)> sources_images;
    // Les fraîches d'abord, puis chaque mémorisée d'un fichier pas encore présent.
    std::function<std::vector<ImageArticle>(const std::vector<ImageArticle>& frais,
                                            const std::vector<ImageArticle>& memorisees)>
        reunir_images;
    // La liste du sélecteur, marques posées, les mineures à la fin.
    std::function<std::vector<ImageArticle>(const std::vector<ImageArticle>& candidats,
                                            const PaireImage& principale,
                                            const std::optional<std::string>& actuelle,
                                            const std::optional<std::string>& miniature_actuelle,
                                            const std::optional<PaireImage>& precedente)>
        fusionner_images;
    // Vrai animé, faux fixe, absent ou rien : inconnu ; lève un wikipedia::EchecRequete.
    std::function<std::map<std::string, std::optional<bool>>(const std::vector<std::string>&)>
        verifier_gifs;
    // Réveille le travailleur des GIF animés.
    std::function<void()> reveiller_gifs;
};

// Le garde des routes de l'illustration.
enum class VersWikipedia { Oui, Non };  // la route va interroger Wikipédia : même langue exigée
enum class CartePersoAdmise { Oui, Non };
Carte carte_pour_image(std::int64_t identifiant, VersWikipedia reseau = VersWikipedia::Oui,
                       CartePersoAdmise perso = CartePersoAdmise::Non);

struct Propositions {
    std::vector<ImageArticle> liste;
    std::optional<std::string> actuelle;  // l'image de la carte maintenant
    std::string avertissement;
    std::string diagnostic;
};
// Les images proposées pour une carte d'article (retient au passage les images réunies). Lève
// wikipedia::ArticleIntrouvable, ou un wikipedia::EchecRequete quand ni l'image principale ni la
// liste ne se lisent.
Propositions propositions_image(const Carte& carte, const ServicesImages& services);

serveur::Reponse api_carte_image(serveur::Echange& echange,
                                 const ServicesImages& services);  // /api/cartes/image
serveur::Reponse api_carte_image_choisir(serveur::Echange& echange,
                                         const ServicesImages& services);  // .../choisir
serveur::Reponse api_carte_image_cadrage(serveur::Echange& echange);  // /api/cartes/image/cadrage
serveur::Reponse api_carte_image_retirer(serveur::Echange& echange);  // /api/cartes/image/retirer

// Les quatre routes, inscrites sur les vrais services des images (illustrations/routes.cpp).
std::span<const serveur::Route> routes();

}  // namespace tessilombe::illustrations
