// L'image d'une carte avec son cadrage, et les cinq boutons de côté : seuls les boutons actifs
// prennent une place, si bien qu'ils remplissent la colonne sous l'étoile sans trou.
#include "tessilombe/cadrage.hpp"
#include "tessilombe/rendu.hpp"

namespace tessilombe::rendu {

// Returns the image markup and an attribute text, which the caller must place together. With a
// picture, the second part is "hidden" preceded by its own space, so that it can directly follow
// what stands before it in a tag; with SANS_IMAGE both are empty. A card whose thumbnail was never
// set is a caller error and throws, which is distinct from a card known to have no picture.
std::pair<std::string, std::string> html_image(const Carte& carte) {
    if (!carte.miniature) throw std::invalid_argument("carte sans miniature : " + carte.titre);
    if (*carte.miniature == SANS_IMAGE) return {"", ""};
    std::string image = "<img class=\"carte__image\" src=\"" + echapper_html(*carte.miniature) +
                        "\"" + cadrage::attributs(carte.cadrage) + " alt=\"" +
                        echapper_html(carte.titre) +
                        "\" loading=\"lazy\" decoding=\"async\" referrerpolicy=\"no-referrer\">";
    return {std::move(image), " hidden"};
}

// The raw strings of these buttons need the "b" delimiter because their text contains a
// parenthesis followed by a quote, which would end a plain raw string. Each button must also keep
// class as its first attribute, with a single class name, or bouton_place will no longer find it.
const std::string_view BOUTON_SENSIBLE =
    R"b(<button class="carte__sensible" type="button" aria-pressed="false" aria-label="Montrer l'image (contenu sensible)" title="Contenu sensible, interdit aux moins de 18 ans : l'image est floutée. Clique pour la montrer ou la flouter de nouveau.">)b"
    R"b(<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9.6"/><path d="M5.2 18.8 18.8 5.2"/><text x="12" y="15.3" text-anchor="middle" font-size="8.6" font-weight="800" font-family="sans-serif" fill="currentColor" stroke="none">18</text></svg>)b"
    R"b(</button>)b";

// The matrix mirrors the arrows by turning x into 24 - x: a point at 21 lands at 3, so the drawing
// stays inside the 24-unit view box.
const std::string_view BOUTON_RAFRAICHIR =
    R"b(<button class="carte__rafraichir" type="button" aria-label="Rafraîchir l'image de l'article" title="Choisir l'illustration de la carte parmi toutes les images de l'article (ou la retirer)">)b"
    R"b(<svg viewBox="0 0 24 24" aria-hidden="true"><g transform="matrix(-1 0 0 1 24 0)"><path d="M21 12a9 9 0 0 0-15-6.7L3 8"/><path d="M3 3v5h5"/><path d="M3 12a9 9 0 0 0 15 6.7l3-2.7"/><path d="M16 16h5v5"/></g></svg>)b"
    R"b(</button>)b";

// The line breaks are separate ordinary literals, since a backslash and an n inside a raw string
// would stay two visible characters.
const std::string_view BOUTON_PNG =
    R"b(<button class="carte__sauver" type="button" aria-label="Enregistrer la carte en image" title="Enregistrer la carte en image PNG (dossier Export)">)b"
    "\n"
    R"b(<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M5 3h11l4 4v13a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z"/><path d="M8 3v5h8V3"/><path d="M7 21v-7h10v7"/></svg>)b"
    "\n"
    R"b(</button>)b";

const std::string_view BOUTON_PDF =
    R"b(<button class="carte__pdf" type="button" aria-label="Enregistrer la carte en PDF recto verso" title="Enregistrer en PDF recto verso, prêt à imprimer (dossier Export)">)b"
    "\n"
    R"b(<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="1.5" y="1.5" width="21" height="21" rx="4.5" fill="#e5252a"/><text x="12" y="15.4" text-anchor="middle" font-family="Arial, Helvetica, sans-serif" font-size="8.2" font-weight="700" fill="#fff">PDF</text></svg>)b"
    "\n"
    R"b(</button>)b";

// The letter is a stroked path, not text, so it needs no font. It runs through x = 5.2, 7.9, 12,
// 16.1 and 18.8, symmetric around the centre at 12.
const std::string_view BOUTON_WORD =
    R"b(<button class="carte__word" type="button" aria-label="Enregistrer la carte en document Word recto verso" title="Enregistrer en document Word recto verso, prêt à imprimer (dossier Export)">)b"
    "\n"
    R"b(<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="1.5" y="1.5" width="21" height="21" rx="4.5" fill="#2b579a"/><path d="M5.2 7.8l2.7 8.6 4.1-7.4 4.1 7.4 2.7-8.6" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/></svg>)b"
    "\n"
    R"b(</button>)b";

// Adds the slot number as a style on each button of the given class: for "carte__pdf" and 2, the
// opening tag gains style="--emplacement:2". The closing quote is part of the search, so a longer
// class name with the same beginning does not match. Without a match the text comes back
// unchanged.
std::string bouton_place(std::string html, std::string_view classe, std::int64_t rang) {
    std::string cherche = "<button class=\"" + std::string(classe) + "\"";
    std::string remplacement = cherche + " style=\"--emplacement:" + std::to_string(rang) + "\"";
    for (auto position = html.find(cherche); position != std::string::npos;
         position = html.find(cherche, position + remplacement.size()))
        html.replace(position, cherche.size(), remplacement);
    return html;
}

}  // namespace tessilombe::rendu
