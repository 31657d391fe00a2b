// La photo prise d'une carte : l'image pleine d'abord, la miniature quand elle est trop lourde,
// refusée ou hors d'atteinte. Un fichier du magasin local se lit, une adresse Wikimedia se
// télécharge par la couche de requêtes (qui la sérialise avec tout le trafic Wikipédia) ; aucune
// autre adresse n'est suivie. Rien n'est écrit ici, et le verrou du module n'est jamais tenu
// pendant un téléchargement.
#include <system_error>

#include "tessilombe/carte.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/photo.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::photo {

namespace {

// Les octets de l'adresse, ou rien quand elle ne mène nulle part ; les échecs passent.
std::optional<std::string> lire_adresse(const std::string& adresse) {
    if (auto nom = images::nom_depuis_adresse(adresse)) return images::lire(*nom);
    if (wikipedia::adresse_wikimedia(adresse))
        return wikipedia::telecharger(adresse, static_cast<std::int64_t>(TAILLE_MAX));
    return std::nullopt;
}

PhotoRefusee non_recuperee(const std::exception& erreur) {
    return PhotoRefusee(std::string("l'image de cette carte n'a pas pu être récupérée (") +
                        erreur.what() + ")");
}

}  // namespace

std::string octets_de_carte(const Carte& carte) {
    std::optional<PhotoRefusee> derniere;
    for (const std::optional<std::string>* valeur : {&carte.image, &carte.miniature}) {
        if (!*valeur || (*valeur)->empty() || **valeur == SANS_IMAGE) continue;
        try {
            auto octets = lire_adresse(**valeur);
            if (!octets) continue;
            verifier(*octets);
            return *octets;
        } catch (const PhotoRefusee& refus) {
            derniere = refus;
        } catch (const wikipedia::ValeurInvalide& erreur) {
            derniere = non_recuperee(erreur);
        } catch (const wikipedia::EchecRequete& erreur) {
            derniere = non_recuperee(erreur);
        } catch (const std::system_error& erreur) {
            derniere = non_recuperee(erreur);
        }
    }
    if (derniere) throw *derniere;
    throw PhotoRefusee("cette carte n'a pas d'image");
}

}  // namespace tessilombe::photo
