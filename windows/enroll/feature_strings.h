// The template string and template digest of a finished enrollment as the
// enrollment control reports them: made exactly as everywhere else in the
// system (crypt_feature: Base64 of the template buffer, MD5 of that text),
// from a copy of the template, and widened to UTF-16 (both are ASCII).
#pragma once

#include "algorithm/template_string.h"
#include "algorithm/user_palm_feature.h"

#include <string>

namespace enroll_ocx {

// False, with both strings left as they were, without a template or for a
// template that has no buffer (no cells).
inline bool make_feature_strings(const palm_feature::user_palm_feature* finished, std::wstring& feature_str,
                                 std::wstring& md5_str) {
    if (!finished) {
        return false;
    }
    const palm_feature::user_palm_feature feature = *finished;
    std::string text;
    std::string digest;
    if (!crypt_feature(feature, text, digest)) {
        return false;
    }
    feature_str.assign(text.begin(), text.end());
    md5_str.assign(digest.begin(), digest.end());
    return true;
}

}  // namespace enroll_ocx
