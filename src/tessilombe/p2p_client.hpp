// Le client des collectionneurs : ce que fait notre nœud chez les autres. Il lit le profil d'un
// pair ou une page de sa collection partagée, relaie les images de ses cartes, sa photo et ses
// calques full-art vers notre propre navigateur (qui ne contacte jamais un pair), et copie dans
// la collection les cartes choisies chez lui.
//
// Tout ce qu'envoie un autre nœud est hostile : chaque valeur est contrôlée par son type avant
// d'être lue, bornée et nettoyée ; la seule erreur qui sort des contrôles est DonneeInvalide.
// Les réponses des pairs et les octets des images vivent dans quatre caches en mémoire, sous un
// seul verrou jamais tenu pendant un appel à un pair ni pendant un accès à la base.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessilombe/carte.hpp"
#include "tessilombe/p2p_erreurs.hpp"
#include "tessilombe/p2p_identite.hpp"
#include "tessilombe/refus.hpp"
#include "tessilombe/theme/rang.hpp"

namespace tessilombe::p2p_client {

using Json = nlohmann::ordered_json;
using p2p::TorErreur;
using p2p::TransportErreur;

// --- Erreurs ------------------------------------------------------------------------------------

// Une valeur reçue d'un pair est refusée : la page qui attendait ce pair répond 502, ce n'est pas
// sa demande qui est en faute. `raison()` nomme le champ et le problème.
class DonneeInvalide : public p2p::ValeurInvalide {
  public:
    explicit DonneeInvalide(const std::string& raison)
        : DonneeInvalide("réponse refusée (données invalides) : " + raison, raison, 502) {}
    const std::string& raison() const noexcept { return raison_; }

  protected:
    DonneeInvalide(const std::string& phrase, const std::string& raison, int statut)
        : p2p::ValeurInvalide(phrase, statut), raison_(raison) {}

  private:
    std::string raison_;
};

// La copie n'a reçu aucun identifiant de carte utilisable : la faute est dans la demande (400).
class AucuneCarteChoisie : public DonneeInvalide {
  public:
    AucuneCarteChoisie() : DonneeInvalide("aucune carte choisie", "aucune carte choisie", 400) {}
};

// Le pair n'est pas dans l'annuaire : la liste que la page montre est ancienne.
class PairInconnu : public Refus {
  public:
    explicit PairInconnu(const std::string& identifiant)
        : Refus("collectionneur inconnu : actualise la liste du Hall", 404),
          identifiant_(identifiant) {}
    const std::string& identifiant() const noexcept { return identifiant_; }

  private:
    std::string identifiant_;
};

// Le propriétaire ne partage pas cette partie (pastille rouge) : `quoi()` est ce que le pair a
// refusé, "profil" ou "collection" ; la réponse le redit sous « refus », que la page lit.
class PartageRefuse : public Refus {
  public:
    explicit PartageRefuse(const std::string& quoi)
        : Refus("Ce collectionneur n'autorise pas la consultation de son " + partie(quoi) +
                    " (pastille rouge).",
                403, {{"refus", partie(quoi)}, {"erreur", nullptr}}),
          quoi_(quoi) {}
    const std::string& quoi() const noexcept { return quoi_; }

