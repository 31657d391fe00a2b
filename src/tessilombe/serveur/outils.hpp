// Outils communs des gestionnaires de routes : lecture stricte des champs JSON et des requêtes
// d'adresse, envois bruts bornés avant toute lecture, échecs du stockage, que l'aiguillage
// répond. Un outil ne répond jamais lui-même : ce qu'il refuse, il le lève en Refus.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessilombe/commun/ascii.hpp"
#include "tessilombe/commun/valeurs.hpp"
#include "tessilombe/serveur/echange.hpp"

namespace tessilombe::serveur {

// Préfixes des échecs de stockage, suivis du texte de l'erreur elle-même.
inline constexpr std::string_view PREFIXE_ECRITURE = "écriture impossible : ";
inline constexpr std::string_view PREFIXE_LECTURE = "lecture impossible : ";
inline constexpr std::string_view PREFIXE_ENREGISTREMENT = "enregistrement impossible : ";
inline constexpr std::string_view PREFIXE_SUPPRESSION = "suppression impossible : ";
inline constexpr std::string_view PREFIXE_OPERATION = "opération impossible : ";
// Une exception imprévue qui sort d'un gestionnaire, et sa ligne au journal.
inline constexpr std::string_view PREFIXE_ERREUR_INTERNE = "erreur interne : ";
inline constexpr std::string_view ERREUR_IMPREVUE = "Erreur imprévue pendant une requête";

// Phrases des refus communs des routes.
inline constexpr std::string_view DEMANDE_INVALIDE = "demande invalide";
inline constexpr std::string_view CARTE_INVALIDE = "carte invalide";
inline constexpr std::string_view PARAMETRES_INVALIDES = "paramètres invalides";
inline constexpr std::string_view ENVOI_INTERROMPU = "envoi interrompu";

// Les genres de refus et leur statut : valeur refusée 400, chose inconnue 404, travail en cours
// ou confirmation attendue 409, trop tôt 429, Wikipédia injoignable 502, stockage 500.
enum class GenreRefus { Invalide, Introuvable, EnCours, TropTot, Injoignable, Stockage };
constexpr int statut_du_refus(GenreRefus genre) {
    switch (genre) {
        case GenreRefus::Invalide:
            return 400;
        case GenreRefus::Introuvable:
            return 404;
        case GenreRefus::EnCours:
            return 409;
        case GenreRefus::TropTot:
            return 429;
        case GenreRefus::Injoignable:
            return 502;
        case GenreRefus::Stockage:
            return 500;
    }
    return 500;
}

// --- Valeurs JSON -----------------------------------------------------------------------------

// Entiers stricts (voir commun/valeurs.hpp) : un entier JSON écrit comme tel, jamais un
// booléen, un réel ni un texte, rien au-delà de 64 bits.
using commun::entier_strict;

// La valeur de `cle` quand `demande` est un objet qui la porte, sinon nullptr.
const nlohmann::ordered_json* champ(const nlohmann::ordered_json& demande, std::string_view cle);
// Le champ `cle` lu par entier_strict ; absent, ou `demande` qui n'est pas un objet : rien.
std::optional<std::int64_t> entier_du_champ(const nlohmann::ordered_json& demande,
                                            std::string_view cle);

// Une liste d'identifiants : un tableau JSON de 1 à `maximum` éléments comptés tels qu'envoyés
// (répétitions comprises), chacun un entier strict d'au moins 1 ; rendue comme l'ensemble de ses
// valeurs distinctes par ordre croissant. Toute autre valeur : rien.
std::optional<std::vector<std::int64_t>> liste_identifiants(const nlohmann::ordered_json& valeur,
                                                            std::size_t maximum);

// Le corps JSON lu par Echange::json_du_corps ; une valeur qui n'est pas un objet lève un Refus
// 400 « demande invalide ».
nlohmann::ordered_json objet_du_corps(Echange& echange, std::int64_t maximum);

// --- Requêtes d'adresse -----------------------------------------------------------------------

// La première valeur du paramètre ; un paramètre vide compte comme absent (decoder_formulaire
// les laisse déjà de côté).
std::optional<std::string> parametre(const Parametres& parametres, std::string_view nom);
// Des chiffres décimaux ASCII qui tiennent dans 64 bits signés (voir commun/valeurs.hpp).
using commun::entier_decimal;
// Le texte sans les blancs ASCII de ses deux bouts (voir commun/ascii.hpp).
using commun::sans_blancs_ascii;

// --- Envois bruts -----------------------------------------------------------------------------

// La longueur déclarée de l'envoi, contrôlée avant toute lecture : au-dessus de `maximum`, Refus
// 413 ; à 0 ou moins (absente ou illisible comprise), Refus 400 ; les deux avec `phrase`.
void exiger_longueur(const Echange& echange, std::int64_t maximum, std::string_view phrase);
// L'envoi entier après exiger_longueur ; un corps qui s'arrête avant sa longueur lève un Refus 400
// « envoi interrompu » : il n'est jamais traité comme complet.
std::string envoi_entier(Echange& echange, std::int64_t maximum, std::string_view phrase);

// --- Fichiers ---------------------------------------------------------------------------------

// Tout le fichier ; rien quand il ne s'ouvre pas ou que sa lecture échoue.
std::optional<std::string> lire_fichier(const std::filesystem::path& chemin);

// --- Échecs du stockage -------------------------------------------------------------------

// Une erreur de la base ou du système (fichiers, flux) sortie d'un travail, avec le préfixe de
// sa réponse. L'aiguillage la note au journal et répond 500 {"erreur": préfixe et texte}, en JSON
// quel que soit le chemin.
class EchecStockage : public std::runtime_error {
  public:
    // `origine` : l'exception `cause` elle-même, que le journal nomme.
    EchecStockage(std::string_view prefixe, const std::exception& cause,
                  std::exception_ptr origine);
    const std::exception_ptr& origine() const noexcept { return origine_; }

  private:
    std::exception_ptr origine_;
};

// `travail` ; une erreur de la base ou du système en sort en EchecStockage avec `prefixe`, toute
// autre exception passe telle quelle.
void travailler(std::string_view prefixe, const std::function<void()>& travail);

// La ligne du journal d'un échec du stockage, au nom de l'erreur d'origine ; pour qui le change
// en autre chose qu'une réponse (le dernier événement d'un flux), l'aiguillage note les autres.
void noter(const EchecStockage& echec) noexcept;

// La phrase française d'une erreur du stockage : celle du code de SQLite ou du système (disque
// plein, accès refusé, fichier introuvable…), sinon son texte ; l'erreur d'origine va au journal.
std::string phrase_stockage(const std::exception& erreur);

}  // namespace tessilombe::serveur
