// Le tirage des titres d'un paquet : pour chaque carte un rang selon les poids (ou celui tiré
// d'avance par `preparer`), puis un titre de ce rang, en dépensant aussi peu de requêtes que
// possible : la liste des plus vus (une requête, puis gardée en mémoire), la réserve de candidats,
// et seulement pour un rang modeste dont la réserve n'a plus de titre libre, des lots au hasard
// dont tous les articles vont dans la réserve. Un rang épuisé cède au rang du dessous.
//
// Chaque recherche au hasard d'un rang demande MAX_LOTS lots au plus. Un tirage promis suit la
// même règle : le lot que sa promesse compte, puis d'autres au besoin, que le compte à rebours
// reçoit comme simple avancement. Une recherche s'arrête aussi dès qu'un lot n'apporte que des
// titres déjà connus de l'appel : sur un petit Wikipédia, les lots suivants rapporteraient les
// mêmes, dix requêtes chacun.
//
// Avant chaque lot, le tirage annonce au compte à rebours les requêtes du lot et celles qui
// finissent le tirage (détails, langues).
//
// Un appel lit l'échelle une fois et s'y tient : ses classements tombent toujours sur une liste
// de la réserve qu'il tient, même si une autre échelle est enregistrée entre-temps. Les pertes de
// source ne vont qu'à la console ; une carte sans titre est laissée de côté, jamais une erreur.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>

#include "tessilombe/classement.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/interne.hpp"

