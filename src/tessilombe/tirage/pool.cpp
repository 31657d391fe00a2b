// La réserve de candidats par rang : les titres que des lots au hasard ont apportés, classés par
// rang, gardés en mémoire d'un tirage à l'autre pour qu'une carte d'un rang modeste se tire
// souvent sans rien demander à Wikipédia. Elle retient l'échelle (codes et seuils) sous laquelle
// ses titres ont été classés et repart vide la première fois qu'on s'en sert sous une autre.
//
// Trois fils s'en servent à la fois : celui d'une ouverture de paquet et celui du pré-chargement
// (par le tirage), et la réserve de fond « candidats-paquet ». Un verrou couvre la réserve (son
// échelle et ses listes courantes), un autre chaque jeu de listes, celles d'une échelle passée
// comprises ; jamais l'un n'est pris sous l'autre, et chacun n'est tenu que le temps d'une
// opération, jamais pendant une requête ou une attente.
//
// La réserve de fond (un fil au plus à la fois) :
//
// clang-format off
//   au repos --remplir_pool_en_fond--> en attente (délai) --> compte des rangs modestes
//   compte >= POOL_CIBLE ---------------------------------> fini
//   compte <  POOL_CIBLE --> un lot au pas de l'arrière-plan --> fini (échec compris)
//   fini : le drapeau retombe, le prochain appel peut relancer un fil.
//   groupe arrêté (arrêt du programme) : tout appel est écarté, aucun fil ne part.
// clang-format on
#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "tessilombe/classement.hpp"
#include "tessilombe/commun/attentes.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/tirage/interne.hpp"

