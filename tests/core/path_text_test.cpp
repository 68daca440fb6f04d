#include "qa/path_text.hpp"

#include <gtest/gtest.h>

namespace qa {
namespace {

// Every floor shows a path by this one rule: one U+FFFD for each byte that is
// not UTF-8, where text shown to the user counts one per maximal subpart.
TEST(PathText, EachByteThatIsNotUtf8BecomesOneReplacementCharacter) {
    const struct {
        const char* what_goes_wrong;
        std::string path, text;
    } cases[] = {
        {"well-formed names change", "/home/\xc3\xa9/a b", "/home/\xc3\xa9/a b"},
        {"a lone bad byte is not replaced once",
         "/home/\xc3\xa9/a\xff"
         "b",
         "/home/\xc3\xa9/a\xef\xbf\xbd"
         "b"},
        {"a cut sequence of two bytes reads as one", "/b/a\xe2\x82.tar.gz", "/b/a\xef\xbf\xbd\xef\xbf\xbd.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what_goes_wrong);
        EXPECT_EQ(path_text(c.path), c.text);
    }
}

}  // namespace
}  // namespace qa
