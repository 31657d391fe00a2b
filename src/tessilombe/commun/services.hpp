// Ce que la racine du programme (projet/) prête aux requêtes le temps du service : les
// propriétaires des fils qu'une requête lance (l'importation en lot, le recalcul des rangs…) et le
// nœud du partage. Chaque module nomme le type de ce qu'il emprunte ; la racine possède l'objet,
// le fournit une fois avant d'ouvrir le serveur, puis l'arrête et le rejoint dans l'arrêt
// ordonné. Aucun module ne garde de pointeur vers lui : il le reçoit de la requête qui s'en sert.
//
// Rempli avant le premier fil qui le lit, puis seulement lu : aucune garde n'est nécessaire.
#pragma once

#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tessilombe::commun {

class Services {
  public:
    // Range `objet` sous son type ; un second objet du même type remplace le premier.
    template <class T>
    void fournir(T& objet) {
        for (auto& [type, pointeur] : objets_) {
            if (type == typeid(T)) {
                pointeur = &objet;
                return;
            }
        }
        objets_.emplace_back(typeid(T), &objet);
    }

    // L'objet fourni de ce type, nul sans lui.
    template <class T>
    T* trouver() const {
        for (const auto& [type, pointeur] : objets_)
            if (type == typeid(T)) return static_cast<T*>(pointeur);
        return nullptr;
    }

    // L'objet fourni de ce type ; std::logic_error sans lui (une faute de construction : la
    // racine fournit tout avant d'ouvrir le serveur).
    template <class T>
    T& requis() const {
        if (T* objet = trouver<T>()) return *objet;
        throw std::logic_error(std::string("service non fourni : ") + typeid(T).name());
    }

  private:
    std::vector<std::pair<std::type_index, void*>> objets_;
};

}  // namespace tessilombe::commun
