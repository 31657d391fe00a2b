// Le pilote de l'ouverture d'un paquet, dans le fil de la requête qui l'a demandé :
//
//   une ouverture à la fois (sinon PaquetEnCours) → paquet divin ? → cartes de la réserve → tirage
//   en direct des cartes manquantes (promesse du compte à rebours, tirage, détails) → cartes
//   triées par rang (le plus haut d'abord) → rangées, classées, comptées et jeton de paquet pris
//   (une seule transaction) → dernier paquet noté → données de la page → deux lignes de journal
//   → fin promise attendue → statistiques en fond (mode parallèle) → résultat remis à l'état de
//   l'ouverture.
//
// Un échec avant le rangement rend les cartes de la réserve ; tout échec ferme le pipeline des
// statistiques (aucun fil auxiliaire ne reste à attendre). Une fois les cartes rangées, le
// paquet n'est jamais dit perdu : il est noté comme dernier paquet (donc retirable) tout de
// suite, et les étapes d'après qui peuvent manquer sans dommage (catégories, jeton, fils de
// fond) sont notées au journal sans faire échouer l'ouverture.
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/memoire.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/occupation.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/config/reglages_reserve.hpp"
#include "tessilombe/config/reglages_wikipedia.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/paquet/interne.hpp"
#include "tessilombe/qr.hpp"
#include "tessilombe/tirage.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/wikipedia.hpp"
#include "tessilombe/wikipedia/articles.hpp"

namespace tessilombe::paquet {

namespace {

commun::Occupation ouverture_en_cours;  // une ouverture à la fois ; jamais attendue

std::string cartes_au_lieu_de(std::size_t prises, int nombre) {
    return std::to_string(prises) + (prises > 1 ? " cartes" : " carte") + " au lieu de " +
           std::to_string(nombre);
}

// Une étape d'après le rangement qui peut manquer sans perdre le paquet.
template <class F>
void sans_echec(std::string_view quoi, F&& etape) {
    try {
        etape();
    } catch (const std::exception& erreur) {
        journal::erreur(std::string("Paquet ouvert, mais ") + std::string(quoi), erreur);
    }
}

// Une étape sans laquelle la page ne peut pas se faire, une fois les cartes rangées : son échec
// dit que le paquet est bien dans la collection.
template <class F>
auto sans_perte(F&& etape) {
    try {
        return etape();
    } catch (const std::exception& erreur) {
        throw PaquetRangeSansPage(erreur.what());
    }
}

class Ouverture {
  public:
    Ouverture(const FilsOuverture& fils, Annonceur* annonceur)
        : fils_(fils), annonceur_(annonceur), voisins_(voisins()) {}

    nlohmann::ordered_json executer() {
        t_debut_ = horloge::monotone();
        // Avant toute lecture : les cartes de ce paquet ne valent que pour cette collection-là.
        epoque_ = base::epoque_de_lecture();
        wikipedia::mesures_zero();
        rapide_ = config::PAQUET_SIMULTANEES() > 1;
        ouverture_debut();
        try {
            if (annonceur_) poser_relais();
            auto donnees = travailler();
            ouverture_fin(donnees, std::nullopt, epoque_);
            return donnees;
        } catch (const std::exception& erreur) {
            if (suite_stats_) suite_stats_->fermer();
            // Une prise encore ouverte est annulée : ses cartes restent dans la réserve.
            abandonner_rangement();
            if (!inseres_) rendre_preleves();
            std::string texte = erreur.what();
            ouverture_fin(std::nullopt, texte.empty() ? journal::nom_du_type(erreur) : texte,
                          epoque_);
            throw;
        }
    }

  private:
    // Chaque évènement qui porte une durée la note d'abord dans l'état de l'ouverture, pour
    // qu'une page qui revient reprenne le même compte à rebours.
    void poser_relais() {
        Emission originale = annonceur_->emission();
        annonceur_->remplacer_emission([originale](const Evenement& evenement) {
            if (evenement.is_object() && evenement.contains("duree")) {
                ouverture_duree(horloge::Secondes(evenement["duree"].get<double>()));
            }
            originale(evenement);
        });
    }

