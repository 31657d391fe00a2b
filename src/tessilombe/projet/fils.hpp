// Les propriétaires des fils de fond du programme. Les travailleurs (réserve, statistiques, GIF)
// sont faits par leur module, qui ne garde que leurs commandes, puis démarrés et fermés par les
// crochets de `inscrire_modules` ; le groupe du préchauffage est passé à la fonction qui y lance
// un fil. Les groupes qu'une requête fait servir (importation en lot, réserve de candidats,
// recalcul des rangs, statistiques d'un paquet) et le nœud du partage ont chacun un type que
// déclare leur module ; ils sont donnés aux tables des routes qui s'en servent quand elles sont
// assemblées (`routes_du_programme`), dont les gestionnaires les passent à ce qui lance le fil,
// et aux crochets qui les démarrent et les arrêtent. Aucun module ne garde de fil ni de pointeur
// vers un propriétaire dans une variable statique. L'arrêt ordonné
// (`inscrire_modules`) arrête et rejoint chacun une fois, à sa place ; la destruction arrête et
// rejoint ce que nul arrêt ordonné n'a fermé (sortie sur erreur, essais), puis détruit.
//
// Un seul objet à la fois, qui vit du début de main à sa fin (un essai : du premier cas au
// dernier).
#pragma once

#include <memory>

namespace tessilombe::commun {
class GroupeFils;
class Travailleur;
}  // namespace tessilombe::commun

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::lot {
class FilsImportation;
}

namespace tessilombe::paquet {
class FilsStats;
}

namespace tessilombe::tirage {
class FilsCandidats;
}

namespace tessilombe::reclassement {
class FilsRaretes;
}

namespace tessilombe::projet {

class FilsDuProgramme {
  public:
    FilsDuProgramme();
    ~FilsDuProgramme();
    FilsDuProgramme(const FilsDuProgramme&) = delete;
    FilsDuProgramme& operator=(const FilsDuProgramme&) = delete;

    // Les travailleurs de fond, pour leur démarrage et leur arrêt.
    commun::Travailleur& reserve();
    commun::Travailleur& statistiques();
    commun::Travailleur& gifs();
    // Les fils courts que la racine lance elle-même : le préchauffage de la liste des plus vus.
    commun::GroupeFils& prechauffage();
    // Le nœud du partage, pour son lancement, la reprise de ses réglages et son arrêt.
    p2p_service::Service& noeud();
    // Le fil de l'importation en lot, pour son arrêt et son attente dans l'arrêt ordonné.
    lot::FilsImportation& lot();
    // Les groupes qu'une ouverture de paquet emprunte à sa requête, que la racine lance (la
    // réserve de candidats au démarrage) et arrête elle aussi.
    tirage::FilsCandidats& candidats();
    paquet::FilsStats& stats_paquet();
    // Le fil du recalcul des rangs, pour son arrêt.
    reclassement::FilsRaretes& raretes();

  private:
    struct Proprietaires;
    std::unique_ptr<Proprietaires> proprietaires_;
};

}  // namespace tessilombe::projet
