/*
 * Checks that added functions run once, in order, and that a throwing one stays pending together
 * with those behind it.
 */
#include "Velora/Registrars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string trail;
Velora::Registrars registrars;

void first() {
    trail += 'a';
    registrars.run();  // the table's own use while registering: nothing runs again
}
void second() { trail += 'b'; }

TEST(Registrars, RunOnceInTheOrderNamedAndAgainOnlyForLaterOnes) {
    registrars.add(&first);
    registrars.add(&second);
    EXPECT_EQ(trail, "");
    registrars.run();
    registrars.run();
    EXPECT_EQ(trail, "ab");
    // Adding the same function again makes a new entry, so "ab" grows to "abb".
    registrars.add(&second);
    registrars.run();
    EXPECT_EQ(trail, "abb");
}

int attempts = 0;
void fails_once() {
    if (++attempts == 1) throw 1;
}

TEST(Registrars, OneThatRaisesStaysPendingWithThoseAfterIt) {
    Velora::Registrars r;
    r.add(&second);
    r.add(&fails_once);
    r.add(&second);
    trail.clear();
    EXPECT_ANY_THROW(r.run());
    EXPECT_EQ(trail, "b");
    r.run();
    EXPECT_EQ(attempts, 2);
    // The first function is not repeated; only the failed one and its successor run.
    EXPECT_EQ(trail, "bb");
}

}  // namespace
