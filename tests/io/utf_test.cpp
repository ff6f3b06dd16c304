// UTF-8 <-> UTF-16 conversion of names, comments and document strings.
#include <gtest/gtest.h>

#include <string>

#include "io/utf.h"

namespace qm {
namespace {

TEST(Utf, ConvertsBothWaysAndReplacesWhatIsInvalid) {
    struct TCase {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        bool roundTrips;
    };
    const TCase cases[] = {
        {"ascii and CJK", "A\xE6\xB0\xB4", u"A\u6C34", true},
        {"outside the BMP as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz", false},
        {"truncated sequence keeps the next character",
         "\xE6"
         "A",
         u"\uFFFDA", false},
        {"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        if (c.roundTrips) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
    // An unpaired surrogate in UTF-16 becomes U+FFFD rather than invalid UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace qm
