// La liste du Hall : les collectionneurs à pseudo que connaît le nœud, lui compris, avec leurs
// pastilles, leur présence et les conflits de pseudo ; filtrée, triée et coupée en pages en
// mémoire, d'une seule lecture de la table (3000 lignes au plus).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>

#include "tessilombe/p2p_annuaire/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_annuaire {

namespace {

// Builds one page of the peer list as JSON. lister turns each row that has a pseudonym into an
// Entree, drops those the filters refuse, sorts the rest and converts just the requested slice
// with vers_json. Search and text sorting both go through normaliser, so they treat case and
// accents alike. Conflicts and sort keys are worked out after the filters, and the stored record
// is parsed only for the entries shown.
struct Entree {
    std::string id;
    std::string pseudo;
    std::string collection;
    std::int64_t cartes = 0;
    std::string p;
    std::string c;
    bool en_ligne = false;
    bool conflit = false;
    bool moi = false;
    std::int64_t t = 0;
    std::string fiche_json;
    // Clés de tri, calculées une fois.
    std::string pseudo_norme;
    std::string collection_norme;
};

// Runs of whitespace yield no empty word; a blank text yields an empty list.
std::vector<std::string> mots(const std::string& texte) {
    std::vector<std::string> resultat;
    std::string mot;
    for (char32_t point : unicode::decoder(texte)) {
        if (unicode::espace_blanc(point)) {
            if (!mot.empty()) resultat.push_back(std::move(mot));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            mot.clear();
        } else {
            unicode::ajouter(mot, point);
        }
    }
    if (!mot.empty()) resultat.push_back(std::move(mot));
    return resultat;
}

void trier(std::vector<Entree>& entrees, const std::string& tri) {
    // The sort is stable, so entries with equal keys stay in the order they were read; this
    // matters for "cartes", whose key has no id to break ties.
    const auto par = [&](auto cle) {
        std::stable_sort(entrees.begin(), entrees.end(),
                         [&](const Entree& a, const Entree& b) { return cle(a) < cle(b); });
    };
    if (tri == "collection")
        par([](const Entree& e) { return std::tie(e.collection_norme, e.id); });
    else if (tri == "cartes")
        par([](const Entree& e) {
            // Negated for descending order: 120 cards become -120 and come before -80. std::tie
            // cannot bind that temporary, hence the explicit tuple.
            return std::tuple<std::int64_t, const std::string&>(-e.cartes, e.pseudo_norme);
        });
    else if (tri == "recents")
        par([](const Entree& e) {
            return std::tuple<std::int64_t, const std::string&>(-e.t, e.id);
        });
    else
        par([](const Entree& e) { return std::tie(e.pseudo_norme, e.id); });
}

nlohmann::ordered_json vers_json(const Entree& entree) {
    nlohmann::ordered_json json;
    json["id"] = entree.id;
    json["pseudo"] = entree.pseudo;
    json["repere"] = p2p_identite::repere(entree.id);
    json["collection"] = entree.collection;
    json["cartes"] = entree.cartes;
    json["p"] = entree.p;
    json["c"] = entree.c;
    json["en_ligne"] = entree.en_ligne;
    json["conflit"] = entree.conflit;
    json["moi"] = entree.moi;
    json["t"] = entree.t;
    // With exceptions off, unreadable text gives a discarded value that is not an object, and
    // transport comes out null instead of failing the whole list.
    const auto fiche = nlohmann::ordered_json::parse(entree.fiche_json, nullptr, false);
    json["transport"] =
        fiche.is_object() && fiche.contains("transport") ? fiche["transport"] : nullptr;
    return json;
}

}  // namespace

std::string normaliser(std::string_view texte) {
    std::u32string garde;
    // NFKD splits an accented letter into base and mark, and the mark has a nonzero combining
    // class: "É" folds to "é", splits into "e" and its accent, and leaves "e".
    for (char32_t point : unicode::decoder(unicode::nfkd(unicode::plier_casse(texte))))
        if (unicode::classe_combinaison(point) == 0) garde += point;
    return unicode::encoder(garde);
}

std::string etat_pastille(bool drapeau, bool frais) {
    if (!drapeau) return "rouge";
    return frais ? "vert" : "gris";
}

