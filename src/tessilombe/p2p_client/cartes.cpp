// Contrôle d'une carte reçue d'un pair : chaque champ gardé est vérifié, borné et la carte est
// refaite en carte locale, de la même forme qu'une carte relue de la collection, pour que le
// rendu la dessine comme une des nôtres. Les images ne survivent que sous deux formes : une
// adresse https de Wikipédia ou de Wikimedia, telle quelle, ou l'adresse de notre relais pour une
// image que le pair garde chez lui ; le navigateur ne contacte jamais le pair. Aucun texte reçu
// n'est lu comme du HTML. Fonctions pures, sans verrou.
#include <cstdio>

#include "tessilombe/base.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/theme.hpp"
#include "tessilombe/unicode.hpp"
#include "tessilombe/web.hpp"
#include "tessilombe/wikipedia.hpp"

namespace tessilombe::p2p_client {

namespace {

// Turns the JSON object a peer sends for one card into a CarteDuPair. valider_carte drives the
// work: it fetches each field with membre, where a missing key reads as null, and hands it to a
// checker that returns a clean value or throws DonneeInvalide. One refused field therefore refuses
// the whole card, which rapatrier catches card by card and counts as ignored. The perso flag is
// read first because it decides which addresses are accepted and whether style and nickname are
// read. Images end up as a Wikimedia address, a relay address built by url_proxy, or the
// SANS_IMAGE placeholder.
constexpr std::size_t ADRESSE_MAX = 2000;
constexpr std::size_t CATEGORIES_MAX = 20;
constexpr std::string_view URL_PERSO = "perso:visiteur";

// Being noreturn lets callers use a value right after the check, as langue does when it
// dereferences its pointer.
[[noreturn]] void refuser(const char* phrase) {
    throw DonneeInvalide(phrase);
}

// Lecture stricte d'une date ISO 8601, forme étendue (2024-05-01T10:00:00+02:00) ou basique
// (20240501T100000+0200) : date seule permise (minuit), secondes, fraction et décalage
// facultatifs. Rend la date à la seconde avec son décalage ("+00:00" sans fuseau), sinon rien.
class LecteurDate {
  public:
    explicit LecteurDate(std::string_view texte) : t_(texte) {}

    // Moves the cursor i_ from left to right. For example "20240501T1000+0200" has no dash after
    // the year, so the basic form applies: 10 and 00 are read, no digit follows, seconds stay 0,
    // and the result is "2024-05-01T10:00:00+02:00".
    std::optional<std::string> lire() {
        int annee = 0, mois = 0, jour = 0, heure = 0, minute = 0, seconde = 0;
        int signe = 1, dh = 0, dm = 0;
        if (!nombre(4, annee)) return std::nullopt;
        // The character after the year fixes the form for the whole text, so mixed forms such as
        // "2024-0501" or "202405-01" are refused.
        etendue_ = prendre('-');
        if (!nombre(2, mois) || (etendue_ && !prendre('-')) || !nombre(2, jour))
            return std::nullopt;
        if (prendre('T')) {
            if (!nombre(2, heure) || !separateur() || !nombre(2, minute)) return std::nullopt;
            // The basic form has no colon to announce seconds, so a following digit does; the
            // extended form needs the colon.
            bool secondes = etendue_ ? prendre(':') : i_ < t_.size() && chiffre(t_[i_]);
            if (secondes) {
                if (!nombre(2, seconde)) return std::nullopt;
                // The fraction is skipped, not rounded: "10:00:00.9" gives 10:00:00. At least one
                // digit must follow the mark.
                if (prendre('.') || prendre(',')) {
                    std::size_t debut = i_;
                    while (i_ < t_.size() && chiffre(t_[i_])) ++i_;
                    if (i_ == debut) return std::nullopt;
                }
            }
            if (prendre('Z')) {
            } else if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) {
                signe = t_[i_++] == '-' ? -1 : 1;
                // An offset needs both hours and minutes, so "+02" alone is refused.
                if (!nombre(2, dh) || !separateur() || !nombre(2, dm) || dh > 23 || dm > 59)
                    return std::nullopt;
            }
        }
        // The cursor must have reached the end, which refuses trailing characters. Hour 24 and
        // second 60 are refused too.
        if (i_ != t_.size() || !date_possible(annee, mois, jour) || heure > 23 || minute > 59 ||
            seconde > 59)
            return std::nullopt;
        // De quoi écrire tout entier : le compilateur ne voit pas les bornes vérifiées plus haut.
        char tampon[64];
        std::snprintf(tampon, sizeof tampon, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", annee,
                      mois, jour, heure, minute, seconde, signe < 0 ? '-' : '+', dh, dm);
        return std::string(tampon);
    }