    // Un paquet que la réserve remplit seule, sans requête avant son rangement (mode parallèle :
    // ni images ni statistiques relues avant), est pris, rangé, classé et compté dans une seule
    // transaction immédiate, validée une fois ; sinon la prise est validée aussitôt, avant toute
    // requête à Wikipédia, et le rangement a la sienne.
    void prendre_dans_la_reserve() {
        rangement_.emplace(base::connexion_rapide());
        transaction_.emplace(*rangement_);
        preleves_ = voisins_->prelever(*rangement_, nombre_);
        if (rapide_ && preleves_.size() == static_cast<std::size_t>(nombre_)) return;
        transaction_->valider();
        abandonner_rangement();
    }

    void abandonner_rangement() noexcept {
        transaction_.reset();
        rangement_.reset();
    }

    void rendre_preleves() noexcept {
        try {
            voisins_->rendre(preleves_);
        } catch (const std::exception& erreur) {
            journal::erreur("Cartes de la réserve non rendues", erreur);
        }
    }

    void phase(std::string nom) {
        phases_.emplace_back(std::move(nom), horloge::monotone() - t_debut_);
    }

    nlohmann::ordered_json travailler() {
        nombre_ = static_cast<int>(config::NOMBRE_CARTES_PAQUET());
        godpack_ = godpack_tire();
        if (godpack_) {
            candidats_ = voisins_->tirer_godpack(nombre_, annonceur_);
            if (candidats_.empty()) godpack_ = false;
        }
        if (!godpack_) prendre_dans_la_reserve();
        std::string maintenant = commun::maintenant_iso();
        for (auto& carte : preleves_) carte.tire_le = maintenant;
        int manquantes = nombre_ - static_cast<int>(preleves_.size());
        if (manquantes > 0) {
            tirer_en_direct(manquantes);
        } else if (annonceur_) {
            // La prise entière de la réserve reste ouverte jusqu'au rangement : l'étape attend
            // qu'il soit validé, rien ne s'écrit vers la page sous le verrou d'écriture (une
            // page qui ne lit plus le tiendrait, et toute restauration avec).
            if (transaction_)
                etape_apres_rangement_ = true;
            else
                annonceur_->plan(0);
        }
        std::vector<Carte> articles = preleves_;
        articles.insert(articles.end(), articles_direct_.begin(), articles_direct_.end());
        if (!rapide_) {
            voisins_->marquer_gifs(articles);
            completer_stats_du_paquet(articles, annonceur_);
        }
        trier_par_rang(articles);
        return ranger_et_finir(std::move(articles));
    }

    void tirer_en_direct(int manquantes) {
        {
            PrioriteUtilisateur priorite;
            try {
                tirer_et_detailler(manquantes);
            } catch (const wikipedia::EchecRequete& echec) {
                if (preleves_.empty()) {
                    throw PaquetImpossible(wikipedia::phrase_injoignable(echec));
                }
                avertissement_ = "Wikipédia ne répond pas : paquet de " +
                                 cartes_au_lieu_de(preleves_.size(), nombre_) + ".";
            }
        }
        if (articles_direct_.empty() && preleves_.empty()) {
            throw PaquetImpossible(
                "Aucun article trouvé : Wikipédia est peut-être injoignable ou ralentit. "
                "Réessaie dans un instant.");
        }
        if (articles_direct_.empty() && !avertissement_) {
            avertissement_ = "Paquet de " + cartes_au_lieu_de(preleves_.size(), nombre_) +
                             " : Wikipédia n'a pas fourni le reste.";
        }
        // Un tirage qui n'a trouvé des titres que pour une part des cartes (chaque rang tiré,
        // puis ceux du dessous, ne proposait plus d'article que le paquet n'avait pas) rend un
        // paquet court : il le dit aussi.
        const std::size_t tirees = preleves_.size() + articles_direct_.size();
        if (!avertissement_ && tirees < static_cast<std::size_t>(nombre_)) {
            avertissement_ = "Paquet de " + cartes_au_lieu_de(tirees, nombre_) +
                             " : Wikipédia n'a pas proposé assez d'articles différents pour les "
                             "rangs tirés.";
        }
    }

