// Writes the pictures of one control and the .rc lines that embed them:
//   make_control_pictures <feature_extract|enroll> <output directory>
// Run at build time on the build machine; the control's .rc includes
// "<set>.rc" from the output directory and names "<set>_toolbox.bmp" as its
// BITMAP 1.
#include "windows/pictures/control_pictures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool write_file(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_control_pictures: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace control_pictures;
    if (argc != 3 || (std::strcmp(argv[1], "feature_extract") != 0 && std::strcmp(argv[1], "enroll") != 0)) {
        std::fprintf(stderr, "usage: make_control_pictures <feature_extract|enroll> <output directory>\n");
        return 2;
    }
    const picture_set set = std::strcmp(argv[1], "enroll") == 0 ? picture_set::enroll : picture_set::feature_extract;
    const std::string directory = argv[2];
    for (const picture& p : pictures_of(set)) {
        const std::vector<std::uint8_t> png = encode_png(p.draw());
        if (png.empty() || !write_file(directory + "/" + file_name(set, p), png.data(), png.size())) {
            return 1;
        }
    }
    const std::vector<std::uint8_t> bmp = encode_bmp(toolbox_bitmap(set));
    if (bmp.empty() || !write_file(directory + "/" + toolbox_file_name(set), bmp.data(), bmp.size())) {
        return 1;
    }
    const std::string rc = rc_fragment(set, directory);
    return write_file(directory + "/" + set_name(set) + ".rc", rc.data(), rc.size()) ? 0 : 1;
}
