// Les propriétaires des fils de fond du programme. Les travailleurs (réserve, statistiques, GIF)
// sont faits par leur module, qui ne garde que leurs commandes, puis démarrés et fermés par les
// crochets de `inscrire_modules` ; le groupe du préchauffage est passé à la fonction qui y lance
// un fil ; le groupe de l'importation en lot, celui du recalcul des rangs et le nœud du partage
// sont prêtés aux requêtes (`services`), dont les routes les passent à ce qui s'en sert, et passés
// aux crochets qui les démarrent et les arrêtent ; les autres groupes sont branchés dans leurs
// modules, qui s'en servent sans les posséder (aucun module ne garde de fil dans une variable
// statique). L'arrêt ordonné (`inscrire_modules`) ferme chaque travailleur une fois, à sa place ;
// la destruction arrête et rejoint ce que nul arrêt ordonné n'a fermé (sortie sur erreur, essais),
// débranche chaque module, puis détruit.
//
// Un seul objet à la fois, qui vit du début de main à sa fin (un essai : du premier cas au
// dernier).
#pragma once

#include <memory>

namespace tessilombe::commun {
class GroupeFils;
class Services;
class Travailleur;
}  // namespace tessilombe::commun

namespace tessilombe::p2p_service {
class Service;
}

namespace tessilombe::lot {
class FilsImportation;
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
    // Le fil du recalcul des rangs, pour son arrêt.
    reclassement::FilsRaretes& raretes();
    // Les propriétaires que les requêtes empruntent (serveur::Options::services).
    const commun::Services& services() const;

  private:
    struct Proprietaires;
    std::unique_ptr<Proprietaires> proprietaires_;
};

}  // namespace tessilombe::projet
