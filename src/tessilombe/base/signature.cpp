// Fonctions SQL du magasin de cartes, enregistrées sur chaque connexion : `signature_carte` (deux
// cartes identiques ont la même signature) et `cle_image_sql` (clé de fichier d'une image).
#include <string>

#include "tessilombe/base/interne.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"

namespace tessilombe::base::interne {

namespace {

constexpr char SEPARATEUR = '\x1f';

std::string en_texte(const Valeur& valeur) {
    if (const auto* t = std::get_if<std::string>(&valeur)) return *t;
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return std::to_string(*n);
    if (const auto* r = std::get_if<double>(&valeur)) return commun::reel_court(*r);
    if (const auto* b = std::get_if<Blob>(&valeur)) return b->octets;
    return {};
}

bool vide(const Valeur& valeur) {
    return std::holds_alternative<std::nullptr_t>(valeur) || en_texte(valeur).empty();
}

std::optional<double> reel(const Valeur& valeur) {
    if (const auto* r = std::get_if<double>(&valeur)) return *r;
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return static_cast<double>(*n);
    return std::nullopt;
}

bool non_nul(const Valeur& valeur) {
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return *n != 0;
    if (const auto* r = std::get_if<double>(&valeur)) return *r != 0;
    return false;
}

// Texte de comparaison : nettoyé comme tout texte reçu (NFC, espaces spéciales, caractères
// invisibles), blancs resserrés ; la casse compte. Une carte copiée d'un autre collectionneur,
// arrivée nettoyée, reste ainsi le doublon de celle tirée de Wikipédia.
std::string texte_compare(const Valeur& valeur) {
    return unicode::resserrer(web::normaliser_caracteres(en_texte(valeur)));
}

std::string arrondi(double valeur, int decimales) {
    return commun::reel_court(commun::arrondi_pair_exact(valeur, decimales));
}

}  // namespace

Valeur signature_carte(const std::vector<Valeur>& a) {
    const Valeur& titre = a.at(0);
    const Valeur& rarete = a.at(1);
    const Valeur& description = a.at(2);
    const Valeur& intro = a.at(3);
    const Valeur& surnom = a.at(4);
    bool perso = non_nul(a.at(5));
    const Valeur& adresse_image = a.at(6);

    std::string cadre;
    auto zoom = reel(a.at(7));
    if (zoom) {
        cadre = arrondi(*zoom, 2) + "/" + arrondi(reel(a.at(8)).value_or(0), 1) + "/" +
                arrondi(reel(a.at(9)).value_or(0), 1);
    }
    std::string champs[] = {
        texte_compare(titre),
        vide(rarete) ? std::string() : en_texte(rarete),
        texte_compare(description),
        texte_compare(intro),
        perso ? texte_compare(surnom) : std::string(),
        perso ? "1" : "0",
        vide(adresse_image) ? std::string() : cadrage::cle_image(en_texte(adresse_image)),
        cadre,
    };
    std::string signature;
    for (const std::string& champ : champs) {
        if (&champ != &champs[0]) signature += SEPARATEUR;
        signature += champ;
    }
    return signature;
}

Valeur cle_image_sql(const std::vector<Valeur>& a) {
    const Valeur& adresse = a.at(0);
    bool nombre =
        std::holds_alternative<std::int64_t>(adresse) || std::holds_alternative<double>(adresse);
    if (vide(adresse) || (nombre && !non_nul(adresse))) return std::string();
    return cadrage::cle_image(en_texte(adresse));
}

}  // namespace tessilombe::base::interne
