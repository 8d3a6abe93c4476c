// Screens, dials, prompt layout and prompt texts of the enrollment progress pane.
// The texts are checked against UTF-8 renderings converted by the C library's
// iconv, independently of how the compiler lays out char16_t literals.
#include "windows/enroll_prompts.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <map>
#include <stdexcept>

using enroll_progress::screen;

namespace {

// Converts UTF-8 to UTF-16 through iconv and builds each code unit from its two little-endian
// bytes by hand, so the result does not depend on the host's byte order. It throws when the
// converter cannot be opened or the conversion fails.
std::u16string utf16_of(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open");
    }
    std::string in = utf8;
    // An ASCII byte becomes two output bytes and a three-byte character becomes two, so four
    // output bytes per input byte leave ample room.
    std::string out(4 * in.size() + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    const size_t done = iconv(cd, &src, &in_left, &dst, &out_left);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) {
        throw std::runtime_error("iconv");
    }
    // out_left counts the bytes still unused, so out.size() - out_left is the number written, two
    // per code unit.
    std::u16string result((out.size() - out_left) / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i) {
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                          static_cast<unsigned char>(out[2 * i + 1]) << 8);
    }
    return result;
}

TEST(enroll_screen, KindOfEachSequenceNumber) {
    // The array is indexed by state + 1, so state -1 reads element 0. States 0 to 8 cycle through
    // the three screens, and any state outside that range, such as 9 or -3, keeps the last screen.
    const screen expected[] = {
        screen::keep_last,                                                 // -1
        screen::camera_prompt, screen::camera_image, screen::hand_prompt,  // 0 1 2
        screen::camera_prompt, screen::camera_image, screen::hand_prompt,  // 3 4 5
        screen::camera_prompt, screen::camera_image, screen::hand_prompt,  // 6 7 8
        screen::keep_last,                                                 // 9
    };
    for (int state = -1; state <= 9; ++state) {
        EXPECT_EQ(enroll_progress::screen_kind(state), expected[state + 1]) << "state " << state;
    }
    EXPECT_EQ(enroll_progress::screen_kind(-3), screen::keep_last);
}

TEST(enroll_dial, IndexForThreeAndOneStageRuns) {
    struct row {
        const char* name;
        int candidates;
        int state;
        bool one_stage;
        int kept;
        int index;
    };
    // In three-stage runs the index equals the candidate count clamped to 0..9: 10 and 11 stop at
    // 9, and -4 becomes 0. One-stage rows combine the state with the kept count; 9 candidates step
    // through 3, 6 and 9 for states 1, 4 and 7.
    const row rows[] = {
        {"three-stage 0", 0, 1, false, 0, 0},
        {"three-stage 7 in stage 2", 7, 4, false, 7, 7},
        {"three-stage 10 stops at 9", 10, 7, false, 9, 9},
        {"three-stage 11 stops at 9", 11, 1, false, 9, 9},
        {"negative count", -4, 1, false, 0, 0},
        {"one-stage 5, state 1", 5, 1, true, 5, 1},
        {"one-stage 5, state 4", 5, 4, true, 5, 5},
        {"one-stage 5, state 7", 5, 7, true, 5, 8},
        {"one-stage 9, state 1", 9, 1, true, 9, 3},
        {"one-stage 9, state 4", 9, 4, true, 9, 6},
        {"one-stage 9, state 7", 9, 7, true, 9, 9},
        {"one-stage 11, state 7", 11, 7, true, 9, 9},
        {"one-stage 0, state 4", 0, 4, true, 0, 3},
    };
    for (const row& r : rows) {
        const auto dial = enroll_progress::choose_dial(r.candidates, r.state, r.one_stage);
        EXPECT_EQ(dial.candidates, r.kept) << r.name;
        EXPECT_EQ(dial.index, r.index) << r.name;
    }
}

TEST(enroll_dial, PlacedAtTheSizeOfDialZeroOnlyWhenBothArePresent) {
    using enroll_progress::picture_size;
    // Ten equal dials of 354 pixels place the chosen one at (640 - 354) / 2 = 143 and (480 - 354)
    // / 2 = 63.
    std::vector<picture_size> dials(10, picture_size{354, 354});
    const auto centred = enroll_progress::place_dial(dials, 4);
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->index, 4);
    EXPECT_EQ(centred->x, 143);
    EXPECT_EQ(centred->y, 63);
    EXPECT_EQ(centred->width, 354);

    dials[6] = picture_size{100, 50};  // drawn scaled to dial 0's size
    const auto scaled = enroll_progress::place_dial(dials, 6);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 354);
    EXPECT_EQ(scaled->height, 354);

    // An empty size counts as a missing picture. The chosen dial and dial 0 must both be present,
    // and the index must lie inside the vector.
    dials[3] = picture_size{};
    EXPECT_FALSE(enroll_progress::place_dial(dials, 3)) << "chosen dial missing";
    EXPECT_TRUE(enroll_progress::place_dial(dials, 2));
    dials[0] = picture_size{};
    EXPECT_FALSE(enroll_progress::place_dial(dials, 2)) << "dial 0 missing";
    EXPECT_FALSE(enroll_progress::place_dial({}, 0)) << "dials not installed";
    EXPECT_FALSE(enroll_progress::place_dial(std::vector<picture_size>(3, picture_size{354, 354}), 5))
        << "fewer dials than the index";
}

