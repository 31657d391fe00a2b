// Recalcul des rangs en arrière-plan, après un changement de l'échelle : toutes les cartes
// concernées, par lots de LOT lus par plage d'identifiants (chaque lot avec sa connexion et sa
// transaction, pour que le reste du programme passe entre deux lots), puis toute la réserve.
// Aucune requête à Wikipédia : seules les vues moyennes stockées servent.
//
// clang-format off
//   jamais lancé --demarrer--> en cours --passe finie, pas de relance--> terminé
//                                 |  ^                                     |
//                                 |  +--passe finie, relance demandée      +--demarrer--> en cours
//                                 +--erreur--> échoué (termine, `erreur`) --demarrer--> en cours
// clang-format on
//
// Un seul fil à la fois : `demarrer` pendant une passe demande une passe de plus, une seule,
// qui relira l'échelle à son début ; seul l'appel qui a posé `actif` lance un fil, après avoir
// rejoint celui d'avant. Le groupe du fil appartient à la racine du programme, qui le prête aux
// requêtes ; une fois son arrêt levé (arrêt du programme), `demarrer` ne lance plus rien. Les
// verrous ne sont tenus que pour de courtes mises à jour et copies : jamais pendant un accès à la
// base, au journal ou aux réglages, ni pendant le démarrage ou l'attente d'un fil. L'échelle est
// lue d'un bloc dans les réglages (valeur immuable), sans verrou.
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "tessilombe/base.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/commun/horloge.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/commun/travailleur.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/reclassement.hpp"
#include "tessilombe/reclassement/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::reclassement {

namespace {

struct Avancee {
    EtatRecalcul etat;  // sans `pourcentage` ni `duree`, calculés à la copie
    bool relancer = false;
};

// Le programme s'arrête : le fil quitte au lot suivant sans rien écrire de plus.
struct Arret {};

struct Module {
    // L'avancée de la course, lue par les requêtes d'état pendant que le fil l'écrit.
    commun::SousVerrou<Avancee> avancee;

    // Le crochet des essais appelé après chaque lot, pris par chaque lancement.
    commun::SousVerrou<std::function<void()>> apres_lot;
};

Module& module() {
    static Module m;
    return m;
}

}  // namespace

EtatRecalcul interne::avec_calculs(const EtatRecalcul& e, horloge::InstantReel maintenant) {
    EtatRecalcul copie = e;
    if (e.termine && e.total == 0)
        copie.pourcentage = 100;
    else if (e.total != 0)
        copie.pourcentage = commun::entier_arrondi_pair(100.0 * static_cast<double>(e.faits) /
                                                        static_cast<double>(e.total));
    else
        copie.pourcentage = 0;
    copie.duree = horloge::Secondes::zero();
    if (e.debut != horloge::InstantReel{}) {
        const horloge::Secondes ecoule =
            (e.fin != horloge::InstantReel{} ? e.fin : maintenant) - e.debut;
        copie.duree = horloge::Secondes(commun::arrondi_pair_exact(ecoule.count(), 1));
    }
    return copie;
}