    void tirer_et_detailler(int manquantes) {
        std::optional<PlanTirage> preparation;
        if (annonceur_) preparation = promettre(manquantes);
        std::vector<wikipedia::TitreTire> tirages =
            godpack_ ? candidats_
                     : voisins_->tirer_titres(manquantes, annonceur_,
                                              preparation ? &*preparation : nullptr);
        phase("tirage");
        if (annonceur_) annonceur_->etape(tirages.empty() ? 0 : details_);
        if (rapide_ && !tirages.empty()) {
            auto [cartes, suite] = wikipedia::recuperer_paquet_rapide(
                tirages, wikipedia::Langues::Avec,
                godpack_ ? wikipedia::Statistiques::Sans : wikipedia::Statistiques::Avec);
            articles_direct_ = std::move(cartes);
            suite_stats_ = std::make_unique<wikipedia::SuiteStats>(std::move(suite));
            attendre_stats();
        } else if (!tirages.empty()) {
            articles_direct_ = wikipedia::recuperer_details(tirages);
        }
        phase("détails");
        if (godpack_) articles_direct_ = composer_godpack(std::move(articles_direct_), nombre_);
    }

    // La promesse, une seule fois, avant la première requête du tirage : elle compte toutes les
    // requêtes prévues, statistiques comprises (en parallèle, elles partent encore après
    // l'ouverture, par le fil « stats-paquet »).
    std::optional<PlanTirage> promettre(int manquantes) {
        int stats_prevues =
            config::STATS_CARTES() && config::STATS_AVEC_PAQUET() ? 2 * manquantes : 0;
        if (godpack_) {
            int lots_details = static_cast<int>((candidats_.size() + wikipedia::LOT_DETAILS - 1) /
                                                wikipedia::LOT_DETAILS);
            details_ = lots_details + (config::STATS_CARTES() ? 1 : 0);
            annonceur_->promettre(0, manquantes, details_, stats_prevues);
            return std::nullopt;
        }
        PlanTirage preparation = voisins_->preparer(manquantes);
        phase("préparation");
        auto rangs = config::rangs();
        double seuil_top = config::SEUIL_TOP_UNIQUEMENT();
        int relectures = static_cast<int>(std::count_if(
            preparation.codes.begin(), preparation.codes.end(), [&](const std::string& code) {
                auto seuil = rangs->seuil(code);
                return seuil && *seuil > seuil_top;
            }));
        // Un lot au hasard coûte ses suites aussi : le service ne donne les vues que de
        // quelques pages par réponse.
        details_ = voisins_->requetes_finales();
        annonceur_->promettre(preparation.lots * wikipedia::requetes_par_lot(), manquantes,
                              details_, stats_prevues, relectures);
        return preparation;
    }

    void attendre_stats() {
        const horloge::Secondes attente(static_cast<double>(config::STATS_ATTENTE_PAQUET()));
        if (suite_stats_->futurs.empty() || attente <= horloge::Secondes::zero()) return;
        const horloge::Monotone echeance =
            annonceur_ && annonceur_->echeance_stats()
                ? *annonceur_->echeance_stats()
                : horloge::monotone() + horloge::en_nanosecondes(attente);
        suite_stats_->attendre(articles_direct_, echeance);
    }

    // Le rang le plus haut d'abord ; un rang inconnu de l'échelle après tous les autres. Stable :
    // à rang égal, la réserve avant le direct, chacun dans son ordre.
    static void trier_par_rang(std::vector<Carte>& articles) {
        std::map<std::string, std::size_t> ordre;
        auto rangs = config::rangs();
        for (std::size_t i = 0; i < rangs->CODES.size(); ++i) ordre.emplace(rangs->CODES[i], i);
        std::stable_sort(articles.begin(), articles.end(), [&](const Carte& a, const Carte& b) {
            return cle_rang(a, ordre) < cle_rang(b, ordre);
        });
    }

