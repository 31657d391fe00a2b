// Bouche-à-oreille : l'échantillon de fiches que le nœud donne à un pair qui en demande, les
// pairs qu'il interroge au prochain tour, et les invitations par lesquelles un nouveau venu entre
// dans le réseau. Lectures seules ; l'annuaire tient 3000 lignes au plus, tout lire est bon marché.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tessilombe/p2p_annuaire/interne.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::p2p_annuaire {

namespace {

// Picks random subsets of the recent peers and converts invitations to and from text. Both
// selection functions keep rows by the age of t, shuffle them in memory, then cut the list, so two
// calls can give different subsets. lire_invitation reads back the form that invitation writes,
// checking prefix, identifier and optional address in that order, and throws rather than return a
// partial result.
constexpr std::int64_t FRAICHEUR_GOSSIP = 1209600;  // 14 jours
constexpr std::int64_t ECHANTILLON_MAX = 200;
// The query uses a strict bound: a peer with 4 failures can still be contacted, one with 5 cannot.
constexpr std::int64_t ECHECS_MAX = 5;
constexpr std::string_view SCHEMA = "qxp1:";
constexpr const char* INVITATION_INVALIDE =
    "invitation invalide (attendu : qxp1:<identifiant>[@hôte:port])";
// Lowercase base32 alphabet: uppercase letters and the digits 0, 1, 8 and 9 are refused.
bool caractere_id(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

}  // namespace

std::vector<Fiche> echantillon_gossip(base::Connexion& conn, std::int64_t n, Moment maintenant) {
    auto lignes = conn.preparer("SELECT fiche_json FROM p2p_pairs WHERE t >= ?");
    lignes.lier(1, interne::secondes(maintenant) - FRAICHEUR_GOSSIP);
    std::vector<std::string> textes;
    while (lignes.avancer()) textes.push_back(lignes.texte(0));
    auto hasard = interne::generateur();
    std::shuffle(textes.begin(), textes.end(), hasard);
    // n is brought into 1 to 200: asking for 0 gives at most one record, asking for 1000 at most
    // 200.
    const auto k = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 1, ECHANTILLON_MAX));
    if (textes.size() > k) textes.resize(k);
    std::vector<Fiche> fiches;
    fiches.reserve(textes.size());
    for (const auto& texte : textes) fiches.push_back(p2p_identite::lire_fiche_gardee(texte));
    return fiches;
}

std::vector<std::string> pairs_a_contacter(base::Connexion& conn, std::int64_t n,
                                           std::optional<std::string_view> mon_id,
                                           Moment maintenant) {
    auto lignes = conn.preparer("SELECT id FROM p2p_pairs WHERE t >= ? AND echecs < ? AND id != ?");
    lignes.lier_tout(interne::secondes(maintenant) - FRAICHEUR, ECHECS_MAX,
                     std::string(mon_id ? *mon_id : ""));
    std::vector<std::string> ids;
    while (lignes.avancer()) ids.push_back(lignes.texte(0));
    auto hasard = interne::generateur();
    std::shuffle(ids.begin(), ids.end(), hasard);
    // Must come before the casts: a negative n turned into size_t would be huge and leave the list
    // uncut.
    if (n <= 0) return {};
    if (ids.size() > static_cast<std::size_t>(n)) ids.resize(static_cast<std::size_t>(n));
    return ids;
}

std::string invitation(const Fiche& fiche) {
    std::string texte = std::string(SCHEMA) + fiche.id;
    if (fiche.transport != "tor") texte.append("@").append(fiche.adresse.value_or(""));
    return texte;
}

Invitation lire_invitation(const nlohmann::json& texte) {
    if (!texte.is_string()) throw p2p::ValeurInvalide(INVITATION_INVALIDE);
    const std::string propre = unicode::rogner(texte.get_ref<const std::string&>());
    const std::string_view reste = propre;
    if (!reste.starts_with(SCHEMA)) throw p2p::ValeurInvalide(INVITATION_INVALIDE);
    const auto corps = reste.substr(SCHEMA.size());
    constexpr std::size_t TAILLE_ID = 52;
    // substr stops at the end of the text, so a short body yields a short id, which the size test
    // refuses; that test also keeps substr(TAILLE_ID) below from throwing.
    const auto id = corps.substr(0, TAILLE_ID);
    if (id.size() != TAILLE_ID || !std::all_of(id.begin(), id.end(), caractere_id))
        throw p2p::ValeurInvalide(INVITATION_INVALIDE);
    Invitation lue{std::string(id), std::nullopt};
    const auto suite = corps.substr(TAILLE_ID);
    if (!suite.empty()) {
        if (suite[0] != '@' || !p2p_identite::port_adresse(suite.substr(1)))
            throw p2p::ValeurInvalide(INVITATION_INVALIDE);
        lue.adresse = std::string(suite.substr(1));
    }
    // The result is dropped: the call matters only for identifiers it refuses by throwing.
    p2p_identite::pub_depuis_id(lue.id);
    return lue;
}

}  // namespace tessilombe::p2p_annuaire
