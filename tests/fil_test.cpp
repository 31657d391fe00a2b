// Les noms des fils : le système n'en reçoit que 15 octets, coupés entre deux caractères ; le
// programme garde le nom entier.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "tessilombe/commun/fil.hpp"

using namespace tessilombe;

TEST(NomsDesFils, LeSystemeRecoitQuinzeOctetsLeProgrammeLeNomEntier) {
    const std::pair<std::string, std::string> cas[] = {
        {"paquet-0", "paquet-0"},
        {"importation-lot", "importation-lot"},
        {"partage-demarrage", "partage-demarra"},
        {"aaaaaaaaaaaaaaé", "aaaaaaaaaaaaaa"},  // « é » à cheval sur la limite
    };
    for (const auto& [nom, systeme] : cas) {
        std::thread fil([&] {
            commun::nommer_fil(nom);
            char lu[64] = {};
            ASSERT_EQ(pthread_getname_np(pthread_self(), lu, sizeof lu), 0);
            EXPECT_EQ(std::string(lu), systeme);
            EXPECT_EQ(commun::nom_du_fil(), nom);
        });
        fil.join();
    }
}
