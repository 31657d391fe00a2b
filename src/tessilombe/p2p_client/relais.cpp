// Relais des images d'un pair : la photo de profil, l'image rangée d'une carte faite à la main
// et les calques PNG d'une carte full-art. Le navigateur ne contacte jamais un pair : notre nœud
// demande l'image par le protocole des pairs, la juge sur ses propres octets (format, poids,
// dimensions lues dans l'en-tête, jamais décodée) et la garde en mémoire. Chaque sorte a son
// cache de 30 Mio au plus, les plus anciennes entrées partant les premières ; un refus n'est
// jamais gardé. Ces relais ne passent pas par `appeler` : ni cache des réponses, ni marque dans
// l'annuaire.
#include <array>

#include "plateforme/plateforme.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/p2p_transport.hpp"
#include "tessilombe/photo.hpp"

namespace tessilombe::p2p_client {

namespace {

struct Format {
    std::string_view code;
    std::string_view mime;
};
constexpr std::array<Format, 4> FORMATS = {{
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

std::string type_mime(std::string_view format) {
    for (const Format& f : FORMATS)
        if (f.code == format) return std::string(f.mime);
    return {};
}

// Ce qui distingue les relais : le cache, le chemin chez le pair, la taille permise, ce que dit
// un refus de partage, et l'examen d'une réponse (le type MIME, ou rien pour la refuser).
struct Relais {
    CacheOctets Caches::*cache;
    std::string chemin;
    std::size_t maxi;
    const char* quoi;
    const char* refus;
    std::optional<std::string> (*examiner)(std::string_view octets);
};

std::shared_ptr<const ImageRelayee> relayer(const Relais& relais, const std::string& identifiant,
                                            const std::string& cle) {
    if (auto gardee = caches().avec([&](Caches& c) { return (c.*relais.cache).chercher(cle); }))
        return gardee;
    const p2p_identite::Fiche fiche_pair = fiche(identifiant);
    p2p_transport::OptionsRequete options;
    options.maxi = relais.maxi;
    p2p_transport::ReponsePair reponse;
    {
        PlaceAppel place;
        reponse = p2p_transport::requete(fiche_pair, relais.chemin, options);
    }
    if (reponse.statut == 403) throw PartageRefuse(relais.quoi);
    std::optional<std::string> mime;
    if (reponse.statut == 200) mime = relais.examiner(reponse.corps);
    if (!mime) throw DonneeInvalide(relais.refus);
    auto valeur = std::make_shared<const ImageRelayee>(
        ImageRelayee{std::move(reponse.corps), std::move(*mime)});
    caches().avec([&](Caches& c) { (c.*relais.cache).ranger(cle, valeur); });
    return valeur;
}

std::string cle(std::initializer_list<std::string_view> morceaux) {
    std::string texte;
    for (std::string_view morceau : morceaux) {
        texte += morceau;
        texte += '\0';
    }
    return texte;
}

std::optional<std::string> examiner_calque(std::string_view octets) {
    if (!fullart::png_valide(octets)) return std::nullopt;
    return "image/png";
}

std::optional<std::string> examiner_photo(std::string_view octets) {
    std::optional<std::string> format = photo::type_image(octets);
    if (!format) return std::nullopt;
    std::optional<photo::Dimensions> cote = photo::dimensions(octets, *format);
    bool accepte = std::find(photo::PARTAGE_FORMATS.begin(), photo::PARTAGE_FORMATS.end(),
                             *format) != photo::PARTAGE_FORMATS.end();
    auto dans = [](double mesure) {
        return mesure >= double(photo::PARTAGE_COTE[0]) && mesure <= double(photo::PARTAGE_COTE[1]);
    };
    if (!accepte || octets.size() > photo::PARTAGE_MAX || !cote || !dans(cote->largeur) ||
        !dans(cote->hauteur))
        return std::nullopt;
    return type_mime(*format);
}

// Une image de carte d'un pair (au plus images::TAILLE_MAX octets, bornés par le relais) est d'un
// genre que images::type_image reconnaît, et son en-tête annonce des côtés d'au moins
// COTE_MIN_PAQUET pixels pour PIXELS_MAX pixels en tout au plus : un en-tête de 20000 × 20000 ou
// de 60000 × 1 pixels n'atteint ni une page ni le disque. C'est plus strict que le créateur de
// cartes, qui range son image telle qu'il la reçoit : une telle carte se visite sans son image.
std::optional<std::string> examiner_image(std::string_view octets) {
    std::optional<std::string> format = images::type_image(octets);
    if (!format) return std::nullopt;
    std::optional<photo::Dimensions> cote = photo::dimensions(octets, *format);
    if (!cote || !images::dimensions_permises(cote->largeur, cote->hauteur)) return std::nullopt;
    return type_mime(*format);
}

}  // namespace

std::string fullart_relais(const std::string& identifiant, std::string_view genre,
                           std::string_view nom) {
    // Un nom de calque venu d'un pair deviendra peut-être un fichier : ni caractère interdit, ni
    // nom de périphérique de Windows, quel que soit le système d'ici.
    if ((genre != "zuul" && genre != "gozer") || !fullart::nom_valide(nom) ||
        plateforme::nom_reserve_sous_windows(nom))
        throw DonneeInvalide("calque invalide");
    Relais relais{
        &Caches::calques,
        "/p2p/fullart/" + std::string(genre) + "/" + encoder(nom, Barre::Encodee) + ".png",
        fullart::TAILLE_RELAIS_MAX,
        "collection",
        "calque refusé",
        examiner_calque};
    return relayer(relais, identifiant, cle({identifiant, genre, nom}))->octets;
}

ImageRelayee photo_relais(const std::string& identifiant,
                          const std::optional<std::string>& empreinte) {
    Relais relais{&Caches::photos, "/p2p/photo",    photo::PARTAGE_MAX + 4096,
                  "profil",        "photo refusée", examiner_photo};
    // Une empreinte absente et une empreinte vide sont deux clés.
    std::string version = empreinte ? "v" + *empreinte : "";
    return *relayer(relais, identifiant, cle({identifiant, version}));
}

ImageRelayee image_relais(const std::string& identifiant, std::string_view nom) {
    if (!images::nom_valide(nom)) throw DonneeInvalide("nom d'image invalide");
    Relais relais{&Caches::images,    "/p2p/image/" + std::string(nom),
                  images::TAILLE_MAX, "collection",
                  "image refusée",    examiner_image};
    return *relayer(relais, identifiant, cle({identifiant, nom}));
}

}  // namespace tessilombe::p2p_client
