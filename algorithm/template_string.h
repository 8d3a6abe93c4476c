// Template string and template digest: how templates and single features
// leave the system and enter the matching library as text. The template string
// is the standard Base64 text (RFC 4648, "=" padding, no line breaks) of the
// template buffer; the digest is the MD5 of that text as 32 lower-case
// hexadecimal digits. A template of n cells gives 1024 * n + 8 characters.
#pragma once

#include <string>

#include "algorithm/user_palm_feature.h"

// Writes the template string and its digest. False, with both strings left as
// they were, for a template without cells (or a null pointer).
bool crypt_feature(const palm_feature::user_palm_feature& feature, std::string& text, std::string& digest);
bool crypt_feature(const palm_feature::user_palm_feature* feature, std::string& text, std::string& digest);

// Parses a template string into `feature`. False for a null text, one shorter
// than 900 characters, longer than the string of the largest template, of a
// length that is not a multiple of 4, or whose decoded buffer the template's
// reader rejects. Characters outside the alphabet are not refused: they decode
// as the value 64, and only a count or length that no longer fits is caught.
bool unpack_feature(const char* text, palm_feature::user_palm_feature& feature);

// The Base64 text of `length` bytes, as crypt_feature writes it.
std::string encode_template_buffer(const unsigned char* bytes, int length);
