// Copie dans la collection des cartes choisies chez un autre collectionneur (100 au plus). Les
// cartes sont refaites des seules valeurs que le pair envoie, chacune contrôlée à nouveau ; rien
// n'est demandé à Wikipédia. Chaque copie devient une carte neuve, datée du moment de la copie,
// rangée sur notre propre échelle des rangs, classée dans nos catégories automatiques, avec les
// calques full-art rangés dans nos dossiers (jamais un fichier écrasé) et le cadrage de son
// propriétaire quand la collection n'en a pas pour cette image.
//
// Seules les cartes demandées sont copiées : une carte que le pair ajoute est écartée et comptée.
// Une image que le pair garde chez lui est copiée dans notre magasin d'images au moment de la
// copie, pour que la collection, ses exports et ses sauvegardes ne dépendent jamais du pair ; une
// image qui ne vient pas laisse la carte sans image, jamais une adresse du relais en base.
// Les cartes entrent en une transaction ; un échec après leur enregistrement est rendu avec le
// bilan de ce qui a été copié, jamais comme une copie qui n'a pas eu lieu.
//
// Une copie coupée net (programme tué) ne laisse rien derrière elle : chaque fichier qu'elle va
// créer (image, calque) est noté dans sa trace, « copie-….en-cours » du dossier des données,
// avant d'être écrit ; la trace disparaît quand la copie finit. Au démarrage, une trace restée
// là désigne les fichiers d'une copie coupée : ceux qu'aucune carte ne prend sont supprimés.
#include <fstream>
#include <map>
#include <set>

#include "plateforme/plateforme.hpp"
#include "tessilombe/base.hpp"
#include "tessilombe/base/cartes.hpp"
#include "tessilombe/base/categories.hpp"
#include "tessilombe/base/comptes.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/cadrage.hpp"
#include "tessilombe/categories.hpp"
#include "tessilombe/classement.hpp"
#include "tessilombe/commun/aleatoire.hpp"
#include "tessilombe/commun/dates.hpp"
#include "tessilombe/commun/sous_verrou.hpp"
#include "tessilombe/config.hpp"
#include "tessilombe/config/reglages_collection.hpp"
#include "tessilombe/config/reglages_paquets.hpp"
#include "tessilombe/fullart.hpp"
#include "tessilombe/images.hpp"
#include "tessilombe/journal.hpp"
#include "tessilombe/p2p_client/interne.hpp"
#include "tessilombe/qr.hpp"