    nlohmann::ordered_json ranger_et_finir(std::vector<Carte> articles) {
        std::vector<std::int64_t> identifiants;
        std::vector<Carte> nouvelles;
        Figures figures;
        qr::completer(articles);
        {
            if (!rangement_) rangement_.emplace(base::connexion_rapide());
            base::Connexion& conn = *rangement_;
            // Rangement, classement, chiffres de la collection et jeton : une seule transaction
            // (celle de la prise quand elle est encore ouverte), une seule écriture sur le disque.
            if (!transaction_) transaction_.emplace(conn);
            // Les cartes de la réserve quittent ses prises avec le rangement, ni avant ni après.
            auto ranges = base::ajouter_cartes(conn, articles,
                                               [&] { voisins_->prises_rangees(conn, preleves_); });
            for (auto id : ranges) {
                if (std::find(identifiants.begin(), identifiants.end(), id) == identifiants.end())
                    identifiants.push_back(id);
            }
            // Un échec du classement n'efface que ses propres liens. La liste des catégories,
            // lue une fois, sert ensuite aux compteurs avec les liens qu'il vient de créer.
            std::optional<std::vector<categories::Categorie>> liste;
            if (config::CATEGORIES_AUTO()) {
                sans_echec("classement automatique impossible", [&] {
                    std::vector<categories::Categorie> lue = base::lister_categories(conn);
                    base::classer_automatiquement(conn, identifiants, categories::metas_trouvees,
                                                  lue);
                    liste = std::move(lue);
                });
            }
            // Lus avant la validation, sous le verrou d'écriture : les chiffres sont ceux de ce
            // rangement. Leur échec attend que le paquet soit rangé pour être dit.
            std::exception_ptr lecture;
            try {
                nouvelles = base::cartes_par_identifiants(conn, identifiants);
                figures = lire_figures(conn, nouvelles, identifiants, liste ? &*liste : nullptr);
            } catch (const std::exception&) {
                lecture = std::current_exception();
            }
            sans_echec("jeton de paquet non compté", [&] {
                base::dans_une_transaction(conn, [&] { voisins_->consommer_jeton(conn); });
            });
            transaction_->valider();
            transaction_.reset();
            inseres_ = true;
            if (etape_apres_rangement_) annonceur_->plan(0);
            // Noté tout de suite : le paquet rangé reste retirable même si la suite échoue.
            noter_dernier(identifiants, horloge::maintenant(), epoque_);
            if (rapide_) {
                voisins_->reveiller_gifs();
            } else {
                voisins_->reveiller_stats();
            }
            if (lecture) sans_perte([&] { std::rethrow_exception(lecture); });
        }
        rangement_.reset();
        auto donnees = sans_perte([&] { return donnees_collection(nouvelles, figures); });
        auto rangs = config::rangs();
        bool reel = godpack_ && nouvelles.size() == static_cast<std::size_t>(nombre_) &&
                    !rangs->CODES.empty() &&
                    std::all_of(nouvelles.begin(), nouvelles.end(), [&](const Carte& carte) {
                        return carte.rarete == rangs->CODES.front();
                    });
        donnees["depuis_reserve"] = preleves_.size();
        donnees["avertissement"] =
            avertissement_ ? nlohmann::ordered_json(*avertissement_) : nlohmann::ordered_json();
        donnees["godpack"] = reel;
        journal::logiciel(premiere_ligne(nouvelles, figures.total, reel));
        if (annonceur_) {
            annonceur_->travail_termine();
            annonceur_->enregistrer_calibrage();
            annonceur_->terminer();
        }
        const horloge::Secondes duree = horloge::monotone() - t_debut_;
        wikipedia::MesuresRequetes mesure = wikipedia::mesures();
        bool direct = !articles_direct_.empty();
        journal::logiciel(deuxieme_ligne(duree, direct, mesure));
        if (config::PAQUET_AFFICHER_DUREE()) {
            donnees["duree_ouverture"] = commun::arrondi_pair_exact(duree.count(), 1);
            donnees["requetes_ouverture"] = mesure.requetes;
        }
        if (rapide_) {
            std::map<std::string, std::int64_t> ids_par_titre;
            for (const auto& carte : nouvelles) {
                if (carte.id) ids_par_titre[carte.titre] = *carte.id;
            }
            sans_echec("statistiques du paquet non lancées", [&] {
                stats_en_fond(fils_.stats, articles, std::move(ids_par_titre),
                              std::move(suite_stats_), t_debut_);
            });
        }
        if (direct) {
            sans_echec("réserve de candidats non complétée", [&] {
                voisins_->remplir_pool_en_fond(fils_.candidats, horloge::Secondes(1.5));
            });
        }
        return donnees;
    }

