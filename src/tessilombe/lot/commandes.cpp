// Les commandes de la fenêtre d'importation : créer, reprendre, abandonner, et le contrôle du
// démarrage. Créer, reprendre et abandonner tiennent le verrou des commandes du test du fil
// jusqu'au lancement du fil (ou à l'effacement) : deux commandes ne se croisent jamais, et il n'y
// a jamais deux fils. L'arrêt est baissé au début d'une création ou d'une reprise, sous ce
// verrou, et plus au lancement du fil : un arrêt demandé pendant la commande n'est pas perdu.
// Celui de la fermeture du programme ne se baisse pas, et le groupe fermé ne lance plus rien :
// une commande qui arriverait après lui (le serveur a fermé sa porte avant, seule une requête
// déjà en traitement le pourrait) répond comme d'habitude, sans fil ; la tâche restée
// « en_cours » devient interrompue au lancement suivant. Une commande passée avant lui lance un
// fil qui le voit aussitôt et finit « interrompu », et que l'arrêt ordonné rejoint après la
// dernière requête.
#include "tessilombe/base.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/lot/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::lot {

namespace {

constexpr std::size_t NOM_MAX = 200;
constexpr std::size_t NOM_JOURNAL = 60;

std::string texte_du_nom(const Json& nom) {
    if (commun::vaut_faux(nlohmann::json(nom))) return {};
    std::string texte = nom.is_string() ? nom.get<std::string>() : nom.dump();
    return std::string(unicode::premiers_points(texte, NOM_MAX));
}

// Crée la tâche et ses titres en une transaction ; rend le nombre de titres écartés d'avance.
std::int64_t ecrire_tache(const std::vector<std::string>& titres, const std::string& nom,
                          double pause, bool ignorer_possedes) {
    base::Connexion conn = base::connexion_rapide();
    return base::transaction(conn, [&] {
        std::unordered_set<std::string> possedes;
        if (ignorer_possedes) possedes = titres_possedes(conn);
        conn.executer("DELETE FROM import_lot_titre");
        conn.executer("DELETE FROM import_lot");
        conn.executer(
            "INSERT INTO import_lot (id, nom, etat, message, pause, ignorer_possedes, cree_le) "
            "VALUES (1, ?, 'en_cours', '', ?, ?, ?)",
            nom, pause, ignorer_possedes ? 1 : 0, maintenant());
        base::Requete inserer =
            conn.preparer("INSERT INTO import_lot_titre (rang, titre, etat) VALUES (?, ?, ?)");
        std::int64_t ecartes = 0;
        for (std::size_t rang = 0; rang < titres.size(); ++rang) {
            bool possede = possedes.contains(titres[rang]);
            ecartes += possede ? 1 : 0;
            inserer.reinitialiser();
            inserer.lier_tout(static_cast<std::int64_t>(rang), titres[rang],
                              possede ? POSSEDE : A_FAIRE);
            inserer.executer();
        }
        return ecartes;
    });
}

}  // namespace

Json demarrer(FilsImportation& fils, const Json& texte, const Json& nom, bool ignorer_possedes) {
    {
        std::lock_guard garde(interne::verrou());
        if (actif()) throw LotImpossible("une importation est déjà en cours");
        fils.rouvrir();  // baisse l'arrêt d'une interruption, jamais celui de la fermeture
        {
            base::Connexion conn = base::connexion_rapide();
            auto tache = interne::ligne_tache(conn);
            if (tache && tache->etat == "interrompu" && interne::compteurs(conn)[A_FAIRE] != 0)
                throw LotImpossible(
                    "une importation interrompue attend : reprends-la ou abandonne-la avant d'en "
                    "lancer une autre");
        }
        TitresLus lus = lire_titres(texte);
        if (lus.titres.empty()) throw LotImpossible("aucun titre d'article trouvé dans ce fichier");
        const double pause = std::max(config::LOT_PAUSE(), config::PAUSE());
        const std::string nom_texte = texte_du_nom(nom);
        const std::int64_t ecartes = ecrire_tache(lus.titres, nom_texte, pause, ignorer_possedes);
        const auto distincts = static_cast<std::int64_t>(lus.titres.size());
        const std::int64_t prevues = (distincts - ecartes + TAILLE_LOT - 1) / TAILLE_LOT;
        interne::lancer_fil(
            fils, "Importation en lot démarrée : fichier « " +
                      std::string(unicode::premiers_points(nom_texte, NOM_JOURNAL)) + " », " +
                      std::to_string(distincts) + " titres distincts, " + std::to_string(ecartes) +
                      " déjà possédés écartés, " + std::to_string(prevues) +
                      " requête(s) prévue(s), pause " + commun::forme_generale(pause) + " s");
    }
    return etat();
}

Json reprendre(FilsImportation& fils) {
    {
        std::lock_guard garde(interne::verrou());
        if (actif()) throw LotImpossible("l'importation travaille déjà");
        fils.rouvrir();
        {
            base::Connexion conn = base::connexion_rapide();
            auto tache = interne::ligne_tache(conn);
            if (!tache || tache->etat == "termine" || interne::compteurs(conn)[A_FAIRE] == 0)
                throw LotImpossible("aucune importation à reprendre");
        }
        interne::regler({{interne::Colonne::Etat, "en_cours"}, {interne::Colonne::Message, ""}});
        interne::lancer_fil(fils);
    }
    return etat();
}

Json abandonner() {
    std::lock_guard garde(interne::verrou());
    if (actif()) throw LotImpossible("interromps d'abord l'importation en cours");
    base::Connexion conn = base::connexion_rapide();
    base::transaction(conn, [&] {
        conn.executer("DELETE FROM import_lot_titre");
        conn.executer("DELETE FROM import_lot");
    });
    return Json{{"ok", true}, {"presente", false}, {"actif", false}};
}

void initialiser() {
    try {
        std::optional<interne::Tache> tache;
        {
            base::Connexion conn = base::connexion_rapide();
            tache = interne::ligne_tache(conn);
        }
        if (!tache || tache->etat != "en_cours" || actif()) return;
        interne::regler({{interne::Colonne::Etat, "interrompu"},
                         {interne::Colonne::Message,
                          "Interrompue par la fermeture du programme : tu peux la reprendre."}});
    } catch (const base::ErreurBase&) {
        // Le programme démarre quand même ; la tâche reste telle quelle.
    }
}

}  // namespace tessilombe::lot