  private:
    static std::string partie(const std::string& quoi) {
        return quoi == "profil" ? "profil" : "collection";
    }
    std::string quoi_;
};

// Trop d'appels aux pairs sont déjà en cours : refusé tout de suite (503), pour que les fils du
// serveur local restent libres pour les pages.
class AppelsSatures : public Refus {
  public:
    AppelsSatures()
        : Refus(
              "trop de visites en cours chez d'autres collectionneurs : réessaie dans un "
              "instant",
              503) {}
};

// --- Appels et cache des réponses ---------------------------------------------------------------

// Appels aux pairs en cours en même temps (appels JSON, relais d'images, copies) : la moitié des
// fils du serveur local. Un pair qui répond goutte à goutte tient son fil jusqu'à l'échéance de
// l'échange ; au-delà de cette part, AppelsSatures.
inline constexpr std::size_t APPELS_SIMULTANES_MAX = 16;

inline constexpr std::chrono::seconds TTL_CACHE{60};
inline constexpr std::size_t CACHE_MAX = 200;
// Mémoire que les réponses gardées tiennent ensemble, au plus (estimée sur les valeurs lues).
inline constexpr std::size_t REPONSES_CACHE_OCTETS = 48 * 1024 * 1024;
inline constexpr std::size_t IMAGES_CACHE_OCTETS = 31457280;  // par cache d'octets

enum class Cache { Utiliser, Ignorer };

// La réponse 200 d'un pair à `chemin` ("/p2p/…", requête comprise), servie du cache pendant une
// minute. PairInconnu, PartageRefuse, TransportErreur (TorErreur) ; les erreurs de la base passent.
std::shared_ptr<const Json> appeler(const std::string& identifiant, const std::string& chemin,
                                    Cache cache = Cache::Utiliser);
// La fiche du pair telle que l'annuaire la garde ; PairInconnu sinon.
p2p_identite::Fiche fiche(const std::string& identifiant);
// Vide le cache des réponses et celui des images des cartes ; photos et calques restent.
void vider_cache();

// --- Valeurs validées ---------------------------------------------------------------------------

struct Site {
    std::string titre;
    std::string bio;
};

struct RangApparence {
    std::string code;
    std::string nom;
    std::string symbole;
    theme::ThemeRang theme;
};

struct PalierPerso {
    std::string symbole;
    std::string nom;
    theme::ThemeRang theme;
};

// L'apparence des cartes chez leur propriétaire.
struct Apparence {
    std::vector<RangApparence> rangs;
    std::string angles;
    PalierPerso perso;
};

struct CategorieResume {
    std::string nom;
    std::string couleur;
    std::int64_t n = 0;
};

struct Resume {
    std::int64_t total = 0;
    std::vector<std::pair<std::string, std::int64_t>> rangs;  // dans l'ordre reçu
    std::vector<CategorieResume> categories;
    std::int64_t sans_categorie = 0;
};

Site valider_site(const Json& d);
Apparence valider_apparence(const Json& d);
Resume valider_resume(const Json& d);

// --- Cartes reçues ------------------------------------------------------------------------------

// Une carte d'un pair, prête pour le dessin : la carte, et ce que son propriétaire impose au
// dessin (ses lettres et son thème pour le rang de la carte).
struct CarteDuPair {
    Carte carte;
    std::optional<theme::ThemeRang> theme;
    std::optional<std::string> symbole;
};

// La carte reçue reconstruite en carte locale, ou DonneeInvalide au premier champ fautif.
CarteDuPair valider_carte(const Json& d, std::string_view pair);
// L'adresse du relais local pour une image que le pair garde chez lui.
std::string url_proxy(std::string_view pair, std::string_view nom);

// Les lettres, le thème et le nom de rang du propriétaire (hors carte faite à la main).
CarteDuPair& appliquer_apparence(CarteDuPair& art, const Apparence& apparence);
// La feuille de style des rangs du propriétaire (angles des cartes compris).
std::string css_apparence(const Apparence& apparence);

// --- Profil et page de collection ---------------------------------------------------------------

struct Photo {
    std::int64_t taille = 0;
    std::string empreinte;
};

// Une vitrine : son titre (vide sans titre) et ses emplacements, une carte ou rien.
struct Vitrine {
    std::string titre;
    std::vector<std::optional<CarteDuPair>> emplacements;
};

struct ProfilVerifie {
    Site site;
    Apparence apparence;
    Resume resume;
    std::vector<Vitrine> vitrines;
    std::optional<Photo> photo;
};

struct PageCollectionVerifiee {
    Site site;
    Apparence apparence;
    Resume resume;
    std::vector<CarteDuPair> cartes;
    std::int64_t ecartees = 0;
    std::int64_t page = 1;
    std::int64_t pages = 1;
    std::int64_t total_filtre = 0;
    std::int64_t total = 0;
};

struct FiltresCollection {
    std::vector<std::string> rangs;
    std::string categorie;
    std::string q;
    std::string tri;
    std::int64_t page = 1;
    std::int64_t par_page = 24;
};

std::optional<Photo> valider_photo(const Json& d);
ProfilVerifie profil_distant(const std::string& identifiant);
PageCollectionVerifiee collection_distante(const std::string& identifiant,
                                           const FiltresCollection& filtres = {});
// Le chemin demandé au pair pour ces filtres.
std::string chemin_collection(const FiltresCollection& filtres);
// Le plus de cartes d'une page de collection partagée.
std::size_t partage_max();

// --- Relais des images --------------------------------------------------------------------------

struct ImageRelayee {
    std::string octets;
    std::string type_mime;
};

// Un calque full-art d'une carte du pair (toujours un PNG contrôlé).
std::string fullart_relais(const std::string& identifiant, std::string_view genre,
                           std::string_view nom);
// La photo de profil partagée ; `empreinte` ne sert qu'à distinguer les versions en cache.
ImageRelayee photo_relais(const std::string& identifiant,
                          const std::optional<std::string>& empreinte = std::nullopt);
// L'image rangée chez le pair d'une de ses cartes.
ImageRelayee image_relais(const std::string& identifiant, std::string_view nom);

// --- Copie des cartes d'un pair -----------------------------------------------------------------

// Le bilan d'une copie ; `fullart` absent quand aucune carte n'a été préparée. `erreur` dit
// ce qui a échoué après l'enregistrement des cartes (qui restent enregistrées).
struct BilanCopie {
    std::int64_t importes = 0;
    std::int64_t ignorees = 0;
    std::int64_t deja = 0;
    std::int64_t total = 0;
    std::optional<std::int64_t> fullart;
    std::int64_t sans_image = 0;
    std::optional<std::string> erreur;
};
Json to_json(const BilanCopie& bilan);

// Copie les cartes choisies (`ids` tels que la page les envoie) ; AucuneCarteChoisie sans
// identifiant utilisable ; les erreurs de `appeler` passent.
BilanCopie rapatrier(const std::string& identifiant, const nlohmann::json& ids);
// Ce qu'appelle une copie qui a fait entrer des cartes aux statistiques incomplètes (la racine y
// branche le réveil du travailleur des statistiques) ; rien tant que rien n'est branché.
void brancher_statistiques_a_completer(std::function<void()> reveil);

// Au démarrage : les images et les calques qu'une copie coupée net (programme tué, panne) a
// créés sans qu'aucune carte les prenne sont supprimés, puis sa trace. Un dossier ou une base
// indisponibles remettent le ménage au lancement suivant, sans erreur.
void nettoyer_copies_interrompues();

}  // namespace tessilombe::p2p_client
