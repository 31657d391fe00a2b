// La tâche d'importation telle que la base la garde (une ligne de tâche, une ligne par titre),
// le relevé en direct du fil, et le compte rendu que la fenêtre de progression demande sans
// cesse : une ligne lue, un compte groupé par l'index (etat, rang), aucun verrou, aucune
// requête vers Wikipédia.
//
// Le relevé est une valeur immuable remplacée d'un bloc (pointeur atomique) : un lecteur voit
// tous les champs d'une même écriture, jamais la moitié d'une autre.
#include <atomic>
#include <cmath>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::lot {

namespace {

std::atomic<std::shared_ptr<const interne::Vivant>>& releve() {
    static std::atomic<std::shared_ptr<const interne::Vivant>> valeur{
        std::make_shared<const interne::Vivant>()};
    return valeur;
}

const char* nom_colonne(interne::Colonne colonne) {
    switch (colonne) {
        case interne::Colonne::Etat:
            return "etat";
        case interne::Colonne::Message:
            return "message";
    }
    return "etat";
}

// Les premiers titres que Wikipédia n'a pas trouvés, dans l'ordre du fichier : la fenêtre les
// nomme (l'index (etat, rang) les rend sans parcourir la table).
constexpr int INTROUVABLES_NOMMES = 5;

Json premiers_introuvables(base::Connexion& conn) {
    Json titres = Json::array();
    base::Requete requete =
        conn.preparer("SELECT titre FROM import_lot_titre WHERE etat = ? ORDER BY rang LIMIT ?");
    requete.lier(1, static_cast<std::int64_t>(INTROUVABLE));
    requete.lier(2, static_cast<std::int64_t>(INTROUVABLES_NOMMES));
    while (requete.avancer()) titres.push_back(requete.texte(0));
    return titres;
}

Json sans_importation() {
    return Json{{"ok", true}, {"presente", false}, {"actif", false}};
}

}  // namespace

namespace interne {

std::shared_ptr<const Vivant> vivant() {
    return releve().load();
}

void vivant_maj(const std::function<void(Vivant&)>& changer) {
    auto ancien = releve().load();
    for (;;) {
        auto nouveau = std::make_shared<Vivant>(*ancien);
        changer(*nouveau);
        if (releve().compare_exchange_weak(ancien, std::shared_ptr<const Vivant>(nouveau))) return;
    }
}

void vivant_remplacer(Vivant nouveau) {
    releve().store(std::make_shared<const Vivant>(std::move(nouveau)));
}

std::optional<Tache> ligne_tache(base::Connexion& conn) {
    base::Requete requete = conn.preparer("SELECT * FROM import_lot WHERE id = 1");
    if (!requete.avancer()) return std::nullopt;
    Tache tache;
    tache.nom = requete.texte("nom");
    tache.etat = requete.texte("etat");
    tache.message = requete.texte("message");
    tache.pause = horloge::Secondes(requete.reel("pause"));
    tache.ignorer_possedes = requete.entier("ignorer_possedes") != 0;
    tache.duree_active = horloge::Secondes(requete.reel("duree_active"));
    tache.requetes = requete.entier("requetes");
    tache.ralentissements = requete.entier("ralentissements");
    tache.sans_vues = requete.entier("sans_vues");
    return tache;
}

std::map<int, std::int64_t> compteurs(base::Connexion& conn) {
    std::map<int, std::int64_t> comptes;
    for (int etat = A_FAIRE; etat <= ERREUR; ++etat) comptes[etat] = 0;
    base::Requete requete =
        conn.preparer("SELECT etat, COUNT(*) FROM import_lot_titre GROUP BY etat");
    while (requete.avancer()) comptes[static_cast<int>(requete.entier(0))] = requete.entier(1);
    return comptes;
}

void regler(const std::vector<Reglage>& valeurs) {
    base::Connexion conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        for (const auto& [colonne, valeur] : valeurs)
            conn.executer(
                std::string("UPDATE import_lot SET ") + nom_colonne(colonne) + " = ? WHERE id = 1",
                valeur);
    });
}

}  // namespace interne

std::string maintenant() {
    return commun::maintenant_iso();
}

