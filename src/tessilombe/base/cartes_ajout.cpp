// Entrée des cartes dans la collection : un lot par transaction, jamais deux fois le même article
// à la même date (la contrainte UNIQUE (url_article, tire_le) décide), et chaque carte insérée
// prend aussitôt le cadrage modèle de l'image de son article.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>

#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"
#include "tessilombe/base/reprise.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/refus.hpp"

namespace tessilombe::base {

namespace {

constexpr std::string_view PLUS_DE_NUMERO =
    "plus aucun numéro de carte libre : la collection a déjà donné le plus grand numéro possible";

// SQLite répond « base ou disque plein » (SQLITE_FULL) aussi quand le compteur des numéros de
// cartes est au plus grand entier : chaque paquet, carte faite à la main ou importation disait
// alors « plus de place sur le disque ». Ce cas-là dit sa vraie cause ; les autres passent tels
// quels. Appelée dans le bloc qui a attrapé `erreur`, qu'elle relance.
[[noreturn]] void echouer_insertion(Connexion& conn, const ErreurBase& erreur) {
    if ((erreur.code() & 0xFF) == SQLITE_FULL) {
        // Le plus grand numéro jamais donné : le compteur, ou une ligne restaurée au-delà.
        Requete compteur = conn.preparer(
            "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'cartes'), 0), "
            "coalesce((SELECT max(id) FROM cartes), 0))");
        if (compteur.avancer() && compteur.entier(0) >= IDENTIFIANT_MAX)
            throw Refus(std::string(PLUS_DE_NUMERO), 500);
    }
    throw;
}

const std::string& insertion() {
    static const std::string sql = [] {
        std::string placeholders;
        for (int i = 0; i < 22; ++i) placeholders += i == 0 ? "?" : ",?";
        return "INSERT INTO cartes (" + std::string(COLONNES) + ") VALUES (" + placeholders +
               ") ON CONFLICT (url_article, tire_le) DO NOTHING";
    }();
    return sql;
}

// L'adresse qui désigne le fichier du cadrage modèle : la miniature quand il n'y a pas d'image.
std::optional<std::string> image_du_modele(const Carte& art) {
    if (!art.image || art.image->empty() || *art.image == SANS_IMAGE) return art.miniature;
    return art.image;
}

// Insère la ligne d'une carte et lui donne le cadrage modèle de son image ; rien quand une
// carte du même article à la même date est déjà là.
std::optional<std::int64_t> inserer_ligne(Connexion& conn, Requete& inserer,
                                          interne::CopieModeleCadrage& cadrages, const Carte& art,
                                          const std::vector<Valeur>& ligne) {
    inserer.reinitialiser();
    for (std::size_t i = 0; i < ligne.size(); ++i) inserer.lier(static_cast<int>(i + 1), ligne[i]);
    try {
        inserer.executer();
    } catch (const ErreurBase& erreur) {
        echouer_insertion(conn, erreur);
    }
    if (conn.changements() == 0) return std::nullopt;
    std::int64_t id = interne::identifiant_donne(conn, PLUS_DE_NUMERO);
    // Une carte sans adresse d'article n'a pas de modèle à reprendre.
    std::optional<std::string> url;
    if (!art.url.empty()) url = art.url;
    cadrages.copier(id, url, image_du_modele(art));
    return id;
}

// La date `secondes` plus tard, en heure locale avec son décalage.
std::string secondes_plus_tard(const std::string& date, std::int64_t secondes) {
    std::optional<horloge::Instant> instant = commun::lire_date_iso(date);
    if (!instant) throw std::logic_error("date de tirage illisible après son insertion");
    return commun::date_iso_locale(*instant + std::chrono::seconds(secondes));
}

}  // namespace

std::int64_t interne::identifiant_donne(const Connexion& conn, std::string_view phrase) {
    std::int64_t id = conn.dernier_id();
    if (id > IDENTIFIANT_MAX) throw Refus(std::string(phrase), 500);
    return id;
}

std::vector<std::int64_t> ajouter_cartes(Connexion& conn, const std::vector<Carte>& articles,
                                         const std::function<void()>& aussi) {
    return dans_une_transaction(conn, [&] {
        std::vector<std::int64_t> ids;
        Requete inserer = conn.preparer(insertion());
        Requete chercher =
            conn.preparer("SELECT id FROM cartes WHERE url_article = ? AND tire_le = ?");
        interne::CopieModeleCadrage cadrages(conn);
        for (const Carte& art : articles) {
            std::vector<Valeur> ligne = vers_ligne(art);
            if (std::optional<std::int64_t> id =
                    inserer_ligne(conn, inserer, cadrages, art, ligne)) {
                ids.push_back(*id);
                continue;
            }
            chercher.reinitialiser();
            chercher.lier_tout(ligne[8], ligne[5]);
            if (!chercher.avancer()) throw std::logic_error("carte déjà présente introuvable");
            ids.push_back(chercher.entier(0));
        }
        // Dans la même transaction : le compte des doublons d'après n'a plus rien à calculer.
        interne::completer_signatures(conn);
        if (aussi) aussi();
        return ids;
    });
}

std::vector<CarteRangee> ajouter_cartes_a_part(Connexion& conn,
                                               const std::vector<Carte>& articles) {
    return dans_une_transaction(conn, [&] {
        std::vector<CarteRangee> rangees;
        // (article, date demandée) -> la carte que ce lot a insérée pour eux.
        std::map<std::pair<std::string, std::string>, std::int64_t> du_lot;
        Requete inserer = conn.preparer(insertion());
        Requete prise = conn.preparer("SELECT 1 FROM cartes WHERE url_article = ? AND tire_le = ?");
        interne::CopieModeleCadrage cadrages(conn);
        for (const Carte& art : articles) {
            auto cle = std::pair(art.url, art.tire_le);
            if (auto meme = du_lot.find(cle); meme != du_lot.end()) {
                rangees.push_back({meme->second, false});
                continue;
            }
            // Cherchée avant l'insertion (la transaction est immédiate : personne ne la prend
            // entre-temps), la date libre ne coûte aucun numéro. Chaque date prise est celle
            // d'une autre carte de l'article (corbeille comprise) : la boucle finit.
            std::vector<Valeur> ligne = vers_ligne(art);
            const std::string demandee = std::get<std::string>(ligne[5]);
            for (std::int64_t decalage = 1;; ++decalage) {
                prise.reinitialiser();
                prise.lier_tout(ligne[8], ligne[5]);
                if (!prise.avancer()) break;
                ligne[5] = secondes_plus_tard(demandee, decalage);
            }
            std::optional<std::int64_t> id = inserer_ligne(conn, inserer, cadrages, art, ligne);
            if (!id) throw std::logic_error("date libre de la carte prise à l'insertion");
            du_lot.emplace(std::move(cle), *id);
            rangees.push_back({*id, true});
        }
        interne::completer_signatures(conn);
        return rangees;
    });
}

}  // namespace tessilombe::base
