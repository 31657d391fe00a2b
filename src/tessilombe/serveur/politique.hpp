// La politique de sécurité du contenu (en-tête Content-Security-Policy) de chaque page du site.
//
// Elle ne permet que les scripts en ligne que le programme met lui-même dans la page : le code
// qui écrit un bloc <script> (le cadre des pages, les blocs des modèles, le lecteur de musique)
// le déclare au moment où il l'écrit, et la réponse de la requête permet l'empreinte de chacun.
// Un bloc <script> arrivé par une valeur (un fragment tout fait, un modèle qui laisse passer du
// balisage) n'est déclaré par personne : le navigateur ne l'exécute pas.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::serveur {

// Le recueil des scripts déclarés sur ce fil pendant sa vie : l'échange d'une requête en ouvre un,
// que sa réponse HTML lit. Plusieurs recueils ouverts sur un même fil : le plus récent reçoit.
class ScriptsPermis {
  public:
    ScriptsPermis();
    ~ScriptsPermis();
    ScriptsPermis(const ScriptsPermis&) = delete;
    ScriptsPermis& operator=(const ScriptsPermis&) = delete;

    // Les sources « 'sha256-…' » des scripts déclarés, chacune précédée d'une espace, sans
    // doublon, dans l'ordre des déclarations.
    const std::string& sources() const { return sources_; }

  private:
    friend void permettre_script(std::string_view texte);
    void ajouter(std::string_view texte);

    std::string sources_;
    ScriptsPermis* precedent_ = nullptr;  // chaîne des recueils ouverts sur ce fil
    ScriptsPermis* suivant_ = nullptr;
};

// Déclare le script en ligne dont le texte exact, entre <script> et </script>, est `texte`, dans
// la page que ce fil construit. Seul le code qui écrit ce bloc l'appelle, jamais sur un texte
// venu d'ailleurs. Sans recueil ouvert sur ce fil (une page écrite sur le disque), rien.
void permettre_script(std::string_view texte);

// La politique d'un fichier servi tel quel (tout corps qui n'est ni une page ni du JSON), que le
// serveur donne quand le gestionnaire n'en donne pas d'autre : rien ne s'y exécute. Une image de
// l'utilisateur peut garder ses styles en ligne (un SVG) : sa route donne CSP_IMAGE.
inline constexpr std::string_view CSP_FICHIER = "default-src 'none'; sandbox";
inline constexpr std::string_view CSP_IMAGE =
    "default-src 'none'; style-src 'unsafe-inline'; sandbox";
// La politique vide que donne une route dont la réponse n'en porte aucune (un calque full-art, le
// téléchargement d'une sauvegarde) : le serveur n'y met pas CSP_FICHIER.
inline constexpr std::string_view SANS_POLITIQUE = "";

// La politique d'une page : les scripts déclarés dans `scripts`, aucun gestionnaire d'événement
// en attribut ni adresse « javascript: », rien d'autre origine que le site, sauf les images de
// Wikipédia et de Wikimedia que les cartes montrent et que l'export lit.
std::string politique_de_page(const ScriptsPermis& scripts);

}  // namespace tessilombe::serveur
