// La table des six routes JSON de l'importation et leur enveloppe : un refus devient 409 avec sa
// phrase, une erreur de base 500 « erreur interne : », toute autre exception passe au serveur.
// Les six chemins restent ouverts pendant une importation (ils ne portent pas la porte
// Wikipédia) : la fenêtre de progression doit pouvoir suivre et interrompre le travail.
#include "tessilombe/base.hpp"
#include "tessilombe/lot.hpp"
#include "tessilombe/serveur/relais.hpp"

namespace tessilombe::lot {

namespace {

// Un texte entier de 5 Mo peut s'écrire en JSON avec ses échappements : la marge les couvre.
constexpr std::int64_t CORPS_MAX = 7000000;

template <Json (*operation)(const Json&)>
ReponseRoute route(const Json& demande) {
    try {
        return {200, operation(demande)};
    } catch (const LotImpossible& refus) {
        return {409, Json{{"erreur", refus.what()}}};
    } catch (const base::ErreurBase& erreur) {
        return {500, Json{{"erreur", std::string("erreur interne : ") + erreur.what()}}};
    }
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
    return analyser(champ(demande, "texte", nullptr), ignorer_possedes(demande));
}
Json r_demarrer(const Json& demande) {
    return demarrer(champ(demande, "texte", nullptr), champ(demande, "nom", ""),
                    ignorer_possedes(demande));
}
Json r_etat(const Json&) {
    return etat();
}
Json r_interrompre(const Json&) {
    return interrompre();
}
Json r_reprendre(const Json&) {
    return reprendre();
}
Json r_abandonner(const Json&) {
    return abandonner();
}

}  // namespace

const std::array<RouteJson, 6> ROUTES = {{
    {"/api/lot/analyser", route<r_analyser>},
    {"/api/lot/demarrer", route<r_demarrer>},
    {"/api/lot/etat", route<r_etat>},
    {"/api/lot/interrompre", route<r_interrompre>},
    {"/api/lot/reprendre", route<r_reprendre>},
    {"/api/lot/abandonner", route<r_abandonner>},
}};

std::span<const serveur::Route> routes() {
    return serveur::lignes_relayees<ROUTES, CORPS_MAX>();
}

}  // namespace tessilombe::lot
