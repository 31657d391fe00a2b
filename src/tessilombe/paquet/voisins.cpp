// Les services d'autres modules dont l'ouverture se sert (tirage, réserve, travailleurs de fond),
// rassemblés en un seul point de branchement : l'ouverture ne les appelle que par ici, et les
// tests y posent les leurs. Les voisins sont remplacés d'un bloc, avant toute ouverture.
#include <memory>
#include <mutex>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/tirage.hpp"

namespace tessilombe::paquet {

namespace {

std::mutex verrou_voisins;  // couvre `courants`
std::shared_ptr<const Voisins> courants;

std::vector<Carte> prelever_en_base(int nombre) {
    if (!config::RESERVE_ACTIVE() || nombre <= 0) return {};
    auto conn = base::connexion_rapide();
    return base::reserve_prelever(conn, nombre, config::RESERVE_VALIDITE_JOURS());
}

void rendre_en_base(const std::vector<Carte>& cartes) {
    if (cartes.empty()) return;
    auto conn = base::connexion_rapide();
    base::reserve_ajouter(conn, cartes);
}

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
    v.tirer_titres = [](int nombre, Annonceur* annonceur, const std::vector<std::string>* codes) {
        return tirage::tirer_titres(nombre, annonce(annonceur), {},
                                    codes ? *codes : std::vector<std::string>{});
    };
    v.remplir_pool_en_fond = [](double delai) { tirage::remplir_pool_en_fond(delai); };
    v.prelever = prelever_en_base;
    v.rendre = rendre_en_base;
    v.priorite_utilisateur = [] { return std::shared_ptr<void>(); };
    v.consommer_jeton = [] {};
    v.reveiller_stats = [] {};
    v.reveiller_gifs = [] {};
    v.marquer_gifs = [](std::vector<Carte>&) {};
    v.statut_ouverture = [] { return nlohmann::ordered_json{{"bloque", false}}; };
    return v;
}

std::shared_ptr<const Voisins> voisins() {
    std::lock_guard garde(verrou_voisins);
    if (!courants) courants = std::make_shared<const Voisins>(voisins_par_defaut());
    return courants;
}

void brancher_voisins(Voisins nouveaux) {
    std::lock_guard garde(verrou_voisins);
    courants = std::make_shared<const Voisins>(std::move(nouveaux));
}

}  // namespace tessilombe::paquet
