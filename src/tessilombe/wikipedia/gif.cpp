// Le verdict d'un GIF : animé (deux images au moins), fixe, ou rien (à redemander plus tard).
// Trois sources, de la moins chère à la plus chère : le nombre d'images que Wikimedia donne dans
// les métadonnées, puis la tête du fichier lue en deux GET à plages au plus (256 Kio, puis 4 Mio),
// dont on parcourt seulement les blocs (GIF87a, GIF89a) jusqu'au second descripteur d'image. Les
// données des images ne sont jamais décodées.
//
// Le téléchargement va droit au client HTTPS partagé, avec sa pause avant chaque GET : ni
// mesures, ni nouvelle tentative, ni refus pendant un import en lot. Chaque GET, saut de
// redirection compris, passe pourtant sous le verrou réseau et attend PAUSE depuis la fin de la
// dernière réponse du programme, puis note la fin de la sienne : sans cela, la requête série qui
// le suit (les statistiques d'un paquet, juste après le marquage de ses GIF) partirait aussitôt
// la tête du fichier lue. Il suit ses redirections lui-même, et chaque adresse, la première comme
// chaque saut, doit passer `adresse_wikimedia` avant d'être demandée : une adresse refusée ne
// part jamais.
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_systeme.hpp"
#include "tessilombe/wikipedia/images.hpp"
#include "tessilombe/wikipedia/interne.hpp"

namespace tessilombe::wikipedia {

namespace {

using Json = nlohmann::ordered_json;

constexpr int SAUTS_MAX = 5;
constexpr std::chrono::milliseconds CONNEXION{6000};
constexpr std::chrono::milliseconds LECTURE{25000};
constexpr std::chrono::milliseconds TOTAL{120000};

std::size_t table_de_couleurs(unsigned char drapeaux) {
    return 3u * (1u << ((drapeaux & 0x07) + 1));
}

bool est_redirection(long statut) {
    return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// Une réponse lue : son statut et les octets gardés, ou l'adresse où elle renvoie.
struct Lecture {
    long statut = 0;
    std::string recu;
    std::optional<std::string> ailleurs;
};

Lecture lire_plage(const std::string& adresse, std::int64_t fin) {
    Lecture lecture;
    const std::size_t garder = static_cast<std::size_t>(fin) + 1;
    OptionsEchange options{.attente = LECTURE,
                           .total = TOTAL,
                           .connexion = CONNEXION,
                           .entetes = {{"Range", "bytes=0-" + std::to_string(fin)}}};
    std::lock_guard garde(interne::verrou_reseau());
    interne::attendre_la_pause(horloge::Secondes(config::PAUSE()));
    interne::FinDeReponse fin_de_reponse;
    auto sur_entetes = [&](long statut, const EnTetes& entetes) {
        fin_de_reponse.entetes_arrives();
        lecture.statut = statut;
        if (est_redirection(statut)) {
            if (auto location = entetes.valeur("Location"); location && !location->empty()) {
                // Une référence illisible devient une adresse vide, que la garde refuse.
                lecture.ailleurs = resoudre_reference(adresse, *location).value_or("");
                return Suite::Arreter;
            }
        }
        if (statut >= 400 && statut <= 599) throw ErreurHttp(statut, {});
        return statut == 200 || statut == 206 ? Suite::Continuer : Suite::Arreter;
    };
    auto sur_morceau = [&](std::string_view morceau) {
        lecture.recu.append(morceau.substr(0, garder - lecture.recu.size()));
        return lecture.recu.size() >= garder ? Suite::Arreter : Suite::Continuer;
    };
    interne::session().obtenir_en_flux(adresse, options, sur_entetes, sur_morceau);
    return lecture;
}

}  // namespace

Verdict gif_anime_octets(std::string_view b) {
    if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    auto octet = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    std::size_t i = 13;
    if (octet(10) & 0x80) i += table_de_couleurs(octet(10));
    int images = 0;
    while (i < b.size()) {
        unsigned char bloc = octet(i);
        if (bloc == 0x3B) return false;
        if (bloc == 0x21) {
            i += 2;
        } else if (bloc == 0x2C) {
            if (i + 10 > b.size()) return std::nullopt;
            if (++images >= 2) return true;
            unsigned char drapeaux = octet(i + 9);
            i += 10;
            if (drapeaux & 0x80) i += table_de_couleurs(drapeaux);
            i += 1;
        } else {
            return std::nullopt;
        }
        // Les sous-blocs de données jusqu'au bloc de taille 0.
        bool complet = false;
        while (i < b.size()) {
            unsigned char n = octet(i++);
            if (n == 0) {
                complet = true;
                break;
            }
            i += n;
        }
        if (!complet) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> nombre_images_gif(const Json& info) {
    if (!info.is_object()) return std::nullopt;
    auto meta = info.find("metadata");
    if (meta == info.end()) return std::nullopt;
    Json candidat;
    if (meta->is_object()) {
        candidat = meta->value("frameCount", Json());
    } else if (meta->is_array()) {
        for (const Json& entree : *meta) {
            if (!entree.is_object()) continue;
            auto nom = entree.find("name");
            if (nom != entree.end() && *nom == "frameCount") {
                candidat = entree.value("value", Json());
                break;
            }
        }
    } else {
        return std::nullopt;
    }
    if (candidat.is_number_integer()) return candidat.get<std::int64_t>();
    if (candidat.is_number_float()) {
        double valeur = std::trunc(candidat.get<double>());
        if (!std::isfinite(valeur) || std::fabs(valeur) > 9e18) return std::nullopt;
        return static_cast<std::int64_t>(valeur);
    }
    return std::nullopt;
}

Verdict gif_anime_telecharge(const std::string& depart) {
    if (!adresse_wikimedia(depart)) return std::nullopt;
    interne::session().definir_agent(agent());
    for (std::int64_t fin : {PLAGE_COURTE - 1, PLAGE_LONGUE - 1}) {
        interne::dormir(horloge::Secondes(config::PAUSE()));
        std::string adresse = depart;
        Lecture lecture = lire_plage(adresse, fin);
        for (int saut = 0; lecture.ailleurs; ++saut) {
            if (saut >= SAUTS_MAX) throw EchecRequete("trop de redirections");
            adresse = std::move(*lecture.ailleurs);
            if (!adresse_wikimedia(adresse)) return std::nullopt;
            lecture = lire_plage(adresse, fin);
        }
        bool complet =
            lecture.statut == 200 || static_cast<std::int64_t>(lecture.recu.size()) <= fin;
        Verdict verdict = gif_anime_octets(lecture.recu);
        if (verdict || complet) return verdict;
    }
    return std::nullopt;
}

}  // namespace tessilombe::wikipedia