namespace tessilombe::tirage {

namespace {

// L'état d'un appel de `tirer_titres`, à lui seul.
struct Tirage {
    std::shared_ptr<const config::Rangs> rangs;
    double seuil_top = 0;
    std::map<std::string, std::vector<std::string>> top_par_rang;
    std::shared_ptr<Candidats> reserve;
    std::set<std::string> deja_pris;
    std::set<std::string> epuises;
    // Les titres que cet appel connaît déjà (exclus, plus vus, lots reçus) : un lot qui n'en
    // apporte aucun autre dit que le hasard n'a plus rien de neuf à offrir (un petit Wikipédia).
    std::set<std::string> vus;
    const AnnonceEtape& annonceur;
    std::exception_ptr* echec;  // le dernier échec de requête avalé, pour qui le demande
};

// Vrai quand la liste du rang dans la réserve tient un titre que l'appel n'a pas encore pris.
bool titre_libre(const Tirage& t, const std::string& code) {
    for (const std::string& titre : t.reserve->titres(code))
        if (!t.deja_pris.contains(titre)) return true;
    return false;
}

// La recherche au hasard d'un rang : vrai dès que sa liste de la réserve tient, après un lot, un
// titre encore libre ; faux après MAX_LOTS lots sans, ou dès qu'un lot n'a rapporté que des
// titres déjà connus. Un échec de requête passe à l'appelant.
bool remplir_reserve(Tirage& t, const std::string& code) {
    for (std::int64_t lot = 0; lot < config::MAX_LOTS(); ++lot) {
        if (t.annonceur) t.annonceur(wikipedia::requetes_par_lot() + requetes_finales());
        std::vector<wikipedia::TitreVues> recus = wikipedia::lot_aleatoire();
        bool neuf = false;
        for (auto& [titre, vues] : recus) {
            neuf = t.vus.insert(titre).second || neuf;
            t.reserve->ajouter(classement::classer(*t.rangs, vues).first, std::move(titre));
        }
        t.reserve->rogner();
        if (titre_libre(t, code)) return true;
        if (!recus.empty() && !neuf) return false;
    }
    return false;
}

// Un titre du rang `code` qui n'est pas encore pris, ou rien.
std::optional<std::string> piocher(Tirage& t, const std::string& code) {
    std::vector<std::string>& top = t.top_par_rang[code];
    while (!top.empty()) {
        std::size_t position = interne::indice_au_hasard(top.size());
        std::string titre = std::move(top[position]);
        top.erase(top.begin() + static_cast<std::ptrdiff_t>(position));
        if (!t.deja_pris.contains(titre)) return titre;
    }
    if (!interne::modeste(*t.rangs, code, t.seuil_top) || t.epuises.contains(code))
        return std::nullopt;
    if (!titre_libre(t, code)) {
        try {
            if (!remplir_reserve(t, code)) {
                t.epuises.insert(code);
                return std::nullopt;
            }
        } catch (const wikipedia::EchecRequete& erreur) {
            std::cout << "  (Recherche aléatoire interrompue : " << erreur.what() << ")"
                      << std::endl;
            if (t.echec) *t.echec = std::current_exception();
            t.epuises.insert(t.rangs->CODES.begin(), t.rangs->CODES.end());
            return std::nullopt;
        }
    }
    while (auto titre = t.reserve->prendre_le_plus_recent(code))
        if (!t.deja_pris.contains(*titre)) return titre;
    return std::nullopt;
}

// Le rang de la carte i : celui tiré d'avance quand c'est un code de l'échelle, sinon au hasard.
const std::string& code_de_la_carte(const std::vector<std::string>& codes,
                                    const std::vector<double>& poids,
                                    const std::vector<std::string>& codes_tires, std::size_t i) {
    if (i < codes_tires.size()) {
        auto connu = std::find(codes.begin(), codes.end(), codes_tires[i]);
        if (connu != codes.end()) return *connu;
    }
    return interne::code_au_hasard(codes, poids);
}

std::vector<TitreTire> tirer(int nombre, const AnnonceEtape& annonceur,
                             const std::set<std::string>& exclus,
                             const std::vector<std::string>& codes_tires, const PlanTirage* plan,
                             std::exception_ptr* echec) {
    auto top = plan && plan->sans_top ? std::nullopt : interne::top_ou_rien(echec);
    if (!top)
        std::cout << "(Top des articles les plus vus indisponible : les rangs élevés seront "
                     "introuvables.)"
                  << std::endl;
    if (annonceur && top) annonceur(estimer_requetes(nombre));

    Tirage t{config::rangs(),
             config::SEUIL_TOP_UNIQUEMENT(),
             {},
             nullptr,
             exclus,
             {},
             exclus,
             annonceur,
             echec};
    const std::vector<std::string>& codes = t.rangs->CODES;
    for (const std::string& code : codes) t.top_par_rang[code];
    for (auto& [titre, vues] : top.value_or(std::vector<wikipedia::TitreVues>{})) {
        t.vus.insert(titre);
        t.top_par_rang[classement::classer(*t.rangs, vues).first].push_back(std::move(titre));
    }
    t.reserve = pool(*t.rangs);
    std::vector<double> poids = interne::poids_de(codes);

    std::vector<TitreTire> tirages;
    for (int i = 0; i < nombre && !codes.empty(); ++i) {
        const std::string& code_tire =
            code_de_la_carte(codes, poids, codes_tires, static_cast<std::size_t>(i));
        auto rang = std::find(codes.begin(), codes.end(), code_tire);
        for (; rang != codes.end(); ++rang) {
            if (auto titre = piocher(t, *rang)) {
                t.deja_pris.insert(*titre);
                tirages.push_back({std::move(*titre), code_tire, commun::maintenant_iso()});
                break;
            }
        }
    }
    return tirages;
}

}  // namespace

std::vector<TitreTire> tirer_titres(int nombre, const AnnonceEtape& annonceur,
                                    const std::set<std::string>& exclus,
                                    const std::vector<std::string>& codes_tires,
                                    std::exception_ptr* echec) {
    return tirer(nombre, annonceur, exclus, codes_tires, nullptr, echec);
}

std::vector<TitreTire> tirer_titres(int nombre, const AnnonceEtape& annonceur,
                                    const PlanTirage& plan, std::exception_ptr* echec) {
    return tirer(nombre, annonceur, {}, plan.codes, &plan, echec);
}

std::vector<TitreTire> tirer_godpack(int nombre, const AnnonceEtape& annonceur) {
    auto top = interne::top_ou_rien();
    if (!top) return {};
    if (annonceur) annonceur(estimer_requetes(nombre));

    auto rangs = config::rangs();
    if (rangs->CODES.empty()) return {};
    const std::string& legendaire = rangs->CODES.front();
    std::vector<std::string> classes;
    std::vector<std::string> autres;
    for (auto& [titre, vues] : *top)
        (classement::classer(*rangs, vues).first == legendaire ? classes : autres)
            .push_back(std::move(titre));
    interne::melanger(classes);
    classes.insert(classes.end(), std::make_move_iterator(autres.begin()),
                   std::make_move_iterator(autres.end()));

    std::string maintenant = commun::maintenant_iso();
    auto voulus = static_cast<std::size_t>(std::max({3 * nombre, nombre + 8, 0}));
    std::vector<TitreTire> candidats;
    for (std::size_t i = 0; i < std::min(voulus, classes.size()); ++i)
        candidats.push_back({std::move(classes[i]), legendaire, maintenant});
    return candidats;
}

}  // namespace tessilombe::tirage
