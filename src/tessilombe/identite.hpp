// Identité du programme (nom, version, mention du pied de page) et valeurs propres à un
// lancement : identifiant de lancement, jeton de page, accueil montré une fois. C'est la feuille
// du module projet, à part de sa racine de composition (projet/) : tout module peut l'inclure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessilombe::identite {

inline constexpr std::string_view NOM = "Tessilombe";
inline constexpr std::string_view VERSION = TESSILOMBE_VERSION;

// Mention du pied de page : le programme, ses auteurs, et la licence des textes de Wikipédia.
inline constexpr int ANNEE = 2026;
inline constexpr std::string_view AUTEUR = "les auteurs de Tessilombe";
inline constexpr std::string_view LIEN_PROJET = "https://tessilombe.invalid/";
inline constexpr std::string_view LIEN_LICENCE_PROGRAMME = "https://tessilombe.invalid/licence";
inline constexpr std::string_view LIEN_AUTEUR = "https://tessilombe.invalid/auteurs";
inline constexpr std::string_view LIEN_LICENCE_TEXTES =
    "https://creativecommons.org/licenses/by-sa/4.0/deed.fr";
inline constexpr std::string_view TITRE_LICENCE_TEXTES =
    "Deed - Attribution - Partage dans les mêmes conditions 4.0 International - Creative Commons";

// Identifiant du lancement : douze chiffres hexadécimaux minuscules, tirés une fois par lancement.
const std::string& DEMARRAGE();

// Jeton de page du lancement : 22 caractères de base64 sûre tirés de la source cryptographique.
// Il ne quitte jamais le programme en marche (aucun fichier écrit ne le porte).
const std::string& jeton();

// Vrai au premier appel du lancement, faux ensuite (drapeau sous son propre verrou).
bool prendre_accueil();

// Construit une page qu'aucun navigateur ne montrera peut-être sans consommer l'accueil : sur ce
// fil, tant que le bloc est ouvert, prendre_accueil répond comme d'habitude mais laisse le drapeau
// tel quel ; les autres fils le prennent et le consomment comme toujours.
class SansConsommerAccueil {
  public:
    SansConsommerAccueil();
    ~SansConsommerAccueil();
    SansConsommerAccueil(const SansConsommerAccueil&) = delete;
    SansConsommerAccueil& operator=(const SansConsommerAccueil&) = delete;

    // La page construite dans le bloc est montrée telle quelle : l'accueil qu'elle a reçu est
    // consommé.
    void garder();

  private:
    friend bool prendre_accueil();
    SansConsommerAccueil* precedent_;
    bool recu_ = false;  // une page du bloc a reçu l'accueil
};

template <class Fonction>
auto sans_consommer_accueil(Fonction&& fonction) {
    SansConsommerAccueil garde;
    return fonction();
}

// <a href="adresse" target="_blank" rel="noopener noreferrer" title="titre">texte</a>, avec
// l'adresse, le titre et le texte échappés ; sans titre, pas d'attribut title.
std::string lien(std::string_view adresse, std::string_view texte,
                 std::optional<std::string_view> titre = std::nullopt);

}  // namespace tessilombe::identite
