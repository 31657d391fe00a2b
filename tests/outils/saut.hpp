// Un essai qui ne peut pas tourner sur cette machine (pas de programme Windows, pas d'espace de
// noms réseau, pas de Tor) est sauté là où l'on travaille, mais échoue dans l'intégration continue
// (.ci/run pose TESSILOMBE_ESSAIS_EXIGES) : rien n'y passe sans avoir tourné.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tests {

inline bool essais_exiges() {
    const char* valeur = std::getenv("TESSILOMBE_ESSAIS_EXIGES");
    return valeur != nullptr && *valeur != '\0' && std::string_view(valeur) != "0";
}

}  // namespace tests

// S'emploie comme GTEST_SKIP() : SAUTER_OU_ECHOUER() << "raison";
#define SAUTER_OU_ECHOUER()                                                            \
    return ::testing::internal::AssertHelper(                                          \
               ::tests::essais_exiges() ? ::testing::TestPartResult::kFatalFailure     \
                                        : ::testing::TestPartResult::kSkip,            \
               __FILE__, __LINE__,                                                     \
               ::tests::essais_exiges() ? "essai exigé par l'intégration continue, " \
                                          "impossible sur cette machine"               \
                                        : "") = ::testing::Message()
