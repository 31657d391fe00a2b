// Fiches d'annuaire : écriture et signature de la nôtre, contrôle strict de celles des autres.
// Une fiche reçue n'est jamais réparée : un type inattendu (un booléen pour un entier, 1.0 pour
// 1), un texte qu'il faudrait nettoyer ou une date invraisemblable la font refuser avec la raison
// en français, dans l'ordre fixe des vérifications, la date avant la signature.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "tessilombe/commun/json_canonique.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/chiffres.hpp"
#include "tessilombe/unicode/texte.hpp"

namespace tessilombe::p2p_identite {

namespace {

using nlohmann::json;

// The exact key set of a record: a new field must also be added to Fiche, depuis_json and
// corps_signe, and a node that still has the old list refuses the record.
constexpr std::array<std::string_view, 12> CLES = {"v",       "id", "pseudo", "collection",
                                                   "cartes",  "p",  "c",      "transport",
                                                   "adresse", "t",  "depuis", "sig"};
constexpr std::int64_t CARTES_MAX = 10000000;
constexpr std::size_t HOTE_MAX = 100;
constexpr std::size_t FICHE_JSON_MAX = 3000;       // la borne de la colonne de l'annuaire
constexpr std::int64_t DATE_EXTREME = 9000000000;  // en secondes, vers l'an 2255

// Un entier JSON (ni booléen, ni réel) ramené aux bornes d'un int64 : une valeur hors de ces
// bornes sort de toutes celles des fiches.
std::optional<std::int64_t> entier(const json& valeur) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values.
    // 9223372036854775808 would otherwise turn negative; here it saturates to 9223372036854775807,
    // which the callers' range checks refuse.
    if (valeur.is_number_unsigned()) {
        const auto brut = valeur.get<std::uint64_t>();
        return brut > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(brut);
    }
    if (valeur.is_number_integer()) return valeur.get<std::int64_t>();
    return std::nullopt;
}

bool cles_exactes(const json& donnees) {
    // Object keys are unique, so twelve entries that include the twelve names leave no room for an
    // unknown key. The discarded value of a failed parse is not an object and gives false too.
    if (!donnees.is_object() || donnees.size() != CLES.size()) return false;
    return std::all_of(CLES.begin(), CLES.end(),
                       [&](std::string_view cle) { return donnees.contains(cle); });
}

std::optional<std::string> texte_ou_nul(const json& valeur) {
    if (valeur.is_null()) return std::nullopt;
    return valeur.get<std::string>();
}

std::int64_t entier_exige(const json& valeur) {
    const auto lu = entier(valeur);
    if (!lu) throw FicheInvalide("fiche mal formée");
    return *lu;
}

// Les douze valeurs, de leurs types (une erreur de type de la bibliothèque JSON sinon).
Fiche depuis_json(const json& donnees) {
    // Checks types only, no ranges: verifier_fiche calls it after controler_valeurs, while
    // lire_fiche_gardee relies on it alone.
    Fiche fiche;
    fiche.v = entier_exige(donnees.at("v"));
    fiche.id = donnees.at("id").get<std::string>();
    fiche.pseudo = texte_ou_nul(donnees.at("pseudo"));
    fiche.collection = donnees.at("collection").get<std::string>();
    fiche.cartes = entier_exige(donnees.at("cartes"));
    fiche.p = donnees.at("p").get<bool>();
    fiche.c = donnees.at("c").get<bool>();
    fiche.transport = donnees.at("transport").get<std::string>();
    fiche.adresse = texte_ou_nul(donnees.at("adresse"));
    fiche.t = entier_exige(donnees.at("t"));
    fiche.depuis = entier_exige(donnees.at("depuis"));
    fiche.sig = donnees.at("sig").get<std::string>();
    return fiche;
}

std::int64_t secondes(horloge::Instant instant) {
    return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// Les contrôles des valeurs (étapes après la forme), sans la signature. Chaque refus lève
// FicheInvalide ; les erreurs de valeur des fonctions appelées remontent telles quelles.
void controler_valeurs(const json& donnees, horloge::Instant maintenant,
                       std::optional<std::string_view> id_attendu) {
    // Indexing a const JSON object with an absent key is undefined behaviour, so cles_exactes must
    // have succeeded before this function runs.
    const auto version = entier(donnees["v"]);
    if (!version || *version != VERSION_FICHE) throw FicheInvalide("version de fiche inconnue");

    const json& id = donnees["id"];
    if (!id.is_string()) throw IdentifiantInvalide("identifiant pair invalide");
    // Called only for its exception. Once the identifier is known to be canonical, comparing texts
    // is the same as comparing keys.
    pub_depuis_id(id.get_ref<const std::string&>());
    if (id_attendu && id.get_ref<const std::string&>() != *id_attendu)
        throw FicheInvalide("la fiche n'est pas celle du pair attendu");

    const json& pseudo = donnees["pseudo"];
    if (!pseudo.is_null()) {
        // The cleaned form serves only for comparison: " Ana " would be trimmed to "Ana", differs
        // from what was received, and is refused instead of corrected.
        const std::string propre = valider_pseudo(pseudo);
        if (propre != pseudo.get_ref<const std::string&>())
            throw FicheInvalide("pseudo non normalisé");
    }

    texte_propre(donnees["collection"], COLLECTION_MAX, "nom de collection");

    const auto cartes = entier(donnees["cartes"]);
    if (!cartes || *cartes < 0 || *cartes > CARTES_MAX)
        throw FicheInvalide("nombre de cartes invalide");

    if (!donnees["p"].is_boolean() || !donnees["c"].is_boolean())
        throw FicheInvalide("pastilles invalides");

    const json& transport = donnees["transport"];
    if (!transport.is_string() ||
        std::find(TRANSPORTS.begin(), TRANSPORTS.end(), transport.get_ref<const std::string&>()) ==
            TRANSPORTS.end())
        throw FicheInvalide("transport inconnu");

    const json& adresse = donnees["adresse"];
    if (transport == "tor") {
        // Null is required with "tor". With the other transports, null or a non-string gives an
        // empty port and falls into the same refusal as port 0 or 70000.
        if (!adresse.is_null())
            throw FicheInvalide(
                "en mode Tor l'adresse se déduit de la clé : aucune adresse à publier");
    } else if (const auto port = adresse.is_string()
                                     ? port_adresse(adresse.get_ref<const std::string&>())
                                     : std::nullopt;
               !port || *port < 1 || *port > 65535) {
        throw FicheInvalide("adresse invalide");
    }

    const auto t = entier(donnees["t"]);
    const auto depuis = entier(donnees["depuis"]);
    if (!t || !depuis) throw FicheInvalide("dates invalides");
    // Bornes comprises ; l'heure de référence garde ses fractions de seconde. Une date au-delà
    // de ce que l'horloge sait écrire (siècles) est hors des limites de toute façon.
    using std::chrono::seconds;
    // The raw bound must be tested first, since converting a huge count of seconds to a finer
    // clock unit could overflow; even in nanoseconds, 9000000000 s still fits in 64 bits. With the
    // reference time at 10000000, t is accepted from 4816000 to 10003600.
    if (*t > DATE_EXTREME || *t < -DATE_EXTREME ||
        horloge::Instant(seconds(*t)) > maintenant + seconds(AVANCE_MAX) ||
        horloge::Instant(seconds(*t)) < maintenant - seconds(AGE_MAX_FICHE))
        throw FicheInvalide("fiche datée hors des limites (trop ancienne ou dans le futur)");
    // Equality is allowed: a pseudonym may be claimed at the very second the record is dated.
    if (*depuis < 0 || *depuis > *t)
        throw FicheInvalide("date de revendication du pseudo incohérente");

    const json& sig = donnees["sig"];
    if (!sig.is_string()) throw SignatureMalFormee("signature mal formée");
    // Checks the encoding only; the cryptographic check waits for verifier_fiche, once the other
    // values have been accepted.
    de_b64(sig.get_ref<const std::string&>());
}

bool caractere_hote(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '[' || c == ']' || c == ':';
}

}  // namespace

std::optional<int> port_adresse(std::string_view adresse) {
    // The last colon separates the port, so a host may contain colons itself: "[::1]:8080" splits
    // at index 5 into "[::1]" and "8080". That index is also the host length, hence the comparison
    // with HOTE_MAX.
    const auto deux_points = adresse.rfind(':');
    if (deux_points == std::string_view::npos || deux_points == 0 || deux_points > HOTE_MAX)
        return std::nullopt;
    const auto hote = adresse.substr(0, deux_points);
    if (!std::all_of(hote.begin(), hote.end(), caractere_hote)) return std::nullopt;
    // Decoded first so that the limit of five counts digits, not bytes, as non-ASCII digits take
    // several bytes. Five digits give at most 99999, so the int below cannot overflow; callers
    // check the range.
    const std::u32string port = unicode::decoder(adresse.substr(deux_points + 1));
    if (port.empty() || port.size() > 5) return std::nullopt;
    int numero = 0;
    for (char32_t point : port) {
        const int chiffre = unicode::valeur_decimale(point);
        if (chiffre < 0) return std::nullopt;
        numero = numero * 10 + chiffre;
    }
    return numero;
}

json corps_signe(const Fiche& fiche) {
    // Signing and verification both use this object, so any change to a key or value type
    // invalidates existing signatures. An absent pseudonym or address is written as null, never
    // left out, which keeps the key count fixed.
    json objet = {{"v", fiche.v},
                  {"id", fiche.id},
                  {"pseudo", fiche.pseudo ? json(*fiche.pseudo) : json(nullptr)},
                  {"collection", fiche.collection},
                  {"cartes", fiche.cartes},
                  {"p", fiche.p},
                  {"c", fiche.c},
                  {"transport", fiche.transport},
                  {"adresse", fiche.adresse ? json(*fiche.adresse) : json(nullptr)},
                  {"t", fiche.t},
                  {"depuis", fiche.depuis}};
    return objet;
}

void to_json(json& sortie, const Fiche& fiche) {
    sortie = corps_signe(fiche);
    sortie["sig"] = fiche.sig;
}

Fiche creer_fiche(const Identite& identite, const ValeursFiche& valeurs) {
    Fiche fiche;
    fiche.id = identite.id();
    fiche.pseudo = valeurs.pseudo;
    fiche.collection = valeurs.collection;
    fiche.cartes = valeurs.cartes;
    fiche.p = valeurs.profil;
    fiche.c = valeurs.collection_ok;
    fiche.transport = valeurs.transport;
    fiche.adresse = valeurs.adresse;
    fiche.t = valeurs.t ? *valeurs.t : secondes(horloge::maintenant());
    fiche.depuis = valeurs.depuis;
    // Must stay the last assignment: the signature covers the other eleven fields as they stand
    // here, and changing one afterwards would make receivers refuse the record.
    fiche.sig = b64(identite.signer(canonique(corps_signe(fiche))));
    return fiche;
}

// The returned reference points into `valeur`, which must outlive it.
const std::string& texte_propre(const json& valeur, std::size_t maxi, std::string_view nom) {
    const auto refus = [&] { return FicheInvalide(std::string(nom) + " invalide"); };
    if (!valeur.is_string()) throw refus();
    const auto& texte = valeur.get_ref<const std::string&>();
    // The code point cap bounds the work of the later tests, since one displayed character can
    // carry many combining marks: with maxi = 60, a text over 720 points is refused at once.
    if (unicode::nombre_de_points(texte) > 12 * maxi || unicode::longueur_affichee(texte) > maxi ||
        unicode::normaliser_caracteres(texte) != texte || unicode::rogner(texte) != texte)
        throw refus();
    return texte;
}

Fiche verifier_fiche(const json& donnees, std::optional<horloge::Instant> maintenant,
                     std::optional<std::string_view> id_attendu) {
    exiger();
    // The clock is read once, so both date limits are measured against the same instant.
    const horloge::Instant instant = maintenant ? *maintenant : horloge::maintenant();
    if (!cles_exactes(donnees)) throw FicheInvalide("fiche mal formée");
    try {
        controler_valeurs(donnees, instant, id_attendu);
    } catch (const FicheInvalide&) {
        // Passes through unchanged; the next handler turns the remaining value errors into
        // FicheInvalide and keeps their message, so callers have one type to catch.
        throw;
    } catch (const ValeurInvalide& erreur) {
        throw FicheInvalide(erreur.what());
    }
    Fiche fiche = depuis_json(donnees);
    // The public key comes from the identifier itself, so no key lookup is needed. The signed text
    // is rebuilt from the parsed fields, so the key order and spacing of the received JSON do not
    // matter.
    if (!commun::verifier_ed25519(pub_depuis_id(fiche.id), canonique(corps_signe(fiche)),
                                  de_b64(fiche.sig)))
        throw FicheInvalide("signature incorrecte");
    return fiche;
}

std::string fiche_json(const Fiche& fiche) {
    // This is the storage form, with spaces and `sig`; it is not the text that gets signed, which
    // comes from canonique(corps_signe(fiche)).
    return commun::json_canonique(json(fiche));
}

Fiche lire_fiche_gardee(std::string_view texte) {
    // With exceptions turned off, malformed text yields a discarded value, which cles_exactes
    // refuses.
    const json donnees = json::parse(texte, nullptr, false);
    if (!cles_exactes(donnees)) throw FicheInvalide("fiche mal formée");
    try {
        return depuis_json(donnees);
    } catch (const json::exception&) {
        throw FicheInvalide("fiche mal formée");
    }
}

bool fiche_gardee_valide(std::string_view identifiant, std::string_view texte) {
    // Measured in bytes before parsing, so an oversized text costs nothing more; exactly 3000
    // bytes still passes.
    if (texte.size() > FICHE_JSON_MAX) return false;
    const json donnees = json::parse(texte, nullptr, false);
    try {
        // The current time applies, so a record accepted today gives false once it is more than 60
        // days old. Malformed JSON also ends up as FicheInvalide here, and so as false.
        verifier_fiche(donnees, std::nullopt, identifiant);
        return true;
    } catch (const FicheInvalide&) {
        return false;
    }
}

}  // namespace tessilombe::p2p_identite
