// Internal text helpers of the MIME classes (not exported): the destructive tokenizer with which the
// header handlers cut a field copy into tokens, and ASCII upper-casing.
#pragma once

#include <string>

namespace quillet::mime {

// strtok_r semantics over a writable NUL-terminated text: skips leading delimiters, returns the token
// and overwrites the delimiter that ends it; `cursor` moves past it. Null when no token is left.
char* NextToken(char*& cursor, const char* delimiters);

// The first token of a field (its name): like NextToken, except that a colon inside the token ends it
// and stays in it ("Content-Type:text/plain" gives "Content-Type:" and leaves "text/plain" for the
// next call). Returned upper-cased; empty when no token is left.
std::string NextFieldKey(char*& cursor, const char* delimiters);

// Upper-cases ASCII letters in place.
void UpperInPlace(char* text);

}  // namespace quillet::mime
