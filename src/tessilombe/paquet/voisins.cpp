// Les services d'autres modules dont l'ouverture se sert (tirage, réserve, travailleurs de fond),
// rassemblés en un seul point de branchement : l'ouverture ne les appelle que par ici, et les
// tests y posent les leurs. Les voisins sont remplacés d'un bloc, avant toute ouverture.
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessilombe/base/reserve.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/gifs.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/stats.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/wikipedia/images.hpp"

namespace tessilombe::paquet {

namespace {

// Les voisins branchés, remplacés d'un bloc ; nuls jusqu'au premier besoin.
commun::SousVerrou<std::shared_ptr<const Voisins>> courants;

// L'avancement que le tirage annonce, pour l'annonceur quand il y en a un.
tirage::AnnonceEtape annonce(Annonceur* annonceur) {
    if (!annonceur) return {};
    return [annonceur](int restantes) { annonceur->etape(restantes); };
}

}  // namespace

Voisins voisins_par_defaut() {
    Voisins v;
    v.tirer_godpack = [](int nombre, Annonceur* annonceur) {
        return tirage::tirer_godpack(nombre, annonce(annonceur));
    };
    v.preparer = [](int nombre) { return tirage::preparer(nombre); };
    v.requetes_finales = [] { return tirage::requetes_finales(); };
    v.tirer_titres = [](int nombre, Annonceur* annonceur, const PlanTirage* plan) {
        std::exception_ptr echec;
        auto tirages = plan ? tirage::tirer_titres(nombre, annonce(annonceur), *plan, &echec)
                            : tirage::tirer_titres(nombre, annonce(annonceur), {}, {}, &echec);
        // Un tirage vide parce que Wikipédia n'a pas répondu : l'ouverture doit dire cet échec,
        // pas qu'aucun article n'a été trouvé.
        if (tirages.empty() && nombre > 0 && echec) std::rethrow_exception(echec);
        return tirages;
    };
    v.remplir_pool_en_fond = [](tirage::FilsCandidats& fils, horloge::Secondes delai) {
        tirage::remplir_pool_en_fond(fils, delai);
    };
    v.prelever = [](base::Connexion& conn, int nombre) { return reserve::prelever(conn, nombre); };
    v.rendre = [](const std::vector<Carte>& cartes) { reserve::rendre(cartes); };
    v.prises_rangees = [](base::Connexion& conn, const std::vector<Carte>& cartes) {
        base::reserve_prises_rangees(conn, cartes);
    };
    v.priorite_utilisateur = []() -> std::shared_ptr<void> {
        return std::make_shared<reserve::PrioriteUtilisateur>();
    };
    v.consommer_jeton = [](base::Connexion& conn) { reserve::consommer_jeton(conn); };
    v.reveiller_stats = [] { stats::reveiller(); };
    v.reveiller_gifs = [] { gifs::reveiller(); };
    v.marquer_gifs = [](std::vector<Carte>& articles) {
        wikipedia::marquer_gifs_des_cartes(articles);
    };
    v.statut_ouverture = [] { return nlohmann::ordered_json(reserve::statut_ouverture()); };
    return v;
}

std::shared_ptr<const Voisins> voisins() {
    auto actuels = courants.verrouiller();
    if (!*actuels) *actuels = std::make_shared<const Voisins>(voisins_par_defaut());
    return *actuels;
}

void brancher_voisins(Voisins nouveaux) {
    *courants.verrouiller() = std::make_shared<const Voisins>(std::move(nouveaux));
}

}  // namespace tessilombe::paquet
