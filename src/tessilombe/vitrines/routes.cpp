// Les vitrines de la page de profil : le sélecteur des cartes qu'on peut exposer (une liste
// légère, 24 cartes par page, une seule adresse d'image sûre par carte), le titre d'une vitrine
// et la carte d'un emplacement. Le sélecteur ne fait que lire ; le titre est nettoyé avant d'être
// écrit ; un emplacement changé revient en HTML avec la ligne des comptes, pour que la page se
// mette à jour sans se recharger.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/collection.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_profil.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/profil.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/secondaires.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/serveur/outils.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/vitrines/routes.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::vitrines {

using namespace serveur;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t RECHERCHE_MAX = 100;
constexpr std::size_t DESCRIPTION_MAX = 120;
constexpr std::size_t RANGS_MAX = 12;
constexpr std::int64_t PAR_PAGE = 24;

bool recherche_valide(std::string_view texte) {
    auto points = unicode::decoder(texte);
    return points.size() <= RECHERCHE_MAX &&
           std::none_of(points.begin(), points.end(),
                        [](char32_t point) { return unicode::groupe(point) == 'C'; });
}

// Un nombre entier en chiffres décimaux, signe permis, blancs autour permis ; au-delà de 64 bits,
// la borne la plus proche (la requête ramène la page dans ses limites).
std::optional<std::int64_t> numero_de_page(std::string_view texte) {
    return commun::entier_decimal_borne(sans_blancs_ascii(texte), commun::Signe::Permis);
}

// Les morceaux qui nomment exactement un rang connu, dans l'ordre donné, 12 au plus.
std::vector<std::string> rangs_demandes(std::string_view texte) {
    auto codes = config::rangs()->CODES;
    codes.emplace_back(config::CODE_PERSO);
    std::vector<std::string> rangs;
    while (rangs.size() < RANGS_MAX) {
        auto virgule = texte.find(',');
        std::string morceau(texte.substr(0, virgule));
        if (std::find(codes.begin(), codes.end(), morceau) != codes.end())
            rangs.push_back(std::move(morceau));
        if (virgule == std::string_view::npos) break;
        texte.remove_prefix(virgule + 1);
    }
    return rangs;
}

// La miniature d'abord, puis l'image : la première qui est une image locale présente ou une
// adresse https de Wikipédia ou de Wikimedia.
std::string image_sure(const base::CarteAExposer& ligne) {
    for (const auto* adresse : {&ligne.url_miniature, &ligne.url_image}) {
        if (!*adresse) continue;
        if (images::adresse_locale_valide(**adresse) || wikipedia::adresse_wikimedia(**adresse))
            return **adresse;
    }
    return "";
}

bool floutee(const base::CarteAExposer& ligne) {
    Carte carte;
    carte.titre = ligne.titre;
    carte.description = ligne.description;
    carte.intro = ligne.intro;
    carte.personnalisee = ligne.personnalisee != 0;
    if (!sensible::carte_sensible(carte)) return false;
    return !sensible::reveles()->contains(ligne.url_article);
}

Json carte_offerte(const base::CarteAExposer& ligne, bool fullart) {
    auto description = ligne.description.value_or("");
    return {{"id", ligne.id},
            {"titre", ligne.titre},
            {"rarete", ligne.rarete},
            {"symbole", config::symbole(ligne.rarete)},
            {"image", image_sure(ligne)},
            {"description", std::string(unicode::premiers_points(description, DESCRIPTION_MAX))},
            {"placee", ligne.placee != 0},
            {"fullart", fullart},
            {"flou", floutee(ligne)}};
}

// Le numéro d'une vitrine ou d'un emplacement : un entier strict de 1 à `maximum`.
std::optional<std::int64_t> numero_admis(const Json& demande, std::string_view cle,
                                         std::int64_t maximum) {
    auto numero = entier_du_champ(demande, cle);
    if (!numero || *numero < 1 || *numero > maximum) return std::nullopt;
    return numero;
}

}  // namespace

