// La liste des collectionneurs que l'annuaire connaît, et l'oubli définitif de l'un d'eux. Rien
// ici ne contacte un pair : l'annuaire local seul est lu ou écrit.
#include <algorithm>

#include "tessilombe/base.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_partage.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::hall_api::interne {

namespace {

// A larger min_cartes is brought down to this bound, not refused.
constexpr std::int64_t MIN_CARTES_MAX = 10000000;
constexpr std::int64_t PAR_PAGE_HALL = 30;

// Looks at the form alone, 52 characters among a-z and 2-7, and decodes nothing, unlike
// identifiant_valide. An upper-case letter is enough to fail.
bool identifiant_bien_forme(const Json& v) {
    if (!v.is_string()) return false;
    const auto& texte = v.get_ref<const std::string&>();
    return texte.size() == 52 && std::all_of(texte.begin(), texte.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
           });
}

}  // namespace

Reponse liste(const Json& demande) {
    if (!demande.is_object()) throw Refus("demande invalide");
    const auto moi = identite();
    p2p_annuaire::FiltresHall filtres;
    // Une valeur illisible lève ValeurInvalide « valeurs invalides » (400).
    filtres.q = texte_coupe(valeur(demande, "q"), 60);
    const Json min = valeur(demande, "min_cartes");
    // An empty field counts as 0, and anything else must read as an integer or the call throws. So
    // -5 gives 0, 3.9 gives 3 and 20000000 gives 10000000.
    filtres.min_cartes =
        std::clamp<std::int64_t>(comme_faux(min) ? 0 : entier_indulgent(min), 0, MIN_CARTES_MAX);
    const Json page = valeur(demande, "page");
    // Pages count from 1. The text "0" is not empty, so it is read as 0 and then raised to 1.
    filtres.page = std::max<std::int64_t>(comme_faux(page) ? 1 : entier_indulgent(page), 1);
    filtres.p = vrai(demande, "p");
    filtres.c = vrai(demande, "c");
    filtres.en_ligne = vrai(demande, "en_ligne");
    const Json tri = valeur(demande, "tri");
    // An absent or null sort means "pseudo", while a value that is not text becomes the empty
    // string and is left to lister.
    filtres.tri = tri.is_null() ? "pseudo" : tri.is_string() ? tri.get<std::string>() : "";
    filtres.par_page = PAR_PAGE_HALL;
    filtres.propre =
        p2p_annuaire::EtatPropre{config::P2P_PROFIL_PUBLIC(), config::P2P_COLLECTION_PUBLIQUE()};
    base::Connexion conn = base::connexion_rapide();
    // Without an identity, the empty string stands for one's own identifier.
    return Json(p2p_annuaire::lister(conn, moi ? moi->id() : "", filtres));
}

Reponse oublier(const Json& demande) {
    if (!vrai(demande, "confirme")) throw Refus("confirmation attendue");
    const Json id = valeur(demande, "id");
    if (!identifiant_bien_forme(id)) throw Refus("identifiant invalide");
    const auto moi = identite();
    // One's own identifier is turned away before the directory is opened, since resetting the
    // identity has its own route, reinitialiser_identite.
    if (moi && moi->id() == id.get<std::string>())
        throw Refus("c'est ton propre profil : pour repartir de zéro, réinitialise ton identité");
    base::Connexion conn = base::connexion_rapide();
    const bool retire = p2p_annuaire::oublier_definitivement(conn, id.get<std::string>());
    return Json{{"ok", true}, {"retire", retire}};
}

}  // namespace tessilombe::hall_api::interne