  private:
    static bool chiffre(char c) { return c >= '0' && c <= '9'; }
    bool prendre(char c) {
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // « : » dans la forme étendue, rien dans la forme basique.
    bool separateur() { return etendue_ ? prendre(':') : true; }
    bool nombre(std::size_t n, int& valeur) {
        // i_ never passes the end of the text, so this unsigned subtraction cannot wrap around.
        if (t_.size() - i_ < n) return false;
        valeur = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (!chiffre(t_[i_ + k])) return false;
            valeur = valeur * 10 + (t_[i_ + k] - '0');
        }
        i_ += n;
        return true;
    }
    static bool date_possible(int annee, int mois, int jour) {
        static constexpr int JOURS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (annee < 1 || mois < 1 || mois > 12 || jour < 1) return false;
        // 2000 and 2024 are leap years, 1900 is not. The month was checked just above, so the
        // index into JOURS stays in range.
        bool bissextile = (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0;
        return jour <= JOURS[mois - 1] + (mois == 2 && bissextile ? 1 : 0);
    }

    std::string_view t_;
    std::size_t i_ = 0;
    bool etendue_ = false;
};

std::string date_du_pair(const Json& v) {
    std::string texte;
    // A basic date may arrive as a bare number: 20240501 becomes its digits, then midnight of that
    // day. Any other type leaves the text empty, which the reader refuses.
    if (v.is_string())
        texte = v.get<std::string>();
    else if (v.is_number_integer())
        texte = v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                       : std::to_string(v.get<std::int64_t>());
    std::optional<std::string> date = LecteurDate(texte).lire();
    // Une date trop lointaine pour un instant déborderait plus loin (visite, copie, noms
    // d'export) : elle est refusée ici avec les autres.
    if (!date || !commun::lire_date_iso(*date)) refuser("date invalide");
    return *date;
}

std::string adresse(const Json& v, bool perso) {
    // Only a personalised card may lack an address; it then gets the fixed marker URL_PERSO.
    if (v.is_null()) {
        if (!perso) refuser("une carte d'article doit avoir son adresse");
        return std::string(URL_PERSO);
    }
    if (!v.is_string()) refuser("adresse d'article invalide");
    const std::string& texte = v.get_ref<const std::string&>();
    // The limit counts code points, not bytes. A personalised card may point to any address
    // url_http accepts, an article card only to one adresse_wikimedia accepts.
    bool acceptee = unicode::nombre_de_points(texte) <= ADRESSE_MAX &&
                    (perso ? web::url_http(std::string_view(texte)).has_value()
                           : wikipedia::adresse_wikimedia(texte).has_value());
    if (!acceptee) refuser("adresse d'article invalide");
    return texte;
}

std::string langue(const Json& v) {
    const std::string* s = v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
    bool bonne = s && s->size() >= 2 && s->size() <= 12;
    if (bonne)
        for (char c : *s)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) bonne = false;
    if (!bonne) refuser("langue invalide");
    return *s;
}

// Absente, null, faux, zéro ou vide : aucune catégorie. Toute autre valeur qui n'est pas une
// liste refuse la carte, pas la visite.
std::vector<Bandeau> categories(const Json& v) {
    std::vector<Bandeau> bandeaux;
    // The last test is needed because empty() on a JSON string is false even for "".
    bool vide = v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
                (v.is_number() && v.get<double>() == 0) ||
                ((v.is_string() || v.is_array() || v.is_object()) && v.empty()) ||
                (v.is_string() && v.get_ref<const std::string&>().empty());
    if (vide) return bandeaux;
    if (!v.is_array()) refuser("catégorie mal formée");
    for (const Json& entree : v) {
        // Entries past the twentieth are dropped unread, so a malformed one there does not refuse
        // the card.
        if (bandeaux.size() == CATEGORIES_MAX) break;
        if (!entree.is_object()) refuser("catégorie mal formée");
        Bandeau bandeau;
        // The id is the position in the list, starting at 1; the peer's own ids are not read.
        bandeau.id = static_cast<std::int64_t>(bandeaux.size()) + 1;
        bandeau.nom = texte(membre(entree, "nom"), 40, "catégorie", Vide::Refuse);
        bandeau.couleur = couleur(membre(entree, "couleur"), "catégorie");
        bandeaux.push_back(std::move(bandeau));
    }
    return bandeaux;
}

// Null means no image and is accepted. An unknown type, or a known one with a bad address or name,
// falls through to the final refusal.
std::optional<std::string> image(const Json& d, std::string_view pair) {
    if (d.is_null()) return std::nullopt;
    const Json& type = membre(d, "type");
    if (type == "wikimedia") {
        const Json& url = membre(d, "url");
        if (url.is_string())
            if (auto bonne = wikipedia::adresse_wikimedia(url.get_ref<const std::string&>()))
                return bonne;
    }
    if (type == "locale") {
        const Json& nom = membre(d, "nom");
        if (nom.is_string() && images::nom_valide(nom.get_ref<const std::string&>()))
            return url_proxy(pair, nom.get_ref<const std::string&>());
    }
    refuser("image invalide");
}

// Keeps 0 or 1, with 1.0 read as 1. Anything else, booleans included, becomes "unknown" without
// refusing the card.
std::optional<int> gif_anime(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    double x = v.get<double>();
    if (x == 1) return 1;
    if (x == 0) return 0;
    return std::nullopt;
}

std::optional<std::string> ou_bouche_trou(std::string valeur, std::string_view bouche_trou) {
    return valeur.empty() ? std::string(bouche_trou) : std::move(valeur);
}

}  // namespace