namespace {

void remettre_a_zero(EtatRecalcul& e) {
    e.termine = false;
    e.total = e.faits = e.changees = e.montees = e.descendues = e.reserve = 0;
    e.debut = horloge::maintenant();
}

// Fin de la course, dans la même prise du verrou que le test de `relancer`.
EtatRecalcul finir(Avancee& a) {
    a.etat.actif = false;
    a.etat.termine = true;
    a.etat.fin = horloge::maintenant();
    a.relancer = false;
    return interne::avec_calculs(a.etat, a.etat.fin);
}

std::string debut_du_texte(const std::string& texte, std::size_t n) {
    std::u32string points = unicode::decoder(texte);
    return points.size() <= n ? texte : unicode::encoder(std::u32string_view(points).substr(0, n));
}

std::string ligne_de_fin(const EtatRecalcul& e) {
    std::string ligne = "Recalcul des rangs terminé en " + commun::reel_court(e.duree.count()) +
                        " s : " + std::to_string(e.changees) + " carte(s) sur " +
                        std::to_string(e.total) + " ont changé de rang (" +
                        std::to_string(e.montees) + " montent, " + std::to_string(e.descendues) +
                        " descendent)";
    if (e.reserve != 0) ligne += ", " + std::to_string(e.reserve) + " de la réserve";
    if (!e.erreur.empty()) ligne += " \u00b7 ERREUR : " + e.erreur;
    return ligne;
}

template <class F>
void publier(F&& changer) {
    module().avancee.avec([&](Avancee& avancee) { changer(avancee.etat); });
}

// Un lot : au plus LOT cartes après `dernier` ; rend l'id de la dernière lue, rien à la fin.
std::optional<std::int64_t> un_lot(const std::vector<config::Palier>& paliers,
                                   std::int64_t dernier) {
    base::Connexion conn = base::connexion_rapide();
    std::vector<std::tuple<std::int64_t, std::string, double>> lignes;
    {
        base::Requete r =
            conn.preparer("SELECT c.id, c.rarete, c.vues_moyenne FROM cartes c WHERE " +
                          std::string(CONCERNEES) + " AND c.id > ? ORDER BY c.id LIMIT ?");
        r.lier_tout(dernier, LOT);
        while (r.avancer()) lignes.emplace_back(r.entier(0), r.texte(1), r.reel(2));
    }
    if (lignes.empty()) return std::nullopt;

    std::vector<std::pair<std::string, std::int64_t>> changements;
    std::int64_t montent = 0;
    std::int64_t descendent = 0;
    for (const auto& [id, stocke, vues] : lignes) {
        std::string nouveau = classer_avec(paliers, vues);
        if (nouveau == stocke) continue;
        if (position(paliers, nouveau) < position(paliers, stocke))
            ++montent;
        else
            ++descendent;
        changements.emplace_back(std::move(nouveau), id);
    }
    if (!changements.empty()) {
        base::transaction(conn, [&] {
            base::Requete maj = conn.preparer("UPDATE cartes SET rarete = ? WHERE id = ?");
            for (const auto& [code, id] : changements) {
                maj.reinitialiser();
                maj.lier_tout(code, id);
                maj.executer();
            }
        });
    }
    conn.fermer();
    publier([&](EtatRecalcul& e) {
        e.faits += static_cast<std::int64_t>(lignes.size());
        e.changees += static_cast<std::int64_t>(changements.size());
        e.montees += montent;
        e.descendues += descendent;
    });
    return std::get<0>(lignes.back());
}

// La réserve est refaite entière : rang et rang tiré prennent le nouveau code.
std::int64_t reclasser_reserve(const std::vector<config::Palier>& paliers) {
    base::Connexion conn = base::connexion_rapide();
    std::vector<std::pair<std::string, std::int64_t>> changements;
    {
        base::Requete r = conn.preparer("SELECT id, rarete, vues_moyenne FROM reserve");
        while (r.avancer()) {
            std::string nouveau = classer_avec(paliers, r.reel(2));
            if (nouveau != r.texte(1)) changements.emplace_back(std::move(nouveau), r.entier(0));
        }
    }
    if (!changements.empty()) {
        base::transaction(conn, [&] {
            base::Requete maj =
                conn.preparer("UPDATE reserve SET rarete = ?, rarete_tiree = ? WHERE id = ?");
            for (const auto& [code, id] : changements) {
                maj.reinitialiser();
                maj.lier_tout(code, code, id);
                maj.executer();
            }
        });
    }
    return static_cast<std::int64_t>(changements.size());
}

void un_tour(const std::vector<config::Palier>& paliers, const commun::Evenement& arret,
             const std::function<void()>& apres_lot) {
    std::int64_t total = 0;
    {
        base::Connexion conn = base::connexion_rapide();
        total = conn.valeur<std::int64_t>("SELECT COUNT(*) FROM cartes c WHERE " +
                                          std::string(CONCERNEES))
                    .value_or(0);
    }
    publier([&](EtatRecalcul& e) { e.total = total; });

    std::int64_t dernier = 0;
    for (;;) {
        if (arret.est_leve()) throw Arret{};
        auto suivant = un_lot(paliers, dernier);
        if (!suivant) break;
        dernier = *suivant;
        if (apres_lot) apres_lot();
    }
    std::int64_t reserve = reclasser_reserve(paliers);
    publier([&](EtatRecalcul& e) {
        e.reserve = reserve;
        e.faits = e.total;
    });
}

void travail(const commun::Evenement& arret, const std::function<void()>& apres_lot) {
    Module& m = module();
    EtatRecalcul final;
    for (;;) {
        try {
            // Un lot lu avant une restauration n'écrit pas ses rangs sur les cartes restaurées :
            // le tour s'arrête sur son erreur.
            base::CycleDeFond cycle;
            std::vector<config::Palier> paliers = config::rangs()->paliers;
            un_tour(paliers, arret, apres_lot);
        } catch (const Arret&) {
            return;
        } catch (const std::exception& e) {
            std::string message = debut_du_texte(journal::nom_du_type(e) + ": " + e.what(), 300);
            publier([&](EtatRecalcul& etat) { etat.erreur = message; });
            journal::erreur("Recalcul des rangs interrompu", e);
            final = m.avancee.avec(finir);
            break;
        }
        auto avancee = m.avancee.verrouiller();
        if (!avancee->relancer) {
            final = finir(*avancee);
            break;
        }
        avancee->relancer = false;
        remettre_a_zero(avancee->etat);
    }
    journal::logiciel(ligne_de_fin(final));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const EtatRecalcul& e) {
    const double debut = horloge::en_secondes(e.debut);
    const double fin = horloge::en_secondes(e.fin);
    j = nlohmann::ordered_json{{"actif", e.actif},
                               {"termine", e.termine},
                               {"total", e.total},
                               {"faits", e.faits},
                               {"changees", e.changees},
                               {"montees", e.montees},
                               {"descendues", e.descendues},
                               {"reserve", e.reserve},
                               {"debut", debut},
                               {"fin", fin},
                               {"erreur", e.erreur},
                               {"pourcentage", e.pourcentage}};
    if (e.debut == horloge::InstantReel{})
        j["duree"] = 0;
    else
        j["duree"] = e.duree.count();
}

bool demarrer(FilsRaretes& fils) {
    // Pendant l'arrêt du programme, aucune course ne commence : l'état reste tel quel et aucun
    // fil ne naît (le groupe fermé refuse même un lancement qui croiserait sa fermeture).
    if (fils.arret().est_leve()) return false;
    Module& m = module();
    Avancee avant;
    {
        auto avancee = m.avancee.verrouiller();
        if (avancee->etat.actif) {
            avancee->relancer = true;
            return false;
        }
        avant = *avancee;
        avancee->etat.actif = true;
        remettre_a_zero(avancee->etat);
        avancee->etat.fin = {};
        avancee->etat.erreur.clear();
        avancee->relancer = false;
    }
    try {
        // La course précédente n'a plus que sa ligne à écrire : un fil à la fois.
        fils.rejoindre();
        if (!fils.lancer([&arret = fils.arret(), apres = m.apres_lot.avec([](const auto& a) {
                return a;
            })] { travail(arret, apres); })) {
            *m.avancee.verrouiller() = avant;
            return false;
        }
    } catch (const std::exception& e) {
        *m.avancee.verrouiller() = avant;
        journal::erreur("Recalcul des rangs impossible à démarrer", e);
        throw;
    }
    return true;
}

EtatRecalcul etat() {
    EtatRecalcul copie = module().avancee.avec([](const Avancee& avancee) { return avancee.etat; });
    return interne::avec_calculs(copie, horloge::maintenant());
}

namespace interne {

void remplacer_apres_lot(std::function<void()> apres_lot) {
    module().apres_lot.avec([&apres_lot](auto& a) { a = std::move(apres_lot); });
}

}  // namespace interne

void arreter(FilsRaretes& fils) {
    fils.fermer();
    fils.rejoindre();
}

}  // namespace tessilombe::reclassement
