// What the logs show of texts that may hold credentials: protocol lines, URLs, modes and commands.
#include "tracelog/secret_mask.h"

#include <gtest/gtest.h>

namespace kaldera::tracelog {
namespace {

TEST(SecretMaskTest, PasswordsShowOnlyWhetherThereIsOne) {
    EXPECT_EQ(MaskPassword(""), "");
    EXPECT_EQ(MaskPassword("x"), "****");
    EXPECT_EQ(MaskPassword("FennelQuill with blanks and ]["), "****");
}

TEST(SecretMaskTest, SecretsOfProtocolLinesUrlsModesAndCommandsAreMasked) {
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
        // Nothing to mask in a protocol line: no argument, a mechanism without credentials, not a
        // command word.
        {"PASS", "PASS"},
        {"PASS \r\n", "PASS \r\n"},
        {"AUTH CRAM-MD5", "AUTH CRAM-MD5"},
        {"-ERR [AUTH] Authentication failed.", "-ERR [AUTH] Authentication failed."},
        {"Password is empty", "Password is empty"},
        {"BYPASS x", "BYPASS x"},
        {"tests pass now", "tests pass now"},
        // Protocol lines: the secret goes to the end of its line.
        {"PASS hunter2", "PASS ****"},
        {"C: PASS two words\r\nS: +OK", "C: PASS ****\r\nS: +OK"},
        {"Response=-ERR PASS hunter2 refused", "Response=-ERR PASS ****"},
        {"AUTH PLAIN AGFsaWNlAGh1bnRlcjI=", "AUTH PLAIN ****"},
        {"AUTH\tLOGIN\tdXNlcg==\r\n", "AUTH\tLOGIN\t****\r\n"},
        {"User = alice, p_code = hunter2 invalid", "User = alice, p_code = ****"},
        // Masked where it was written: the rest of the line stays, and masking again changes nothing.
        {"User = alice, p_code = **** invalid", "User = alice, p_code = **** invalid"},
        {"PASS ****", "PASS ****"},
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
        // Both kinds in one text, each line by its own rules.
        {"C: PASS hunter2\r\nGET http://u:p@gw/?token=t ok",
         "C: PASS ****\r\nGET http://u:****@gw/?token=**** ok"},
        {"http://u:****@gw/?secret=**** PASS ****", "http://u:****@gw/?secret=**** PASS ****"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskSecrets(c.text), c.logged) << c.text;
        EXPECT_EQ(MaskSecrets(c.logged), c.logged) << c.logged;
    }
}

}  // namespace
}  // namespace kaldera::tracelog