namespace tessilombe::p2p_client {

namespace {

constexpr std::size_t CHOIX_MAX = 100;

// Le réveil des statistiques que la racine a branché (vide sinon).
commun::SousVerrou<std::function<void()>> reveil_statistiques;

// Une carte prête à entrer, avec ce qui s'écrit après elle.
struct Preparee {
    Carte carte;
    std::optional<CalquesFullart> fullart;
    std::optional<cadrage::Cadrage> cadrage;
};

struct Choix {
    std::string chemin;
    std::set<std::int64_t> ids;
};

Choix lire_choix(const nlohmann::json& ids) {
    Choix choix;
    std::string liste;
    std::size_t gardes = 0;
    if (ids.is_array()) {
        for (const nlohmann::json& id : ids) {
            if (gardes == CHOIX_MAX) break;
            if (!id.is_number_integer()) continue;
            // Un texte JSON sans signe se lit en entier non signé : 0 compris.
            if (id.is_number_unsigned()) {
                if (id.get<std::uint64_t>() == 0) continue;
                liste += (gardes ? "," : "") + std::to_string(id.get<std::uint64_t>());
                if (id.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
                    choix.ids.insert(id.get<std::int64_t>());
            } else {
                if (id.get<std::int64_t>() <= 0) continue;
                liste += (gardes ? "," : "") + std::to_string(id.get<std::int64_t>());
                choix.ids.insert(id.get<std::int64_t>());
            }
            ++gardes;
        }
    }
    if (gardes == 0) throw AucuneCarteChoisie();
    choix.chemin = "/p2p/cartes?ids=" + liste;
    return choix;
}

constexpr std::string_view TRACE_DEBUT = "copie-";
constexpr std::string_view TRACE_FIN = ".en-cours";

// La trace d'une copie en cours : une ligne « genre<TAB>nom » par fichier créé (genre : "image",
// "zuul" ou "gozer"), écrite avant le fichier. Supprimée à la fin de la copie, quelle qu'elle soit.
class TraceCopie {
  public:
    TraceCopie()
        : fichier_(config::dossiers()->DOSSIER_DONNEES /
                   plateforme::chemin_utf8(std::string(TRACE_DEBUT) +
                                           commun::hexadecimal(commun::octets_aleatoires(8)) +
                                           std::string(TRACE_FIN))) {}
    ~TraceCopie() {
        std::error_code ignoree;
        if (ecrite_) std::filesystem::remove(fichier_, ignoree);
    }
    TraceCopie(const TraceCopie&) = delete;
    TraceCopie& operator=(const TraceCopie&) = delete;

    // Une trace qui ne s'écrit pas empêche la création du fichier : il serait sinon orphelin.
    std::function<void(const std::string&)> noter(std::string genre) {
        return [this, genre = std::move(genre)](const std::string& nom) {
            ecrite_ = true;
            plateforme::ajouter_au_fichier(fichier_, genre + "\t" + nom + "\n");
        };
    }

  private:
    std::filesystem::path fichier_;
    bool ecrite_ = false;
};

std::optional<CalquesFullart> copier_fullart(const std::string& identifiant,
                                             const std::optional<CalquesFullart>& fa,
                                             TraceCopie& trace) {
    if (!fa) return std::nullopt;
    CalquesFullart copie;
    for (auto [genre, recu, range] : {std::tuple{"zuul", &fa->zuul, &copie.zuul},
                                      std::tuple{"gozer", &fa->gozer, &copie.gozer}}) {
        if (recu->empty()) continue;
        try {
            std::string octets = fullart_relais(identifiant, genre, *recu);
            // Reçu du pair, le calque se range sous un court droit d'écrire, jamais pendant
            // l'attente du réseau.
            const base::Ecriture droit = base::droit_d_ecrire();
            *range = fullart::enregistrer_calque(genre, *recu, octets, trace.noter(genre));
        } catch (const base::EcritureRefusee&) {
            throw;
        } catch (const Refus&) {
            // Un calque qui ne vient pas ou ne se range pas est laissé de côté.
        }
    }
    for (const std::string& effet : fa->effets)
        if (fullart::effet_connu(effet) && copie.effets.size() < fullart::EFFETS_MAX)
            copie.effets.push_back(effet);
    if (copie.zuul.empty() && copie.gozer.empty() && copie.effets.empty()) return std::nullopt;
    return copie;
}

// Les images gardées chez le pair, copiées dans notre magasin une fois par copie.
class ImagesCopiees {
  public:
    ImagesCopiees(const std::string& identifiant, TraceCopie& trace)
        : identifiant_(identifiant), trace_(trace) {}

    // L'adresse à garder en base : Wikimedia telle quelle, une image du pair copiée chez nous,
    // ou rien quand elle ne vient pas.
    std::optional<std::string> adresse(const std::string& recue) {
        static constexpr std::string_view RELAIS = "/hall/image?";
        if (!recue.starts_with(RELAIS)) return recue;
        std::string nom = recue.substr(recue.rfind("&nom=") + 5);
        auto deja = copiees_.find(nom);
        if (deja != copiees_.end()) return deja->second;
        std::optional<std::string> locale;
        try {
            const std::string octets = image_relais(identifiant_, nom).octets;
            const base::Ecriture droit = base::droit_d_ecrire();
            locale = images::enregistrer(octets, trace_.noter("image"));
        } catch (const base::EcritureRefusee&) {
            throw;
        } catch (const Refus&) {
        }
        copiees_.emplace(nom, locale);
        return locale;
    }

  private:
    const std::string& identifiant_;
    TraceCopie& trace_;
    std::map<std::string, std::optional<std::string>> copiees_;
};

std::string image_ou_sans(const std::optional<std::string>& image) {
    return image && !image->empty() ? *image : std::string(SANS_IMAGE);
}

Preparee preparer(const Carte& validee, const std::string& instant) {
    Preparee p;
    Carte& c = p.carte;
    c.titre = validee.titre;
    c.description = validee.description;
    c.intro = validee.intro;
    c.rarete = classement::classer(validee.vues_moyenne).first;
    c.rarete_tiree = c.rarete;
    c.tire_le = instant;
    c.vues_moyenne = validee.vues_moyenne;
    c.vues_total = validee.vues_total;
    c.url = validee.url;
    c.image = image_ou_sans(validee.image);
    c.miniature = image_ou_sans(validee.miniature);
    c.langue = validee.langue;
    c.nb_langues = validee.nb_langues;
    c.taille_octets = validee.taille_octets;
    c.nb_revisions = validee.nb_revisions;
    c.revisions_plafonnees = validee.revisions_plafonnees;
    c.nb_liens_entrants = validee.nb_liens_entrants;
    c.personnalisee = false;
    c.surnom = validee.surnom;
    c.style = validee.style;
    p.cadrage = validee.cadrage;
    return p;
}

bool statistiques_incompletes(const Carte& c) {
    return !c.nb_langues || !c.taille_octets || !c.nb_revisions || !c.nb_liens_entrants;
}

// Le cadrage du propriétaire, sauf quand la carte en a déjà un (le modèle de la collection).
void poser_cadrages(base::Connexion& conn, const std::vector<Preparee>& cartes,
                    const std::vector<std::int64_t>& ids) {
    for (std::size_t n = 0; n < cartes.size(); ++n) {
        const Preparee& p = cartes[n];
        if (!p.cadrage || base::cadrage_carte_lire(conn, ids[n])) continue;
        std::string cadree = *p.carte.image == SANS_IMAGE ? *p.carte.miniature : *p.carte.image;
        try {
            base::cadrage_ecrire_carte(conn, ids[n], p.carte.url, cadrage::cle_image(cadree),
                                       *p.cadrage, base::Modele::SiAbsent);
        } catch (const Refus&) {
            // Un cadrage refusé laisse la carte sans cadrage.
        }
    }
}

// Les calques full-art des cartes neuves ; quand deux cartes ont le même identifiant, la
// première qui en porte donne le sien. Rend le nombre de cartes devenues full-art.
std::int64_t poser_fullart(base::Connexion& conn, const std::vector<Preparee>& cartes,
                           const std::vector<std::int64_t>& ids) {
    return base::transaction(conn, [&] {
        std::int64_t poses = 0;
        for (std::size_t n = 0; n < cartes.size(); ++n) {
            const auto& fa = cartes[n].fullart;
            if (!fa || base::fullart_existe(conn, ids[n])) continue;
            try {
                base::fullart_ecrire(conn, ids[n], fa->zuul, fa->gozer, fa->effets);
                ++poses;
            } catch (const Refus&) {
                // Refusé par le magasin (rien de choisi, déjà full-art) : la carte reste simple.
            }
        }
        return poses;
    });
}

std::int64_t total() {
    base::Connexion conn = base::connexion_rapide();
    return base::compter(conn);
}

void journaliser(const BilanCopie& bilan) {
    std::string ligne = "Hall : " + std::to_string(bilan.importes) +
                        " carte(s) rapatriée(s) depuis un collectionneur (" +
                        std::to_string(bilan.ignorees) +
                        " ignorée(s)) · collection : " + std::to_string(bilan.total);
    if (bilan.erreur)
        ligne += " · copie inachevée après l'enregistrement des cartes : " + *bilan.erreur;
    journal::logiciel(ligne);
}

namespace fs = std::filesystem;

void supprimer_avec_partiel(const fs::path& fichier) {
    fs::remove(fichier);
    fs::remove(plateforme::chemin_partiel(fichier));
}

// Les fichiers d'une trace qu'aucune carte ne prend : une image que ni une carte ni l'image du
// paquet ne nomment, un calque qu'aucune carte full-art ne nomme.
void defaire(base::Connexion& conn, const fs::path& trace) {
    std::ifstream flux(trace, std::ios::binary);
    std::string ligne;
    while (std::getline(flux, ligne)) {
        const auto tab = ligne.find('\t');
        if (tab == std::string::npos) continue;  // la dernière ligne, coupée en l'écrivant
        const std::string genre = ligne.substr(0, tab), nom = ligne.substr(tab + 1);
        if (genre == "image" && images::nom_valide(nom)) {
            const std::string adresse = std::string(images::PREFIXE_ADRESSE) + nom;
            if (config::BOOSTER_IMAGE() == adresse ||
                conn.valeur<std::int64_t>(
                    "SELECT 1 FROM cartes WHERE url_image = ? OR url_miniature = ? LIMIT 1",
                    adresse, adresse))
                continue;
            supprimer_avec_partiel(config::dossier_images() / plateforme::chemin_utf8(nom));
        } else if ((genre == "zuul" || genre == "gozer") &&
                   fullart::nom_valide(std::string_view(nom))) {
            const std::string sql = "SELECT 1 FROM fullart WHERE " + genre + " = ? LIMIT 1";
            if (conn.valeur<std::int64_t>(sql, nom)) continue;
            for (const auto& [cle, dossier] : fullart::DOSSIERS())
                if (cle == genre)
                    supprimer_avec_partiel(dossier / plateforme::chemin_utf8(nom + ".png"));
        }
    }
}

}  // namespace

void nettoyer_copies_interrompues() {
    try {
        const fs::path dossier = config::dossiers()->DOSSIER_DONNEES;
        if (!fs::is_directory(dossier)) return;
        std::vector<fs::path> traces;
        for (const fs::directory_entry& entree : fs::directory_iterator(dossier)) {
            const std::string texte = plateforme::texte_utf8(entree.path().filename());
            if (entree.is_regular_file() && texte.starts_with(TRACE_DEBUT) &&
                texte.ends_with(TRACE_FIN))
                traces.push_back(entree.path());
        }
        if (traces.empty()) return;
        base::Connexion conn = base::connexion_rapide();
        for (const fs::path& trace : traces) {
            defaire(conn, trace);
            fs::remove(trace);
        }
    } catch (const fs::filesystem_error&) {
    } catch (const base::ErreurBase&) {
    }
}

Json to_json(const BilanCopie& bilan) {
    Json j = Json::object();
    j["importes"] = bilan.importes;
    j["ignorees"] = bilan.ignorees;
    j["deja"] = bilan.deja;
    j["total"] = bilan.total;
    if (bilan.fullart) j["fullart"] = *bilan.fullart;
    if (bilan.sans_image) j["sans_image"] = bilan.sans_image;
    if (bilan.erreur) j["erreur"] = *bilan.erreur;
    return j;
}

void brancher_statistiques_a_completer(std::function<void()> reveil) {
    *reveil_statistiques.verrouiller() = std::move(reveil);
}

BilanCopie rapatrier(const std::string& identifiant, const nlohmann::json& ids) {
    Choix choix = lire_choix(ids);
    std::shared_ptr<const Json> reponse = appeler(identifiant, choix.chemin, Cache::Ignorer);
    const std::string instant = commun::date_iso_locale(horloge::maintenant());

    BilanCopie bilan;
    std::vector<Preparee> cartes;
    bool incompletes = false;
    TraceCopie trace;
    ImagesCopiees images_copiees(identifiant, trace);
    static const Json AUCUNE = Json::array();
    const Json& cartes_recues = membre(*reponse, "cartes");
    const Json& recues = cartes_recues.is_array() ? cartes_recues : AUCUNE;
    std::size_t lues = 0;
    for (const Json& recue : recues) {
        if (lues++ == CHOIX_MAX) break;
        std::optional<CarteDuPair> validee;
        try {
            validee = valider_carte(recue, identifiant);
        } catch (const DonneeInvalide&) {
            ++bilan.ignorees;
            continue;
        }
        const Carte& c = validee->carte;
        if (c.personnalisee || !choix.ids.contains(*c.id)) {
            ++bilan.ignorees;
            continue;
        }
        Preparee p = preparer(c, instant);
        incompletes = incompletes || statistiques_incompletes(p.carte);
        std::optional<std::string> grande = images_copiees.adresse(*p.carte.image);
        std::optional<std::string> petite = images_copiees.adresse(*p.carte.miniature);
        if (!grande || !petite) ++bilan.sans_image;
        p.carte.image = grande.value_or(std::string(SANS_IMAGE));
        p.carte.miniature = petite.value_or(std::string(SANS_IMAGE));
        p.fullart = copier_fullart(identifiant, c.fullart, trace);
        cartes.push_back(std::move(p));
    }
    if (cartes.empty()) {
        bilan.total = total();
        return bilan;
    }

    base::Connexion conn = base::connexion_rapide();
    const std::int64_t avant = base::compter(conn);
    std::set<std::string> adresses;
    for (const Preparee& p : cartes) adresses.insert(p.carte.url);
    for (const std::string& url : adresses) {
        auto comptes = base::compter_par_url(conn, {url});
        auto trouve = comptes.find(url);
        if (trouve != comptes.end() && trouve->second > 0) ++bilan.deja;
    }
    std::vector<Carte> a_ranger;
    for (const Preparee& p : cartes) a_ranger.push_back(p.carte);
    qr::completer(a_ranger);
    // Une copie garde ses propres cartes, même quand une autre vient de ranger les mêmes dans la
    // même seconde : seules celles qu'elle a insérées comptent comme importées.
    std::vector<std::int64_t> ids_ranges, nouvelles;
    for (const base::CarteRangee& rangee : base::ajouter_cartes_a_part(conn, a_ranger)) {
        ids_ranges.push_back(rangee.id);
        if (rangee.nouvelle) nouvelles.push_back(rangee.id);
    }
    bilan.importes = static_cast<std::int64_t>(nouvelles.size());

    bilan.fullart = 0;
    try {
        poser_cadrages(conn, cartes, ids_ranges);
        bilan.fullart = poser_fullart(conn, cartes, ids_ranges);
        if (config::CATEGORIES_AUTO())
            base::classer_automatiquement(conn, nouvelles, categories::metas_trouvees);
        bilan.total = base::compter(conn);
    } catch (const std::exception& echec) {
        // Les cartes sont enregistrées : le bilan le dit, avec ce qui a manqué ensuite.
        bilan.erreur = echec.what();
        bilan.total = avant + bilan.importes;
    }
    if (incompletes) {
        auto reveil = reveil_statistiques.avec([](const auto& f) { return f; });
        if (reveil) reveil();
    }
    journaliser(bilan);
    return bilan;
}

}  // namespace tessilombe::p2p_client
