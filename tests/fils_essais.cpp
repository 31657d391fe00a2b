// Les propriétaires des fils de fond pour tout un binaire d'essai, comme main les tient pour le
// programme : construits avant le premier cas, rejoints et débranchés après le dernier.
#include <gtest/gtest.h>

#include <memory>

#include "tessilombe/projet/fils.hpp"

namespace {

class ProprietairesDesFilsDEssai : public ::testing::Environment {
  public:
    void SetUp() override { fils_ = std::make_unique<tessilombe::projet::FilsDuProgramme>(); }
    void TearDown() override { fils_.reset(); }

  private:
    std::unique_ptr<tessilombe::projet::FilsDuProgramme> fils_;
};

[[maybe_unused]] ::testing::Environment* const proprietaires_des_fils_d_essai =
    ::testing::AddGlobalTestEnvironment(new ProprietairesDesFilsDEssai);

}  // namespace
