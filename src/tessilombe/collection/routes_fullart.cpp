// Les routes du full-art, rangées avec celles de la collection puisqu'elles changent ses cartes
// et les redessinent : un calque servi par son nom (cherché parmi ceux que le dossier liste à
// cet instant, jamais ouvert comme un chemin venu du navigateur), les listes du choix, l'aperçu
// d'une carte avec le full-art choisi (rien n'est rangé) et son application, définitive, après
// confirmation.
//
// Le choix se vérifie avant la carte : un calque inconnu est refusé même pour une carte
// inconnue. Un nom de calque trop long pour la table n'est jamais listé, donc refusé comme
// inconnu à l'aperçu comme à l'application.
#include <nlohmann/json.hpp>

#include <string>
#include <system_error>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/collection/routes.hpp"
#include "tessilombe/collection/routes_fullart.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/carte.hpp"
#include "tessilombe/serveur/outils.hpp"

namespace tessilombe::collection {

using namespace serveur;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view INTROUVABLE = "introuvable";

std::vector<std::string_view> morceaux(std::string_view chemin) {
    std::vector<std::string_view> parties;
    while (true) {
        auto barre = chemin.find('/');
        parties.push_back(chemin.substr(0, barre));
        if (barre == std::string_view::npos) return parties;
        chemin.remove_prefix(barre + 1);
    }
}

bool finit_par_png(std::string_view fichier) {
    if (fichier.size() < 4) return false;
    std::string fin(fichier.substr(fichier.size() - 4));
    for (char& c : fin)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fin == ".png";
}

// La valeur d'un calque de la demande : absente ou fausse, aucun calque.
Json calque_demande(const Json& demande, std::string_view cle) {
    const auto* valeur = champ(demande, cle);
    return !valeur || commun::vaut_faux(*valeur) ? Json("") : *valeur;
}

bool vrai_json(const Json& demande, std::string_view cle) {
    const auto* valeur = champ(demande, cle);
    return valeur && *valeur == true;
}

}  // namespace

Reponse envoyer_calque_fullart(Echange& echange) {
    auto parties = morceaux(echange.chemin());
    if (parties.size() != 4 || !parties[0].empty() || parties[1] != "fullart" ||
        !finit_par_png(parties[3]))
        throw Refus(std::string(INTROUVABLE), 404);
    std::string nom = decoder_chemin(parties[3]);
    nom.resize(nom.size() - 4);
    auto chemin = fullart::chemin(parties[2], nom);
    auto octets = chemin ? lire_fichier(*chemin) : std::nullopt;
    if (!octets) throw Refus(std::string(INTROUVABLE), 404);
    // Un calque part sous ses seuls en-têtes (type, longueur, son cache, nosniff) : pas de
    // politique, que les pages de cartes n'attendent pas de lui.
    return Reponse::octets(200, std::move(*octets), "image/png",
                           {{"Cache-Control", "private, max-age=120"},
                            {"Content-Security-Policy", std::string(serveur::SANS_POLITIQUE)}});
}

Reponse envoyer_listes_fullart(Echange&) {
    Json effets = Json::array();
    for (const auto& effet : fullart::EFFETS)
        effets.push_back({{"code", effet.code}, {"nom", effet.libelle}});
    return Json{{"zuul", fullart::lister("zuul")},
                {"gozer", fullart::lister("gozer")},
                {"effets", effets},
                {"effets_max", fullart::EFFETS_MAX}};
}

namespace {

// L'application, une fois la carte trouvée : les vérifications qui restent, l'écriture (une
// seule instruction, après tout le reste), puis la carte relue avec son full-art. Un refus de
// l'écriture (une autre requête l'a rendue full-art entre-temps) remonte tel quel.
Carte appliquer_a(base::Connexion& conn, std::int64_t identifiant, const fullart::Choix& choix,
                  const Json& demande) {
    if (choix.zuul.empty() && choix.gozer.empty() && choix.effets.empty())
        throw Refus("choisis au moins un calque ou un effet");
    if (!vrai_json(demande, "confirme"))
        throw Refus("l'application d'un full-art doit être confirmée : opération irréversible");
    if (base::fullart_existe(conn, identifiant))
        throw Refus("cette carte est déjà full-art : c'est définitif, elle ne peut plus changer",
                    409);
    base::fullart_ecrire(conn, identifiant, choix.zuul, choix.gozer, choix.effets);
    auto relue = base::cartes_par_identifiants(conn, {identifiant});
    // Effacée pour de bon entre l'écriture et la relecture.
    if (relue.empty()) throw Refus("carte inconnue", 404);
    return std::move(relue.front());
}

// L'aperçu : la carte telle qu'elle serait, rien n'est rangé.
void apercevoir(Carte& carte, const fullart::Choix& choix, const Json& demande) {
    if (!choix.zuul.empty() || !choix.gozer.empty() || !choix.effets.empty())
        carte.fullart = CalquesFullart{choix.zuul, choix.gozer, choix.effets, std::nullopt};
    else if (!vrai_json(demande, "existant"))
        carte.fullart.reset();
}

// La carte telle que la collection la montrera, sans ses commandes : l'aperçu ne s'exporte ni ne
// se met aux favoris.
std::string apercu_de(const Carte& carte) {
    const rendu::Modele modele(rendu::lire(config::dossiers()->DOSSIER_TEMPLATES, "carte.html"));
    rendu::Affichage affichage;
    affichage.apercu_fullart = true;
    return rendu::html_carte(carte, modele, affichage);
}

enum class Usage { Apercu, Application };

Reponse traiter_fullart(Echange& echange, Usage usage) {
    const bool appliquer = usage == Usage::Application;
    const auto demande = echange.json_du_corps(echange.longueur(), 4000);
    auto identifiant = entier_du_champ(demande, "id");
    if (!identifiant) throw Refus(std::string(CARTE_INVALIDE));

    // Un choix refusé remonte au serveur, qui répond son statut et sa phrase.
    const auto* effets = champ(demande, "effets");
    const fullart::Choix choix =
        fullart::valider(calque_demande(demande, "zuul"), calque_demande(demande, "gozer"),
                         effets ? *effets : Json(nullptr));

    std::string html;
    travailler(PREFIXE_ECRITURE, [&] {
        std::optional<Carte> carte;
        {
            auto conn = base::connexion_rapide();
            auto cartes = base::cartes_par_identifiants(conn, {*identifiant});
            if (cartes.empty()) throw Refus("carte introuvable", 404);
            if (appliquer) {
                carte = appliquer_a(conn, *identifiant, choix, demande);
            } else {
                carte = std::move(cartes.front());
                apercevoir(*carte, choix, demande);
            }
        }
        html = apercu_de(*carte);
    });
    return Json{{"ok", true}, {"html", html}};
}

}  // namespace

Reponse api_fullart_apercu(Echange& echange) {
    return traiter_fullart(echange, Usage::Apercu);
}

Reponse api_fullart_appliquer(Echange& echange) {
    return traiter_fullart(echange, Usage::Application);
}

}  // namespace tessilombe::collection
