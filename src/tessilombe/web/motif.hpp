// Les expressions régulières du module web (PCRE2), compilées une fois et lues de tous les fils.
// En mode texte, le motif et le texte sont de l'UTF-8 et les classes (\s, \w, \d) sont celles
// d'Unicode ; en mode octets, ce sont celles de l'ASCII.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessilombe::web::interne {

enum class Mode { Texte, Octets };
enum class Casse { Exacte, Ignoree };

// Une correspondance : positions en octets du tout (groupe 0) et de chaque groupe.
struct Correspondance {
    std::string_view texte;
    std::vector<std::pair<std::size_t, std::size_t>> groupes;  // (début, fin)
    std::size_t debut() const { return groupes[0].first; }
    std::size_t fin() const { return groupes[0].second; }
    std::string_view groupe(std::size_t i) const;
};

class Motif {
  public:
    // std::logic_error pour un motif qui ne se compile pas (erreur du programme).
    Motif(std::string_view motif, Mode mode, Casse casse = Casse::Exacte);
    ~Motif();
    Motif(const Motif&) = delete;
    Motif& operator=(const Motif&) = delete;

    // La première correspondance à partir de `depuis` ; rien, aussi pour un texte mal formé.
    std::optional<Correspondance> chercher(std::string_view texte, std::size_t depuis = 0) const;
    // Les correspondances qui ne se chevauchent pas, de gauche à droite.
    std::size_t compter(std::string_view texte) const;
    // Chaque correspondance remplacée par ce que rend `remplacement`.
    std::string remplacer(
        std::string_view texte,
        const std::function<std::string(const Correspondance&)>& remplacement) const;
    std::string remplacer(std::string_view texte, std::string_view par) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessilombe::web::interne