    std::string premiere_ligne(const std::vector<Carte>& nouvelles, std::int64_t total,
                               bool reel) const {
        std::string ligne = std::string("Paquet ouvert") + (reel ? " (GOD PACK)" : "") + " : " +
                            std::to_string(nouvelles.size()) + " carte(s), dont " +
                            std::to_string(preleves_.size()) +
                            " venue(s) de la réserve · collection : " + std::to_string(total) +
                            "\n";
        for (std::size_t i = 0; i < nouvelles.size(); ++i) {
            if (i > 0) ligne += " · ";
            ligne += std::string(unicode::premiers_points(nouvelles[i].titre, 40)) + " [" +
                     nouvelles[i].rarete + "]";
        }
        if (avertissement_) ligne += "\nAvertissement : " + *avertissement_;
        return ligne;
    }

    std::string deuxieme_ligne(horloge::Secondes duree, bool direct,
                               const wikipedia::MesuresRequetes& m) const {
        std::string ligne = "Paquet ouvert en " + commun::decimales_fixes(duree.count(), 1) + " s" +
                            (direct ? "" : " (tout venait de la réserve)") + " : ";
        for (std::size_t i = 0; i < phases_.size(); ++i) {
            if (i > 0) ligne += " · ";
            ligne += phases_[i].first + " " +
                     commun::decimales_fixes(phases_[i].second.count(), 1) + " s";
        }
        if (m.requetes != 0) {
            ligne += " · " + std::to_string(m.requetes) + " requête(s) à Wikipédia, " +
                     std::to_string(m.simultanees_max) + " en même temps au plus, " +
                     commun::decimales_fixes(m.moyenne, 1) + " s en moyenne, la plus lente " +
                     commun::decimales_fixes(m.plus_lente, 1) + " s";
        }
        return ligne;
    }

    FilsOuverture fils_;
    Annonceur* annonceur_;
    std::shared_ptr<const Voisins> voisins_;
    // Le paquet ne compte que ses requêtes, pas celles que les travailleurs de fond font pendant
    // ce temps.
    wikipedia::PorteeMesures mesures_;
    horloge::Monotone t_debut_{};
    std::optional<std::uint64_t> epoque_;  // la collection où ses cartes sont lues et rangées
    bool rapide_ = false;
    int nombre_ = 0;
    bool godpack_ = false;
    int details_ = 0;  // les requêtes de détails promises, langues comprises
    std::vector<wikipedia::TitreTire> candidats_;
    std::vector<Carte> preleves_;
    // La connexion du rangement, et sa transaction : celle de la prise quand elle reste ouverte
    // jusqu'au rangement, sinon celle du rangement seul (détruite avant la connexion).
    std::optional<base::Connexion> rangement_;
    std::optional<base::Transaction> transaction_;
    bool inseres_ = false;
    bool etape_apres_rangement_ = false;  // l'étape d'un paquet pris entier dans la réserve
    std::vector<Carte> articles_direct_;
    std::optional<std::string> avertissement_;
    std::unique_ptr<wikipedia::SuiteStats> suite_stats_;
    // Chaque phase avec sa fin, comptée du début ; sans « ouverture », écrite à part.
    std::vector<std::pair<std::string, horloge::Secondes>> phases_;
};

}  // namespace

PaquetRangeSansPage::PaquetRangeSansPage(const std::string& detail)
    : Refus("le paquet est rangé dans ta collection, mais sa fenêtre n'a pas pu être préparée : " +
                detail,
            500) {}

nlohmann::ordered_json ouvrir_paquet(const FilsOuverture& fils, Annonceur* annonceur) {
    auto jeton = ouverture_en_cours.prendre();
    if (!jeton) throw PaquetEnCours();
    // Détruit avant le jeton : l'écouteur est retiré, puis la marque rendue.
    struct RetraitEcouteur {
        ~RetraitEcouteur() { wikipedia::remplacer_ecouteur_ralentissement({}); }
    } retrait;
    wikipedia::EcouteurRalentissement ecouteur;
    if (annonceur)
        ecouteur = [annonceur](horloge::Secondes delai) { annonceur->ralentissement(delai); };
    wikipedia::remplacer_ecouteur_ralentissement(std::move(ecouteur));
    return Ouverture(fils, annonceur).executer();
}

}  // namespace tessilombe::paquet
