// La recherche et la complétion de ses résultats, et l'état que le module partage.
//
// `operation` marque la seule opération qui parle à Wikipédia (recherche, complétion,
// rapatriement) : la marque n'est jamais attendue, seulement essayée, et une opération qui la
// trouve posée est refusée. Le même état garde `derniere`, la fin de l'étape Wikipédia de la
// dernière recherche, écrite par la seule opération en cours. `derniers`, la mémoire des 300
// résultats récents lue par la complétion, a son verrou à elle ; aucun des deux n'est tenu
// pendant un échange avec Wikipédia. Chaque
// résultat gardé a son propre verrou : la complétion le relit, le complète hors de tout verrou,
// puis le réécrit, si bien qu'aucune page qui le lit ne le voit à moitié écrit.
//
// Les résultats gardés portent les possédés et les catégories prévues de la collection où ils
// ont été décorés : une restauration les rend caducs, et la complétion ne rend alors rien.
//
// Le compte des cachés d'une recherche revient avec ses résultats : deux recherches qui finissent
// ensemble rendent chacune le leur. Le compte du module ne dit que celui de la dernière.
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "tessilombe/base.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_recherche.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/recherche.hpp"
#include "tessilombe/recherche/essais.hpp"
#include "tessilombe/recherche/interne.hpp"
#include "tessilombe/reserve.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::recherche {

namespace interne {

Module& module() {
    static Module m;
    return m;
}

VerrouEssaye::VerrouEssaye(std::string_view refus) {
    const bool pris = module().operation.avec(
        [](Operation& operation) { return !std::exchange(operation.en_cours, true); });
    if (!pris) throw RechercheTropRapide(std::string(refus));
}

VerrouEssaye::~VerrouEssaye() {
    module().operation.modifier(&Operation::en_cours, [](bool& en_cours) { en_cours = false; });
}

}  // namespace interne

