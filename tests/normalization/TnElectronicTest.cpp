/*
 * Holds the English reading of e-mail addresses, web addresses, file names, dotted numbers and
 * slashed words to exact texts. One table feeds every row to the parser, and declining rows matter
 * as much as the others, since they keep ordinary text and decimals out of this class.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/electronic.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

TN_CLASS_TABLE(Electronic, tn::en::electronic::parse,
               {"john.doe@example.com", "john dot doe at example dot com"},
               {"jane_doe99@mail.co.uk", "jane underscore doe nine nine at mail dot co dot UK"},
               {"info@example.de", "info at example dot DE"}, {"a+b@x.io", "a plus b at x dot io"},
               {"me@home.xyz", "me at home dot XYZ"},
               {"https://www.example.com/index.html",
                "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
               {"HTTP://Example.COM", "HTTP colon slash slash example dot com"},
               {"ftp://files.example.com", "FTP colon slash slash files dot example dot com"},
               {"file:///tmp/data.json", "file colon slash slash slash tmp slash data dot JSON"},
               {"https://cuda.example.com/earlyaccess",
                "HTTPS colon slash slash CUDA dot example dot com slash early access"},
               {"www.example.com/a-b_c", "WWW dot example dot com slash a dash b underscore c"},
               {"example.com", "example dot com"}, {"example.de", "example dot DE"},
               {"example.xyz", "example dot xyz"}, {"example.com/docs", "example dot com slash docs"},
               {"example.com/search?q=test", "example dot com slash search q test"},
               {"photo.jpg", "photo dot jpeg"}, {"README.md", "readme dot md"},
               {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
               {"999.1.2.3", "nine nine nine dot one dot two dot three"}, {"TCP/IP", "tcp slash ip"},
               {"yes / no", "yes slash no"}, {"example.com/", "example dot com slash "},
               {"and/or", kDeclines}, {"hello world", kDeclines}, {"example.com.", kDeclines},
               {"@example.com", kDeclines}, {"me@", kDeclines}, {"a@b@c.com", kDeclines}, {"3.14", kDeclines},
               {"1.2.3", kDeclines}, {"U.S.A", kDeclines}, {"", kDeclines}, {"http", kDeclines});

}  // namespace
