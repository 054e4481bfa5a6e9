// Atom lookup against the real X server that the pasteboard tests' main starts.

#include "platform/Xcb.h"

#include <gtest/gtest.h>

#include <array>

namespace pegwillow {
namespace {

class XcbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(xcb_connection_has_error(c), 0) << "no X server"; }
    void TearDown() override { xcb_disconnect(c); }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
};

TEST_F(XcbTest, AtomsAskedForTogetherAreTheOnesAskedForOneByOne) {
    constexpr std::array<const char*, 5> names{"PRIMARY", "PEGWILLOW_TEST_ONE", "STRING",
                                               "PEGWILLOW_TEST_TWO", "PEGWILLOW_TEST_ONE"};
    const std::vector<xcb_atom_t> atoms = internAtoms(c, names);
    ASSERT_EQ(atoms.size(), names.size());
    // The predefined atoms have their fixed numbers; a name gives one atom however often it is asked for.
    EXPECT_EQ(atoms[0], xcb_atom_t(XCB_ATOM_PRIMARY));
    EXPECT_EQ(atoms[2], xcb_atom_t(XCB_ATOM_STRING));
    EXPECT_NE(atoms[1], xcb_atom_t(XCB_ATOM_NONE));
    EXPECT_NE(atoms[1], atoms[3]);
    EXPECT_EQ(atoms[1], atoms[4]);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(internAtom(c, names[i]), atoms[i]) << names[i];
    // Another client sees the same atoms: they belong to the server.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(internAtom(other, "PEGWILLOW_TEST_TWO"), atoms[3]);
    xcb_disconnect(other);
}

TEST_F(XcbTest, ABrokenConnectionGivesNoAtoms) {
    // A connection to a display that does not exist is in its error state from the start.
    xcb_connection_t* broken = xcb_connect(":65000", nullptr);
    ASSERT_NE(xcb_connection_has_error(broken), 0);
    constexpr std::array<const char*, 2> names{"PRIMARY", "PEGWILLOW_TEST_ONE"};
    EXPECT_EQ(internAtoms(broken, names), std::vector<xcb_atom_t>(2, XCB_ATOM_NONE));
    EXPECT_EQ(internAtom(broken, "PRIMARY"), xcb_atom_t(XCB_ATOM_NONE));
    xcb_disconnect(broken);
}

} // namespace
} // namespace pegwillow
