#include "mailnet/log_mask.h"

#include <gtest/gtest.h>

#include <string>

TEST(LogMask, SecretsOfProtocolLinesAreMasked) {
    const struct {
        std::string line;
        std::string masked;
    } cases[] = {
        {"PASS hunter2", "PASS ****"},
        {"C: PASS two words\r\nS: +OK", "C: PASS ****\r\nS: +OK"},
        {"Response=-ERR PASS hunter2 refused", "Response=-ERR PASS ****"},
        {"AUTH PLAIN AGFsaWNlAGh1bnRlcjI=", "AUTH PLAIN ****"},
        {"AUTH\tLOGIN\tdXNlcg==\r\n", "AUTH\tLOGIN\t****\r\n"},
        {"User = alice, p_code = hunter2 invalid", "User = alice, p_code = ****"},
        // Masked where it was written: the rest of the line stays, and masking again changes nothing.
        {"User = alice, p_code = **** invalid", "User = alice, p_code = **** invalid"},
        {"PASS ****", "PASS ****"},
        // Nothing to mask: no argument, a mechanism without credentials, not a command word.
        {"PASS", "PASS"},
        {"PASS \r\n", "PASS \r\n"},
        {"AUTH CRAM-MD5", "AUTH CRAM-MD5"},
        {"-ERR [AUTH] Authentication failed.", "-ERR [AUTH] Authentication failed."},
        {"Password is empty", "Password is empty"},
        {"BYPASS x", "BYPASS x"},
        {"tests pass now", "tests pass now"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillet::MaskSecrets(c.line), c.masked) << c.line;
    }
}
