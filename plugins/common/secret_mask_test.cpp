// What the plug-ins log of texts that may hold credentials.
#include "plugins/common/secret_mask.h"

#include <gtest/gtest.h>

namespace kaldera::plugins {
namespace {

TEST(SecretMaskTest, PasswordsShowOnlyWhetherThereIsOne) {
    EXPECT_EQ(MaskPassword(""), "");
    EXPECT_EQ(MaskPassword("x"), "****");
    EXPECT_EQ(MaskPassword("FennelQuill with blanks and ]["), "****");
}

TEST(SecretMaskTest, CredentialsInUrlsModesAndCommandsAreMasked) {
    struct Case {
        const char* text;
        const char* logged;
    } cases[] = {
        // Nothing secret: kept as written, templates and mail modes included.
        {"http://Pager%s,%s", "http://Pager%s,%s"},
        {"smtp://mail.example.org;monitor@example.org", "smtp://mail.example.org;monitor@example.org"},
        {"http://gw/p?cmd=11&mode=3&msg=%s&num=%s", "http://gw/p?cmd=11&mode=3&msg=%s&num=%s"},
        {"C:\\Tools\\Fix.BAT Now", "C:\\Tools\\Fix.BAT Now"},
        {"http://alice@gw/x", "http://alice@gw/x"},  // a user name alone
        {"", ""},
        // User information: the password goes, the user stays; '@' and ':' may be in the password.
        {"http://gate:S3cr3t@gw.example.org/send?m=%s&n=%s",
         "http://gate:****@gw.example.org/send?m=%s&n=%s"},
        {"HTTP://u:p@ss:w@rd@gw:8080", "HTTP://u:****@gw:8080"},
        {"fix.bat https://a:b@one/ http://c:d@two/", "fix.bat https://a:****@one/ http://c:****@two/"},
        // Secret-named pairs: query values, command switches, quoted values.
        {"http://gw/?user=ops&Password=S3cr3t&msg=%s", "http://gw/?user=ops&Password=****&msg=%s"},
        {"http://gw/?api_key=abc;pwd=def#top", "http://gw/?api_key=****;pwd=****#top"},
        {"restart.bat --password=S3cr3t /token=t0k3n now", "restart.bat --password=**** /token=**** now"},
        {"fix.cmd AUTH=\"two words\" x", "fix.cmd AUTH=**** x"},
        {"run.bat pass= other=1", "run.bat pass= other=1"},  // an empty value hides nothing
        {"http://u:p@gw/?secret=s", "http://u:****@gw/?secret=****"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskSecrets(c.text), c.logged) << c.text;
    }
}

}  // namespace
}  // namespace kaldera::plugins
