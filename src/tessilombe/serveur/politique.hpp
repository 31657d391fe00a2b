// La politique de sécurité du contenu (en-tête Content-Security-Policy) de chaque page du site.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::serveur {

// La politique de `page` : ses propres scripts en ligne permis par leur empreinte SHA-256, aucun
// gestionnaire d'événement en attribut ni adresse « javascript: », rien d'autre origine que le
// site, sauf les images de Wikipédia et de Wikimedia que les cartes montrent et que l'export lit.
std::string politique_de_page(std::string_view page);

}  // namespace tessilombe::serveur
