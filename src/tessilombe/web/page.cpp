// Une carte proposée d'après une page web que l'utilisateur nomme : titre, sous-titre,
// description et image principale choisis parmi ce que le lecteur a recueilli, nettoyés et
// raccourcis, avec ce qui manque dit en avertissements. Rien n'entre dans la collection ici :
// l'image rangée dans le magasin local est le seul effet durable (la purge la retire si aucune
// carte ne la prend).
#include <nlohmann/json.hpp>

#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/https.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/web/interne.hpp"
#include "tessilombe/web/motif.hpp"

namespace tessilombe::web {

namespace {

constexpr std::size_t PARAGRAPHE_MIN = 40;
constexpr std::size_t PARAGRAPHES_MAX = 6;
constexpr std::int64_t LARGEUR_MIN_CONTENU = 150;
constexpr std::int64_t LARGEUR_MIN_AILLEURS = 300;

const interne::Motif& motif_nom_du_site() {
    static const interne::Motif motif("\\s*[-–—|]\\s*Wikip[ée]dia.*$", interne::Mode::Texte,
                                      interne::Casse::Ignoree);
    return motif;
}

std::string premiere_meta(const LecteurPage& lecteur,
                          std::initializer_list<std::string_view> cles) {
    for (std::string_view cle : cles) {
        auto trouve = lecteur.meta.find(std::string(cle));
        if (trouve != lecteur.meta.end() && !trouve->second.empty()) return trouve->second;
    }
    return "";
}

std::string choisir_titre(const LecteurPage& lecteur) {
    std::string titre = premiere_meta(lecteur, {"og:title", "twitter:title"});
    if (titre.empty()) titre = lecteur.h1.empty() ? lecteur.titre_balise : lecteur.h1;
    return motif_nom_du_site().remplacer(nettoyer_texte(titre), "");
}

std::string corps_du_texte(const LecteurPage& lecteur) {
    auto assez_long = [](const ParagraphePage& p) {
        return unicode::nombre_de_points(p.texte) >= PARAGRAPHE_MIN;
    };
    std::vector<const ParagraphePage*> choisis;
    for (const ParagraphePage& p : lecteur.paragraphes)
        if (p.dans_contenu && assez_long(p)) choisis.push_back(&p);
    if (choisis.empty())
        for (const ParagraphePage& p : lecteur.paragraphes)
            if (assez_long(p)) choisis.push_back(&p);
    std::string corps;
    for (std::size_t i = 0; i < choisis.size() && i < PARAGRAPHES_MAX; ++i)
        corps += (i == 0 ? "" : " ") + choisis[i]->texte;
    return nettoyer_texte(corps);
}

// Une image candidate retenue : ni vide ni « data: », résolue contre l'adresse de la page, une
// adresse http(s) plausible qui ne mène pas à un SVG.
std::optional<std::string> image_acceptable(std::string_view candidate,
                                            std::string_view adresse_finale) {
    if (candidate.empty() || candidate.starts_with("data:")) return std::nullopt;
    std::optional<std::string> resolue =
        interne::resoudre(adresse_finale, unicode::rogner(candidate));
    if (!resolue) return std::nullopt;
    std::optional<std::string> propre = url_http(*resolue);
    if (!propre) return std::nullopt;
    std::optional<interne::Decoupe> d = interne::decouper(*propre);
    if (d && commun::minuscules_ascii(d->chemin).ends_with(".svg")) return std::nullopt;
    return propre;
}

std::optional<std::string> choisir_image(const LecteurPage& lecteur,
                                         std::string_view adresse_finale) {
    std::vector<std::string> candidates;
    for (std::string_view cle :
         {"og:image:secure_url", "og:image", "twitter:image", "twitter:image:src"}) {
        auto trouve = lecteur.meta.find(std::string(cle));
        candidates.push_back(trouve == lecteur.meta.end() ? "" : trouve->second);
    }
    candidates.push_back(lecteur.image_rel.value_or(""));
    for (const ImagePage& image : lecteur.images)
        if (image.dans_contenu && (!image.largeur || *image.largeur >= LARGEUR_MIN_CONTENU))
            candidates.push_back(image.source);
    for (const ImagePage& image : lecteur.images)
        if (!image.dans_contenu && image.largeur && *image.largeur >= LARGEUR_MIN_AILLEURS)
            candidates.push_back(image.source);
    for (const std::string& candidate : candidates)
        if (auto image = image_acceptable(candidate, adresse_finale)) return image;
    return std::nullopt;
}

// La page elle-même : son échec se dit comme ce que le site a fait (une erreur, ou pas de
// réponse), pas dans les mots du protocole, que garde l'avertissement d'une image.
Telechargement telecharger_page(std::string_view adresse) {
    try {
        return telecharger(adresse, TAILLE_PAGE_MAX, TYPES_PAGE);
    } catch (const https::ErreurHttp& erreur) {
        throw Refus("le site répond une erreur (" + std::to_string(erreur.statut()) + ")", 502);
    } catch (const https::EchecRequete&) {
        throw Refus("le site est injoignable ou trop lent", 502);
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const InfosPage& infos) {
    j = nlohmann::ordered_json{{"titre", infos.titre},
                               {"sous_titre", infos.sous_titre},
                               {"description", infos.description},
                               {"image", nullptr},
                               {"url", infos.url},
                               {"avertissements", infos.avertissements}};
    if (infos.image) j["image"] = *infos.image;
}

InfosPage lire_page(std::string_view octets, std::string_view adresse_finale,
                    std::optional<std::string_view> encodage, const LimitesPage& limites) {
    LecteurPage lecteur;
    lecteur.lire(decoder(octets, encodage));

    std::string meta_description = nettoyer_texte(
        premiere_meta(lecteur, {"og:description", "description", "twitter:description"}));
    std::string corps = corps_du_texte(lecteur);
    InfosPage infos;
    infos.description =
        couper(phrases(corps.empty() ? meta_description : corps, limites.nb_phrases),
               limites.max_description);
    infos.sous_titre = nettoyer_texte(lecteur.courte);
    if (infos.sous_titre.empty() && !meta_description.empty())
        infos.sous_titre = phrases(meta_description, 1);
    if (!infos.sous_titre.empty())
        infos.sous_titre = couper(infos.sous_titre, limites.max_sous_titre);
    if (infos.sous_titre == infos.description) infos.sous_titre.clear();
    infos.image = choisir_image(lecteur, adresse_finale);
    infos.titre = couper(choisir_titre(lecteur), limites.max_titre);
    infos.url = std::string(adresse_finale);
    return infos;
}

InfosPage charger(std::string_view adresse, const LimitesPage& limites) {
    Telechargement page = telecharger_page(adresse);
    InfosPage infos = lire_page(
        page.octets, page.adresse_finale,
        page.encodage ? std::optional<std::string_view>(*page.encodage) : std::nullopt, limites);
    std::optional<std::string> distante = std::move(infos.image);
    infos.image.reset();
    if (distante) {
        try {
            Telechargement image = telecharger(*distante, images::TAILLE_MAX);
            // Téléchargée, l'image se range sous le droit d'écrire : après une restauration
            // passée pendant le téléchargement, le refus est celui de la requête.
            const base::Ecriture droit = base::droit_d_ecrire();
            infos.image = images::enregistrer(image.octets);
        } catch (const base::EcritureRefusee&) {
            throw;
        } catch (const Refus& refus) {
            // Adresse refusée, contenu trop gros, réponse d'erreur, réseau, image refusée.
            infos.avertissements.push_back("image trouvée mais non récupérée : " +
                                           std::string(refus.what()));
        }
    } else {
        infos.avertissements.emplace_back("aucune image principale trouvée sur cette page");
    }
    if (infos.titre.empty())
        infos.avertissements.emplace_back("aucun titre trouvé : écris-le toi-même");
    if (infos.description.empty())
        infos.avertissements.emplace_back("aucun texte trouvé : écris la description toi-même");
    return infos;
}

}  // namespace tessilombe::web
