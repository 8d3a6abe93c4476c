// Feature and template records: the template buffer's bytes, round trips
// through buffers, streams and files, and the buffers a reader must refuse.
#include "algorithm/user_palm_feature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/features/feature_fixtures.h"

using palm_feature::palm_cell;
using palm_feature::single_feature;
using palm_feature::user_palm_feature;

namespace {

// length starts at -1 and is read only when tobuffer returns a buffer; an empty template gives
// null, and the result is then an empty vector.
std::vector<unsigned char> buffer_of(const user_palm_feature& t) {
    int length = -1;
    char* raw = t.tobuffer(length);
    std::vector<unsigned char> bytes;
    if (raw) bytes.assign(raw, raw + length);
    delete[] raw;
    return bytes;
}

std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("palm_features_") + name)).string();
}

// The copy constructor copies the code words into a separate array of b's own but leaves the path
// empty. Assignment copies the code and keeps the target's own path.
TEST(SingleFeature, CopiesTheCodeButNotThePath) {
    single_feature a;
    for (int w = 0; w < single_feature::CODE_WORDS; ++w) EXPECT_EQ(a.code[w], 0u);
    a.code[0] = 0xDEADBEEF;
    a.path = "a.bin";
    single_feature b(a);
    EXPECT_NE(b.code, a.code);
    EXPECT_EQ(b.code[0], 0xDEADBEEFu);
    EXPECT_TRUE(b.path.empty());

    single_feature c;
    c.path = "c.bin";
    c = a;
    EXPECT_EQ(c.code[0], 0xDEADBEEFu);
    EXPECT_EQ(c.path, "c.bin");
    // Self-assignment must leave the code intact and not clear it before copying.
    c = c;  // self-assignment copies nothing and keeps the code
    EXPECT_EQ(c.code[0], 0xDEADBEEFu);
    // Clear zeroes the code words.
    c.Clear();
    EXPECT_EQ(c.code[0], 0u);
}

// A feature is written as 384 bytes, 96 words of 4 bytes each, with the low byte of each word
// first, so 0x04030201 comes out as 01 02 03 04.
TEST(SingleFeature, StreamsLittleEndianWordsAndFailsOnShortInput) {
    single_feature f;
    f.code[0] = 0x04030201;
    std::stringstream s;
    ASSERT_TRUE(f.write(s));
    const std::string bytes = s.str();
    ASSERT_EQ(bytes.size(), 384u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x02\x03\x04", 4));

    single_feature g;
    ASSERT_TRUE(g.read(s));
    EXPECT_TRUE(feature_fixtures::same_code(f, g));

    // One byte short of a full feature makes read fail.
    std::istringstream shorter(bytes.substr(0, 383));
    EXPECT_FALSE(g.read(shorter));
}

// The bytes of a known one-cell template: count, then first, then second.
TEST(TemplateBuffer, LaysOutCountFirstAndSecondAsLittleEndianWords) {
    palm_cell<single_feature> cell;
    cell.first.code[0] = 0x11223344;
    cell.first.code[95] = 0x01020304;
    cell.second.code[0] = 0x55667788;
    cell.second.code[95] = 0xA1B2C3D4;
    user_palm_feature t;
    t.add(cell);

    const auto bytes = buffer_of(t);
    ASSERT_EQ(bytes.size(), 772u);
    const std::vector<std::pair<int, std::vector<unsigned char>>> expected = {
        {0, {0x01, 0x00, 0x00, 0x00}},   {4, {0x44, 0x33, 0x22, 0x11}},   {384, {0x04, 0x03, 0x02, 0x01}},
        {388, {0x88, 0x77, 0x66, 0x55}}, {768, {0xD4, 0xC3, 0xB2, 0xA1}},
    };
    for (const auto& [offset, want] : expected)
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + offset, bytes.begin() + offset + 4), want)
            << "offset " << offset;
    size_t nonzero = 0;
    for (unsigned char b : bytes) nonzero += b != 0;
    // Every byte of the four words set above is nonzero, and the count adds one nonzero byte, so
    // 17 nonzero bytes prove that the rest is zero.
    EXPECT_EQ(nonzero, 1u + 16u);  // the count and the four words set above

    std::ostringstream streamed;
    ASSERT_TRUE(t.write(streamed));
    // write to a stream produces the same bytes as tobuffer.
    EXPECT_EQ(streamed.str(), std::string(bytes.begin(), bytes.end()));
}

class TemplateRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(TemplateRoundTrip, BufferStreamAndFileGiveBackTheCells) {
    const int cells = GetParam();
    const user_palm_feature t = feature_fixtures::random_template(cells, 100 + cells);
    auto bytes = buffer_of(t);
    // For 25 cells that is 4 + 768 × 25 = 19204 bytes. Each count tested fits in the first byte,
    // so the other three count bytes are zero.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(4 + 768 * cells));
    EXPECT_EQ(bytes[0], cells);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);

    user_palm_feature from_buffer;
    ASSERT_TRUE(from_buffer.from_buffer(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size())));
    EXPECT_TRUE(feature_fixtures::same_cells(t, from_buffer));

    const std::string file = temp_path(("round_trip_" + std::to_string(cells)).c_str());
    ASSERT_TRUE(t.save(file));
    user_palm_feature loaded;
    ASSERT_TRUE(loaded.load(file));
    // load remembers the file path in the template.
    EXPECT_EQ(loaded.path, file);
    EXPECT_TRUE(feature_fixtures::same_cells(t, loaded));
    // save() goes back to the remembered path.
    loaded.erase(0);
    // With one cell, erase leaves the template empty, and an empty template's file does not load
    // back, so the resave check is skipped.
    if (loaded.size() > 0) {
        // save with no argument writes to the path that load remembered.
        ASSERT_TRUE(loaded.save());
        user_palm_feature again;
        ASSERT_TRUE(again.load(file));
        EXPECT_EQ(again.size(), cells - 1);
    }
    std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cells, TemplateRoundTrip, ::testing::Values(1, 5, 25));

TEST(TemplateBuffer, TwentyFiveCellsStartWith19000000) {
    const auto bytes = buffer_of(feature_fixtures::random_template(25, 7));
    ASSERT_EQ(bytes.size(), 19204u);
    // 0x19 is 25, the cell count written little-endian.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
              (std::vector<unsigned char>{0x19, 0x00, 0x00, 0x00}));
}

// Each case writes a chosen count in front of a chosen number of real cells and trailing filler
// bytes, into a template that held 3 cells.
struct reject_case {
    const char* name;
    int count;          // written as the first four bytes
    int cells_present;  // cells of data behind the count
    int extra_bytes;    // bytes behind the last cell
    bool accepted;
    int cells_after;    // cell count of the template afterwards (it held 3)
};

class TemplateBufferReader : public ::testing::TestWithParam<reject_case> {};

TEST_P(TemplateBufferReader, AcceptsOrRefusesAsTheCountRequires) {
    const auto& c = GetParam();
    // At least one cell is generated; when cells_present is 0, nothing is copied from it.
    const user_palm_feature source = feature_fixtures::random_template(std::max(c.cells_present, 1), 55);
    // Bytes not overwritten by the count or the copied cells keep the 0xA5 filler, so missing or
    // extra data is nonzero.
    std::vector<unsigned char> bytes(4 + 768 * c.cells_present + c.extra_bytes, 0xA5);
    const uint32_t count = static_cast<uint32_t>(c.count);
    // The count is written little-endian, so -1 becomes four 0xFF bytes.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
    const auto source_bytes = buffer_of(source);
    std::memcpy(bytes.data() + 4, source_bytes.data() + 4, 768 * c.cells_present);

    // Starting from 3 cells shows what a refusal leaves behind.
    user_palm_feature target = feature_fixtures::random_template(3, 66);
    const user_palm_feature before = target;
    EXPECT_EQ(target.from_buffer(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size())), c.accepted);
    ASSERT_EQ(target.size(), c.cells_after);
    // A count outside 1 to 1024 is refused with the template untouched. Within that range, the
    // template holds count cells afterwards even when reading then fails, as in
    // count_two_one_cell_present and half_a_cell_missing.
    if (c.count < 1 || c.count > 1024) {
        EXPECT_TRUE(feature_fixtures::same_cells(before, target));
        return;
    }
    // Only the cells that were actually present in the buffer are compared with the source.
    for (int i = 0; i < std::min(c.cells_present, c.cells_after); ++i) {
        EXPECT_TRUE(feature_fixtures::same_code(target[i].first, source[i].first)) << "cell " << i;
        EXPECT_TRUE(feature_fixtures::same_code(target[i].second, source[i].second)) << "cell " << i;
    }
}

