// Une restauration qui attend en vain une écriture déjà en cours, puis renonce : l'écriture tient
// son droit sur un fil de l'essai jusqu'à `liberer`, la restauration est demandée sur un autre.
// L'essai fait passer l'attente de la restauration sur l'horloge manuelle quand il le veut.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "outils/attente.hpp"
#include "tessilombe/base/ecritures.hpp"
#include "tessilombe/base/essais.hpp"
#include "tessilombe/sauvegardes.hpp"

namespace tests {

class RestaurationRenoncee {
  public:
    // Ce que rend `issue` pour une restauration qui a eu lieu.
    static constexpr const char* RESTAUREE = "(restaurée)";

    explicit RestaurationRenoncee(std::string nom) {
        std::promise<void> prise;
        ecriture_ = std::async(std::launch::async, [this, &prise] {
            auto droit = tessilombe::base::ecriture_admise();
            prise.set_value();
            liberation_.get_future().wait_for(std::chrono::seconds(60));
            return droit.has_value();
        });
        prise.get_future().wait();
        restauration_ = std::async(std::launch::async, [nom = std::move(nom)]() -> std::string {
            try {
                tessilombe::sauvegardes::restaurer(nom);
            } catch (const tessilombe::sauvegardes::SauvegardeEnCours& refus) {
                return refus.what();
            }
            return RESTAUREE;
        });
    }
    RestaurationRenoncee(const RestaurationRenoncee&) = delete;
    RestaurationRenoncee& operator=(const RestaurationRenoncee&) = delete;
    ~RestaurationRenoncee() {
        if (!libere_) liberer();
        if (restauration_.valid()) restauration_.wait();
    }

    // Vrai une fois la restauration en train d'attendre l'écriture en cours.
    bool attend_l_ecriture() {
        return attendre_que(
            [] { return tessilombe::base::essais::restauration_en_attente_des_ecritures(); });
    }
    // Le refus de la restauration, ou RESTAUREE.
    std::string issue() { return restauration_.get(); }
    // Rend le droit de l'écriture en cours ; vrai quand elle l'avait bien.
    bool liberer() {
        libere_ = true;
        liberation_.set_value();
        return ecriture_.get();
    }

  private:
    std::promise<void> liberation_;
    std::future<bool> ecriture_;
    std::future<std::string> restauration_;
    bool libere_ = false;
};

}  // namespace tests
