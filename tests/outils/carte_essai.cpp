/*
 * Builds, stores and checks sample cards for tests that need a filled collection. A card starts in
 * memory with fixed values derived from its title, then goes to the database either through the
 * program's own insertion or through a direct INSERT that sets the id. The two reading helpers
 * then inspect stored QR codes and count text matches.
 */
#include "outils/carte_essai.hpp"

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/qr.hpp"

namespace tests {

tessilombe::Carte carte_de_ville(const std::string& titre) {
    tessilombe::Carte a;
    a.titre = titre;
    a.description = "Ville de France";
    a.intro = titre + " est une ville.";
    a.rarete = "R";
    a.rarete_tiree = "R";
    a.vues_moyenne = 64.5;
    a.vues_total = 3870;
    a.url = "https://fr.wikipedia.org/wiki/" + titre;
    a.image = "https://upload.wikimedia.org/" + titre + ".jpg";
    a.miniature = "https://upload.wikimedia.org/320px-" + titre + ".jpg";
    a.langue = "fr";
    a.nb_revisions = 900;
    a.nb_liens_entrants = 1200;
    return a;
}

std::int64_t ranger_ville(tessilombe::base::Connexion& conn, const std::string& titre,
                          std::string tire_le) {
    tessilombe::Carte carte = carte_de_ville(titre);
    carte.tire_le = std::move(tire_le);
    tessilombe::qr::completer(carte);
    // One card goes in, so its id is the first of the returned list; at() throws if that list is
    // empty.
    return tessilombe::base::ajouter_cartes(conn, {carte}).at(0);
}

void ranger_sous_identifiant(tessilombe::base::Connexion& conn, const tessilombe::Carte& carte,
                             std::int64_t id) {
    std::vector<tessilombe::base::Valeur> ligne = tessilombe::base::vers_ligne(carte);
    std::string marques = "?";
    // The first mark is for the id, then one is added per value: three values give "?,?,?,?".
    for (std::size_t i = 0; i < ligne.size(); ++i) marques += ",?";
    auto inserer =
        conn.preparer("INSERT INTO cartes (id, " + std::string(tessilombe::base::COLONNES) +
                      ") VALUES (" + marques + ")");
    inserer.lier(1, id);
    // SQLite parameters count from 1 and the id holds number 1, so value 0 binds to parameter 2.
    for (std::size_t i = 0; i < ligne.size(); ++i) inserer.lier(static_cast<int>(i + 2), ligne[i]);
    inserer.executer();
}

std::vector<std::string> qr_autres_que_leur_adresse(tessilombe::base::Connexion& conn) {
    std::vector<std::string> titres;
    // A NULL code is read as empty text, so it is compared like any other.
    auto lignes = conn.preparer("SELECT titre, url_article, COALESCE(qr_svg, '') FROM cartes");
    while (lignes.avancer())
        if (lignes.texte(2) != tessilombe::qr::svg_article(lignes.texte(1), lignes.texte(0)))
            titres.push_back(lignes.texte(0));
    return titres;
}

std::size_t occurrences(const std::string& texte, const std::string& motif) {
    std::size_t n = 0;
    // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
    for (auto i = texte.find(motif); i != std::string::npos; i = texte.find(motif, i + 1)) ++n;
    return n;
}

}  // namespace tests
