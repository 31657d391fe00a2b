// Les deux scripts de disposition écrits en tête de chaque page, avant que le corps ne soit
// dessiné : la bascule vers la disposition de téléphone, puis le zoom des très grands écrans.
// Ils ne touchent qu'aux attributs et au style en ligne de l'élément html.
#include "tessilombe/rendu.hpp"

namespace tessilombe::rendu {

// Écran étroit ou tactile : les quatre attributs prennent leur valeur de téléphone, et leurs
// valeurs d'avant sont gardées pour revenir exactement à ce que le serveur a écrit.
const std::string_view SCRIPT_MOBILE =
    "(function(){var r=document.documentElement,m=r.getAttribute(\"data-mobile\")||\"auto\";"
    "if(m===\"jamais\"||!window.matchMedia)return;"
    "var q=window.matchMedia(\"(max-width: 720px), (pointer: coarse) and (max-width: 960px)\"),"
    "v={\"data-menu\":\"icones\",\"data-barre\":\"repliable\",\"data-menu-pos\":\"centre\","
    "\"data-logo-align\":\"gauche\"},n=Object.keys(v),s=null;"
    "function d(){if(m===\"toujours\"||q.matches){if(!s){s={};n.forEach(function(a){"
    "s[a]=r.getAttribute(a)})}n.forEach(function(a){r.setAttribute(a,v[a])});"
    "r.setAttribute(\"data-mobile-actif\",\"1\")}else if(s){n.forEach(function(a){"
    "if(s[a]===null)r.removeAttribute(a);else r.setAttribute(a,s[a])});s=null;"
    "r.removeAttribute(\"data-mobile-actif\")}}"
    "d();if(q.addEventListener)q.addEventListener(\"change\",d);"
    "else if(q.addListener)q.addListener(d)})();";

// Au-delà de 1800 pixels, un zoom par pas de 0,05 jusqu'à 2,2 ; w/90 est w/1800 fois 20 sans
// l'erreur d'arrondi du quotient intermédiaire (1845 donne bien 20,5 puis 1,05).
const std::string_view SCRIPT_ECHELLE =
    "(function(){var r=document.documentElement;function z(){var w=window.innerWidth||0,v=1;"
    "if(w>=1800&&r.getAttribute(\"data-mobile-actif\")!==\"1\")"
    "v=Math.min(Math.round(w/90)/20,2.2);r.style.setProperty(\"--zoom-ecran\",String(v))}"
    "z();window.addEventListener(\"resize\",z);if(window.MutationObserver)"
    "new MutationObserver(z).observe(r,{attributes:true,attributeFilter:[\"data-mobile-actif\"]})"
    "})();";

}  // namespace tessilombe::rendu
