// Les lignes de la table des routes pour la collection, le profil et les réglages.
#include "tessilombe/serveur/collection.hpp"

namespace tessilombe::serveur {

namespace {

// Binds the collection, profile and settings paths to their handlers. Only the two icon lines skip
// the session; no POST here carries SansEcriture, so ecrit counts each one as a write. Both sound
// paths share api_sons, which uploads when the last path segment is "televerser" and otherwise
// deletes, so renaming that path would change what it does.
constexpr Route ROUTES_COLLECTION[] = {
    {Methode::Get, "/favicon", envoyer_favicon, Porte::SansSession},
    {Methode::Get, "/favicon.ico", envoyer_favicon, Porte::SansSession},
    {Methode::Get, "/logo", envoyer_logo},
    {Methode::Get, "/son", envoyer_son},
    {Methode::Post, "/api/sons/televerser", api_sons},
    {Methode::Post, "/api/sons/supprimer", api_sons},
    {Methode::Post, "/api/preferences", api_preferences},
    {Methode::Post, "/api/configuration", api_configuration},
    {Methode::Get, "/api/profil/cartes", envoyer_cartes_a_exposer},
    {Methode::Post, "/api/profil/titre", api_profil_titre},
    {Methode::Post, "/api/profil/carte", api_profil_carte},
    {Methode::Post, "/api/categories/assigner", api_assigner},
    {Methode::Post, "/api/categories/reclasser", api_reclasser},
    {Methode::Post, "/api/corbeille/mettre", api_corbeille},
    {Methode::Post, "/api/corbeille/restaurer", api_corbeille},
    {Methode::Post, "/api/corbeille/supprimer", api_corbeille},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid after the return.
std::span<const Route> routes_de_la_collection() {
    return ROUTES_COLLECTION;
}

}  // namespace tessilombe::serveur
