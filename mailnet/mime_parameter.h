// Internal reader of MIME header parameters (not exported), the one way every parameter of a part
// header (name, filename, boundary, charset, type) is read:
// - a field's value is unfolded first (a line break followed by a blank or tab is removed);
// - parameters are `name=value` pairs after the first ';', names compared without regard to case;
// - RFC 822 comments (nested, with quoted pairs) count as blanks wherever blanks may stand: before and
//   after the type, its '/', a parameter's name and value, and around '='; a '(' inside an unquoted
//   word is text (report(1).pdf), as is one in a quoted string;
// - a value is a quoted string read by RFC 5322's rules (`\"` and `\\` stand for '"' and '\'; a
//   backslash before any other character is kept, as mail programs write Windows paths unescaped), or
//   else the text up to the next ';' without the white space around it;
// - RFC 2231 pieces (`name*=charset'lang'%XX`, sections `name*0*=`, `name*1=`) are put together and
//   decoded to UTF-8 from their charset.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::mime {

struct MimeParameter {
    std::string name;   // upper-cased
    std::string value;  // unquoted, as written otherwise
};

// `field` without its line breaks: a break before a blank or tab is a fold and goes; so does one
// that ends the field.
std::string Unfold(std::string_view field);

// The quoted string that begins at text[0] ('"'), without its quotes and escapes; `text` is moved
// past its closing quote (to the end when there is none).
std::string ReadQuotedString(std::string_view& text);

// Skips blanks, tabs and comments at the front of `text` (a comment left open runs to the end).
void SkipBlanksAndComments(std::string_view& text);

// The type of a Content-Type value ("type/subtype"; for other fields, the item before the first ';'),
// without the blanks and comments around it and its '/', and the value's parameters, in order.
std::string ReadFirstItem(std::string_view value);
std::vector<MimeParameter> ReadParameters(std::string_view value);

// The pieces of one parameter given the RFC 2231 way in a field.
class ExtendedParameter {
public:
    // `names`: the parameter's names, upper-cased ("NAME" and "FILENAME" for a file name).
    explicit ExtendedParameter(std::initializer_list<std::string_view> names) : names_(names) {}

    // Takes `value` when `name` (upper-cased) names a piece of this parameter; true then.
    bool Take(std::string_view name, const std::string& value);
    bool empty() const { return sections_.empty(); }
    // The sections in order, extended ones percent-decoded, converted to UTF-8 from the charset that
    // the first section names (kept as they are without one).
    std::string Decoded() const;

private:
    std::vector<std::string_view> names_;
    std::map<int, std::pair<bool, std::string>> sections_;  // number: extended, text
};

// The last element of a path in `name` ('\' and '/' both separate; empty elements, "." and ".." do
// not count), so that a name never leads out of the folder an attachment is saved to. Empty when no
// element is left.
std::string LastPathElement(std::string_view name);

}  // namespace quillet::mime