Reponse envoyer_cartes_a_exposer(Echange& echange) {
    auto parametres = echange.parametres();
    auto texte = parametre(parametres, "q").value_or("");
    if (!recherche_valide(texte)) throw Refus("recherche invalide");
    auto numero = numero_de_page(parametre(parametres, "page").value_or("1"));
    if (!numero) throw Refus("page invalide");
    auto rangs = rangs_demandes(parametre(parametres, "rangs").value_or(""));
    auto tri = parametre(parametres, "tri").value_or("");
    if (!tri.empty() && std::find(base::TRIS_SELECTEUR.begin(), base::TRIS_SELECTEUR.end(), tri) ==
                            base::TRIS_SELECTEUR.end())
        throw Refus("tri invalide");
    bool avec_image = parametre(parametres, "avec_image") == "1";

    base::PageAExposer resultat;
    std::map<std::int64_t, CalquesFullart> fullart;
    travailler(PREFIXE_LECTURE, [&] {
        auto conn = base::connexion_lecture();
        resultat = base::cartes_a_exposer(conn, texte, *numero, PAR_PAGE, rangs, tri, avec_image);
        std::vector<std::int64_t> ids;
        for (const auto& ligne : resultat.cartes) ids.push_back(ligne.id);
        fullart = base::fullart_des_cartes(conn, ids);
    });
    Json cartes = Json::array();
    for (const auto& ligne : resultat.cartes)
        cartes.push_back(carte_offerte(ligne, fullart.contains(ligne.id)));
    return Json{{"ok", true},
                {"cartes", cartes},
                {"page", resultat.page},
                {"pages", resultat.pages},
                {"total", resultat.total}};
}

Reponse api_profil_titre(Echange& echange) {
    const auto demande = echange.json_du_corps(echange.longueur(), 2000);
    if (!demande.is_object() || demande.size() != 2 || !demande.contains("vitrine") ||
        !demande.contains("titre"))
        throw Refus(std::string(DEMANDE_INVALIDE));
    auto vitrine = entier_du_champ(demande, "vitrine");
    if (!vitrine || *vitrine < 1 || *vitrine > config::PROFIL_VITRINES())
        throw Refus("cette vitrine n'existe pas");
    auto nettoye = profil::nettoyer_titre(nlohmann::json(demande["titre"]));
    if (!nettoye.titre) throw Refus(nettoye.erreur);
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        base::definir_titre_vitrine(conn, *vitrine, *nettoye.titre);
    });
    return Json{{"ok", true}, {"titre", *nettoye.titre}};
}

Reponse api_profil_carte(Echange& echange) {
    const auto demande = objet_du_corps(echange, 2000);
    if (demande.size() != 3 || !demande.contains("vitrine") || !demande.contains("emplacement") ||
        !demande.contains("carte_id"))
        throw Refus(std::string(DEMANDE_INVALIDE));
    const std::int64_t nb_vitrines = config::PROFIL_VITRINES();
    const std::int64_t nb_emplacements = config::PROFIL_EMPLACEMENTS();
    auto vitrine = numero_admis(demande, "vitrine", nb_vitrines);
    auto emplacement = numero_admis(demande, "emplacement", nb_emplacements);
    if (!vitrine || !emplacement) throw Refus("cet emplacement n'existe pas");
    std::optional<std::int64_t> carte_id;
    if (!demande["carte_id"].is_null()) {
        carte_id = entier_du_champ(demande, "carte_id");
        if (!carte_id || *carte_id < 1) throw Refus(std::string(CARTE_INVALIDE));
    }

    bool absente = false;
    std::map<base::Emplacement, Carte> cartes;
    std::int64_t total = 0;
    std::int64_t exposees = 0;
    travailler(PREFIXE_ECRITURE, [&] {
        auto conn = base::connexion_rapide();
        if (carte_id) {
            absente = !base::placer_carte(conn, *vitrine, *emplacement, *carte_id);
            if (absente) return;
        } else {
            base::retirer_carte_vitrine(conn, *vitrine, *emplacement);
        }
        cartes = base::cartes_des_vitrines(conn, nb_vitrines, nb_emplacements);
        total = base::compter(conn);
        exposees = base::compter_carte_exposees(conn);
    });
    if (absente) throw Refus("cette carte n'est plus dans la collection", 404);

    // Seul l'emplacement visé a changé ; ses bornes viennent d'être vérifiées. Une erreur du
    // dessin (modèle de carte absent) passe à l'aiguillage, qui répond 500 : l'emplacement a
    // déjà changé.
    auto trouve = cartes.find({*vitrine, *emplacement});
    Json emplacements = Json::object();
    emplacements[std::to_string(*vitrine) + "-" + std::to_string(*emplacement)] =
        rendu::html_emplacement(*vitrine, *emplacement,
                                trouve == cartes.end() ? nullptr : &trouve->second);
    return Json{{"ok", true},
                {"emplacements", emplacements},
                {"infos", rendu::infos_profil(total, exposees)}};
}

namespace {

constexpr Route ROUTES_VITRINES[] = {
    {Methode::Get, "/profil", route_profil, Porte::Page},
    {Methode::Get, "/api/profil/cartes", envoyer_cartes_a_exposer},
    {Methode::Post, "/api/profil/titre", api_profil_titre},
    {Methode::Post, "/api/profil/carte", api_profil_carte},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES_VITRINES;
}

}  // namespace tessilombe::vitrines
