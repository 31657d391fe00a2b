// Les routes du serveur de pairs : la fiche du nœud, un échantillon de son annuaire, le profil,
// les pages de la collection, les cartes demandées par id, la photo, les calques full-art et les
// images des cartes, puis l'annonce d'une fiche signée. Une route de GET ne fait que lire, chacune
// sur sa propre connexion en lecture seule, fermée avant que la réponse parte, et seulement par
// les vues de `partage`, qui appliquent elles-mêmes les deux pastilles du propriétaire ; l'annonce
// est la seule écriture, celle d'une fiche que le vérificateur a acceptée.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/p2p_annuaire.hpp"
#include "tessilombe/p2p_erreurs.hpp"
#include "tessilombe/p2p_serveur/interne.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_serveur {

namespace {

using nlohmann::ordered_json;
using p2p_identite::Fiche;

constexpr std::int64_t ECHANTILLON_DEFAUT = 100;
constexpr std::int64_t ECHANTILLON_MAX = 200;

// Un entier décimal, signe et blancs autour permis ; un nombre trop grand pour 64 bits reste du
// bon côté de toute borne. Rien pour un autre texte.
std::optional<std::int64_t> entier_decimal(std::string_view texte) {
    return commun::entier_decimal_borne(commun::sans_blancs_ascii(texte), commun::Signe::Permis);
}

// La fiche du nœud dans l'ordre où elle est faite ; celles de l'annuaire gardent l'ordre de leur
// texte rangé (clés triées).
ordered_json fiche_ordonnee(const Fiche& fiche) {
    return {{"v", fiche.v},
            {"id", fiche.id},
            {"pseudo", fiche.pseudo ? ordered_json(*fiche.pseudo) : ordered_json(nullptr)},
            {"collection", fiche.collection},
            {"cartes", fiche.cartes},
            {"p", fiche.p},
            {"c", fiche.c},
            {"transport", fiche.transport},
            {"adresse", fiche.adresse ? ordered_json(*fiche.adresse) : ordered_json(nullptr)},
            {"t", fiche.t},
            {"depuis", fiche.depuis},
            {"sig", fiche.sig}};
}

Reponse salut(Demande& demande) {
    return ordered_json{{"fiche", fiche_ordonnee(demande.contexte.service.ma_fiche())}};
}

// Le nœud d'abord, tel qu'il est fait maintenant, puis au plus `n` fiches de l'annuaire tirées
// au hasard, sans la copie que l'annuaire garderait du nœud.
ordered_json echantillon(Demande& demande) {
    std::int64_t n = ECHANTILLON_DEFAUT;
    if (auto trouve = demande.parametres.find("n"); trouve != demande.parametres.end())
        n = entier_decimal(trouve->second).value_or(ECHANTILLON_DEFAUT);
    n = std::clamp<std::int64_t>(n, 1, ECHANTILLON_MAX);
    std::vector<Fiche> fiches;
    {
        auto conn = base::connexion_lecture();
        fiches = p2p_annuaire::echantillon_gossip(conn, n);
    }
    const Fiche moi = demande.contexte.service.ma_fiche();
    ordered_json liste = ordered_json::array({fiche_ordonnee(moi)});
    for (const Fiche& fiche : fiches) {
        if (static_cast<std::int64_t>(liste.size()) > n) break;
        if (fiche.id != moi.id) liste.push_back(ordered_json(nlohmann::json(fiche)));
    }
    return liste;
}

Reponse pairs(Demande& demande) {
    return ordered_json{{"fiches", echantillon(demande)}};
}

// Profil, page de la collection et cartes par id : les vues telles quelles.
Reponse profil(Demande&) {
    auto conn = base::connexion_lecture();
    return partage::profil(conn);
}

Reponse collection(Demande& demande) {
    auto conn = base::connexion_lecture();
    return partage::collection(conn, demande.parametres);
}

// Les identifiants de « ids » : les IDS_MAX premiers éléments entre virgules, seuls ceux qui ne
// sont faits que de chiffres (blancs autour permis), dans l'ordre et avec leurs répétitions.
nlohmann::json identifiants(const Parametres& parametres) {
    std::string_view texte;
    if (auto trouve = parametres.find("ids"); trouve != parametres.end()) texte = trouve->second;
    nlohmann::json ids = nlohmann::json::array();
    std::size_t debut = 0;
    for (std::size_t element = 0; element < partage::IDS_MAX && debut <= texte.size(); ++element) {
        const auto fin = std::min(texte.find(',', debut), texte.size());
        const auto morceau = commun::sans_blancs_ascii(texte.substr(debut, fin - debut));
        debut = fin + 1;
        // Un nombre trop grand pour 64 bits ne nomme aucune carte.
        if (auto id = commun::entier_decimal(morceau)) ids.push_back(*id);
    }
    return ids;
}

Reponse cartes(Demande& demande) {
    const auto ids = identifiants(demande.parametres);
    auto conn = base::connexion_lecture();
    return partage::cartes_par_ids(conn, ids);
}

Reponse fichier(std::optional<partage::FichierPartage> fichier, std::string_view absent) {
    if (!fichier) throw RefusDuNoeud(std::string(absent), 404);
    return Reponse::octets(200, std::move(fichier->octets), fichier->type_mime);
}

Reponse photo(Demande&) {
    std::optional<partage::FichierPartage> trouvee;
    {
        auto conn = base::connexion_lecture();
        trouvee = partage::photo_partagee(conn);
    }
    return fichier(std::move(trouvee), "pas de photo");
}

constexpr std::string_view DEBUT_CALQUE = "/p2p/fullart/", DEBUT_IMAGE = "/p2p/image/";

struct CheminCalque {
    std::string_view dossier, nom;
};

// « /p2p/fullart/(zuul|gozer)/<nom>.png », le nom de 1 à 300 octets sans « / », tel qu'envoyé.
std::optional<CheminCalque> lire_chemin_calque(std::string_view chemin) {
    constexpr std::string_view FIN = ".png";
    if (!chemin.starts_with(DEBUT_CALQUE) || !chemin.ends_with(FIN)) return std::nullopt;
    chemin.remove_prefix(DEBUT_CALQUE.size());
    chemin.remove_suffix(FIN.size());
    const auto barre = chemin.find('/');
    if (barre == std::string_view::npos) return std::nullopt;
    const auto dossier = chemin.substr(0, barre), nom = chemin.substr(barre + 1);
    if ((dossier != "zuul" && dossier != "gozer") || nom.empty() || nom.size() > 300 ||
        nom.find('/') != std::string_view::npos)
        return std::nullopt;
    return CheminCalque{dossier, nom};
}

Reponse calque(Demande& demande) {
    const auto chemin = lire_chemin_calque(demande.chemin);
    if (!chemin) throw RefusDuNoeud(std::string(INTROUVABLE), 404);
    const auto nom = decoder_segment(chemin->nom);
    std::optional<std::string> octets;
    {
        auto conn = base::connexion_lecture();
        octets = partage::fullart_partage(conn, std::string(chemin->dossier), nom);
    }
    if (!octets) throw RefusDuNoeud("calque introuvable", 404);
    return Reponse::octets(200, std::move(*octets), "image/png");
}

// « /p2p/image/<32 chiffres hexadécimaux minuscules>.(jpg|png|gif|webp) » : le nom de l'image.
std::optional<std::string_view> lire_nom_image(std::string_view chemin) {
    if (!chemin.starts_with(DEBUT_IMAGE)) return std::nullopt;
    const auto nom = chemin.substr(DEBUT_IMAGE.size());
    if (nom.size() < 33 || nom[32] != '.' || !commun::hexa_minuscules(nom.substr(0, 32)))
        return std::nullopt;
    const auto extension = nom.substr(33);
    if (extension != "jpg" && extension != "png" && extension != "gif" && extension != "webp")
        return std::nullopt;
    return nom;
}

Reponse image(Demande& demande) {
    const auto nom = lire_nom_image(demande.chemin);
    if (!nom) throw RefusDuNoeud(std::string(INTROUVABLE), 404);
    std::optional<partage::FichierPartage> trouvee;
    {
        auto conn = base::connexion_lecture();
        trouvee = partage::image_partagee(conn, std::string(*nom));
    }
    return fichier(std::move(trouvee), "image introuvable");
}

[[noreturn]] void refus_de_fiche(std::string_view raison) {
    throw RefusDuNoeud(p2p::FicheInvalide::phrase_refusee(raison), 400);
}

// L'annonce d'une fiche, passé le jeton d'annonce et la longueur (les portes de sa ligne) :
// lecture, décodage et vérification ; seule une fiche acceptée touche l'annuaire.
Reponse annonce(Demande& demande) {
    std::string corps;
    try {
        corps = demande.connexion.lire_corps(demande.longueur);
    } catch (const http::CorpsIncomplet& incomplet) {
        refus_de_fiche(incomplet.what());
    }
    if (!unicode::utf8_valide(corps)) refus_de_fiche("texte UTF-8 invalide");
    if (commun::json_trop_profond(corps)) refus_de_fiche("JSON invalide");
    const auto valeur = nlohmann::json::parse(corps, nullptr, false);
    if (valeur.is_discarded()) refus_de_fiche("JSON invalide");
    nlohmann::json fiche;
    if (valeur.is_object() && valeur.contains("fiche")) fiche = valeur["fiche"];
    Fiche verifiee;
    try {
        verifiee = p2p_identite::verifier_fiche(fiche);
    } catch (const p2p_identite::FicheInvalide& refus) {
        refus_de_fiche(refus.what());
    }
    bool nouveau;
    {
        auto conn = base::connexion_rapide();
        nouveau = p2p_annuaire::fusionner(conn, verifiee, "annonce");
    }
    return ordered_json{{"ok", true}, {"nouveau", nouveau}};
}

using http::Correspondance;
using http::Methode;

constexpr Route ROUTES[] = {
    {Methode::Get, "/p2p/salut", salut},
    {Methode::Get, "/p2p/pairs", pairs},
    {Methode::Get, "/p2p/profil", profil},
    {Methode::Get, "/p2p/collection", collection},
    {Methode::Get, "/p2p/cartes", cartes},
    {Methode::Get, "/p2p/photo", photo},
    {Methode::Get, DEBUT_CALQUE, calque, Porte::Aucune, Correspondance::Prefixe},
    {Methode::Get, DEBUT_IMAGE, image, Porte::Aucune, Correspondance::Prefixe},
    {Methode::Post, "/p2p/annonce", annonce, Porte::Annonces, Correspondance::Exacte,
     std::chrono::milliseconds{0}, CORPS_MAX},
};

}  // namespace

std::span<const Route> routes() {
    return ROUTES;
}

}  // namespace tessilombe::p2p_serveur
