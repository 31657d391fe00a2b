// Échappement des textes écrits dans une page HTML, contenu ou valeur d'attribut entre
// guillemets : & < > " ' deviennent &amp; &lt; &gt; &quot; &#x27;.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

std::string echapper_html(std::string_view texte);
// Le même texte échappé, écrit à la suite de `sortie`.
void echapper_html_dans(std::string& sortie, std::string_view texte);

// Encodage « pour cent » des octets UTF-8 d'un texte : lettres et chiffres ASCII et les
// caractères de `gardes` restent tels quels, tout autre octet devient %XX (chiffres majuscules).
std::string encoder_pourcent(std::string_view texte, std::string_view gardes);

// Dans un formulaire, « + » est une espace ; dans un chemin ou un nom, il reste lui-même.
enum class Plus { Espace, Garde };

// Les « %XX » (chiffres des deux casses) changés en octets ; un « % » qui n'est pas suivi de deux
// chiffres reste tel quel. Les octets rendus ne sont pas vérifiés : à l'appelant de les lire
// comme du texte.
std::string pourcent_en_octets(std::string_view texte, Plus plus);
// La même, les octets obtenus lus en UTF-8, chaque suite invalide devenant U+FFFD.
std::string decoder_pourcent(std::string_view texte, Plus plus = Plus::Garde);

}  // namespace tessilombe::commun
