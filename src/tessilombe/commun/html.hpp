// Échappement des textes écrits dans une page HTML, contenu ou valeur d'attribut entre
// guillemets : & < > " ' deviennent &amp; &lt; &gt; &quot; &#x27;.
#pragma once

#include <string>
#include <string_view>

namespace tessilombe::commun {

std::string echapper_html(std::string_view texte);

}  // namespace tessilombe::commun
