// What the enrollment progress pane shows, apart from any window: which screen
// belongs to a prompt sequence number, which progress dial stands for the
// candidates collected so far, where the icon, the two text boxes and the dial
// go, and the prompt texts of both languages for three-stage and one-stage runs.
//
// The texts are UTF-16 (char16_t), so the Windows pane hands them to GDI+ as
// they are and the Linux tests read the very same code units.
#pragma once

#include "windows/view_rules.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace enroll_progress {

// The screen of a prompt sequence number (0 start, 1/4/7 collecting, 2/5 stage
// done, 3/6 next stage, 8 unused). Numbers outside 0 to 8 leave the last screen.
enum class screen { keep_last, camera_prompt, camera_image, hand_prompt };

inline screen screen_kind(int state) {
    if (static_cast<unsigned>(state) > 8u) {
        return screen::keep_last;
    }
    switch (state % 3) {
    case 0:
        return screen::camera_prompt;
    case 1:
        return screen::camera_image;
    default:
        return screen::hand_prompt;
    }
}

// Candidates are shown as one of ten dials. A three-stage run starts a dial per
// stage; a one-stage run spreads one dial across its three collecting states
// (1, 4, 7), so the index runs 0-3, 3-6 and 6-9.
constexpr int dial_count = 10;

struct dial_choice {
    int candidates;  // the count clamped into 0 to 9, which the pane keeps
    int index;
};

inline dial_choice choose_dial(int candidates, int state, bool one_stage) {
    const int c = candidates < 0 ? 0 : candidates > dial_count - 1 ? dial_count - 1 : candidates;
    if (!one_stage) {
        return {c, c};
    }
    const int q = (state - 1) / 3;
    return {c, (c + 10 * q) / 3};
}

// A picture's size; 0 x 0 for one that could not be loaded.
struct picture_size {
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Where the chosen dial is drawn on the 640 x 480 screen: scaled to the size of
// dial 0, centred. Nothing is drawn while the dials are not installed, or when
// dial 0 or the chosen one could not be loaded.
struct dial_draw {
    int index;
    int x;
    int y;
    int width;
    int height;
};

constexpr int screen_width = 640;
constexpr int screen_height = 480;

inline std::optional<dial_draw> place_dial(const std::vector<picture_size>& dials, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= dials.size()) {
        return std::nullopt;
    }
    if (dials[0].empty() || dials[static_cast<std::size_t>(index)].empty()) {
        return std::nullopt;
    }
    const palm_struct::_point<int> origin =
        palm_UI::centred_origin(screen_width, screen_height, dials[0].width, dials[0].height);
    return dial_draw{index, origin.x, origin.y, dials[0].width, dials[0].height};
}

// The progress pane takes a resource set only when it is complete: prompt
// pictures under the keys 0 to 4 and fonts under 0 to 2. An entry may hold
// nothing (a resource that failed to load); a missing key refuses the set.
constexpr int prompt_picture_keys = 5;
constexpr int prompt_font_keys = 3;

template <typename PictureMap, typename FontMap>
bool complete_resource_set(const PictureMap& pictures, const FontMap& fonts) {
    for (int key = 0; key < prompt_picture_keys; ++key) {
        if (pictures.find(key) == pictures.end()) {
            return false;
        }
    }
    for (int key = 0; key < prompt_font_keys; ++key) {
        if (fonts.find(key) == fonts.end()) {
            return false;
        }
    }
    return true;
}

