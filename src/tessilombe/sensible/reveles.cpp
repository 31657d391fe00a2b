// Images révélées : les adresses d'articles dont l'utilisateur a choisi de montrer l'image
// malgré le flou, gardées en base (préférence `ui.flou_reveles`, liste JSON, la plus ancienne
// d'abord) et dans une copie en mémoire relue au plus une fois par seconde.
//
// Une lecture de la base qui échoue n'est jamais prise pour une liste vide : `definir_revelee`
// échoue alors sans rien écrire (sinon une base occupée effacerait tous les choix), et
// `reveles` garde sa copie précédente. La liste écrite reste sous la limite de la colonne en
// laissant partir les choix les plus anciens.
//
// Un verrou (non réentrant) couvre la copie en mémoire et sérialise les mises à jour de la liste.
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessilombe/base.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/sensible.hpp"
#include "tessilombe/unicode.hpp"

namespace tessilombe::sensible {

namespace {

// La plus longue valeur que la table `parametres` accepte, en caractères.
constexpr std::size_t LONGUEUR_VALEUR_MAX = 100000;
constexpr auto FRAICHEUR = std::chrono::seconds(1);

struct Copie {
    std::optional<horloge::Monotone> ts;  // rien : jamais lue
    std::shared_ptr<const Adresses> urls = std::make_shared<const Adresses>();
};

// Son verrou couvre aussi l'écriture de la liste stockée.
commun::SousVerrou<Copie> copies;

// La liste stockée, nettoyée. Les erreurs de la base passent ; une valeur illisible ou qui n'est
// pas une liste compte comme vide, ses entrées invalides sont écartées.
std::vector<std::string> lire() {
    std::optional<base::LigneParametre> ligne;
    {
        base::Connexion conn = base::connexion_rapide();
        ligne = base::lire_parametre_brut(conn, CLE_REVELES);
    }
    if (!ligne) return {};
    const nlohmann::json valeur = nlohmann::json::parse(ligne->valeur, nullptr, false);
    if (!valeur.is_array()) return {};
    std::vector<std::string> adresses;
    for (const nlohmann::json& entree : valeur) {
        if (adresses.size() == MAX_REVELEES) break;
        if (entree.is_string() && adresse_valide(entree.get_ref<const std::string&>())) {
            adresses.push_back(entree.get<std::string>());
        }
    }
    return adresses;
}

std::shared_ptr<const Adresses> ensemble(const std::vector<std::string>& adresses) {
    return std::make_shared<const Adresses>(adresses.begin(), adresses.end());
}

// JSON compact (virgules nues, non-ASCII tel quel), sans dépasser la limite de la colonne : les
// choix les plus anciens partent d'abord.
std::string texte_stocke(std::vector<std::string>& adresses) {
    std::vector<std::size_t> longueurs;
    std::size_t total = 2;
    for (const std::string& adresse : adresses) {
        longueurs.push_back(unicode::nombre_de_points(nlohmann::json(adresse).dump()));
        total += longueurs.back() + (longueurs.size() > 1 ? 1 : 0);
    }
    std::size_t retirees = 0;
    while (total > LONGUEUR_VALEUR_MAX && retirees < adresses.size()) {
        total -= longueurs[retirees] + (retirees + 1 < adresses.size() ? 1 : 0);
        ++retirees;
    }
    adresses.erase(adresses.begin(), adresses.begin() + static_cast<std::ptrdiff_t>(retirees));
    return nlohmann::json(adresses).dump();
}

}  // namespace

bool adresse_valide(std::string_view url) {
    // Des octets qui ne sont pas de l'UTF-8 ne forment pas un texte, et la liste stockée est du
    // JSON, qui n'en accepte pas.
    if (!unicode::utf8_valide(url)) return false;
    const std::size_t n = unicode::nombre_de_points(url);
    if (n < 1 || n > 500) return false;
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    for (unsigned char c : url) {
        if (c < 32 || c == 127) return false;
    }
    return true;
}

std::shared_ptr<const Adresses> reveles(std::optional<horloge::Monotone> maintenant) {
    const horloge::Monotone instant = maintenant.value_or(horloge::monotone());
    auto copie = copies.verrouiller();
    if (!copie->ts || instant - *copie->ts > FRAICHEUR) {
        copie->ts =
            instant;  // même en échec : une base occupée n'est relue qu'une fois par seconde
        try {
            copie->urls = ensemble(lire());
        } catch (const std::exception&) {
            // La copie précédente reste : au pire, des images restent floues un moment.
        }
    }
    return copie->urls;
}

std::size_t definir_revelee(std::string_view url, bool revelee) {
    if (!adresse_valide(url)) throw Refus("adresse d'article invalide");
    auto copie = copies.verrouiller();
    std::vector<std::string> adresses = lire();
    std::erase(adresses, url);
    if (revelee) adresses.emplace_back(url);
    if (adresses.size() > MAX_REVELEES) {
        adresses.erase(adresses.begin(),
                       adresses.end() - static_cast<std::ptrdiff_t>(MAX_REVELEES));
    }
    const std::string texte = texte_stocke(adresses);
    {
        base::Connexion conn = base::connexion_rapide();
        base::ecrire_parametre_brut(conn, CLE_REVELES, texte);
    }
    copie->urls = ensemble(adresses);
    copie->ts = horloge::monotone();
    return adresses.size();
}

}  // namespace tessilombe::sensible
