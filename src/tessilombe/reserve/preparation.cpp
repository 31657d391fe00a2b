// Préparer de nouvelles cartes de réserve : tirer des titres qui n'y sont pas encore, demander
// leurs détails et, quand les réglages veulent des cartes complètes, leurs statistiques, le tout
// en arrière-plan sous le plafond horaire ; puis vérifier chaque article reçu et ranger ceux qui
// passent. Rien de ce que Wikipédia renvoie n'entre dans la réserve sans vérification, et rien de
// ce qui a été obtenu n'est perdu par un échec : il est rangé avant que l'échec soit levé.
#include <algorithm>
#include <limits>

#include "tessilombe/base.hpp"
#include "tessilombe/base/reserve.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/reserve/interne.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::reserve::interne {

namespace {

bool texte_facultatif(const std::optional<std::string>& valeur, std::size_t maximum) {
    return !valeur || valeur->empty() || texte_sain(*valeur, maximum, true);
}

bool image_acceptable(const std::optional<std::string>& valeur) {
    return !valeur || valeur->empty() || *valeur == SANS_IMAGE ||
           wikipedia::adresse_wikimedia(*valeur);
}

bool code_connu(const std::vector<std::string>& codes, const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

bool texte_sain(std::string_view valeur, std::size_t maximum, bool vide_ok) {
    if (!unicode::utf8_valide(valeur)) return false;
    if (!vide_ok && unicode::rogner(valeur).empty()) return false;
    if (unicode::nombre_de_points(valeur) > maximum) return false;
    // Ni contrôle, ni format, ni zone privée, ni point non attribué, sauf saut de ligne et
    // tabulation.
    for (char32_t point : unicode::decoder(valeur))
        if (point != U'\n' && point != U'\t' && unicode::groupe(point) == 'C') return false;
    return true;
}

bool valider_article(const Carte& art) {
    if (!texte_sain(art.titre, 500) || art.titre.find(':') != std::string::npos) return false;
    if (!texte_facultatif(art.description, 2000) || !texte_facultatif(art.intro, 20000))
        return false;
    const auto rangs = config::rangs();
    if (!code_connu(rangs->CODES, art.rarete)) return false;
    if (!art.rarete_tiree.empty() && !code_connu(rangs->CODES, art.rarete_tiree)) return false;
    if (!(art.vues_moyenne >= 0 && art.vues_moyenne < 1e9)) return false;  // NaN compris
    if (art.vues_total < 0 || art.vues_total >= 1'000'000'000'000) return false;
    if (!wikipedia::adresse_wikimedia(art.url)) return false;
    if (!image_acceptable(art.image) || !image_acceptable(art.miniature)) return false;
    const std::size_t langue =
        unicode::nombre_de_points(art.langue.empty() ? config::LANGUE() : art.langue);
    return langue >= 2 && langue <= 12;
}

std::int64_t preparer(std::int64_t nombre) {
    nombre = std::max<std::int64_t>(1, std::min(nombre, LOT_MAX));
    std::set<std::string> deja;
    {
        base::Connexion conn = base::connexion_rapide();
        base::Requete titres = conn.preparer("SELECT titre FROM reserve");
        while (titres.avancer()) deja.insert(titres.texte(0));
    }
    const bool avec_stats = config::STATS_CARTES() && config::STATS_AVEC_PAQUET();
    const std::int64_t requetes_details = config::STATS_CARTES() ? 2 : 1;
    travail_debut("tirage", nombre,
                  std::max<std::int64_t>(0, estimer_requetes(nombre) - requetes_details),
                  requetes_details + (avec_stats ? 2 * nombre : 0));

    std::vector<wikipedia::TitreTire> tirages;
    std::vector<Carte> articles;
    std::vector<SansValeur> sans_valeur;
    std::exception_ptr erreur;
    const horloge::Secondes pause(config::RESERVE_PAUSE());
    try {
        wikipedia::en_arriere_plan({pause, avant_requete}, [&](wikipedia::ModeArrierePlan& suivi) {
            tirages = tirer_titres(nombre, deja);
            const auto tires = static_cast<std::int64_t>(tirages.size());
            travail_phase("details", requetes_details + (avec_stats ? 2 * tires : 0));
            if (!tirages.empty()) articles = wikipedia::recuperer_details(tirages);
            const std::exception_ptr avant_stats = suivi.erreur;
            if (!articles.empty() && avec_stats) {
                travail_phase("stats", wikipedia::stats_manquantes_des(articles));
                sans_valeur = completer_stats_en_reglant(articles);
            }
            erreur = erreur_a_lever(suivi.erreur, avant_stats);
        });
    } catch (...) {
        travail_fin();
        throw;
    }
    travail_fin();

    std::vector<Carte> propres;
    std::vector<std::pair<std::string, SansValeur>> reglees;
    for (std::size_t i = 0; i < articles.size(); ++i) {
        if (!valider_article(articles[i])) continue;  // écarté sans trace
        propres.push_back(articles[i]);
        if (i < sans_valeur.size()) reglees.emplace_back(articles[i].titre, sans_valeur[i]);
    }
    std::int64_t ajoutees = 0;
    if (!propres.empty()) {
        base::Connexion conn = base::connexion_rapide();
        ajoutees = base::reserve_ajouter(conn, propres);
    }
    for (const auto& [titre, sv] : reglees) noter_sans_valeur(titre, sv);
    if (erreur) std::rethrow_exception(erreur);
    if (tirages.empty()) throw wikipedia::EchecRequete("Wikipédia n'a fourni aucun article");
    return ajoutees;
}

}  // namespace tessilombe::reserve::interne
