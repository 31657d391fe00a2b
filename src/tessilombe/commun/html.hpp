// Échappement des textes écrits dans une page HTML, contenu ou valeur d'attribut entre
// guillemets : & < > " ' deviennent &amp; &lt; &gt; &quot; &#x27;.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

std::string echapper_html(std::string_view texte);

// Encodage « pour cent » des octets UTF-8 d'un texte : lettres et chiffres ASCII et les
// caractères de `gardes` restent tels quels, tout autre octet devient %XX (chiffres majuscules).
std::string encoder_pourcent(std::string_view texte, std::string_view gardes);
// Les %XX décodés (un « + » reste un « + ») ; les octets obtenus sont lus en UTF-8, chaque suite
// invalide devenant U+FFFD.
std::string decoder_pourcent(std::string_view texte);

}  // namespace tessilombe::commun
