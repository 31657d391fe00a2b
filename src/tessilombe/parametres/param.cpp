// Le descripteur d'un réglage et les erreurs de refus. Un descripteur est bâti une fois, avec le
// registre, et partagé en lecture par tous les fils.
#include <nlohmann/json.hpp>
#include <string>

#include "tessilombe/commun/nombres.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/parametres.hpp"

namespace tessilombe::parametres {

using nlohmann::json;

namespace {

// Turns a raw JSON value into an accepted setting or a refusal. accepter runs the decoder of the
// Param, gives back its real type to a number that lost it, then asks the verifier; Param::message
// and ValeursInvalides put refusals into words. This pass-through stands in for a conversion left
// empty in the options, so accepter can call the decoder without testing it.
json identite(const json& valeur) {
    return valeur;
}

// Une borne telle qu'écrite dans le registre : « 18 » pour un entier, « 2.0 » pour un réel.
std::string texte_nombre(const Nombre& nombre) {
    if (const auto* entier = std::get_if<std::int64_t>(&nombre)) return std::to_string(*entier);
    return commun::reel_court(std::get<double>(nombre));
}

// Un réglage dont la valeur de départ est un réel (PAUSE : 1.0) garde son point décimal : la page
// envoie 1.0 comme « 1 » (JSON.stringify), qui serait rangé « 1 » et compté au démarrage suivant
// comme une valeur reprise de la base.
json reel_si_attendu(const Param& param, json valeur) {
    // Only JSON integers can need the conversion; 0.5, a string or a boolean leaves unchanged.
    if (!valeur.is_number_integer()) return valeur;
    const auto reglage = config::reglage_nomme(param.nom);
    // An unknown setting, or one whose starting value is not a real, keeps its integer: 18 stays
    // 18, whereas 1 becomes 1.0 for PAUSE.
    if (!reglage || !config::valeur_de_depart(*reglage).is_number_float()) return valeur;
    return json(valeur.get<double>());
}

std::string message_de(const ValeursInvalides::Erreurs& erreurs) {
    std::string message;
    for (const auto& [nom, explication] : erreurs) {
        if (!message.empty()) message += "; ";
        message += nom + " : " + explication;
    }
    return message;
}

}  // namespace

std::string_view nom_du_type(Type type) {
    switch (type) {
        case Type::Entier:
            return "entier";
        case Type::Nombre:
            return "nombre";
        case Type::Choix:
            return "choix";
        case Type::Couleur:
            return "couleur";
        case Type::Bool:
            return "bool";
        case Type::Texte:
            return "texte";
        case Type::Zone:
            return "zone";
        case Type::Son:
            return "son";
        case Type::Papier:
            return "papier";
        case Type::ImagePaquet:
            return "image_paquet";
        case Type::Special:
            return "special";
    }
    // Reached only by a value outside the cases above. Having no default lets the compiler warn
    // when a new Type is not handled.
    return "";
}

Param::Param(std::string nom_, std::string groupe_, std::string libelle_, Type type_,
             Verificateur verifier_, OptionsParam options)
    : nom(std::move(nom_)),
      groupe(std::move(groupe_)),
      libelle(std::move(libelle_)),
      type(type_),
      verifier(std::move(verifier_)),
      decoder(options.decoder ? std::move(options.decoder) : Conversion(identite)),
      aide(std::move(options.aide)),
      unite(std::move(options.unite)),
      mini(options.mini),
      maxi(options.maxi),
      pas(options.pas),
      choix(std::move(options.choix)),
      redemarrage(options.redemarrage),
      erreur(std::move(options.erreur)),
      affichage(options.affichage ? std::move(options.affichage) : Conversion(identite)) {}

// A phrase given in the options wins over the one chosen by type. Bounds 4 and 40 give « doit être
// un nombre entre 4 et 40 ».
std::string Param::message() const {
    if (!erreur.empty()) return erreur;
    switch (type) {
        case Type::Entier:
        case Type::Nombre:
            return "doit être un nombre entre " + (mini ? texte_nombre(*mini) : "") + " et " +
                   (maxi ? texte_nombre(*maxi) : "");
        case Type::Choix:
            return "choix invalide";
        case Type::Couleur:
            return "couleur invalide (format #rrggbb)";
        case Type::Bool:
            return "doit être oui ou non";
        default:
            return "valeur refusée";
    }
}

// The base class is initialised before the members, so message_de reads erreurs_ while it is still
// full; only then is it moved into the field.
ValeursInvalides::ValeursInvalides(Erreurs erreurs_)
    : ValeurInvalide(message_de(erreurs_)), erreurs(std::move(erreurs_)) {}

// Puts all the refusals in one sentence, in their stored order, such as « réglage refusé : A (x) ;
// B (y) ».
Refus ValeursInvalides::refus_par_reglage() const {
    std::string phrase = "réglage refusé : ";
    for (std::size_t i = 0; i < erreurs.size(); ++i)
        phrase += (i ? " ; " : "") + erreurs[i].first + " (" + erreurs[i].second + ")";
    return Refus(phrase);
}

// Decoder and verifier both run inside the try, so a JSON type or range error in either counts as
// a refusal; other exceptions go up to the caller.
std::optional<json> accepter(const Param& param, const json& brut) {
    try {
        json decodee = reel_si_attendu(param, param.decoder(brut));
        // Hands back the decoded value, not the raw one, so the caller keeps exactly what the
        // verifier judged.
        if (param.verifier(decodee)) return decodee;
        return std::nullopt;
    } catch (const ValeurIndecodable&) {
        return std::nullopt;
    } catch (const json::type_error&) {
        return std::nullopt;
    } catch (const json::out_of_range&) {
        return std::nullopt;
    }
}

}  // namespace tessilombe::parametres
