// Lignes de la table `parametres` : une par réglage de la page (valeur et valeur de départ, en
// texte JSON) et une par préférence de page (valeur, départ NULL). Ces fonctions transportent du
// texte : décider ce qu'une valeur veut dire et si elle est acceptable revient au registre.
#include <nlohmann/json.hpp>

#include "tessilombe/base/parametres_stockes.hpp"
#include "tessilombe/commun/dates.hpp"

namespace tessilombe::base {

namespace {

constexpr std::string_view UPSERT =
    "INSERT INTO parametres (cle, valeur, defaut, maj_le) VALUES (?, ?, ?, ?) ON CONFLICT (cle) "
    "DO UPDATE SET valeur = excluded.valeur, defaut = excluded.defaut, maj_le = excluded.maj_le";

}  // namespace

std::optional<LigneParametre> lire_parametre_brut(Connexion& conn, std::string_view cle) {
    Requete requete = conn.preparer("SELECT valeur, defaut FROM parametres WHERE cle = ?");
    requete.lier(1, cle);
    if (!requete.avancer()) return std::nullopt;
    return LigneParametre{requete.texte(0), requete.texte_ou_rien(1)};
}

std::map<std::string, LigneParametre, std::less<>> lire_parametres_bruts(Connexion& conn) {
    std::map<std::string, LigneParametre, std::less<>> lignes;
    Requete requete = conn.preparer("SELECT cle, valeur, defaut FROM parametres");
    while (requete.avancer()) {
        lignes.emplace(requete.texte(0),
                       LigneParametre{requete.texte(1), requete.texte_ou_rien(2)});
    }
    return lignes;
}

void ecrire_parametre_brut(Connexion& conn, std::string_view cle, std::string_view valeur_json,
                           std::optional<std::string> defaut_json) {
    ecrire_parametres_bruts(
        conn, {ParametreBrut{std::string(cle), std::string(valeur_json), std::move(defaut_json)}});
}

namespace {

void inscrire_a_la_date(Connexion& conn, const std::vector<ParametreBrut>& lignes,
                        const std::string& maj_le) {
    Requete upsert = conn.preparer(UPSERT);
    for (const ParametreBrut& ligne : lignes) {
        upsert.lier_tout(ligne.cle, ligne.valeur, ligne.defaut, maj_le);
        upsert.executer();
        upsert.reinitialiser();
    }
}

}  // namespace

void ecrire_parametres_bruts(Connexion& conn, const std::vector<ParametreBrut>& lignes) {
    // Une seule date pour tout le lot, prise avant l'attente du verrou.
    std::string maj_le = commun::maintenant_iso();
    transaction(conn, [&] { inscrire_a_la_date(conn, lignes, maj_le); });
}

void inscrire_parametres_bruts(Connexion& conn, const std::vector<ParametreBrut>& lignes) {
    inscrire_a_la_date(conn, lignes, commun::maintenant_iso());
}

nlohmann::ordered_json lister_parametres(Connexion& conn) {
    nlohmann::ordered_json liste = nlohmann::ordered_json::object();
    Requete requete = conn.preparer("SELECT cle, valeur FROM parametres ORDER BY cle");
    while (requete.avancer()) {
        liste[requete.texte(0)] = nlohmann::ordered_json::parse(requete.texte(1));
    }
    return liste;
}

}  // namespace tessilombe::base
