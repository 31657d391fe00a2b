// Cartes full-art : un choix de calques et d'effets posé une fois pour toutes (une ligne de
// `fullart` par carte, qui ne part qu'avec la carte), relu pour beaucoup de cartes à la fois.
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/cartes_interne.hpp"

namespace tessilombe::base {

// Thrown by fullart_ecrire before it inserts anything; the card's id travels with the refusal.
DejaFullArt::DejaFullArt(std::int64_t carte_id)
    : Refus(
          "Cette carte est déjà full-art : c'est DÉFINITIF (on ne peut ni le retirer ni le "
          "modifier).",
          409),
      carte_id_(carte_id) {}

// A card without a fullart row has no entry in the map, which is how avec_categories tells it
// apart.
std::map<std::int64_t, CalquesFullart> fullart_des_cartes(Connexion& conn,
                                                          const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, CalquesFullart> calques;
    interne::par_tranches(ids.size(), interne::PAQUET_IN, [&](std::size_t debut, std::size_t fin) {
        Requete r =
            conn.preparer("SELECT carte_id, zuul, gozer, effets FROM fullart WHERE carte_id IN (" +
                          interne::marques(fin - debut) + ")");
        // Placeholders restart at 1 in each slice: when debut is 500, ids[500] is bound to place
        // 1.
        for (std::size_t i = debut; i < fin; ++i) r.lier(static_cast<int>(i - debut + 1), ids[i]);
        while (r.avancer()) {
            CalquesFullart c{r.texte("zuul"), r.texte("gozer"), {}, std::nullopt};
            std::string effets = r.texte("effets");
            std::size_t debut_effet = 0;
            // With "a,b" the first round takes "a" and moves to 2, the second finds no comma,
            // takes "b" up to 3 and moves to 4, which ends the loop. An empty text makes one round
            // and adds nothing.
            while (debut_effet <= effets.size()) {
                auto virgule = effets.find(',', debut_effet);
                if (virgule == std::string::npos) virgule = effets.size();
                // Empty pieces are dropped: "a,,b" gives two effects.
                if (virgule > debut_effet)
                    c.effets.push_back(effets.substr(debut_effet, virgule - debut_effet));
                debut_effet = virgule + 1;
            }
            calques[r.entier("carte_id")] = std::move(c);
        }
    });
    return calques;
}

void fullart_ecrire(Connexion& conn, std::int64_t carte_id, std::string_view zuul,
                    std::string_view gozer, const std::vector<std::string>& effets) {
    if (zuul.empty() && gozer.empty() && effets.empty())
        throw Refus("choisis au moins un calque ou un effet");
    // A card in the trash is refused just like an unknown id.
    if (!conn.valeur<std::int64_t>("SELECT 1 FROM cartes WHERE id = ? AND supprime_le IS NULL",
                                   carte_id))
        throw Refus("carte introuvable");
    // Tested before the insert, so a second choice gets the precise refusal and the first row
    // stays untouched.
    if (fullart_existe(conn, carte_id)) throw DejaFullArt(carte_id);
    std::string liste;
    // The comma is the separator fullart_des_cartes splits on, so an effect name must not contain
    // one.
    for (const std::string& effet : effets) liste += (liste.empty() ? "" : ",") + effet;
    conn.executer("INSERT INTO fullart (carte_id, zuul, gozer, effets) VALUES (?, ?, ?, ?)",
                  carte_id, zuul, gozer, liste);
}

bool fullart_existe(Connexion& conn, std::int64_t carte_id) {
    return conn.valeur<std::int64_t>("SELECT 1 FROM fullart WHERE carte_id = ?", carte_id)
        .has_value();
}

}  // namespace tessilombe::base
