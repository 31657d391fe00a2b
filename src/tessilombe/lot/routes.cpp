// La table des six routes JSON de l'importation. Un refus (LotImpossible, 409) passe à
// l'aiguillage du serveur, qui répond son statut ; une erreur de la base ou du système devient un
// échec du stockage dit en français (« opération impossible : plus de place sur le disque »), et
// non « erreur interne : database or disk is full ».
// Les six chemins restent ouverts pendant une importation (ils ne portent pas la porte
// Wikipédia) : la fenêtre de progression doit pouvoir suivre et interrompre le travail.
// Le groupe du fil est celui que la racine du programme donne à la table en l'assemblant ; il
// descend tel quel jusqu'à la commande qui lance ou arrête le fil.
#include "tessilombe/serveur/routes.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::lot {

namespace {

// Un texte entier de 5 Mo peut s'écrire en JSON avec ses échappements : la marge les couvre.
constexpr std::size_t CORPS_MAX = 7000000;

// L'opération ; une erreur de la base ou du système en sort en échec du stockage.
template <class Operation>
Json operer(Operation&& operation) {
    Json reponse;
    serveur::travailler(serveur::PREFIXE_OPERATION, [&] { reponse = operation(); });
    return reponse;
}

Json champ(const Json& demande, const char* cle, Json defaut) {
    auto trouve = demande.find(cle);
    return trouve == demande.end() ? defaut : *trouve;
}

// Seul le faux JSON met de côté le choix ; absent, null, 0 ou un texte le laissent allumé.
bool ignorer_possedes(const Json& demande) {
    auto trouve = demande.find("ignorer_possedes");
    return !(trouve != demande.end() && trouve->is_boolean() && !trouve->get<bool>());
}

Json r_analyser(const Json& demande) {
    return operer(
        [&] { return analyser(champ(demande, "texte", nullptr), ignorer_possedes(demande)); });
}
Json r_demarrer(const Json& demande, FilsImportation& fils) {
    return operer([&] {
        return demarrer(fils, champ(demande, "texte", nullptr), champ(demande, "nom", ""),
                        ignorer_possedes(demande));
    });
}
Json r_etat(const Json&) {
    return operer([] { return etat(); });
}
Json r_interrompre(const Json&, FilsImportation& fils) {
    return operer([&] { return interrompre(fils); });
}
Json r_reprendre(const Json&, FilsImportation& fils) {
    return operer([&] { return reprendre(fils); });
}
Json r_abandonner(const Json&) {
    return operer([] { return abandonner(); });
}

using serveur::route_json;

}  // namespace

std::vector<serveur::Route> routes(FilsImportation& fils) {
    return {
        route_json<r_analyser, CORPS_MAX>("/api/lot/analyser", serveur::Porte::SansEcriture),
        route_json<r_demarrer, CORPS_MAX>("/api/lot/demarrer", fils),
        route_json<r_etat, CORPS_MAX>("/api/lot/etat", serveur::Porte::SansEcriture),
        route_json<r_interrompre, CORPS_MAX>("/api/lot/interrompre", fils),
        route_json<r_reprendre, CORPS_MAX>("/api/lot/reprendre", fils),
        route_json<r_abandonner, CORPS_MAX>("/api/lot/abandonner"),
    };
}

}  // namespace tessilombe::lot
