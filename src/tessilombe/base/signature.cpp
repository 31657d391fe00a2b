// Fonctions SQL du magasin de cartes, enregistrées sur chaque connexion : `signature_carte` (deux
// cartes identiques ont la même signature) et `cle_image_sql` (clé de fichier d'une image).
// Deux cartes sont identiques quand leurs huit champs comparés le sont : titre, rang, sous-titre,
// description, surnom et marque d'une carte perso, fichier d'image, cadrage arrondi.
#include <stdexcept>
#include <string>

#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/interne.hpp"
#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/unicode/texte.hpp"
#include "tessilombe/valeurs/regles_cadrage.hpp"

namespace tessilombe::base {

namespace {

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

bool non_nul(const Valeur& valeur) {
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return *n != 0;
    if (const auto* r = std::get_if<double>(&valeur)) return *r != 0;
    return false;
}

std::optional<double> en_reel(const Valeur& valeur) {
    if (const auto* r = std::get_if<double>(&valeur)) return *r;
    if (const auto* n = std::get_if<std::int64_t>(&valeur)) return static_cast<double>(*n);
    return std::nullopt;
}

// Arrondi sur la valeur exacte du double (2.675 donne 2.67), puis le texte le plus court.
std::string arrondi(double valeur, int decimales) {
    return commun::reel_court(commun::arrondi_pair_exact(valeur, decimales));
}

}  // namespace

// Nettoyé comme tout texte reçu (NFC, espaces spéciales, caractères invisibles), blancs
// resserrés ; la casse compte. Une carte copiée d'un autre collectionneur, arrivée nettoyée, reste
// ainsi le doublon de celle tirée de Wikipédia.
std::string texte_compare(std::string_view brut) {
    return unicode::resserrer(unicode::normaliser_caracteres(brut));
}

std::string signature_carte(const std::vector<Valeur>& a) {
    if (a.size() != 10) throw std::invalid_argument("signature_carte attend 10 arguments");
    bool perso = non_nul(a[5]);
    std::string cle_image;
    if (!vide(a[6])) cle_image = cadrage::cle_image(en_texte(a[6]));
    std::string cadre;
    if (auto zoom = en_reel(a[7]))
        cadre = arrondi(*zoom, 2) + "/" + arrondi(en_reel(a[8]).value_or(0), 1) + "/" +
                arrondi(en_reel(a[9]).value_or(0), 1);
    const std::string champs[] = {
        texte_compare(en_texte(a[0])),
        en_texte(a[1]),
        texte_compare(en_texte(a[2])),
        texte_compare(en_texte(a[3])),
        perso ? texte_compare(en_texte(a[4])) : std::string(),
        perso ? "1" : "0",
        cle_image,
        cadre,
    };
    std::string signature = champs[0];
    for (std::size_t i = 1; i < std::size(champs); ++i) signature += '\x1f' + champs[i];
    return signature;
}

namespace interne {

Valeur signature_carte(const std::vector<Valeur>& a) {
    return base::signature_carte(a);
}

Valeur cle_image_sql(const std::vector<Valeur>& a) {
    const Valeur& adresse = a.at(0);
    bool nombre =
        std::holds_alternative<std::int64_t>(adresse) || std::holds_alternative<double>(adresse);
    if (vide(adresse) || (nombre && !non_nul(adresse))) return std::string();
    return cadrage::cle_image(en_texte(adresse));
}

}  // namespace interne

}  // namespace tessilombe::base