// Keys, not contents: an empty entry counts, a missing key refuses the set.
TEST(enroll_resources, SetIsCompleteWithEveryPictureAndFontKey) {
    const std::map<int, const char*> pictures = {{0, "bg"}, {1, nullptr}, {2, "camera"}, {3, "hand"}, {4, nullptr}};
    const std::map<int, const char*> fonts = {{0, "40"}, {1, "60"}, {2, nullptr}};
    EXPECT_TRUE(enroll_progress::complete_resource_set(pictures, fonts));
    // Removing any one of the five picture keys, or below any one of the three font keys, makes
    // the set incomplete even though the remaining entries are unchanged.
    for (int key = 0; key < 5; ++key) {
        auto fewer = pictures;
        fewer.erase(key);
        EXPECT_FALSE(enroll_progress::complete_resource_set(fewer, fonts)) << "picture key " << key;
    }
    for (int key = 0; key < 3; ++key) {
        auto fewer = fonts;
        fewer.erase(key);
        EXPECT_FALSE(enroll_progress::complete_resource_set(pictures, fewer)) << "font key " << key;
    }
    // The check is written against maps of int values here, so it accepts maps of either value
    // type, and empty maps are refused.
    EXPECT_FALSE(enroll_progress::complete_resource_set(std::map<int, int>{}, std::map<int, int>{}));
}

TEST(enroll_prompt_layout, IconAndTextBoxesOnTheScreen) {
    using enroll_progress::layout_box;
    // On 640 by 480 the 132-pixel icon is centred: (640 - 132) / 2 = 254, at row 30, and both text
    // lines start at the left edge.
    const auto screen_layout = enroll_progress::layout_prompt({0, 0, 640, 480});
    ASSERT_TRUE(screen_layout);
    EXPECT_EQ(screen_layout->icon, (layout_box{254, 30, 132, 132}));
    EXPECT_EQ(screen_layout->first_line, (layout_box{0, 252, 640, 327}));
    EXPECT_EQ(screen_layout->second_line, (layout_box{0, 357, 640, 387}));

    const auto shifted = enroll_progress::layout_prompt({10, 5, 331, 245});
    ASSERT_TRUE(shifted);
    // Every box moves with the area's origin. The area is 331 - 10 = 321 wide, so the icon sits at
    // x = 10 + (321 - 132) / 2 = 104 and y = 5 + 30 = 35, and the first line starts at row 5 + 252
    // = 257.
    EXPECT_EQ(shifted->icon, (layout_box{104, 35, 132, 132}));
    EXPECT_EQ(shifted->first_line, (layout_box{10, 257, 321, 332}));

    // An area with zero width or zero height yields no layout.
    EXPECT_FALSE(enroll_progress::layout_prompt({0, 0, 0, 480}));
    EXPECT_FALSE(enroll_progress::layout_prompt({0, 7, 640, 7}));
}

// Expected prompt texts kept as UTF-8, looked up by the names of their entries.
struct text_row {
    const char* entry;
    const char* chinese;
    const char* english;
};
const text_row texts[] = {
    {"0, three-stage", "本过程将进行三次采集\n请将手掌置于镜头前方\n开始第一次采集", "The enroll process contains 3 steps,\nStep 1: Please place your hand \nin front of the camera."},
    {"0, one-stage", "请将手掌置于镜头前方", "Please place your hand \nin front of the camera."},
    {"4", "第一次采集成功，\n请移开手掌。", "The 1st step is successful.\nPlease remove your hand."},
    {"6", "开始第二次采集，\n请将手掌放置于镜头前方。", "Step 2: Please place your hand in\nfront of the camera."},
    {"10", "第二次采集成功，\n请移开手掌。", "The 2nd step is successful.\nPlease remove your hand."},
    {"12", "开始第三次采集，\n请将手掌放置于镜头前方。", "Step 3: Please place your hand in\nfront of the camera."},
};
// An unknown entry name throws, so a mistyped name fails the test instead of being compared
// against an empty text.
const text_row& text(const char* entry) {
    for (const text_row& r : texts) {
        if (std::strcmp(r.entry, entry) == 0) {
            return r;
        }
    }
    throw std::logic_error(entry);
}

