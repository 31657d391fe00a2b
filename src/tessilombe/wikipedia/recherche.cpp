// La recherche de la page de recherche et la complétion de ses résultats. Une page de résultats
// coûte une requête groupée (détails et vues de tous les résultats), plus, sur la première page
// seulement, la recherche par début de titre envoyée en même temps. La réponse part sans attendre
// les vues manquantes ni les GIF quand la page le demande : la complétion suit, bornée à douze
// relectures de vues et une vérification des GIF, toutes en même temps au plus urgent.
//
// Chaque appel ouvre son propre mode parallèle et le referme avant de rendre la main, aussi sur
// un échec. Les tâches du pool ne touchent que leurs propres copies : les pages et les résultats
// ne changent que dans le fil appelant, après qu'il a attendu la tâche qui les concerne.
#include "tessilombe/wikipedia/recherche.hpp"
#include "tessilombe/wikipedia/parallele.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/classement.hpp"
#include "tessilombe/wikipedia/articles_interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t RESULTATS_MAX = 20;
constexpr std::int64_t PREFIXE_MAX = 10;
constexpr int RELECTURES_RECHERCHE_MIN = 2;

// Les pages d'une réponse dans l'ordre de la recherche (`index` croissant, l'ordre de la réponse
// à égalité). Une page absente ou invalide n'est jamais un résultat.
std::vector<PageWiki> pages_ordonnees(const Json& pages) {
    std::vector<PageWiki> liste;
    if (!pages.is_object() && !pages.is_array()) return liste;
    for (const Json& page : pages)
        if (page.is_object() && !page.contains("missing") && !page.contains("invalid"))
            liste.push_back(page);
    std::stable_sort(liste.begin(), liste.end(), [](const PageWiki& a, const PageWiki& b) {
        return index_recherche(a) < index_recherche(b);
    });
    return liste;
}

Parametres avec_generateur(Parametres params, const Parametres& generateur) {
    params.insert(params.end(), generateur.begin(), generateur.end());
    return params;
}

Parametres params_texte_integral(const std::string& texte, std::int64_t limite,
                                 std::int64_t decalage) {
    return avec_generateur(
        params_details(),
        {{"generator", "search"},
         {"gsrsearch", texte},
         {"gsrnamespace", "0"},
         {"gsrlimit", std::to_string(std::clamp<std::int64_t>(limite, 1, RESULTATS_MAX))},
         {"gsroffset", std::to_string(decalage)}});
}

// Les pages du début de titre que le texte intégral n'a pas rendues, dans leur ordre ; rien quand
// la recherche par début de titre a échoué : elle n'est qu'un appoint.
std::vector<PageWiki> pages_en_plus(const Resultat<std::vector<PageWiki>>& prefixe,
                                    const std::vector<PageWiki>& ordonnees) {
    std::vector<PageWiki> pages;
    try {
        pages = prefixe.obtenir();
    } catch (const std::exception& erreur) {
        if (!interne::echec_de_reponse(erreur)) throw;
        return {};
    }
    std::erase_if(pages, [&](const PageWiki& page) {
        auto id = page.find("pageid");
        return id != page.end() && !id->is_null() &&
               std::any_of(ordonnees.begin(), ordonnees.end(), [&](const PageWiki& deja) {
                   auto autre = deja.find("pageid");
                   return autre != deja.end() && *autre == *id;
               });
    });
    return pages;
}

// Les vues gardées des lots aléatoires épargnent une relecture.
void poser_vues_connues(std::vector<PageWiki>& pages) {
    for (PageWiki& page : pages)
        if (vues_a_relire(page))
            if (auto vues = vues_connues(page["title"].get<std::string>()))
                page["pageviews"] = *vues;
}

std::vector<Carte> cartes_des(const std::vector<PageWiki>& pages) {
    std::vector<Carte> cartes;
    cartes.reserve(pages.size());
    for (const PageWiki& page : pages) cartes.push_back(article(page, "", ""));
    return cartes;
}

Resultat<VuesParJour> soumettre_vues(Parallele& pool, std::string titre) {
    return pool.soumettre([titre = std::move(titre)] { return vues_article(titre); },
                          Priorite::Urgente);
}

// La vérification des GIF sur une copie des cartes, rendue une fois marquée.
Resultat<std::vector<Carte>> soumettre_gifs(Parallele& pool, std::vector<Carte> cartes) {
    return pool.soumettre(
        [cartes = std::move(cartes)]() mutable {
            marquer_gifs(cartes);
            return cartes;
        },
        Priorite::Urgente);
}

// Relit les vues des premières pages qui en manquent et vérifie les GIF des cartes provisoires ;
// rend ces cartes avec leurs verdicts (sans verdict quand la vérification a échoué).
std::vector<Carte> relire_et_verifier(Parallele& pool, std::vector<PageWiki>& toutes) {
    const std::size_t maximum = static_cast<std::size_t>(
        pool.nombre_de_fils() > 0 ? std::max(RELECTURES_RECHERCHE_MIN, pool.simultanes())
                                  : RELECTURES_RECHERCHE_MIN);
    std::vector<std::pair<PageWiki*, Resultat<VuesParJour>>> relectures;
    for (PageWiki& page : toutes) {
        if (relectures.size() >= maximum) break;
        if (vues_a_relire(page))
            relectures.emplace_back(&page, soumettre_vues(pool, page["title"].get<std::string>()));
    }
    std::vector<Carte> provisoires = cartes_des(toutes);
    auto verification = soumettre_gifs(pool, provisoires);
    for (auto& [page, futur] : relectures)
        if (auto jours = interne::valeur_ou_rien(futur); jours && !jours->empty())
            (*page)["pageviews"] = interne::en_releve(*jours);
    if (auto marquees = interne::valeur_ou_rien(verification)) provisoires = std::move(*marquees);
    return provisoires;
}

