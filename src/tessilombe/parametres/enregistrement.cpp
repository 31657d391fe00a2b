// Enregistrement des réglages et des préférences des pages. Un lot change tout ou rien : il est
// jugé en entier sans effet (`preparer`), écrit en une transaction immédiate qui garde la valeur
// de départ de chaque ligne, puis appliqué à `config` seulement après la validation.
//
// Les règles qui lient plusieurs réglages (les quatre réglages de rang nomment les mêmes rangs,
// les trois catégories automatiques ont des noms différents, la biographie reste plus petite que
// le titre) tiennent aussi après une remise au départ et après une restauration : une remise qui
// les casserait entraîne les compagnons du réglage remis, ou laisse le groupe tel qu'il est.
#include "tessilombe/parametres/enregistrement.hpp"

#include <algorithm>
#include <array>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/config.hpp"

namespace tessilombe::parametres {

using nlohmann::json;

namespace {

// Les réglages qu'une règle lie ; un refus d'une règle nomme l'un d'eux.
const std::array<std::vector<std::string_view>, 3> GROUPES_LIES = {{
    {PARAMETRES_RANGS.begin(), PARAMETRES_RANGS.end()},
    {"NOM_DOUBLONS", "NOM_SANS_ILLUSTRATION", "NOM_ANIMEE"},
    {"TITRE_TAILLE", "BIO_TAILLE"},
}};

std::optional<std::size_t> groupe_lie(std::string_view nom) {
    for (std::size_t g = 0; g < GROUPES_LIES.size(); ++g) {
        if (std::ranges::find(GROUPES_LIES[g], nom) != GROUPES_LIES[g].end()) return g;
    }
    return std::nullopt;
}

json valeur_courante(std::string_view nom) {
    return config::valeur(*config::reglage_nomme(nom));
}

// Le décodeur de la ligne, sans son vérificateur ; rien quand il refuse la valeur.
std::optional<json> decoder(const Param& param, const json& brut) {
    try {
        return param.decoder(brut);
    } catch (const ValeurIndecodable&) {
    } catch (const json::type_error&) {
    } catch (const json::out_of_range&) {
    }
    return std::nullopt;
}

// Un réglage remis à sa valeur de départ : le texte stocké, tel quel, devient sa valeur.
struct Remise {
    std::string nom;
    std::string texte;
    json brut;
    json decodee;
};

std::optional<Remise> remise(base::Connexion& conn, std::string_view nom) {
    const Param* param = PARAMETRES().trouver(nom);
    auto ligne = base::lire_parametre_brut(conn, nom);
    if (!param || !ligne || !ligne->defaut) return std::nullopt;
    json brut = json::parse(*ligne->defaut, nullptr, false);
    if (brut.is_discarded()) return std::nullopt;
    auto decodee = accepter(*param, brut);
    if (!decodee) return std::nullopt;
    return Remise{param->nom, *ligne->defaut, std::move(brut), std::move(*decodee)};
}

bool prevue(const std::vector<Remise>& plan, std::string_view nom) {
    return std::ranges::any_of(plan, [&](const Remise& r) { return r.nom == nom; });
}

// Tant que les valeurs remises cassent une règle liée : d'abord remettre aussi les compagnons
// du groupe, puis, si cela ne suffit pas, ne rien remettre du groupe. Un groupe que la remise ne
// touche pas n'est jamais changé ici.
void tenir_les_regles(base::Connexion& conn, std::vector<Remise>& plan) {
    std::vector<std::size_t> etendus, retires;
    for (;;) {
        Lot lot;
        for (const Remise& r : plan) lot.emplace_back(r.nom, r.brut);
        try {
            preparer(lot);
            return;
        } catch (const ValeursInvalides& refus) {
            bool change = false;
            std::vector<std::size_t> vus;
            for (const auto& [nom, phrase] : refus.erreurs) {
                auto g = groupe_lie(nom);
                if (!g || std::ranges::find(vus, *g) != vus.end()) continue;
                vus.push_back(*g);
                const auto& membres = GROUPES_LIES[*g];
                if (!std::ranges::any_of(membres, [&](auto m) { return prevue(plan, m); }))
                    continue;
                if (std::ranges::find(etendus, *g) == etendus.end()) {
                    etendus.push_back(*g);
                    for (std::string_view membre : membres) {
                        if (prevue(plan, membre)) continue;
                        if (auto r = remise(conn, membre)) plan.push_back(std::move(*r));
                    }
                    change = true;
                } else if (std::ranges::find(retires, *g) == retires.end()) {
                    retires.push_back(*g);
                    std::erase_if(plan, [&](const Remise& r) {
                        return std::ranges::find(membres, r.nom) != membres.end();
                    });
                    change = true;
                }
            }
            if (!change) return;
        }
    }
}

std::vector<Remise> planifier(base::Connexion& conn, const std::vector<std::string>& noms) {
    std::vector<Remise> plan;
    for (const std::string& nom : noms) {
        auto r = remise(conn, nom);
        if (!r) continue;
        // Un nom repris garde sa première place.
        auto deja = std::ranges::find_if(plan, [&](const Remise& p) { return p.nom == r->nom; });
        if (deja != plan.end()) {
            *deja = std::move(*r);
        } else {
            plan.push_back(std::move(*r));
        }
    }
    tenir_les_regles(conn, plan);
    return plan;
}

std::vector<std::string> tous_les_noms() {
    std::vector<std::string> noms;
    for (const Param& param : PARAMETRES()) noms.push_back(param.nom);
    return noms;
}

// La ligne d'une valeur acceptée : sa valeur de départ stockée reste, NULL compris ; un réglage
// encore sans ligne prend sa valeur courante comme valeur de départ.
base::ParametreBrut ligne_acceptee(base::Connexion& conn, const std::string& nom,
                                   const json& valeur) {
    auto ligne = base::lire_parametre_brut(conn, nom);
    std::optional<std::string> defaut =
        ligne ? ligne->defaut : std::optional(commun::json_canonique(valeur_courante(nom)));
    return {nom, commun::json_canonique(valeur), std::move(defaut)};
}

json depart(base::Connexion& conn, const Param& param) {
    json courante = valeur_courante(param.nom);
    auto ligne = base::lire_parametre_brut(conn, param.nom);
    std::string texte = ligne && ligne->defaut ? *ligne->defaut : commun::json_canonique(courante);
    json brut = json::parse(texte, nullptr, false);
    if (brut.is_discarded()) return courante;
    return decoder(param, brut).value_or(std::move(courante));
}

}  // namespace

json valeur_par_defaut(base::Connexion& conn, std::string_view nom) {
    return depart(conn, PARAMETRES()[nom]);
}

Lot valeurs_par_defaut(base::Connexion& conn) {
    Lot departs;
    for (const Param& param : PARAMETRES()) departs.emplace_back(param.nom, depart(conn, param));
    return departs;
}

// Les valeurs enregistrées et appliquées en mémoire sous un seul droit d'écrire : une
// restauration ne passe pas entre les deux (elle laisserait en vigueur une valeur qu'elle a
// remplacée).
void ecrire_decodees(base::Connexion& conn, const Lot& decodees) {
    const base::Ecriture droit = base::droit_d_ecrire();
    std::vector<base::ParametreBrut> lignes;
    for (const auto& [nom, valeur] : decodees) lignes.push_back(ligne_acceptee(conn, nom, valeur));
    base::ecrire_parametres_bruts(conn, lignes);
    for (const auto& [nom, valeur] : decodees) config::appliquer(nom, valeur);
}

void enregistrer_tout(base::Connexion& conn, const Lot& valeurs) {
    ecrire_decodees(conn, preparer(valeurs));
}

std::vector<std::string> reinitialiser(base::Connexion& conn,
                                       const std::optional<std::vector<std::string>>& noms) {
    const base::Ecriture droit = base::droit_d_ecrire();  // comme ecrire_decodees
    std::vector<Remise> plan = planifier(conn, noms ? *noms : tous_les_noms());
    std::vector<base::ParametreBrut> lignes;
    for (const Remise& r : plan) lignes.push_back({r.nom, r.texte, r.texte});
    base::ecrire_parametres_bruts(conn, lignes);
    std::vector<std::string> remis;
    for (const Remise& r : plan) {
        config::appliquer(r.nom, r.decodee);
        remis.push_back(r.nom);
    }
    return remis;
}

Restauration restaurer(base::Connexion& conn, Lot candidates) {
    Restauration resultat = base::transaction(
        conn, [&] { return restaurer_dans_la_transaction(conn, std::move(candidates)); });
    appliquer(resultat.en_vigueur);
    return resultat;
}

void appliquer(const Lot& valeurs) {
    for (const auto& [nom, valeur] : valeurs) config::appliquer(nom, valeur);
}

Restauration restaurer_dans_la_transaction(base::Connexion& conn, Lot candidates) {
    // Ce que donnera la remise au départ de tout le registre, sur laquelle la sauvegarde se pose.
    std::vector<Remise> plan = planifier(conn, tous_les_noms());
    auto apres_remise = [&](std::string_view nom) -> json {
        for (const Remise& r : plan) {
            if (r.nom == nom) return r.decodee;
        }
        return valeur_courante(nom);
    };

    Restauration resultat;
    for (std::size_t essai = 0, essais = candidates.size() + 1; essai < essais; ++essai) {
        try {
            resultat.decodees = preparer(candidates, apres_remise);
            break;
        } catch (const ValeursInvalides& refus) {
            std::vector<std::string> mauvais;
            for (const auto& [nom, phrase] : refus.erreurs) {
                // Un nom lié se capture par son initialisation : clang 14 (la vérification des
                // chemins) ne lit pas sa capture directe.
                if (std::ranges::any_of(candidates,
                                        [&nom = nom](const auto& c) { return c.first == nom; })) {
                    mauvais.push_back(nom);
                }
            }
            // Une règle commune qui ne nomme qu'un réglage absent de la sauvegarde (la biographie
            // face à la taille du titre) : les réglages de la sauvegarde qu'elle juge avec lui
            // sont écartés et nommés, plutôt que toute la sauvegarde.
            if (mauvais.empty()) {
                for (const auto& [nom, phrase] : refus.erreurs) {
                    mauvais.push_back(nom);
                    for (std::string_view compagnon : compagnons_du_controle(nom)) {
                        if (std::ranges::any_of(
                                candidates, [&](const auto& c) { return c.first == compagnon; }))
                            mauvais.emplace_back(compagnon);
                    }
                }
            }
            if (mauvais.empty()) {
                for (const auto& [nom, valeur] : candidates) mauvais.push_back(nom);
            }
            for (const std::string& nom : mauvais) {
                std::erase_if(candidates, [&](const auto& c) { return c.first == nom; });
                if (std::ranges::find(resultat.ecartes, nom) == resultat.ecartes.end()) {
                    resultat.ecartes.push_back(nom);
                }
            }
        }
    }

    std::vector<base::ParametreBrut> lignes;
    for (const Remise& r : plan) lignes.push_back({r.nom, r.texte, r.texte});
    for (const auto& [nom, valeur] : resultat.decodees) {
        lignes.push_back(ligne_acceptee(conn, nom, valeur));
    }
    base::inscrire_parametres_bruts(conn, lignes);
    for (const Remise& r : plan) resultat.en_vigueur.emplace_back(r.nom, r.decodee);
    resultat.en_vigueur.insert(resultat.en_vigueur.end(), resultat.decodees.begin(),
                               resultat.decodees.end());
    return resultat;
}

void ecrire(base::Connexion& conn, std::string_view cle, const json& valeur) {
    if (PARAMETRES().contient(cle)) {
        if (valeur.is_null()) {
            reinitialiser(conn, std::vector<std::string>{std::string(cle)});
        } else {
            enregistrer_tout(conn, Lot{{std::string(cle), valeur}});
        }
        return;
    }
    if (const Verificateur* verifier = preference(cle)) {
        if (!(*verifier)(valeur)) throw ValeurInvalide("valeur refusée pour " + std::string(cle));
        base::ecrire_parametre_brut(conn, cle, commun::json_canonique(valeur));
        return;
    }
    throw ValeurInvalide("paramètre inconnu : " + std::string(cle));
}

json lire_preference(base::Connexion& conn, std::string_view cle, const json& defaut) {
    auto ligne = base::lire_parametre_brut(conn, cle);
    if (!ligne) return defaut;
    json valeur = json::parse(ligne->valeur, nullptr, false);
    const Verificateur* verifier = preference(cle);
    if (valeur.is_discarded() || !verifier || !(*verifier)(valeur)) return defaut;
    return valeur;
}

}  // namespace tessilombe::parametres