TEST(enroll_prompt_table, EveryEntryPerLanguageAndStageMode) {
    for (int lan = 0; lan <= 1; ++lan) {
        for (bool one_stage : {false, true}) {
            // Only entries 0, 4, 6, 10 and 12 carry text, and every other index below
            // prompt_entries must be empty. Only entry 0 differs between three-stage and one-stage
            // mode.
            const auto table = enroll_progress::prompts_for(lan, one_stage);
            ASSERT_TRUE(table);
            const auto pick = [lan](const char* entry) {
                return utf16_of(lan == 0 ? text(entry).chinese : text(entry).english);
            };
            for (int i = 0; i < enroll_progress::prompt_entries; ++i) {
                std::u16string expected;
                switch (i) {
                case 0: expected = pick(one_stage ? "0, one-stage" : "0, three-stage"); break;
                case 4: expected = pick("4"); break;
                case 6: expected = pick("6"); break;
                case 10: expected = pick("10"); break;
                case 12: expected = pick("12"); break;
                default: break;
                }
                EXPECT_EQ(std::u16string((*table)[i]), expected)
                    << "language " << lan << (one_stage ? " one-stage" : " three-stage") << " entry " << i;
            }
        }
    }
    // Languages 0 and 1 are the only ones with tables, so 2 and -1 get none.
    EXPECT_FALSE(enroll_progress::prompts_for(2, false));
    EXPECT_FALSE(enroll_progress::prompts_for(-1, true));
    // A few code units by hand: U+672C opens the Chinese start text, line
    // breaks are U+000A, and the English start keeps its space before one.
    const auto zh = *enroll_progress::prompts_for(0, false);
    // The first line of the Chinese start text is ten characters long, so index 10 is its line
    // break.
    EXPECT_EQ(zh[0][0], u'\u672C');
    EXPECT_EQ(zh[0][10], u'\n');
    const auto en = *enroll_progress::prompts_for(1, true);
    // Counting from P at 0, index 21 is the final d of "hand", so the three units are that d, the
    // trailing space and the line break.
    EXPECT_EQ(std::u16string(en[0].substr(21, 3)), u"d \n");
}

TEST(enroll_prompt_texts, LanguageAndStageModeChanges) {
    const auto utf16 = [](const char* s) { return utf16_of(s); };
    // A default pane is language 0 in three-stage mode. The states checked read entry 2 * state: 2
    // gives entry 4, 3 gives 6, 5 gives 10 and 6 gives 12. States 9 and -1 give empty text.
    enroll_progress::prompt_texts pane;
    EXPECT_EQ(pane.lan_id(), 0);
    EXPECT_EQ(pane.first_line(0), utf16(text("0, three-stage").chinese));
    EXPECT_EQ(pane.first_line(2), utf16(text("4").chinese));
    EXPECT_TRUE(pane.second_line(2).empty());
    EXPECT_TRUE(pane.first_line(9).empty());
    EXPECT_TRUE(pane.first_line(-1).empty());

    pane.set_language(1);
    EXPECT_EQ(pane.first_line(3), utf16(text("6").english));
    pane.set_one_stage(true);
    EXPECT_EQ(pane.entry(0), u"Please place your hand \nin front of the camera.");
    EXPECT_EQ(pane.first_line(5), utf16(text("10").english)) << "only entry 0 follows the stage mode";
    pane.set_language(0);
    EXPECT_EQ(pane.entry(0), utf16(text("0, one-stage").chinese)) << "the language keeps the stage mode";
    EXPECT_EQ(pane.first_line(6), utf16(text("12").chinese));

    // Language 2 is recorded but has no table, so the previous texts stay. A stage-mode change
    // made meanwhile shows only once a known language is set again: switching back to 1 shows the
    // three-stage English text.
    pane.set_language(2);
    EXPECT_EQ(pane.lan_id(), 2);
    EXPECT_EQ(pane.entry(0), utf16(text("0, one-stage").chinese)) << "no texts for language 2";
    pane.set_one_stage(false);
    EXPECT_FALSE(pane.one_stage());
    EXPECT_EQ(pane.entry(0), utf16(text("0, one-stage").chinese)) << "stage mode changes no text in language 2";
    pane.set_language(1);
    EXPECT_EQ(pane.entry(0), utf16(text("0, three-stage").english));
}

}  // namespace
