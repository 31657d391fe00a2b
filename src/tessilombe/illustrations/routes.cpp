// Les routes de l'illustration d'une carte inscrites sur les vrais services des images d'articles
// (liste d'un article, image principale, sélecteur, vérification des GIF) et le réveil du
// travailleur des GIF animés.
#include <nlohmann/json.hpp>

#include "tessilombe/gifs.hpp"
#include "tessilombe/illustrations/routes.hpp"
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::illustrations {

using namespace serveur;

namespace {

// Each field gets a small lambda that forwards to a function elsewhere, so the handlers know only
// ServicesImages and can be run with other functions. All seven fields have to be filled here:
// calling an empty std::function throws std::bad_function_call, which would surface only when a
// request reaches that service.
ServicesImages services_des_images() {
    ServicesImages s;
    s.image_actuelle = [](const std::string& titre) { return wikipedia::image_actuelle(titre); };
    s.images_article = [](const std::string& titre) { return wikipedia::images_article(titre); };
    s.sources_images = [](const std::string& titre) { return wikipedia::sources_images(titre); };
    s.reunir_images = [](const std::vector<ImageArticle>& frais,
                         const std::vector<ImageArticle>& memorisees) {
        return wikipedia::reunir_images(frais, memorisees);
    };
    s.fusionner_images = [](const std::vector<ImageArticle>& candidats,
                            const PaireImage& principale,
                            const std::optional<std::string>& actuelle,
                            const std::optional<std::string>& miniature_actuelle,
                            const std::optional<PaireImage>& precedente) {
        return wikipedia::fusionner_images(candidats, principale, actuelle, miniature_actuelle,
                                           precedente);
    };
    s.verifier_gifs = [](const std::vector<std::string>& adresses) {
        // The copy turns the callee's result into the exact map type the field declares. An entry
        // without a verdict stays in the map; the choice route treats it like a missing address,
        // as unknown.
        std::map<std::string, std::optional<bool>> verdicts;
        for (const auto& [adresse, verdict] : wikipedia::verifier_gifs(adresses))
            verdicts[adresse] = verdict;
        return verdicts;
    };
    s.reveiller_gifs = [] { gifs::reveiller(); };
    return s;
}

const ServicesImages& services() {
    // Built at the first request that needs it, under the language's guarantee of a single
    // initialisation even between threads, then shared read-only by the two handlers below.
    static const ServicesImages s = services_des_images();
    return s;
}

// The table takes handlers whose sole argument is the exchange, so this wrapper and the next
// supply the services as second argument.
Reponse proposer(Echange& echange) {
    return api_carte_image(echange, services());
}

Reponse choisir(Echange& echange) {
    return api_carte_image_choisir(echange, services());
}

// Framing is listed without Porte::Wikipedia: its handler asks carte_pour_image for no network
// check and calls no image service.
constexpr Route ROUTES_ILLUSTRATIONS[] = {
    {Methode::Post, "/api/cartes/image", proposer, Porte::Wikipedia},
    {Methode::Post, "/api/cartes/image/choisir", choisir, Porte::Wikipedia},
    {Methode::Post, "/api/cartes/image/cadrage", api_carte_image_cadrage},
    {Methode::Post, "/api/cartes/image/retirer", api_carte_image_retirer, Porte::Wikipedia},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_ILLUSTRATIONS;
}

}  // namespace tessilombe::illustrations