namespace tessilombe::tirage {

namespace {

// (code, seuil) de chaque barreau, dans l'ordre de l'échelle ; les noms n'en font pas partie.
using Signature = std::vector<std::pair<std::string, double>>;

struct Reserve {
    std::optional<Signature> signature;
    std::shared_ptr<Candidats> codes = std::make_shared<Candidats>();
};

// Couvre l'échelle retenue et le pointeur des listes courantes, pas leur contenu.
commun::SousVerrou<Reserve>& reserve() {
    static commun::SousVerrou<Reserve> r;
    return r;
}

Signature signature_de(const config::Rangs& rangs) {
    Signature signature;
    for (const config::Palier& palier : rangs.paliers)
        signature.emplace_back(palier.code, palier.seuil);
    return signature;
}

// Levé tant qu'un fil de la réserve de fond attend ou travaille : un seul à la fois. Son groupe
// appartient à la racine du programme, que l'arrêt ordonné arrête et rejoint.
std::atomic<bool>& remplissage_en_cours() {
    static std::atomic<bool> en_cours{false};
    return en_cours;
}

void ranger_un_lot() {
    auto rangs = config::rangs();
    auto candidats = pool(*rangs);
    for (const auto& [titre, vues] : wikipedia::lot_aleatoire())
        candidats->ajouter_si_place(classement::classer(*rangs, vues).first, titre);
}

// `echeance` : la fin du délai, comptée dès l'appel ; rien pour un délai négatif, une erreur
// d'appel : rien n'est demandé.
void travail(commun::Evenement& arret, std::optional<horloge::Monotone> echeance,
             std::promise<void>& fini) {
    try {
        if (echeance && !arret.attendre_jusqua(*echeance) && taille_pool_modeste() < POOL_CIBLE)
            wikipedia::en_arriere_plan(
                wikipedia::OptionsArrierePlan(horloge::Secondes(config::RESERVE_PAUSE())),
                [](wikipedia::ModeArrierePlan&) { ranger_un_lot(); });
    } catch (...) {
        // Tu : la réserve de fond ne fait qu'économiser des requêtes aux tirages.
    }
    remplissage_en_cours() = false;
    fini.set_value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opérations sur les listes

std::size_t Candidats::compter(std::string_view code) const {
    auto listes = listes_.verrouiller();
    auto liste = listes->find(code);
    return liste == listes->end() ? 0 : liste->second.size();
}

std::optional<std::string> Candidats::prendre_le_plus_recent(std::string_view code) {
    auto listes = listes_.verrouiller();
    auto liste = listes->find(code);
    if (liste == listes->end() || liste->second.empty()) return std::nullopt;
    std::string titre = std::move(liste->second.back());
    liste->second.pop_back();
    return titre;
}

void Candidats::ajouter(const std::string& code, std::string titre) {
    (*listes_.verrouiller())[code].push_back(std::move(titre));
}

void Candidats::rogner() {
    auto listes = listes_.verrouiller();
    for (auto& [code, liste] : *listes)
        if (liste.size() > POOL_MAX_PAR_RANG)
            liste.erase(liste.begin(), liste.begin() + static_cast<std::ptrdiff_t>(
                                                           liste.size() - POOL_MAX_PAR_RANG));
}

bool Candidats::ajouter_si_place(const std::string& code, const std::string& titre) {
    auto listes = listes_.verrouiller();
    auto& liste = (*listes)[code];
    if (liste.size() >= POOL_MAX_PAR_RANG ||
        std::find(liste.begin(), liste.end(), titre) != liste.end())
        return false;
    liste.push_back(titre);
    return true;
}

std::map<std::string, std::size_t> Candidats::comptes() const {
    auto listes = listes_.verrouiller();
    std::map<std::string, std::size_t> comptes;
    for (const auto& [code, liste] : *listes) comptes[code] = liste.size();
    return comptes;
}

std::vector<std::string> Candidats::titres(std::string_view code) const {
    auto listes = listes_.verrouiller();
    auto liste = listes->find(code);
    return liste == listes->end() ? std::vector<std::string>{} : liste->second;
}

// ---------------------------------------------------------------------------------------------
// La réserve

std::shared_ptr<Candidats> pool() {
    return pool(*config::rangs());
}

std::shared_ptr<Candidats> pool(const config::Rangs& rangs) {
    Signature signature = signature_de(rangs);
    std::shared_ptr<Candidats> codes = reserve().avec([&signature](Reserve& r) {
        if (r.signature != signature) {
            // L'ancienne carte reste à qui la tient ; la réserve repart d'une carte neuve.
            r.signature = std::move(signature);
            r.codes = std::make_shared<Candidats>();
        }
        return r.codes;
    });
    // Hors du verrou de la réserve : une liste par code, sur les listes qu'on rend.
    auto listes = codes->listes_.verrouiller();
    for (const std::string& code : rangs.CODES) (*listes)[code];
    return codes;
}

void reinitialiser_pool() {
    auto r = reserve().verrouiller();
    r->signature.reset();
    r->codes = std::make_shared<Candidats>();
}

std::size_t taille_pool_modeste() {
    auto rangs = config::rangs();
    auto candidats = pool(*rangs);
    double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
    std::size_t total = 0;
    for (const std::string& code : rangs->CODES)
        if (interne::modeste(*rangs, code, seuil_top)) total += candidats->compter(code);
    return total;
}

std::shared_future<void> remplir_pool_en_fond(FilsCandidats& fils, horloge::Secondes delai) {
    std::promise<void> fini;
    std::shared_future<void> futur = fini.get_future().share();
    // Le groupe arrêté (arrêt du programme), plus aucun fil ne part : l'arrêt ordonné ferme le
    // groupe puis le rejoint, et personne ne rejoindrait un fil lancé après.
    if (fils.arret().est_leve() || remplissage_en_cours().exchange(true)) {
        fini.set_value();  // un remplissage attend ou travaille déjà : cet appel est écarté
        return futur;
    }
    std::optional<horloge::Monotone> echeance;
    if (delai >= horloge::Secondes::zero()) echeance = horloge::echeance_dans(delai);
    auto fin = std::make_shared<std::promise<void>>(std::move(fini));
    bool lance = false;
    try {
        lance = fils.lancer([&fils, echeance, fin] { travail(fils.arret(), echeance, *fin); });
    } catch (...) {
        remplissage_en_cours() = false;
        throw;
    }
    if (!lance) {  // fermé entre la vérification et le lancement : écarté de même
        remplissage_en_cours() = false;
        fin->set_value();
    }
    return futur;
}

}  // namespace tessilombe::tirage