Json etat() {
    // `actif` est lu avant la base : le fil écrit sa fin en base avant de s'éteindre, si bien
    // qu'un fil déjà éteint a laissé sa ligne finale. Lu après, un fil qui finit entre-temps
    // ferait rendre sa ligne d'avant (« en_cours », sans message) comme si rien ne travaillait.
    const bool travaille = actif();
    interne::Tache tache;
    std::map<int, std::int64_t> comptes;
    Json titres_introuvables = Json::array();
    {
        base::Connexion conn = base::connexion_rapide();
        auto ligne = interne::ligne_tache(conn);
        if (!ligne) return sans_importation();
        tache = std::move(*ligne);
        comptes = interne::compteurs(conn);
        titres_introuvables = premiers_introuvables(conn);
    }
    std::int64_t total = 0;
    for (const auto& [etat, nombre] : comptes) total += nombre;
    std::int64_t restantes = comptes[A_FAIRE];

    const auto v = interne::vivant();
    using horloge::Secondes;
    const horloge::Monotone maintenant_mono = horloge::monotone();
    const Secondes pause = v->pause && *v->pause != Secondes::zero()
                               ? *v->pause
                               : std::max(tache.pause, Secondes(config::PAUSE()));
    const Secondes cycle = v->cycle && *v->cycle != Secondes::zero()
                               ? *v->cycle
                               : pause + Secondes(wikipedia::latence());
    std::int64_t requetes_restantes = (restantes + TAILLE_LOT - 1) / TAILLE_LOT;
    // Le reste se compte depuis maintenant : l'attente en cours (pause ou ralentissement), ou
    // ce qui reste de la requête en vol, puis un cycle entier par lot d'après. Il baisse donc à
    // chaque relevé, et la requête en vol compte déjà parmi les requêtes faites.
    const bool en_vol = travaille && v->requete_depuis != horloge::Monotone{};
    const Secondes latence = std::max(Secondes::zero(), cycle - pause);
    Secondes reste = Secondes::zero();
    if (travaille && requetes_restantes > 0) {
        const Secondes suivants = static_cast<double>(requetes_restantes - 1) * cycle;
        reste = en_vol ? std::max(Secondes::zero(),
                                  latence - Secondes(maintenant_mono - v->requete_depuis)) +
                             suivants
                       : std::max(Secondes::zero(), Secondes(v->attente_jusqua - maintenant_mono)) +
                             latence + suivants;
    }
    Json eta = travaille ? Json(commun::entier_arrondi_pair(reste.count())) : Json(nullptr);
    Secondes active = tache.duree_active;
    if (travaille && v->debut != horloge::Monotone{}) active += maintenant_mono - v->debut;
    double pourcentage =
        total == 0
            ? 100.0
            : commun::arrondi_pair_exact(
                  100.0 * static_cast<double>(total - restantes) / static_cast<double>(total), 1);
    Json moyenne = tache.requetes == 0
                       ? Json(nullptr)
                       : Json(commun::arrondi_pair_exact(
                             active.count() / static_cast<double>(tache.requetes), 2));

    return Json{{"ok", true},
                {"presente", true},
                {"actif", travaille},
                {"etat", tache.etat},
                {"nom", tache.nom},
                {"message", travaille ? v->message : tache.message},
                {"phase", travaille ? v->phase : tache.etat},
                {"total", total},
                {"restantes", restantes},
                {"importes", comptes[IMPORTE]},
                {"possedes", comptes[POSSEDE]},
                {"introuvables", comptes[INTROUVABLE]},
                {"titres_introuvables", titres_introuvables},
                {"ignores", comptes[IGNORE]},
                {"erreurs", comptes[ERREUR]},
                {"sans_vues", tache.sans_vues},
                {"requetes", tache.requetes + (en_vol ? 1 : 0)},
                {"ralentissements", tache.ralentissements},
                {"requetes_restantes", requetes_restantes},
                {"pourcentage", pourcentage},
                {"eta_s", eta},
                {"pause", commun::arrondi_pair_exact(pause.count(), 1)},
                {"duree_s", commun::entier_arrondi_pair(active.count())},
                {"taille_lot", TAILLE_LOT},
                {"ignorer_possedes", tache.ignorer_possedes},
                {"moyenne_requete_s", moyenne}};
}

}  // namespace tessilombe::lot