namespace {

using interne::module;
using Json = nlohmann::ordered_json;

constexpr std::string_view RECHERCHE_EN_COURS = "une recherche est déjà en cours";
constexpr std::string_view PATIENTER = "patiente une seconde entre deux recherches";
constexpr std::size_t TEXTE_JOURNAL = 40;

std::int64_t decalage_valide(const Json& decalage) {
    if (!decalage.is_number_integer() || decalage.is_boolean())
        throw RechercheInvalide("position invalide dans les résultats");
    if (decalage.is_number_unsigned() && decalage.get<std::uint64_t>() > DECALAGE_MAX)
        throw RechercheInvalide("position invalide dans les résultats");
    std::int64_t valeur = decalage.get<std::int64_t>();
    if (valeur < 0 || valeur > DECALAGE_MAX)
        throw RechercheInvalide("position invalide dans les résultats");
    return valeur;
}

void journaliser(const std::string& texte, const std::vector<wikipedia::ResultatRecherche>& bruts,
                 horloge::Monotone debut, const wikipedia::MesuresRequetes& mesure) {
    std::string ligne =
        "Recherche « " + std::string(unicode::premiers_points(texte, TEXTE_JOURNAL)) +
        " » : " + std::to_string(bruts.size()) + " résultat(s) en " +
        commun::decimales_fixes(horloge::Secondes(horloge::monotone() - debut).count(), 1) +
        " s · " + std::to_string(mesure.requetes) + " requête(s) à Wikipédia, " +
        std::to_string(mesure.simultanees_max) + " en même temps au plus, la plus lente " +
        commun::decimales_fixes(mesure.plus_lente, 1) + " s";
    if (!bruts.empty()) {
        auto a_completer =
            std::count_if(bruts.begin(), bruts.end(), [](const auto& r) { return r.a_completer; });
        ligne += " · " + std::to_string(a_completer) + " à compléter (vues, GIF) juste après";
    }
    journal::logiciel(ligne);
}

// L'étape Wikipédia, sous le verrou : l'intervalle, la requête, la ligne du journal, la fin notée.
std::vector<wikipedia::ResultatRecherche> demander(const std::string& texte,
                                                   std::int64_t decalage) {
    interne::VerrouEssaye verrou(RECHERCHE_EN_COURS);
    const auto derniere = module().operation.copie(&interne::Operation::derniere);
    if (derniere && horloge::monotone() - *derniere < INTERVALLE_MIN)
        throw RechercheTropRapide(std::string(PATIENTER));
    struct Fin {
        ~Fin() {
            module().operation.modifier(&interne::Operation::derniere,
                                        [](auto& derniere) { derniere = horloge::monotone(); });
        }
    } fin;
    return interne::depuis_wikipedia([&] {
        reserve::PrioriteUtilisateur priorite;
        wikipedia::mesures_zero();
        const horloge::Monotone debut = horloge::monotone();
        auto bruts = wikipedia::rechercher(texte, config::RECHERCHE_MAX_RESULTATS(), decalage,
                                           wikipedia::RelectureVues::Sans);
        journaliser(texte, bruts, debut, wikipedia::mesures());
        return bruts;
    });
}

std::string texte_du_champ(const Carte& carte, const std::string& champ) {
    if (champ == "titre") return carte.titre;
    const auto& valeur = champ == "description" ? carte.description : carte.intro;
    return valeur.value_or("");
}

std::vector<wikipedia::ResultatRecherche> garder_champs(
    std::vector<wikipedia::ResultatRecherche> articles, const std::string& texte,
    std::int64_t& caches) {
    const std::vector<std::string> champs = champs_page();
    const std::vector<std::string> mots = base::mots_recherche(texte);
    caches = 0;
    if (champs.size() == 3 || mots.empty()) return articles;
    std::vector<wikipedia::ResultatRecherche> gardes;
    for (auto& article : articles) {
        std::string contenu;
        for (std::size_t i = 0; i < champs.size(); ++i) {
            if (i) contenu += ' ';
            contenu += texte_du_champ(article.carte, champs[i]);
        }
        contenu = categories::normaliser(contenu);
        if (std::all_of(mots.begin(), mots.end(),
                        [&](const std::string& mot) { return contenu.find(mot) != contenu.npos; }))
            gardes.push_back(std::move(article));
    }
    caches = static_cast<std::int64_t>(articles.size() - gardes.size());
    return gardes;
}

std::vector<Bandeau> categories_prevues(const Carte& carte,
                                        const std::vector<categories::Categorie>& candidates) {
    std::vector<Bandeau> prevues;
    const std::string description = carte.description.value_or("");
    const std::string intro = carte.intro.value_or("");
    for (const auto& c : candidates)
        if (categories::metas_trouvees({carte.titre, description, intro}, c.metas))
            prevues.push_back(Bandeau{
                .id = c.id, .nom = c.nom, .couleur = c.couleur, .automatique = false, .info = {}});
    return prevues;
}

// Possédés et catégories prévues, sur une seule connexion ouverte après le verrou.
void decorer(std::vector<Resultat>& resultats) {
    std::vector<std::string> adresses;
    for (const auto& r : resultats) adresses.push_back(r.resultat.carte.url);
    std::map<std::string, std::int64_t> possedees;
    std::vector<categories::Categorie> candidates;
    {
        base::Connexion conn = base::connexion_rapide();
        possedees = base::compter_par_url(conn, adresses);
        if (config::CATEGORIES_AUTO())
            for (auto& c : base::lister_categories(conn))
                if (std::any_of(c.metas.begin(), c.metas.end(),
                                [](const std::string& m) { return !m.empty(); }))
                    candidates.push_back(std::move(c));
    }
    for (auto& r : resultats) {
        Carte& carte = r.resultat.carte;
        carte.id.reset();
        carte.favori = false;
        auto nombre = possedees.find(carte.url);
        r.possede = nombre == possedees.end() ? 0 : nombre->second;
        carte.categories = categories_prevues(carte, candidates);
    }
}

// `epoque` : celle de la collection que `decorer` a lue. Des résultats lus dans une collection
// qui n'est plus en place ne sont pas gardés ; les premiers d'une nouvelle remplacent tous ceux
// de l'ancienne.
void se_souvenir(const std::vector<Resultat>& resultats, std::optional<std::uint64_t> epoque) {
    if (!base::souvenir_valable(epoque)) return;
    auto gardes = module().derniers.verrouiller();
    auto& derniers = *gardes;
    if (derniers.epoque != epoque) derniers = {.ordre = {}, .index = {}, .epoque = epoque};
    for (const Resultat& r : resultats) {
        const std::string& titre = r.resultat.carte.titre;
        auto deja = derniers.index.find(titre);
        auto partage = std::make_shared<interne::ResultatPartage>(r);
        if (deja != derniers.index.end()) {
            deja->second->second = std::move(partage);
            continue;
        }
        derniers.ordre.emplace_back(titre, std::move(partage));
        derniers.index[titre] = std::prev(derniers.ordre.end());
    }
    while (derniers.ordre.size() > DERNIERS_MAX) {
        derniers.index.erase(derniers.ordre.front().first);
        derniers.ordre.pop_front();
    }
}

}  // namespace

