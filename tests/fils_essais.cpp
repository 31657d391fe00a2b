// Les propriétaires des fils de fond pour tout un binaire d'essai, comme main les tient pour le
// programme : construits avant le premier cas, rejoints et débranchés après le dernier.
#include <gtest/gtest.h>

#include <memory>

#include "outils/fils_essai.hpp"

namespace {

std::unique_ptr<tessilombe::projet::FilsDuProgramme> fils;

class ProprietairesDesFilsDEssai : public ::testing::Environment {
  public:
    void SetUp() override { fils = std::make_unique<tessilombe::projet::FilsDuProgramme>(); }
    void TearDown() override { fils.reset(); }
};

[[maybe_unused]] ::testing::Environment* const proprietaires_des_fils_d_essai =
    ::testing::AddGlobalTestEnvironment(new ProprietairesDesFilsDEssai);

}  // namespace

tessilombe::projet::FilsDuProgramme& tests::fils_du_programme() {
    return *fils;
}
