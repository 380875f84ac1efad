#include "platform/wayland/WaylandSeatKeymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A layout's keymap as a desktop hands it over: xkb text, compiled from the system's rules.
std::string keymapText(const char* layout)
{
    const std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                       xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap)
        return {};
    const std::unique_ptr<char, void (*)(void*)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                      free);
    return text ? text.get() : "";
}

struct PlaceCase {
    const char* layout;
    std::uint32_t keysym;
    std::uint32_t code; // Linux input code
    bool shift;
    bool levelThree;
};

class KeyPlaces : public testing::TestWithParam<PlaceCase> {};

TEST_P(KeyPlaces, AKeysymIsFoundOnItsKeyAtTheLevelWithTheFewestModifiers)
{
    const PlaceCase& expected = GetParam();
    const std::string text = keymapText(expected.layout);
    ASSERT_FALSE(text.empty()) << "the system's xkb rules have no layout " << expected.layout;
    const auto places = layoutKeyPlaces(text);
    ASSERT_TRUE(places);
    const auto place = places->find(expected.keysym);
    ASSERT_NE(place, places->end()) << std::hex << expected.keysym;
    EXPECT_EQ(place->second.code, expected.code);
    EXPECT_EQ(place->second.shift, expected.shift);
    EXPECT_EQ(place->second.levelThree, expected.levelThree);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyPlaces,
                         testing::Values(PlaceCase{"us", 'a', 30, false, false}, PlaceCase{"us", 'A', 30, true, false},
                                         PlaceCase{"us", '!', 2, true, false},
                                         PlaceCase{"us", 0xff0d /* Return */, 28, false, false},
                                         // Where German keys differ from a US keyboard's.
                                         PlaceCase{"de", 'z', 21, false, false}, PlaceCase{"de", 'y', 44, false, false},
                                         PlaceCase{"de", 0xfc /* ü */, 26, false, false},
                                         PlaceCase{"de", 0xdc /* Ü */, 26, true, false},
                                         PlaceCase{"de", '@', 16, false, true},
                                         // French digits are on the shifted level.
                                         PlaceCase{"fr", 'a', 16, false, false}, PlaceCase{"fr", '1', 2, true, false}));

TEST(KeyPlaces, AKeysymNoKeyHasIsMissingAndTextThatIsNoKeymapGivesNothing)
{
    const auto places = layoutKeyPlaces(keymapText("us"));
    ASSERT_TRUE(places);
    EXPECT_FALSE(places->contains(0xfc)); // ü
    EXPECT_FALSE(layoutKeyPlaces(""));
    EXPECT_FALSE(layoutKeyPlaces("xkb_keymap { this is not one"));
}

} // namespace
