// Un lot de titres : le choix du suivant, et le rangement de la réponse de Wikipédia. Chaque
// titre du lot reçoit exactement un état (importé, possédé, introuvable, ignoré). Les cartes, les
// états des titres et les compteurs de la tâche entrent dans une seule transaction : une panne
// (base, processus tué) ne laisse jamais des cartes rangées avec des titres encore à faire, qui
// seraient demandés de nouveau et rangés deux fois. Les catégories automatiques suivent dans
// leur propre transaction.
#include <map>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/qr.hpp"

namespace tessilombe::lot::interne {

namespace {

// L'espace de noms de la page (0 quand il manque) n'est pas celui des articles, ou c'est une page
// d'homonymie.
bool page_ecartee(const wikipedia::PageWiki& page) {
    auto ns = page.find("ns");
    if (ns != page.end() && !(ns->is_number() && ns->get<double>() == 0)) return true;
    auto proprietes = page.find("pageprops");
    return proprietes != page.end() && proprietes->is_object() &&
           proprietes->contains("disambiguation");
}

}  // namespace

Lot prochains() {
    base::Connexion conn = base::connexion_rapide();
    base::Requete requete = conn.preparer(
        "SELECT rang, titre FROM import_lot_titre WHERE etat = 0 ORDER BY rang LIMIT ?");
    requete.lier(1, TAILLE_LOT);
    Lot lot;
    while (requete.avancer()) lot.emplace_back(requete.entier(0), requete.texte(1));
    return lot;
}

void enregistrer(const Lot& lot, const wikipedia::DetailsParTitre& resultat,
                 bool ignorer_possedes) {
    const std::string tire_le = maintenant();
    std::map<std::string, const wikipedia::PageWiki*> pages;
    for (const auto& [titre, page] : resultat)
        if (page) pages.emplace(titre, page.get());

    std::vector<int> etats(lot.size(), INTROUVABLE);
    std::vector<std::pair<std::size_t, Carte>> candidats;
    for (std::size_t i = 0; i < lot.size(); ++i) {
        auto trouvee = pages.find(lot[i].second);
        if (trouvee == pages.end()) continue;
        if (page_ecartee(*trouvee->second)) {
            etats[i] = IGNORE;
            continue;
        }
        candidats.emplace_back(i, wikipedia::article_depuis_page(*trouvee->second, tire_le));
    }

    std::map<std::string, std::int64_t> possedees;
    if (ignorer_possedes && !candidats.empty()) {
        std::vector<std::string> urls;
        for (const auto& [i, carte] : candidats) urls.push_back(carte.url);
        base::Connexion conn = base::connexion_rapide();
        possedees = base::compter_par_url(conn, urls);
    }

    std::set<std::string> urls_vues;
    std::vector<Carte> articles;
    for (auto& [i, carte] : candidats) {
        auto compte = possedees.find(carte.url);
        if (urls_vues.contains(carte.url) || (compte != possedees.end() && compte->second > 0)) {
            etats[i] = POSSEDE;
            continue;
        }
        urls_vues.insert(carte.url);
        articles.push_back(std::move(carte));
        etats[i] = IMPORTE;
    }
    std::int64_t sans_vues = 0;
    for (const Carte& carte : articles) sans_vues += carte.vues_total == 0 ? 1 : 0;

    base::Connexion conn = base::connexion_rapide();
    auto ranger_les_etats = [&] {
        base::Requete maj = conn.preparer("UPDATE import_lot_titre SET etat = ? WHERE rang = ?");
        for (std::size_t i = 0; i < lot.size(); ++i) {
            maj.reinitialiser();
            maj.lier_tout(etats[i], lot[i].first);
            maj.executer();
        }
        conn.executer(
            "UPDATE import_lot SET requetes = requetes + 1, sans_vues = sans_vues + ? WHERE id = 1",
            sans_vues);
    };
    if (articles.empty()) {
        base::transaction(conn, ranger_les_etats);
    } else {
        qr::completer(articles);
        std::vector<std::int64_t> ids = base::ajouter_cartes(conn, articles, ranger_les_etats);
        if (config::CATEGORIES_AUTO())
            base::classer_automatiquement(conn, ids, categories::metas_trouvees);
    }

    auto nombre = [&](int etat) {
        return std::to_string(std::count(etats.begin(), etats.end(), etat));
    };
    journal::logiciel("Importation en lot : " + std::to_string(articles.size()) + " importée(s), " +
                      nombre(INTROUVABLE) + " introuvable(s), " + nombre(IGNORE) + " ignorée(s), " +
                      nombre(POSSEDE) + " déjà possédée(s) · " + std::to_string(lot.size()) +
                      " titres traités");
}

}  // namespace tessilombe::lot::interne
