// La visite d'un collectionneur et la copie de ses cartes : les routes lisent et bornent ce que
// la page demande, appellent le client des collectionneurs (qui a déjà contrôlé tout ce que le
// pair a envoyé), dessinent les cartes, les vitrines et le résumé. Les refus du client se disent
// seuls, une panne du transport dit sa phrase de visite. Les trois relais des images
// d'un pair suivent : la page les demande par les routes GET du Hall, jamais au pair lui-même.
#include <nlohmann/json.hpp>

#include "tessilombe/base/tris.hpp"
#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/hall_api.hpp"
#include "tessilombe/hall_api/interne.hpp"
#include "tessilombe/hall_api/routes.hpp"
#include "tessilombe/p2p_client.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/rendu/secondaires.hpp"

namespace tessilombe::hall_api {

namespace interne {

namespace {

// L'appel au pair visité ; une panne du transport y répond sa phrase de visite.
template <class Appel>
auto aupres_du_pair(Appel&& appel) -> decltype(appel()) {
    try {
        // Only a TransportErreur is turned into its visit refusal; whatever else the call throws
        // passes through unchanged, so the client's own refusals keep their wording.
        return appel();
    } catch (const p2p::TransportErreur& panne) {
        throw panne.refus_de_visite();
    }
}

// Repacks the visited collector's ranks into the type that bilan hands to the renderer. Ranks keep
// the order they have in the appearance.
rendu::ApparenceCollection apparence_montree(const p2p_client::Apparence& apparence) {
    rendu::ApparenceCollection montree;
    for (const auto& rang : apparence.rangs)
        montree.rangs.push_back({rang.code, rang.symbole, rang.nom});
    // The symbol and name come from the visited collector, but the code is the program's own
    // constant, the same one resume_json uses to look up the count of this tier.
    montree.perso = {std::string(config::CODE_PERSO), apparence.perso.symbole, apparence.perso.nom};
    return montree;
}

Json tris() {
    Json liste = Json::object();
    for (const auto& tri : base::TRIS) liste[std::string(tri.code)] = std::string(tri.libelle);
    return liste;
}

}  // namespace

// Rows follow the ranks of the appearance, not those of the counts: a rank without a count still
// gets a row with n = 0, and a counted code that the appearance doesn't list gets no row,
// CODE_PERSO excepted. With ranks A and B and counts {A: 3, X: 2}, the rows are A 3 and B 0. The
// total is copied from the summary, never summed from the rows.
Json resume_json(const p2p_client::Apparence& apparence, const p2p_client::Resume& resume) {
    auto compte = [&](std::string_view code) -> std::int64_t {
        for (const auto& [c, n] : resume.rangs)
            if (c == code) return n;
        return 0;
    };
    Json rangs = Json::array();
    for (const auto& rang : apparence.rangs)
        rangs.push_back({{"code", rang.code},
                         {"symbole", rang.symbole},
                         {"nom", rang.nom},
                         {"n", compte(rang.code)}});
    const std::string perso(config::CODE_PERSO);
    // Unlike the ordinary ranks, this tier is left out when its count is zero, and it comes last.
    if (const std::int64_t n = compte(perso); n != 0)
        rangs.push_back({{"code", perso},
                         {"symbole", apparence.perso.symbole},
                         {"nom", apparence.perso.nom},
                         {"n", n}});
    Json categories = Json::array();
    for (const auto& c : resume.categories)
        categories.push_back({{"nom", c.nom}, {"couleur", c.couleur}, {"n", c.n}});
    return Json{{"total", resume.total},
                {"rangs", std::move(rangs)},
                {"categories", std::move(categories)},
                {"sans_categorie", resume.sans_categorie}};
}

// Builds the HTML summary of a profile from the same counts resume_json turns into JSON. The
// categories are copied into the local Categorie type with only name, colour and card count filled
// in; its other fields, if any, keep their defaults.
std::string bilan(const p2p_client::ProfilVerifie& profil) {
    std::map<std::string, std::int64_t> comptes(profil.resume.rangs.begin(),
                                                profil.resume.rangs.end());
    std::vector<categories::Categorie> liste;
    for (const auto& c : profil.resume.categories) {
        categories::Categorie categorie;
        categorie.nom = c.nom;
        categorie.couleur = c.couleur;
        categorie.nb_cartes = c.n;
        liste.push_back(std::move(categorie));
    }
    return rendu::html_bilan(profil.resume.total, comptes, liste,
                             apparence_montree(profil.apparence), "dans sa collection");
}

// Reads the filters leniently: only an invalid collector is refused outright here, while the rest
// is cut, defaulted or converted before the single call to the peer.
Reponse collection(const Json& demande) {
    const auto pair = pair_de(demande);
    if (!pair) throw Refus("collectionneur invalide");
    p2p_client::FiltresCollection filtres;
    // Une valeur illisible lève ValeurInvalide « valeurs invalides » (400).
    const Json rangs = valeur(demande, "rangs");
    // Anything but an array leaves the rank filter empty. Inside an array, entries that aren't
    // strings are skipped without using up a place, and strings past RANGS_MAX are dropped rather
    // than refused.
    if (rangs.is_array())
        for (const auto& code : rangs)
            if (code.is_string() && filtres.rangs.size() < partage::RANGS_MAX)
                filtres.rangs.push_back(code.get<std::string>());
    filtres.categorie = texte_coupe(valeur(demande, "categorie"), partage::NOM_CATEGORIE_MAX);
    filtres.q = texte_coupe(valeur(demande, "q"), partage::RECHERCHE_MAX);
    filtres.tri = texte_coupe(valeur(demande, "tri"), 20);
    const Json page = valeur(demande, "page");
    // A page that comme_faux takes as false becomes page 1 and never reaches entier_indulgent. No
    // upper bound is applied here.
    filtres.page = comme_faux(page) ? 1 : entier_indulgent(page);
    // A missing par_page and a false one differ: without the key, the local CARTES_PAR_PAGE
    // setting applies; with the key present but null, the shared PAR_PAGE_DEFAUT does. Testing the
    // value alone would merge the two cases.
    const bool sans_taille = !demande.is_object() || !demande.contains("par_page");
    const Json par_page =
        sans_taille ? Json(config::CARTES_PAR_PAGE()) : valeur(demande, "par_page");
    filtres.par_page = comme_faux(par_page) ? partage::PAR_PAGE_DEFAUT : entier_indulgent(par_page);
    const auto lue =
        aupres_du_pair([&] { return p2p_client::collection_distante(*pair, filtres); });
    Json visite = Json::object();
    visite["titre"] = lue.site.titre;
    visite["bio"] = lue.site.bio;
    visite["resume"] = resume_json(lue.apparence, lue.resume);
    visite["css"] = p2p_client::css_apparence(lue.apparence);
    visite["cartes_html"] = html_visite_cartes(lue.cartes);
    visite["page"] = lue.page;
    visite["pages"] = lue.pages;
    visite["total_filtre"] = lue.total_filtre;
    visite["total"] = lue.total;
    visite["ecartees"] = lue.ecartees;
    visite["tris"] = tris();
    return visite;
}

Reponse profil(const Json& demande) {
    const auto pair = pair_de(demande);
    if (!pair) throw Refus("collectionneur invalide");
    const auto lu = aupres_du_pair([&] { return p2p_client::profil_distant(*pair); });
    Json visite = Json::object();
    visite["titre"] = lu.site.titre;
    visite["bio"] = lu.site.bio;
    visite["bilan_html"] = bilan(lu);
    visite["css"] = p2p_client::css_apparence(lu.apparence);
    visite["vitrines_html"] = html_visite_vitrines(lu.vitrines);
    visite["total"] = lu.resume.total;
    // The address points to the local server's /hall/photo route, whose v parameter comes back to
    // photo() as the fingerprint. Without a photo the page receives null, not an empty string.
    visite["photo_url"] =
        lu.photo ? Json("/hall/photo?pair=" + *pair + "&v=" + lu.photo->empreinte) : Json(nullptr);
    return visite;
}

Reponse rapatrier(const Json& demande) {
    const auto pair = pair_de(demande);
    const Json ids = valeur(demande, "ids");
    // The array test must come before the size tests: nlohmann::json gives a bare string a size of
    // 1, so it would otherwise pass as one card. Duplicates count towards IDS_MAX, and the
    // elements themselves aren't examined here.
    if (!pair || !ids.is_array() || ids.empty() || ids.size() > partage::IDS_MAX)
        throw Refus("choisis entre 1 et 100 cartes");
    return Json(p2p_client::to_json(
        aupres_du_pair([&] { return p2p_client::rapatrier(*pair, nlohmann::json(ids)); })));
}

}  // namespace interne

// --- Relais des images ---

namespace {

// The body stays empty because the route reads only the status of a failed relay and writes its
// own phrase.
ReponseImage vide(int statut) {
    return {statut, "", "text/plain"};
}

// Dans un bloc catch : la réponse d'un relais qui a échoué ; toute autre erreur repart.
ReponseImage image_refusee() {
    // The bare throw raises again the exception the caller is handling, which lets the three
    // relays share one table of statuses. Called outside a catch block, it would end the program
    // through std::terminate.
    try {
        throw;
    } catch (const p2p::ValeurInvalide&) {
        return vide(404);
    } catch (const p2p_client::PartageRefuse&) {
        return vide(403);
    } catch (const p2p_client::PairInconnu&) {
        return vide(502);
    } catch (const p2p_client::AppelsSatures&) {
        return vide(503);
    } catch (const p2p::TransportErreur&) {
        return vide(502);
    }
}

// The length is tested first, so a 15-character value fails without its characters being looked
// at.
bool empreinte_valide(std::string_view empreinte) {
    return empreinte.size() == 16 && commun::hexa_minuscules(empreinte);
}

}  // namespace

ReponseImage image(const std::string& pair, const std::string& nom) {
    try {
        // The returned key is dropped: the call is there for the exception it raises on an
        // identifier it can't read, before the relay is asked for anything.
        p2p_identite::pub_depuis_id(pair);
        auto relayee = p2p_client::image_relais(pair, nom);
        return {200, std::move(relayee.octets), std::move(relayee.type_mime)};
    } catch (const std::exception&) {
        return image_refusee();
    }
}

ReponseImage photo(const std::string& pair, const std::string& empreinte) {
    try {
        p2p_identite::pub_depuis_id(pair);
        // A malformed fingerprint isn't an error: it is replaced by nullopt and the photo is still
        // requested. That covers a URL without v, which the route passes as an empty string.
        auto relayee = p2p_client::photo_relais(
            pair, empreinte_valide(empreinte) ? std::optional(empreinte) : std::nullopt);
        return {200, std::move(relayee.octets), std::move(relayee.type_mime)};
    } catch (const std::exception&) {
        return image_refusee();
    }
}

ReponseImage fullart_calque(const std::string& pair, const std::string& genre,
                            const std::string& nom) {
    try {
        p2p_identite::pub_depuis_id(pair);
        // The type is fixed here, whereas image and photo pass on the one their relay returns.
        return {200, p2p_client::fullart_relais(pair, genre, nom), "image/png"};
    } catch (const std::exception&) {
        return image_refusee();
    }
}

}  // namespace tessilombe::hall_api