void poser_vues(Carte& carte, const VuesParJour& jours) {
    auto [total, moyenne] = interne::vues_de(Json{{"pageviews", interne::en_releve(jours)}});
    auto [code, nom] = classement::classer(moyenne);
    carte.vues_total = total;
    carte.vues_moyenne = moyenne;
    carte.rarete = code;
    carte.rarete_nom = nom;
    carte.rarete_tiree = code;
}

}  // namespace

void to_json(Json& j, const ResultatRecherche& resultat) {
    to_json(j, resultat.carte);
    if (!resultat.gif_demande && !resultat.carte.gif_anime) j.erase("gif_anime");
    j["pertinence"] = resultat.pertinence;
    j["a_completer"] = resultat.a_completer;
}

std::vector<ResultatRecherche> rechercher(const std::string& texte, std::int64_t limite,
                                          std::int64_t decalage, RelectureVues relecture) {
    const std::int64_t depart = std::max<std::int64_t>(0, decalage);
    const bool premier_lot = decalage == 0;
    std::vector<PageWiki> ordonnees;
    std::vector<PageWiki> toutes;
    std::optional<std::vector<Carte>> provisoires;
    en_parallele([&](Parallele& pool) {
        std::optional<Resultat<std::vector<PageWiki>>> prefixe;
        if (premier_lot)
            prefixe = pool.soumettre([texte] { return pages_prefixe(texte); }, Priorite::Urgente);
        ordonnees = pages_ordonnees(appeler_api(params_texte_integral(texte, limite, depart)));
        toutes = ordonnees;
        if (prefixe) {
            std::vector<PageWiki> en_plus = pages_en_plus(*prefixe, ordonnees);
            toutes.insert(toutes.end(), en_plus.begin(), en_plus.end());
        }
        poser_vues_connues(toutes);
        if (relecture == RelectureVues::Avec) provisoires = relire_et_verifier(pool, toutes);
    });

    std::vector<ResultatRecherche> resultats;
    resultats.reserve(toutes.size());
    for (std::size_t i = 0; i < toutes.size(); ++i) {
        ResultatRecherche resultat{.carte = article(toutes[i], "", "")};
        if (provisoires) {
            resultat.carte.gif_anime = (*provisoires)[i].gif_anime;
            resultat.gif_demande = true;
        }
        resultat.pertinence = depart + static_cast<std::int64_t>(std::min(i, ordonnees.size()));
        resultat.a_completer = a_completer(resultat.carte, toutes[i]);
        resultats.push_back(std::move(resultat));
    }
    return resultats;
}

std::vector<PageWiki> pages_prefixe(const std::string& texte, std::int64_t limite) {
    return pages_ordonnees(appeler_api(avec_generateur(
        params_details(),
        {{"generator", "prefixsearch"},
         {"gpssearch", texte},
         {"gpsnamespace", "0"},
         {"gpslimit", std::to_string(std::clamp<std::int64_t>(limite, 1, PREFIXE_MAX))}})));
}

bool a_completer(const Carte& article, const PageWiki& page) {
    if (vues_a_relire(page)) return true;
    return adresse_gif(article).has_value() && !article.gif_anime.has_value();
}

std::vector<Carte> rechercher_prefixe(const std::string& texte, std::int64_t limite) {
    std::vector<PageWiki> pages = pages_prefixe(texte, limite);
    std::vector<PageWiki*> adresses;
    for (PageWiki& page : pages) adresses.push_back(&page);
    completer_vues(adresses, RELECTURES_PREFIXE);
    return cartes_des(pages);
}

std::vector<ResultatRecherche*> completer_resultats(
    const std::vector<ResultatRecherche*>& resultats) {
    std::vector<ResultatRecherche*> a_relire;
    for (ResultatRecherche* resultat : resultats)
        if (a_relire.size() < COMPLETIONS_MAX && resultat->a_completer &&
            resultat->carte.vues_total == 0)
            a_relire.push_back(resultat);
    for (const ResultatRecherche* resultat : a_relire)
        if (resultat->carte.titre.empty())
            throw Refus("résultat sans titre : ses vues ne peuvent pas être relues");

    std::vector<ResultatRecherche*> changes;
    en_parallele([&](Parallele& pool) {
        std::vector<Resultat<VuesParJour>> futurs;
        for (const ResultatRecherche* resultat : a_relire)
            futurs.push_back(soumettre_vues(pool, resultat->carte.titre));
        std::vector<Carte> cartes;
        for (const ResultatRecherche* resultat : resultats) cartes.push_back(resultat->carte);
        auto verification = soumettre_gifs(pool, std::move(cartes));

        for (std::size_t i = 0; i < a_relire.size(); ++i) {
            auto jours = interne::valeur_ou_rien(futurs[i]);
            if (!jours || jours->empty()) continue;
            poser_vues(a_relire[i]->carte, *jours);
            changes.push_back(a_relire[i]);
        }
        if (auto marquees = interne::valeur_ou_rien(verification)) {
            for (std::size_t i = 0; i < resultats.size(); ++i) {
                if (!resultats[i]->carte.gif_anime)
                    resultats[i]->carte.gif_anime = (*marquees)[i].gif_anime;
                resultats[i]->gif_demande = true;
            }
        }
    });

    for (ResultatRecherche* resultat : resultats)
        if (resultat->a_completer && resultat->carte.gif_anime &&
            std::find(changes.begin(), changes.end(), resultat) == changes.end())
            changes.push_back(resultat);
    for (ResultatRecherche* resultat : resultats) resultat->a_completer = false;
    return changes;
}

}  // namespace tessilombe::wikipedia