// Encoding turns "&" into "%26", so neither value can add a parameter. Keep nom last:
// ImagesCopiees::adresse takes everything after the last "&nom=" as the name, and recognises the
// relay by the "/hall/image?" prefix.
std::string url_proxy(std::string_view pair, std::string_view nom) {
    return "/hall/image?pair=" + encoder(pair) + "&nom=" + encoder(nom);
}

CarteDuPair valider_carte(const Json& d, std::string_view pair) {
    if (!d.is_object()) refuser("carte mal formée");
    // Only a JSON true counts; 1 or "true" leaves the card an article card, with the stricter
    // address rule.
    const bool perso = membre(d, "perso").is_boolean() && membre(d, "perso").get<bool>();
    std::string url = adresse(membre(d, "url"), perso);
    const Json& stats = membre(d, "stats");
    if (!stats.is_object()) refuser("statistiques mal formées");
    std::string tire_le = date_du_pair(membre(d, "tire_le"));
    std::string code_langue = langue(membre(d, "langue"));
    std::vector<Bandeau> bandeaux = categories(membre(d, "categories"));
    std::optional<theme::StylePerso> style;
    // A style sent with an article card is ignored, not checked.
    if (perso) style = theme::style_perso(nlohmann::json(membre(d, "style")));

    CarteDuPair recue;
    Carte& c = recue.carte;
    // Null is refused here, so the id is always filled; rapatrier relies on it when it
    // dereferences the id to compare it with the requested ones.
    c.id = entier(membre(d, "id"), 1, base::IDENTIFIANT_MAX, "identifiant");
    c.titre = texte(membre(d, "titre"), 300, "titre", Vide::Refuse);
    c.description =
        ou_bouche_trou(texte(membre(d, "description"), 500, "description"), SANS_DESCRIPTION);
    c.intro = ou_bouche_trou(texte(membre(d, "intro"), 4000, "introduction"), SANS_INTRO);
    c.rarete = code(membre(d, "rarete"), "rang");
    c.rarete_nom = texte(membre(d, "rarete_nom"), 40, "nom du rang");
    c.rarete_tiree = code(membre(d, "rarete"), "rang");
    c.tire_le = std::move(tire_le);
    c.vues_moyenne = reel(membre(d, "vues_moyenne"), 0, 1e9, "vues");
    c.vues_total = *entier(membre(d, "vues_total"), 0, 10000000000000, "vues");
    c.url = std::move(url);
    std::optional<std::string> grande = image(membre(d, "image"), pair);
    std::optional<std::string> petite = image(membre(d, "miniature"), pair);
    c.image = grande.value_or(std::string(SANS_IMAGE));
    // With a large image alone, both fields show it. With a thumbnail alone, the large one stays
    // SANS_IMAGE, a case poser_cadrages handles by framing the thumbnail.
    c.miniature = petite ? petite : grande ? grande : std::string(SANS_IMAGE);
    c.qr_svg = "";
    c.langue = std::move(code_langue);
    c.favori = false;
    c.categories = std::move(bandeaux);
    c.fullart = fullart::depuis_pair(nlohmann::json(membre(d, "fullart")), pair);
    c.cadrage = cadrage::propre(nlohmann::json(membre(d, "cadrage")));
    c.gif_anime = gif_anime(membre(d, "gif_anime"));
    // The stats object is required but its counters may be null. An empty one makes
    // statistiques_incompletes true during a copy, which triggers the statistics callback if one
    // is set.
    c.nb_langues = entier(membre(stats, "langues"), 0, 10000, "langues", Nul::Permis);
    c.taille_octets = entier(membre(stats, "taille"), 0, 1000000000, "taille", Nul::Permis);
    c.nb_revisions =
        entier(membre(stats, "modifications"), 0, 1000000000, "modifications", Nul::Permis);
    c.revisions_plafonnees =
        membre(stats, "plafonne").is_boolean() && membre(stats, "plafonne").get<bool>();
    c.nb_liens_entrants = entier(membre(stats, "liens"), 0, 1000000000, "liens", Nul::Permis);
    // rapatrier ignores cards carrying this flag, so they can be validated but not copied.
    c.personnalisee = perso;
    c.surnom = perso ? texte(membre(d, "surnom"), 60, "surnom") : "";
    c.style = std::move(style);
    c.supprime_le = std::nullopt;
    return recue;
}

}  // namespace tessilombe::p2p_client