nlohmann::ordered_json lister(base::Connexion& conn, std::string_view mon_id,
                              const FiltresHall& filtres, Moment maintenant) {
    const std::int64_t instant = interne::secondes(maintenant);
    // gagnants gets the second already resolved, so ownership and presence are judged at the same
    // time.
    const auto proprietaires = gagnants(conn, horloge::Instant(std::chrono::seconds(instant)));
    const auto recherche = mots(normaliser(filtres.q));

    std::vector<Entree> entrees;
    auto lignes = conn.preparer("SELECT * FROM p2p_pairs WHERE pseudo IS NOT NULL");
    while (lignes.avancer()) {
        Entree entree;
        entree.id = lignes.texte("id");
        entree.pseudo = lignes.texte("pseudo");
        entree.collection = lignes.texte("collection");
        entree.cartes = lignes.entier("nb_cartes");
        entree.t = lignes.entier("t");
        bool profil = lignes.entier("profil") != 0;
        bool collection_ok = lignes.entier("collection_ok") != 0;
        const std::int64_t vu_le = lignes.entier_ou_rien("vu_le").value_or(0);
        entree.moi = entree.id == mon_id;
        // For other peers, a recent record or a recent sighting is enough. Both bounds are strict:
        // an age of exactly FRAICHEUR counts as offline.
        entree.en_ligne =
            entree.moi || instant - entree.t < FRAICHEUR || vu_le > instant - FRAICHEUR;
        // Le nœud lui-même est toujours en ligne : ses badges sont verts ou rouges, jamais gris.
        if (entree.moi && filtres.propre) {
            profil = filtres.propre->profil;
            collection_ok = filtres.propre->collection;
        }
        entree.p = etat_pastille(profil, entree.en_ligne);
        entree.c = etat_pastille(collection_ok, entree.en_ligne);

        const std::string cible =
            normaliser(entree.pseudo + " " + entree.collection + " " + entree.id.substr(0, 4));
        // Every word must appear, in any order and even inside a longer word; an empty search
        // accepts every row.
        if (!std::all_of(recherche.begin(), recherche.end(), [&](const std::string& mot) {
                return cible.find(mot) != std::string::npos;
            }))
            continue;
        // Asking for green also leaves out offline peers, whose raised flag shows gray.
        if ((filtres.p && entree.p != "vert") || (filtres.c && entree.c != "vert")) continue;
        if (entree.cartes < filtres.min_cartes || (filtres.en_ligne && !entree.en_ligne)) continue;

        if (const auto cle = lignes.texte_ou_rien("pseudo_cle")) {
            const auto proprietaire = proprietaires.find(*cle);
            // No conflict when the key has no owner, as when all its claims have expired.
            entree.conflit =
                proprietaire != proprietaires.end() && proprietaire->second != entree.id;
        }
        entree.fiche_json = lignes.texte("fiche_json");
        entree.pseudo_norme = normaliser(entree.pseudo);
        entree.collection_norme = normaliser(entree.collection);
        entrees.push_back(std::move(entree));
    }
    trier(entrees, filtres.tri);

    const std::int64_t taille = std::clamp<std::int64_t>(filtres.par_page, 1, PAR_PAGE_MAX);
    const auto total = static_cast<std::int64_t>(entrees.size());
    // Rounds up, with at least one page: 41 entries by 20 give 60 / 20 = 3 pages, and no entries
    // give 1. Asking for page 9 of those 3 then gives page 3, which holds only index 40.
    const std::int64_t pages = std::max<std::int64_t>(1, (total + taille - 1) / taille);
    const std::int64_t page = std::clamp<std::int64_t>(filtres.page, 1, pages);
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    for (std::int64_t i = (page - 1) * taille; i < std::min(total, page * taille); ++i)
        pairs.push_back(vers_json(entrees[static_cast<std::size_t>(i)]));
    nlohmann::ordered_json liste;
    liste["pairs"] = std::move(pairs);
    liste["total"] = total;
    liste["page"] = page;
    liste["pages"] = pages;
    return liste;
}

}  // namespace tessilombe::p2p_annuaire
