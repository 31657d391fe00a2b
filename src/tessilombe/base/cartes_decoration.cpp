// Décoration des cartes lues : full-art, cadrage et bandeaux (automatiques puis catégories de
// l'utilisateur), pour toute une liste à la fois, en une poignée de requêtes par tranche
// d'identifiants et jamais une par carte. Rien n'est stocké : les réglages du moment décident.
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"

namespace tessilombe::base {

namespace {

// Three forms count as no address: an absent value, an empty string and the SANS_IMAGE marker.
bool sans_adresse(const std::optional<std::string>& adresse) {
    return !adresse || adresse->empty() || *adresse == SANS_IMAGE;
}

// A card without an id is skipped, so the list can be shorter than the cards and its positions
// don't match theirs.
std::vector<std::int64_t> identifiants(const std::vector<Carte>& cartes) {
    std::vector<std::int64_t> ids;
    for (const Carte& carte : cartes)
        if (carte.id) ids.push_back(*carte.id);
    return ids;
}

}  // namespace

// Both addresses must be missing: a card with just a thumbnail is not flagged.
bool sans_illustration(const Carte& carte) {
    return config::SANS_ILLUSTRATION_ACTIF() && sans_adresse(carte.miniature) &&
           sans_adresse(carte.image);
}

Bandeau bandeau_sans_illustration() {
    return {-3, config::NOM_SANS_ILLUSTRATION(), config::SANS_ILLUSTRATION_COULEUR(), true,
            "L'article n'a pas d'illustration sur Wikipédia"};
}

Bandeau bandeau_animee() {
    return {-4, config::NOM_ANIMEE(), config::ANIMEE_COULEUR(), true,
            "L'illustration de cette carte est une image animée (GIF)"};
}

// Counts cards outside the trash whose two address columns are NULL, the state retirer_image
// leaves. The display setting plays no part here.
std::int64_t compter_sans_illustration(Connexion& conn) {
    return conn
        .valeur<std::int64_t>(
            "SELECT COUNT(*) FROM cartes WHERE supprime_le IS NULL AND url_image IS NULL AND "
            "url_miniature IS NULL")
        .value_or(0);
}

// Decorates the cards in place and returns the same vector. Bands keep a fixed order: duplicate,
// no illustration, animated, then the user's categories.
std::vector<Carte>& avec_categories(Connexion& conn, std::vector<Carte>& cartes,
                                    AvecDoublons doublons) {
    std::vector<std::int64_t> ids = identifiants(cartes);
    auto calques = fullart_des_cartes(conn, ids);
    for (Carte& carte : cartes) {
        // Cleared before the id test, so a card decorated again, or one without an id, keeps no
        // old layers.
        carte.fullart.reset();
        if (!carte.id) continue;
        if (auto it = calques.find(*carte.id); it != calques.end()) carte.fullart = it->second;
    }
    interne::cadrages_des_cartes(conn, cartes);
    auto categories = categories_des_cartes(conn, ids);
    std::map<std::int64_t, Bandeau> jumelles;
    // Without this request the map stays empty and the lookup below finds nothing.
    if (doublons == AvecDoublons::Oui) jumelles = trouver_doublons(conn, cartes);

    for (Carte& carte : cartes) {
        std::vector<Bandeau> liste;
        if (carte.id) {
            if (auto it = jumelles.find(*carte.id); it != jumelles.end())
                liste.push_back(it->second);
        }
        // These two bands depend on the card's own fields, so a card without an id can receive
        // them too.
        if (sans_illustration(carte)) liste.push_back(bandeau_sans_illustration());
        if (animee(carte)) liste.push_back(bandeau_animee());
        if (carte.id) {
            if (auto it = categories.find(*carte.id); it != categories.end())
                liste.insert(liste.end(), it->second.begin(), it->second.end());
        }
        // Replaces the old list instead of adding to it, so a second pass doesn't stack bands.
        carte.categories = std::move(liste);
    }
    return cartes;
}

}  // namespace tessilombe::base