std::vector<std::string> champs_page() {
    std::vector<std::string> champs;
    if (config::RECH_PAGE_TITRE()) champs.emplace_back("titre");
    if (config::RECH_PAGE_SOUS_TITRE()) champs.emplace_back("description");
    if (config::RECH_PAGE_DESCRIPTION()) champs.emplace_back("intro");
    if (champs.empty()) champs.emplace_back("titre");
    return champs;
}

Recherche chercher(const Json& texte_recu, const Json& decalage_recu) {
    const std::string texte = nettoyer_texte(texte_recu);
    const std::int64_t decalage = decalage_valide(decalage_recu);
    std::vector<wikipedia::ResultatRecherche> bruts = demander(texte, decalage);

    Recherche recherche;
    std::vector<wikipedia::ResultatRecherche> gardes =
        garder_champs(std::move(bruts), texte, recherche.masques);
    module().masques.store(recherche.masques);
    std::vector<Resultat> resultats;
    for (auto& r : gardes) resultats.push_back(Resultat{std::move(r), 0});
    recherche.resultats =
        classer_par_pertinence(std::move(resultats), texte, static_cast<double>(decalage));
    // Avant la lecture des possédés : ils ne valent que pour cette collection-là.
    const std::optional<std::uint64_t> epoque = base::epoque_de_lecture();
    decorer(recherche.resultats);
    se_souvenir(recherche.resultats, epoque);
    return recherche;
}

std::int64_t masques() {
    return module().masques.load();
}

std::vector<Resultat> completer(const Json& titres_recus) {
    const std::vector<std::string> titres = nettoyer_titres(titres_recus);
    interne::VerrouEssaye verrou(interne::AUTRE_OPERATION);
    std::vector<std::shared_ptr<interne::ResultatPartage>> pris;
    std::optional<std::uint64_t> epoque;
    {
        auto derniers = module().derniers.verrouiller();
        // Gardés dans une collection remplacée depuis : rien à compléter.
        if (!base::souvenir_valable(derniers->epoque)) return {};
        epoque = derniers->epoque;
        for (const std::string& titre : titres) {
            auto trouve = derniers->index.find(titre);
            if (trouve == derniers->index.end()) continue;
            auto partage = trouve->second->second;
            if (partage->lire().resultat.a_completer) pris.push_back(std::move(partage));
        }
    }
    if (pris.empty()) return {};

    std::vector<Resultat> copies;
    for (const auto& partage : pris) copies.push_back(partage->lire());
    std::vector<wikipedia::ResultatRecherche*> pointeurs;
    for (auto& copie : copies) pointeurs.push_back(&copie.resultat);
    std::vector<wikipedia::ResultatRecherche*> changes = interne::depuis_wikipedia([&] {
        reserve::PrioriteUtilisateur priorite;
        return wikipedia::completer_resultats(pointeurs);
    });
    // Une restauration passée pendant l'échange : leurs possédés sont ceux d'une autre collection.
    if (!base::souvenir_valable(epoque)) return {};
    for (std::size_t i = 0; i < pris.size(); ++i) pris[i]->ecrire(copies[i]);
    std::vector<Resultat> rendus;
    for (wikipedia::ResultatRecherche* change : changes)
        for (const auto& copie : copies)
            if (&copie.resultat == change) rendus.push_back(copie);
    return rendus;
}

namespace essais {

void remettre_a_zero() {
    module().operation.modifier(&interne::Operation::derniere,
                                [](auto& derniere) { derniere.reset(); });
    *module().derniers.verrouiller() = {};
    module().masques.store(0);
}

}  // namespace essais

}  // namespace tessilombe::recherche