// extra_trailing_bytes shows that 17 bytes behind the last cell are ignored. fewer_cells_than_held
// shows that reading 2 cells shrinks a template of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateBufferReader,
    ::testing::Values(reject_case{"count_zero", 0, 1, 0, false, 3}, reject_case{"count_negative", -1, 1, 0, false, 3},
                      reject_case{"count_1025", 1025, 1, 0, false, 3},
                      reject_case{"count_two_one_cell_present", 2, 1, 0, false, 2},
                      reject_case{"half_a_cell_missing", 1, 0, 500, false, 1},
                      reject_case{"extra_trailing_bytes", 1, 1, 17, true, 1},
                      reject_case{"fewer_cells_than_held", 2, 2, 0, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A null buffer and lengths of -1 or 0 are refused, and so is a stream already in the failed
// state. None of these changes the single cell t holds.
TEST(TemplateBuffer, RefusesNullPointerNegativeLengthAndFailedStreams) {
    user_palm_feature t = feature_fixtures::random_template(1, 3);
    auto bytes = buffer_of(t);
    EXPECT_FALSE(t.from_buffer(nullptr, 772));
    EXPECT_FALSE(t.from_buffer(reinterpret_cast<char*>(bytes.data()), -1));
    EXPECT_FALSE(t.from_buffer(reinterpret_cast<char*>(bytes.data()), 0));
    std::istringstream failed(std::string(bytes.begin(), bytes.end()));
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(t.read(failed));
    EXPECT_EQ(t.size(), 1);
}

TEST(EmptyTemplate, WritesFourZeroBytesThatDoNotReadBack) {
    user_palm_feature empty;
    int length = 1234;
    // An empty template gets no buffer from tobuffer, which leaves length as it was; write still
    // emits a count of zero.
    EXPECT_EQ(empty.tobuffer(length), nullptr);
    EXPECT_EQ(length, 1234);
    std::ostringstream out;
    ASSERT_TRUE(empty.write(out));
    EXPECT_EQ(out.str(), std::string(4, '\0'));

    // A template that was never loaded has no path, so save with no argument fails.
    EXPECT_FALSE(empty.save());  // never loaded: no path
    const std::string file = temp_path("empty");
    EXPECT_TRUE(empty.save(file));
    user_palm_feature loaded;
    // The file holds only a zero count, which load refuses without recording the path; a missing
    // file is refused as well.
    EXPECT_FALSE(loaded.load(file));
    EXPECT_TRUE(loaded.path.empty());
    EXPECT_FALSE(loaded.load(temp_path("does_not_exist")));
    std::remove(file.c_str());
}

TEST(Template, ReplaceEraseAndCopyKeepTheirOwnCodes) {
    user_palm_feature t = feature_fixtures::random_template(3, 9);
    const user_palm_feature original = t;
    palm_cell<single_feature> zero;
    // replace writes into t's own cell 1 only; the copy in original keeps its code.
    t.replace(1, zero);
    EXPECT_EQ(t[1].first.code[5], 0u);
    // random_template gives the same cells for the same arguments, so a fresh call can stand in
    // for the unchanged cell.
    EXPECT_TRUE(feature_fixtures::same_code(original[1].first, feature_fixtures::random_template(3, 9)[1].first));
    // Erasing cell 0 shifts the rest down, so t[1] is now original's cell 2.
    t.erase(0);
    ASSERT_EQ(t.size(), 2);
    EXPECT_TRUE(feature_fixtures::same_code(t[1].first, original[2].first));
    // clear empties t, while original keeps its 3 cells.
    t.clear();
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(original.size(), 3);
}

}  // namespace