// A GDI+ layout box: origin and size.
struct layout_box {
    int x;
    int y;
    int width;
    int height;
    friend bool operator==(const layout_box& a, const layout_box& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

// The prompt screen's layout on `r`: the icon, 132 x 132 near the top, and the
// boxes of the first and second text line below it. A box is taller than the
// screen left under it; text starts at its top and GDI+ clips at the screen.
struct prompt_layout {
    layout_box icon;
    layout_box first_line;
    layout_box second_line;
};

constexpr int icon_size = 132;

inline std::optional<prompt_layout> layout_prompt(const palm_UI::view_rect& r) {
    if (r.width() == 0 || r.height() == 0) {
        return std::nullopt;
    }
    prompt_layout p;
    p.icon = {(r.left + r.right) / 2 - icon_size / 2, r.top + 30, icon_size, icon_size};
    const int y1 = r.top + 30 + 222;
    const int y2 = (y1 + 75) + 30;
    p.first_line = {r.left, y1, r.right - r.left, y1 + 75};
    p.second_line = {r.left, y2, r.right - r.left, y2 + 30};
    return p;
}

// The prompt table: entry 2 s is the first and 2 s + 1 the second text line of
// sequence number s. Language 0 is Chinese, 1 English.
constexpr int prompt_entries = 18;
using prompt_table = std::array<std::u16string_view, prompt_entries>;

namespace detail {

struct language_texts {
    std::u16string_view start_three_stage;
    std::u16string_view start_one_stage;
    std::u16string_view stage_1_done;
    std::u16string_view stage_2_begin;
    std::u16string_view stage_2_done;
    std::u16string_view stage_3_begin;
};

inline constexpr language_texts chinese{
    u"本过程将进行三次采集\n请将手掌置于镜头前方\n开始第一次采集",
    u"请将手掌置于镜头前方",
    u"第一次采集成功，\n请移开手掌。",
    u"开始第二次采集，\n请将手掌放置于镜头前方。",
    u"第二次采集成功，\n请移开手掌。",
    u"开始第三次采集，\n请将手掌放置于镜头前方。",
};

inline constexpr language_texts english{
    u"The enroll process contains 3 steps,\nStep 1: Please place your hand \nin front of the camera.",
    u"Please place your hand \nin front of the camera.",
    u"The 1st step is successful.\nPlease remove your hand.",
    u"Step 2: Please place your hand in\nfront of the camera.",
    u"The 2nd step is successful.\nPlease remove your hand.",
    u"Step 3: Please place your hand in\nfront of the camera.",
};

}  // namespace detail

// The table of a language and stage mode; none for a language without texts.
inline std::optional<prompt_table> prompts_for(int lan_id, bool one_stage) {
    const detail::language_texts* texts = lan_id == 0 ? &detail::chinese : lan_id == 1 ? &detail::english : nullptr;
    if (!texts) {
        return std::nullopt;
    }
    prompt_table table{};
    table[0] = one_stage ? texts->start_one_stage : texts->start_three_stage;
    table[4] = texts->stage_1_done;
    table[6] = texts->stage_2_begin;
    table[10] = texts->stage_2_done;
    table[12] = texts->stage_3_begin;
    return table;
}

// The pane's language, stage mode and texts. A language without texts is
// stored but changes no text, and keeps later stage-mode changes from doing so.
class prompt_texts {
public:
    prompt_texts() { set_language(0); }

    void set_language(short lan_id) {
        lan_id_ = lan_id;
        if (const std::optional<prompt_table> table = prompts_for(lan_id, one_stage_)) {
            for (int i = 0; i < prompt_entries; ++i) {
                texts_[static_cast<std::size_t>(i)] = std::u16string((*table)[static_cast<std::size_t>(i)]);
            }
        }
    }

    void set_one_stage(bool one_stage) {
        one_stage_ = one_stage;
        if (const std::optional<prompt_table> table = prompts_for(lan_id_, one_stage_)) {
            texts_[0] = std::u16string((*table)[0]);
        }
    }

    short lan_id() const { return lan_id_; }
    bool one_stage() const { return one_stage_; }
    const std::u16string& entry(int i) const { return texts_.at(static_cast<std::size_t>(i)); }

    // The two lines of a sequence number; empty outside 0 to 8.
    const std::u16string& first_line(int state) const { return line(2 * state, state); }
    const std::u16string& second_line(int state) const { return line(2 * state + 1, state); }

private:
    const std::u16string& line(int i, int state) const {
        static const std::u16string none;
        return state < 0 || state > 8 ? none : texts_[static_cast<std::size_t>(i)];
    }

    short lan_id_ = 0;
    bool one_stage_ = false;
    std::array<std::u16string, prompt_entries> texts_;
};

}  // namespace enroll_progress
