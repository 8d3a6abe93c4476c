// Coded palm features and the records that hold them. A feature is the
// 384-byte orientation code the extractor writes for one palm region (96 words:
// three bit planes of 32 rows); a cell pairs the print and vein codes of one
// frame. Both know how to write themselves to and read themselves from binary
// streams and files; the template that gathers cells lives in
// user_palm_feature.h. The small read-only memory stream below lets a template
// buffer be parsed in place without copying it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

namespace palm_feature {

// A feature that can be read from and written to binary streams and files.
class i_feature_io {
public:
    virtual ~i_feature_io() = default;
    virtual bool read(std::istream& in) = 0;
    virtual bool write(std::ostream& out) const = 0;
    // Reads the file; on success remembers `path` in the field `path`.
    virtual bool load(std::string path);
    // Creates or truncates the file and writes the feature; `path` is unchanged.
    virtual bool save(std::string path);
    // Saves to the remembered path; false when there is none.
    bool save();

    std::string path;
};

// One coded feature: 96 unsigned 32-bit words. Word 32 * p + r is row r of bit
// plane p; column c of a row is bit 31 - c. Written as little-endian words.
class single_feature : public i_feature_io {
public:
    static constexpr int CODE_WORDS = 96;
    static constexpr int CODE_BYTES = CODE_WORDS * 4;

    single_feature();
    // Copies the code only; the copy's `path` stays empty.
    single_feature(const single_feature& other);
    // Copies the code only; `path` is kept.
    single_feature& operator=(const single_feature& other);
    ~single_feature() override;

    bool IsValid() const { return code != nullptr; }
    void Clear();

    bool read(std::istream& in) override;
    bool write(std::ostream& out) const override;

    uint32_t* code;
};

// The two features of one frame. For palm_cell<single_feature>: `first` is the
// palm-print code of the visible region, `second` the palm-vein code of the
// near-infrared region.
template <typename T>
struct palm_cell {
    T first;
    T second;
};

// Stream buffer over a character array that belongs to the caller (unless
// `owns` is set). Reading past the end of the array gives end-of-file.
template <typename CharT, typename Traits = std::char_traits<CharT>>
class mem_streambuf : public std::basic_streambuf<CharT, Traits> {
public:
    mem_streambuf(CharT* data, int size, bool take_ownership = false)
        : length(size < 0 ? 0 : size), buffer(data), owns(take_ownership) {
        if (!buffer) length = 0;
        this->setg(buffer, buffer, buffer + length);
        this->setp(buffer, buffer + length);
    }
    mem_streambuf(const mem_streambuf&) = delete;
    mem_streambuf& operator=(const mem_streambuf&) = delete;
    ~mem_streambuf() override {
        if (owns) delete[] buffer;
        buffer = nullptr;
        length = 0;
        owns = false;
    }

    int length;
    CharT* buffer;
    bool owns;
};

namespace detail {
// Holds the stream buffer so that it is constructed before the stream base.
template <typename CharT, typename Traits>
struct mem_streambuf_holder {
    mem_streambuf_holder(const CharT* data, int size) : buf(const_cast<CharT*>(data), size, false) {}
    mem_streambuf<CharT, Traits> buf;
};
}  // namespace detail

// Input stream over (data, size) that never takes ownership of the bytes.
template <typename CharT, typename Traits = std::char_traits<CharT>>
class basic_imemstream : private detail::mem_streambuf_holder<CharT, Traits>,
                         public std::basic_istream<CharT, Traits> {
public:
    basic_imemstream(const CharT* data, int size)
        : detail::mem_streambuf_holder<CharT, Traits>(data, size),
          std::basic_istream<CharT, Traits>(&this->buf) {}
    basic_imemstream(const basic_imemstream&) = delete;
    basic_imemstream& operator=(const basic_imemstream&) = delete;
};

using imemstream = basic_imemstream<char, std::char_traits<char>>;

}  // namespace palm_feature
