// Visite d'un collectionneur : son profil et une page de sa collection partagée, demandés par
// `appeler` (cache d'une minute), puis chaque partie validée à nouveau à chaque appel, même pour
// une réponse gardée. Une carte fautive ne gâche jamais la page : elle laisse un emplacement vide
// dans une vitrine, ou elle est écartée et comptée dans la collection. Une partie fautive de la
// page elle-même (site, apparence, résumé, forme ou titre d'une vitrine, compteurs) refuse tout.
// Le travail est borné quoi qu'envoie le pair : 12 vitrines de 5 emplacements, 60 cartes par page.
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/partage.hpp"
#include "tessilombe/photo.hpp"

namespace tessilombe::p2p_client {

namespace {

// Showcases and slots beyond these limits are ignored without being checked, so a surplus does not
// refuse the profile.
constexpr std::size_t VITRINES_MAX = 12;
constexpr std::size_t EMPLACEMENTS_MAX = 5;
constexpr std::int64_t PAGES_MAX = 1000000;
constexpr std::int64_t CARTES_MAX = 10000000;

// The length must be exactly n, and capitals are refused, so a fingerprint has a single accepted
// spelling.
bool hexadecimal_minuscule(const std::string& texte, std::size_t n) {
    if (texte.size() != n) return false;
    for (char c : texte)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Les `maxi` premiers éléments d'une liste reçue ; rien pour une autre valeur.
std::vector<const Json*> premiers(const Json& liste, std::size_t maxi) {
    // These pointers aim into liste and copy nothing, so the received document must outlive the
    // vector.
    std::vector<const Json*> elements;
    if (!liste.is_array()) return elements;
    for (const Json& element : liste) {
        if (elements.size() == maxi) break;
        elements.push_back(&element);
    }
    return elements;
}

// Slots keep their positions: a card, a null, a faulty card and a card give four slots, with the
// second and third empty. The title is checked outside the try, so its refusal reaches the caller.
Vitrine valider_vitrine(const Json& d, std::string_view pair, const Apparence& apparence) {
    const Json& emplacements = membre(d, "emplacements");
    if (!d.is_object() || !emplacements.is_array()) throw DonneeInvalide("vitrine mal formée");
    Vitrine vitrine;
    for (const Json* emplacement : premiers(emplacements, EMPLACEMENTS_MAX)) {
        std::optional<CarteDuPair> carte;
        if (!emplacement->is_null()) {
            try {
                carte = valider_carte(*emplacement, pair);
                appliquer_apparence(*carte, apparence);
            } catch (const DonneeInvalide&) {
                // The card may already be filled when appliquer_apparence throws, so it has to be
                // emptied explicitly.
                carte.reset();
            }
        }
        vitrine.emplacements.push_back(std::move(carte));
    }
    vitrine.titre = texte(membre(d, "titre"), 40, "titre de vitrine");
    return vitrine;
}

}  // namespace

// A missing or faulty photo gives an empty optional instead of an exception, so it does not cost
// the visitor the rest of the profile.
std::optional<Photo> valider_photo(const Json& d) {
    const Json& taille = membre(d, "taille");
    const Json& empreinte = membre(d, "empreinte");
    if (!taille.is_number_integer() || !empreinte.is_string() ||
        !hexadecimal_minuscule(empreinte.get_ref<const std::string&>(), 16))
        return std::nullopt;
    // The size is compared in the signedness it is stored in, so a huge unsigned value is not
    // converted before being bounded. Zero is refused.
    bool permise =
        taille.is_number_unsigned()
            ? taille.get<std::uint64_t>() >= 1 && taille.get<std::uint64_t>() <= photo::PARTAGE_MAX
            : taille.get<std::int64_t>() >= 1 &&
                  taille.get<std::int64_t>() <= std::int64_t(photo::PARTAGE_MAX);
    if (!permise) return std::nullopt;
    return Photo{taille.get<std::int64_t>(), empreinte.get<std::string>()};
}

ProfilVerifie profil_distant(const std::string& identifiant) {
    // This shared pointer must live until the end of the function, because d and the references
    // taken by membre point into the document it holds.
    std::shared_ptr<const Json> reponse = appeler(identifiant, "/p2p/profil");
    const Json& d = *reponse;
    ProfilVerifie profil;
    // The appearance comes first because valider_vitrine applies it to each card.
    profil.apparence = valider_apparence(membre(d, "apparence"));
    for (const Json* vitrine : premiers(membre(d, "vitrines"), VITRINES_MAX))
        profil.vitrines.push_back(valider_vitrine(*vitrine, identifiant, profil.apparence));
    profil.site = valider_site(membre(d, "site"));
    profil.resume = valider_resume(membre(d, "resume"));
    profil.photo = valider_photo(membre(d, "photo"));
    return profil;
}

std::string chemin_collection(const FiltresCollection& filtres) {
    std::string rangs;
    // The comma separates codes, so a code that is not purely alphanumeric is dropped: "AB", "a-b"
    // and "C" give "AB,C".
    for (const std::string& code_rang : filtres.rangs)
        if (alphanumerique(code_rang, 6)) rangs += (rangs.empty() ? "" : ",") + code_rang;
    std::vector<std::string> parametres;
    // Empty filters are left out, but the two page numbers never are. With no filter, page 2 and
    // 60 per page, the path is "/p2p/collection?page=2&par_page=60".
    auto ajouter = [&](const char* nom, const std::string& valeur) {
        if (!valeur.empty()) parametres.push_back(std::string(nom) + "=" + encoder(valeur));
    };
    ajouter("rangs", rangs);
    ajouter("categorie", filtres.categorie);
    ajouter("q", filtres.q);
    ajouter("tri", filtres.tri);
    ajouter("page", std::to_string(filtres.page));
    ajouter("par_page", std::to_string(filtres.par_page));
    std::string chemin = "/p2p/collection?";
    for (std::size_t i = 0; i < parametres.size(); ++i) chemin += (i ? "&" : "") + parametres[i];
    return chemin;
}

std::size_t partage_max() {
    return static_cast<std::size_t>(partage::PAR_PAGE_MAX);
}

PageCollectionVerifiee collection_distante(const std::string& identifiant,
                                           const FiltresCollection& filtres) {
    std::shared_ptr<const Json> reponse = appeler(identifiant, chemin_collection(filtres));
    const Json& d = *reponse;
    PageCollectionVerifiee page;
    page.apparence = valider_apparence(membre(d, "apparence"));
    // The cap applies to cards received, before any sorting out, and does not depend on the
    // par_page requested. With a cap of 60 and 62 cards sent, 2 faulty and 3 custom ones among the
    // first 60 leave 55 cards and ecartees at 2.
    for (const Json* recue : premiers(membre(d, "cartes"), partage_max())) {
        std::optional<CarteDuPair> carte;
        try {
            carte = valider_carte(*recue, identifiant);
        } catch (const DonneeInvalide&) {
            ++page.ecartees;
            continue;
        }
        // A custom card is left out without being counted in ecartees, which is kept for cards
        // that failed validation.
        if (carte->carte.personnalisee) continue;
        page.cartes.push_back(std::move(appliquer_apparence(*carte, page.apparence)));
    }
    page.site = valider_site(membre(d, "site"));
    page.resume = valider_resume(membre(d, "resume"));
    // Page numbers start at 1 and totals at 0, so an empty collection must still announce one
    // page.
    page.page = *entier(membre(d, "page"), 1, PAGES_MAX, "page");
    page.pages = *entier(membre(d, "pages"), 1, PAGES_MAX, "pages");
    page.total_filtre = *entier(membre(d, "total_filtre"), 0, CARTES_MAX, "total");
    page.total = *entier(membre(d, "total"), 0, CARTES_MAX, "total");
    return page;
}

}  // namespace tessilombe::p2p_client
